#include "screen/Hooks.h"

#include "text/Width.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Screen {

namespace {

const Hooks& hooksOf(const Terminal& terminal)
{
    return terminal.services->screen;
}

} // namespace

void clearImagePlacementsInRows(Terminal& terminal, int top, int bottom)
{
    const Hooks& table = hooksOf(terminal);
    if (table.clearImagePlacementsInRows && terminal.imagePlacementCount != 0)
        table.clearImagePlacementsInRows(terminal, top, bottom);
}

void scrollImagePlacementsUp(Terminal& terminal, int n)
{
    const Hooks& table = hooksOf(terminal);
    if (table.scrollImagePlacementsUp && n >= 1 && terminal.imagePlacementCount != 0)
        table.scrollImagePlacementsUp(terminal, n);
}

bool hasRichTextBlocks(const Terminal& terminal)
{
    const Hooks& table = hooksOf(terminal);
    return table.hasRichTextBlocks && table.hasRichTextBlocks(terminal);
}

void noteRichTextRowsShifted(Terminal& terminal, int top, int bottom, int delta)
{
    const Hooks& table = hooksOf(terminal);
    if (table.noteRichTextRowsShifted && hasRichTextBlocks(terminal))
        table.noteRichTextRowsShifted(terminal, top, bottom, delta);
}

void scrollRichTextBlocksIntoHistory(Terminal& terminal, int n)
{
    const Hooks& table = hooksOf(terminal);
    if (table.scrollRichTextBlocksIntoHistory && n > 0 && hasRichTextBlocks(terminal))
        table.scrollRichTextBlocksIntoHistory(terminal, n);
}

void shiftRichTextBlocks(Terminal& terminal, ScreenMode screen, int delta)
{
    const Hooks& table = hooksOf(terminal);
    if (table.shiftRichTextBlocks && delta != 0 && hasRichTextBlocks(terminal))
        table.shiftRichTextBlocks(terminal, screen, delta);
}

void removeRichTextOverlays(Terminal& terminal)
{
    const Hooks& table = hooksOf(terminal);
    if (table.removeRichTextOverlays && hasRichTextBlocks(terminal))
        table.removeRichTextOverlays(terminal);
}

void reconcileRichTextBlocks(Terminal& terminal)
{
    const Hooks& table = hooksOf(terminal);
    if (table.reconcileRichTextBlocks && hasRichTextBlocks(terminal))
        table.reconcileRichTextBlocks(terminal);
}

void dropPendingMeasurements(Terminal& terminal)
{
    const Hooks& table = hooksOf(terminal);
    if (table.dropPendingMeasurements)
        table.dropPendingMeasurements(terminal);
}

void notifyMousePointerShape(Terminal& terminal)
{
    const Hooks& table = hooksOf(terminal);
    if (table.notifyMousePointerShape)
        table.notifyMousePointerShape(terminal);
}

void disposeAllImages(Terminal& terminal)
{
    const Hooks& table = hooksOf(terminal);
    if (table.disposeAllImages)
        table.disposeAllImages(terminal);
}

void collectAnchoredRows(const Terminal& terminal, FallibleVector<AnchoredRow>& out)
{
    const Hooks& table = hooksOf(terminal);
    out.clear();
    if (table.collectAnchoredRows && (terminal.imagePlacementCount != 0 || hasRichTextBlocks(terminal)))
        table.collectAnchoredRows(terminal, out);
}

void placeAnchoredRows(Terminal& terminal, std::span<const AnchoredRow> rows)
{
    const Hooks& table = hooksOf(terminal);
    if (table.placeAnchoredRows && !rows.empty())
        table.placeAnchoredRows(terminal, rows);
}

int proportionalRunCells(Terminal& terminal, std::span<const std::uint32_t> codePoints, const Pen& pen)
{
    const Hooks& table = hooksOf(terminal);
    if (table.proportionalRunCells) {
        const std::int32_t measured = table.proportionalRunCells(terminal, codePoints, pen);
        if (measured > 0)
            return std::min(measured, 1024);
    }
    const auto ambiguous = terminal.ambiguousWidth == 2 ? Unicode::Width::AmbiguousWidth::Wide
                                                        : Unicode::Width::AmbiguousWidth::Narrow;
    int cells = 0;
    for (const std::uint32_t codePoint : codePoints) {
        cells += Unicode::Width::forCodePoint(codePoint, ambiguous);
        if (cells >= 1024)
            return 1024;
    }
    return std::max(cells, 1);
}

} // namespace Halcyrune::Screen
