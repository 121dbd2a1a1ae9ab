/*
 * Keeps a terminal's compiled trigger rules and character classes and runs them over lines of
 * text. The engine is created by the first add that needs it and hangs on the terminal; clearing
 * drops it whole, so the queries treat a missing engine as empty tables. A rule specification is
 * split into action and argument before it reaches the engine, and the matching itself is left to
 * the pattern functions under a step budget. Spans are inclusive byte positions in the line.
 */
#include "runtime/Triggers.h"
#include "runtime/TriggersDetail.h"

#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyrune::Triggers {

namespace {

// Copies at most capacity - 1 bytes and a terminating zero; null gives the empty text.
template <std::size_t capacity>
void copyCut(char (&destination)[capacity], const char* text)
{
    // One byte is held back for the terminating zero, so a ten-byte text in an eight-byte field
    // keeps seven.
    const std::size_t length = text ? strnlen(text, capacity - 1) : 0;
    // memcpy must not be given a null source, even for zero bytes.
    std::memcpy(destination, text ? text : "", length);
    destination[length] = '\0';
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The one place an engine is freed: the terminal's owner calls it.
void freeTriggerEngine(Engine* engine)
{
    delete engine;
}

// The terminal's engine as it holds it.
Engine* engineOf(const Terminal* terminal)
{
    return terminal ? terminal->triggerEngine.get() : nullptr;
}

} // namespace

bool Engine::addRule(const char* pattern, Action action, const char* argument, CaseSensitivity sensitivity)
{
    // The limit is tested before compile, which writes into the first unused slot. A failed
    // compile leaves the count alone, so that slot stays out of use and is overwritten by the next
    // attempt.
    if (ruleCount >= maximumRules || !compile(pattern, sensitivity, programs[ruleCount]))
        return false;
    actions[ruleCount].action = action;
    copyCut(actions[ruleCount].argument, argument);
    ++ruleCount;
    return true;
}

bool Engine::addCharacterClass(const char* name, const char* pattern, CaseSensitivity sensitivity)
{
    if (classCount >= maximumClasses || !compile(pattern, sensitivity, classPrograms[classCount]))
        return false;
    copyCut(classNames[classCount], name);
    ++classCount;
    return true;
}

int Engine::evaluateLine(std::string_view line, std::span<Matched> output, bool* exhausted) const
{
    if (exhausted)
        *exhausted = false;
    if (line.empty() || output.empty() || ruleCount == 0)
        return 0;
    // One budget covers the whole line, not each rule: a costly early rule leaves less for later
    // ones, and the loop stops once it is used up.
    std::int64_t budget = stepBudget;
    std::size_t count = 0;
    for (std::int32_t rule = 0; rule < ruleCount && count < output.size() && budget > 0; ++rule) {
        const std::optional<Detail::Found> found = Detail::findMatch(programs[rule], line, budget);
        if (!found) {
            // Below zero means a matching step was refused, so this rule's miss is not a certain
            // answer.
            if (exhausted && budget < 0)
                *exhausted = true;
            continue;
        }
        // An empty match would fire on every row and point past the text.
        if (found->length == 0)
            continue;
        output[count++] = {rule, actions[rule].action, actions[rule].argument,
                           {found->start, found->start + found->length - 1}};
    }
    return static_cast<int>(count);
}

std::optional<Span> Engine::expandSelection(std::string_view line, std::int32_t index) const
{
    const auto length = static_cast<std::int32_t>(line.size());
    if (!line.data() || line.empty() || index < 0 || index >= length)
        return std::nullopt;
    // Classes are tried in the order they were added, and the first match covering index wins. For
    // "[a-z/]+" on "see /a/b ok" with index 6, start 4 matches up to 8, giving the span 4 to 7.
    for (std::int32_t c = 0; c < classCount; ++c) {
        const Program& program = classPrograms[c];
        if (!program.compiled)
            continue;
        std::int64_t budget = stepBudget;
        // matchFrom does not check the start anchor, so an anchored class has to be held to start
        // 0 here.
        const std::int32_t lastStart = program.anchoredStart ? 0 : length - 1;
        for (std::int32_t start = 0; start <= lastStart; ++start) {
            const std::int32_t end = Detail::matchFrom(program, line, start, budget);
            if (end > start && start <= index && index < end)
                return Span {start, end - 1};
        }
    }
    return std::nullopt;
}

std::optional<Action> actionFromName(std::string_view name)
{
    static constexpr std::pair<std::string_view, Action> names[] = {
        {"notify", Action::notify},         {"copy", Action::copy},
        {"set_title", Action::setTitle},    {"highlight", Action::highlight},
        {"run_command", Action::runCommand}, {"webhook", Action::webhook},
    };
    for (const auto& [word, action] : names)
        if (equalIgnoringCase(name, word))
            return action;
    return std::nullopt;
}

Engine* engineEnsure(Terminal& terminal)
{
    // A failed allocation leaves the owner empty, so null is returned and the next call tries
    // again.
    if (!terminal.triggerEngine)
        terminal.triggerEngine = EngineOwner(new (std::nothrow) Engine, EngineRelease {freeTriggerEngine});
    return terminal.triggerEngine.get();
}

bool addRuleSpec(Terminal* terminal, const char* pattern, const char* actionText, CaseSensitivity sensitivity)
{
    if (!terminal || !pattern || !actionText)
        return false;
    const std::string_view text(actionText);
    const std::size_t colon = text.find(':');
    // Without a colon, find gives npos and the whole text is the name. Only the first colon
    // divides: "notify:a:b" is notify with the argument "a:b". Resolving the name before
    // engineEnsure keeps a misspelled action from creating an engine.
    const std::optional<Action> action = actionFromName(text.substr(0, colon));
    if (!action)
        return false;
    Engine* engine = engineEnsure(*terminal);
    return engine && engine->addRule(pattern, *action, colon == std::string_view::npos ? "" : actionText + colon + 1,
                                     sensitivity);
}

bool addCharacterClass(Terminal& terminal, const char* name, const char* pattern, CaseSensitivity sensitivity)
{
    Engine* engine = engineEnsure(terminal);
    return engine && name && pattern && engine->addCharacterClass(name, pattern, sensitivity);
}

void clear(Terminal* terminal)
{
    if (!terminal)
        return;
    // Rules and classes go together, and Engine pointers obtained earlier become invalid; the
    // recorded highlights are left as they are.
    terminal->triggerEngine.reset();
}

int ruleCount(const Terminal* terminal)
{
    const Engine* engine = engineOf(terminal);
    return engine ? engine->ruleCount : 0;
}

int characterClassCount(const Terminal* terminal)
{
    const Engine* engine = engineOf(terminal);
    return engine ? engine->classCount : 0;
}

std::optional<Span> expandWordSelection(const Terminal* terminal, std::string_view line, std::int32_t index)
{
    const Engine* engine = engineOf(terminal);
    if (!engine || engine->classCount == 0 || !line.data())
        return std::nullopt;
    return engine->expandSelection(line, index);
}

int highlightCount(const Terminal* terminal)
{
    return terminal ? terminal->triggerHighlights.count : 0;
}

bool highlightAt(const Terminal* terminal, int index, std::int32_t* row, std::int32_t* first, std::int32_t* last)
{
    // A refused index leaves the outputs unwritten; each of them may be null.
    if (!terminal || index < 0 || index >= terminal->triggerHighlights.count)
        return false;
    const VT::TriggerHighlightRing::Span& span = terminal->triggerHighlights.at(index);
    if (row)
        *row = span.absoluteRow;
    if (first)
        *first = span.first;
    if (last)
        *last = span.last;
    return true;
}

} // namespace Halcyrune::Triggers
