#include "rendering/SizedBlockWindows.h"

#include <limits>

#include "rendering/GlyphSlotCache.h"

namespace Halcyrune::Rendering {

namespace {

// One cell may fetch windows of several kinds in a build (its background's coverage, its glyph's tiles, a
// wide glyph's windows): each kind keeps an entry of its own, so that the block's next cell still finds
// them. Kinds that never meet in one cell share an entry.
constexpr std::uint64_t kindLanes = 4;

constexpr std::uint64_t laneOf(SizedWindowKind kind)
{
    switch (kind) {
    case SizedWindowKind::doubleSizeLine:
    case SizedWindowKind::cellCoverage:
    case SizedWindowKind::doubleLineCellCoverage:
        return 0;
    case SizedWindowKind::wideCellWindows:
    case SizedWindowKind::wideScaledTiles:
        return 1;
    case SizedWindowKind::scaledTiles:
        return 2;
    case SizedWindowKind::colorTiles:
        return 3;
    }
    return 0;
}

bool sameBlock(const SizedWindowRequest& a, const SizedWindowRequest& b)
{
    return a.blockRow == b.blockRow && a.kind == b.kind && a.firstRow == b.firstRow && a.endRow == b.endRow
        && a.windowsPerRow == b.windowsPerRow && a.glyph == b.glyph;
}

// Fetches every window of the block into the list; false, with the list and the cache as they were, when
// one is missing or the list cannot grow.
bool fetchAll(SizedBlockWindows& windows, GlyphSlotCache* rollback, const SizedWindowRequest& request,
    SizedWindowFetch fetch, const void* context)
{
    const std::uint64_t length = windows.glyphs.size();
    const int mark = rollback ? rollback->assignmentLogLength() : 0;
    for (std::int32_t row = request.firstRow; row < request.endRow; ++row)
        for (std::int32_t column = 0; column < request.windowsPerRow; ++column) {
            const AtlasGlyph window = fetch(context, row, column);
            if (!window.present || !windows.glyphs.tryPushBack(window)) {
                (void)windows.glyphs.tryResize(length);
                if (rollback)
                    rollback->forgetSlotsAssignedSince(mark);
                return false;
            }
        }
    return true;
}

} // namespace

void beginSizedWindowBuild(SizedBlockWindows& windows)
{
    ++windows.generation;
    windows.glyphs.clear();
}

std::optional<std::uint64_t> sizedBlockWindows(SizedBlockWindows& windows, GlyphSlotCache* rollback,
    const SizedWindowRequest& request, SizedWindowFetch fetch, const void* context)
{
    if (request.entry > (std::numeric_limits<std::uint64_t>::max() - kindLanes) / kindLanes)
        return std::nullopt;
    const std::uint64_t index = request.entry * kindLanes + laneOf(request.kind);
    if (index >= windows.entries.size() && !windows.entries.tryResize(index + 1))
        return std::nullopt;
    SizedWindowEntry& entry = windows.entries[index];
    if (entry.generation != windows.generation || !sameBlock(entry.request, request)) {
        entry.generation = windows.generation;
        entry.request = request;
        entry.firstWindow = windows.glyphs.size();
        entry.ok = fetchAll(windows, rollback, request, fetch, context);
    }
    if (!entry.ok)
        return std::nullopt;
    return entry.firstWindow;
}

} // namespace Halcyrune::Rendering
