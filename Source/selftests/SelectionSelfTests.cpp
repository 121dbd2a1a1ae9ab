// The selection self-tests: what a user selects, copies and scrolls through is what the terminal holds.
// Each feeds bytes straight into the test pane's terminal on the main thread, so nothing else writes it
// while the test reads it, and reports one verdict line.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "selftests/ImageOracle.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/ClipboardReads.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "linux/LinkDispatch.h"
#include "linux/LinuxClipboardClient.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "rendering/SoftwareRenderer.h"
#include "runtime/TerminalSession.h"
#include "screen/HistoryClearing.h"
#include "screen/RowViews.h"
#include "selection/Session.h"
#include "text/RowMeta.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

// Named apart: the unity build puts this file in one unit with the other modes.
namespace SelectionChecks {

// A NaN is equal to no number, not even to itself, so it cannot be taken for a real pointer
// coordinate such as 0.
constexpr double noPointer = std::numeric_limits<double>::quiet_NaN();

char const* word(bool passed)
{
    return passed ? "PASS" : "FAIL";
}

// Starts the test pane's session at 24 rows by 80 columns and gives its terminal; null without one.
Terminal* startTestTerminal()
{
    Linux::LinuxPane* const pane = Linux::activePane();
    if (!pane || !pane->session)
        return nullptr;
    pane->session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
    return activeTerminal();
}

void feed(Terminal& terminal, std::string_view bytes)
{
    VT::processBytes(&terminal, bytes);
}

// A fresh selection dragged from one cell of the visible rows to another, no pointer position known.
void dragSelection(Linux::LinuxPane& pane, Terminal& terminal, int fromRow, int fromColumn, int toRow, int toColumn,
    Selection::GestureStyle const& style = {})
{
    // The gesture has to begin before it can be dragged: the first call sets the fixed end, the
    // second moves the other one. No release follows, so the tests read the selection as the drag
    // left it.
    Selection::beginGesture(pane.selection, terminal, fromRow, fromColumn, 1, 0, style, noPointer, noPointer);
    Selection::dragGesture(pane.selection, terminal, toRow, toColumn, 0, noPointer, noPointer);
}

// One state drawn by the processor and by the private GPU renderer.
struct FramePair {
    // Both flags start false, so a frame that was never drawn compares as skipped and not as a
    // mismatch.
    bool cpuDrew = false;
    std::vector<std::uint8_t> cpu;
    std::int32_t cpuWidth = 0;
    std::int32_t cpuHeight = 0;
    bool gpuDrew = false;
    std::vector<std::uint8_t> gpu;
    int gpuWidth = 0;
    int gpuHeight = 0;

    CpuGpu compared() const
    {
        return compareFrames(cpuDrew, cpu, cpuWidth, cpuHeight, gpuDrew, gpu, gpuWidth, gpuHeight);
    }
};

// Both renderers get the same raster context, terminal, view offset and selection, so a difference
// in the pixels comes from the drawing. The renderer has to be initialised already, and nothing
// may be fed to the terminal between the two draws.
FramePair drawBoth(Linux::VulkanRenderer& renderer, Terminal& terminal, Linux::LinuxPane const& pane)
{
    Linux::App& application = Linux::app();
    FramePair pair;
    pair.cpuDrew = application.rasterContext.rasterizeTerm(&terminal, pair.cpu, pair.cpuWidth, pair.cpuHeight,
        pane.viewOffset, &pane.selection, nullptr, PAL::monotonicTicks(), nullptr);
    pair.gpuDrew = renderer.renderGrid(application.rasterContext, &terminal, pair.gpu, pair.gpuWidth,
        pair.gpuHeight, pane.viewOffset, &pane.selection, nullptr, PAL::monotonicTicks(), {});
    return pair;
}

// Copies the active pane's selected text to the clipboard when there is any; true when it did.
bool copySelection()
{
    // An empty selection leaves the clipboard as it was. The last set text may then come from an
    // earlier copy, so a caller has to look at the result as well as the text.
    std::string const text = Linux::selectionText();
    if (text.empty())
        return false;
    PAL::clipboardSetText(text);
    return true;
}


// Checks the selected text first, then the clipboard, and last the drawn overlay in two states,
// before and after a change of the selection colour. The text checks need no GPU; the frames do.
int smokeSelection(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-selection";
    Linux::setupFonts();
    Terminal* const terminal = startTestTerminal();
    if (!terminal)
        return noTerminal(name, call.err);
    Linux::LinuxPane& pane = *Linux::activePane();

    // The second line also ends in a line feed, which puts the cursor on row 2, where the wide
    // characters are written next.
    feed(*terminal, "ABCDE\r\nFGHIJ\r\n");
    pane.viewOffset = 0;
    Selection::init(pane.selection);
    // Both ends are included: columns 1 to 3 of "ABCDE" give "BCD".
    dragSelection(pane, *terminal, 0, 1, 0, 3);
    std::string const extracted = Linux::selectionText();
    bool const copied = copySelection();
    std::string const clipboard = Linux::Clipboard::lastSetText();

    // Both ends on the right halves of the wide characters: each is copied whole.
    constexpr std::string_view wide = "\xE4\xB8\x96\xE7\x95\x8C";
    feed(*terminal, std::string(wide) + "\r\n");
    Selection::init(pane.selection);
    // Two wide characters fill columns 0 to 3, two cells each, so columns 1 and 3 are their second
    // cells.
    dragSelection(pane, *terminal, 2, 1, 2, 3);
    bool const wideCopied = copySelection();
    std::string const wideClipboard = Linux::Clipboard::lastSetText();
    // Without the copy's own result, a failed copy would leave "BCD" on the clipboard and the log
    // would not tell why the texts differ.
    bool const wideHeld = wideCopied && wideClipboard == wide;
    PAL::logLine(call.out, "{}: wide clipboard=\"{}\" ({} bytes) -- {}", name, wideClipboard, wideClipboard.size(),
        word(wideHeld));

    // The wide drag replaced the first selection, so "BCD" is selected again for the frames.
    Selection::init(pane.selection);
    dragSelection(pane, *terminal, 0, 1, 0, 3);

    Linux::VulkanRenderer renderer;
    renderer.useRasterizer(Linux::currentRasterizer());
    if (!renderer.init()) {
        renderer.shutdown();
        return gpuSkip(name, vulkanInitFailed, call.out);
    }
    FramePair const withSelection = drawBoth(renderer, *terminal, pane);
    // The selection's background from now on: red 0x00, green 0x80, blue 0xff.
    feed(*terminal, "\x1b]17;rgb:00/80/ff\x07");
    // The selection itself is unchanged here; only its colour differs from the first pair, so this
    // pair tests the colour that the bytes above set.
    FramePair const behindText = drawBoth(renderer, *terminal, pane);
    // Both pairs keep their pixels in their own vectors, so they can still be compared after the
    // renderer is shut down.
    renderer.shutdown();

    // The picture is for a person to look at. Whether it is written has no effect on the verdict.
    if (withSelection.cpuDrew) {
        std::vector<std::uint8_t> const png
            = Rendering::encodePNG(withSelection.cpu, withSelection.cpuWidth, withSelection.cpuHeight);
        if (writeFile("/tmp/sel_overlay.png", OutputName::defaultInTmp, png) == WriteOutcome::written)
            PAL::logLine(call.out, "{}: wrote /tmp/sel_overlay.png ({}x{})", name, withSelection.cpuWidth,
                withSelection.cpuHeight);
    }

    CpuGpu const pairA = withSelection.compared();
    CpuGpu const pairB = behindText.compared();
    // A skipped comparison does not fail the test; only frames that were both drawn and differ do.
    bool const passed = extracted == "BCD" && copied && clipboard == "BCD" && wideHeld && pairA != CpuGpu::fail
                        && pairB != CpuGpu::fail;
    PAL::logLine(call.out, "{}: extracted=\"{}\" clipboard=\"{}\" CPU==GPU(with selection)={} "
                           "CPU==GPU(behind the text, OSC 17)={} -- {}",
        name, extracted, clipboard, cpuGpuWord(pairA), cpuGpuWord(pairB), word(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

int smokeRectSel(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-rectsel";
    Terminal* const terminal = startTestTerminal();
    if (!terminal)
        return noTerminal(name, call.err);
    Linux::LinuxPane& pane = *Linux::activePane();

    feed(*terminal, "ABCDE\r\nFGHIJ\r\nKLMNO");
    Selection::init(pane.selection);
    // Rows 0 to 2 and columns 1 to 3 form a block, which gives "BCD", "GHI" and "LMN" on a line
    // each. The same two points taken linearly have to give another text.
    dragSelection(pane, *terminal, 0, 1, 2, 3, Selection::GestureStyle {.rectangular = 1});
    // The mode and the text are read before the second drag, which replaces this selection.
    bool const isRect = pane.selection.selection.mode == SelectionMode::rectangular;
    std::string const rectangular = Linux::selectionText();
    // The same two points again, linear this time, without resetting the session.
    dragSelection(pane, *terminal, 0, 1, 2, 3);
    std::string const linear = Linux::selectionText();

    bool const differs = rectangular != linear;
    bool const passed = isRect && rectangular == "BCD\nGHI\nLMN" && differs;
    // Slashes stand in for the line breaks so that the verdict stays on one line.
    std::string shown = rectangular;
    std::replace(shown.begin(), shown.end(), '\n', '/');
    PAL::logLine(call.out, "{}: isRect={} rect=\"{}\" differs-from-linear={} -- {}", name, int(isRect), shown,
        int(differs), word(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

int smokeSmartClick(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-smartclick";
    Terminal* const terminal = startTestTerminal();
    if (!terminal)
        return noTerminal(name, call.err);

    // The URL covers columns 4 to 24, the path columns 34 to 47.
    constexpr std::string_view url = "https://example.org/x";
    // The columns clicked below depend on this length: 4 + 21 = 25 is the first column after the
    // URL, and the nine characters of " now and " put the path at column 34.
    static_assert(url.size() == 21);
    feed(*terminal, std::string("see ") + std::string(url) + " now and /usr/local/bin too");

    // Gives the text of the smart token under a column of row 0, or an empty string without one.
    // Both ends of the span are included, and a cell outside printable ASCII becomes '?', so a
    // span that reaches too far shows up as a wrong text.
    auto const tokenText = [&](std::int32_t column) {
        std::string text;
        auto const span = Linux::smartTokenSpanAtCell(column, 0);
        if (!span)
            return text;
        for (std::int32_t at = span->first; at <= span->last; ++at) {
            std::uint32_t const codePoint = Screen::visibleCell(terminal, 0, 0, at)->codePoint;
            text.push_back(codePoint >= 0x20 && codePoint <= 0x7E ? static_cast<char>(codePoint) : '?');
        }
        return text;
    };
    std::string const urlText = tokenText(10);
    std::string const pathText = tokenText(40);
    // Column 1 is inside "see", an ordinary word, which must not count as a token.
    bool const wordHasNoToken = !Linux::smartTokenSpanAtCell(1, 0);

    bool const passed = urlText == url && pathText == "/usr/local/bin" && wordHasNoToken;
    PAL::logLine(call.out, "{}: url=\"{}\" path=\"{}\" word-has-no-token={} -- {}", name, urlText, pathText,
        int(wordHasNoToken), word(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

int smokeSelectAll(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-select-all";
    Linux::setupFonts();
    Terminal* const terminal = startTestTerminal();
    if (!terminal)
        return noTerminal(name, call.err);

    // Line feeds without carriage returns: FIRSTLINE ends in the history, LASTLINE on the screen.
    feed(*terminal, "FIRSTLINE\n");
    // With FIRSTLINE's own, 30 line feeds are sent. From the top of 24 rows, 23 of them move the
    // cursor down and at least seven push rows into the history.
    for (int line = 0; line < 29; ++line)
        feed(*terminal, "filler\n");
    feed(*terminal, "LASTLINE");
    // Finding both marker words in the text shows that the selection spans the history and the
    // screen, not just the visible rows.
    Linux::selectAll();
    std::string const text = Linux::selectionText();

    bool const first = text.find("FIRSTLINE") != std::string::npos;
    bool const last = text.find("LASTLINE") != std::string::npos;
    bool const passed = first && last;
    PAL::logLine(call.out, "{}: first={} last={} -- {}", name, int(first), int(last), word(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Compares the top row of the live view with the top row of a view scrolled back by k lines, which
// must show the line numbered k lower.
int smokeScrollback(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-scrollback";
    Terminal* const terminal = startTestTerminal();
    if (!terminal)
        return noTerminal(name, call.err);

    // From the top of the screen, 40 line feeds scroll 17 rows out of 24, so the top row shows
    // "line17" and the last row is blank.
    std::string lines;
    for (int number = 0; number < 40; ++number)
        lines += fmt::format("line{:02d}\r\n", number);
    feed(*terminal, lines);

    int const scrollbackCount = Screen::historyRowCount(*terminal);
    if (scrollbackCount <= 0) {
        PAL::logLine(call.err, "{}: FAIL (scrollbackCount={}, expected > 0)", name, scrollbackCount);
        return selfTestFailed;
    }
    // The offset never exceeds the history, so the scrolled view asks for no row older than the
    // oldest one.
    int const k = std::min(scrollbackCount, 4);
    std::string const top = visibleRowText(*terminal, 0, 0, 6);
    std::string const older = visibleRowText(*terminal, k, 0, 6);
    // The line number after "line", read as far as it is decimal.
    int topNumber = 0;
    // For "line17" the digits start at index 4 and give 1 * 10 + 7 = 17. A row without digits
    // leaves the number at 0.
    for (std::size_t at = 4; at < top.size() && top[at] >= '0' && top[at] <= '9'; ++at)
        topNumber = topNumber * 10 + (top[at] - '0');
    // With 17 at the top and an offset of 4, "line13" is expected. The two-digit padding matches
    // the way the lines were written.
    std::string const expected = fmt::format("line{:02d}", topNumber - k);

    bool const passed = top.size() >= 4 && top.starts_with("line") && top != older && older == expected;
    PAL::logLine(call.out, "{}: scrollbackCount={}, top row offset 0 = \"{}\", offset {} = \"{}\" -- {}", name,
        scrollbackCount, top, k, older, word(passed));
    if (!passed)
        PAL::logLine(call.err, "{}: offset {} expected \"{}\" ({} lines older than the tail)", name, k, expected, k);
    return passed ? selfTestPassed : selfTestFailed;
}

int smokeClear(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-clear";
    Linux::setupFonts();
    Terminal* const terminal = startTestTerminal();
    if (!terminal)
        return noTerminal(name, call.err);

    // Looks the grid up anew on each call, so no cell pointer is kept across the clearing. A
    // missing grid or cell reads as the default blank.
    auto const firstCodePoint = [&] {
        Cell const* const cell = terminal->grid ? terminal->grid->cellAt(0, 0) : nullptr;
        return (cell ? *cell : defaultBlankCell).codePoint;
    };
    feed(*terminal, "ABC\n");
    // Shows that there was text to clear; an empty screen would otherwise pass the check that
    // follows.
    bool const hadText = firstCodePoint() == U'A';
    clearBufferPreserveInput(terminal);
    std::uint32_t const after = firstCodePoint();
    // An empty cell may hold code point 0 or a space, and both count as cleared.
    bool const cleared = after == 0 || after == U' ';

    bool const passed = hadText && cleared;
    PAL::logLine(call.out, "{}: had-text={} cleared={} -- {}", name, int(hadText), int(cleared), word(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Marks one history row as a prompt, jumps up to it, then jumps down past it and expects the view
// back at the bottom.
int smokePromptNavigation(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-prompt-navigation";
    Linux::setupFonts();
    Terminal* const terminal = startTestTerminal();
    if (!terminal)
        return noTerminal(name, call.err);
    Linux::LinuxPane& pane = *Linux::activePane();

    for (int line = 0; line < 34; ++line)
        feed(*terminal, "line\n");
    int const history = Screen::historyRowCount(*terminal);
    // The mark goes on history row 1, counted from 0, so at least two history rows have to exist.
    if (history < 2) {
        PAL::logLine(call.err, "{}: FAIL (no scrollback: {})", name, history);
        return selfTestFailed;
    }
    // The second history line is a prompt.
    Screen::addRowMark(terminal, 1, RowMark::commandRow);

    // The jump starts from the bottom of the view with no remembered prompt row, so an earlier
    // jump cannot affect where it lands.
    pane.viewOffset = 0;
    pane.promptJumpRow = -1;
    Linux::jumpToPrompt(-1);
    // The view has to leave the bottom and the pane has to remember row 1, the marked one. A view
    // that moved to some other place would not be enough.
    bool const jumped = pane.viewOffset > 0 && pane.promptJumpRow == 1;
    // No prompt below: the view goes back to the bottom.
    Linux::jumpToPrompt(1);
    bool const snapped = pane.viewOffset == 0;

    bool const passed = jumped && snapped;
    PAL::logLine(call.out, "{}: jumped={} snapped={} -- {}", name, int(jumped), int(snapped), word(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace SelectionChecks

// The functions from here on give the modes their names in the enclosing namespace. The qualified
// call is needed, as the bare name would find this function itself and recurse without end.
int smokeSelection(ModeCall const& call)
{
    return SelectionChecks::smokeSelection(call);
}

int smokeRectSel(ModeCall const& call)
{
    return SelectionChecks::smokeRectSel(call);
}

int smokeSmartClick(ModeCall const& call)
{
    return SelectionChecks::smokeSmartClick(call);
}

int smokeSelectAll(ModeCall const& call)
{
    return SelectionChecks::smokeSelectAll(call);
}

int smokeScrollback(ModeCall const& call)
{
    return SelectionChecks::smokeScrollback(call);
}

int smokeClear(ModeCall const& call)
{
    return SelectionChecks::smokeClear(call);
}

int smokePromptNavigation(ModeCall const& call)
{
    return SelectionChecks::smokePromptNavigation(call);
}

} // namespace Halcyrune::App
