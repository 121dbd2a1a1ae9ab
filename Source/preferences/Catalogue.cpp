/*
 * Looks up settings by section and key in tables, and forces numbers read from a configuration
 * into their permitted range. Clamping first looks for a sentinel row, whose exact value passes
 * unchanged, then resolves the row's bounds, taking from the schema whichever ones the row leaves
 * open. Lookups return a pointer into a table, or null when nothing matches, so callers must test
 * the result.
 */
#include "preferences/Catalogue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Halcyrune::Preferences {

namespace {

template <typename Row, std::size_t N>
Row const* findRow(std::array<Row, N> const& table, std::string_view section, std::string_view key)
{
    // A linear scan in which the first match wins; a duplicate row further down would never be
    // found.
    for (Row const& row : table) {
        if (section == row.section && key == row.key)
            return &row;
    }
    return nullptr;
}

SentinelDefault const* sentinelFor(std::string_view section, std::string_view key)
{
    return findRow(Internal::sentinelDefaults, section, key);
}

} // namespace

Schema::Range const* Schema::rangeFor(std::string_view section, std::string_view key)
{
    return findRow(ranges, section, key);
}

WriteDescriptor const* descriptorFor(Key key)
{
    // Null means either a value that isKey rejects or a key without a row.
    if (!isKey(key))
        return nullptr;
    for (WriteDescriptor const& row : writeDescriptors) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

WriteDescriptor const* descriptorFor(std::string_view section, std::string_view key)
{
    for (WriteDescriptor const& row : writeDescriptors) {
        if (section == row.section && key == row.name)
            return &row;
    }
    return nullptr;
}

namespace Internal {

KeyPlacement<std::string> const* stringPlacementFor(std::string_view section, std::string_view key)
{
    return findRow(stringKeys, section, key);
}

KeyPlacement<bool> const* boolPlacementFor(std::string_view section, std::string_view key)
{
    return findRow(boolKeys, section, key);
}

IntKeyPlacement const* intPlacementFor(std::string_view section, std::string_view key)
{
    return findRow(intKeys, section, key);
}

DoubleKeyPlacement const* doublePlacementFor(std::string_view section, std::string_view key)
{
    return findRow(doubleKeys, section, key);
}

IntBounds resolvedBounds(IntKeyPlacement const& row)
{
    Schema::Range const* range = Schema::rangeFor(row.section, row.key);
    IntBounds bounds {row.min, row.max};
    // Each bound is resolved by itself, so a row may fix its minimum and take its maximum from the
    // schema. Truncation drops the fraction: a schema bound of 10.9 becomes 10, and -0.5 becomes
    // 0.
    if (bounds.min == boundFromSchema) {
        bounds.min = range ? static_cast<std::int32_t>(std::trunc(range->min)) : std::numeric_limits<std::int32_t>::min();
    }
    if (bounds.max == boundFromSchema) {
        bounds.max = range ? static_cast<std::int32_t>(std::trunc(range->max)) : std::numeric_limits<std::int32_t>::max();
    }
    return bounds;
}

DoubleBounds resolvedBounds(DoubleKeyPlacement const& row)
{
    Schema::Range const* range = Schema::rangeFor(row.section, row.key);
    DoubleBounds bounds {row.min, row.max};
    // NaN marks a bound left to the schema. It needs isnan, since NaN equals nothing, itself
    // included.
    if (std::isnan(bounds.min))
        bounds.min = range ? range->min : std::numeric_limits<double>::lowest();
    if (std::isnan(bounds.max))
        bounds.max = range ? range->max : std::numeric_limits<double>::max();
    return bounds;
}

std::int32_t clampedOnReading(IntKeyPlacement const& row, std::int64_t value)
{
    if (SentinelDefault const* sentinel = sentinelFor(row.section, row.key)) {
        // Tested before clamping, since a sentinel outside the bounds would otherwise be moved
        // onto one of them.
        if (static_cast<double>(value) == sentinel->value)
            return static_cast<std::int32_t>(value);
    }
    IntBounds const bounds = resolvedBounds(row);
    // Compared as 64-bit numbers so that a huge value written in the file lands on the bound.
    value = std::max<std::int64_t>(value, bounds.min);
    value = std::min<std::int64_t>(value, bounds.max);
    // The bounds are 32-bit, so the clamped value fits: with a maximum of 100, 5000000000 becomes
    // 100.
    return static_cast<std::int32_t>(value);
}

double clampedOnReading(DoubleKeyPlacement const& row, double value)
{
    if (SentinelDefault const* sentinel = sentinelFor(row.section, row.key)) {
        if (value == sentinel->value)
            return value;
    }
    DoubleBounds const bounds = resolvedBounds(row);
    if (value < bounds.min)
        value = bounds.min;
    if (value > bounds.max)
        value = bounds.max;
    return value;
}

} // namespace Internal

} // namespace Halcyrune::Preferences
