/*
 * Keeps the settings and overlays that drawing a terminal needs and turns them, with the
 * terminal's state, into renderer input: visible cells, overlay rectangles, cursor state and
 * selection spans. Setters just store values in the shared State; the snapshot methods read them
 * when called, so a change shows up at the next snapshot. The software renderer is built on first
 * use from the rasterizer set at that time and kept until it is reset, and pixel-to-column mapping
 * asks it when it exists. The cursor's shape and blink phase are worked out at the end from the
 * terminal's style and a tick count.
 */
#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"

#include <algorithm>
#include <cmath>

#include "preferences/CursorBlink.h"
#include "preferences/Values.h"
#include "rendering/CellCanvas.h"
#include "screen/RowViews.h"
#include "screen/State.h"
#include "selection/Session.h"
#include "selection/ViewportSpans.h"
#include "text/Width.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// Columns a preedit code point takes: 1 below U+00A1, else its width class with ambiguous characters as
// the terminal counts them.
int preeditWidth(std::uint32_t codePoint, const Terminal& terminal)
{
    if (codePoint < 0xA1)
        return 1;
    const auto ambiguous
        = terminal.ambiguousWidth == 2 ? Unicode::Width::AmbiguousWidth::Wide : Unicode::Width::AmbiguousWidth::Narrow;
    return Unicode::Width::forCodePoint(codePoint, ambiguous);
}

bool preeditShown(const Terminal& terminal, int viewOffset, const std::vector<std::uint32_t>& preedit)
{
    // The preedit sits at the cursor of the live screen, so it is hidden as soon as the view is
    // scrolled. The screen check here is what lets callers dereference activeScreen() once this
    // returns true.
    return viewOffset == 0 && !preedit.empty() && terminal.activeScreen() != nullptr;
}

} // namespace


void selectionRowSpans(const Terminal* terminal, int viewOffset, const Selection::Session* session,
    std::vector<Rendering::SelectionRowSpan>& out)
{
    // Cleared first, so that a missing terminal or session leaves no spans from an earlier call.
    out.clear();
    if (!terminal || !session || terminal->rows <= 0)
        return;
    // The spans are written into existing elements, so the vector is given its full capacity first
    // and cut to the reported count afterwards.
    out.resize(std::size_t(Selection::viewportSpanCapacity(terminal->rows, terminal->columns)));
    // Reading the selection brings its rows up to the terminal's numbering first, which every session
    // operation does; the capture runs under the pane's model lock on the pane's own thread, as they do.
    Selection::Session& reading = const_cast<Selection::Session&>(*session);
    // The call fills this in as well, but just the spans are used here.
    Selection::ViewportEnds ends;
    const int count = Selection::viewportSpansAndEnds(reading, *terminal, viewOffset, out, ends);
    // A negative count becomes 0, and one above the capacity cannot grow the vector.
    out.resize(std::size_t(std::clamp<std::int64_t>(count, 0, std::int64_t(out.size()))));
}

Rendering::RGBA focusedSearchMatchHighlightColor() { return {1.0f, 0.82f, 0.18f, 1.0f}; }

RasterContext::RasterContext()
    : m_state(std::make_unique<State>())
{
}

RasterContext::~RasterContext() = default;

void RasterContext::setGlyphRasterizer(Rendering::GlyphRasterizer* rasterizer)
{
    m_state->rasterizer = rasterizer;
    // The profile is dropped with the rasterizer it went with. A software renderer already built
    // stays in place; resetSoftwareRenderer makes the next use build one from the new rasterizer.
    m_state->boxStrokeProfile.reset();
}

void RasterContext::setRenderConfiguration(const Rendering::RenderConfiguration& configuration)
{
    m_state->configuration = configuration;
}

const Rendering::RenderConfiguration& RasterContext::renderConfiguration() const { return m_state->configuration; }

// Zero, negative values and 1 all mean unscaled.
void RasterContext::setDeviceScale(int scale) { m_state->deviceScale = scale < 2 ? 1 : scale; }

int RasterContext::deviceScale() const { return m_state->deviceScale; }

// Values below 1 are stored as 0, unlike the device scale, whose floor is 1.
void RasterContext::setEmbeddedBitmapScale(int scale) { m_state->embeddedBitmapScale = scale < 1 ? 0 : scale; }

int RasterContext::embeddedBitmapScale() const { return m_state->embeddedBitmapScale; }

void RasterContext::setToolkitCaretAspectRatio(double ratio) { m_state->toolkitCaretAspectRatio = ratio; }

std::pair<int, double> RasterContext::toolkitCaret() const
{
    return {m_state->deviceScale, m_state->toolkitCaretAspectRatio};
}

void RasterContext::setLinkHover(const LinkHover& hover)
{
    m_state->linkHover = hover;
}

const RasterContext::LinkHover& RasterContext::linkHover() const
{
    return m_state->linkHover;
}

// The code points are copied, so the caller's array need not outlive the call. A null pointer or a
// count of 0 or less ends the preedit.
void RasterContext::setPreedit(const std::uint32_t* codePoints, int count)
{
    if (!codePoints || count <= 0)
        m_state->preedit.clear();
    else
        m_state->preedit.assign(codePoints, codePoints + count);
}

void RasterContext::setBeamChrome(const Rendering::BeamGeometry* geometry)
{
    m_state->beamChrome = geometry ? *geometry : Rendering::BeamGeometry {};
}

void RasterContext::setHintChrome(const Rendering::HintToastGeometry* geometry)
{
    m_state->hintChrome = geometry ? *geometry : Rendering::HintToastGeometry {};
}

void RasterContext::setBackgroundImage(Rendering::BackgroundImagePixels image)
{
    m_state->backgroundImage = std::move(image);
    // Rises on every call, even for an empty or identical image, so a holder of the old number can
    // tell that the pixels were replaced.
    ++m_state->backgroundImageGeneration;
}

std::uint64_t RasterContext::backgroundImageGeneration() const { return m_state->backgroundImageGeneration; }

Rendering::BackgroundImageLayer RasterContext::backgroundImageLayer() const
{
    const Rendering::BackgroundImagePixels& image = m_state->backgroundImage;
    const Rendering::RenderConfiguration& configuration = m_state->configuration;
    Rendering::BackgroundImageLayer layer;
    // The buffer must hold exactly four bytes a pixel: a 2 × 2 image needs 16. Widening each
    // factor before multiplying keeps large sizes from overflowing int.
    const bool whole = image.width > 0 && image.height > 0
        && image.rgba.size() == std::size_t(image.width) * std::size_t(image.height) * 4;
    // The layer borrows the pixels, so it must not be used after the next setBackgroundImage.
    // Without pixels, mode and opacity are still filled in.
    if (whole && configuration.backgroundImage.length > 0)
        layer.pixels = &image;
    layer.mode = static_cast<Rendering::BackgroundImageMode>(configuration.backgroundImageMode);
    layer.opacity = float(configuration.backgroundImageOpacity);
    return layer;
}

float RasterContext::backgroundOpacity() const
{
    const double opacity = m_state->configuration.backgroundOpacity;
    // Clamping would let NaN through, so it is turned into 0 separately.
    return std::isnan(opacity) ? 0.0f : float(std::clamp(opacity, 0.0, 1.0));
}

bool RasterContext::isFocusedMatchBouncing() const
{
    // A negative value means no bounce, and the bounce is over at 0.35 itself.
    return m_state->focusedMatchBounce >= 0 && m_state->focusedMatchBounce < 0.35f;
}

void RasterContext::resetSoftwareRenderer()
{
    m_state->softwareRenderer.reset();
    m_state->boxStrokeProfile.reset();
}

void RasterContext::releaseFrameScratch()
{
    if (m_state->softwareRenderer)
        m_state->softwareRenderer->releaseFrameScratch();
    // Swapping with a fresh vector gives the memory back, where clear() would keep the capacity.
    // The renderer itself survives this, unlike in resetSoftwareRenderer.
    std::vector<std::uint8_t>().swap(m_state->rowBand);
    m_state->paneFrame.reset();
}

bool RasterContext::hasSoftwareRenderer() const
{
    return m_state->softwareRenderer.has_value();
}

Rendering::SoftwareRenderer& RasterContext::softwareRenderer()
{
    if (!m_state->softwareRenderer) {
        if (m_state->rasterizer)
            m_state->softwareRenderer.emplace(*m_state->rasterizer);
        else
            m_state->softwareRenderer.emplace(8, 16);
    }
    return *m_state->softwareRenderer;
}

int RasterContext::cellWidth() const
{
    if (!m_state->rasterizer)
        return 8;
    // Adding a half and truncating rounds to the nearest pixel: 8.6 gives 9.1 and then 9.
    const float width = m_state->rasterizer->cellMetrics().cellWidth + 0.5f;
    // The comparison is false for NaN, which therefore gives 1, and the cap keeps the conversion
    // to int in range.
    return width >= 2 ? int(std::min(width, 65536.0f)) : 1;
}

int RasterContext::cellHeight() const
{
    if (!m_state->rasterizer)
        return 16;
    const float height = m_state->rasterizer->cellMetrics().cellHeight + 0.5f;
    // Follows the same rounding and limits as the width: 17.4 gives 17, and nothing falls below 1.
    return height >= 2 ? int(std::min(height, 65536.0f)) : 1;
}

void RasterContext::snapshotVisibleGrid(const Terminal* terminal, int viewOffset, std::vector<Cell>& out) const
{
    snapshotVisibleRows(terminal, viewOffset, nullptr, out);
}

// Reads the rows marked in rowsToRead into out and keeps the others as the last call left them.
// The overlays are composited on each call whatever the mask says, so rows that an overlay has
// left must be marked for its old cells to disappear.
void RasterContext::snapshotVisibleRows(const Terminal* terminal, int viewOffset, const std::uint8_t* rowsToRead,
    std::vector<Cell>& out) const
{
    if (!terminal || terminal->rows <= 0 || terminal->columns <= 0)
        return;
    const int rows = terminal->rows;
    const int columns = terminal->columns;
    const std::size_t cellCount = std::size_t(rows) * std::size_t(columns);
    // Old rows can be kept only if the buffer already fits the grid; otherwise the mask is dropped
    // and the whole view is read.
    if (!rowsToRead || out.size() != cellCount) {
        rowsToRead = nullptr;
        out.assign(cellCount, defaultBlankCell);
    }
    const int history = Screen::historyRowCount(*terminal);
    // Scrollback applies to the primary screen alone; in other modes the offset is ignored.
    const bool unscrolled = viewOffset < 0 || terminal->activeMode() != ScreenMode::primary;
    const int offset = unscrolled ? 0 : std::min(viewOffset, history);
    for (int i = 0; i < rows; ++i) {
        if (rowsToRead && !rowsToRead[i])
            continue;
        const auto line = out.begin() + std::ptrdiff_t(i) * columns;
        // A stored row may be shorter than the grid, so leftovers of the earlier contents are
        // blanked first. A full read starts from blank cells already.
        if (rowsToRead)
            std::fill(line, line + columns, defaultBlankCell);
        // Absolute rows count history first, then the screen. With 100 history rows and an offset
        // of 3, view row 0 is row 97 and view row 3 is row 100, the first live one.
        const Screen::ResolvedRow row = Screen::resolveAbsoluteRow(terminal, history - offset + i);
        if (!row.cells)
            continue;
        const int length = std::clamp(row.length, 0, columns);
        std::copy(row.cells, row.cells + length, line);
    }

    const State& state = *m_state;
    const Screen::State* screen = terminal->activeScreen();
    if (preeditShown(*terminal, viewOffset, state.preedit) && screen->cursorRow >= 0 && screen->cursorRow < rows) {
        Cell* line = out.data() + std::size_t(screen->cursorRow) * std::size_t(columns);
        int column = screen->cursorColumn;
        Cell underlined = defaultBlankCell;
        underlined.pen.flags.insert(VT::Attribute::underline);
        for (std::uint32_t codePoint : state.preedit) {
            const int width = preeditWidth(codePoint, *terminal);
            // Zero-width code points take no cell, so they are left out rather than joined to the
            // one before.
            if (width == 0)
                continue;
            // Left of the grid the column advances without drawing: from -1, a wide character
            // moves on to column 1.
            if (column < 0) {
                column += width;
                continue;
            }
            // Ends the preedit at the first character that does not fit: in 80 columns, a wide one
            // at column 79 would need 81. This also keeps the write to column + 1 below in bounds.
            if (column + width > columns)
                break;
            Cell& cell = line[column];
            cell = underlined;
            cell.codePoint = codePoint;
            if (width == 2) {
                cell.pen.flags.insert(VT::Attribute::multicellLead);
                line[column + 1] = underlined;
                line[column + 1].pen.flags.insert(VT::Attribute::multicellContinuation);
            }
            column += width;
        }
    }
    // The palette is drawn last and covers the toast.
    if (state.hintChrome.canvas.rows > 0)
        Rendering::composite(out, rows, columns, state.hintChrome.canvas, state.hintChrome.row, state.hintChrome.column);
    if (state.beamChrome.canvas.rows > 0)
        Rendering::composite(out, rows, columns, state.beamChrome.canvas, state.beamChrome.row, state.beamChrome.column);
}

std::vector<PixelRect> RasterContext::snapshotOverlayRegions(const Terminal* terminal, int viewOffset) const
{
    std::vector<PixelRect> regions;
    const std::int64_t width = cellWidth();
    const std::int64_t height = cellHeight();
    // Works in 64 bits and clamps to 32 at the end, so large positions saturate instead of
    // wrapping. With 8 by 16 cells, 5 columns at column 10, row 2 become x 80, y 32, width 40,
    // height 16. An empty area adds no rectangle.
    const auto add = [&](std::int64_t column, std::int64_t row, std::int64_t columns, std::int64_t rows) {
        if (columns <= 0 || rows <= 0)
            return;
        const auto narrow = [](std::int64_t value) {
            return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
        };
        regions.push_back({narrow(column * width), narrow(row * height), narrow(columns * width), narrow(rows * height)});
    };
    const State& state = *m_state;
    add(state.beamChrome.column, state.beamChrome.row, state.beamChrome.canvas.columns, state.beamChrome.canvas.rows);
    add(state.hintChrome.column, state.hintChrome.row, state.hintChrome.canvas.columns, state.hintChrome.canvas.rows);
    if (terminal && preeditShown(*terminal, viewOffset, state.preedit)) {
        std::int64_t columns = 0;
        // Adds up the full width without cutting it at the right edge, so the rectangle may reach
        // beyond the cells that the snapshot draws.
        for (std::uint32_t codePoint : state.preedit)
            columns += preeditWidth(codePoint, *terminal);
        const Screen::State* screen = terminal->activeScreen();
        add(screen->cursorColumn, screen->cursorRow, columns, 1);
    }
    return regions;
}

bool RasterContext::snapshotCompositesOverlay() const
{
    // Answers from the stored overlays alone: a preedit counts even while scrolling hides it.
    return !m_state->preedit.empty() || m_state->beamChrome.canvas.rows > 0 || m_state->hintChrome.canvas.rows > 0;
}

void RasterContext::fillCursorState(const Terminal* terminal, int viewOffset, const CursorOverlay* overlay,
    Rendering::CursorRenderState& out) const
{
    // Reset first, so that each early return leaves a default state with black text and nothing
    // from an earlier frame.
    out = Rendering::CursorRenderState {};
    out.textColor = Rendering::opaqueBlack;
    if (!terminal || !terminal->activeScreen() || viewOffset != 0)
        return;
    // A ready-made state replaces everything, including the text colour set above.
    if (overlay && overlay->hasState == 1) {
        out = overlay->state;
        return;
    }
    // An overlay's own visibility takes the place of the terminal's, so it can show a cursor that
    // the terminal hides.
    if (overlay ? overlay->visible == 0 : !terminal->cursorVisible)
        return;
    const Screen::State& screen = *terminal->activeScreen();
    out.row = screen.cursorRow;
    out.column = screen.cursorColumn;
    // The row is checked because it indexes the line attributes; outside the screen the default
    // attribute stays.
    if (out.row >= 0 && out.row < terminal->rows)
        out.lineAttribute = screen.lineAttributeView[out.row];
    const Rendering::RenderConfiguration& configuration = m_state->configuration;
    out.styleFlag = configuration.cursorInvertText ? 1 : 0;
    if (terminal->cursorTextColorSet)
        Rendering::setCursorTextColor(out, terminal->cursorTextColor);
    const PaletteRGB& cursor = terminal->palette.cursorColor;
    out.color = {Rendering::cursorChannel(cursor.red), Rendering::cursorChannel(cursor.green),
        Rendering::cursorChannel(cursor.blue), float(configuration.cursorAlpha)};
    // The overlay supplies shape, focus and opacity; position and colours still come from the
    // terminal and configuration.
    if (overlay) {
        out.shape = overlay->shape;
        out.focused = overlay->focused != 0;
        out.opacity = overlay->opacity;
        return;
    }
    // A time of 0 will do, since the shape depends on the style and not on the blink phase.
    out.shape = terminal->cursorVisible ? Cursor::resolveAppearance(terminal, 0).shape
                                        : Rendering::CursorShape::Block;
    out.focused = true;
    out.opacity = 1.0f;
}

// Asking builds the software renderer if there is none yet, after which columnAt and xInCellsAt go
// through it.
bool RasterContext::softwareBackendIsLossy()
{
    const Rendering::GlyphBackend backend = softwareRenderer().glyphBackend();
    if (!backend.clusterGlyph || !backend.wideClusterGlyph || !backend.colorGlyph || !backend.fontGlyph)
        return true;
    if (backend.wideGlyph)
        return false;
    // Without a direct wide glyph, the atlas binding and the slot rasterizer are needed together;
    // either one alone still counts as lossy.
    return !(backend.wideAtlasBinding && backend.rasterizeIntoWideSlot);
}

std::int32_t RasterContext::columnAt(std::int32_t row, double x) const
{
    if (m_state->softwareRenderer)
        return m_state->softwareRenderer->columnAt(row, x);
    // Uniform cells, so the row plays no part: x 20 with 8-pixel cells is column 2, where
    // xInCellsAt gives 2.5.
    const double column = std::floor(x / double(cellWidth()));
    // Written as a negation so that NaN, like a negative position, gives column 0.
    if (!(column > 0))
        return 0;
    return column >= double(INT32_MAX) ? INT32_MAX : std::int32_t(column);
}

double RasterContext::xInCellsAt(std::int32_t row, double x) const
{
    if (m_state->softwareRenderer)
        return m_state->softwareRenderer->xInCellsAt(row, x);
    const double cells = x / double(cellWidth());
    return cells > 0 ? cells : 0;
}

} // namespace Halcyrune::Linux

namespace Halcyrune::Cursor {

Appearance resolveAppearance(const Terminal* terminal, Ticks now)
{
    if (!terminal || !terminal->activeScreen())
        return {Rendering::CursorShape::Block, false, 0};
    int style = terminal->cursorStyle;
    // Style 0 stands for the configured cursor, so it is replaced before shape and blinking are
    // read from the number.
    if (style == 0) {
        style = VT::configuredCursorCode(terminal->configuredCursorShape, terminal->configuredCursorBlinks);
    }
    Appearance appearance;
    appearance.shape = VT::cursorShapeOfStyle(style);
    // Unsigned 32-bit subtraction stays right when the counter wraps: moved at 0xFFFFFFFB and now
    // at 5 gives 10.
    const std::uint32_t elapsed = std::uint32_t(now) - terminal->cursorMovedAt;
    const std::uint32_t delay = terminal->cursorBlinkDelay > 0 ? std::uint32_t(terminal->cursorBlinkDelay) : 40u;
    // Odd styles are the blinking ones. The cursor stays solid while the window is unfocused and
    // until the delay has passed since it last moved.
    const bool blinking
        = style % 2 == 1 && terminal->configuredCursorBlinks && terminal->windowFocused && elapsed >= delay;
    appearance.opacity = 1.0f;
    if (blinking) {
        const std::int64_t period = std::max(terminal->cursorBlinkPeriod, 0);
        // A period of 17 or more scales to at least 1, while 16 would truncate to 0 and divide by
        // zero below, hence the separate case. A period of 500 gives 30.
        const std::int64_t divisor = period == 0 ? 60 : period <= 16 ? 1 : period * 60 / 1000;
        // One cycle is 60 steps: with divisor 30, it takes 30 ticks past the delay. Widening
        // before the multiplication avoids overflow.
        const std::int64_t steps = std::int64_t(elapsed - delay) * 60 / divisor;
        // Blinking enters the cycle at step 32 instead of at its start.
        appearance.opacity = Blink::alphaAt(std::uint32_t((steps + 32) % 60));
        // This setting replaces the gradual fade with a hard switch between fully on and fully off
        // at half opacity.
        if (Blink::s_animation.load(std::memory_order_relaxed) == 1)
            appearance.opacity = appearance.opacity >= 0.5f ? 1.0f : 0.0f;
    }
    appearance.visible = appearance.opacity >= 0.5f;
    return appearance;
}

} // namespace Halcyrune::Cursor
