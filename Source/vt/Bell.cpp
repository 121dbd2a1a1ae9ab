#include "vt/Bell.h"

#include "platform/ProcessFacts.h"
#include "text/ASCIICase.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <string_view>

namespace Halcyrune {

namespace {

constexpr int promptScanLimit = 1024;

void reportPrompt(Terminal& terminal, bool active)
{
    if (active == (terminal.passwordPromptActive != 0))
        return;
    terminal.passwordPromptActive = active;
    // The window protects keyboard input while a password is typed: no capability stands in the way.
    if (WindowClient* window = terminal.windowClient.get())
        window->setPasswordPromptActive(active);
}

// What a prompt-scan cell reads as: printable ASCII as itself (folded to lower case), anything else
// (never written, wide-character continuations, sized text) as a space.
char promptCharacter(const std::optional<Cell>& cell)
{
    if (!cell || cell->pen.flags.contains(VT::Attribute::multicellContinuation)
        || PenFields::textSizeSlot.get(cell->pen.sizing) != 0 || PenFields::proportional.get(cell->pen.face) != 0)
        return ' ';
    const std::uint32_t codePoint = cell->codePoint;
    return codePoint >= 0x20 && codePoint <= 0x7E ? Unicode::foldASCIICase(static_cast<char>(codePoint)) : ' ';
}

// A prompt is text before the cursor whose last non-blank character is ':' and that names a password.
bool screenShowsPasswordPrompt(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    const int row = screen.cursorRow;
    if (row < 0 || row >= terminal.rows)
        return false;
    const int end = std::min({screen.cursorColumn, terminal.columns, promptScanLimit});
    char text[promptScanLimit];
    int length = 0;
    for (int column = 0; column < end; ++column) {
        text[column] = promptCharacter(terminal.grid->logicalCellValueAt(row, column));
        if (text[column] != ' ')
            length = column + 1;
    }
    if (length == 0 || text[length - 1] != ':')
        return false;
    const std::string_view prompt(text, static_cast<std::size_t>(length));
    for (std::string_view word : {"password", "passphrase", "passcode"})
        if (prompt.find(word) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

void ringBell(Terminal& terminal)
{
    terminal.bellSeen = true;
    if (!terminal.bellPending) {
        terminal.bellPending = true;
        ++terminal.bellCount;
    }
    if (EffectRoute* route = terminal.effectRoute.get())
        route->ringBell();
}

void VT::setPasswordPromptActive(Terminal& terminal, Modes::PasswordPrompt prompt)
{
    reportPrompt(terminal, prompt == Modes::PasswordPrompt::active);
}

void setPasswordDetect(Terminal* terminal, bool on)
{
    if (!terminal)
        return;
    terminal->passwordDetect = on;
    // A prompt this detection found would otherwise stay on for good; an announced one is the program's.
    if (!on && !terminal->replies.repliesAnsweredElsewhere && terminal->passwordPromptActive
        && !terminal->passwordPromptAnnounced)
        VT::setPasswordPromptActive(*terminal, Modes::PasswordPrompt::inactive);
}

bool passwordPromptActive(const Terminal* terminal)
{
    return terminal && terminal->passwordPromptActive;
}

void settlePasswordPrompt(Terminal& terminal, PAL::ProcessFacts* facts)
{
    if (!terminal.passwordDetect || terminal.replies.repliesAnsweredElsewhere || !terminal.grid
        || terminal.passwordPromptAnnounced)
        return;
    if (facts) {
        // Canonical input with echo off is how programs read a password, whatever the screen shows.
        const std::optional<PAL::LineDiscipline> discipline = facts->lineDiscipline();
        if (discipline && discipline->canonical) {
            reportPrompt(terminal, !discipline->echo);
            return;
        }
    }
    reportPrompt(terminal, screenShowsPasswordPrompt(terminal));
}

} // namespace Halcyrune
