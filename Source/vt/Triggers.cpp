/*
 * Flattens a finished row to one byte per column, lets the installed engine match its rules
 * against that text and acts on what it finds. Because an index into the text is also a column,
 * the columns a match reports serve directly as cell columns. Highlight matches go into a ring
 * that drops its oldest span when full. Matches of every kind then go to the trigger client if
 * there is one, except commands whose capability is not allowed.
 */
#include "vt/Triggers.h"

#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// Bounds both the stack buffer of a pass and the columns read into it: text beyond column 1023 is
// never matched.
constexpr int maximumLineLength = 1024;

// A cell of a sized or proportional run that is not the cell holding the run's text.
bool isRunBody(const Terminal& terminal, const Cell& cell)
{
    const TextSizeSpec* sizeSpec = terminal.textSizes.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
    return sizeSpec && (sizeSpec->proportional || sizeSpec->textRun) && PenFields::blockRow.get(cell.pen.face) != 0;
}

// The row as single-byte text for the engine: printable ASCII as itself, anything else a space.
// Its length runs to the last cell with text, or the last cell that stood in for one.
int buildTriggerLine(const Terminal& terminal, int row, char* line)
{
    const int width = std::min(terminal.columns, maximumLineLength);
    int length = 0;
    // A plain ASCII row is read from its bytes; its other cells are the grid's blank.
    if (const auto bytes = terminal.grid->compactASCIIRow(row)) {
        // Columns past the stored bytes read as the blank. With a blank of 0 and the bytes "ab ",
        // the length is 3: a written space counts as text, an untouched cell does not.
        const std::uint32_t blank = terminal.grid->blankTemplate.codePoint;
        for (int column = 0; column < width; ++column) {
            const std::uint32_t codePoint = column < static_cast<int>(bytes->size()) ? (*bytes)[static_cast<std::size_t>(column)] : blank;
            line[column] = codePoint >= 32 && codePoint <= 126 ? static_cast<char>(codePoint) : ' ';
            if ((codePoint & 0xFFFFu) != 0)
                length = column + 1;
        }
        return length;
    }
    for (int column = 0; column < width; ++column) {
        const std::optional<Cell> value = terminal.grid->logicalCellValueAt(row, column);
        const bool standIn = !value || value->pen.flags.contains(Attribute::multicellContinuation)
            || isRunBody(terminal, *value);
        const std::uint32_t codePoint = standIn ? 0 : value->codePoint;
        line[column] = codePoint >= 32 && codePoint <= 126 ? static_cast<char>(codePoint) : ' ';
        if (standIn || (codePoint & 0xFFFFu) != 0)
            length = column + 1;
    }
    return length;
}

} // namespace

void TriggerHighlightRing::append(Span span)
{
    if (count < capacity) {
        // While the ring fills, head stays put and the new span goes behind the newest.
        spans[(head + count) % capacity] = span;
        ++count;
        return;
    }
    // The oldest slot becomes the newest: with head 0 and 64 spans, slot 0 is overwritten, head
    // becomes 1, and at(63) reads slot (1 + 63) % 64 = 0.
    spans[head] = span;
    head = (head + 1) % capacity;
}

bool rowTriggersInstalled(const Terminal& terminal)
{
    if (!terminal.triggerEngine)
        return false;
    const auto count = terminal.services().triggerRuleCount;
    // An engine without a counting service is taken to have rules, so its rows are still
    // evaluated.
    return !count || count(*terminal.triggerEngine) > 0;
}

void evaluateRowTriggersMatch(Terminal& terminal, int row)
{
    if (row < 0 || row >= terminal.rows || !terminal.grid || terminal.columns < 1 || !terminal.triggerEngine)
        return;
    const auto evaluate = terminal.services().evaluateTriggerLine;
    if (!evaluate)
        return;
    char line[maximumLineLength];
    const int length = buildTriggerLine(terminal, row, line);
    if (length == 0)
        return;

    TriggerMatch matches[maximumTriggerMatches];
    // The count comes from the engine, so it is clamped before it bounds the loop over matches.
    const int found = std::clamp(evaluate(*terminal.triggerEngine, std::string_view(line, static_cast<std::size_t>(length)),
                                          matches, maximumTriggerMatches),
                                 0, maximumTriggerMatches);
    for (int i = 0; i < found; ++i) {
        const TriggerMatch& match = matches[i];
        // Both ends are inclusive. A match of 3 to 9 in a line of 8 bytes is cut to 3 to 7, five
        // bytes long.
        const int last = std::min(match.last, length - 1);
        const int matchedLength = std::max(last - match.first + 1, 0);
        if (match.kind == triggerHighlight && matchedLength > 0)
            terminal.triggerHighlights.append({row + terminal.scrollbackCount, match.first, last});
        if (match.kind == triggerRunCommand
            && decideCapability(terminal, Capability::triggerCommand, match.argument) != CapabilityDecision::allow)
            continue;
        TriggerClient* client = terminal.triggerClient.get();
        if (!client)
            continue;
        // The view points into this call's stack buffer, so a client that keeps the text must copy
        // it. A match starting outside the line gives an empty view.
        const std::string_view matched = match.first >= 0 && match.first < length
            ? std::string_view(line + match.first, static_cast<std::size_t>(std::min(matchedLength, length - match.first)))
            : std::string_view();
        // The client gets the columns as the engine reported them, even where the text was cut at
        // the line's end.
        client->onTrigger(match.kind, match.argument, matched, match.first, match.last);
    }
}

} // namespace Halcyrune::VT
