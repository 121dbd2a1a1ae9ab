#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Halcyrune::Linux {

// The pixel rows an atlas upload copies: the first row and the count (0 for nothing).
struct AtlasBand {
    int32_t firstRow = 0;
    int32_t rowCount = 0;
};

// The slots of an atlas written since its last upload, as the range [first, last] in slot order. A new
// atlas is due whole; after an upload the range is empty (first above last).
struct AtlasDirtySlots {
    static constexpr int32_t wholeAtlas = INT32_MAX;

    int32_t first = 0;
    int32_t last = wholeAtlas;

    bool whole() const { return last == wholeAtlas; }
    bool empty() const { return last < first; }
    void markWhole()
    {
        first = 0;
        last = wholeAtlas;
    }
    void widen(int32_t slot)
    {
        first = std::min(first, slot);
        if (whole())
            return; // the whole atlas is due already
        last = std::max(last, slot);
    }
    void clear()
    {
        first = wholeAtlas;
        last = -1;
    }

    // The rows of an atlas of `atlasHeight` rows, `columns` slots of `slotHeight` rows to a row of slots,
    // that hold the range: all of them until the atlas was first uploaded or while it is due whole.
    AtlasBand band(bool uploaded, int32_t slotHeight, int32_t columns, int32_t atlasHeight) const
    {
        if (!uploaded || whole())
            return { 0, atlasHeight };
        if (slotHeight <= 0 || columns <= 0 || atlasHeight <= 0 || first < 0 || first > last)
            return {};
        const int64_t top = int64_t { slotHeight } * (first / columns);
        const int64_t end = std::min<int64_t>(int64_t { slotHeight } * (last / columns + 1), atlasHeight);
        if (top >= atlasHeight)
            return {};
        return { int32_t(top), int32_t(end - top) };
    }
};

} // namespace Halcyrune::Linux
