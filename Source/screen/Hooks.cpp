/*
 * Forwards the screen operations' requests to the function table that model.hooks points at. Most
 * wrappers first test that their hook is set and that there is work for it, by a placement count,
 * a row count or hasRichTextBlocks, so callers need no checks of their own. model.hooks itself is
 * dereferenced untested and must point at a table; only its entries may be null.
 * proportionalRunCells alone computes an answer when its hook gives none.
 */
#include "screen/Hooks.h"

#include "text/Width.h"
#include "screen/Model.h"

#include <algorithm>

namespace Halcyrune::Screen {


void clearImagePlacementsInRows(Model& model, int top, int bottom)
{
    const Hooks& table = *model.hooks;
    if (table.clearImagePlacementsInRows && model.imagePlacementCount != 0)
        table.clearImagePlacementsInRows(model, top, bottom);
}

void scrollImagePlacementsUp(Model& model, int n)
{
    const Hooks& table = *model.hooks;
    if (table.scrollImagePlacementsUp && n >= 1 && model.imagePlacementCount != 0)
        table.scrollImagePlacementsUp(model, n);
}

bool hasRichTextBlocks(const Model& model)
{
    const Hooks& table = *model.hooks;
    // The rich-text wrappers below ask this first, so a table that leaves this hook null also
    // silences their hooks, even where those are set.
    return table.hasRichTextBlocks && table.hasRichTextBlocks(model);
}

void noteRichTextRowsShifted(Model& model, int top, int bottom, int delta)
{
    const Hooks& table = *model.hooks;
    if (table.noteRichTextRowsShifted && hasRichTextBlocks(model))
        table.noteRichTextRowsShifted(model, top, bottom, delta);
}

void scrollRichTextBlocksIntoHistory(Model& model, int n)
{
    const Hooks& table = *model.hooks;
    if (table.scrollRichTextBlocksIntoHistory && n > 0 && hasRichTextBlocks(model))
        table.scrollRichTextBlocksIntoHistory(model, n);
}

void shiftRichTextBlocks(Model& model, ScreenMode screen, int delta)
{
    const Hooks& table = *model.hooks;
    // Negative deltas pass too; only a shift of 0 is skipped.
    if (table.shiftRichTextBlocks && delta != 0 && hasRichTextBlocks(model))
        table.shiftRichTextBlocks(model, screen, delta);
}

void removeRichTextOverlays(Model& model)
{
    const Hooks& table = *model.hooks;
    if (table.removeRichTextOverlays && hasRichTextBlocks(model))
        table.removeRichTextOverlays(model);
}

void reconcileRichTextBlocks(Model& model)
{
    const Hooks& table = *model.hooks;
    if (table.reconcileRichTextBlocks && hasRichTextBlocks(model))
        table.reconcileRichTextBlocks(model);
}

void dropPendingMeasurements(Model& model)
{
    const Hooks& table = *model.hooks;
    if (table.dropPendingMeasurements)
        table.dropPendingMeasurements(model);
}

void notifyMousePointerShape(Model& model)
{
    const Hooks& table = *model.hooks;
    if (table.notifyMousePointerShape)
        table.notifyMousePointerShape(model);
}

void disposeAllImages(Model& model)
{
    const Hooks& table = *model.hooks;
    // Runs even with no placements, because the hook also drops image data.
    if (table.disposeAllImages)
        table.disposeAllImages(model);
}

void collectAnchoredRows(const Model& model, FallibleVector<AnchoredRow>& out)
{
    const Hooks& table = *model.hooks;
    // Cleared before the test, so a reused list never keeps rows from an earlier call.
    out.clear();
    if (table.collectAnchoredRows && (model.imagePlacementCount != 0 || hasRichTextBlocks(model)))
        table.collectAnchoredRows(model, out);
}

void placeAnchoredRows(Model& model, std::span<const AnchoredRow> rows)
{
    const Hooks& table = *model.hooks;
    if (table.placeAnchoredRows && !rows.empty())
        table.placeAnchoredRows(model, rows);
}

int proportionalRunCells(Model& model, std::span<const std::uint32_t> codePoints, const Pen& pen)
{
    const Hooks& table = *model.hooks;
    if (table.proportionalRunCells) {
        const std::int32_t measured = table.proportionalRunCells(model, codePoints, pen);
        // An answer of 3000 becomes 1024; 0 or less falls through to the character widths.
        if (measured > 0)
            return std::min(measured, 1024);
    }
    const auto ambiguous = model.ambiguousWidth == 2 ? Unicode::Width::AmbiguousWidth::Wide
                                                        : Unicode::Width::AmbiguousWidth::Narrow;
    int cells = 0;
    for (const std::uint32_t codePoint : codePoints) {
        cells += Unicode::Width::forCodePoint(codePoint, ambiguous);
        // Stopping here also keeps the sum from overflowing on long runs: 600 code points of width
        // 2 return at the 512th.
        if (cells >= 1024)
            return 1024;
    }
    // An empty run sums to 0 and still takes 1 cell.
    return std::max(cells, 1);
}

} // namespace Halcyrune::Screen
