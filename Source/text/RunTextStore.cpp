/*
 * Keeps run texts under 1-based ids and recycles the ids of freed runs. Equal texts are not
 * shared: each successful intern takes its own id.
 */
#include "text/TextStores.h"

#include <algorithm>
#include <cstdlib>

namespace Halcyrune {

std::uint16_t RunTextStore::intern(std::span<const std::uint32_t> codePoints)
{
    const std::uint64_t n = codePoints.size();
    // Comparing with the remaining room avoids overflow in a sum, and the min keeps the
    // subtraction from wrapping.
    if (n == 0 || n > maximumCodePoints - std::min(totalCodePoints, maximumCodePoints))
        return 0;
    if (freeIds.empty() && runs.size() >= maximumRuns)
        return 0;

    // The copy is made before an id is taken, so refused memory leaves the store unchanged.
    FallibleVector<std::uint32_t> copy;
    if (!copy.tryAssign(codePoints.begin(), codePoints.end()))
        return 0;

    std::uint16_t id;
    if (!freeIds.empty()) {
        id = freeIds.back();
        freeIds.pop_back();
    } else {
        if (runs.size() > maximumRuns - 1 || !runs.tryEmplaceBack())
            return 0;
        id = static_cast<std::uint16_t>(runs.size());
    }
    runs[id - 1] = std::move(copy);
    totalCodePoints += n;
    return id;
}

void RunTextStore::retainOnly(std::span<const std::uint64_t> keep)
{
    // Reserving first means that a refusal leaves every run in place instead of stopping a
    // half-done sweep.
    if (!freeIds.tryReserve(runs.size()))
        return;
    const auto kept = [&](std::uint64_t id) {
        const std::uint64_t word = id / 64;
        // Id 70 is bit 6 of word 1. Ids beyond the end of keep count as not kept.
        return id <= maximumRuns && word < keep.size() && (keep[word] >> (id % 64) & 1) != 0;
    };
    for (std::uint64_t id = 1; id <= runs.size(); ++id) {
        FallibleVector<std::uint32_t>& run = runs[id - 1];
        if (run.empty() || kept(id))
            continue;
        totalCodePoints -= run.size();
        run = FallibleVector<std::uint32_t>();
        // Room for every id was reserved above.
        if (!freeIds.tryPushBack(static_cast<std::uint16_t>(id)))
            std::abort();
    }
    // With 40000 code points left the threshold is 80000; with 10000 it stays at 65536.
    sweepThreshold = std::max<std::uint64_t>(initialSweepThreshold, 2 * totalCodePoints);
}

std::span<const std::uint32_t> RunTextStore::codePointsOf(std::uint16_t id) const
{
    if (id == 0 || id > runs.size())
        return {};
    const FallibleVector<std::uint32_t>& run = runs[id - 1];
    return {run.data(), static_cast<std::size_t>(run.size())};
}

} // namespace Halcyrune
