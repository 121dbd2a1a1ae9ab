#include "vt/TextRunsDetail.h"

#include "text/GraphemeBreak.h"
#include "text/UTF8.h"
#include "text/Width.h"
#include "vt/Print.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <span>

namespace Halcyrune::VT {

using namespace PrintDetail;
using namespace RunDetail;

namespace {

constexpr int maximumClusterCodePoints = 16;
constexpr std::uint32_t textSelector = 0xFE0E;
constexpr std::uint32_t emojiSelector = 0xFE0F;
constexpr std::uint32_t keycapMark = 0x20E3;
constexpr std::uint32_t zeroWidthJoiner = 0x200D;
constexpr std::uint8_t prependClass = Unicode::GraphemePrepend << 3;

constexpr bool isHangulSyllable(std::uint32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

constexpr bool isShapingOrJoiner(std::uint32_t cp)
{
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFEFF) || cp == 0x200C || cp == 0x200D;
}

constexpr bool isLineOrParagraphSeparator(std::uint32_t cp) { return cp == 0x2028 || cp == 0x2029; }

// A character that only a code point with a grapheme class can join: no class, not pictographic,
// no emoji presentation. A Hangul syllable has a class, but only a vowel or final jamo (which have
// one too) joins it.
constexpr bool isPlainBase(std::uint32_t cp, std::uint8_t properties)
{
    return (properties & (pictographicBit | emojiPresentationBit)) == 0
        && ((properties & graphemeClassBits) == 0 || isHangulSyllable(cp));
}

// Columns of a code point in a run; box drawing and the wide ranges need no lookup.
int runWidth(std::uint32_t cp, std::uint8_t properties, int ambiguousWidth)
{
    if (cp < 0x7F || (cp >= 0x2500 && cp <= 0x259F))
        return 1;
    if (inWideRange(cp))
        return 2;
    const int widthClass = properties & widthClassMask;
    return widthClass == 3 ? ambiguousWidth : widthClass;
}

// For each code point of the Basic Multilingual Plane, under either ambiguous width: its width when
// it is text a run writes without looking at it again (no grapheme class but that of Hangul
// syllables, not pictographic, no emoji presentation, not shaped), else 0; two bits each, 16 KiB per
// ambiguous width. A line of Greek, Cyrillic, kana, CJK punctuation or Han then takes one table step
// per character instead of a property lookup and a chain of tests, also in blocks that hold a mark
// or an unassigned code point beside their letters.
class PlainWidths {
public:
    PlainWidths()
    {
        for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
            for (int ambiguous = 0; ambiguous < 2; ++ambiguous)
                m_words[ambiguous][cp >> 4] |= static_cast<std::uint32_t>(plainWidth(cp, ambiguous + 1)) << shiftOf(cp);
        }
    }

    // The widths under one ambiguous width.
    struct Table {
        const std::uint32_t* words;

        int widthOf(std::uint32_t cp) const
        {
            return cp < 0x10000 ? static_cast<int>((words[cp >> 4] >> shiftOf(cp)) & 3) : 0;
        }
    };

    Table table(bool ambiguousWide) const { return {m_words[ambiguousWide ? 1 : 0]}; }

private:
    static constexpr std::uint32_t shiftOf(std::uint32_t cp) { return (cp & 15) << 1; }

    static int plainWidth(std::uint32_t cp, int ambiguousWidth)
    {
        if (cp < 0xA0 || isLineOrParagraphSeparator(cp) || isShapingOrJoiner(cp) || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        const std::uint8_t properties = Unicode::unicodePropsOf(cp);
        if (!isPlainBase(cp, properties))
            return 0;
        const int width = runWidth(cp, properties, ambiguousWidth);
        return width == 1 || width == 2 ? width : 0;
    }

    std::uint32_t m_words[2][0x10000 >> 4] = {};
};

const PlainWidths& plainWidths()
{
    static const PlainWidths widths;
    return widths;
}

// Where a character of the run starts: its first byte and its first cell.
struct UnitStart {
    std::int32_t byte;
    std::int32_t cell;
};

// The last character of the run while code points may still join it; a plain character written by
// the table step has it filled in only when something may join it.
struct OpenUnit {
    std::uint32_t codePoints[maximumClusterCodePoints];
    int count = 0; // code points joined, also past the 16 kept
    std::uint32_t last = 0;
    std::uint8_t baseProperties = 0;
    // The code points the state has segmented: a mark or joiner joins without it, and the state
    // catches up only when a later code point needs it.
    int segmented = 0;
    Unicode::GraphemeState state;
};

// A run being built: its cells, where each character starts, and the character still open. The
// arrays are left uninitialised: a run writes only the part it uses.
struct MixedRun {
    MixedRun(const Terminal& terminal, const RunPlace& runPlace, std::int32_t start)
        : place(runPlace), at(start)
    {
        // penCell's cells, built in place: a cell built aside and copied in is read back whole
        // right after the narrower stores that built it, which stalls every run on its way in.
        const Pen& pen = terminal.activeScreen()->pen;
        setPenCell(narrow, terminal, withoutBits(pen.flags, emojiBit));
        setPenCell(lead, terminal, static_cast<std::uint16_t>(withoutBits(pen.flags, leadBit | emojiBit) | leadBit));
        setPenCell(continuation, terminal, static_cast<std::uint16_t>(withoutBits(pen.flags, continuationBit | presentationFixedBit | emojiBit) | continuationBit));
        // Clusters are left to the cluster emitter where joining may do more than store text: sized
        // text and output triggers.
        clustersHere = !terminal.triggerEngine && PenFields::textSizeSlot.get(pen.sizing) == 0;
    }

    // What penCell(terminal, 0, flags) gives.
    static void setPenCell(Cell& cell, const Terminal& terminal, std::uint16_t flags)
    {
        cell.codePoint = 0;
        cell.pen = terminal.activeScreen()->pen;
        cell.pen.flags = AttributeSet::fromRaw(flags);
        cell.extraCodePoint = defaultBlankCell.extraCodePoint;
        cell.linkID = terminal.activeLinkID;
        cell.textRef = defaultBlankCell.textRef;
    }

    const RunPlace& place;
    std::int32_t at;
    Cell narrow;
    Cell lead;
    Cell continuation;
    bool clustersHere;
    bool anyShaping = false;
    int used = 0;
    int units = 0;
    // Whether the open character is one plain code point (isPlainBase).
    bool openSimple = true;
    bool openKnown = true;
    OpenUnit open;
    UnitStart starts[maximumGridColumns + 1];
    Cell cells[maximumGridColumns];
};

// A cluster stored in its first cell as printing it code point by code point stores it: the second
// code point inline, the whole cluster (the first 16) through the pool.
void storeClusterText(Terminal& terminal, MixedRun& run)
{
    const OpenUnit& open = run.open;
    Cell& cell = run.cells[run.starts[run.units - 1].cell];
    cell.extraCodePoint = open.codePoints[1];
    cell.textRef = textRefExtraCodePoint;
    if (open.count < 3)
        return;
    const std::uint16_t id = terminal.clusterPool.intern(std::span<const std::uint32_t>(
        open.codePoints, static_cast<std::size_t>(std::min(open.count, maximumClusterCodePoints))));
    if (id != 0)
        setTextRefID(cell, id);
}

// Writes a plain character at the run's end after a plain one.
inline void appendPlainUnit(MixedRun& run, std::uint32_t cp, std::int32_t length, int width)
{
    run.starts[run.units++] = {run.at, run.used};
    Cell& cell = run.cells[run.used];
    cell = width == 1 ? run.narrow : run.lead;
    cell.codePoint = cp;
    if (width == 2)
        run.cells[run.used + 1] = run.continuation;
    run.used += width;
    run.at += length;
    run.openKnown = false;
}

// The plain characters after plain text the run wrote, up to the first that needs a closer look.
// The counters stay in registers, which the stores to the run's arrays would otherwise reload.
void appendPlainStretch(MixedRun& run, const std::uint8_t* data, std::int32_t end, PlainWidths::Table widths)
{
    std::int32_t at = run.at;
    int used = run.used;
    int units = run.units;
    const int room = run.place.room;
    while (at < end) {
        const std::uint8_t lead = data[at];
        Decoded decoded {lead, 1};
        int width = 1;
        if (lead >= 0x80) {
            decoded = decodeMultibyte(data + at, end - at);
            width = decoded.length == 0 ? 0 : widths.widthOf(decoded.codePoint);
            if (width == 0)
                break;
        } else if (lead < 0x20 || lead == 0x7F) {
            break;
        }
        if (used + width > room)
            break;
        run.starts[units++] = {at, used};
        Cell& cell = run.cells[used];
        cell = width == 1 ? run.narrow : run.lead;
        cell.codePoint = decoded.codePoint;
        if (width == 2)
            run.cells[used + 1] = run.continuation;
        used += width;
        at += decoded.length;
    }
    run.at = at;
    run.used = used;
    run.units = units;
}

// Begins any character at the run's end: the one before it is complete.
void beginUnit(Terminal& terminal, MixedRun& run, std::uint32_t cp, std::int32_t length, int width,
               std::uint8_t properties)
{
    if (run.openKnown && run.open.count > 1)
        storeClusterText(terminal, run);
    appendPlainUnit(run, cp, length, width);
    run.anyShaping |= isShapingCodePoint(cp);
    run.open.count = 1;
    run.open.codePoints[0] = cp;
    run.open.last = cp;
    run.open.baseProperties = properties;
    run.open.segmented = 0;
    run.openKnown = true;
    run.openSimple = isPlainBase(cp, properties);
}

// The open character, filled in from its cell when the table step wrote it.
OpenUnit& openUnit(MixedRun& run)
{
    if (!run.openKnown) {
        const std::uint32_t base = run.cells[run.starts[run.units - 1].cell].codePoint;
        run.open.count = 1;
        run.open.codePoints[0] = base;
        run.open.last = base;
        run.open.baseProperties = 0;
        run.open.segmented = 0;
        run.openKnown = true;
    }
    return run.open;
}

// Drops the open character from the run: what it began with is left to the next emitter.
void dropOpenUnit(MixedRun& run)
{
    --run.units;
    run.used = run.starts[run.units].cell;
    run.at = run.starts[run.units].byte;
    run.open.count = 0;
    run.openKnown = true;
}

// The state after the open character's code points; those past the 16 kept were segmented as
// they came.
Unicode::GraphemeState& openState(OpenUnit& open)
{
    if (open.segmented == 0) {
        Unicode::graphemeStateReset(open.state, open.codePoints[0]);
        open.segmented = 1;
    }
    for (; open.segmented < open.count; ++open.segmented)
        Unicode::graphemeExtends(open.state, open.codePoints[open.segmented - 1], open.codePoints[open.segmented]);
    return open.state;
}

// Extend and ZWJ join whatever comes before them inside a run (no control is there).
constexpr bool joinsAnyBase(std::uint32_t cp, std::uint8_t properties)
{
    const int graphemeClass = (properties & graphemeClassBits) >> 3;
    return cp >= 0x300 && (graphemeClass == Unicode::GraphemeExtend || graphemeClass == Unicode::GraphemeZWJ);
}

// Whether a plain character (one the table step writes) begins a new character after the open
// one. Only a Prepend or a Hangul leading jamo may take it in; a run keeps neither at the end of a
// character, but classes 4 and up go the general way all the same.
bool plainBreaksAfter(const OpenUnit& open)
{
    constexpr std::uint8_t classFourAndUp = 0x60;
    return (Unicode::unicodePropsOf(open.last) & classFourAndUp) == 0;
}

// Whether the code point joins the open character, as the per-character path decides it.
bool joinsOpenUnit(MixedRun& run, std::uint32_t cp, std::uint8_t properties)
{
    if (run.units == 0)
        return false;
    OpenUnit& open = openUnit(run);
    if (cp < 0x300 && open.last < 0x300)
        return false;
    // A code point of no class joins only a prepended character, or a pictograph after a joiner:
    // the space or letter after an emoji or a mark needs no segmentation step.
    if ((properties & graphemeClassBits) == 0 && open.last != zeroWidthJoiner
        && (Unicode::unicodePropsOf(open.last) & graphemeClassBits) != prependClass)
        return false;
    // The state can catch up later only while the character keeps all its code points.
    if (joinsAnyBase(cp, properties) && open.count < maximumClusterCodePoints)
        return true;
    // Stepped in place, not through a copy (read back whole right after its fields were stored,
    // it stalled). When the code point does not join, the open character is complete: a new one
    // begins with a state of its own, or the run ends before it; the state is left to be rebuilt.
    if (!Unicode::graphemeExtends(openState(open), open.last, cp)) {
        open.segmented = 0;
        return false;
    }
    open.segmented = open.count + 1;
    return true;
}

// Adds a joining code point to the open character; false when the run must end before that
// character instead (it would widen past the run's room, or joining may do more than store text).
// An emoji selector after a pictographic base, and a keycap after its base, ask for emoji and widen
// a narrow cell once; a text selector after a pictographic base asks for text.
bool joinOpenUnit(MixedRun& run, std::uint32_t cp, std::int32_t length)
{
    if (!run.clustersHere)
        return false;
    OpenUnit& open = run.open;
    const bool pictographic = (open.baseProperties & pictographicBit) != 0;
    Cell& cell = run.cells[run.starts[run.units - 1].cell];
    std::uint16_t flags = cell.pen.flags.raw();
    if ((cp == emojiSelector && pictographic) || (cp == keycapMark && Unicode::isKeycapBase(open.codePoints[0]))) {
        if ((flags & leadBit) == 0) {
            if (run.used + 1 > run.place.room)
                return false;
            Cell& continuation = run.cells[run.used++];
            continuation = cell;
            continuation.codePoint = 0;
            continuation.extraCodePoint = 0;
            continuation.textRef = 0;
            continuation.pen.flags = AttributeSet::fromRaw(
                static_cast<std::uint16_t>(withoutBits(cell.pen.flags, leadBit | continuationBit | emojiBit) | continuationBit));
            flags |= leadBit;
        }
        flags |= emojiBit;
    } else if (cp == textSelector && pictographic) {
        flags = static_cast<std::uint16_t>(flags & ~emojiBit);
    }
    cell.pen.flags = AttributeSet::fromRaw(flags);
    if (open.count < maximumClusterCodePoints)
        open.codePoints[open.count] = cp;
    ++open.count;
    open.last = cp;
    run.openSimple = false;
    run.at += length;
    return true;
}

// One code point that the table step does not take: a character that needs its properties, or one
// after a character that something may still join. False when the run ends before it.
bool takeCodePoint(Terminal& terminal, MixedRun& run, std::uint32_t cp, std::int32_t length)
{
    if (isC1CodePoint(cp) || isLineOrParagraphSeparator(cp))
        return false;
    const std::uint8_t properties = cp < 0x7F ? 0 : Unicode::unicodePropsOf(cp);
    if ((!run.openSimple || (properties & graphemeClassBits) != 0) && joinsOpenUnit(run, cp, properties)) {
        if (joinOpenUnit(run, cp, length))
            return true;
        dropOpenUnit(run);
        return false;
    }
    // Hangul syllables have a class, but one syllable never joins the next; any other code point
    // with a class that starts a character is left to the cluster emitter.
    if ((properties & graphemeClassBits) != 0 && !isHangulSyllable(cp))
        return false;
    const int width = runWidth(cp, properties, terminal.ambiguousWidth);
    if (width < 1 || width > 2 || run.used + width > run.place.room)
        return false;
    beginUnit(terminal, run, cp, length, width, properties);
    if (cp > 0x7F && (properties & emojiPresentationBit) != 0) {
        Cell& cell = run.cells[run.starts[run.units - 1].cell];
        cell.pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(cell.pen.flags.raw() | emojiBit));
    }
    return true;
}

// The records of the run's last character, as printing its code points one by one leaves them.
void recordLastUnit(Terminal& terminal, const MixedRun& run, const std::uint8_t* data)
{
    const UnitStart& start = run.starts[run.units - 1];
    const std::int32_t end = run.starts[run.units].byte;
    std::uint32_t codePoints[maximumClusterCodePoints];
    int count = 0;
    std::uint32_t last = 0;
    Unicode::GraphemeState state;
    for (std::int32_t at = start.byte; at < end;) {
        const Decoded decoded = data[at] < 0x80 ? Decoded {data[at], 1} : decodeMultibyte(data + at, end - at);
        if (count == 0)
            Unicode::graphemeStateReset(state, decoded.codePoint);
        else
            Unicode::graphemeExtends(state, last, decoded.codePoint);
        if (count < maximumClusterCodePoints)
            codePoints[count] = decoded.codePoint;
        ++count;
        last = decoded.codePoint;
        at += decoded.length;
    }
    const int column = run.place.column + start.cell;
    const std::uint32_t base = codePoints[0];
    if (count == 1) {
        setRepeatCharacter(terminal, base, base, 0);
        recordLastCell(terminal, run.place.row, column, base);
        return;
    }
    recordLastCell(terminal, run.place.row, column, base);
    terminal.graphemeState = state;
    const int stored = std::min(count, maximumClusterCodePoints);
    std::copy(codePoints, codePoints + stored, terminal.clusterCodePoints);
    terminal.clusterLength = stored;
    setRepeatCluster(terminal, base);
    terminal.lastCodePoint = last;
}

} // namespace

std::int32_t RunDetail::emitMixedTextRun(Terminal& terminal, const RunPlace& place, const std::uint8_t* data,
                                         std::int32_t start, std::int32_t end, GraphicCapture form)
{
    const Decoded first = data[start] < 0x80 ? Decoded {data[start], 1} : decodeMultibyte(data + start, end - start);
    if (first.length == 0 || joinsPreviousCluster(terminal, first.codePoint))
        return 0;
    MixedRun run(terminal, place, start);
    const PlainWidths::Table widths = plainWidths().table(terminal.ambiguousWidth == 2);
    while (run.at < end) {
        const std::uint8_t lead = data[run.at];
        Decoded decoded {lead, 1};
        if (lead >= 0x80) {
            decoded = decodeMultibyte(data + run.at, end - run.at);
            if (decoded.length == 0)
                break;
        } else if (lead < 0x20 || lead == 0x7F) {
            break;
        } else if (run.openSimple) {
            // Printable ASCII: nothing joins it, and it joins nothing plain.
            const std::int32_t stop = run.at + std::min(end - run.at, place.room - run.used);
            if (run.at == stop)
                break;
            do
                appendPlainUnit(run, data[run.at], 1, 1);
            while (run.at < stop && data[run.at] >= 0x20 && data[run.at] < 0x7F);
            if (run.at < stop && data[run.at] >= 0x80)
                appendPlainStretch(run, data, end, widths);
            continue;
        }
        // Printable ASCII and plain text after a character nothing else can join, or after one
        // that a plain character cannot join.
        const int width = lead < 0x7F ? 1 : widths.widthOf(decoded.codePoint);
        if (width != 0 && (run.openSimple || plainBreaksAfter(run.open))) {
            if (run.used + width > place.room)
                break;
            if (!run.openSimple) {
                if (run.open.count > 1)
                    storeClusterText(terminal, run);
                run.openSimple = true;
            }
            appendPlainUnit(run, decoded.codePoint, decoded.length, width);
            if (lead >= 0x80)
                appendPlainStretch(run, data, end, widths);
            continue;
        }
        if (!takeCodePoint(terminal, run, decoded.codePoint, decoded.length))
            break;
    }
    // The open character (when the loop kept it) is complete here, unless it stays cancellable.
    if (run.units > 0 && form == GraphicCapture::Capture && !supersedesCapture(data, run.at, end, false))
        dropOpenUnit(run);
    else if (run.openKnown && run.open.count > 1)
        storeClusterText(terminal, run);
    if (run.units == 0)
        return 0;
    run.starts[run.units] = {run.at, run.used};
    beginRunWrite(terminal, place, place.column + run.used - 1);
    // Every character takes one cell, or two when it is wide: more cells than characters means a
    // wide one. The table step takes no shaped code point.
    const bool anyMulticell = run.used > run.units || isMulticellCell(run.narrow);
    terminal.grid->writeTextRunSpan(place.row, place.column, RowView(run.cells, static_cast<std::size_t>(run.used)),
                                    anyMulticell, run.anyShaping);
    const int lastColumn = place.column + run.starts[run.units - 1].cell;
    placeCursorAfterRun(terminal, place, lastColumn, place.column + run.used);
    recordLastUnit(terminal, run, data);
    return run.at - start;
}

} // namespace Halcyrune::VT
