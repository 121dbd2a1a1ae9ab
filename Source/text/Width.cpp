/*
 * Answers how many columns a code point takes, as a packed byte: the low two bits hold 0, 1 or 2,
 * or 3 for ambiguous, and the bit of value 4 marks emoji presentation. The first query builds a
 * two-stage table from the sorted range lists, and later ones read it with two array accesses. If
 * the table could not be built, or the code point is above U+10FFFF, the same lists are searched
 * directly.
 */
#include "text/Width.h"

#include <algorithm>
#include <cstring>

#include "text/TwoStageTable.h"
#include "text/UnicodeTables.h"

namespace Halcyrune::Unicode {

namespace detail {

bool inRanges(const CodePointRange* ranges, std::size_t count, std::uint32_t codePoint)
{
    const CodePointRange* end = ranges + count;
    const CodePointRange* it = std::upper_bound(ranges, end, codePoint,
        [](std::uint32_t cp, const CodePointRange& range) { return cp < range.first; });
    return it != ranges && codePoint <= (it - 1)->last;
}

// Stored blocks never move, so a returned number stays valid. A full store fails only for new
// content; a repeated block is still found.
int internBlock(std::uint8_t* blocks, int& blockCount, int maxBlocks, const std::uint8_t* block)
{
    for (int i = 0; i < blockCount; ++i) {
        if (std::memcmp(blocks + i * 256, block, 256) == 0)
            return i;
    }
    if (blockCount == maxBlocks)
        return -1;
    std::memcpy(blocks + blockCount * 256, block, 256);
    return blockCount++;
}

} // namespace detail

namespace Width {

namespace {

using detail::applyRanges;

constexpr int stage1Size = 0x110000 >> 8;
constexpr int maxBlocks = 192;

std::uint16_t widthTrieStage1[stage1Size];
std::uint8_t widthTrieStage2[maxBlocks * 256];
bool widthTrieBuilt = false;

void buildWidthTrie()
{
    // The cursors outlive each callback and only move forward, which works because the builder
    // visits blocks in rising order.
    std::size_t ambiguousAt = 0, zeroAt = 0, wideAt = 0, emojiAt = 0;
    widthTrieBuilt = detail::buildTwoStageTable(
        widthTrieStage1, stage1Size, widthTrieStage2, maxBlocks, 1, [&](std::uint32_t base, std::uint8_t* scratch) {
            // Ambiguous goes first so that the zero-width and wide ranges override it. The results
            // are combined with |= rather than ||, which would skip later calls and lose their
            // writes.
            bool touched = applyRanges(detail::ambiguousRanges, detail::ambiguousRangesCount, ambiguousAt, base,
                                       [&](std::uint32_t i) { scratch[i] |= 3; });
            touched |= applyRanges(detail::zeroWidthRanges, detail::zeroWidthRangesCount, zeroAt, base,
                                   [&](std::uint32_t i) { scratch[i] &= ~3; });
            touched |= applyRanges(detail::wideRanges, detail::wideRangesCount, wideAt, base,
                                   [&](std::uint32_t i) { scratch[i] = (scratch[i] & ~3) | 2; });
            touched |= applyRanges(detail::emojiPresentationRanges, detail::emojiPresentationRangesCount, emojiAt,
                                   base, [&](std::uint32_t i) { scratch[i] |= 4; });
            return touched;
        });
}

bool ensureWidthTrie()
{
    // The static initialiser runs the build once, even when several threads arrive together. A
    // failed build is remembered and not tried again.
    static const bool widthTrieOnce = (buildWidthTrie(), true);
    return widthTrieOnce && widthTrieBuilt;
}

std::uint8_t searchWidthByte(std::uint32_t cp)
{
    std::uint8_t b = 1;
    if (detail::inRanges(detail::zeroWidthRanges, detail::zeroWidthRangesCount, cp))
        b = 0;
    else if (detail::inRanges(detail::wideRanges, detail::wideRangesCount, cp))
        b = 2;
    else if (detail::inRanges(detail::ambiguousRanges, detail::ambiguousRangesCount, cp))
        b = 3;
    // The bound spares low code points a search, so it must not lie above the first range of the
    // emoji list.
    if (cp >= 0x231A && detail::inRanges(detail::emojiPresentationRanges, detail::emojiPresentationRangesCount, cp))
        b |= 4;
    return b;
}

} // namespace

std::uint8_t widthByte(std::uint32_t cp)
{
    std::uint8_t b;
    if (ensureWidthTrie() && cp <= 0x10FFFF)
        b = widthTrieStage2[widthTrieStage1[cp >> 8] * 256 + (cp & 0xFF)];
    else
        b = searchWidthByte(cp);
    // Emoji presentation forces width 2 and keeps its flag: 5 becomes 6.
    if (b & 4)
        b = (b & ~3) | 2;
    return b;
}

// Block numbers stay below maxBlocks, so 0xFFFFFFFF cannot be mistaken for one.
std::uint32_t propertyBlockIndex(std::uint32_t cp)
{
    if (cp > 0x10FFFF || !ensureWidthTrie())
        return 0xFFFFFFFF;
    return widthTrieStage1[cp >> 8];
}

} // namespace Width

namespace detail {

// Width lookup by binary search alone, for checking the two-stage table.
std::uint8_t widthByteBySearch(std::uint32_t cp)
{
    std::uint8_t b = Width::searchWidthByte(cp);
    return (b & 4) ? (b & ~3) | 2 : b;
}

int widthTrieBlockCount()
{
    // Builds the table if needed. Blocks are numbered without gaps and each is referenced when
    // stored, so the highest number plus one is the count.
    Width::ensureWidthTrie();
    int highest = 0;
    for (std::uint16_t block : Width::widthTrieStage1)
        highest = std::max<int>(highest, block);
    return Width::widthTrieBuilt ? highest + 1 : 0;
}

} // namespace detail

} // namespace Halcyrune::Unicode
