#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/UnicodeTables.h"

// Building the two-stage lookup tables (a block index per 256 code points, then the shared blocks) that
// width and grapheme queries read. Only the one-time builds include this.
namespace Halcyrune::Unicode::detail {

// Applies every range of a sorted list that overlaps the block starting at base; cursor walks the list once
// over the whole build. Returns whether any range touched the block.
template <typename Apply>
bool applyRanges(const CodePointRange* ranges, std::size_t count, std::size_t& cursor, std::uint32_t base,
                 Apply apply)
{
    const std::uint32_t blockLast = base + 255;
    while (cursor < count && ranges[cursor].last < base)
        ++cursor;
    bool touched = false;
    for (std::size_t i = cursor; i < count && ranges[i].first <= blockLast; ++i) {
        const std::uint32_t from = std::max(ranges[i].first, base);
        const std::uint32_t to = std::min(ranges[i].last, blockLast);
        for (std::uint32_t cp = from; cp <= to; ++cp)
            apply(cp - base);
        touched = true;
    }
    return touched;
}

// Fills stage1 (stage1Size entries) and stage2 (maxBlocks blocks of 256) block by block. Block 0 is all
// defaultValue and serves every block fill(base, block) leaves untouched (returns false for); other
// blocks are shared when equal. False when the blocks do not fit in maxBlocks.
template <typename Fill>
bool buildTwoStageTable(std::uint16_t* stage1, int stage1Size, std::uint8_t* stage2, int maxBlocks,
                        std::uint8_t defaultValue, Fill fill)
{
    std::memset(stage2, defaultValue, 256);
    int blockCount = 1;
    std::uint8_t scratch[256];
    for (int u = 0; u < stage1Size; ++u) {
        std::memset(scratch, defaultValue, sizeof scratch);
        if (!fill(static_cast<std::uint32_t>(u) << 8, scratch)) {
            stage1[u] = 0;
            continue;
        }
        const int block = internBlock(stage2, blockCount, maxBlocks, scratch);
        if (block < 0)
            return false;
        stage1[u] = static_cast<std::uint16_t>(block);
    }
    return true;
}

} // namespace Halcyrune::Unicode::detail
