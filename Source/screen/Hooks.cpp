#include "screen/Hooks.h"

#include "text/Width.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Screen {

namespace {
Hooks installed;
}

void installHooks(const Hooks& hooks)
{
    installed = hooks;
}

const Hooks& hooks()
{
    return installed;
}

void clearImagePlacementsInRows(Terminal& terminal, int top, int bottom)
{
    if (installed.clearImagePlacementsInRows && terminal.imagePlacementCount != 0)
        installed.clearImagePlacementsInRows(terminal, top, bottom);
}

void scrollImagePlacementsUp(Terminal& terminal, int n)
{
    if (installed.scrollImagePlacementsUp && n >= 1 && terminal.imagePlacementCount != 0)
        installed.scrollImagePlacementsUp(terminal, n);
}

bool hasRichTextBlocks(const Terminal& terminal)
{
    return installed.hasRichTextBlocks && installed.hasRichTextBlocks(terminal);
}

void noteRichTextRowsShifted(Terminal& terminal, int top, int bottom, int delta)
{
    if (installed.noteRichTextRowsShifted && hasRichTextBlocks(terminal))
        installed.noteRichTextRowsShifted(terminal, top, bottom, delta);
}

void scrollRichTextBlocksIntoHistory(Terminal& terminal, int n)
{
    if (installed.scrollRichTextBlocksIntoHistory && n > 0 && hasRichTextBlocks(terminal))
        installed.scrollRichTextBlocksIntoHistory(terminal, n);
}

void shiftRichTextBlocks(Terminal& terminal, ScreenMode screen, int delta)
{
    if (installed.shiftRichTextBlocks && delta != 0 && hasRichTextBlocks(terminal))
        installed.shiftRichTextBlocks(terminal, screen, delta);
}

void removeRichTextOverlays(Terminal& terminal)
{
    if (installed.removeRichTextOverlays && hasRichTextBlocks(terminal))
        installed.removeRichTextOverlays(terminal);
}

void reconcileRichTextBlocks(Terminal& terminal)
{
    if (installed.reconcileRichTextBlocks && hasRichTextBlocks(terminal))
        installed.reconcileRichTextBlocks(terminal);
}

void dropPendingMeasurements(Terminal& terminal)
{
    if (installed.dropPendingMeasurements)
        installed.dropPendingMeasurements(terminal);
}

void notifyMousePointerShape(Terminal& terminal)
{
    if (installed.notifyMousePointerShape)
        installed.notifyMousePointerShape(terminal);
}

void linefeed(Terminal& terminal)
{
    if (installed.linefeed)
        installed.linefeed(terminal);
}

void discardGraphicCancellation(Terminal& terminal)
{
    if (installed.discardGraphicCancellation)
        installed.discardGraphicCancellation(terminal);
}

void finishAlignedTabString(Terminal& terminal)
{
    if (installed.finishAlignedTabString)
        installed.finishAlignedTabString(terminal);
}

void disposeAllImages(Terminal& terminal)
{
    if (installed.disposeAllImages)
        installed.disposeAllImages(terminal);
}

void collectAnchoredRows(const Terminal& terminal, FallibleVector<AnchoredRow>& out)
{
    out.clear();
    if (installed.collectAnchoredRows && (terminal.imagePlacementCount != 0 || hasRichTextBlocks(terminal)))
        installed.collectAnchoredRows(terminal, out);
}

void placeAnchoredRows(Terminal& terminal, std::span<const AnchoredRow> rows)
{
    if (installed.placeAnchoredRows && !rows.empty())
        installed.placeAnchoredRows(terminal, rows);
}

void dropAlignedTabString(Terminal& terminal)
{
    if (installed.dropAlignedTabString)
        installed.dropAlignedTabString(terminal);
}

void emitInBandResize(Terminal& terminal)
{
    if (installed.emitInBandResize)
        installed.emitInBandResize(terminal);
}

int proportionalRunCells(Terminal& terminal, std::span<const std::uint32_t> codePoints, const Pen& pen)
{
    if (installed.proportionalRunCells) {
        const std::int32_t measured = installed.proportionalRunCells(terminal, codePoints, pen);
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
