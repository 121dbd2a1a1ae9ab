// Row text, the shell-integration marks over the row space, and the commands they delimit.

#include "screen/RowViews.h"

#include "screen/CellText.h"
#include "screen/Model.h"
#include "text/UTF8.h"

#include <algorithm>

namespace Halcyrune::Screen {

namespace {

constexpr int commandRowLimit = 64; // rows of one command's text

bool isWhiteSpace(std::uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
           || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the text dropping malformed bytes, turns every run of white space between words into
// one space and drops white space at both ends.
std::string collapseWhiteSpace(std::string_view text)
{
    std::string result;
    bool pendingSpace = false;
    auto take = [&](std::uint32_t c) {
        if (isWhiteSpace(c)) {
            pendingSpace = !result.empty();
            return;
        }
        if (pendingSpace)
            result += ' ';
        pendingSpace = false;
        Unicode::appendUTF8(result, c);
    };
    Unicode::UTF8Decoder decoder;
    Unicode::utf8Reset(decoder);
    for (const char ch : text) {
        const auto byte = static_cast<std::uint8_t>(ch);
        const bool inSequence = decoder.remaining != 0;
        std::uint32_t c = 0;
        std::uint8_t step = Unicode::utf8Feed(decoder, byte, c);
        // A byte that broke a sequence was not taken: it may start the next one.
        if (step == 2 && inSequence)
            step = Unicode::utf8Feed(decoder, byte, c);
        if (step == 1)
            take(c);
    }
    return result;
}

// A cell that adds no text of its own: the covered part of a wide or sized character.
bool isCoveredCell(const Cell& cell)
{
    if (cell.pen.flags.contains(VT::Attribute::multicellContinuation))
        return true;
    return PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && PenFields::blockRow.get(cell.pen.face) != 0;
}

} // namespace

std::string absoluteRowText(const Model& terminal, int row, int count)
{
    std::string text;
    int length = 0;
    const Cell* cells = absoluteRowCells(&terminal, row, &length);
    // Columns past the row would only add blanks that are trimmed below.
    const int columns = std::min(count, terminal.columns);
    for (int column = 0; column < columns; ++column) {
        const Cell& cell = column < length && cells ? cells[column] : defaultBlankCell;
        if (isCoveredCell(cell))
            continue;
        if (cell.codePoint == 0) {
            text += ' ';
            continue;
        }
        // A cluster kept outside the cell is the whole cluster, base code point first.
        const std::span<const std::uint32_t> stored =
            textRefID(cell) != 0 ? cellStoredText(terminal, cell) : std::span<const std::uint32_t>();
        if (!stored.empty()) {
            for (const std::uint32_t c : stored)
                Unicode::appendUTF8(text, c);
            continue;
        }
        Unicode::appendUTF8(text, cell.codePoint);
        if (hasExtraCodePoint(cell))
            Unicode::appendUTF8(text, cell.extraCodePoint);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

int findPromptMarkBefore(const Model* terminal, int row, std::uint8_t bits)
{
    if (!terminal || row <= 0)
        return -1;
    const int total = historyRowCount(*terminal) + std::max(terminal->rows, 0);
    for (int r = std::min(row, total) - 1; r >= 0; --r) {
        if (rowMark(terminal, r) & bits)
            return r;
    }
    return -1;
}

CommandRegion resolveCommandRegion(const Model* terminal, int limit, int row)
{
    if (!terminal || limit <= 0 || row < 0)
        return {};
    int command = -1;
    for (int r = std::min(row, limit - 1); r >= 0; --r) {
        if (rowMark(terminal, r) & RowMark::commandRow) {
            command = r;
            break;
        }
    }
    if (command < 0)
        return {};
    int output = command;
    for (int r = command; r < limit; ++r) {
        const std::uint8_t mark = rowMark(terminal, r);
        if (r > command && (mark & RowMark::commandRow))
            break; // the next command began before any output
        if (mark & RowMark::outputStart) {
            output = r;
            break;
        }
    }
    return {true, command, output, output > command ? output - 1 : command};
}

std::vector<CommandBlock> commandBlocks(const Model* terminal, int maxCount)
{
    std::vector<CommandBlock> blocks;
    if (!terminal || maxCount <= 0)
        return blocks;
    // On the alternate screen only its own rows are walked; history belongs to the primary screen.
    const int history = historyRowCount(*terminal);
    const int total = history + std::max(terminal->rows, 0);
    const int lowest = terminal->activeMode() != ScreenMode::primary ? history : 0;
    for (int row = total - 1; row >= lowest && static_cast<int>(blocks.size()) < maxCount; --row) {
        const std::uint8_t mark = rowMark(terminal, row);
        if (!(mark & RowMark::commandRow))
            continue;
        const CommandRegion region = resolveCommandRegion(terminal, total, row);
        std::string text;
        const int last = std::min(region.commandEndRow, region.commandRow + commandRowLimit - 1);
        for (int r = region.commandRow; r <= last; ++r) {
            if (r > region.commandRow)
                text += ' ';
            text += absoluteRowText(*terminal, r, terminal->columns);
        }
        std::string command = collapseWhiteSpace(text);
        if (command.empty())
            continue;
        blocks.push_back({std::move(command), region.commandRow, (mark & RowMark::commandFailed) != 0});
    }
    return blocks;
}

} // namespace Halcyrune::Screen
