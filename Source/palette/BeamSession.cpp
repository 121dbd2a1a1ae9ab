/*
 * Steps the palette through its input events and keeps the state the front end draws. apply
 * changes the query, scope, drill or selection, and reRank rebuilds the rows for the current mode:
 * commands, the options of one command, or the number editor. drillId names the command drilled
 * into and is empty in the list; numberEditing is set along with it for numbers. Commands, options
 * and numbers come in through the setters, keyed by scope or command id. apply returns what the
 * caller has to carry out and runs nothing itself.
 */
#include "palette/BeamSession.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "palette/NumberTexts.h"
#include "text/UTF8.h"

namespace Halcyrune::CommandPalette {

namespace {

// Must name the last enumerator of BeamEvent: apply ignores events with a larger value.
constexpr std::uint8_t lastEvent = static_cast<std::uint8_t>(BeamEvent::Back);

// The number the editor's text holds, or the fallback for a text that is not wholly one finite number.
double parseNumber(std::string_view text, double fallback)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return fallback;
    const std::string whole(text);
    char* end = nullptr;
    const double value = std::strtod(whole.c_str(), &end);
    // Trailing text as in "5px" leaves end short of the whole, and "1e999", "inf" or "nan" is not
    // finite; each gives the fallback.
    if (end != whole.c_str() + whole.size() || !std::isfinite(value))
        return fallback;
    return value;
}

double clampedTo(double value, const PaletteNumber& number)
{
    return std::max(number.minimum, std::min(number.maximum, value));
}

} // namespace

void BeamSession::setCommands(Scope scope, std::vector<PaletteCommand> commands)
{
    std::vector<PaletteCommand>& stored = commandsByScope[scope];
    stored = std::move(commands);
    // The list is kept for its scope in either case; for another scope it waits until
    // activateScope installs it.
    if (scope == activeScope)
        engine.setActive(scope, stored);
    reRank();
}

void BeamSession::activateScope(Scope scope)
{
    // Does not rank: the callers go on to set the query for the new scope and then call reRank. A
    // scope without stored commands gets an empty list.
    activeScope = scope;
    state.scope = scope;
    const auto found = commandsByScope.find(scope);
    engine.setActive(scope, found != commandsByScope.end() ? found->second : std::vector<PaletteCommand> {});
}

void BeamSession::setOptions(const std::string& id, std::vector<PaletteOption> options, std::int32_t current)
{
    optionSets[id] = OptionSet {std::move(options), current};
}

void BeamSession::setNumber(const std::string& id, PaletteNumber number)
{
    numbers[id] = std::move(number);
}

void BeamSession::setViewportRows(std::int32_t rows)
{
    viewportRows = std::max(rows, 0);
    if (state.rows.empty()) {
        state.selected = -1;
        state.scrollTop = 0;
        return;
    }
    state.selected = std::clamp(state.selected, 0, static_cast<std::int32_t>(state.rows.size()) - 1);
    keepSelectionVisible();
}

void BeamSession::keepSelectionVisible()
{
    const auto n = static_cast<std::int32_t>(state.rows.size());
    if (n == 0) {
        state.selected = -1;
        state.scrollTop = 0;
        return;
    }
    const std::int32_t v = viewportRows;
    if (v <= 0) {
        state.scrollTop = 0;
        return;
    }
    if (state.selected < state.scrollTop)
        state.scrollTop = state.selected;
    // With 5 visible rows and row 7 selected the top becomes 3, showing rows 3 to 7.
    if (state.selected >= state.scrollTop + v)
        state.scrollTop = state.selected + 1 - v;
    // Keeps the last page full when the list shrank or the viewport grew: 6 rows in a viewport of
    // 5 allow a top of at most 1.
    state.scrollTop = std::clamp(state.scrollTop, 0, std::max(n - v, 0));
}

void BeamSession::reRank()
{
    // The order matters, as drillId is set during number editing too.
    if (state.numberEditing)
        refreshNumberEditor();
    else if (!drillId.empty())
        rankOptions();
    else
        rankCommands();
}

void BeamSession::refreshNumberEditor()
{
    state.rows.clear();
    state.selected = -1;
    state.scrollTop = 0;
    const auto found = numbers.find(drillId);
    state.message = found == numbers.end() ? std::string()
                                           : Settings::rangeHint(found->second.minimum, found->second.maximum,
                                                 found->second.step, found->second.unit);
}

void BeamSession::rankOptions()
{
    state.rows.clear();
    state.selected = -1;
    state.scrollTop = 0;
    const auto found = optionSets.find(drillId);
    if (found == optionSets.end()) {
        state.message = "no values";
        return;
    }
    const OptionSet& set = found->second;
    for (PaletteResult& result : Engine::rankedOptions(state.query, set.options, set.current)) {
        // The id of a ranked option is its decimal index in set.options; one outside the set is
        // skipped.
        const long index = std::strtol(result.id.c_str(), nullptr, 10);
        if (index < 0 || index >= static_cast<long>(set.options.size()))
            continue;
        BeamRow row;
        row.label = set.options[static_cast<std::size_t>(index)].label;
        row.matched = std::move(result.matched);
        row.current = result.current;
        // The rows carry the command's id, so that Activate can report the command together with
        // optionIndex.
        row.id = drillId;
        row.optionIndex = static_cast<std::int32_t>(index);
        state.rows.push_back(std::move(row));
    }
    const bool queried = !state.query.empty();
    const auto n = static_cast<std::int32_t>(state.rows.size());
    state.message = n == 0 && queried ? "no matching values" : "";
    if (n == 0)
        return;
    std::int32_t selected = 0;
    // Without a query the current value is selected when there is one; with a query the first
    // ranked row is.
    if (!queried) {
        const auto current = std::find_if(state.rows.begin(), state.rows.end(), [](const BeamRow& row) { return row.current; });
        if (current != state.rows.end())
            selected = static_cast<std::int32_t>(current - state.rows.begin());
    }
    state.selected = std::min(selected, n - 1);
    const std::int32_t v = viewportRows;
    state.scrollTop = state.selected < v ? 0 : state.selected + 1 - v;
    state.scrollTop = std::clamp(state.scrollTop, 0, std::max(n - std::max(v, 0), 0));
}

void BeamSession::rankCommands()
{
    state.rows.clear();
    const std::vector<PaletteCommand>& installed = engine.commands;
    // The keys are views of the ids in engine.commands, so that list must not change while the map
    // is in use. emplace keeps the first of several commands with the same id.
    std::unordered_map<std::string_view, std::size_t> firstById;
    firstById.reserve(installed.size());
    for (std::size_t k = 0; k < installed.size(); ++k)
        firstById.emplace(installed[k].id, k);

    for (PaletteResult& result : engine.rankedResults(state.query)) {
        const auto found = firstById.find(result.id);
        if (found == firstById.end())
            continue;
        const PaletteCommand& command = installed[found->second];
        BeamRow row;
        row.label = command.label;
        row.detail = command.detail.empty() ? command.category : command.detail;
        row.matched = std::move(result.matched);
        row.drillable = optionSets.count(command.id) != 0 || numbers.count(command.id) != 0;
        row.id = command.id;
        state.rows.push_back(std::move(row));
    }
    if (!state.query.empty()) {
        // The options of every choice, so that a theme's or a value's name finds it from any list.
        for (const auto& [id, set] : optionSets) {
            // An option set whose command is not in the active scope still matches, with the bare
            // id as its detail.
            const auto owner = firstById.find(id);
            const std::string& detail = owner != firstById.end() ? installed[owner->second].label : id;
            for (PaletteResult& result : Engine::rankedOptions(state.query, set.options, set.current)) {
                const long index = std::strtol(result.id.c_str(), nullptr, 10);
                BeamRow row;
                row.label = set.options[static_cast<std::size_t>(index)].label;
                row.detail = detail;
                row.matched = std::move(result.matched);
                row.current = result.current;
                row.id = id;
                row.optionIndex = static_cast<std::int32_t>(index);
                state.rows.push_back(std::move(row));
            }
        }
    }
    state.selected = state.rows.empty() ? -1 : 0;
    state.scrollTop = 0;
    state.message = state.rows.empty() && !state.query.empty() ? "no matches" : "";
}

void BeamSession::enterDrill(const std::string& id, const BeamRow& row)
{
    const std::string title = row.label; // the row goes with the re-ranking below
    // leaveDrill gives this query back. drillId and numberEditing must be set before reRank, which
    // chooses the mode by them.
    savedQuery = state.query;
    drillId = id;
    state.drillTitle = title;
    const auto found = numbers.find(id);
    // A number takes precedence over an option set with the same id, and its formatted value
    // becomes the query to edit.
    state.numberEditing = found != numbers.end();
    state.query = state.numberEditing ? Settings::formatNumber(found->second.value, found->second.step) : std::string();
    reRank();
}

void BeamSession::leaveDrill()
{
    drillId.clear();
    state.drillTitle.clear();
    state.numberEditing = false;
    state.query = std::move(savedQuery);
    savedQuery.clear();
    reRank();
}

void BeamSession::stepNumber(int direction)
{
    const auto found = numbers.find(drillId);
    if (found == numbers.end())
        return;
    const PaletteNumber& number = found->second;
    // Steps from the typed text, or from the stored value when the text is no number. At a maximum
    // of 12 and a step of 0.5, "11.8" goes up to 12.3 and is cut to 12. The stored number does not
    // change.
    const double value = parseNumber(state.query, number.value);
    state.query = Settings::formatNumber(clampedTo(value + direction * number.step, number), number.step);
    refreshNumberEditor();
}

BeamAction BeamSession::apply(BeamEvent event, std::uint32_t codePoint)
{
    BeamAction action;
    if (static_cast<std::uint8_t>(event) > lastEvent)
        return action;
    if (!state.open && event != BeamEvent::Toggle)
        return action;
    const bool drilled = !drillId.empty();
    const auto n = static_cast<std::int32_t>(state.rows.size());
    const auto moveTo = [&](std::int32_t selected) {
        // Needed before the clamp, whose upper bound would be -1 for an empty list, below the
        // lower one.
        if (n == 0) {
            state.selected = -1;
            state.scrollTop = 0;
            return;
        }
        state.selected = std::clamp(selected, 0, n - 1);
        keepSelectionVisible();
    };
    const auto close = [&] {
        state.open = false;
        action.kind = BeamAction::Kind::Closed;
    };

    switch (event) {
    case BeamEvent::Toggle:
        if (!state.open) {
            state.open = true;
            state.query.clear();
            reRank();
        } else {
            close();
            // The drill is left on closing too, so that the next opening starts in the list.
            if (drilled)
                leaveDrill();
        }
        break;
    case BeamEvent::Cancel:
        // Cancel goes back one level at a time: out of the drill, then to the Commands scope, then
        // closed.
        if (drilled) {
            leaveDrill();
        } else if (activeScope == Scope::Commands) {
            close();
        } else {
            activateScope(Scope::Commands);
            state.query.clear();
            reRank();
        }
        break;
    case BeamEvent::Text: {
        Unicode::appendUTF8(state.query, codePoint);
        // The input may select another scope; its commands are installed and the query replaced
        // before reRank matches one against the other.
        Interpretation interpretation = Engine::interpretInput(state.query, activeScope, availability);
        if (interpretation.scopeChanged) {
            activateScope(interpretation.scope);
            state.query = std::move(interpretation.query);
        }
        reRank();
        break;
    }
    case BeamEvent::Backspace: {
        if (state.query.empty())
            return action;
        std::uint8_t removed = 0;
        // Removes a whole UTF-8 character: bytes from 0x80 to 0xBF continue one, so for C3 A9 the
        // loop takes A9, goes on, and stops after C3.
        do {
            removed = static_cast<std::uint8_t>(state.query.back());
            state.query.pop_back();
        } while (removed >= 0x80 && removed <= 0xBF && !state.query.empty());
        reRank();
        break;
    }
    case BeamEvent::Previous:
        // In the number editor Previous raises the value. In the list the maximum with 1 and the
        // minus 1 keep row 0 in place, so the selection does not wrap.
        if (state.numberEditing)
            stepNumber(+1);
        else
            moveTo(std::min(n, std::max(state.selected, 1)) - 1);
        break;
    case BeamEvent::Next:
        if (state.numberEditing)
            stepNumber(-1);
        else
            moveTo(std::min(n - 1, std::max(state.selected, -1) + 1));
        break;
    // A page is at least one row, so the page keys still move with a viewport of 0.
    case BeamEvent::PageUp: moveTo(state.selected - std::max(viewportRows, 1)); break;
    case BeamEvent::PageDown: moveTo(state.selected + std::max(viewportRows, 1)); break;
    case BeamEvent::First: moveTo(0); break;
    case BeamEvent::Last: moveTo(n - 1); break;
    case BeamEvent::Activate:
    case BeamEvent::ActivateModified: {
        const bool modified = event == BeamEvent::ActivateModified;
        if (state.numberEditing) {
            const auto found = numbers.find(drillId);
            if (found != numbers.end()) {
                // The action is filled in before leaveDrill, which clears drillId and replaces the
                // query parsed here.
                action.kind = BeamAction::Kind::Run;
                action.id = drillId;
                action.number = clampedTo(parseNumber(state.query, found->second.value), found->second);
                action.modified = modified;
                state.open = false;
            }
            leaveDrill();
            break;
        }
        if (state.selected < 0 || state.selected >= n || state.rows[static_cast<std::size_t>(state.selected)].id.empty())
            return action;
        const BeamRow row = state.rows[static_cast<std::size_t>(state.selected)];
        if (!drilled && row.drillable) {
            enterDrill(row.id, row);
            break;
        }
        action.kind = BeamAction::Kind::Run;
        action.id = row.id;
        action.optionIndex = row.optionIndex;
        action.modified = modified;
        // Running closes the palette as well, though kind says Run and not Closed.
        state.open = false;
        if (drilled)
            leaveDrill();
        break;
    }
    case BeamEvent::DrillIn: {
        // Unlike Activate this never runs anything: a row without values is left alone.
        if (drilled || state.selected < 0 || state.selected >= n)
            return action;
        const BeamRow row = state.rows[static_cast<std::size_t>(state.selected)];
        if (!row.drillable || row.id.empty())
            return action;
        enterDrill(row.id, row);
        break;
    }
    case BeamEvent::Back:
        // Back empties the query before it closes, and unlike Cancel it leaves the scope
        // unchanged.
        if (drilled) {
            leaveDrill();
        } else if (state.query.empty()) {
            close();
        } else {
            state.query.clear();
            reRank();
        }
        break;
    }
    // The early returns above skip this, so an ignored event leaves revision as it was.
    ++state.revision;
    return action;
}

} // namespace Halcyrune::CommandPalette
