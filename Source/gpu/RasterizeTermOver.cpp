// A pane's processor frame drawn over the frame it shows: a key's echo changes a cell or two and moves
// the caret, and drawing those rows alone spares drawing the whole frame again. The rows come from the
// grid's damage; anything else a frame shows that changed since (a highlight, the row marks, the link
// under the pointer, a scroll, another palette) has the frame drawn whole, as has a frame with the
// preedit or chrome drawn into its cells.

#include <algorithm>
#include <cstring>
#include <limits>

#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"
#include "rendering/RetainedFrame.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// A frame drawing more of its rows again than this share is drawn whole.
constexpr int partialRowsPerWhole = 2;

constexpr Rendering::RetainedFrameHooks pictureHooks {.imagesOnViewport = picturesInView};

std::span<const Rendering::SelectionRowSpan> spansOf(const Rendering::RowSpanList& list)
{
    return {list.data(), std::size_t(list.size())};
}

std::array<std::span<const Rendering::SelectionRowSpan>, 5> highlightsOf(const TermFrame& frame)
{
    return {frame.selection, spansOf(frame.focusedMatch), spansOf(frame.otherMatches),
        spansOf(frame.triggerHighlights), spansOf(frame.hiliteRegions)};
}

bool cursorBetweenRows(const TermFrame& frame)
{
    return frame.inputs.cursor.row >= 0 && frame.inputs.cursor.fractionalPosition;
}

// Whether the frame shows, besides its cells and its caret, what the remembered frame showed.
bool restAsShown(const ShownTermFrame& shown, const TermFrame& frame, const RasterContext::LinkHover& hover,
    bool overlaid)
{
    const auto highlights = highlightsOf(frame);
    for (std::size_t list = 0; list < highlights.size(); ++list)
        if (!std::ranges::equal(shown.highlights[list], highlights[list]))
            return false;
    return shown.lineAttributes == frame.lineAttributes && shown.rowMarks == frame.rowMarks
           && shown.rowFlags == frame.rowFlags && shown.statusRow == (frame.options.statusRowCells != nullptr)
           && !shown.cursorBetweenRows && !cursorBetweenRows(frame) && shown.hover == hover && !shown.overlaid && !overlaid;
}

void remember(ShownTermFrame& shown, const TermFrame& frame, const RasterContext::LinkHover& hover, bool overlaid,
    std::int32_t width, std::int32_t height)
{
    shown.terminal = frame.terminal;
    shown.width = width;
    shown.height = height;
    shown.cursorRow = frame.inputs.cursor.row;
    shown.cursorBetweenRows = cursorBetweenRows(frame);
    shown.statusRow = frame.options.statusRowCells != nullptr;
    const auto highlights = highlightsOf(frame);
    for (std::size_t list = 0; list < highlights.size(); ++list)
        shown.highlights[list].assign(highlights[list].begin(), highlights[list].end());
    shown.lineAttributes = frame.lineAttributes;
    shown.rowMarks = frame.rowMarks;
    shown.rowFlags = frame.rowFlags;
    shown.hover = hover;
    shown.overlaid = overlaid;
}

// Cell rows [first, end) to draw again; none when first == end.
struct RowsToDraw {
    std::int32_t first = 0;
    std::int32_t end = 0;
};

// The rows the grid marked since the remembered frame and the caret's rows then and now, with the rows
// their ink may reach; nullopt when the frame is to be drawn whole.
std::optional<RowsToDraw> rowsToDraw(const ShownTermFrame& shown, const TermFrame& frame, bool reusable,
    std::int32_t rows)
{
    if (!reusable)
        return std::nullopt;
    std::int32_t first = rows;
    std::int32_t last = -1;
    const auto include = [&](std::int32_t row) {
        if (row < 0 || row >= rows)
            return;
        first = std::min(first, row);
        last = std::max(last, row);
    };
    for (std::int32_t row = 0; row < rows; ++row)
        if (shown.damage[std::size_t(row)])
            include(row);
    include(shown.cursorRow);
    include(frame.inputs.cursor.row);
    if (last < first)
        return RowsToDraw {};
    first = std::max(first - inkReachRows, 0);
    const std::int32_t end = std::min(last + 1 + inkReachRows, rows);
    if ((end - first) * partialRowsPerWhole > rows)
        return std::nullopt;
    return RowsToDraw {first, end};
}

// The pixel rows where `band`, the frame's rows from `top` on, differs from `pixels`.
PixelRows differingRows(const std::vector<std::uint8_t>& band, const std::vector<std::uint8_t>& pixels,
    std::size_t rowBytes, std::int32_t top)
{
    const auto rows = std::int32_t(band.size() / rowBytes);
    const auto differs = [&](std::int32_t row) {
        return std::memcmp(band.data() + std::size_t(row) * rowBytes,
                   pixels.data() + std::size_t(top + row) * rowBytes, rowBytes)
               != 0;
    };
    std::int32_t first = 0;
    while (first < rows && !differs(first))
        ++first;
    if (first == rows)
        return {};
    std::int32_t last = rows - 1;
    while (last > first && !differs(last))
        --last;
    return {top + first, top + last + 1};
}

} // namespace

bool RasterContext::rasterizeTermOver(Terminal& terminal, std::vector<std::uint8_t>& pixels, std::int32_t& width,
    std::int32_t& height, int viewOffset, const Selection::Session* session, const CursorOverlay* overlay, Ticks now,
    bool overShown, ShownTermFrame& shown, PixelRows& changed, const FrameTarget& target)
{
    const Terminal* const before = std::exchange(shown.terminal, nullptr);
    // The capture's vectors are kept from frame to frame: a key's echo need not make them again.
    std::unique_ptr<TermFrame>& frame = m_state->paneFrame;
    if (!frame)
        frame = std::make_unique<TermFrame>();
    if (terminal.rows <= 0 || terminal.columns <= 0)
        return false;
    const std::int32_t rows = terminal.rows;
    // The grid's damage is drained at every frame, so that it tells what changed since this one.
    bool reusable = false;
    if (terminal.grid) {
        shown.damage.resize(std::size_t(rows));
        Rendering::RetainedCaptureRequest request;
        request.rows = rows;
        request.columns = terminal.columns;
        request.viewOffset = viewOffset;
        request.trustGiven = true;
        request.trust = overShown;
        request.hooks = &pictureHooks;
        const Rendering::RetainedCapture capture
            = Rendering::planRetainedCapture(*terminal.grid, terminal, shown.baseline, request, shown.damage);
        reusable = capture.damage.reusable && capture.damage.delta == 0;
    }
    // The cells of the last frame of this terminal and view are those of this one but in the rows the
    // grid marked: only those are read again.
    const bool overlaid = snapshotCompositesOverlay();
    const bool cellsAsCaptured = reusable && before == &terminal && frame->terminal == &terminal && !shown.overlaid
                                 && !overlaid;
    frame->rowsToRead = cellsAsCaptured ? shown.damage.data() : nullptr;
    const bool captured = captureTerm(&terminal, viewOffset, session, overlay, now, nullptr, *frame);
    frame->rowsToRead = nullptr;
    if (!captured)
        return false;
    const Rendering::SoftwareRenderer& renderer = softwareRenderer();
    const std::int64_t frameWidth = std::int64_t(terminal.columns) * renderer.cellWidth;
    const std::int64_t frameHeight = std::int64_t(rows) * renderer.cellHeight;
    const Rendering::BuildInputs& inputs = frame->inputs;
    const bool plain = !inputs.backgroundImage && inputs.imageCount == 0 && !(inputs.frameSize.x > 0)
                       && !(inputs.frameSize.y > 0) && !terminal.tektronixMode;
    const bool asShown = overShown && before == &terminal && plain && shown.width == frameWidth
                         && shown.height == frameHeight && pixels.size() == std::size_t(frameWidth * frameHeight * 4)
                         && restAsShown(shown, *frame, m_state->linkHover, overlaid);
    // The rows alone, drawn as a frame of their own and laid over the pixels.
    const auto drawRows = [&](RowsToDraw cellRows) {
        const std::int64_t top = std::int64_t(cellRows.first) * renderer.cellHeight;
        const std::int64_t bottom = std::int64_t(cellRows.end) * renderer.cellHeight;
        std::vector<std::uint8_t>& walked = m_state->walkedRows;
        walked.resize(std::size_t(rows));
        const Rendering::BuildInputs whole = frame->inputs;
        limitToSlice(frame->inputs, walked, renderer.cellHeight, std::int32_t(frameWidth), top, bottom - top);
        std::vector<std::uint8_t>& band = m_state->rowBand;
        std::int32_t bandWidth = 0;
        std::int32_t bandHeight = 0;
        const bool drawn = renderTerm(*frame, band, bandWidth, bandHeight) && bandWidth == frameWidth
                           && bandHeight == bottom - top;
        frame->inputs = whole;
        if (!drawn)
            return false;
        if (target.format == Rendering::FramePixelFormat::cairo)
            Rendering::convertToCairo(band);
        changed = differingRows(band, pixels, std::size_t(frameWidth) * 4, std::int32_t(top));
        if (target.beforeDrawingOver && changed.bottom > changed.top)
            target.beforeDrawingOver(changed);
        std::copy(band.begin(), band.end(), pixels.begin() + std::ptrdiff_t(top * frameWidth * 4));
        return true;
    };
    const std::optional<RowsToDraw> redrawn = asShown ? rowsToDraw(shown, *frame, reusable, rows) : std::nullopt;
    if (redrawn && redrawn->first == redrawn->end) {
        changed = {};
        width = std::int32_t(frameWidth);
        height = std::int32_t(frameHeight);
    } else if (!redrawn || !drawRows(*redrawn)) {
        if (target.beforeDrawingOver)
            target.beforeDrawingOver({0, std::numeric_limits<std::int32_t>::max()});
        if (!renderTerm(*frame, pixels, width, height))
            return false;
        if (target.format == Rendering::FramePixelFormat::cairo)
            Rendering::convertToCairo({pixels.data(), std::size_t(width) * std::size_t(height) * 4});
        changed = {0, height};
    } else {
        width = std::int32_t(frameWidth);
        height = std::int32_t(frameHeight);
    }
    remember(shown, *frame, m_state->linkHover, overlaid, width, height);
    return true;
}

} // namespace Halcyrune::Linux
