/*
 * Captures one terminal frame into storage the capture object owns and points the renderer's build
 * inputs at it. Capturing from a Terminal first refreshes its rows, either straight into the drawn
 * buffers or into a staging set, and then joins the path that a ready-made source takes. That path
 * copies cells, palette and pictures, draws chrome and the status row over the cells, derives the
 * link map and text clusters from the result, and fills the inputs late because they hold pointers
 * into the vectors. The token, capture mode and last-frame values kept between calls decide
 * whether the next capture may redo just its damaged rows.
 */
#include "rendering/FrameCapture.h"

#include "media/ImageStore.h"
#include "rendering/ImageQuads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "rendering/UnifontRasterizer.h"
#include "screen/Hyperlinks.h"
#include "screen/RowViews.h"
#include "vt/LinkColor.h"
#include "vt/Terminal.h"

namespace Halcyrune::Rendering {

namespace {

// HALCYRUNE_METRICS_LOG, read once per process.
bool metricsLogEnabled()
{
    // The presence of the variable is what counts, whatever value it holds.
    static const bool enabled = std::getenv("HALCYRUNE_METRICS_LOG") != nullptr;
    return enabled;
}

// Scales 16 bits to 8 with rounding, by adding about half the divisor first: 200 gives 1 where
// plain truncation would give 0, and 65535 gives 255. The largest sum, 16744193, fits 32 bits.
std::uint8_t narrowChannel(std::uint16_t channel)
{
    return std::uint8_t((std::uint32_t(channel) * 255u + 32768u) / 65535u);
}

ColorRGBA narrowed(const PaletteRGB& color)
{
    return {narrowChannel(color.red), narrowChannel(color.green), narrowChannel(color.blue), 255};
}

// Divides the 16-bit channels directly, so it keeps the precision that narrowed drops.
RGBA wideColor(const PaletteRGB& color, float alpha)
{
    return {color.red / 65535.0f, color.green / 65535.0f, color.blue / 65535.0f, alpha};
}

// The colour the frame's default-background cells show: the caller's when it names one (alpha above 0),
// else the palette's default background, the default foreground in reverse video, opaque. Left at
// nothing, every cell would count as unlike the frame's ground and a black one as see-through.
RGBA frameBackgroundOf(const TerminalSnapshotOptions& options, const TermPalette* palette, bool reverseVideo)
{
    // With no palette to ask, the caller's colour goes back as it is, even with an alpha of 0.
    if (options.backgroundColor.alpha > 0 || !palette)
        return options.backgroundColor;
    const ColorRGBA ground = narrowed(reverseVideo ? palette->defaultForeground : palette->defaultBackground);
    return {ground.red / 255.0f, ground.green / 255.0f, ground.blue / 255.0f, 1};
}

RGBA cursorColorOf(const PaletteRGB& color, float alpha)
{
    return {cursorChannel(color.red), cursorChannel(color.green), cursorChannel(color.blue), alpha};
}

// A null list or a count of zero or less empties the copy; clear keeps the vector's capacity, so a
// selection that comes and goes need not allocate each time.
void copySpans(std::vector<SelectionRowSpan>& into, const SelectionRowSpan* spans, std::int32_t count)
{
    if (!spans || count <= 0)
        into.clear();
    else
        into.assign(spans, spans + count);
}

// The list's pointer and count for the build inputs: null for an empty list.
const SelectionRowSpan* spanPointer(const std::vector<SelectionRowSpan>& spans)
{
    return spans.empty() ? nullptr : spans.data();
}

// The source may be the vector's own storage: a staged terminal capture passes m_rowFlags back in
// as source.rowFlags. Assigning a vector from its own elements is not allowed, so that case
// returns early with the contents already in place.
template <typename T>
void copyBytes(std::vector<T>& into, const T* from, std::size_t count)
{
    if (from == into.data() && into.size() == count)
        return;
    into.assign(from, from + count);
}

} // namespace

// Chooses among three fills. Unless the theme is to be ignored, the terminal's own selection
// colour, or failing that the theme's, is used at 0.62 with the opaque flag set. With the theme
// ignored, the terminal's colour is used at 0.35, and without one a fixed blue at 0.35. The flag
// also makes captureSource remember the selection it drew.
SelectionFill selectionFillFor(const FrameSource& source, const TerminalSnapshotOptions& options)
{
    if (!options.selectionIgnoresTheme && (source.selectionBackgroundSet || options.themeSelectionColor.alpha > 0)) {
        const RGBA& theme = options.themeSelectionColor;
        return {source.selectionBackgroundSet ? wideColor(source.selectionBackground, 0.62f)
                                              : RGBA {theme.red, theme.green, theme.blue, 0.62f},
            true};
    }
    if (source.selectionBackgroundSet)
        return {wideColor(source.selectionBackground, 0.35f), false};
    return {{0.40f, 0.55f, 0.85f, 0.35f}, false};
}

TerminalFrameInputs::TerminalFrameInputs() = default;
TerminalFrameInputs::~TerminalFrameInputs() = default;

// Clears what belongs to a single frame and leaves the buffers and last-frame values that the next
// capture compares with. A terminal capture runs it twice, the second time inside captureSource,
// so anything put into m_inputs between the two would be lost.
void TerminalFrameInputs::resetFrame(const GlyphSlotGeometry& geometry)
{
    m_inputs = BuildInputs {};
    m_cursor = CursorRenderState {};
    m_cursorPresent = false;
    m_cursorIntoInputs = false;
    m_slotGeometry = geometry;
    m_imageQuads.clear();
    m_imageQuadsBelowText = 0;
    richTextQuads.clear();
    richTextDrawings.clear();
    richTextHighlights.clear();
    richTextMovedCursor = false;
}

namespace {

// Whether a frame at `scrollOffset` may draw the slot's picture: a placement of the shown screen covers a
// row in view (a row more each way, as the renderers' cells may differ from the program's), or the
// picture is placed by placeholder cells or over the whole frame.
bool pictureInView(const FrameSource& source, const Image::TerminalImage& slot, std::int32_t scrollOffset,
    const CellMetrics& metrics)
{
    // A slot with a virtual placement counts as in view at every scroll position; without a
    // placement table no other slot can.
    if (slot.hasVirtualPlacement == 1 || !source.placements)
        return slot.hasVirtualPlacement == 1;
    const std::uint8_t screen = source.alternateScreen ? 1 : 0;
    const VT::PixelSize cell {std::uint16_t(metrics.cellWidth), std::uint16_t(metrics.cellHeight)};
    for (int i = 0; i < Image::placementCapacity; ++i) {
        const Image::TerminalImagePlacement& entry = source.placements[i];
        if (entry.used != 1 || entry.imageId != slot.id || entry.screen != screen)
            continue;
        if (source.fullscreenContent || source.edgeToEdge)
            return true;
        // Scrolling back moves a row down the view: row 2 at offset 5 lands on view row 7. In a
        // 24-row view a top of 24 still counts. Going the other way, a picture 3 rows high at row
        // -8 has top -3, and -3 + 3 = 0 still counts, while one row higher does not.
        const std::int64_t top = std::int64_t {scrollOffset} + entry.row;
        if (top <= source.rows && top + Image::placementRowExtent(entry, &slot, cell) >= 0)
            return true;
    }
    return false;
}

} // namespace

void TerminalFrameInputs::copyImages(const FrameSource& source, std::int32_t scrollOffset, const CellMetrics& metrics)
{
    // Without a picture table the copies need blanking just once: m_imagesPresent is set after
    // they are written, so while it is false they are still blank. The holds are dropped in either
    // case.
    if (!source.images) {
        if (m_imagesPresent)
            m_imageCopies.fill(Image::TerminalImage {});
        m_imagesPresent = false;
        for (Image::PixelHold& hold : m_imageHolds)
            hold = Image::PixelHold {};
    } else {
        for (std::size_t i = 0; i < m_imageCopies.size(); ++i) {
            const Image::TerminalImage& slot = source.images[i];
            Image::TerminalImage& copy = m_imageCopies[i];
            // The pixels of the frame drawn: the current one when it has its own, else frame 0.
            const std::uint8_t* pixels = slot.pixels;
            std::uint64_t bytes = slot.byteCount;
            // The frame index is compared with the table size before it is used to index, since a
            // slot may carry a value outside the table.
            if (slot.currentFrame < Image::framesPerImage && slot.frames[slot.currentFrame].present == 1
                && slot.frames[slot.currentFrame].pixels) {
                pixels = slot.frames[slot.currentFrame].pixels;
                bytes = slot.frames[slot.currentFrame].byteCount;
            }
            // Only pictures the frame may draw are held: pictures scrolled away or parked are the store's
            // alone, and go when it lets them go.
            const bool drawable
                = slot.used == 1 && pixels && bytes >= 1 && pictureInView(source, slot, scrollOffset, metrics);
            // The whole slot is copied, which brings the store's frame pointers along. They are
            // wiped at once, so that the copy does not name pixels that its single hold does not
            // cover.
            copy = slot;
            for (Image::ImageFrame& frame : copy.frames)
                frame = Image::ImageFrame {};
            // The copy keeps the slot's other fields but loses its pixels, and the hold is
            // released so that this capture no longer keeps them alive.
            if (!drawable) {
                copy.pixels = nullptr;
                copy.byteCount = 0;
                m_imageHolds[i] = Image::PixelHold {};
                continue;
            }
            // A hold on the same pixels stays as it is; a new one is taken when the picture or its
            // current frame has changed.
            if (m_imageHolds[i].get() != pixels)
                m_imageHolds[i] = Image::PixelHold(pixels);
            copy.pixels = const_cast<std::uint8_t*>(pixels);
            copy.byteCount = static_cast<std::uint32_t>(bytes);
            // Puts back the entry of the frame being drawn, with the same pixels as the slot
            // itself, so both routes to them agree. If frame 2 is current but has no pixels of its
            // own, its entry is marked present and points at the slot's pixels.
            if (slot.currentFrame < Image::framesPerImage) {
                Image::ImageFrame& frame = copy.frames[slot.currentFrame];
                frame = slot.frames[slot.currentFrame];
                frame.present = 1;
                frame.byteCount = static_cast<std::uint32_t>(bytes);
                frame.pixels = copy.pixels;
            }
        }
        m_imagesPresent = true;
    }
    // As with the pictures, the table is blanked once, on the change from present to absent.
    if (source.placements) {
        std::copy(source.placements, source.placements + Image::placementCapacity, m_placementCopies.begin());
        m_placementsPresent = true;
    } else if (m_placementsPresent) {
        m_placementCopies.fill(Image::TerminalImagePlacement {});
        m_placementsPresent = false;
    }
}

// Reads cell metrics, grid origin and frame size from m_inputs, so it must run after captureSource
// has filled them; captureSource also begins by clearing the quads.
void TerminalFrameInputs::collectImages(const Terminal& terminal, const TerminalSnapshotOptions& options)
{
    if (!Image::anyImageStored(terminal))
        return;
    // The list is opened to its full capacity as room for the collector to write into, then cut to
    // the count it returns; a negative count leaves it empty.
    m_imageQuads.resize(Image::placementCapacity);
    const CellMetrics& metrics = m_inputs.cellMetrics;
    const int count = collectImageQuads(terminal, metrics.cellWidth, metrics.cellHeight, m_inputs.gridOrigin.x,
        m_inputs.gridOrigin.y, metrics.deviceScale, options.scrollOffset, m_imageQuads, m_inputs.frameSize.x,
        m_inputs.frameSize.y, metrics.stripRasterScale);
    m_imageQuads.resize(std::size_t(std::max(count, 0)));
    // Ordering comes after the cut, or unused entries would be ordered along with the real ones.
    m_imageQuadsBelowText = Image::orderImageQuadsForDrawing(m_imageQuads);
}

bool TerminalFrameInputs::capture(const Terminal& terminal, const TerminalSnapshotOptions& options,
    const CellMetrics& metrics, const GlyphSlotGeometry& geometry, std::span<const ChromePlacement> chrome)
{
    return capture(terminal, options, metrics, geometry, CapturedRowRefresh {}, chrome);
}

bool TerminalFrameInputs::capture(const FrameSource& source, const TerminalSnapshotOptions& options,
    const CellMetrics& metrics, const GlyphSlotGeometry& geometry, std::span<const ChromePlacement> chrome)
{
    // These rows do not come from a terminal refresh, so the next terminal capture must not build
    // on them; mode none makes it refresh in full.
    m_captureMode = CaptureMode::none;
    // Lets buildLinkCellMap rely on the caller's damage rows.
    m_incrementalCapture = true;
    return captureSource(source, options, metrics, geometry, SourceRowStorage::copy, chrome);
}

// Readies the buffers that the terminal's rows are refreshed into, and reports whether they still
// hold the rows of the last terminal capture. Staging is used when chrome or a status row will be
// drawn over m_cells, so that the uncovered rows survive for the next refresh.
bool TerminalFrameInputs::prepareTerminalRows(bool staged, std::int32_t rows, std::int32_t columns)
{
    bool reusable = m_captureMode != CaptureMode::none;
    // Going to staging copies the rows instead of swapping them, because copyCells may then update
    // just the damaged rows of m_cells and needs the last frame still there. Coming back swaps,
    // since the staging set holds the uncovered rows and m_cells the covered ones.
    if (reusable && staged && m_captureMode == CaptureMode::inPlace) {
        m_stagingCells = m_cells;
        m_stagingLineAttributes = m_lineAttributes;
        m_stagingRowMarks = m_rowMarks;
    } else if (reusable && !staged && m_captureMode == CaptureMode::staged) {
        std::swap(m_cells, m_stagingCells);
        std::swap(m_lineAttributes, m_stagingLineAttributes);
        std::swap(m_rowMarks, m_stagingRowMarks);
    }
    std::vector<Cell>& cells = staged ? m_stagingCells : m_cells;
    std::vector<LineAttribute>& attributes = staged ? m_stagingLineAttributes : m_lineAttributes;
    std::vector<std::uint8_t>& marks = staged ? m_stagingRowMarks : m_rowMarks;
    const std::size_t cellCount = std::size_t(rows) * std::size_t(columns);
    // After a size change the old values sit in the wrong places: going from 80 to 100 columns,
    // cell 80 was the start of row 1 and is now inside row 0. Every row must then be refreshed.
    if (cells.size() != cellCount || attributes.size() != std::size_t(rows) || marks.size() != std::size_t(rows)) {
        cells.resize(cellCount);
        attributes.resize(std::size_t(rows));
        marks.resize(std::size_t(rows));
        reusable = false;
    }
    return reusable;
}

// Decides how much of the last capture can be kept, refreshes the rows, and hands them to
// captureSource as a source that points at this object's own buffers. Pictures and rich text are
// collected afterwards, and the token and mode are recorded last for the next call.
bool TerminalFrameInputs::capture(const Terminal& terminal, const TerminalSnapshotOptions& options,
    const CellMetrics& metrics, const GlyphSlotGeometry& geometry, const CapturedRowRefresh& refresh,
    std::span<const ChromePlacement> chrome)
{
    resetFrame(geometry);
    const std::int32_t rows = terminal.rows;
    const std::int32_t columns = terminal.columns;
    // With nothing to show, the mode and token are forgotten, so the next capture starts from a
    // full refresh.
    if (rows <= 0 || columns <= 0 || !terminal.activeScreen() || !terminal.grid) {
        m_captureMode = CaptureMode::none;
        m_lastToken = 0;
        return false;
    }
    // The status row is later copied as one block of `columns` cells, so one of another width is
    // ignored. captureSource repeats this test, and the two must agree, or the status row would be
    // drawn over rows that were refreshed in place.
    const bool statusRow = options.statusRowCells && options.statusRowColumns == columns;
    const bool staged = hasDrawnChrome(chrome) || statusRow;
    const bool reusable = prepareTerminalRows(staged, rows, columns);
    std::vector<Cell>& cells = staged ? m_stagingCells : m_cells;
    std::vector<LineAttribute>& attributes = staged ? m_stagingLineAttributes : m_lineAttributes;
    std::vector<std::uint8_t>& marks = staged ? m_stagingRowMarks : m_rowMarks;

    FrameSource source = frameSourceOf(terminal);
    const std::int32_t history = source.historyLines;
    const std::int32_t viewOffset
        = Screen::resolvedViewOffset(&terminal, std::clamp(options.scrollOffset, 0, std::max(history, 0)));
    const std::int32_t firstLine = history - viewOffset;

    CapturedRowRefresh plan = refresh;
    // Damage means something only relative to the rows it was measured against, so the view
    // offset, first line and token must all match the last capture. A new line of history, for
    // instance, shifts the first line and forces a full refresh. A base token of 0 skips the token
    // test.
    if (!reusable || plan.viewOffset != viewOffset || plan.firstLine != firstLine
        || (plan.baseToken != 0 && plan.baseToken != m_lastToken)) {
        plan.incremental = false;
        plan.viewOffset = viewOffset;
        plan.firstLine = firstLine;
    }
    // Damage is read one entry per row, so a plan made for another number of rows must not be used
    // as a damage list.
    const bool planFits = plan.incremental && plan.rows == std::uint64_t(rows) && plan.damage;
    if (plan.incremental) {
        if (planFits) {
            // Done before the refresh, so that the rows refreshed and the damage passed on to
            // captureSource come from the same list.
            const SelectionFill fill = selectionFillFor(source, options);
            plan.damage = damageIncludingPresentation(plan.damage, options, rows,
                statusRow ? StatusRowPresence::present : StatusRowPresence::absent, fill, plan.delta);
        }
        m_incrementalCapture = true;
    } else {
        // Also stops buildLinkCellMap from keeping any row of its old map.
        m_incrementalCapture = false;
    }

    refreshCapturedRows(terminal, plan, cells, attributes, marks);
    // Row flags are read again for all rows in each capture, even when just some of the cells are
    // refreshed.
    m_rowFlags.resize(std::size_t(rows));
    for (std::int32_t i = 0; i < rows; ++i)
        m_rowFlags[std::size_t(i)] = Screen::rowFlags(&terminal, firstLine + i);

    // For an in-place capture these are the final buffers already; for a staged one they are the
    // staging set, which captureSource copies into the drawn buffers.
    source.cells = cells.data();
    source.lineAttributes = attributes.data();
    source.rowFlags = m_rowFlags.data();
    // The alternate screen shows no row marks; the null pointer says so, although the vector
    // itself stays filled.
    source.rowMarks = source.alternateScreen ? nullptr : marks.data();

    TerminalSnapshotOptions captured = options;
    // From here on the resolved offset replaces the one asked for, so cells, pictures and cursor
    // are placed for the same view.
    captured.scrollOffset = viewOffset;
    // A caller that wants links styled by kind but names no resolver gets the terminal's own, with
    // this terminal as its context.
    if (captured.perKindLinkStyling && !captured.linkKindOf) {
        captured.linkKindOf = terminalLinkKindResolver();
        captured.linkKindContext = &terminal;
    }
    // Null means that no row can be taken as unchanged: copyCells then copies every cell and the
    // link map is rebuilt.
    captured.damageRows = planFits ? plan.damage : nullptr;

    // Lent for the length of the call, so that buildLinkCellMap can look up a link's kind without
    // a resolver; cleared afterwards so that the pointer does not outlast the terminal.
    m_linkTerminal = &terminal;
    const bool captured_ = captureSource(source, captured, metrics, geometry,
        staged ? SourceRowStorage::copy : SourceRowStorage::inPlace, chrome);
    m_linkTerminal = nullptr;
    if (captured_) {
        collectImages(terminal, captured);
        collectRichTextQuads(terminal, captured);
    }
    // After a failure the token is 0 and the mode none, either of which keeps a later plan based
    // on a real token from being taken as incremental.
    m_lastToken = captured_ ? plan.token : 0;
    m_captureMode = !captured_ ? CaptureMode::none : staged ? CaptureMode::staged : CaptureMode::inPlace;
    return captured_;
}

// Brings m_cells up to date with the source, by damaged rows when it still holds the last frame
// and as a whole otherwise. In-place rows are there already.
void TerminalFrameInputs::copyCells(const FrameSource& source, const std::uint8_t* damage, std::int32_t scrollOffset,
    bool statusRow, SourceRowStorage storage)
{
    if (storage == SourceRowStorage::inPlace)
        return;
    const std::size_t rows = std::size_t(source.rows);
    const std::size_t columns = std::size_t(source.columns);
    // Copying by rows needs an m_cells that still matches the last source: same size, same scroll
    // position and no chrome drawn over it, as chrome may have covered rows that the damage does
    // not list.
    const bool rowsOnly = m_lastHadNoChrome && damage && source.rows == m_lastRows && source.columns == m_lastColumns
        && scrollOffset == m_lastScrollOffset && m_cells.size() == rows * columns;
    if (!rowsOnly) {
        copyBytes(m_cells, source.cells, rows * columns);
        return;
    }
    const auto copyRow = [&](std::size_t row) {
        std::memcpy(m_cells.data() + row * columns, source.cells + row * columns, columns * sizeof(Cell));
    };
    for (std::size_t row = 0; row < rows; ++row)
        if (damage[row])
            copyRow(row);
    // The last frame's status row was written over the bottom row. Now that it is gone, the row
    // beneath must come back even if the source did not change it.
    if (!statusRow && m_lastStatusRow)
        copyRow(rows - 1);
}

void TerminalFrameInputs::copyRowVectors(const FrameSource& source, SourceRowStorage storage)
{
    const std::size_t rows = std::size_t(source.rows);
    // Set before the early return because an in-place capture keeps its marks vector filled even
    // when the source has no marks; fillInputs goes by this flag.
    m_rowMarksPresent = source.rowMarks != nullptr;
    if (storage == SourceRowStorage::inPlace)
        return;
    copyBytes(m_lineAttributes, source.lineAttributes, rows);
    // Flags left over from an earlier source are emptied, and fillInputs then passes null.
    if (source.rowFlags)
        copyBytes(m_rowFlags, source.rowFlags, rows);
    else
        m_rowFlags.clear();
    if (source.rowMarks)
        copyBytes(m_rowMarks, source.rowMarks, rows);
}

// Keeps an own copy of the soft font and replaces it only when the serial changes.
void TerminalFrameInputs::copySoftFont(const VT::SoftFont* font)
{
    // The low 32 bits of the serial serve as the generation, with 0 standing for no font.
    const std::uint32_t generation = font ? std::uint32_t(font->serial) : 0;
    const std::uint32_t held = m_softFont ? std::uint32_t(m_softFont->serial) : 0;
    // A retired generation is reported for one capture: when font 3 gives way to font 5 this frame
    // reports 3, and the next one, still on 5, reports 0.
    m_retiredSoftFontGeneration = 0;
    if (generation == 0) {
        if (m_softFont) {
            m_retiredSoftFontGeneration = held;
            m_softFont.reset();
        }
        return;
    }
    if (!m_softFont) {
        m_softFont = std::make_unique<VT::SoftFont>(*font);
    } else if (held != generation) {
        m_retiredSoftFontGeneration = held;
        *m_softFont = *font;
    }
}

// Stores the code points of multi-character cells in one pool, with a start and a length per cell.
// It goes by position in m_cells, so it must run after chrome and the status row have been drawn
// there.
void TerminalFrameInputs::captureClusters(const FrameSource& source)
{
    m_clusterStarts.clear();
    m_clusterLengths.clear();
    m_clusterPool.clear();
    if (!source.clusterCodePoints)
        return;
    const std::size_t count = m_cells.size();
    const Cell* cells = m_cells.data();
    std::size_t first = 0;
    // Looks for the first cell that refers to a cluster. A frame without one skips the per-cell
    // tables and sets no resolver.
    while (first < count && cells[first].textRef <= 1)
        ++first;
    if (first == count)
        return;
    // Kept per thread for the whole process: a cluster is read through it before it is pooled.
    thread_local std::vector<std::uint32_t> scratch;
    if (scratch.size() < std::size_t(maximumClusterLength))
        scratch.resize(std::size_t(maximumClusterLength));
    // All bits set marks a cell without a cluster; 0 cannot, as it is the start of the first one.
    m_clusterStarts.assign(count, ~std::uint32_t(0));
    m_clusterLengths.assign(count, 0);
    for (std::size_t i = first; i < count; ++i) {
        if (cells[i].textRef <= 1)
            continue;
        // The count returned is cut to the scratch buffer's guaranteed length, so a larger one
        // cannot make the insert read past its end.
        const int written = source.clusterCodePoints(cells[i], scratch, source.clusterContext);
        if (written <= 0)
            continue;
        const std::size_t length = std::min<std::size_t>(std::size_t(written), std::size_t(maximumClusterLength));
        // If cell 3 has two code points and cell 7 has three, their starts are 0 and 2 and the
        // pool ends with five entries.
        m_clusterStarts[i] = std::uint32_t(m_clusterPool.size());
        m_clusterLengths[i] = std::uint16_t(length);
        m_clusterPool.insert(m_clusterPool.end(), scratch.begin(), scratch.begin() + std::ptrdiff_t(length));
    }
    // The resolver finds its data through this object, so the inputs depend on it staying alive
    // and in place.
    m_inputs.clusterResolver = resolveCapturedCluster;
    m_inputs.clusterResolverContext = this;
}

// Finds a cell's cluster by the cell's address within m_cells, so the reference must be to the
// captured cell itself; a copy of it held elsewhere yields 0.
int TerminalFrameInputs::resolveCapturedCluster(const Cell& cell, std::span<std::uint32_t> codePoints,
    const void* context)
{
    const auto* frame = static_cast<const TerminalFrameInputs*>(context);
    if (!frame || frame->m_cells.empty())
        return 0;
    const Cell* first = frame->m_cells.data();
    if (&cell < first || &cell >= first + frame->m_cells.size())
        return 0;
    const std::size_t index = std::size_t(&cell - first);
    if (index >= frame->m_clusterStarts.size() || index >= frame->m_clusterLengths.size())
        return 0;
    const std::uint32_t start = frame->m_clusterStarts[index];
    const std::size_t length = frame->m_clusterLengths[index];
    const std::size_t pool = frame->m_clusterPool.size();
    // Covers both a cell marked as having no cluster and a range that would run past the pool.
    if (start == ~std::uint32_t(0) || start > pool || start + length > pool)
        return 0;
    // A receiver with less room gets the beginning: five code points into a span of three gives
    // three, and the return value says so.
    const std::size_t copied = std::min(length, codePoints.size());
    std::copy_n(frame->m_clusterPool.begin() + std::ptrdiff_t(start), copied, codePoints.begin());
    return int(copied);
}

void TerminalFrameInputs::applyCellMetrics(const CellMetrics& metrics, const TerminalSnapshotOptions& options)
{
    // Starts again from the caller's metrics in each capture, so the scale and the overhang below
    // do not build up from frame to frame.
    m_cellMetrics = metrics;
    // An unset scale would erase every line: it counts as 1.
    const float scale = options.decorationScale > 0 ? options.decorationScale : 1.0f;
    m_cellMetrics.curlyThickness *= scale;
    m_cellMetrics.strikeThickness *= scale;
    m_cellMetrics.alternateStrikeThickness *= scale;
    m_cellMetrics.underlineThickness *= scale;
    m_cellMetrics.alternateUnderlineThickness *= scale;
    m_cellMetrics.underlinePosition += options.underlineOverhang;
    m_cellMetrics.alternateUnderlinePosition += options.underlineOverhang;
    m_cellMetrics.underlineOverhang = options.underlineOverhang;
    m_cellMetrics.skipInkEnabled = options.skipInkEnabled ? 1 : 0;
    m_cellMetrics.extendUnderlineUnderInk = options.extendUnderlineUnderInk ? 1 : 0;
    // A negative radius counts as 0.
    m_cellMetrics.skipInkRadius = options.skipInkRadius > 0 ? options.skipInkRadius : 0;
    m_inputs.cellMetrics = m_cellMetrics;
}

// Returns the caller's link colour if it has an alpha above 0, else one worked out from palette
// entries 4 and 12 and the default colours. The result is cached until captureSource takes in a
// new palette.
RGBA TerminalFrameInputs::linkColorFor(const TerminalSnapshotOptions& options)
{
    const bool chosen = options.linkColor.alpha > 0;
    // With the metrics log on, the palette's answer is worked out and logged even when the
    // caller's colour will be used.
    if ((!chosen || metricsLogEnabled()) && m_palettePresent) {
        const ColorRGBA blue = narrowed(m_palette.colors[4]);
        const ColorRGBA bright = narrowed(m_palette.colors[12]);
        const ColorRGBA background = narrowed(m_palette.defaultBackground);
        const ColorRGBA foreground = narrowed(m_palette.defaultForeground);
        if (!m_linkColorValid) {
            const ColorRGBA link = resolveLinkColor(blue, bright, background, foreground);
            m_linkColor[0] = link.red;
            m_linkColor[1] = link.green;
            m_linkColor[2] = link.blue;
            m_linkColorValid = true;
        }
        if (metricsLogEnabled())
            std::fprintf(stderr,
                "metrics-log link blue=%d,%d,%d bright=%d,%d,%d bg=%d,%d,%d fg=%d,%d,%d -> %d,%d,%d\n", blue.red,
                blue.green, blue.blue, bright.red, bright.green, bright.blue, background.red, background.green,
                background.blue, foreground.red, foreground.green, foreground.blue, m_linkColor[0], m_linkColor[1],
                m_linkColor[2]);
    }
    if (chosen)
        return options.linkColor;
    // Without a palette, the colour already in the inputs stands.
    if (!m_linkColorValid || !m_palettePresent)
        return m_inputs.linkColor;
    return {m_linkColor[0] / 255.0f, m_linkColor[1] / 255.0f, m_linkColor[2] / 255.0f, 1};
}

// Gives the time since the focused match last changed, in ticks over 60: 30 ticks after the change
// it is 0.5. An id of 0 means no match and gives -1.
float TerminalFrameInputs::focusedMatchAge(std::int32_t matchId, Ticks now)
{
    // An id of 0 is recorded as well, so leaving a match and coming back to it starts its age
    // again.
    if (!m_focusedMatchValid || matchId != m_focusedMatchId) {
        m_focusedMatchValid = true;
        m_focusedMatchId = matchId;
        m_focusedMatchStart = now;
    }
    if (matchId == 0)
        return -1;
    return float(Ticks(now - m_focusedMatchStart)) / 60.0f;
}

// Places the cursor in the view, or leaves it absent as resetFrame set it. It needs the row's line
// attribute, so it runs after the rows have been captured.
void TerminalFrameInputs::placeCursor(const FrameSource& source, const TerminalSnapshotOptions& options,
    std::int32_t scrollOffset, bool statusRow)
{
    // The cursor moves down as the view scrolls back: on row 20 of 24 with an offset of 4 it would
    // be on row 24, just out of view, and is not drawn. It also yields to a status row on the
    // bottom row.
    const std::int32_t row = scrollOffset + source.cursorRow;
    if (!options.showCursor || row < 0 || row >= source.rows || source.cursorColumn < 0
        || source.cursorColumn >= source.columns || (statusRow && row == source.rows - 1))
        return;
    m_cursor.row = row;
    m_cursor.column = source.cursorColumn;
    m_cursor.shape = source.cursorShape;
    m_cursor.focused = options.cursorFocused;
    m_cursor.opacity = options.cursorOpacity;
    m_cursor.styleFlag = options.cursorStyleFlag;
    m_cursor.fractionalPosition = options.cursorFractional;
    m_cursor.fractionalColumn = options.cursorFractionalColumn;
    m_cursor.fractionalRow = options.cursorFractionalRow;
    m_cursor.lineAttribute = m_lineAttributes[std::size_t(row)];
    m_cursor.color = cursorColorOf(source.cursorColor, options.cursorAlpha);
    setCursorTextColor(m_cursor, cursorTextColor(source));
    m_cursorPresent = true;
    // A cursor the program has hidden is still kept in m_cursor, but it does not enter the build
    // inputs.
    if (source.cursorVisible) {
        m_inputs.cursor = m_cursor;
        m_cursorIntoInputs = true;
    }
}

// Points the inputs at the captured storage. It must follow every step that may resize one of
// those vectors, since a reallocation would leave a pointer here dangling.
void TerminalFrameInputs::fillInputs(const FrameSource& source, const TerminalSnapshotOptions& options,
    std::int32_t scrollOffset)
{
    BuildInputs& in = m_inputs;
    // The shared settings are copied first as a block, so that the clamped and resolved values
    // below replace the raw ones.
    static_cast<FrameSettings&>(in) = options;
    in.scrollOffset = scrollOffset;
    in.gridOrigin = source.edgeToEdge ? Vec2 {} : options.gridOrigin;
    // At least one primary phase is kept, while the secondary phases may go down to 0.
    in.subpixelPhases = std::clamp(options.subpixelPhases, 1, 8);
    in.secondaryPhases = std::clamp(options.secondaryPhases, 0, 8);
    in.backgroundOpacity = std::clamp(options.backgroundOpacity, 0.0f, 1.0f);
    in.cells = m_cells.data();
    in.rows = source.rows;
    in.columns = source.columns;
    const std::size_t cellCount = std::size_t(source.rows) * std::size_t(source.columns);
    // The letter data survives from frame to frame until the grid changes shape. Both sizes are
    // tested because the cell count alone can match: 80 by 24 and 96 by 20 are both 1920 cells.
    if (m_letterExtents.size() != cellCount || m_letterRows.size() != std::size_t(source.rows)) {
        m_letterExtents.assign(cellCount, LetterExtent {});
        m_letterRows.assign(std::size_t(source.rows), 0);
    }
    in.palette = m_palettePresent ? &m_palette : nullptr;
    in.textSizes = m_textSizesPresent ? &m_textSizes : nullptr;
    in.ambiguousWidth = source.ambiguousWidth;
    in.reverseVideo = source.reverseVideo;
    if (options.unifontScale > 0) {
        // An unset device scale counts as 1. The face is sized in whole device pixels: a 13-point
        // font at scale 2 asks for 26.
        const double deviceScale = m_cellMetrics.deviceScale > 0 ? m_cellMetrics.deviceScale : 1.0;
        in.faceMetrics.face
            = unifontFaceMetricsForScale(options.unifontScale, int(std::lround(deviceScale * options.fontSize)));
        in.faceMetrics.textHeightA = 0;
        in.faceMetrics.textHeightB = 0;
    }
    in.rightEdgeGuide = source.rightEdgeGuide;
    in.blankFrame = source.blankFrame;
    in.alternateScreen = source.alternateScreen;
    // When absent, the pointer and count keep the values that resetFrame gave them.
    if (m_imagesPresent) {
        in.images = m_imageCopies.data();
        in.imageCount = Image::imageSlotCount;
    }
    if (m_placementsPresent) {
        in.placements = m_placementCopies.data();
        in.placementCount = Image::placementCapacity;
    }
    in.passwordEntry = source.passwordEntry;
    in.lineAttributes = m_lineAttributes.data();
    // Passed only when there is one flag per row, so a reader going by the row count cannot run
    // past the end.
    in.rowFlags = m_rowFlags.size() == std::size_t(source.rows) ? m_rowFlags.data() : nullptr;
    in.rowMarks = m_rowMarksPresent && m_rowMarks.size() == std::size_t(source.rows) ? m_rowMarks.data() : nullptr;
    in.softFont = m_softFont.get();
    in.retiredSoftFontGeneration = m_retiredSoftFontGeneration;
    in.linkColor = linkColorFor(options);
    // Falls back to the link colour resolved on the line before, so the two must stay in this
    // order.
    in.hoveredLinkColor = options.hoveredLinkColor.alpha > 0 ? options.hoveredLinkColor : in.linkColor;
    in.selectionSpans = spanPointer(m_selectionSpans);
    in.selectionSpanCount = std::int32_t(m_selectionSpans.size());
    in.searchMatchSpans = spanPointer(m_searchMatchSpans);
    in.searchMatchSpanCount = std::int32_t(m_searchMatchSpans.size());
    in.otherSearchMatchSpans = spanPointer(m_otherSearchMatchSpans);
    in.otherSearchMatchSpanCount = std::int32_t(m_otherSearchMatchSpans.size());
    in.triggerHighlightSpans = spanPointer(m_triggerHighlightSpans);
    in.triggerHighlightSpanCount = std::int32_t(m_triggerHighlightSpans.size());
    in.hiliteRegionSpans = spanPointer(m_hiliteRegionSpans);
    in.hiliteRegionSpanCount = std::int32_t(m_hiliteRegionSpans.size());
    // Called in every capture, match or no match, because the call itself records which match has
    // the focus.
    in.focusedMatchAge = focusedMatchAge(source.focusedMatchId, options.nowTicks);
    in.effectFlags = effectFlagsOf(options.effectFlags);
    in.paletteAlpha = m_palettePresent ? m_palette.indexFlags : nullptr;
    in.backgroundColor = frameBackgroundOf(options, m_palettePresent ? &m_palette : nullptr, source.reverseVideo);
    in.edgeToEdge = source.edgeToEdge;
    in.fullscreenContent = source.fullscreenContent;
    in.unifontActive = options.unifontScale > 0;
    in.linkCellMap = m_linkCellStorage.empty() ? nullptr : m_linkCellStorage.data();
}

// The shared path of all captures. The order matters: cells come first, chrome and then the status
// row cover them, the link map and clusters read the finished cells, and the inputs follow. The
// last-frame values are written at the end, as earlier steps still compare with the previous
// frame.
bool TerminalFrameInputs::captureSource(const FrameSource& source, const TerminalSnapshotOptions& options,
    const CellMetrics& metrics, const GlyphSlotGeometry& geometry, SourceRowStorage storage,
    std::span<const ChromePlacement> chrome)
{
    resetFrame(geometry);
    // A refused source also clears m_lastHadNoChrome, so the next capture copies all cells instead
    // of only the damaged rows.
    if (source.columns <= 0 || source.rows <= 0 || !source.cells || !source.lineAttributes) {
        m_lastHadNoChrome = false;
        return false;
    }
    const std::int32_t rows = source.rows;
    const std::int32_t columns = source.columns;

    copySpans(m_selectionSpans, options.selectionSpans, options.selectionSpanCount);
    copySpans(m_searchMatchSpans, options.searchMatchSpans, options.searchMatchSpanCount);
    copySpans(m_otherSearchMatchSpans, options.otherSearchMatchSpans, options.otherSearchMatchSpanCount);
    copySpans(m_triggerHighlightSpans, options.triggerHighlightSpans, options.triggerHighlightSpanCount);
    copySpans(m_hiliteRegionSpans, options.hiliteRegionSpans, options.hiliteRegionSpanCount);

    m_lastContentRevision = source.contentRevision;
    if (source.palette) {
        // The palette copy is skipped only when this capture and the last both vouch for their
        // generation numbers and these are equal. Any doubt costs a copy and drops the cached link
        // colour that was derived from the old palette.
        const bool unchanged = m_palettePresent && m_paletteTrusted && source.paletteGenerationTrusted
            && m_paletteGeneration == source.paletteGeneration;
        if (!unchanged) {
            m_palette = *source.palette;
            m_linkColorValid = false;
        }
    }
    // Updated after the comparison above, which needs the values of the last capture.
    m_palettePresent = source.palette != nullptr;
    m_paletteGeneration = source.paletteGeneration;
    m_paletteTrusted = source.paletteGenerationTrusted;
    m_textSizesPresent = source.textSizes != nullptr;
    if (source.textSizes)
        m_textSizes = *source.textSizes;

    m_inputs.slotGeometry = slotGeometryValues(geometry);
    m_inputs.letterLayout
        = options.letterLayoutWanted && (m_inputs.slotGeometry.padX > 0 || m_inputs.slotGeometry.padY > 0);
    m_inputs.edgeToEdgeFill = source.edgeToEdge;
    // The colour is packed with red in bits 16 to 23 and blue in the lowest byte, higher bits
    // being ignored: 0x336699 gives 0.2, 0.4 and 0.6.
    const std::uint32_t edge = source.edgeFillColor;
    m_inputs.edgeFillColor
        = {float((edge >> 16) & 0xFF) / 255.0f, float((edge >> 8) & 0xFF) / 255.0f, float(edge & 0xFF) / 255.0f, 1};

    const SelectionForeground foreground = resolveSelectionForeground(source, options);
    m_inputs.selectionForegroundSet = foreground.set;
    if (foreground.set)
        m_inputs.selectionForeground = foreground.color;
    const SelectionFill fill = selectionFillFor(source, options);
    // Without a selection, by spans or by blocks, the inputs keep their default fill.
    if ((options.selectionSpans && options.selectionSpanCount > 0) || options.blockSelectionCount > 0) {
        m_inputs.selectionFill = fill.color;
        m_inputs.selectionFillOpaque = fill.opaque;
    }

    // Kept between 0 and the length of the history: with 100 lines, an offset of 250 becomes 100
    // and one of -3 becomes 0.
    const std::int32_t scrollOffset = std::min(std::max(source.historyLines, 0), std::max(options.scrollOffset, 0));
    const bool statusRow = options.statusRowCells && options.statusRowColumns == columns;
    const bool chromeDrawn = hasDrawnChrome(chrome);
    const std::uint8_t* damage = damageIncludingPresentation(options.damageRows, options, rows,
        statusRow ? StatusRowPresence::present : StatusRowPresence::absent, fill, 0);

    copyCells(source, damage, scrollOffset, statusRow, storage);
    if (damage) {
        // The damage list is copied so that the inputs do not point into memory owned by the
        // caller.
        copyBytes(m_damage, damage, std::size_t(rows));
        m_inputs.damageRows = m_damage.data();
    } else {
        m_damage.clear();
    }
    copyRowVectors(source, storage);
    copySoftFont(source.softFont);
    copyImages(source, scrollOffset, metrics);
    m_lastScrollOffset = scrollOffset;
    m_lastFirstLine = source.historyLines > 0 ? source.historyLines - scrollOffset : -scrollOffset;

    for (const ChromePlacement& placement : chrome)
        if (placement.canvas && placement.canvas->rows > 0)
            composite(m_cells, rows, columns, *placement.canvas, placement.row, placement.column);
    // Drawn after the chrome, so the status row wins where the two meet on the bottom row.
    if (statusRow) {
        std::memcpy(m_cells.data() + std::size_t(rows - 1) * std::size_t(columns), options.statusRowCells,
            std::size_t(columns) * sizeof(Cell));
        // The covered row may have been double width, which must not carry over to the status
        // cells.
        m_lineAttributes[std::size_t(rows - 1)] = LineAttribute::single;
        m_inputs.statusRowPresent = true;
    }

    buildLinkCellMap(options, rows, columns, statusRow, damage);

    captureClusters(source);
    applyCellMetrics(metrics, options);
    fillInputs(source, options, scrollOffset);
    placeCursor(source, options, scrollOffset, statusRow);

    // Written only now because copyCells and buildLinkCellMap, above, take these as the values of
    // the previous frame.
    m_lastRows = rows;
    m_lastColumns = columns;
    m_lastStatusRow = statusRow;
    m_lastLinkDecoration = options.linkDecoration;
    m_lastHover = hoverOf(options);
    // With a fill that is not opaque the list is emptied, so that an older selection does not
    // linger in it.
    if (fill.opaque) {
        copySpans(m_bakedSelection, options.selectionSpans, options.selectionSpanCount);
        m_bakedSelectionFill = fill.color;
    } else {
        m_bakedSelection.clear();
    }
    // A status row does not count as chrome here, because copyCells restores the single row it
    // covers.
    m_lastHadNoChrome = !chromeDrawn;
    return true;
}

namespace {

// The context is a pair of the cell vector and its column count: with 80 columns, row 2 and column
// 5 read cell 165. The position is not checked, so the caller must keep it inside the grid.
std::uint32_t capturedLinkCodePoint(std::int32_t row, std::int32_t column, const void* context)
{
    const auto& captured = *static_cast<const std::pair<const std::vector<Cell>*, std::int32_t>*>(context);
    return (*captured.first)[std::size_t(row) * std::size_t(captured.second) + std::size_t(column)].codePoint;
}

} // namespace

// Fills one byte per cell that says how its link is drawn, when link decoration is 1. Undamaged
// rows keep their bytes from the last capture if nothing else that shapes the map has changed.
void TerminalFrameInputs::buildLinkCellMap(const TerminalSnapshotOptions& options, std::int32_t rows,
    std::int32_t columns, bool statusRow, const std::uint8_t* damage)
{
    // Whether the hovered span still shows the text it was found on.
    bool hoverApplies = false;
    if (options.hoverActive) {
        // Without a digest, or with rows outside the grid, there is no text to compare and the
        // hover is accepted as given. The row test also keeps the digest from reading cells beyond
        // the grid.
        if (options.hoverTextDigest == 0 || options.hoverFirstRow < 0 || options.hoverLastRow < options.hoverFirstRow
            || options.hoverLastRow >= rows) {
            hoverApplies = true;
        } else {
            const std::pair<const std::vector<Cell>*, std::int32_t> captured {&m_cells, columns};
            hoverApplies = linkRunTextDigest(options.hoverFirstRow, options.hoverLastRow, options.hoverFirstColumn,
                               options.hoverLastColumn, options.hoverRowStartColumn, options.hoverRowEndColumn,
                               columns, capturedLinkCodePoint, &captured)
                == options.hoverTextDigest;
        }
    }
    // When the hover starts or stops applying, rows outside the damage would keep their old
    // marking, so the whole map is rebuilt.
    const bool hoverChanged = hoverApplies != m_hoverAppliedAtLastCapture;
    m_hoverAppliedAtLastCapture = hoverApplies;
    // The emptied map makes fillInputs pass null, and the cleared flag forces a full build once
    // decoration is 1 again.
    if (options.linkDecoration != 1) {
        m_linkCellStorage.clear();
        m_builtLinkMap = false;
        return;
    }

    const std::size_t cellCount = std::size_t(rows) * std::size_t(columns);
    // Old bytes may stay only if a map was built last time for a grid of the same shape and the
    // damage list describes the change since then.
    const bool incremental = m_incrementalCapture && damage && m_builtLinkMap && !hoverChanged
        && m_linkCellStorage.size() == cellCount && rows == m_lastRows && columns == m_lastColumns;
    if (!incremental)
        m_linkCellStorage.assign(cellCount, 0);
    m_builtLinkMap = true;

    enum : std::uint8_t { plain = 0, link = 1, hoveredLink = 2, fileLink = 3, mailLink = 4, ownScheme = 5,
        hoveredOwnScheme = 6 };
    using Attributes::LinkRun::LinkKind;
    const std::int32_t statusRowIndex = statusRow ? rows - 1 : -1;
    for (std::int32_t row = 0; row < rows; ++row) {
        // The status row is redone in every capture, since its cells are written over the grid
        // without necessarily being listed as damage.
        if (incremental && damage[row] == 0 && row != statusRowIndex)
            continue;
        // A start of 0 and an end of -1 form an empty range, so no column matches on a row without
        // hover.
        std::int32_t hoverStart = 0;
        std::int32_t hoverEnd = -1;
        if (hoverApplies && row != statusRowIndex && row >= options.hoverFirstRow && row <= options.hoverLastRow) {
            // The hover runs like wrapped text. With 80 columns, rows 2 to 4, first column 70,
            // last column 5 and row bounds of -1, it covers 70 to 79, then 0 to 79, then 0 to 5.
            // Valid row bounds narrow the wrapped edges instead, as for text inside a pane.
            hoverStart = row == options.hoverFirstRow ? options.hoverFirstColumn : std::max(options.hoverRowStartColumn, 0);
            hoverEnd = row == options.hoverLastRow ? options.hoverLastColumn
                : options.hoverRowEndColumn >= 0 && options.hoverRowEndColumn < columns ? options.hoverRowEndColumn
                                                                                         : columns - 1;
        }
        const Cell* cells = m_cells.data() + std::size_t(row) * std::size_t(columns);
        std::uint8_t* kinds = m_linkCellStorage.data() + std::size_t(row) * std::size_t(columns);
        for (std::int32_t column = 0; column < columns; ++column) {
            const std::uint16_t id = cells[column].linkID;
            std::uint8_t kind = id != 0 ? link : plain;
            bool hovered = false;
            if (column >= hoverStart && column <= hoverEnd) {
                // With a hovered id of 0 the whole span lights up, including cells that carry no
                // link id; otherwise only cells with that id do.
                hovered = options.hoveredLinkId == 0 || id == options.hoveredLinkId;
                if (hovered)
                    kind = hoveredLink;
            }
            if (id != 0 && (options.linkKindOf || m_linkTerminal)) {
                const LinkKind scheme = options.linkKindOf
                    ? options.linkKindOf(id, options.linkKindContext)
                    : Attributes::LinkRun::kindForLinkID(m_linkTerminal, id);
                // Mail and file links get their own look only when a resolver was given and the
                // cell is not hovered, so hover wins over them. Internal links keep a separate
                // value in both states.
                const bool styledByKind = options.linkKindOf && !hovered;
                if (scheme == LinkKind::internal)
                    kind = hovered ? hoveredOwnScheme : ownScheme;
                else if (scheme == LinkKind::mailto && styledByKind)
                    kind = mailLink;
                else if (scheme == LinkKind::file && styledByKind)
                    kind = fileLink;
            }
            kinds[column] = kind;
        }
    }
}

} // namespace Halcyrune::Rendering
