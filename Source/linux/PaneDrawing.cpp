#include "linux/PaneDrawing.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "linux/App.h"
#include "linux/CursorPresentation.h"
#include "linux/FramePerfLog.h"
#include "linux/FrameTextures.h"
#include "linux/OutputLoop.h"
#include "linux/PaneFramePaintable.h"
#include "linux/Fonts.h"
#include "linux/PaneHints.h"
#include "linux/PresentationTransform.h"
#include "linux/RendererChoice.h"
#include "linux/RichTextCapture.h"
#include "linux/TexturePool.h"
#include "linux/VisiblePanes.h"
#include "gpu/VulkanRenderer.h"
#include "linux/Window.h"
#include "platform/Log.h"
#include "preferences/Themes.h"
#include "rendering/ChromeLayouts.h"
#include "runtime/LocalPaneLink.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// The scope the graphics frame gives back once it has read the terminal; `released` tells the
// processor fallback that it must take the model again.
struct Handoff {
    ModelScope* scope = nullptr;
    bool released = false;
};

void releaseModelScope(void* context)
{
    Handoff& handoff = *static_cast<Handoff*>(context);
    if (handoff.scope && handoff.scope->has_value()) {
        handoff.scope->reset();
        handoff.released = true;
    }
}

// The frame as the renderer left it.
struct DrawnFrame {
    std::unique_ptr<PixelVector> pixels;
    std::optional<VulkanRenderer::ExportedFrame> exported; // the frame left as a dma-buf instead
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool byVulkan = false;
    bool lent = false;         // drawn over the pixels of the frame shown before
    GdkPaintable* lentBy = nullptr; // the paintable that lent them
    Rendering::FramePixelFormat format = Rendering::FramePixelFormat::rgba;
    FrameRowSpan changed {};   // of a lent frame, the rows that may differ from the frame shown before
    bool remembered = false;   // drawn by the processor, which keeps a record of it
    double waitSeconds = 0;
    double readbackSeconds = 0;
};

double refreshInterval(GtkWidget* picture)
{
    GdkFrameClock* const clock = gtk_widget_get_frame_clock(picture);
    if (!clock)
        return 1.0 / 60;
    gint64 interval = 0;
    gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &interval, nullptr);
    return interval > 0 ? double(interval) / 1'000'000.0 : 1.0 / 60;
}

gboolean onCursorPresentationTimer(void* data)
{
    LinuxPane* const pane = static_cast<PaneToken*>(data)->pane;
    if (pane)
        onCursorPresentationDue(*pane);
    return G_SOURCE_REMOVE;
}

void dropTimerToken(void* data)
{
    releaseToken(static_cast<PaneToken*>(data));
}

} // namespace

void armCursorPresentationTimer(LinuxPane& pane, double now)
{
    if (pane.cursorPresentationTimer != 0) {
        g_source_remove(pane.cursorPresentationTimer);
        pane.cursorPresentationTimer = 0;
    }
    std::optional<std::uint32_t> const delay = cursorPresentationDelay(pane, now);
    if (!delay)
        return;
    retainToken(*pane.token);
    pane.cursorPresentationTimer
        = g_timeout_add_full(G_PRIORITY_DEFAULT, *delay, onCursorPresentationTimer, pane.token, dropTimerToken);
}

namespace {

gboolean onCaretBlinkTimer(void*)
{
    onCaretBlinkDue();
    return G_SOURCE_REMOVE;
}

void armCaretBlinkTimer(App& application, Terminal const& terminal)
{
    if (application.caretBlinkTimer != 0) {
        g_source_remove(application.caretBlinkTimer);
        application.caretBlinkTimer = 0;
    }
    LinuxPane* const active = activePane();
    bool const shown = application.window && gtk_widget_get_mapped(application.window)
                       && gtk_window_is_active(GTK_WINDOW(application.window));
    std::optional<std::uint32_t> const delay = caretBlinkTimerDelay(&terminal, active ? active->viewOffset : 0, shown,
        caretBlinkPhase(&terminal, g_get_monotonic_time()));
    if (delay)
        application.caretBlinkTimer = g_timeout_add(*delay, onCaretBlinkTimer, nullptr);
}

// The chrome's colours follow the palette's ground, text and blue, which seldom change from frame to
// frame; they are worked out again only when those do.
Rendering::ChromeStyle const& chromeStyleOf(TermPalette const& palette)
{
    struct Resolved {
        PaletteRGB foreground;
        PaletteRGB background;
        PaletteRGB blue;
        Rendering::ChromeStyle style;
    };
    static std::optional<Resolved> resolved;
    bool const same = resolved && resolved->foreground == palette.defaultForeground
                      && resolved->background == palette.defaultBackground && resolved->blue == palette.colors[4];
    if (!same)
        resolved = Resolved {palette.defaultForeground, palette.defaultBackground, palette.colors[4],
            Themes::resolveChromeStyle(palette)};
    return resolved->style;
}

// The palette and the hint toast are drawn over the active pane only; the palette learns how many of
// its rows fitted.
void layOutChrome(App& application, Runtime::TerminalSession const& session, Terminal const& terminal, bool active)
{
    RasterContext& context = application.rasterContext;
    if (!active) {
        context.setBeamChrome(nullptr);
        context.setHintChrome(nullptr);
        return;
    }
    Rendering::ChromeStyle const& style = chromeStyleOf(terminal.palette);
    Rendering::ChromeLayout beam = Rendering::layoutBeam(application.palette.state, style, terminal.rows, terminal.columns);
    if (beam.listRows > 0)
        application.palette.setViewportRows(beam.listRows);
    Rendering::BeamGeometry const beamGeometry {std::move(beam.canvas), beam.row, beam.column, beam.listRows};
    context.setBeamChrome(&beamGeometry);
    std::string_view const text = layoutHintForFrame(session, terminal);
    if (text.empty()) {
        context.setHintChrome(nullptr);
        return;
    }
    Rendering::ChromeLayout layout = Rendering::layoutHintToast(text, style, terminal.rows, terminal.columns);
    Rendering::HintToastGeometry const hint {std::move(layout.canvas), layout.row, layout.column};
    context.setHintChrome(&hint);
}

void demoteToProcessor(App& application)
{
    g_log(frontEndLogDomain, G_LOG_LEVEL_WARNING, "%s", vulkanDemotionWarning);
    application.vulkanReady = false;
}

#if GTK_CHECK_VERSION(4, 14, 0)
// A frame without a rich-text layer to composite into its pixels may leave as a dma-buf.
void requestExport(VulkanRenderer& renderer, bool richText)
{
    if (!richText)
        renderer.requestExport();
}

std::optional<VulkanRenderer::ExportedFrame> takeExportedFrame(App& application, VulkanRenderer& renderer)
{
    std::optional<VulkanRenderer::ExportedFrame> exported = renderer.takeExportedFrame();
    if (exported)
        ++application.framePerf.exportedFrames;
    return exported;
}
#else
// This toolkit cannot import dma-bufs, so no frame asks to be exported; should one be, its slot is
// freed at once and exports stop.
void requestExport(VulkanRenderer&, bool) {}

std::optional<VulkanRenderer::ExportedFrame> takeExportedFrame(App&, VulkanRenderer& renderer)
{
    std::optional<VulkanRenderer::ExportedFrame> const frame = renderer.takeExportedFrame();
    if (!frame)
        return std::nullopt;
    if (frame->fd >= 0)
        close(frame->fd);
    renderer.releaseExportedFrame(frame->releaseToken);
    renderer.stopExporting();
    return std::nullopt;
}
#endif

// An idle window keeps only what shows its frames: once nothing but the caret has been drawn for a
// while, the renderers let go of what drawing alone needs, the spare frame vectors go, and the allocator
// gives those pages back, start-up's among them. The next frame drawn makes them anew.
constexpr double idleReleaseSeconds = 2.0;

gboolean releaseWhenIdle(void*)
{
    App& application = app();
    double const quiet = application.loopClock.seconds() - application.lastFrameSeconds;
    if (quiet < idleReleaseSeconds) {
        auto const wait = guint(std::ceil((idleReleaseSeconds - quiet) * 1000));
        application.idleReleaseTimer = g_timeout_add_full(G_PRIORITY_LOW, wait, releaseWhenIdle, nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }
    application.idleReleaseTimer = 0;
    if (application.vulkanReady && application.vulkan)
        (void)application.vulkan->releaseIdleMemory();
    application.rasterContext.releaseFrameScratch();
    dropSparePixels(application.texturePoolMutex, application.texturePool);
    // Every pane's, those of the tabs in the back too: a flood's last bands may be a tab switch behind.
    for (auto const& [id, pane] : application.panesById)
        if (pane->picture)
            dropPaneFrameSpares(gtk_picture_get_paintable(GTK_PICTURE(pane->picture)));
    returnFreedMemorySoon();
    return G_SOURCE_REMOVE;
}

void releaseWhenIdleLater(App& application)
{
    application.lastFrameSeconds = application.loopClock.seconds();
    if (!application.idleReleaseTimer)
        application.idleReleaseTimer = g_timeout_add_full(G_PRIORITY_LOW, guint(idleReleaseSeconds * 1000),
            releaseWhenIdle, nullptr, nullptr);
}

// What the frame is drawn into: its pixels' format, and the bands that draw from lent pixels until the
// frame drawn over them is shown.
FrameTarget frameTargetOf(DrawnFrame const& frame)
{
    FrameTarget target {frame.format, {}};
    if (frame.lent && frame.lentBy)
        target.beforeDrawingOver = [paintable = frame.lentBy](PixelRows rows) {
            paneFramePixelsWillChange(paintable, {rows.top, rows.bottom});
        };
    return target;
}

// The graphics renderer's attempt; false sends the frame to the processor. A failure other than a
// grid too large for the device switches the rest of the run to the processor.
bool drawWithVulkan(App& application, LinuxPane& pane, Terminal& terminal, CursorOverlay const& overlay, Ticks ticks,
    bool richText, Handoff& handoff, DrawnFrame& frame)
{
    VulkanRenderer& renderer = *application.vulkan;
    requestExport(renderer, richText);
    if (frame.lent)
        renderer.pixelsHoldLastFrame();
    renderer.drawNextFrameInto(frameTargetOf(frame));
    bool const drawn = renderer.renderGrid(application.rasterContext, &terminal, *frame.pixels, frame.width,
        frame.height, pane.viewOffset, &pane.selection, &overlay, ticks, {releaseModelScope, &handoff});
    if (!drawn) {
        if (!renderer.declinedGrid())
            demoteToProcessor(application);
        return false;
    }
    // A step of the caret alone leaves an idle window idle, as it does for the processor.
    if (application.frameChanges != FrameChanges::caretOnly)
        releaseWhenIdleLater(application);
    frame.exported = takeExportedFrame(application, renderer);
    TargetRows const copied = renderer.copiedRows();
    frame.changed = {int(copied.top), int(copied.bottom)};
    // The frame still in flight is shown at the next tick, even when nothing else changes by then; so is
    // a picture whose upload goes on there.
    if (renderer.hasFrameInFlight() || renderer.imageUploadsPending())
        requestRepaint(repaintForContent);
    frame.byVulkan = true;
    frame.waitSeconds = renderer.frameGpuSeconds();
    frame.readbackSeconds = renderer.frameReadbackSeconds();
    return true;
}

// What the window shows. `pane` is the pane whose shown frame is, pixel for pixel, the last frame a
// renderer drew (without a rich-text layer over it), and `byVulkan` the renderer that drew it: the next
// frame of that pane may be drawn over those pixels in place. `remembered` tells that `processor`, the
// record of the processor's last frame, holds it. Any other frame shown ends the pane's hold; the record
// stays, for the processor's next frame to tell what changed since.
struct ShownFrame {
    LinuxPane const* pane = nullptr;
    bool byVulkan = false;
    bool remembered = false;
    ShownTermFrame processor;

    void hold(LinuxPane const* shownPane, bool shownByVulkan, bool shownRemembered)
    {
        pane = shownPane;
        byVulkan = shownByVulkan;
        remembered = shownRemembered;
    }
};
ShownFrame shownFrame;

// Whether a program made the screen taller than the pane shows (`CSI 300 t` on a small pane).
bool tallerThanPane(LinuxPane const& pane, Terminal const& terminal)
{
    return pane.rows > 0 && terminal.rows > pane.rows;
}

// A screen taller than its pane goes to the processor too, which draws only the rows the pane shows;
// the graphics renderer would draw the whole screen into a target of its height.
bool drawsWithVulkan(App const& application, LinuxPane const& pane, Terminal const& terminal)
{
    return application.vulkanReady && application.vulkan && !terminal.tektronixMode
           && !tallerThanPane(pane, terminal);
}

// The shown frame's pixels, when the pane's next frame is to be drawn over them: by the graphics renderer
// after a frame of its own, which then copies only the rows it drew again; by the processor when only the
// caret and the program's output changed, which it then draws in the rows that changed alone.
std::unique_ptr<PixelVector> lentPixels(App const& application, LinuxPane const& pane, GtkWidget* picture,
    Terminal const& terminal, bool richText)
{
    if (shownFrame.pane != &pane || richText)
        return nullptr;
    bool const vulkan = drawsWithVulkan(application, pane, terminal);
    if (vulkan != shownFrame.byVulkan
        || (!vulkan && (application.frameChanges == FrameChanges::any || !shownFrame.remembered)))
        return nullptr;
    return takeShownPaneFramePixels(gtk_picture_get_paintable(GTK_PICTURE(picture)));
}

// The processor's frame of a pane that shows the whole screen, over the lent pixels where it has them.
bool drawWithProcessor(App& application, LinuxPane& pane, Terminal& terminal, CursorOverlay const& overlay,
    Ticks ticks, DrawnFrame& frame)
{
    PixelRows changed;
    FrameTarget const target = frameTargetOf(frame);
    if (!application.rasterContext.rasterizeTermOver(terminal, *frame.pixels, frame.width, frame.height,
            pane.viewOffset, &pane.selection, &overlay, ticks, frame.lent, shownFrame.processor, changed, target))
        return false;
    frame.changed = {int(changed.top), int(changed.bottom)};
    frame.remembered = true;
    // A step of the caret alone leaves an idle window idle.
    if (!frame.lent || application.frameChanges != FrameChanges::caretOnly)
        releaseWhenIdleLater(application);
    return true;
}

bool drawFrame(App& application, LinuxPane& pane, Terminal& terminal, CursorOverlay const& overlay, Ticks ticks,
    bool richText, ModelScope& scope, DrawnFrame& frame)
{
    // Tektronix frames are composited by the processor only.
    bool const vulkan = drawsWithVulkan(application, pane, terminal);
    Handoff handoff {&scope};
    if (vulkan && drawWithVulkan(application, pane, terminal, overlay, ticks, richText, handoff, frame))
        return true;
    // The ingest thread may be writing again once the graphics frame gave the model back.
    if (handoff.released && pane.session->ingestRunning())
        scope.emplace(*pane.session);
    if (!vulkan && !tallerThanPane(pane, terminal))
        return drawWithProcessor(application, pane, terminal, overlay, ticks, frame);
    frame.changed = {0, std::numeric_limits<int>::max()};
    if (frame.lent && frame.lentBy)
        paneFramePixelsWillChange(frame.lentBy, {0, std::numeric_limits<int>::max()});
    frame.format = Rendering::FramePixelFormat::rgba;
    releaseWhenIdleLater(application);
    // A screen a program made taller than the pane is drawn as far as the pane shows it.
    return application.rasterContext.rasterizeTerm(&terminal, *frame.pixels, frame.width, frame.height,
        pane.viewOffset, &pane.selection, &overlay, ticks, nullptr, pane.rows);
}

void placeFrame(App& application, LinuxPane& pane, GtkWidget* picture)
{
    int const scale = std::max(application.deviceScale, 1);
    pane.presentedWidth = float(std::max(gtk_widget_get_width(picture) * scale, 1));
    pane.presentedHeight = float(std::max(gtk_widget_get_height(picture) * scale, 1));
    // Every pane is local in this build: no other client owns a pane's size, so the frame sits at the
    // picture's corner at its own size.
    PresentationTransform const transform;
    pane.presentScale = transform.scale;
    pane.presentOffsetX = transform.offsetX;
    pane.presentOffsetY = transform.offsetY;
    pane.presentPan = transform.pan;
}

void keepBouncing(App& application, DrawnFrame const& frame)
{
    float const bounce = frame.byVulkan ? application.vulkan->matchBounce()
                                        : (application.rasterContext.isFocusedMatchBouncing() ? 0.0f : -1.0f);
    if (bounce >= 0 && bounce < 0.35f)
        requestRepaint(repaintForContent);
}

IngestCounters takeIngestCounters(Runtime::TerminalSession& session)
{
    IngestCounters counters;
    if (!session.ingestRunning())
        return counters;
    counters.deliveries = session.statistics.calls.exchange(0);
    counters.bytes = session.statistics.bytes.exchange(0);
    counters.parseMicroseconds = session.statistics.parseMicroseconds.exchange(0);
    counters.longestParseMicroseconds = session.statistics.longestParseMicroseconds.exchange(0);
    return counters;
}

void notePerformance(App& application, LinuxPane& pane, DrawnFrame const& frame, std::uint32_t startMicros)
{
    if (!perfLogEnabled())
        return;
    double const now = double(g_get_monotonic_time()) / 1'000'000.0;
    double const frameSeconds = double(PAL::monotonicMicros() - startMicros) / 1'000'000.0;
    addFrame(application.framePerf, now, frameSeconds, frame.waitSeconds, frame.readbackSeconds);
    if (!perfLineDue(application.framePerf, now))
        return;
    FrameStatistics const& counted = application.frameStatistics;
    OutputLoopCounters const loop {counted.tickCount, counted.withheldCount, counted.hopCount, counted.hopSeconds,
        counted.flagsSeconds, counted.followSeconds, counted.queuesSeconds, counted.titleSeconds,
        counted.pointerSeconds, counted.holdSeconds, counted.holdMaxSeconds};
    PAL::logLine(stderr, "{}",
        perfLine(application.framePerf, now, loop, takeIngestCounters(*pane.session),
            {frame.width, frame.height, application.vulkanReady}));
    restartPerfWindow(application.framePerf, now);
    application.frameStatistics = {};
}

// The frame's texture: its dma-buf when it left as one, else its pixels. Null when the toolkit refused
// the dma-buf; the picture then keeps its last frame, and the next frame is read back.
GdkTexture* frameTexture(GtkWidget* picture, DrawnFrame& frame)
{
#if GTK_CHECK_VERSION(4, 14, 0)
    if (frame.exported) {
        // The vector is not pooled after an exported frame: it was never filled.
        frame.pixels.reset();
        GdkTexture* const texture = makeExportedFrameTexture(gtk_widget_get_display(picture), *frame.exported);
        if (!texture)
            requestRepaint(repaintForContent);
        return texture;
    }
#else
    (void)picture;
#endif
    return makeMemoryFrameTexture(std::move(frame.pixels), frame.width, frame.height, frame.format);
}

// The picture's paintable of our own, set once: a frame only swaps its texture, where a new paintable
// per frame would have the toolkit measure and lay out the whole window again for every frame.
GdkPaintable* framePaintable(GtkWidget* picture)
{
    GdkPaintable* const shown = gtk_picture_get_paintable(GTK_PICTURE(picture));
    if (isPaneFramePaintable(shown))
        return shown;
    GdkPaintable* const paintable = newPaneFramePaintable();
    gtk_picture_set_paintable(GTK_PICTURE(picture), paintable);
    g_object_unref(paintable);
    return paintable;
}

// The cairo renderer converts a whole memory texture on every paint and repaints all of it; frames it
// draws go as bands of its own format instead, unscaled.
bool showsCairoBands(GtkWidget* picture, LinuxPane const& pane)
{
    GtkNative* const native = gtk_widget_get_native(picture);
    GskRenderer* const renderer = native ? gtk_native_get_renderer(native) : nullptr;
    return renderer && GSK_IS_CAIRO_RENDERER(renderer) && pane.presentScale == 1.0f;
}

bool drawnByCairo(GtkWidget* picture, LinuxPane const& pane, DrawnFrame const& frame)
{
    return showsCairoBands(picture, pane) && !frame.exported && frame.pixels;
}

void present(App& application, LinuxPane const& pane, GtkWidget* picture, DrawnFrame& frame)
{
    PaneFramePlacement const placement {int(pane.presentedWidth), int(pane.presentedHeight),
        GRAPHENE_RECT_INIT(pane.presentOffsetX, pane.presentOffsetY, float(frame.width) * pane.presentScale,
            float(frame.height) * pane.presentScale),
        std::max(application.deviceScale, 1)};
    if (drawnByCairo(picture, pane, frame)) {
        std::unique_ptr<PixelVector> replaced = frame.lent
            ? showRedrawnPaneFramePixels(framePaintable(picture), std::move(frame.pixels), frame.width, frame.height,
                  placement, frame.changed, frame.format)
            : showPaneFramePixels(framePaintable(picture), std::move(frame.pixels), frame.width, frame.height, placement,
                  frame.format);
        givePixelsBack(application.texturePoolMutex, application.texturePool, std::move(replaced));
        return;
    }
    GdkTexture* const texture = frameTexture(picture, frame);
    if (!texture)
        return;
    showPaneFrame(framePaintable(picture), texture, placement);
    g_object_unref(texture);
}

// The first paints that cover a whole large pane cost the toolkit and the display server up to a tenth
// of a second each under load while they make their buffers, two of them before paints become cheap.
// The first frame shown is painted whole twice more, a little later and at a low priority, so that a
// flood of output does not meet that cost.
constexpr int wholePaintsAhead = 2;
constexpr guint wholePaintDelayMilliseconds = 300;

gboolean paintVisiblePanesWhole(void* left)
{
    for (LinuxPane* const pane : visiblePanes(app()))
        if (pane->picture)
            (void)repaintPaneFrameWhole(framePaintable(pane->picture));
    int const more = GPOINTER_TO_INT(left) - 1;
    if (more > 0)
        g_timeout_add_full(G_PRIORITY_LOW, wholePaintDelayMilliseconds, paintVisiblePanesWhole, GINT_TO_POINTER(more),
            nullptr);
    return G_SOURCE_REMOVE;
}

void paintWholeAheadOnce()
{
    static bool scheduled = false;
    if (!std::exchange(scheduled, true))
        g_timeout_add_full(G_PRIORITY_LOW, wholePaintDelayMilliseconds, paintVisiblePanesWhole,
            GINT_TO_POINTER(wholePaintsAhead), nullptr);
}

} // namespace

InputMethodCaret inputMethodCaretArea(LinuxPane const& pane, GtkWidget* picture, int row, int column)
{
    App& application = app();
    double const scale = std::max(application.deviceScale, 1);
    double const cellWidth = application.rasterContext.cellWidth() * double(pane.presentScale);
    double const cellHeight = application.rasterContext.cellHeight() * double(pane.presentScale);
    graphene_point_t const inPicture = GRAPHENE_POINT_INIT(float((column * cellWidth + pane.presentOffsetX) / scale),
                                                           float((row * cellHeight + pane.presentOffsetY) / scale));
    graphene_point_t inWindow = inPicture;
    // Where the picture is not (yet) placed in the window, its own coordinates are the best guess.
    if (!application.window || !picture || !gtk_widget_compute_point(picture, application.window, &inPicture, &inWindow))
        inWindow = inPicture;
    return {int(inWindow.x), int(inWindow.y), std::max(int(cellWidth / scale), 1), std::max(int(cellHeight / scale), 1)};
}

void renderPaneInto(LinuxPane& pane, GtkWidget* picture, ModelScope* scope)
{
    if (!picture || !pane.session)
        return;
    std::uint32_t const startMicros = PAL::monotonicMicros();
    Runtime::TerminalSession& session = *pane.session;
    Terminal* const terminal = session.paneLink().view().terminal;
    if (!terminal)
        return;
    App& application = app();
    ModelScope own;
    if (!scope) {
        if (session.ingestRunning())
            own.emplace(session);
        scope = &own;
    }

    // The graphics renderer may hand the model back before the frame is done: the caret is read now.
    Screen::State const* const screen = terminal->activeScreen();
    int const caretRow = screen ? screen->cursorRow : 0;
    int const caretColumn = screen ? screen->cursorColumn : 0;

    DrawnFrame frame;
    double const now = double(g_get_monotonic_time()) / 1'000'000.0;
    CursorOverlay overlay = resolvePresentedCursorOverlay(pane, now, refreshInterval(picture));
    armCursorPresentationTimer(pane, now);
    bool const active = &pane == activePane();
    if (active)
        armCaretBlinkTimer(application, *terminal);
    Ticks const ticks = PAL::monotonicTicks();
    layOutChrome(application, session, *terminal, active);
    bool const richText = capturePaneRichText(pane, &overlay, pane.viewOffset, {});
    // A caret inside a block is drawn by the rich-text layer alone.
    if (richText && richTextDrawsCaret(pane))
        overlay = withoutCursor(overlay);
    frame.pixels = lentPixels(application, pane, picture, *terminal, richText);
    frame.lent = frame.pixels != nullptr;
    if (frame.lent)
        frame.lentBy = gtk_picture_get_paintable(GTK_PICTURE(picture));
    else
        frame.pixels = takePixels(application.texturePoolMutex, application.texturePool);
    // Shown as cairo's bands, a frame is kept in cairo's format, which the bands draw from as it is; the
    // rich-text layer is composited into RGBA bytes.
    if (!richText && showsCairoBands(picture, pane))
        frame.format = Rendering::FramePixelFormat::cairo;
    shownFrame.hold(nullptr, false, false);

    if (!drawFrame(application, pane, *terminal, overlay, ticks, richText, *scope, frame)) {
        if (frame.lent)
            giveBackPaneFramePixels(frame.lentBy, std::move(frame.pixels));
        return;
    }
    // The layer goes into the frame's pixels, so such frames are read back rather than exported.
    if (richText && frame.pixels && !frame.exported)
        compositePaneRichText(pane, terminal, pane.viewOffset, *frame.pixels, frame.width, frame.height);
    placeFrame(application, pane, picture);
    keepBouncing(application, frame);
    notePerformance(application, pane, frame, startMicros);
    bool const keptAsDrawn = !richText && !frame.exported && drawnByCairo(picture, pane, frame);
    present(application, pane, picture, frame);
    if (std::exchange(application.rendererAfterFirstFrame, false))
        beginRenderer(application);
    if (keptAsDrawn) {
        shownFrame.hold(&pane, frame.byVulkan, frame.remembered);
        paintWholeAheadOnce();
    }
    // The input method shows what is being composed, and its candidates, beside the cursor's cell.
    if (active && application.imContext) {
        InputMethodCaret const caret = inputMethodCaretArea(pane, picture, caretRow, caretColumn);
        GdkRectangle area {caret.x, caret.y, caret.width, caret.height};
        gtk_im_context_set_cursor_location(application.imContext, &area);
    }
}

void renderPaneInto(LinuxPane& pane, GtkWidget* picture)
{
    renderPaneInto(pane, picture, nullptr);
}

namespace {

constexpr guint startUpSettleSeconds = 2;

// The processor draws the first frames while the device opens; once it is up, the graphics renderer
// draws the visible panes again at once, so that what is shown and what the pointer is mapped through
// (the renderer's own letter positions) come from the same renderer. Nothing changes on screen.
gboolean handOverToDevice(void*)
{
    App& application = app();
    if (!application.rendererBegun.valid())
        return G_SOURCE_REMOVE;
    settleRenderer(application);
    if (!application.vulkanReady)
        return G_SOURCE_REMOVE;
    for (LinuxPane* const pane : visiblePanes(application))
        if (pane->picture)
            renderPaneInto(*pane, pane->picture);
    // The processor's renderer drew the first frames; its atlases and buffers are made again should it
    // draw once more (a Tektronix pane, a grid too large for the device).
    application.rasterContext.resetSoftwareRenderer();
    return G_SOURCE_REMOVE;
}

} // namespace

void beginRenderer(App& application)
{
    RendererSetting const setting = rendererSetting();
    if (setting == RendererSetting::software) {
        PAL::logLine(stderr, "halcyrune-linux: the software renderer draws (HALCYRUNE_RENDERER=software)");
        return;
    }
    application.vulkan = std::make_unique<VulkanRenderer>();
    VulkanRenderer* const renderer = application.vulkan.get();
    renderer->switches.declinesProcessorDevice = setting != RendererSetting::vulkan;
    // The pipelines are built ahead only; a failure shows, as before, when the first frame builds them.
    // The image pass and the overlay pipeline, which the caret's first frame draws with, are built
    // beside the grid's pipelines rather than after them.
    application.rendererBegun = std::async(std::launch::async, [renderer] {
        std::optional<std::string> const declined
            = renderer->switches.declinesProcessorDevice ? onlyProcessorDevice() : std::nullopt;
        if (declined)
            renderer->declineProcessorDevice(*declined);
        bool const came = !declined && renderer->init();
        if (came) {
            // Where no second thread can be had, the wait below builds them on this one.
            std::future<void> overlays = std::async(std::launch::async | std::launch::deferred,
                [renderer] { (void)renderer->buildOverlayPipelines(); });
            (void)renderer->buildGridPipelines();
            overlays.wait();
        }
        // The main loop settles the renderer as soon as it is free; until then the processor draws.
        g_idle_add_full(G_PRIORITY_DEFAULT, handOverToDevice, nullptr, nullptr);
        return came;
    });
}

void settleRenderer(App& application)
{
    if (!application.rendererBegun.valid())
        return;
    bool const came = application.rendererBegun.get();
    // What start-up freed, the driver's first shader compiles among it, goes back once the first frames
    // are drawn.
    g_timeout_add_seconds_full(G_PRIORITY_LOW, startUpSettleSeconds, [](void*) -> gboolean {
        returnFreedMemorySoon();
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
    VulkanRenderer& renderer = *application.vulkan;
    renderer.keepHeavyFramesInFlight(true);
    renderer.useRasterizer(currentRasterizer());
    application.hooks.installRasterizer = [](Rendering::GlyphRasterizer& rasterizer) {
        if (VulkanRenderer* const vulkan = app().vulkan.get())
            vulkan->useRasterizer(rasterizer);
    };
    application.hooks.rebuildAtlas = [] {
        if (app().vulkanReady)
            app().vulkan->rebuildAtlas();
    };
    application.vulkanReady = came;
    if (application.vulkanReady)
        return;
    renderer.shutdown();
    if (std::string const& declined = renderer.declinedProcessorDevice(); !declined.empty())
        PAL::logLine(stderr,
            "halcyrune-linux: the only Vulkan device, {}, draws on the processor: the software renderer draws "
            "(HALCYRUNE_RENDERER=vulkan asks for Vulkan)",
            declined);
    else
        PAL::logLine(stderr, "halcyrune-linux: Vulkan init failed \u2014 falling back to the CPU renderer");
}

bool rendererSettled(App const& application)
{
    return !application.rendererAfterFirstFrame && !application.rendererBegun.valid();
}

} // namespace Halcyrune::Linux
