#pragma once

#include <compare>
#include <cstdint>

namespace Halcyrune {

// A signed 32-bit index that does not mix with indices of another tag or with plain integers.
template <typename Tag>
struct StrongIndex {
    std::int32_t value = 0;

    constexpr StrongIndex() = default;
    constexpr explicit StrongIndex(std::int32_t index) : value(index) {}

    constexpr std::int32_t get() const { return value; }

    constexpr StrongIndex& operator++()
    {
        ++value;
        return *this;
    }
    constexpr StrongIndex& operator--()
    {
        --value;
        return *this;
    }
    friend constexpr StrongIndex operator+(StrongIndex index, std::int32_t delta) { return StrongIndex(index.value + delta); }
    friend constexpr StrongIndex operator-(StrongIndex index, std::int32_t delta) { return StrongIndex(index.value - delta); }
    friend constexpr std::int32_t operator-(StrongIndex a, StrongIndex b) { return a.value - b.value; }
    friend constexpr auto operator<=>(StrongIndex, StrongIndex) = default;
};

struct RowTag {};    // screen rows, 0 = top
struct ColumnTag {}; // columns, 0 = leftmost

using RowIndex = StrongIndex<RowTag>;
using ColumnIndex = StrongIndex<ColumnTag>;

} // namespace Halcyrune
