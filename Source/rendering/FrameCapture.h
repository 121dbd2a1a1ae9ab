#pragma once

// One pane's captured frame: everything the cell walk draws, copied out of a live terminal (or out of rows
// a caller holds) while the caller holds the pane's model mutex, so the terminal may change again as soon
// as the capture returns. The frame is reused from capture to capture and copies only what changed.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/ImageDraw.h"
#include "media/RichTextCache.h"

#include "rendering/CellCanvas.h"
#include "rendering/FrameDamage.h"
#include "rendering/FrameRecords.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotGeometry.h"
#include "rendering/InstanceRecords.h"
#include "text/Cell.h"
#include "text/TextStores.h"
#include "media/ImageStore.h"
#include "vt/ImageRecords.h"
#include "vt/SoftFont.h"
#include "vt/TermPalette.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Rendering {

// The fill of selected cells. An opaque fill is painted into the cells by the walk.
struct SelectionFill {
    RGBA color;
    bool opaque = false;
};

// The fill the terminal's and the theme's selection colours give.
SelectionFill selectionFillFor(const FrameSource& source, const TerminalSnapshotOptions& options);

// 64-bit FNV-1a over the code points of a hovered link run: from (firstRow, firstColumn) to (lastRow,
// lastColumn), the rows between from rowStartColumn to rowEndColumn. Odd for any run of at least one row;
// the offset basis when the last row lies before the first.
using CodePointAt = std::uint32_t (*)(std::int32_t row, std::int32_t column, const void* context);
std::uint64_t linkRunTextDigest(std::int32_t firstRow, std::int32_t lastRow, std::int32_t firstColumn,
    std::int32_t lastColumn, std::int32_t rowStartColumn, std::int32_t rowEndColumn, std::int32_t columns,
    CodePointAt codePointAt, const void* context);

// Re-reads rows of the terminal into a captured grid of lineAttributes.size() rows: every row for a full
// refresh; for an incremental plan the captured rows first move as the plan's scroll moved them, then only
// damaged rows are read again. Spans of unequal length, no rows or a cell span that is not a whole number
// of rows do nothing.
void refreshCapturedRows(const Terminal& terminal, const CapturedRowRefresh& plan, std::span<Cell> cells,
    std::span<LineAttribute> lineAttributes, std::span<std::uint8_t> rowMarks);

// The frame source of a live terminal at the view offset (clamped as the view clamps it), its rows not
// filled in.
FrameSource frameSourceOf(const Terminal& terminal);

// Attributes::LinkRun::kindForLinkID of the terminal given as context.
LinkKindResolver terminalLinkKindResolver();

// The code points of a terminal cell's grapheme cluster (context: the terminal).
int terminalClusterCodePoints(const Cell& cell, std::span<std::uint32_t> codePoints, const void* terminal);

class TerminalFrameInputs {
public:
    static constexpr std::int32_t maximumClusterLength = 4096;

    enum class SourceRowStorage : std::uint8_t {
        copy = 0,    // the source rows are the caller's and are copied
        inPlace = 1, // the source rows already are the frame's own
    };
    enum class StatusRowPresence : std::uint8_t { absent = 0, present = 1 };
    enum class SelectionRecolor : std::uint8_t { no = 0, yes = 1 };
    enum class CaptureMode : std::uint8_t { none = 0, inPlace = 1, staged = 2 };

    TerminalFrameInputs();
    ~TerminalFrameInputs();
    TerminalFrameInputs(const TerminalFrameInputs&) = delete;
    TerminalFrameInputs& operator=(const TerminalFrameInputs&) = delete;

    // From a live terminal, re-reading only the rows the plan says changed when it fits this frame.
    bool capture(const Terminal& terminal, const TerminalSnapshotOptions& options, const CellMetrics& metrics,
        const GlyphSlotGeometry& geometry, const CapturedRowRefresh& plan, std::span<const ChromePlacement> chrome);
    bool capture(const Terminal& terminal, const TerminalSnapshotOptions& options, const CellMetrics& metrics,
        const GlyphSlotGeometry& geometry, std::span<const ChromePlacement> chrome);
    // From rows the caller holds.
    bool capture(const FrameSource& source, const TerminalSnapshotOptions& options, const CellMetrics& metrics,
        const GlyphSlotGeometry& geometry, std::span<const ChromePlacement> chrome);

    bool captureSource(const FrameSource& source, const TerminalSnapshotOptions& options, const CellMetrics& metrics,
        const GlyphSlotGeometry& geometry, SourceRowStorage storage, std::span<const ChromePlacement> chrome);

    // The clusterResolver of captured frames (context: the frame).
    static int resolveCapturedCluster(const Cell& cell, std::span<std::uint32_t> codePoints, const void* context);

    // The damage extended by the rows whose presentation changed since the last capture: `damage` itself
    // when nothing is added, the frame's scratch of `rows` bytes when rows are added, null for null.
    const std::uint8_t* damageIncludingPresentation(const std::uint8_t* damage, const TerminalSnapshotOptions& options,
        std::int32_t rows, StatusRowPresence statusRow, const SelectionFill& fill, std::int32_t scrollDelta);
    // Marks in the scratch the rows whose baked selection differs from the new spans.
    void markBakedSelectionRows(std::span<const SelectionRowSpan> spans, SelectionRecolor recolor,
        std::int32_t scrollDelta, std::int32_t rows);

    const BuildInputs& inputs() const { return m_inputs; }
    // The cursor the frame captured, also when the terminal hides it.
    const CursorRenderState& cursorState() const { return m_cursor; }
    bool cursorPresent() const { return m_cursorPresent; }
    CaptureMode captureMode() const { return m_captureMode; }
    bool incrementalCapture() const { return m_incrementalCapture; }
    const std::vector<Cell>& cells() const { return m_cells; }
    std::span<LetterExtent> letterExtents() { return m_letterExtents; }
    std::span<std::uint8_t> letterRows() { return m_letterRows; }
    bool hoverAppliedAtLastCapture() const { return m_hoverAppliedAtLastCapture; }
    // The image quads of the last capture from a terminal, ordered by z; the first belowText of them
    // are drawn under the text.
    std::span<const Image::ImageQuad> imageQuads() const { return m_imageQuads; }
    std::int32_t imageQuadsBelowText() const { return m_imageQuadsBelowText; }
    // The rich-text blocks of the last capture from a terminal: one quad and one drawing each, in the same
    // order; the selection highlights inside them; whether highlights are drawn under the blocks' text;
    // and whether a caret inside a block moved the visible cursor.
    std::vector<RichText::BlockQuad> richTextQuads;
    std::vector<std::shared_ptr<const RichText::BlockDrawing>> richTextDrawings;
    std::vector<RichText::HighlightQuad> richTextHighlights;
    bool richTextHighlightsUnderText = false;
    bool richTextMovedCursor = false;
    // Fills the rich-text lists from the terminal's visible blocks; a caret on the cursor's cell turns the
    // cursor into a bar at the caret. The capture of a terminal calls it.
    void collectRichTextQuads(const Terminal& terminal, const TerminalSnapshotOptions& options);

    // The terminal whose hyperlink table names the schemes of linked cells in the captures that follow
    // (`capture` of a terminal sets it itself); null for none.
    void readLinkSchemesFrom(const Terminal* terminal) { m_linkTerminal = terminal; }

private:
    struct HoverRun {
        bool active = false;
        std::uint16_t linkId = 0;
        std::int32_t firstRow = 0;
        std::int32_t lastRow = -1;
        std::int32_t firstColumn = 0;
        std::int32_t lastColumn = -1;
        std::int32_t rowStartColumn = 0;
        std::int32_t rowEndColumn = -1;
        friend bool operator==(const HoverRun&, const HoverRun&) = default;
    };
    static HoverRun hoverOf(const TerminalSnapshotOptions& options);

    void resetFrame(const GlyphSlotGeometry& geometry);
    bool prepareTerminalRows(bool staged, std::int32_t rows, std::int32_t columns);
    void copyCells(const FrameSource& source, const std::uint8_t* damage, std::int32_t scrollOffset,
        bool statusRow, SourceRowStorage storage);
    void copyRowVectors(const FrameSource& source, SourceRowStorage storage);
    void copySoftFont(const VT::SoftFont* font);
    void copyImages(const FrameSource& source, std::int32_t scrollOffset, const CellMetrics& metrics);
    void collectImages(const Terminal& terminal, const TerminalSnapshotOptions& options);
    void captureClusters(const FrameSource& source);
    void applyCellMetrics(const CellMetrics& metrics, const TerminalSnapshotOptions& options);
    RGBA linkColorFor(const TerminalSnapshotOptions& options);
    float focusedMatchAge(std::int32_t matchId, Ticks now);
    void placeCursor(const FrameSource& source, const TerminalSnapshotOptions& options, std::int32_t scrollOffset,
        bool statusRow);
    void fillInputs(const FrameSource& source, const TerminalSnapshotOptions& options, std::int32_t scrollOffset);
    // The per-cell link map of the captured cells: only the damaged rows and the status row again when the
    // capture is incremental and the hover's standing is unchanged, else every row.
    void buildLinkCellMap(const TerminalSnapshotOptions& options, std::int32_t rows, std::int32_t columns,
        bool statusRow, const std::uint8_t* damage);

    BuildInputs m_inputs;
    CursorRenderState m_cursor;
    bool m_cursorPresent = false;
    bool m_cursorIntoInputs = false;

    // Rows: the frame's own and the staging twin that chrome and a status row are drawn over.
    std::vector<Cell> m_cells;
    std::vector<LineAttribute> m_lineAttributes;
    std::vector<std::uint8_t> m_rowFlags;
    std::vector<std::uint8_t> m_rowMarks;
    std::vector<Cell> m_stagingCells;
    std::vector<LineAttribute> m_stagingLineAttributes;
    std::vector<std::uint8_t> m_stagingRowMarks;
    bool m_rowMarksPresent = false;
    std::vector<LetterExtent> m_letterExtents;
    std::vector<std::uint8_t> m_letterRows;

    std::vector<std::uint8_t> m_linkCellStorage;
    std::vector<std::uint8_t> m_presentationDamage;
    std::vector<std::uint8_t> m_damage;

    std::vector<SelectionRowSpan> m_selectionSpans;
    std::vector<SelectionRowSpan> m_searchMatchSpans;
    std::vector<SelectionRowSpan> m_otherSearchMatchSpans;
    std::vector<SelectionRowSpan> m_triggerHighlightSpans;
    std::vector<SelectionRowSpan> m_hiliteRegionSpans;
    std::vector<SelectionRowSpan> m_bakedSelection;
    RGBA m_bakedSelectionFill;
    std::vector<std::int32_t> m_bakedRowRecords; // six values a row
    std::vector<std::uint8_t> m_bakedRowCounts;

    bool m_focusedMatchValid = false;
    std::int32_t m_focusedMatchId = 0;
    Ticks m_focusedMatchStart = 0;

    TermPalette m_palette;
    bool m_palettePresent = false;
    bool m_paletteTrusted = false;
    std::uint64_t m_paletteGeneration = 0;
    bool m_linkColorValid = false;
    std::uint8_t m_linkColor[3] = {};
    TextSizeTable m_textSizes;
    bool m_textSizesPresent = false;

    std::vector<std::uint32_t> m_clusterStarts; // per cell, all ones = none
    std::vector<std::uint16_t> m_clusterLengths;
    std::vector<std::uint32_t> m_clusterPool;

    // Copies of the terminal's image slots, whose pixels are the store's own, held while the frame may
    // draw them, and of its placements.
    std::array<Image::TerminalImage, Image::imageSlotCount> m_imageCopies {};
    std::array<Image::PixelHold, Image::imageSlotCount> m_imageHolds;
    std::array<Image::TerminalImagePlacement, Image::placementCapacity> m_placementCopies {};
    bool m_imagesPresent = false;
    bool m_placementsPresent = false;
    std::vector<Image::ImageQuad> m_imageQuads;
    std::int32_t m_imageQuadsBelowText = 0;

    std::unique_ptr<VT::SoftFont> m_softFont;
    std::uint32_t m_retiredSoftFontGeneration = 0;

    GlyphSlotGeometry m_slotGeometry;
    CellMetrics m_cellMetrics;

    // What the next capture compares with.
    std::int32_t m_lastFirstLine = 0;
    std::int32_t m_lastScrollOffset = 0;
    std::uint64_t m_lastContentRevision = 0;
    CaptureMode m_captureMode = CaptureMode::none;
    std::int32_t m_lastRows = 0;
    std::int32_t m_lastColumns = 0;
    bool m_lastHadNoChrome = false;
    bool m_lastStatusRow = false;
    bool m_incrementalCapture = true;
    std::uint8_t m_lastLinkDecoration = 0;
    bool m_builtLinkMap = false;
    const Terminal* m_linkTerminal = nullptr; // the terminal a capture reads, while it runs
    HoverRun m_lastHover;
    bool m_hoverAppliedAtLastCapture = false;
    std::uint64_t m_lastToken = 0;
};

} // namespace Halcyrune::Rendering
