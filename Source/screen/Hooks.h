#pragma once

#include "text/FallibleVector.h"
#include "text/RowMeta.h"

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Pen;

namespace Screen {

struct Model;

// An object anchored to a row that a resize moves: image placement i (0..127) or rich-text block n
// of the primary screen (128 + n), with its row relative to the screen top (negative in history).
struct AnchoredRow {
    std::int32_t index = 0;
    std::int32_t row = 0;
};

// Work that components above the screen (images, rich text, pointer shapes, text measuring) do when the
// screen operations move, drop or switch rows or place text. Each model points at its own table (the
// terminal's services); a null hook means the service is absent and the screen operation goes on
// without it (no images or rich-text blocks exist to follow the rows), or does the fallback its
// comment names.
struct Hooks {
    // Drops the active screen's image placements overlapping rows top..bottom.
    void (*clearImagePlacementsInRows)(Model& model, int top, int bottom) = nullptr;
    // Moves the active screen's placements up n rows, dropping those pushed past the history.
    void (*scrollImagePlacementsUp)(Model& model, int n) = nullptr;
    // Whether either screen has rich-text blocks.
    bool (*hasRichTextBlocks)(const Model& model) = nullptr;
    // Rows top..bottom of the active screen moved up by delta (negative: down) inside a region.
    void (*noteRichTextRowsShifted)(Model& model, int top, int bottom, int delta) = nullptr;
    // n rows of the primary screen went into history.
    void (*scrollRichTextBlocksIntoHistory)(Model& model, int n) = nullptr;
    void (*shiftRichTextBlocks)(Model& model, ScreenMode screen, int delta) = nullptr;
    void (*removeRichTextOverlays)(Model& model) = nullptr;
    void (*reconcileRichTextBlocks)(Model& model) = nullptr;
    // Empties the pending rich-text measurements and clears their request number and reply flag.
    void (*dropPendingMeasurements)(Model& model) = nullptr;
    // Reports the pointer shape last requested for the now active screen.
    void (*notifyMousePointerShape)(Model& model) = nullptr;
    // Drops every image, its placements and its data (a terminal going away, a buffer clear).
    void (*disposeAllImages)(Model& model) = nullptr;

    // The in-use image placements and the primary screen's rich-text blocks with their rows.
    void (*collectAnchoredRows)(const Model& model, FallibleVector<AnchoredRow>& out) = nullptr;
    // Gives the listed placements and blocks their new rows.
    void (*placeAnchoredRows)(Model& model, std::span<const AnchoredRow> rows) = nullptr;
    // The cells a proportional run of these code points takes in the pen's style; 0 or less is no
    // answer, and the character widths decide.
    std::int32_t (*proportionalRunCells)(Model& model, std::span<const std::uint32_t> codePoints,
                                         const Pen& pen) = nullptr;

    // Questions the emulation around the model answers; every terminal's table sets them.
    // Finished lines are evaluated one by one (output triggers, auto print): no lane may skip them.
    bool (*linesAreEvaluated)(const Model& model) = nullptr;
    // The screen's text was replaced wholesale (a buffer clear): REP has nothing left to repeat.
    void (*printedTextReplaced)(Model& model) = nullptr;
    // A clear the user ran (the buffer, the scrollback, back to a mark) is done.
    void (*bufferCleared)(Model& model) = nullptr;
};

// The calls the screen operations make through the terminal's table; each does nothing while its hook
// is absent.
void clearImagePlacementsInRows(Model& model, int top, int bottom);
void scrollImagePlacementsUp(Model& model, int n);
bool hasRichTextBlocks(const Model& model);
void noteRichTextRowsShifted(Model& model, int top, int bottom, int delta);
void scrollRichTextBlocksIntoHistory(Model& model, int n);
void shiftRichTextBlocks(Model& model, ScreenMode screen, int delta);
void removeRichTextOverlays(Model& model);
void reconcileRichTextBlocks(Model& model);
void dropPendingMeasurements(Model& model);
void notifyMousePointerShape(Model& model);
void disposeAllImages(Model& model);
// Empty without images and rich-text blocks, or when the list cannot be stored.
void collectAnchoredRows(const Model& model, FallibleVector<AnchoredRow>& out);
void placeAnchoredRows(Model& model, std::span<const AnchoredRow> rows);
// The measured cells, 1..1024: the measurer's answer, else the sum of the character widths.
int proportionalRunCells(Model& model, std::span<const std::uint32_t> codePoints, const Pen& pen);

} // namespace Screen
} // namespace Halcyrune
