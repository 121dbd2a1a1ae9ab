#include "vt/Dispatch.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

struct FinalEntry {
    std::uint8_t final;
    CSIHandler handler;
};

constexpr FinalEntry unprefixedEntries[] = {
    {'m', csiH_sgr},
};

constexpr std::array<CSIPrefixedEntry, 0> prefixedEntries {};

constexpr EscapeEntry escapeEntries[] = {
    {'c', escapeH_ris},
};

constexpr std::array<DCSEntry, 0> dcsEntries {};

constexpr std::array<CSIHandler, 256> buildJumpTable()
{
    std::array<CSIHandler, 256> table {};
    for (const FinalEntry& entry : unprefixedEntries)
        table[entry.final] = entry.handler;
    return table;
}

// Lookups are binary searches, so an entry out of order would silently never match.
static_assert(std::is_sorted(std::begin(prefixedEntries), std::end(prefixedEntries),
                             [](const auto& a, const auto& b) {
                                 return csiKey(a.prefix, a.intermediate, a.final) < csiKey(b.prefix, b.intermediate, b.final);
                             }));
static_assert(std::is_sorted(std::begin(escapeEntries), std::end(escapeEntries),
                             [](const auto& a, const auto& b) { return a.final < b.final; }));
static_assert(std::is_sorted(std::begin(dcsEntries), std::end(dcsEntries), [](const auto& a, const auto& b) {
    return dcsKey(a.intermediate, a.final) < dcsKey(b.intermediate, b.final);
}));

} // namespace

constinit const std::array<CSIHandler, 256> cSIJumpTable = buildJumpTable();
constinit const std::span<const CSIPrefixedEntry> csiPrefixedHandlers {prefixedEntries};
constinit const std::span<const EscapeEntry> escapeHandlers {escapeEntries};
constinit const std::span<const DCSEntry> dcsHandlers {dcsEntries};

} // namespace Halcyrune::VT
