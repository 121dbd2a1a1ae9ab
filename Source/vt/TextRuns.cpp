#include "vt/TextRuns.h"

#include "text/UTF8.h"
#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/Print.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"
#include "vt/TextRunsDetail.h"

#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <span>
#include <string_view>

namespace Halcyrune::VT {

using namespace PrintDetail;
using namespace RunDetail;

// Shared preconditions and commits ----------------------------------------------------------------

namespace {

// runPlace's body, inline in the ASCII run, which asks it for every word of a redraw.
inline std::optional<RunPlace> findRunPlace(Terminal& terminal, bool asciiOnly,
                                            CursorRow cursorRow = CursorRow::unchecked)
{
    const Screen::State& screen = *terminal.activeScreen();
    if (!terminal.grid || terminal.statusLineActive || terminal.alignedTabPending || terminal.insertMode
        || terminal.rightToLeftMode || terminal.vt52GraphicsMode || terminal.marginBell || screen.pendingWrap
        || terminal.singleShift != 0)
        return std::nullopt;
    if (asciiOnly
        && (!charsetDesignatedASCII(terminal, terminal.glSet) || screen.pen.flags.contains(Attribute::presentationOverride)))
        return std::nullopt;
    const int row = screen.cursorRow;
    const int column = screen.cursorColumn;
    if (row < 0 || row >= terminal.rows || column < 0
        || (cursorRow == CursorRow::unchecked && isDoubleWidthRow(terminal, row)))
        return std::nullopt;
    if (terminal.leftRightMarginMode && (column < screen.marginLeft || column > screen.marginRight))
        return std::nullopt;
    // rowLimits(terminal, row).right on a row already known to be of single width.
    const int right = terminal.leftRightMarginMode ? screen.marginRight : terminal.columns - 1;
    // Without sized text anywhere on the grid no cell can stop the run: the common case skips the call.
    const int room = terminal.grid->hasSizedText ? cellsBeforeLiveSizedCell(terminal, row, column, right - column + 1)
                                                 : right - column + 1;
    if (room <= 0)
        return std::nullopt;
    return RunPlace {row, column, right, room};
}

} // namespace

std::optional<RunPlace> RunDetail::runPlace(Terminal& terminal, bool asciiOnly)
{
    return findRunPlace(terminal, asciiOnly);
}

bool RunDetail::joinsPreviousCluster(const Terminal& terminal, std::uint32_t codePoint)
{
    if ((codePoint < 0x300 && terminal.lastCodePoint < 0x300) || !clusterMayExtend(terminal))
        return false;
    Unicode::GraphemeState state = terminal.graphemeState;
    return Unicode::graphemeExtends(state, terminal.lastCodePoint, codePoint);
}

bool RunDetail::supersedesCapture(const std::uint8_t* data, std::int32_t index, std::int32_t end, bool tabSupersedes)
{
    if (tabSupersedes && index < end && data[index] == '\t')
        return true;
    return graphicCaptureBeforeAnySuccessor(data, index, end);
}

void RunDetail::beginRunWrite(Terminal& terminal, const RunPlace& place, std::int32_t last)
{
    discardGraphicCancellation(terminal);
    if (terminal.lastTriggerRow == place.row)
        terminal.lastTriggerRow = -1;
    CellGrid& grid = *terminal.grid;
    if (grid.hasSizedText)
        eraseOverwrittenTextBands(terminal, place.row, place.column, last);
    grid.clearWideOverlapEdges(place.row, place.column, last, repairBlank(terminal.activeScreen()->pen));
}

void RunDetail::placeCursorAfterRun(Terminal& terminal, const RunPlace& place, std::int32_t lastColumn,
                                    std::int32_t endColumn)
{
    Screen::State& screen = *terminal.activeScreen();
    if (endColumn > place.right) {
        screen.cursorColumn = lastColumn;
        setPendingWrapAtRowEnd(terminal);
    } else {
        screen.cursorColumn = endColumn;
    }
}

namespace {

constexpr std::uint64_t everyByte = 0x0101010101010101ull;
constexpr std::uint64_t highBits = 0x8080808080808080ull;

// printablePrefix's body, inline in the ASCII run, whose words are mostly shorter than the call.
// Sixteen bytes at a time where SSE2 is there, else eight.
inline std::int32_t printableBytes(const std::uint8_t* bytes, std::int32_t limit)
{
    std::int32_t length = 0;
#if defined(__SSE2__)
    // A byte is printable when byte - 0x20 is below 0x5F unsigned; adding 0x60 (that, with the sign
    // bit flipped) makes it a signed compare.
    const __m128i bias = _mm_set1_epi8(0x60);
    const __m128i highest = _mm_set1_epi8(static_cast<char>(0x5E ^ 0x80));
    for (; length + 16 <= limit; length += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + length));
        const __m128i outside = _mm_cmpgt_epi8(_mm_add_epi8(chunk, bias), highest);
        if (const int marks = _mm_movemask_epi8(outside))
            return length + std::countr_zero(static_cast<unsigned>(marks));
    }
#endif
    for (; length + 8 <= limit; length += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + length, 8);
        // High bit of each byte below 0x20, and of each byte above 0x7E. A borrow or carry crosses
        // into the next byte only out of a byte already marked, so the first mark is exact.
        const std::uint64_t below = (word - 0x20 * everyByte) & ~word & highBits;
        const std::uint64_t above = ((word + everyByte) | word) & highBits;
        if (const std::uint64_t marks = below | above) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(marks) : std::countl_zero(marks);
            return length + bit / 8;
        }
    }
    while (length < limit && bytes[length] >= 0x20 && bytes[length] <= 0x7E)
        ++length;
    return length;
}

} // namespace

std::int32_t RunDetail::printablePrefix(const std::uint8_t* bytes, std::int32_t limit)
{
    return printableBytes(bytes, limit);
}

namespace {

// Two bytes encoding a combining diacritic U+0300-U+036F.
bool isCombiningMark(const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    if (index + 1 >= end)
        return false;
    const std::uint8_t lead = data[index];
    const std::uint8_t trail = data[index + 1];
    return (lead == 0xCC && trail >= 0x80 && trail <= 0xBF) || (lead == 0xCD && trail >= 0x80 && trail <= 0xAF);
}

std::uint32_t combiningMarkAt(const std::uint8_t* data, std::int32_t index)
{
    return (std::uint32_t(data[index] & 0x1F) << 6) | (data[index + 1] & 0x3F);
}

constexpr int maximumClusterCodePoints = 16;

// One character and its marks: the code points a cell keeps (at most 16) and the last mark read.
struct CombiningUnit {
    std::uint32_t codePoints[maximumClusterCodePoints];
    int stored = 0;
    std::uint32_t lastMark = 0;
    std::int32_t end = 0; // byte after the unit
};

// The unit at index; stored is 0 when no unit starts there (no mark follows the character).
CombiningUnit readCombiningUnit(const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    CombiningUnit unit;
    if (end - index < 3 || data[index] < 0x20 || data[index] > 0x7E || !isCombiningMark(data, index + 1, end))
        return unit;
    unit.codePoints[unit.stored++] = data[index];
    std::int32_t at = index + 1;
    while (isCombiningMark(data, at, end)) {
        unit.lastMark = combiningMarkAt(data, at);
        if (unit.stored < maximumClusterCodePoints)
            unit.codePoints[unit.stored++] = unit.lastMark;
        at += 2;
    }
    unit.end = at;
    return unit;
}

// The marks of a unit read again, for the grapheme state the per-character path would reach.
void advanceOverMarks(Terminal& terminal, const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    std::uint32_t previous = data[index];
    for (std::int32_t at = index + 1; at < end; at += 2) {
        const std::uint32_t mark = combiningMarkAt(data, at);
        Unicode::graphemeExtends(terminal.graphemeState, previous, mark);
        previous = mark;
    }
}

bool isShapingOrJoiner(std::uint32_t cp)
{
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFEFF) || cp == 0x200C || cp == 0x200D;
}

// Two columns, one code point, no grapheme class and no emoji presentation: a cell pair of its own.
bool isPlainWide(const Terminal& terminal, std::uint32_t cp)
{
    if (isShapingOrJoiner(cp))
        return false;
    if (inWideRange(cp))
        return true;
    const std::uint8_t properties = Unicode::unicodePropsOf(cp);
    return properties == 2 || (properties == 3 && terminal.ambiguousWidth == 2);
}

// isPlainWide without the ambiguous ones, for every code point of the Basic Multilingual Plane, one
// bit each (8 KiB): a line of mixed Han, kana and Hangul takes one test per character instead of a
// chain of ranges whose branches the mix keeps mispredicting.
class PlainWideBits {
public:
    PlainWideBits()
    {
        for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
            const bool wide = !isShapingOrJoiner(cp) && (inWideRange(cp) || Unicode::unicodePropsOf(cp) == 2);
            if (wide)
                m_words[cp >> 6] |= std::uint64_t {1} << (cp & 63);
        }
    }

    bool contains(std::uint32_t cp) const { return cp < 0x10000 && ((m_words[cp >> 6] >> (cp & 63)) & 1) != 0; }

private:
    std::uint64_t m_words[0x10000 / 64] = {};
};

const PlainWideBits& plainWideBits()
{
    static const PlainWideBits bits;
    return bits;
}

} // namespace

// ASCII runs ------------------------------------------------------------------------------------

namespace {

// The mixed run from words of ASCII, apart so that the ASCII run's own path keeps its registers.
[[gnu::noinline]] std::int32_t emitWordsGoingOn(Terminal& terminal, RunPlace place, const std::uint8_t* data,
                                                std::int32_t start, std::int32_t end, GraphicCapture form)
{
    return emitMixedTextRun(terminal, place, data, start, end, form);
}

// beginRunWrite and the store, with the common case (no wide character at the run's edges, no
// translation) in one grid call that finds the row once.
void writeASCIIRunCells(Terminal& terminal, const RunPlace& place, const Cell& runCell, std::string_view text,
                        const std::uint16_t* table)
{
    discardGraphicCancellation(terminal);
    if (terminal.lastTriggerRow == place.row)
        terminal.lastTriggerRow = -1;
    CellGrid& grid = *terminal.grid;
    const int last = place.column + static_cast<int>(text.size()) - 1;
    if (grid.hasSizedText)
        eraseOverwrittenTextBands(terminal, place.row, place.column, last);
    if (!table && grid.writeShortASCIIRun(place.row, place.column, runCell, text) == ShortRunWrite::written)
        return;
    grid.clearWideOverlapEdges(place.row, place.column, last, repairBlank(terminal.activeScreen()->pen));
    if (table)
        grid.writeTranslatedRun(place.row, place.column, runCell, text, table);
    else
        grid.writeASCIIRun(place.row, place.column, runCell, text);
}

// charsetDesignatedASCII(terminal, terminal.glSet) without the call, which every word of a redraw
// would pay; a slot outside G0..G3 reads as ASCII there too.
inline bool glDesignatedASCII(const Terminal& terminal)
{
    const std::int32_t slot = terminal.glSet;
    return slot < 0 || slot > 3 || terminal.charsets[slot] == Charset::ascii;
}

} // namespace

std::int32_t emitASCIIRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                          GraphicCapture form, CursorRow cursorRow)
{
    if (end <= start)
        return 0;
    const std::optional<RunPlace> place = findRunPlace(terminal, false, cursorRow);
    if (!place)
        return 0;
    const Pen& pen = terminal.activeScreen()->pen;
    if (pen.flags.contains(Attribute::presentationOverride))
        return 0;
    const std::uint16_t* table = nullptr;
    if (!glDesignatedASCII(terminal)) {
        table = runTranslationForGL(terminal, terminal.charsets[terminal.glSet & 3]);
        if (!table)
            return 0;
    }
    const std::int32_t limit = std::min(end - start, place->room);
    // A lone character between two sequences (a cell of its own colour) skips the scan.
    const auto printable = [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; };
    const bool lone = limit >= 2 && printable(data[start]) && !printable(data[start + 1]);
    std::int32_t length = lone ? 1 : printableBytes(data + start, limit);
    // Words that go on in another script: one mixed run takes them with what follows instead of
    // leaving the rest of the line to a second run. The byte after the words decides first: a line
    // end or an escape is where plain text and redraws stop.
    if (length < limit && data[start + length] >= 0xC2 && length >= 2 && !table) {
        if (const std::int32_t taken = emitWordsGoingOn(terminal, *place, data, start, end, form))
            return taken;
    }
    if (length >= 1 && form == GraphicCapture::Capture && !supersedesCapture(data, start + length, end, true))
        --length;
    if (length < 1 || joinsPreviousCluster(terminal, data[start]))
        return 0;

    const std::int32_t last = place->column + length - 1;
    const Cell runCell = penCell(terminal, 0, withoutBits(pen.flags, emojiBit));
    const std::string_view text(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(length));
    writeASCIIRunCells(terminal, *place, runCell, text, table);
    placeCursorAfterRun(terminal, *place, last, last + 1);
    const std::uint8_t lastByte = data[start + length - 1];
    setRepeatCharacter(terminal, lastByte, table ? table[lastByte - 0x20] : lastByte, 0);
    recordLastCell(terminal, place->row, last, lastByte);
    return length;
}

bool addLoneCell(Terminal& terminal, LoneCells& cells, std::uint8_t byte, GraphicCapture form)
{
    const Pen& pen = terminal.activeScreen()->pen;
    // A pen with a text size would make the grid hold sized text, which the next cell must see.
    if (form != GraphicCapture::Skip || byte < 0x20 || byte > 0x7E || pen.flags.contains(Attribute::presentationOverride)
        || PenFields::textSizeSlot.get(pen.sizing) != 0)
        return false;
    if (cells.count == 0) {
        // A deferred scroll would be committed by the next SGR, which must then see the cells stored.
        if (!terminal.grid || terminal.grid->hasSizedText || terminal.scrollLaneActive || terminal.bandLaneActive
            || !glDesignatedASCII(terminal))
            return false;
        const std::optional<RunPlace> place = findRunPlace(terminal, false);
        if (!place || joinsPreviousCluster(terminal, byte))
            return false;
        cells.row = place->row;
        cells.column = place->column;
        cells.right = place->right;
        cells.room = place->room;
        // What writing the first cell alone repairs, in its pen: a wide character it cuts on its left.
        discardGraphicCancellation(terminal);
        if (terminal.lastTriggerRow == place->row)
            terminal.lastTriggerRow = -1;
        terminal.grid->clearWideOverlapEdges(place->row, place->column, place->column, repairBlank(pen));
    } else if (cells.count == cells.room) {
        return false;
    }
    cells.cells[cells.count++] = penCell(terminal, byte, withoutBits(pen.flags, emojiBit));
    cells.lastPen = pen;
    return true;
}

void closeLoneCells(Terminal& terminal, LoneCells& cells)
{
    if (cells.count == 0)
        return;
    const RunPlace place {cells.row, cells.column, cells.right, cells.room};
    const std::int32_t last = cells.column + cells.count - 1;
    CellGrid& grid = *terminal.grid;
    // A wide character the last cell cuts is repaired in the last cell's pen, as writing it alone does;
    // cells between the first and the last cover whatever the repairs inside them would blank.
    if (cells.count > 1)
        grid.clearWideOverlapEdges(cells.row, last, last, repairBlank(cells.lastPen));
    // Written cell by cell a row keeps its mark of text to shape; one span over all of it would clear it.
    int first = 0;
    if (cells.column == 0 && cells.count > 1) {
        grid.setRowSpan(cells.row, 0, RowView(cells.cells, 1));
        first = 1;
    }
    grid.setRowSpan(cells.row, cells.column + first,
                    RowView(cells.cells + first, static_cast<std::size_t>(cells.count - first)));
    placeCursorAfterRun(terminal, place, last, last + 1);
    const auto lastByte = static_cast<std::uint8_t>(cells.cells[cells.count - 1].codePoint);
    setRepeatCharacter(terminal, lastByte, lastByte, 0);
    recordLastCell(terminal, cells.row, last, lastByte);
    cells.count = 0;
}

std::int32_t emitASCIICombiningRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                                   GraphicCapture form)
{
    const std::optional<RunPlace> place = runPlace(terminal, true);
    if (!place || end - start < 6)
        return 0;
    // How many units the run takes and where each of the last two starts.
    std::int32_t units = 0;
    std::int32_t at = start;
    std::int32_t lastStart = start;
    std::int32_t previousStart = start;
    while (units < place->room) {
        const CombiningUnit unit = readCombiningUnit(data, at, end);
        if (unit.stored == 0)
            break;
        previousStart = lastStart;
        lastStart = at;
        at = unit.end;
        ++units;
    }
    if (units >= 2 && form == GraphicCapture::Capture && !supersedesCapture(data, at, end, false)) {
        at = lastStart;
        lastStart = previousStart;
        --units;
    }
    if (units < 2 || joinsPreviousCluster(terminal, data[start]))
        return 0;

    const std::int32_t last = place->column + units - 1;
    beginRunWrite(terminal, *place, last);
    const Pen& pen = terminal.activeScreen()->pen;
    Cell cells[maximumGridColumns];
    CombiningUnit unit;
    for (std::int32_t index = 0, from = start; index < units; ++index, from = unit.end) {
        unit = readCombiningUnit(data, from, end);
        Cell& cell = cells[index];
        cell = penCell(terminal, unit.codePoints[0], withoutBits(pen.flags, emojiBit));
        cell.extraCodePoint = unit.codePoints[1];
        cell.textRef = textRefExtraCodePoint;
        if (unit.stored >= 3) {
            const std::uint16_t id = terminal.clusterPool.intern(
                std::span<const std::uint32_t>(unit.codePoints, static_cast<std::size_t>(unit.stored)));
            if (id != 0)
                setTextRefID(cell, id);
        }
    }
    terminal.grid->setRowSpan(place->row, place->column, RowView(cells, static_cast<std::size_t>(units)));
    placeCursorAfterRun(terminal, *place, last, last + 1);

    // The records of the last unit, as printing its character and marks one by one leaves them.
    recordLastCell(terminal, place->row, last, unit.codePoints[0]);
    advanceOverMarks(terminal, data, lastStart, unit.end);
    std::copy(unit.codePoints, unit.codePoints + unit.stored, terminal.clusterCodePoints);
    terminal.clusterLength = unit.stored;
    setRepeatCluster(terminal, unit.codePoints[0]);
    terminal.lastCodePoint = unit.lastMark;
    return at - start;
}

// Text runs ---------------------------------------------------------------------------------------

namespace {

// A run of wide characters only, each a cluster of its own, as lead and continuation pairs of one
// template; 0 when the run's text is not all such characters. The run is all wide when its pairs fill
// the room or its text ends at a control or the end of the read; text that goes on in any other
// character is the mixed run's, so a mixed line costs this scan only up to its first other character.
std::int32_t emitAllWideRun(Terminal& terminal, const RunPlace& place, const std::uint8_t* data, std::int32_t start,
                            std::int32_t end, GraphicCapture form)
{
    const PlainWideBits& wideBits = plainWideBits();
    const int mostPairs = place.room / 2;
    std::uint32_t codePoints[maximumGridColumns / 2];
    int pairs = 0;
    std::int32_t at = start;
    while (pairs < mostPairs && at < end && data[at] >= 0x80) {
        const Decoded decoded = decodeMultibyte(data + at, end - at);
        if (decoded.length == 0 || !(wideBits.contains(decoded.codePoint) || isPlainWide(terminal, decoded.codePoint)))
            break;
        codePoints[pairs++] = decoded.codePoint;
        at += decoded.length;
    }
    const bool textEnds = at == end || data[at] < 0x20 || data[at] == 0x7F;
    if (pairs < 2 || (pairs < mostPairs && !textEnds) || joinsPreviousCluster(terminal, codePoints[0]))
        return 0;
    int count = pairs;
    std::int32_t length = at - start;
    if (form == GraphicCapture::Capture && !supersedesCapture(data, at, end, false)) {
        --count;
        length -= utf8Length(codePoints[count]);
    }
    const std::int32_t endColumn = place.column + 2 * count;
    beginRunWrite(terminal, place, endColumn - 1);
    const Pen& pen = terminal.activeScreen()->pen;
    terminal.grid->writeWideCodePointRun(place.row, place.column, penCell(terminal, 0, pen.flags.raw()),
                                         std::span(codePoints, static_cast<std::size_t>(count)));
    placeCursorAfterRun(terminal, place, endColumn - 2, endColumn);
    const std::uint32_t lastCodePoint = codePoints[count - 1];
    setRepeatCharacter(terminal, lastCodePoint, lastCodePoint, 0);
    recordLastCell(terminal, place.row, endColumn - 2, lastCodePoint);
    return length;
}

} // namespace

std::int32_t emitTextRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                         GraphicCapture form)
{
    const std::optional<RunPlace> place = runPlace(terminal, true);
    if (!place)
        return 0;
    // Only text that opens with a character from U+3000 up (Han, kana, Hangul, full-width forms, the
    // supplementary ideographs) may be all wide: text in other scripts goes straight to the mixed run.
    if (data[start] >= 0xE3) {
        if (const std::int32_t taken = emitAllWideRun(terminal, *place, data, start, end, form))
            return taken;
    }
    return emitMixedTextRun(terminal, *place, data, start, end, form);
}

} // namespace Halcyrune::VT
