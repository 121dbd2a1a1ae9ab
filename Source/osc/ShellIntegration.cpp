/*
 * Applies shell integration marks (OSC 133 and OSC 633) to a terminal: row marks, the semantic
 * role held in the pen, the pending prompt row and the record of finished commands. For 133, A and
 * N push a frame for a new command, C stores its start row and time, and D completes and pops it,
 * restoring what the enclosing command had saved when it was covered. The 633 handler keeps no
 * frames; it sets marks and roles directly and also takes the command line and working directory.
 * Both share promptMarkRow, which is set at a prompt and consumed at output start.
 */
#include "osc/ShellIntegration.h"

#include "codec/Hex.h"
#include "osc/ProgramStatus.h"
#include "osc/WorkingDirectory.h"
#include "screen/RowViews.h"
#include "text/Pen.h"
#include "text/RowMeta.h"
#include "vt/AlignedTab.h"
#include "vt/Clients.h"
#include "vt/CursorMovement.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::OSC {

namespace {

constexpr std::size_t commandLineLimit = 8192;
constexpr std::int32_t statusLimit = 65535;

bool primaryWithGrid(const Terminal& terminal)
{
    return terminal.activeMode() == ScreenMode::primary && terminal.grid;
}

// Rows are counted from the oldest history row: with 100 history rows and the cursor on screen row
// 4 the result is 104. Stored rows use this numbering too, which is why they are paired with
// epochs.
int absoluteCursorRow(const Terminal& terminal)
{
    return Screen::historyRowCount(terminal) + terminal.activeScreen()->cursorRow;
}

// The role is packed into the pen's underline field, so it must be changed through PenFields to
// leave the neighbouring bits alone.
void setRole(Terminal& terminal, SemanticRole role)
{
    PenFields::semanticRole.set(terminal.activeScreen()->pen.underline, static_cast<unsigned>(role));
}

std::uint16_t currentRole(const Terminal& terminal)
{
    return static_cast<std::uint16_t>(PenFields::semanticRole.get(terminal.activeScreen()->pen.underline));
}

// Rows stored in a frame are used as they stand only while both epochs still match the terminal's.
bool epochsCurrent(const Terminal& terminal, const ShellCommandFrame& frame)
{
    return frame.bufferEpoch == terminal.bufferRowEpoch && frame.historyEpoch == terminal.historyEpoch;
}

ShellCommandFrame* innermostFrame(Terminal& terminal)
{
    if (!terminal.shellCommandStack || terminal.shellCommandDepth == 0)
        return nullptr;
    return &terminal.shellCommandStack[terminal.shellCommandDepth - 1];
}

// The marks, role and line-end flag every mark command ends with. Only on the primary screen.
void markTail(Terminal& terminal, std::uint8_t bits, const SemanticRole* role, const bool* endsAtLineEnd)
{
    // A null role or endsAtLineEnd leaves that part of the state as it is.
    if (!primaryWithGrid(terminal))
        return;
    if (endsAtLineEnd)
        terminal.roleEndsAtLineEnd = *endsAtLineEnd;
    if (role)
        setRole(terminal, *role);
    setPromptMark(terminal, bits);
}

void markTail(Terminal& terminal, std::uint8_t bits, SemanticRole role, bool endsAtLineEnd)
{
    markTail(terminal, bits, &role, &endsAtLineEnd);
}

// The row that was waiting for its output start becomes the command's row.
void markPendingPromptAsCommand(Terminal& terminal)
{
    // The pending row is cleared even when no mark can be set, so a later output start cannot
    // claim it again.
    const std::int32_t pending = std::exchange(terminal.promptMarkRow, -1);
    if (pending >= 0 && primaryWithGrid(terminal))
        Screen::addRowMark(&terminal, pending, RowMark::commandRow);
}

void countOutputStart(Terminal& terminal)
{
    ++terminal.commandOutputStarts;
}

// The options after the letter, split at every ";".
template <typename Visit>
void forEachOption(std::string_view payload, Visit&& visit)
{
    // For "A;aid=7;k=r" the options are "aid=7" and "k=r". A payload of "A;" still yields one
    // empty option, so visitors must accept empty text.
    if (payload.size() < 2)
        return;
    std::string_view rest = payload.substr(2);
    while (true) {
        const std::size_t end = rest.find(';');
        visit(rest.substr(0, end));
        if (end == std::string_view::npos)
            return;
        rest = rest.substr(end + 1);
    }
}

bool validAid(std::string_view aid)
{
    if (aid.size() > ShellCommandFrame::aidLimit)
        return false;
    // Control characters are refused. The cast to an unsigned byte lets bytes from 0x80 up pass
    // even where char is signed.
    return std::none_of(aid.begin(), aid.end(), [](char c) {
        const auto byte = static_cast<std::uint8_t>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool ensureStack(Terminal& terminal)
{
    // The stack is allocated on the first prompt that needs it. When memory runs out the result is
    // false and promptStart drops the whole command.
    if (!terminal.shellCommandStack)
        terminal.shellCommandStack.reset(new (std::nothrow) ShellCommandFrame[shellCommandStackDepth]);
    return terminal.shellCommandStack != nullptr;
}

void coverInnermost(Terminal& terminal)
{
    ShellCommandFrame* frame = innermostFrame(terminal);
    if (!frame)
        return;
    // The terminal has one set of live fields for the running command, so the enclosing command's
    // values are parked in its frame until completeShellCommand brings them back. The flag stays
    // set after that, and failedCommandRow relies on it.
    frame->covered = true;
    frame->savedPendingPromptRow = terminal.promptMarkRow;
    frame->savedStartTicks = terminal.commandStartTicks;
    frame->savedStartValid = terminal.commandStartValid;
    frame->savedCommandInputActive = terminal.commandInputActive;
    frame->savedRoleEndsAtLineEnd = terminal.roleEndsAtLineEnd;
    frame->savedRole = currentRole(terminal);
}

void pushFrame(Terminal& terminal, std::string_view aid)
{
    // Needs ensureStack to have succeeded and an aid that passed validAid, since the copy into the
    // frame checks no length.
    ShellCommandFrame* stack = terminal.shellCommandStack.get();
    if (terminal.shellCommandDepth == shellCommandStackDepth) {
        // The outermost command is forgotten to make room for the new one.
        std::move(stack + 1, stack + shellCommandStackDepth, stack);
        --terminal.shellCommandDepth;
    }
    ShellCommandFrame& frame = stack[terminal.shellCommandDepth++];
    frame = ShellCommandFrame {};
    std::copy(aid.begin(), aid.end(), frame.aid);
    frame.aidLength = static_cast<std::uint16_t>(aid.size());
    frame.bufferEpoch = terminal.bufferRowEpoch;
    frame.historyEpoch = terminal.historyEpoch;
}

// N: the commands from the one it names inwards are over, with no status.
void completeNamedCommands(Terminal& terminal, std::string_view aid)
{
    // The search runs from the innermost frame outwards, so the nearest match wins. With three
    // frames and a match at depth 2, frames 3 and 2 are completed and frame 1 stays. Each
    // completion pops one frame, which ends the inner loop; without a match nothing is completed.
    for (int depth = terminal.shellCommandDepth; depth >= 1; --depth) {
        if (terminal.shellCommandStack[depth - 1].identifier() == aid) {
            while (terminal.shellCommandDepth >= depth)
                completeShellCommand(terminal, -1);
            return;
        }
    }
}

void promptStart(Terminal& terminal, std::string_view payload, bool newCommand)
{
    if (terminal.activeMode() != ScreenMode::primary)
        return;
    // When the option is repeated the last one counts; without it the aid is empty, which is
    // accepted.
    std::string_view aid;
    forEachOption(payload, [&](std::string_view option) {
        if (option.starts_with("aid="))
            aid = option.substr(4);
    });
    if (!validAid(aid) || !ensureStack(terminal))
        return;
    if (newCommand && terminal.shellCommandDepth > 0)
        completeNamedCommands(terminal, aid);
    // The order matters from here. The enclosing state must be saved before the new frame becomes
    // the innermost one and before the pending row and start time are overwritten. The fresh line
    // comes first so that the prompt row recorded below is the row the prompt is drawn on.
    freshPromptLine(terminal);
    coverInnermost(terminal);
    pushFrame(terminal, aid);
    terminal.commandStartValid = false;
    recordPendingPromptMark(terminal);
    terminal.commandInputActive = false;
    markTail(terminal, RowMark::promptStart, SemanticRole::prompt, false);
}

void promptPart(Terminal& terminal, std::string_view payload)
{
    bool rightPrompt = false;
    forEachOption(payload, [&](std::string_view option) {
        if (option.starts_with("k="))
            rightPrompt = option == "k=r";
    });
    // Decided anew by each P: without k=r the flag is cleared. The null passed to markTail keeps
    // it from being set a second time.
    if (terminal.activeMode() == ScreenMode::primary)
        terminal.roleEndsAtLineEnd = rightPrompt;
    const SemanticRole role = SemanticRole::prompt;
    markTail(terminal, RowMark::promptStart, &role, nullptr);
}

void outputStart(Terminal& terminal)
{
    terminal.commandInputActive = false;
    if (terminal.activeMode() == ScreenMode::primary) {
        // The row must be copied before markPendingPromptAsCommand resets it to -1. The epochs are
        // renewed with it because the frame may have been pushed under older ones.
        if (ShellCommandFrame* frame = innermostFrame(terminal)) {
            frame->promptRow = terminal.promptMarkRow;
            frame->bufferEpoch = terminal.bufferRowEpoch;
            frame->historyEpoch = terminal.historyEpoch;
        }
    }
    markPendingPromptAsCommand(terminal);
    // Without a clock reading the start stays invalid, and the duration is later stored as -1.
    if (const std::optional<Ticks> now = terminalNow(terminal)) {
        terminal.commandStartTicks = *now;
        terminal.commandStartValid = true;
    }
    countOutputStart(terminal);
    markTail(terminal, RowMark::outputStart, SemanticRole::output, false);
}

// The exit status of D: digits right after "D;", saturating; -1 without them.
std::int32_t exitStatusOf(std::string_view payload)
{
    // "D;12" gives 12, "D" and "D;x" give -1, and "D;99999" is clamped to 65535.
    if (payload.size() < 3 || payload[1] != ';' || payload[2] < '0' || payload[2] > '9')
        return -1;
    std::int32_t status = 0;
    for (std::size_t at = 2; at < payload.size() && payload[at] >= '0' && payload[at] <= '9'; ++at)
        status = std::min(status * 10 + (payload[at] - '0'), statusLimit);
    return status;
}

void commandEnd(Terminal& terminal, std::string_view payload)
{
    terminal.commandInputActive = false;
    completeShellCommand(terminal, exitStatusOf(payload));
    // An innermost frame here is the enclosing command, whose role was just restored and must not
    // be overwritten. With none left, the text that follows counts as output.
    if (innermostFrame(terminal)) {
        markTail(terminal, RowMark::commandEnd, nullptr, nullptr);
    } else {
        const SemanticRole role = SemanticRole::output;
        markTail(terminal, RowMark::commandEnd, &role, nullptr);
    }
}

// The start row of the command that just failed; -1 when it is not known.
int failedCommandRow(Terminal& terminal)
{
    // With current epochs the stored row is exact, though it can be -1 when no prompt row was
    // pending. With stale epochs the row number is useless and the marks are searched instead.
    // That is refused for a command that never had a row or that covered nested ones, because the
    // nearest command row could belong to another command.
    if (const ShellCommandFrame* frame = innermostFrame(terminal)) {
        if (epochsCurrent(terminal, *frame))
            return frame->promptRow;
        if (frame->promptRow < 0 || frame->covered)
            return -1;
    }
    // The + 1 puts the bound past the cursor's row, so a command that printed nothing can be found
    // on that row.
    return Screen::findPromptMarkBefore(&terminal, absoluteCursorRow(terminal) + 1, RowMark::commandRow);
}

} // namespace

void setPromptMark(Terminal& terminal, std::uint8_t bits)
{
    if (bits == 0 || !primaryWithGrid(terminal))
        return;
    Screen::addRowMark(&terminal, absoluteCursorRow(terminal), bits);
}

void recordPendingPromptMark(Terminal& terminal)
{
    // Set on either screen, while the row below is recorded on the primary screen only. From then
    // on foregroundReturnedToShell leaves ending the activity to the prompts.
    terminal.promptSeen = true;
    finishProgramActivity(terminal);
    if (primaryWithGrid(terminal))
        terminal.promptMarkRow = absoluteCursorRow(terminal);
}

void foregroundReturnedToShell(Terminal& terminal)
{
    if (!terminal.promptSeen)
        finishProgramActivity(terminal);
}

// Records the finished command, marks its rows, then pops its frame and restores the enclosing
// one. A status of -1 means unknown. Works without a frame too, in which case just the live fields
// are reset.
void completeShellCommand(Terminal& terminal, std::int32_t status)
{
    terminal.lastExitStatus = status;
    // The count keeps growing and its remainder picks the slot, so the oldest record is
    // overwritten once the ring is full. The four values of a command are stored under the same
    // slot, and the count moves on after them.
    const std::uint32_t slot = terminal.finishedCommandCount % Terminal::finishedCommandRing;
    terminal.finishedExitStatus[slot] = status;
    terminal.finishedCommandOrdinal[slot] = terminal.commandOutputStarts;
    std::int32_t duration = -1;
    if (terminal.commandStartValid) {
        if (const std::optional<Ticks> now = terminalNow(terminal))
            duration = static_cast<std::int32_t>(static_cast<Ticks>(*now - terminal.commandStartTicks));
    }
    terminal.finishedCommandTicks[slot] = duration;
    ++terminal.finishedCommandCount;

    setPromptMark(terminal, RowMark::commandEnd);
    // Neither 0 nor the unknown status -1 marks a failure. The row has to be looked up before the
    // frame is popped below.
    if (status > 0 && primaryWithGrid(terminal)) {
        const int row = failedCommandRow(terminal);
        if (row >= 0)
            Screen::addRowMark(&terminal, row, RowMark::commandFailed);
    }
    // These defaults hold when no enclosing command remains; otherwise the saved values replace
    // them further down.
    terminal.commandStartValid = false;
    terminal.promptMarkRow = -1;
    terminal.commandInputActive = false;
    terminal.roleEndsAtLineEnd = false;

    ShellCommandFrame* frame = innermostFrame(terminal);
    if (!frame)
        return;
    *frame = ShellCommandFrame {};
    --terminal.shellCommandDepth;
    const ShellCommandFrame* outer = innermostFrame(terminal);
    if (!outer)
        return;
    // The saved row is dropped when the epochs have moved on, since it could now point at a
    // different line. The other saved values do not depend on row numbers.
    terminal.promptMarkRow = epochsCurrent(terminal, *outer) ? outer->savedPendingPromptRow : -1;
    terminal.commandStartTicks = outer->savedStartTicks;
    terminal.commandStartValid = outer->savedStartValid;
    terminal.commandInputActive = outer->savedCommandInputActive;
    terminal.roleEndsAtLineEnd = outer->savedRoleEndsAtLineEnd;
    if (terminal.activeMode() == ScreenMode::primary)
        setRole(terminal, static_cast<SemanticRole>(outer->savedRole));
}

// Moves to a new line unless the cursor already stands at the start column, so a prompt does not
// continue output that lacked a final newline. A pending wrap counts as not being there, even at
// that column.
void freshPromptLine(Terminal& terminal)
{
    Screen::State& screen = *terminal.activeScreen();
    const int column = VT::carriageReturnColumn(terminal);
    if (screen.cursorColumn == column && !screen.pendingWrap)
        return;
    // Has to run while the cursor is still where the text ended.
    VT::finishAlignedTabString(terminal);
    screen.cursorColumn = column;
    VT::linefeed(terminal);
}

void handleOSC133(Terminal& terminal, std::string_view payload)
{
    // The letter must stand alone or be followed by ";", so "AB" is ignored.
    if (payload.empty() || (payload.size() > 1 && payload[1] != ';'))
        return;
    switch (payload[0]) {
    case 'A':
        promptStart(terminal, payload, false);
        return;
    case 'N':
        promptStart(terminal, payload, true);
        return;
    case 'P':
        promptPart(terminal, payload);
        return;
    case 'B':
    case 'I':
        terminal.commandInputActive = true;
        markTail(terminal, RowMark::commandStart, SemanticRole::input, payload[0] == 'I');
        return;
    case 'C':
        outputStart(terminal);
        return;
    case 'D':
        commandEnd(terminal, payload);
        return;
    case 'L':
        freshPromptLine(terminal);
        return;
    default:
        return;
    }
}

void handleOSC633(Terminal& terminal, std::string_view payload)
{
    if (payload.empty() || (payload.size() > 1 && payload[1] != ';'))
        return;
    switch (payload[0]) {
    case 'A':
        if (terminal.activeMode() == ScreenMode::primary) {
            terminal.roleEndsAtLineEnd = false;
            setRole(terminal, SemanticRole::prompt);
        }
        // Unlike the 133 prompt, this one does not move to a fresh line or push a frame; it marks
        // the row the cursor is on.
        setPromptMark(terminal, RowMark::promptStart);
        recordPendingPromptMark(terminal);
        terminal.commandInputActive = false;
        return;
    case 'B':
        if (terminal.activeMode() == ScreenMode::primary) {
            terminal.roleEndsAtLineEnd = false;
            setRole(terminal, SemanticRole::input);
        }
        setPromptMark(terminal, RowMark::commandStart);
        terminal.commandInputActive = true;
        return;
    case 'C':
        if (terminal.activeMode() == ScreenMode::primary) {
            terminal.roleEndsAtLineEnd = false;
            setRole(terminal, SemanticRole::output);
        }
        setPromptMark(terminal, RowMark::outputStart);
        markPendingPromptAsCommand(terminal);
        countOutputStart(terminal);
        terminal.commandInputActive = false;
        return;
    case 'D':
        if (terminal.activeMode() == ScreenMode::primary) {
            terminal.roleEndsAtLineEnd = false;
            setRole(terminal, SemanticRole::output);
        }
        setPromptMark(terminal, RowMark::commandEnd);
        terminal.commandInputActive = false;
        return;
    case 'E':
        // A bare "E" is ignored, while "E;" sets an empty command line.
        if (payload.size() >= 2)
            setCommandLineFromOSC633E(terminal, payload.substr(2));
        return;
    case 'P':
        if (payload.size() >= 2)
            handleOSC633Property(terminal, payload.substr(2));
        return;
    default:
        return;
    }
}

void setCommandLineFromOSC633E(Terminal& terminal, std::string_view text)
{
    // What follows the last ";" is the shell's nonce.
    const std::size_t nonce = text.rfind(';');
    if (nonce != std::string_view::npos)
        text = text.substr(0, nonce);
    std::string unescaped;
    unescaped.reserve(std::min(text.size(), commandLineLimit + 4));
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Two escapes are undone: a doubled backslash, and \x with two hex digits, so \x3b becomes
        // 3 * 16 + 11 = 59, a semicolon. The doubled backslash is tested first and consumed as a
        // pair, so \\x3b yields the literal text \x3b. Incomplete or malformed escapes are kept as
        // written.
        if (text[at] == '\\' && at + 1 < text.size()) {
            if (text[at + 1] == '\\') {
                unescaped += '\\';
                ++at;
                continue;
            }
            if ((text[at + 1] == 'x' || text[at + 1] == 'X') && at + 3 < text.size()) {
                const int high = Codec::hexDigitValue(text[at + 2]);
                const int low = Codec::hexDigitValue(text[at + 3]);
                if (high >= 0 && low >= 0) {
                    unescaped += static_cast<char>(high * 16 + low);
                    at += 3;
                    continue;
                }
            }
        }
        unescaped += text[at];
    }
    setCommandLineString(terminal, unescaped);
    ++terminal.commandLineGeneration;
}

void setCommandLineString(Terminal& terminal, std::string_view text)
{
    // A refused copy keeps the previous command line whole.
    (void)terminal.commandLine.tryAssign(VT::cutAtCharacterBoundary(text, commandLineLimit));
}

void handleOSC633Property(Terminal& terminal, std::string_view text)
{
    if (!text.starts_with("Cwd=") || !capabilityAllowed(terminal, Capability::setWorkingDirectory))
        return;
    setCurrentDirectory(terminal, text.substr(4));
    // The shell client gets the directory as the pane stored it, not the raw text of the sequence.
    if (ShellClient* shell = terminal.shellClient.get())
        shell->setCurrentDirectory(terminal.paneDirectory.view());
}

void oscH_shellIntegration(Terminal& terminal, std::string_view text)
{
    handleOSC133(terminal, text);
}

void oscH_vscodeShellIntegration(Terminal& terminal, std::string_view text)
{
    handleOSC633(terminal, text);
}

} // namespace Halcyrune::OSC
