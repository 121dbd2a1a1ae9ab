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

std::optional<RunPlace> RunDetail::runPlace(Terminal& terminal, bool asciiOnly)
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
    if (row < 0 || row >= terminal.rows || column < 0 || isDoubleWidthRow(terminal, row))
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

// The bytes 0x20-0x7E from the start: sixteen at a time where SSE2 is there, else eight.
std::int32_t printablePrefix(const std::uint8_t* bytes, std::int32_t limit)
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

constexpr bool isHangulSyllable(std::uint32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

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

// Columns of a code point in the mixed form; box drawing and the wide ranges need no lookup.
int textRunWidth(const Terminal& terminal, std::uint32_t cp, std::uint8_t properties)
{
    if (cp < 0x7F || (cp >= 0x2500 && cp <= 0x259F))
        return 1;
    if (inWideRange(cp))
        return 2;
    const int widthClass = properties & widthClassMask;
    return widthClass == 3 ? terminal.ambiguousWidth : widthClass;
}

// Whether a code point with emoji presentation or Extended_Pictographic ends the text run: it may
// take a variation selector or join what follows, which the cluster emitter decides.
bool pictographicNeedsCluster(std::uint32_t cp, std::optional<std::uint32_t> next)
{
    if (!next)
        return true;
    const std::uint8_t nextClass = (Unicode::unicodePropsOf(*next) & graphemeClassBits) >> 3;
    if (nextClass == Unicode::GraphemeExtend || nextClass == Unicode::GraphemeZWJ)
        return true;
    Unicode::GraphemeState state;
    Unicode::graphemeStateReset(state, cp);
    return Unicode::graphemeExtends(state, cp, *next);
}

constexpr int maximumRunCodePoints = 1024;

// Code points from the start of a text run, decoded as far as the run needs them: multibyte
// characters, and short stretches of printable ASCII between them (words between accented letters,
// spaces between Han), which the ASCII path would otherwise take as runs of their own. A short first batch keeps a run that ends early
// (an emoji, a mark) from decoding the whole row.
class TextRunDecoder {
public:
    TextRunDecoder(const std::uint8_t* data, std::int32_t start, std::int32_t end, int limit)
        : m_data(data), m_at(start), m_end(end), m_limit(std::min(limit, maximumRunCodePoints))
    {
        decodeTo(firstBatch);
    }

    int count() const { return m_count; }

    // The byte where decoding stopped, once has() has answered false, when it is ASCII or a C0
    // control and so the character right after the last code point held; nothing when what follows
    // is not known here (the end of the buffer, the run's limit, a byte the decoder refused).
    std::optional<std::uint32_t> byteAfter() const
    {
        if (m_count == m_limit || m_at >= m_end || m_data[m_at] >= 0x80)
            return std::nullopt;
        return m_data[m_at];
    }
    std::uint32_t operator[](int index) const { return m_codePoints[index]; }
    const std::uint32_t* data() const { return m_codePoints; }

    // Decodes until more than index code points are held or the run's text ends; whether it has.
    bool has(int index)
    {
        while (index >= m_count && !m_finished)
            decodeTo(std::max(2 * m_count, index + 1));
        return index < m_count;
    }

private:
    static constexpr int firstBatch = 16;
    static constexpr int maximumASCIIStretch = 24;

    void decodeTo(int wanted)
    {
        wanted = std::min(wanted, m_limit);
        while (m_count < wanted && m_at < m_end) {
            if (m_data[m_at] < 0xC2) {
                std::int32_t stretch = 0;
                while (stretch < maximumASCIIStretch && m_at + stretch < m_end && m_data[m_at + stretch] >= 0x20
                       && m_data[m_at + stretch] <= 0x7E)
                    ++stretch;
                if (stretch == 0 || m_at + stretch >= m_end || m_data[m_at + stretch] < 0xC2)
                    break;
                for (std::int32_t i = 0; i < stretch && m_count < m_limit; ++i)
                    m_codePoints[m_count++] = m_data[m_at + i];
                m_at += stretch;
                continue;
            }
            int consumed = 0;
            const int decoded = Unicode::utf8DecodeRun(
                std::span<const char>(reinterpret_cast<const char*>(m_data + m_at), static_cast<std::size_t>(m_end - m_at)),
                std::span<std::uint32_t>(m_codePoints + m_count, static_cast<std::size_t>(wanted - m_count)), consumed);
            if (decoded == 0)
                break;
            m_count += decoded;
            m_at += consumed;
        }
        m_finished = m_count < wanted || m_count == m_limit;
    }

    const std::uint8_t* m_data;
    std::int32_t m_at;
    std::int32_t m_end;
    int m_limit;
    int m_count = 0;
    bool m_finished = false;
    std::uint32_t m_codePoints[maximumRunCodePoints];
};

std::int32_t utf8Bytes(std::span<const std::uint32_t> codePoints)
{
    std::int32_t bytes = 0;
    for (std::uint32_t cp : codePoints)
        bytes += utf8Length(cp);
    return bytes;
}

// A character of a mixed run and the code points that join its cluster: [first, end) of the
// decoded text, written from cell offset `cell` on.
struct RunUnit {
    int first = 0;
    int end = 0;
    int cell = 0;
    std::int32_t bytes = 0;
};

// Where the cluster that starts at `first` ends, joining code point after code point as the
// per-character path does; 0 when the decoded text ends before that is known.
int clusterEnd(TextRunDecoder& codePoints, int first)
{
    Unicode::GraphemeState state;
    Unicode::graphemeStateReset(state, codePoints[first]);
    for (int end = first + 1;; ++end) {
        const bool decoded = codePoints.has(end);
        const std::optional<std::uint32_t> next = decoded ? std::optional(codePoints[end]) : codePoints.byteAfter();
        if (!next)
            return 0;
        const std::uint32_t previous = codePoints[end - 1];
        if (*next < 0x300 && previous < 0x300)
            return end;
        if (!Unicode::graphemeExtends(state, previous, *next))
            return end;
        if (!decoded)
            return 0;
    }
}

// The grapheme state the per-character path holds after printing a unit's code points.
Unicode::GraphemeState unitGraphemeState(const TextRunDecoder& codePoints, const RunUnit& unit)
{
    Unicode::GraphemeState state;
    Unicode::graphemeStateReset(state, codePoints[unit.first]);
    for (int i = unit.first + 1; i < unit.end; ++i)
        Unicode::graphemeExtends(state, codePoints[i - 1], codePoints[i]);
    return state;
}

// A cluster stored in its first cell as printing it code point by code point stores it: the second
// code point inline, the whole cluster (up to 16) through the pool.
void storeUnitText(Terminal& terminal, Cell& cell, const TextRunDecoder& codePoints, const RunUnit& unit)
{
    const int length = unit.end - unit.first;
    cell.extraCodePoint = codePoints[unit.first + 1];
    cell.textRef = textRefExtraCodePoint;
    if (length < 3)
        return;
    const std::uint16_t id = terminal.clusterPool.intern(std::span<const std::uint32_t>(
        codePoints.data() + unit.first, static_cast<std::size_t>(std::min(length, maximumClusterCodePoints))));
    if (id != 0)
        setTextRefID(cell, id);
}

// A pictographic character that opens a two-cell cluster: wide itself, or made wide by an emoji
// selector right after it.
bool opensWideCluster(const Terminal& terminal, TextRunDecoder& codePoints, int index, std::uint8_t properties)
{
    const int widthClass = properties & widthClassMask;
    if (widthClass == 2 || (widthClass == 3 && terminal.ambiguousWidth == 2))
        return true;
    return codePoints.has(index + 1) && codePoints[index + 1] == 0xFE0F;
}

// The emoji presentation of a wide cluster's lead: the base's own, and after a pictographic base
// the last variation selector's.
bool wideClusterIsEmoji(const TextRunDecoder& codePoints, const RunUnit& unit, std::uint8_t properties)
{
    bool emoji = (properties & emojiPresentationBit) != 0;
    if (properties & pictographicBit) {
        for (int i = unit.first + 1; i < unit.end; ++i) {
            if (codePoints[i] == 0xFE0F)
                emoji = true;
            else if (codePoints[i] == 0xFE0E)
                emoji = false;
        }
    }
    return emoji;
}

// Whether a cluster of a character with no presentation of its own keeps the base's width: no
// keycap, which would widen it.
bool keepsBaseWidth(const TextRunDecoder& codePoints, const RunUnit& unit)
{
    for (int i = unit.first + 1; i < unit.end; ++i) {
        if (codePoints[i] == 0x20E3)
            return false;
    }
    return true;
}

// The template cells of a mixed run, built once: each character only sets its code point, its
// emoji flag and, for a cluster, its text.
struct RunCells {
    Cell narrow;
    Cell lead;
    Cell continuation;
};

RunCells runCells(const Terminal& terminal)
{
    const Pen& pen = terminal.activeScreen()->pen;
    return RunCells {
        penCell(terminal, 0, withoutBits(pen.flags, emojiBit)),
        penCell(terminal, 0, static_cast<std::uint16_t>(withoutBits(pen.flags, leadBit | emojiBit) | leadBit)),
        penCell(terminal, 0, static_cast<std::uint16_t>(withoutBits(pen.flags, continuationBit | presentationFixedBit | emojiBit) | continuationBit)),
    };
}

// Narrow cells, wide pairs and clusters of one or two cells in one span, up to the first character
// that needs the per-character path or the cluster emitter.
std::int32_t emitMixedTextRun(Terminal& terminal, const RunPlace& place, TextRunDecoder& codePoints,
                              const std::uint8_t* data, std::int32_t start, std::int32_t end, GraphicCapture form)
{
    Cell cells[maximumGridColumns];
    const RunCells templates = runCells(terminal);
    // Clusters are left to the cluster emitter where joining may do more than store text: sized
    // text and output triggers.
    const bool clustersHere = !terminal.triggerEngine && PenFields::textSizeSlot.get(templates.narrow.pen.sizing) == 0;
    RunUnit previous;
    RunUnit last;
    int used = 0;
    int count = 0;
    std::int32_t length = 0;
    while (codePoints.has(count)) {
        const std::uint32_t cp = codePoints[count];
        if (isC1CodePoint(cp) || cp == 0x2028 || cp == 0x2029)
            break;
        const std::uint8_t properties = cp < 0x7F ? 0 : Unicode::unicodePropsOf(cp);
        // Hangul syllables have a class, but one syllable never joins the next, and what may join
        // the last one (a vowel or final jamo) is left to the cluster emitter.
        if ((properties & graphemeClassBits) != 0 && !isHangulSyllable(cp))
            break;
        RunUnit unit {count, count + 1, used, 0};
        Cell cell;
        int width;
        const bool emoji = cp > 0x7F && (properties & emojiPresentationBit) != 0;
        if ((emoji || (properties & pictographicBit) != 0)
            && pictographicNeedsCluster(cp, codePoints.has(count + 1) ? std::optional(codePoints[count + 1]) : std::nullopt)) {
            // A wide emoji cluster: a skin tone, a ZWJ sequence, a variation selector.
            if (!clustersHere || (properties & pictographicBit) == 0 || !opensWideCluster(terminal, codePoints, count, properties))
                break;
            unit.end = clusterEnd(codePoints, count);
            if (unit.end == 0)
                break;
            width = 2;
            cell = templates.lead;
            if (wideClusterIsEmoji(codePoints, unit, properties))
                cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(cell.pen.flags.raw() | emojiBit));
        } else {
            width = textRunWidth(terminal, cp, properties);
            if (width < 1 || width > 2)
                break;
            cell = width == 1 ? templates.narrow : templates.lead;
            if (emoji)
                cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(cell.pen.flags.raw() | emojiBit));
            // Marks after a character of no class: only a code point with a class can join it.
            if (!isHangulSyllable(cp) && codePoints.has(count + 1) && codePoints[count + 1] >= 0x300
                && (Unicode::unicodePropsOf(codePoints[count + 1]) & graphemeClassBits) != 0) {
                if (!clustersHere)
                    break;
                unit.end = clusterEnd(codePoints, count);
                if (unit.end == 0 || !keepsBaseWidth(codePoints, unit))
                    break;
            }
        }
        if (used + width > place.room)
            break;
        cell.codePoint = cp;
        if (unit.end - unit.first > 1)
            storeUnitText(terminal, cell, codePoints, unit);
        cells[used] = cell;
        if (width == 2)
            cells[used + 1] = templates.continuation;
        used += width;
        for (int i = unit.first; i < unit.end; ++i)
            unit.bytes += utf8Length(codePoints[i]);
        length += unit.bytes;
        count = unit.end;
        previous = last;
        last = unit;
    }
    if (count > 0 && form == GraphicCapture::Capture && !supersedesCapture(data, start + length, end, false)) {
        length -= last.bytes;
        used = last.cell;
        count = last.first;
        last = previous;
    }
    if (count == 0)
        return 0;
    beginRunWrite(terminal, place, place.column + used - 1);
    terminal.grid->setRowSpan(place.row, place.column, RowView(cells, static_cast<std::size_t>(used)));
    const int lastColumn = place.column + last.cell;
    placeCursorAfterRun(terminal, place, lastColumn, place.column + used);
    const std::uint32_t base = codePoints[last.first];
    if (last.end - last.first == 1) {
        setRepeatCharacter(terminal, base, base, 0);
        recordLastCell(terminal, place.row, lastColumn, base);
        return length;
    }
    // The records of a cluster, as printing it code point by code point leaves them.
    recordLastCell(terminal, place.row, lastColumn, base);
    terminal.graphemeState = unitGraphemeState(codePoints, last);
    const int stored = std::min(last.end - last.first, maximumClusterCodePoints);
    std::copy(codePoints.data() + last.first, codePoints.data() + last.first + stored, terminal.clusterCodePoints);
    terminal.clusterLength = stored;
    setRepeatCluster(terminal, base);
    terminal.lastCodePoint = codePoints[last.end - 1];
    return length;
}

} // namespace

// ASCII runs ------------------------------------------------------------------------------------

std::int32_t emitASCIIRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                          GraphicCapture form)
{
    if (end - start < 2)
        return 0;
    const std::optional<RunPlace> place = runPlace(terminal, false);
    if (!place)
        return 0;
    const Pen& pen = terminal.activeScreen()->pen;
    if (pen.flags.contains(Attribute::presentationOverride))
        return 0;
    const std::uint16_t* table = nullptr;
    if (!charsetDesignatedASCII(terminal, terminal.glSet)) {
        table = runTranslationForGL(terminal, terminal.charsets[terminal.glSet & 3]);
        if (!table)
            return 0;
    }
    std::int32_t length = printablePrefix(data + start, std::min(end - start, place->room));
    if (length >= 2 && form == GraphicCapture::Capture && !supersedesCapture(data, start + length, end, true))
        --length;
    if (length < 2 || joinsPreviousCluster(terminal, data[start]))
        return 0;

    const std::int32_t last = place->column + length - 1;
    beginRunWrite(terminal, *place, last);
    const Cell runCell = penCell(terminal, 0, withoutBits(pen.flags, emojiBit));
    const std::string_view text(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(length));
    if (table)
        terminal.grid->writeTranslatedRun(place->row, place->column, runCell, text, table);
    else
        terminal.grid->writeASCIIRun(place->row, place->column, runCell, text);
    placeCursorAfterRun(terminal, *place, last, last + 1);
    const std::uint8_t lastByte = data[start + length - 1];
    setRepeatCharacter(terminal, lastByte, table ? table[lastByte - 0x20] : lastByte, 0);
    recordLastCell(terminal, place->row, last, lastByte);
    return length;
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

std::int32_t emitTextRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                         GraphicCapture form)
{
    const std::optional<RunPlace> place = runPlace(terminal, true);
    if (!place)
        return 0;
    TextRunDecoder codePoints(data, start, end, place->room);
    if (codePoints.count() == 0 || joinsPreviousCluster(terminal, codePoints[0]))
        return 0;
    const Pen& pen = terminal.activeScreen()->pen;

    // All wide: lead and continuation pairs of one template.
    const PlainWideBits& wideBits = plainWideBits();
    int pairs = 0;
    while (2 * (pairs + 1) <= place->room && codePoints.has(pairs)
           && (wideBits.contains(codePoints[pairs]) || isPlainWide(terminal, codePoints[pairs])))
        ++pairs;
    const bool allWide = pairs >= 2 && (2 * (pairs + 1) > place->room || !codePoints.has(pairs));
    if (allWide) {
        int count = pairs;
        std::int32_t length = utf8Bytes(std::span(codePoints.data(), static_cast<std::size_t>(count)));
        if (form == GraphicCapture::Capture && !supersedesCapture(data, start + length, end, false)) {
            --count;
            length -= utf8Length(codePoints[count]);
        }
        const std::int32_t endColumn = place->column + 2 * count;
        beginRunWrite(terminal, *place, endColumn - 1);
        terminal.grid->writeWideCodePointRun(place->row, place->column, penCell(terminal, 0, pen.flags.raw()),
                                             std::span(codePoints.data(), static_cast<std::size_t>(count)));
        placeCursorAfterRun(terminal, *place, endColumn - 2, endColumn);
        const std::uint32_t lastCodePoint = codePoints[count - 1];
        setRepeatCharacter(terminal, lastCodePoint, lastCodePoint, 0);
        recordLastCell(terminal, place->row, endColumn - 2, lastCodePoint);
        return length;
    }

    return emitMixedTextRun(terminal, *place, codePoints, data, start, end, form);
}

} // namespace Halcyrune::VT
