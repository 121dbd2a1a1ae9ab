// The lists of the command palette, filled at each opening: the named actions and the theme chooser,
// the settings with their option lists and number editors, the tabs and panes, the active pane's command
// blocks, and (while that list is shown) the active pane's search hits.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "linux/App.h"
#include "linux/OutputLoop.h"
#include "linux/Palette.h"
#include "linux/SearchBar.h"
#include "linux/VisiblePanes.h"
#include "linux/Window.h"
#include "palette/NumberTexts.h"
#include "preferences/Effective.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "runtime/KeyBindings.h"
#include "runtime/RemotePaneLink.h"
#include "runtime/TerminalSession.h"
#include "runtime/WorkspaceSession.h"
#include "screen/RowViews.h"
#include "selection/SearchController.h"
#include "workspace/PaneTree.h"

namespace Halcyrune::Linux {

namespace {

using CommandPalette::ControlKind;
using CommandPalette::PaletteCommand;
using CommandPalette::Scope;

// Shared by settingId, which writes the ids, and beamSettingDescriptorFor, which reads them back.
// The closing dot belongs to it, so what follows starts directly with the section.
constexpr std::string_view settingIdPrefix = "beam.setting.";
constexpr int blockLimit = 300;
// Goes into the search request as its label limit. Each label becomes a row, and the rows are
// rebuilt at every refresh while the list is shown.
constexpr std::uint64_t findLabelLimit = 200;

PaletteCommand paletteRow(std::string id, std::string label, std::string category = {})
{
    // The control kind keeps its default here; callers that need a chooser or a number editor set
    // it afterwards. Flag rows keep the default, which checkBeamSettingDescriptors expects to be
    // Plain.
    PaletteCommand command;
    command.id = std::move(id);
    command.label = std::move(label);
    command.category = std::move(category);
    return command;
}

// Null for an id without a pane; the go-to rows then fall back to a numbered label.
LinuxPane* paneWithID(Session::Layout::PaneID id)
{
    auto const found = app().panesById.find(id);
    return found == app().panesById.end() ? nullptr : found->second;
}

// Section "a" and name "b_c" give "beam.setting.a.b_c". Underscores stay in the id, since it must
// match the descriptor's names again later.
std::string settingId(Preferences::WriteDescriptor const& descriptor)
{
    return std::string(settingIdPrefix) + descriptor.section + "." + descriptor.name;
}

// The label of the vocabulary word, or the word itself when the vocabulary has no such word.
std::string labelOfTerm(std::span<Preferences::TermChoice const> vocabulary, std::string const& term)
{
    for (Preferences::TermChoice const& choice : vocabulary)
        if (term == choice.term)
            return choice.label;
    return term;
}

// Reads the floating-point member for every kind but Integer, so it is meant for the two number
// kinds alone.
double numberOf(Preferences::Value const& value)
{
    return value.kind == Preferences::ValueKind::Integer ? static_cast<double>(value.integer) : value.number;
}

// A Switch counts as a flag here because settingValue flips it just like a Bool.
bool isFlag(Preferences::Value const& value)
{
    return value.kind == Preferences::ValueKind::Bool || value.kind == Preferences::ValueKind::Switch;
}

// The application owns one reference on the token it stores. The new token is retained before the
// old one is released, and setting the same pane again returns early, leaving the count alone. A
// null pane just drops the reference held.
void setFindPane(App& application, LinuxPane* pane)
{
    PaneToken* const held = application.paletteFindPane;
    if (pane && held == pane->token)
        return;
    if (pane)
        retainToken(*pane->token);
    application.paletteFindPane = pane ? pane->token : nullptr;
    if (held)
        releaseToken(held);
}

// Null both when no token is held and when the token's pane pointer is null, so callers need a
// single test.
LinuxPane* findPane(App const& application)
{
    return application.paletteFindPane ? application.paletteFindPane->pane : nullptr;
}

} // namespace

// Leaves out settings without a value, words without a vocabulary, numbers without a range, and
// free text. checkBeamSettingDescriptors states the same conditions separately, so a change to
// what is offered has to be made in both.
std::vector<PaletteCommand> beamSettingsCommands()
{
    Preferences::Values const& values = Preferences::values();
    std::vector<PaletteCommand> commands;
    for (Preferences::WriteDescriptor const& descriptor : Preferences::writeDescriptors) {
        std::optional<Preferences::Value> const value = Preferences::effectiveValue(descriptor.key, values);
        if (!value)
            continue;
        // Only the label swaps underscores for spaces: section "a" and name "b_c" read "a · b c",
        // while the keywords keep the original spelling.
        std::string label = std::string(descriptor.section) + " \u00B7 " + descriptor.name;
        for (char& c : label)
            if (c == '_')
                c = ' ';
        PaletteCommand command = paletteRow(settingId(descriptor), std::move(label), "Setting");
        command.keywords = {descriptor.section, descriptor.name, "setting", "preference"};
        if (isFlag(*value)) {
            command.valueText = value->flag ? "On" : "Off";
        } else if (value->kind == Preferences::ValueKind::Term) {
            std::span<Preferences::TermChoice const> const vocabulary = Preferences::vocabularyFor(descriptor.key);
            // Skipping here drops the half-built row; a chooser without words would have nothing
            // to pick.
            if (vocabulary.empty())
                continue;
            command.control = ControlKind::Choice;
            command.valueText = labelOfTerm(vocabulary, value->text);
        } else if (value->kind == Preferences::ValueKind::Integer || value->kind == Preferences::ValueKind::Double) {
            Preferences::Schema::Range const* const range
                = Preferences::Schema::rangeFor(descriptor.section, descriptor.name);
            // The number editor is given its lowest and highest value from the range, so a number
            // without one gets no row.
            if (!range)
                continue;
            command.control = ControlKind::Number;
            command.valueText = CommandPalette::Settings::valuePreview(numberOf(*value), range->step, range->unit);
        } else {
            continue; // free text
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

Preferences::WriteDescriptor const* beamSettingDescriptorFor(std::string_view id)
{
    if (!id.starts_with(settingIdPrefix))
        return nullptr;
    // The split is at the first dot, so a section cannot contain one but a name can:
    // "beam.setting.a.b.c" is section "a" and name "b.c". The pointer returned leads into the
    // descriptor table and is not the caller's to free.
    std::string_view const rest = id.substr(settingIdPrefix.size());
    std::size_t const dot = rest.find('.');
    if (rest.empty() || dot == std::string_view::npos)
        return nullptr;
    std::string_view const section = rest.substr(0, dot);
    std::string_view const name = rest.substr(dot + 1);
    for (Preferences::WriteDescriptor const& descriptor : Preferences::writeDescriptors)
        if (section == descriptor.section && name == descriptor.name)
            return &descriptor;
    return nullptr;
}

// Goes through the descriptors and counts the rows bearing each one's id, then compares totals to
// catch rows that belong to no descriptor. It returns at the first mismatch, so a later one shows
// up only once the earlier is gone.
std::string checkBeamSettingDescriptors(std::span<PaletteCommand const> rows)
{
    Preferences::Values const& values = Preferences::values();
    // The control each setting must be offered with, decided afresh from its value's kind rather than
    // from the list's own code; none when the palette must leave it out.
    auto const wantedControl = [&](Preferences::WriteDescriptor const& descriptor) -> std::optional<ControlKind> {
        std::optional<Preferences::Value> const value = Preferences::effectiveValue(descriptor.key, values);
        if (!value)
            return std::nullopt;
        switch (value->kind) {
        case Preferences::ValueKind::Bool:
        case Preferences::ValueKind::Switch:
            return ControlKind::Plain;
        case Preferences::ValueKind::Integer:
        case Preferences::ValueKind::Double:
            if (Preferences::Schema::rangeFor(descriptor.section, descriptor.name))
                return ControlKind::Number;
            return std::nullopt;
        case Preferences::ValueKind::Term:
            if (!Preferences::vocabularyFor(descriptor.key).empty())
                return ControlKind::Choice;
            return std::nullopt;
        case Preferences::ValueKind::String:
            return std::nullopt;
        }
        return std::nullopt;
    };
    std::size_t offered = 0;
    for (Preferences::WriteDescriptor const& descriptor : Preferences::writeDescriptors) {
        std::string const id = settingId(descriptor);
        std::size_t count = 0;
        bool kindsAgree = true;
        std::optional<ControlKind> const control = wantedControl(descriptor);
        for (PaletteCommand const& row : rows) {
            if (row.id != id)
                continue;
            ++count;
            // The optional is tested before it is dereferenced. For a setting that must not be
            // offered this turns false, but the count is reported before the flag is looked at.
            kindsAgree = kindsAgree && control && row.control == *control;
        }
        if (!control) {
            if (count > 0)
                return fmt::format("{} is not editable but has {} row(s)", id, count);
            continue;
        }
        ++offered;
        // The count comes before the kind, because with no matching row the kind flag is still
        // true and would hide the gap.
        if (count != 1)
            return fmt::format("{} requires one row, found {}", id, count);
        if (!kindsAgree)
            return fmt::format("{} has the wrong control kind", id);
    }
    // By now every editable descriptor has exactly one row, so a surplus can only be rows with
    // foreign ids: 40 descriptors against 41 rows means one such row.
    if (offered != rows.size())
        return fmt::format("expected {} editable descriptors, found {} rows", offered, rows.size());
    return {};
}

std::vector<PaletteCommand> beamGoToCommands()
{
    std::vector<PaletteCommand> commands;
    Runtime::WorkspaceSession* const session = app().workspaceSession.get();
    Session::Layout::Workspace* const model = session ? session->workspace.get() : nullptr;
    // Zero covers a missing session, a missing workspace and no active surface alike. Past the
    // test below, the model is therefore known to be non-null.
    Session::Layout::SurfaceID const surface = model ? model->activeSurface() : 0;
    if (!surface)
        return commands;
    Session::Layout::TabID const activeTab = model->activeTab(surface);
    int const tabs = model->tabCount(surface);
    for (int k = 0; k < tabs; ++k) {
        Session::Layout::TabID const tab = model->tabAt(surface, k);
        Panes::Tree const* const tree = model->paneTree(surface, tab);
        // A tab is labelled after its focused pane. Where that pane cannot be found the label
        // counts from one, so the first tab reads "Tab 1".
        LinuxPane* const pane = tree ? paneWithID(static_cast<Session::Layout::PaneID>(tree->focusedPane())) : nullptr;
        PaletteCommand command = paletteRow("beam.goto.tab." + std::to_string(tab),
            pane ? buildTabLabel(*pane, k) : "Tab " + std::to_string(k + 1), tab == activeTab ? "Tab \u00B7 current" : "Tab");
        command.keywords = {"tab"};
        commands.push_back(std::move(command));
    }
    Panes::Tree const* const tree = model->activePaneTree(surface);
    // A lone pane is already reached through its tab's row.
    if (!tree || tree->paneCount() < 2)
        return commands;
    int const focused = tree->focusedPane();
    int position = 0;
    // The id carries the pane's key while the fallback label carries its place in the walk: a
    // first leaf with key 7 gets "beam.goto.pane.7" and, without a pane, the label "Pane 1".
    Panes::forEachLeaf(*tree, tree->root(), [&](int slot) {
        int const id = tree->node(slot)->paneKey;
        LinuxPane* const pane = paneWithID(static_cast<Session::Layout::PaneID>(id));
        PaletteCommand command = paletteRow("beam.goto.pane." + std::to_string(id),
            pane ? buildTabLabel(*pane, position) : "Pane " + std::to_string(position + 1),
            id == focused ? "Pane \u00B7 current" : "Pane");
        command.keywords = {"pane", "split"};
        commands.push_back(std::move(command));
        ++position;
    });
    return commands;
}

void fillBeamScopes(Terminal* terminal)
{
    App& application = app();
    CommandPalette::BeamSession& palette = application.palette;
    // A null terminal empties just the command blocks below; the actions, tabs, settings and
    // themes are filled either way.
    palette.availability
        = terminal ? CommandPalette::TerminalAvailability::Available : CommandPalette::TerminalAvailability::None;

    std::vector<PaletteCommand> actions;
    for (Input::NamedAction const& action : Input::namedActionCatalog()) {
        // Running the toggle from a row would toggle the very palette that the row was picked in.
        if (action.kind == Input::ActionKind::newWindow || action.kind == Input::ActionKind::toggleBeam)
            continue;
        // The action's catalog name serves as the id, and runBeamAction parses it back into a
        // binding action. A new catalog entry thus appears and runs without further code here.
        actions.push_back(paletteRow(std::string(action.name), std::string(action.title)));
    }
    // This id has to agree with the setOptions call at the end of this function and with the test
    // in runBeamAction.
    PaletteCommand theme = paletteRow("beam.theme", "Change Theme", "Appearance");
    theme.keywords = {"colors", "colour", "scheme", "appearance"};
    theme.control = ControlKind::Choice;
    actions.push_back(std::move(theme));
    // Then the window's own verbs: zoom, and the host's sessions where the active pane is remote.
    LinuxPane* const active = activePane();
    for (Input::NamedAction const& action : Input::windowActionCatalog()) {
        bool const remote = active && active->session && active->session->remoteLink();
        if (action.kind == Input::ActionKind::hostSessions && !remote)
            continue;
        PaletteCommand command = paletteRow(std::string(action.name), std::string(action.title),
            action.kind == Input::ActionKind::hostSessions ? "Host" : "Pane");
        command.keywords = {"pane", action.kind == Input::ActionKind::hostSessions ? "sessions" : "zoom"};
        actions.push_back(std::move(command));
    }
    palette.setCommands(Scope::Commands, std::move(actions));

    std::vector<PaletteCommand> blocks;
    if (terminal) {
        // The id holds the row as it was at the filling: a block at row 120 becomes
        // "beam.block.120", and scrollToBlock gets 120 back. A failed command shows its cross in
        // the category column.
        for (Screen::CommandBlock const& block : Screen::commandBlocks(terminal, blockLimit))
            blocks.push_back(paletteRow("beam.block." + std::to_string(block.row), block.command,
                block.failed ? "\u2717" : ""));
    }
    palette.setCommands(Scope::Blocks, std::move(blocks));
    palette.setCommands(Scope::GoTo, beamGoToCommands());

    Preferences::Values const& values = Preferences::values();
    std::vector<PaletteCommand> settings = beamSettingsCommands();
    // A second pass over the finished rows hands the palette the editor data under each row's id.
    // Flags need none and pass through untouched.
    for (PaletteCommand const& command : settings) {
        Preferences::WriteDescriptor const* const descriptor = beamSettingDescriptorFor(command.id);
        std::optional<Preferences::Value> const value
            = descriptor ? Preferences::effectiveValue(descriptor->key, values) : std::nullopt;
        if (!value)
            continue;
        if (command.control == ControlKind::Number) {
            Preferences::Schema::Range const* const range
                = Preferences::Schema::rangeFor(descriptor->section, descriptor->name);
            if (!range)
                continue;
            // A range without a positive step gets one worked out from its two ends.
            double const step
                = range->step > 0 ? range->step : CommandPalette::Settings::sliderStep(range->min, range->max);
            palette.setNumber(command.id, {numberOf(*value), range->min, range->max, step, range->unit});
        } else if (command.control == ControlKind::Choice) {
            std::span<Preferences::TermChoice const> const vocabulary = Preferences::vocabularyFor(descriptor->key);
            std::vector<CommandPalette::PaletteOption> options;
            // Stays -1 when the value is none of the words; the first match wins. The size is read
            // before the option is added, so a match on the third word gives 2. Every word must be
            // added, in order, because settingValue uses the chosen index on the same vocabulary.
            std::int32_t current = -1;
            for (Preferences::TermChoice const& choice : vocabulary) {
                if (current < 0 && value->text == choice.term)
                    current = static_cast<std::int32_t>(options.size());
                options.push_back({choice.label});
            }
            palette.setOptions(command.id, std::move(options), current);
        }
    }
    // The rows are moved away only here, after the loop above has finished reading them.
    palette.setCommands(Scope::Settings, std::move(settings));

    std::vector<CommandPalette::PaletteOption> themes;
    int const count = Themes::count();
    for (int index = 0; index < count; ++index) {
        Themes::Theme const* const entry = Themes::get(index);
        // A theme without a name still takes an entry, an empty one, so that each option's index
        // stays the theme index that applyTheme receives.
        themes.push_back({entry && entry->name ? entry->name : ""});
    }
    palette.setOptions("beam.theme", std::move(themes), application.themeIndex);
}

std::vector<PaletteCommand> beamFindCommands(LinuxPane* pane)
{
    App& application = app();
    // Cleared ahead of the early return, so ids from an earlier list stop resolving even when
    // there is no pane to search.
    application.paletteFindTargets.clear();
    std::vector<PaletteCommand> commands;
    if (!pane || !pane->session)
        return commands;
    // The pane is remembered along with the targets, because scrollToHit resolves their positions
    // against this pane's terminal.
    setFindPane(application, pane);
    Runtime::TerminalSession& session = *pane->session;
    std::shared_ptr<Search::SearchController> const controller = session.searchController();
    std::uint64_t const generation = controller ? controller->generation() : session.searchStatus().generation;
    std::vector<Search::Label> labels;
    {
        // The model is held only while the labels are fetched; the rows are built after it is
        // given back. Labels are taken only when the status carries the controller's present
        // generation, and until then the list stays empty.
        Runtime::TerminalSession::ModelReadScope scope(session);
        if (controller && controller->status().generation == controller->generation())
            labels = controller->labels();
    }
    // The third hit of generation 5 gets the id "beam.find.5.2". With the generation in it, a row
    // left over from one search cannot pick up a target of the next.
    std::string const prefix = "beam.find." + std::to_string(generation) + ".";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        Search::Label const& label = labels[i];
        PaletteCommand command
            = paletteRow(prefix + std::to_string(i), label.text.empty() ? "Row " + std::to_string(label.row) : label.text);
        application.paletteFindTargets[command.id] = label.position;
        commands.push_back(std::move(command));
    }
    return commands;
}

// Called after each toggle and each key the palette takes. Either the hit list is shown and is
// brought up to date, or it has just been left and its search is undone, or there is nothing to
// do.
void refreshBeamFindScope()
{
    App& application = app();
    CommandPalette::BeamSession& palette = application.palette;
    if (palette.state.open && palette.state.scope == Scope::Find) {
        // The pane is chosen once, on entering the list, and kept until the list is left, even if
        // another pane becomes active meanwhile.
        if (!application.paletteFindActive)
            setFindPane(application, activePane());
        LinuxPane* const pane = findPane(application);
        std::string const& query = palette.state.query;
        // A request goes out on entering the list and when the text changes. Keys that only move
        // the selection do not restart the search.
        if (pane && pane->session && (!application.paletteFindActive || query != application.paletteFindQuery)) {
            Search::Request request = searchBarRequest(query);
            request.labelLimit = findLabelLimit;
            pane->session->setSearchQuery(request);
        }
        // Set after the comparison above; recorded any earlier, the new text would look already
        // searched and no request would be sent.
        application.paletteFindActive = true;
        application.paletteFindQuery = query;
        // Refilled even when the query is unchanged, which lets hits found since the last key
        // appear.
        palette.setCommands(Scope::Find, beamFindCommands(findPane(application)));
        return;
    }
    if (!application.paletteFindActive)
        return;
    application.paletteFindActive = false;
    application.paletteFindQuery.clear();
    // The search has to be cleared while the token is still held, since setFindPane(null) below
    // gives up the only way to the pane from here.
    if (LinuxPane* const pane = findPane(application); pane && pane->session)
        pane->session->clearScrollbackSearch();
    setFindPane(application, nullptr);
    application.paletteFindTargets.clear();
    requestRepaint(RepaintCause::content);
}

} // namespace Halcyrune::Linux
