/*
 * Gives each code point a property byte and uses it to decide, one code point at a time, whether
 * the next one continues the current grapheme cluster. Class ranges are collected and sorted, then
 * packed into a two-stage table, with a binary search over the same ranges as fallback. During
 * static initialisation those break bytes are merged with width bytes into the deduplicated blocks
 * that unicodePropsOf reads. Segmentation starts with graphemeStateReset, then graphemeExtends is
 * called for each adjacent pair, with GraphemeState carrying what one pair alone cannot tell.
 */
#include "text/GraphemeBreak.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "text/TwoStageTable.h"
#include "text/UnicodeTables.h"
#include "text/Width.h"

namespace Halcyrune::Unicode {

namespace detail {
namespace {
// One block of zeros stands in until fillUnicodeProps has run: unicodePropsBlockOf starts out
// zeroed, so each lookup lands in this block.
constexpr std::uint8_t noProperties[256] = {};
int filledBlocks = 0;
} // namespace
std::uint16_t unicodePropsBlockOf[0x110000 >> 8];
std::uint8_t const* unicodePropsBlocks = noProperties;
int unicodePropsBlockCount()
{
    return filledBlocks;
}
} // namespace detail

namespace {

using detail::ClassRange;
using detail::CodePointRange;

constexpr int stage1Size = 0x110000 >> 8;
constexpr int maxBlocks = 160;
constexpr int maxClassRanges = 1024;

// The classes too small to need generated tables.
constexpr ClassRange literalClassRanges[] = {
    {0x0600, 0x0605, GraphemePrepend}, {0x06DD, 0x06DD, GraphemePrepend}, {0x070F, 0x070F, GraphemePrepend},
    {0x0890, 0x0891, GraphemePrepend}, {0x08E2, 0x08E2, GraphemePrepend}, {0x0D4E, 0x0D4E, GraphemePrepend},
    {0x110BD, 0x110BD, GraphemePrepend}, {0x110CD, 0x110CD, GraphemePrepend},
    {0x111C2, 0x111C3, GraphemePrepend}, {0x113D1, 0x113D1, GraphemePrepend},
    {0x1193F, 0x1193F, GraphemePrepend}, {0x11941, 0x11941, GraphemePrepend},
    {0x11A84, 0x11A89, GraphemePrepend}, {0x11D46, 0x11D46, GraphemePrepend},
    {0x11F02, 0x11F02, GraphemePrepend},
    {0x1100, 0x115F, GraphemeL}, {0xA960, 0xA97C, GraphemeL},
    {0x1160, 0x11A7, GraphemeV}, {0xD7B0, 0xD7C6, GraphemeV}, {0x16D63, 0x16D63, GraphemeV},
    {0x16D67, 0x16D6A, GraphemeV},
    {0x11A8, 0x11FF, GraphemeT}, {0xD7CB, 0xD7FB, GraphemeT},
    {0x200D, 0x200D, GraphemeZWJ},
    {0x1F1E6, 0x1F1FF, GraphemeRegionalIndicator},
    {0xAC00, 0xD7A3, GraphemeHangulSyllable},
};

ClassRange graphemeClassRanges[maxClassRanges];
int graphemeClassRangeCount = 0;
std::uint16_t graphemeTrieStage1[stage1Size];
std::uint8_t graphemeTrieStage2[maxBlocks * 256];
// Stays false when the ranges do not fit the table; lookups then go through searchRawByte.
bool graphemeTrieBuilt = false;

void addClassRange(std::uint32_t first, std::uint32_t last, std::uint8_t value)
{
    if (graphemeClassRangeCount < maxClassRanges)
        graphemeClassRanges[graphemeClassRangeCount++] = {first, last, value};
}

void addClassRanges(const CodePointRange* ranges, std::size_t count, std::uint8_t value)
{
    for (std::size_t i = 0; i < count; ++i)
        addClassRange(ranges[i].first, ranges[i].last, value);
}

void collectClassRanges()
{
    addClassRanges(detail::extend, detail::extendCount, GraphemeExtend);
    addClassRanges(detail::spacingMark, detail::spacingMarkCount, GraphemeSpacingMark);
    for (const ClassRange& range : literalClassRanges)
        addClassRange(range.first, range.last, range.value);
    addClassRanges(detail::incbConsonant, detail::incbConsonantCount, GraphemeIncbConsonant);
    // Insertion sort: stable, and the list is short and built once.
    for (int i = 1; i < graphemeClassRangeCount; ++i) {
        ClassRange moving = graphemeClassRanges[i];
        int j = i;
        // The strict comparison keeps ranges with equal starts in the order they were collected,
        // and the table writer below lets the later one overwrite.
        for (; j > 0 && graphemeClassRanges[j - 1].first > moving.first; --j)
            graphemeClassRanges[j] = graphemeClassRanges[j - 1];
        graphemeClassRanges[j] = moving;
    }
}

void buildGraphemeBreakTrie()
{
    collectClassRanges();
    // Both cursors live across the callback's calls and only move forward, so blocks have to be
    // requested in ascending order of base.
    int classAt = 0;
    std::size_t pictAt = 0;
    graphemeTrieBuilt = detail::buildTwoStageTable(
        graphemeTrieStage1, stage1Size, graphemeTrieStage2, maxBlocks, 0,
        [&](std::uint32_t base, std::uint8_t* scratch) {
            const std::uint32_t blockLast = base + 255;
            bool touched = false;
            // Skips ranges that end before this block. A range reaching past the block stays
            // current: U+AC00..U+D7A3 serves 44 blocks in a row.
            while (classAt < graphemeClassRangeCount && graphemeClassRanges[classAt].last < base)
                ++classAt;
            for (int i = classAt; i < graphemeClassRangeCount && graphemeClassRanges[i].first <= blockLast; ++i) {
                const ClassRange& range = graphemeClassRanges[i];
                // Sorting is by first, so a short range behind a long one may already have ended
                // before this block.
                if (range.last < base)
                    continue;
                for (std::uint32_t cp = std::max(range.first, base); cp <= std::min(range.last, blockLast); ++cp)
                    scratch[cp - base] = range.value;
                touched = true;
            }
            // Bit 7 is added after the classes, because the loop above assigns whole bytes and
            // would erase it.
            touched |= detail::applyRanges(detail::extPict, detail::extPictCount, pictAt, base,
                                           [&](std::uint32_t i) { scratch[i] |= 0x80; });
            return touched;
        });
}

bool ensureGraphemeTrie()
{
    // The local static makes the build run once even when several threads arrive together. A
    // failed build is not retried; its result stays in graphemeTrieBuilt.
    static const bool graphemeTrieOnce = (buildGraphemeBreakTrie(), true);
    return graphemeTrieOnce && graphemeTrieBuilt;
}

std::uint8_t searchRawByte(std::uint32_t cp)
{
    const ClassRange* begin = graphemeClassRanges;
    const ClassRange* end = graphemeClassRanges + graphemeClassRangeCount;
    // Finds the first range starting after cp, so the one before it is the candidate, and cp must
    // still lie at or below its last.
    const ClassRange* it = std::upper_bound(begin, end, cp,
        [](std::uint32_t value, const ClassRange& range) { return value < range.first; });
    std::uint8_t raw = (it != begin && cp <= (it - 1)->last) ? (it - 1)->value : 0;
    // U+00A9 is the lowest Extended_Pictographic code point, so anything below it can skip the
    // second search.
    if (cp >= 0xA9 && detail::inRanges(detail::extPict, detail::extPictCount, cp))
        raw |= 0x80;
    return raw;
}

std::uint8_t rawBreakByte(std::uint32_t cp)
{
    if (ensureGraphemeTrie() && cp <= 0x10FFFF)
        return graphemeTrieStage2[graphemeTrieStage1[cp >> 8] * 256 + (cp & 0xFF)];
    return searchRawByte(cp);
}

// Without a table the result is 0xFFFFFFFF, which fails the maxBlocks test in fillUnicodeProps and
// makes it work out each block byte by byte.
std::uint32_t graphemeBlockIndex(int u)
{
    return ensureGraphemeTrie() ? graphemeTrieStage1[u] : 0xFFFFFFFF;
}

// A range of code points whose break block and width block both match an earlier range's shares that
// range's block; the others are filled code point by code point and stored once their bytes are known.
void fillUnicodeProps()
{
    // Indexed by break block * 256 + width block; each entry is the first u that had this pair, or
    // -1.
    std::vector<int> firstBlockOfPair(maxBlocks * 256, -1);
    std::vector<std::uint8_t> blocks;
    for (int u = 0; u < stage1Size; ++u) {
        const std::uint32_t base = static_cast<std::uint32_t>(u) << 8;
        std::uint32_t breakBlock = graphemeBlockIndex(u);
        std::uint32_t widthBlock = Width::propertyBlockIndex(base);
        int* earlier = nullptr;
        if (breakBlock < maxBlocks && widthBlock < 256) {
            earlier = &firstBlockOfPair[breakBlock * 256 + widthBlock];
            if (*earlier >= 0) {
                detail::unicodePropsBlockOf[u] = detail::unicodePropsBlockOf[*earlier];
                continue;
            }
            *earlier = u;
        }
        std::uint8_t block[256];
        for (std::uint32_t cp = base; cp <= base + 255; ++cp) {
            std::uint8_t h = rawBreakByte(cp);
            std::uint8_t w = Width::widthByte(cp) & 7;
            // Moves the class from bits 0-3 to bits 3-6 to make room for three width bits: class 5
            // with width bits 2 gives 5 << 3 | 2 = 0x2A.
            block[cp - base] = static_cast<std::uint8_t>((h & 0x80) | ((h & 0x0F) << 3) | w);
        }
        // Starts as the index a new block would get, and keeps that value when no stored block has
        // the same bytes. Different pairs can still produce equal blocks, hence the byte
        // comparison.
        std::size_t index = blocks.size() / 256;
        for (std::size_t at = 0; at < blocks.size(); at += 256)
            if (std::memcmp(blocks.data() + at, block, 256) == 0) {
                index = at / 256;
                break;
            }
        if (index == blocks.size() / 256)
            blocks.insert(blocks.end(), block, block + 256);
        detail::unicodePropsBlockOf[u] = static_cast<std::uint16_t>(index);
    }
    // Kept for the whole run: read by every thread until the process ends.
    auto* const kept = new std::uint8_t[blocks.size()];
    std::memcpy(kept, blocks.data(), blocks.size());
    detail::filledBlocks = int(blocks.size() / 256);
    detail::unicodePropsBlocks = kept;
}

// The initialiser exists for its side effect of filling the table before main. Static initialisers
// in other translation units may run earlier and then read zero bytes.
[[maybe_unused]] const bool unicodePropsFilled = (fillUnicodeProps(), true);

constexpr std::uint8_t classOf(std::uint8_t props) { return (props >> 3) & 0x0F; }

bool isControl(std::uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

bool isRegionalIndicator(std::uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Starts the state afresh at a base character with property byte p.
void startBase(GraphemeState& state, std::uint32_t cp, std::uint8_t p)
{
    state.riCount = isRegionalIndicator(cp) ? 1 : 0;
    state.pictographic = (p & 0x80) ? 1 : 0;
    state.zwjArmed = 0;
    state.incb = classOf(p) == GraphemeIncbConsonant ? 1 : 0;
}

// Precomposed syllables come in groups of 28, the first of each having no trailing consonant.
// U+AC00 gives remainder 0 (LV) and accepts V or T; U+AC01 gives 1 (LVT) and accepts only T.
bool hangulJoins(std::uint32_t previous, std::uint8_t c)
{
    if (previous < 0xAC00 || previous > 0xD7A3)
        return false;
    bool lv = (previous - 0xAC00) % 28 == 0;
    return lv ? (c == GraphemeV || c == GraphemeT) : c == GraphemeT;
}

} // namespace

namespace detail {

std::uint8_t graphemeBreakRawByteTrie(std::uint32_t cp) { return rawBreakByte(cp); }

std::uint8_t graphemeBreakRawByteBySearch(std::uint32_t cp)
{
    // Called for its side effect: the search needs the sorted ranges, which are collected during
    // the build.
    ensureGraphemeTrie();
    return searchRawByte(cp);
}

int graphemeTrieBlockCount()
{
    if (!ensureGraphemeTrie())
        return 0;
    int highest = 0;
    for (std::uint16_t block : graphemeTrieStage1)
        highest = std::max<int>(highest, block);
    return highest + 1;
}

int graphemeClassRangeCount()
{
    ensureGraphemeTrie();
    // The qualifier selects the counter variable; unqualified, the name would mean this function.
    return Unicode::graphemeClassRangeCount;
}

} // namespace detail

void graphemeStateReset(GraphemeState& state, std::uint32_t first)
{
    // Nothing up to U+00A8 has a break class or is pictographic, so a zeroed state is right
    // without a lookup. The width bits missing from lastProps do not matter, as only its class is
    // read here.
    if (first <= 0xA8) {
        state = GraphemeState{};
        return;
    }
    std::uint8_t p = unicodePropsOf(first);
    startBase(state, first, p);
    state.lastProps = p;
}

bool graphemeExtends(GraphemeState& state, std::uint32_t previous, std::uint32_t next)
{
    // Controls break on both sides, with CR LF as the one pair that joins. Handling them first
    // lets the Prepend rule further down join whatever follows.
    if (isControl(previous) || isControl(next)) {
        graphemeStateReset(state, next);
        return previous == 0x0D && next == 0x0A;
    }
    const std::uint8_t p = unicodePropsOf(next);
    const std::uint8_t c = classOf(p);
    const std::uint8_t q = state.lastProps;
    state.lastProps = p;

    switch (c) {
    case GraphemeZWJ:
        // Arms only directly after a pictographic sequence. incb is left alone, so a ZWJ between
        // linker and consonant does not end a conjunct.
        state.zwjArmed = state.pictographic;
        state.pictographic = 0;
        state.riCount = 0;
        return true;
    case GraphemeExtend:
        state.zwjArmed = 0;
        if (state.incb != 0)
            graphemeIncbAdvance(state, next);
        state.riCount = 0;
        return true;
    case GraphemeSpacingMark:
        state.riCount = 0;
        state.pictographic = 0;
        state.zwjArmed = 0;
        state.incb = 0;
        return true;
    default:
        break;
    }
    // U+1F468 U+200D U+1F469 stays together: the first sets pictographic, the ZWJ turns that into
    // zwjArmed, and the last joins here. Setting pictographic again lets a further ZWJ extend the
    // sequence.
    if ((p & 0x80) && state.zwjArmed) {
        state.zwjArmed = 0;
        state.riCount = 0;
        state.pictographic = 1;
        return true;
    }

    const std::uint8_t pc = classOf(q);
    // GB9b first, then the Hangul rules GB6 to GB8, all judged by the class of the previous code
    // point.
    bool join = pc == GraphemePrepend
        || (pc == GraphemeL && (c == GraphemeL || c == GraphemeV || c == GraphemeHangulSyllable))
        || (pc == GraphemeV && (c == GraphemeV || c == GraphemeT))
        || (pc == GraphemeHangulSyllable && hangulJoins(previous, c))
        || (pc == GraphemeT && c == GraphemeT);
    // Joins only on an odd count, so indicators pair up: the second raises riCount to 2, the third
    // fails the test and startBase sets the count back to 1.
    if (!join && c == GraphemeRegionalIndicator && pc == GraphemeRegionalIndicator && (state.riCount & 1)) {
        ++state.riCount;
        state.pictographic = 0;
        state.zwjArmed = 0;
        return true;
    }
    // GB9c: a conjunct consonant after consonant and linker stays in the cluster.
    bool conjunct = state.incb == 2 && c == GraphemeIncbConsonant;
    // Must follow the conjunct test, since it overwrites incb. It runs for joined code points too,
    // so a consonant that joined can start the next link of a longer conjunct.
    startBase(state, next, p);
    return join || conjunct;
}

void graphemeIncbAdvance(GraphemeState& state, std::uint32_t cp)
{
    // ZWNJ has class Extend and stays in the cluster, but it ends the conjunct.
    if (cp == 0x200C) {
        state.incb = 0;
        return;
    }
    // The bitmap has one bit per 256 code points and spares most marks the range search. U+094D
    // tests byte 1, bit 1; the upper bound keeps the byte index at 35 or below. Marks that are not
    // linkers leave incb as it was.
    if (cp > 0x11FFF || !(detail::incbBlockBitmap[cp >> 11] & (1u << ((cp >> 8) & 7))))
        return;
    if (detail::inRanges(detail::incbLinker, detail::incbLinkerCount, cp))
        state.incb = 2;
}

} // namespace Halcyrune::Unicode
