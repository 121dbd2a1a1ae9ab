// What the command palette's rows do, and the palette's place in the window's key handling: the
// "toggle_beam" action opens it over the active pane, and while it is open it takes its keys first.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "linux/App.h"
#include "linux/ChromeTheme.h"
#include "linux/KeyInput.h"
#include "linux/OutputLoop.h"
#include "linux/Palette.h"
#include "linux/PointerInput.h"
#include "linux/RemotePanes.h"
#include "linux/VisiblePanes.h"
#include "linux/Window.h"
#include "preferences/Effective.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "preferences/Writer.h"
#include "runtime/PaletteKeys.h"
#include "runtime/TerminalSession.h"
#include "screen/LineIdentity.h"

namespace Halcyrune::Linux {

namespace {

using CommandPalette::BeamAction;

// The decimal number that follows the prefix; 0 when there is none.
std::int64_t numberAfter(std::string_view id, std::string_view prefix)
{
    // Callers have matched the prefix with starts_with first, so substr cannot run past the end of
    // the id. Parsing stops at the first character that is no digit, and a number too large for
    // the type leaves the 0 in place: "beam.block.120" gives 120.
    std::string_view const digits = id.substr(prefix.size());
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// The scroll-back offset that shows absolute row `row` `rowsDown` rows below the top of the view.
std::int32_t offsetShowing(std::int64_t history, std::int64_t rowsDown, std::int64_t row)
{
    // With 1000 rows of history and 6 rows down, row 900 gives 106: the view then starts at row
    // 894 and row 900 stands 6 below it. Row 1010 would give -4 and is held at 0, row 2 would give
    // 1004 and is held at 1000.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(history + rowsDown - row, 0, history));
}

// Recolours the window's chrome first, then the terminal of each pane that has one. The read scope
// lives for one pass of the loop, so the panes are taken one after another. An index outside the
// theme list, such as -1 for no choice, changes nothing.
void applyTheme(App& application, int index)
{
    if (index < 0 || index >= Themes::count())
        return;
    // Remembered because fillBeamScopes marks this index as the current choice in the theme list.
    application.themeIndex = index;
    applyChromeTheme(index);
    for (std::unique_ptr<LinuxPane> const& pane : application.panes) {
        PaneTerminalRead const read(*pane);
        if (Terminal* const terminal = read.terminal())
            Themes::applyThemeToTerminal(*terminal, index);
    }
    requestRepaint(RepaintCause::content);
}

// Acts on the pane that is active when the row is run. The inner braces end the read before the
// repaint is requested.
void scrollToBlock(std::int64_t row)
{
    LinuxPane* const pane = activePane();
    if (!pane)
        return;
    {
        PaneTerminalRead const read(*pane);
        Terminal const* const terminal = read.terminal();
        if (!terminal)
            return;
        // On the alternate screen the history counts as 0, which clamps the offset to 0 whatever
        // the row. Otherwise the block lands a quarter of the way down: 6 rows below the top in a
        // view of 24.
        std::int64_t const history = terminal->activeMode() == ScreenMode::alternate ? 0 : terminal->scrollbackCount;
        pane->viewOffset = offsetShowing(history, terminal->rows / 4, row);
    }
    requestRepaint(RepaintCause::content);
}

// The setting's new value from the action: a flag flips, a number is taken (rounded for an integer),
// an option's word is chosen; none when the action cannot give one.
std::optional<Preferences::Value> settingValue(
    Preferences::WriteDescriptor const& descriptor, Preferences::Value const& current, BeamAction const& action)
{
    // Just the member that belongs to the descriptor's kind is filled in; the kind tells the
    // reader of the value which one that is.
    Preferences::Value value;
    value.kind = descriptor.kind;
    switch (descriptor.kind) {
    case Preferences::ValueKind::Bool:
    case Preferences::ValueKind::Switch: // a flag that may also be a word: the palette flips the flag
        value.flag = !current.flag;
        return value;
    case Preferences::ValueKind::Integer:
        // Halves round away from zero, so 2.5 becomes 3.
        value.integer = std::llround(action.number);
        return value;
    case Preferences::ValueKind::Double:
        value.number = action.number;
        return value;
    case Preferences::ValueKind::Term: {
        std::span<Preferences::TermChoice const> const vocabulary = Preferences::vocabularyFor(descriptor.key);
        // The index counts in vocabulary order, the order in which fillBeamScopes lists the
        // options. A negative index means that no word was picked.
        if (action.optionIndex < 0 || static_cast<std::size_t>(action.optionIndex) >= vocabulary.size())
            return std::nullopt;
        value.text = vocabulary[static_cast<std::size_t>(action.optionIndex)].term;
        return value;
    }
    case Preferences::ValueKind::String: break;
    }
    return std::nullopt;
}

void writeSetting(Preferences::WriteDescriptor const& descriptor, BeamAction const& action)
{
    // The value is read again here, so a flag flips from what is in force now and not from the
    // text its row was filled with.
    std::optional<Preferences::Value> const current
        = Preferences::effectiveValue(descriptor.key, Preferences::values());
    if (!current)
        return;
    if (std::optional<Preferences::Value> const value = settingValue(descriptor, *current, action))
        Preferences::configureOwnKey(descriptor.key, *value);
}

void scrollToHit(App& application, std::string const& id)
{
    // The iterator is dereferenced further down, after the test against end(). An id misses when
    // the targets were cleared or refilled since its row was made.
    auto const target = application.paletteFindTargets.find(id);
    LinuxPane* const pane = application.paletteFindPane ? application.paletteFindPane->pane : nullptr;
    if (target == application.paletteFindTargets.end() || !pane || !pane->session)
        return;
    {
        // The ingest thread moves rows and history together: both are read under the one lock.
        Runtime::TerminalSession::ModelReadScope scope(*pane->session);
        Terminal const* const terminal = pane->session->paneLink().view().terminal;
        if (terminal) {
            // A position that no longer resolves leaves the view where it is. A hit that does
            // resolve is shown a third of the way down, 8 rows below the top in a view of 24.
            Screen::LocationResult const location
                = Screen::resolvePosition(*terminal, target->second, Screen::RevisionCheck::exact);
            if (location)
                pane->viewOffset = offsetShowing(terminal->scrollbackCount, terminal->rows / 3, location->row);
        }
    }
    requestRepaint(RepaintCause::content);
}

} // namespace

// The palette's own ids are tried first, and whatever none of them claims goes to
// Input::parseAction, which is how the rows named after catalog actions run.
void runBeamAction(BeamAction const& action)
{
    if (action.kind != BeamAction::Kind::Run)
        return;
    App& application = app();
    std::string_view const id = action.id;
    if (id == "beam.theme") {
        applyTheme(application, action.optionIndex);
    } else if (constexpr std::string_view block = "beam.block."; id.starts_with(block)) {
        scrollToBlock(numberAfter(id, block));
    } else if (Preferences::WriteDescriptor const* const descriptor = beamSettingDescriptorFor(id)) {
        writeSetting(*descriptor, action);
    } else if (id.starts_with("beam.find.")) {
        // The whole id is the key of the target map, so no number is parsed out of it.
        scrollToHit(application, action.id);
    } else if (constexpr std::string_view tab = "beam.goto.tab."; id.starts_with(tab)) {
        switchToTab(static_cast<Session::Layout::TabID>(numberAfter(id, tab)));
    } else if (constexpr std::string_view paneForm = "beam.goto.pane."; id.starts_with(paneForm)) {
        // A pane missing from the map, or mapped to null, is passed over without effect.
        auto const found = application.panesById.find(static_cast<Session::Layout::PaneID>(numberAfter(id, paneForm)));
        if (found != application.panesById.end() && found->second)
            focusPaneFromEvent(found->second);
    } else if (id == "host_sessions" && action.optionIndex >= 0) {
        // Without a picked session the same id falls through to the next branch and is parsed as a
        // binding action.
        pickHostSession(action.optionIndex);
    } else if (Input::BindingAction const binding = Input::parseAction(id); binding.kind != Input::ActionKind::none) {
        executeBindingAction(binding);
    }
}

void toggleBeamPalette()
{
    App& application = app();
    CommandPalette::BeamSession& palette = application.palette;
    if (!palette.state.open) {
        if (application.themeIndex < 0)
            application.themeIndex = configuredThemeIndex();
        // The lists are filled before the toggle, so the palette opens on current rows. The read
        // scope spans the whole fill, as fillBeamScopes requires of its caller, and ends before
        // refreshBeamFindScope may take its own hold of a model.
        LinuxPane* const pane = activePane();
        if (pane) {
            PaneTerminalRead const read(*pane);
            fillBeamScopes(read.terminal());
        } else {
            fillBeamScopes(nullptr);
        }
    }
    palette.apply(CommandPalette::BeamEvent::Toggle);
    // Follows the toggle because it looks at the new open state: on closing, this is what ends a
    // running palette search.
    refreshBeamFindScope();
    requestRepaint(RepaintCause::content);
}

bool offerKeyToBeam(std::uint32_t code, std::uint32_t modifiers, std::uint32_t text)
{
    App& application = app();
    if (!application.palette.state.open)
        return false;
    std::optional<Input::BeamKey> const key = Input::classifyBeamKey(code, modifiers, text);
    if (!key)
        return false;
    // The action must run before the refresh. If the key also closed the palette, the refresh
    // clears the hit targets and lets go of the searched pane, and scrollToHit would find neither.
    runBeamAction(application.palette.apply(key->event, key->codePoint));
    refreshBeamFindScope();
    requestRepaint(RepaintCause::content);
    return true;
}

} // namespace Halcyrune::Linux
