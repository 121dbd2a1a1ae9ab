#include "rendering/SizedBlockWindows.h"

#include "rendering/GlyphSlotCache.h"

namespace Halcyrune::Rendering {

namespace {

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
    if (request.entry >= windows.entries.size() && !windows.entries.tryResize(request.entry + 1))
        return std::nullopt;
    SizedWindowEntry& entry = windows.entries[request.entry];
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
