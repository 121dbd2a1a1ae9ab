// The terminal cursor from two sides: every shape comes out of both renderers byte for byte alike, and
// the presented cursor follows its timeline to the millisecond (a short hide or move is held so that a
// redrawing program does not make it flicker), with deadlines that are per pane, reset by scrolling,
// fall due on time and die with their pane.

#include <glib.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "selftests/GpuFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/CursorPresentation.h"
#include "linux/Fonts.h"
#include "linux/PaneDrawing.h"
#include "gpu/RasterContext.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "rendering/SoftwareRenderer.h"
#include "runtime/TerminalSession.h"
#include "screen/State.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

constexpr std::string_view cursorTestName = "smoke-cursor";

struct ShapeCase {
    std::string_view name;
    // Fed after the common screen content; empty leaves the terminal's cursor style alone.
    std::string_view bytes;
    Rendering::CursorShape shape;
    // False is what turns the block into the hollow case.
    bool focused;
};

// "5 q" selects a blinking bar and "3 q" a blinking underline. The renderers get the shape from
// the overlay, so the table gives both the sequence and the shape.
constexpr ShapeCase shapeCases[] = {
    {"block", "", Rendering::CursorShape::Block, true},
    {"bar", "\x1b[5 q", Rendering::CursorShape::Bar, true},
    {"underline", "\x1b[3 q", Rendering::CursorShape::Underline, true},
    {"hollow", "", Rendering::CursorShape::Block, false},
};

// One frame of the presentation timeline: the bytes fed, when it is drawn and where the cursor must be
// (row -1: not presented; anywhere but the first cell the frame must differ from the first step's).
struct PresentationStep {
    std::string_view name;
    std::string_view bytes;
    // Seconds on a made-up clock that is handed to the resolver, so the steps run without waiting.
    double frameTime;
    // Counted from 0, while the escape sequences count from 1: ESC[2;7H is row 1, column 6.
    int row;
    int column;
};

// The hide at 10.001 is undone at 10.030 and must never be seen. The hide at 10.040 lasts: the
// cursor is still there after 35 ms and gone after 51 ms. The move at 10.140 is held at first and
// has settled 17 ms later, just over one frame.
constexpr PresentationStep presentationSteps[] = {
    {"visible", "", 10.000, 1, 6},
    {"redraw-hide", "\x1b[?25l\x1b[5;19H\x1b[4 q\x1b]12;#00ff00\x07", 10.001, 1, 6},
    {"hidden-repeat", "", 10.025, 1, 6},
    {"redraw-show", "\x1b[2;7H\x1b[6 q\x1b]12;#ff0044\x07\x1b[?25h", 10.030, 1, 6},
    {"persistent-hide", "\x1b[?25l\x1b[5;19H", 10.040, 1, 6},
    {"persistent-repeat", "", 10.075, 1, 6},
    {"hidden-expired", "", 10.091, -1, 0},
    {"hidden-stays", "", 10.120, -1, 0},
    {"visible-again", "\x1b[2;7H\x1b[?25h", 10.130, 1, 6},
    {"move-held", "\x1b[2;13H", 10.140, 1, 6},
    {"move-settled", "", 10.157, 1, 12},
};

// One frame at 60 Hz, about 16.7 ms.
constexpr double refresh = 1.0 / 60;

bool drawCpu(Terminal* terminal, Linux::CursorOverlay const& overlay, RgbaFrame& frame)
{
    // Emptied first, so that a draw that fails leaves no pixels of an earlier frame behind.
    frame = {};
    return Linux::app().rasterContext.rasterizeTerm(
        terminal, frame.pixels, frame.width, frame.height, 0, nullptr, &overlay, PAL::monotonicTicks(), nullptr);
}

// Takes the same raster context and the same zero offset as drawCpu, so that the two frames are
// meant to differ in nothing but the renderer.
bool drawGpu(Linux::VulkanRenderer& renderer, Terminal* terminal, Linux::CursorOverlay const& overlay, RgbaFrame& frame)
{
    frame = {};
    return renderer.renderGrid(Linux::app().rasterContext, terminal, frame.pixels, frame.width, frame.height, 0,
        nullptr, &overlay, PAL::monotonicTicks(), {});
}

// A NaN fails both comparisons, so it is refused along with negative values and values of a minute
// or more.
bool isTime(double seconds)
{
    return seconds >= 0 && seconds < 60;
}

// Zero means that no deadline is set. A hide deadline goes before the end of a hold, and the
// result is zero only when neither is pending.
double pendingDeadline(Linux::LinuxPane const& pane)
{
    return pane.cursorHideAt != 0 ? pane.cursorHideAt : pane.cursorHoldUntil;
}

// Forgets the presented cursor and both deadlines. It leaves an armed timeout alone; hideAndArm
// removes that itself.
void resetPresentation(Linux::LinuxPane& pane)
{
    pane.presentedCursorState = Linux::LinuxPane::initialPresentedCursor();
    pane.cursorHeld = false;
    pane.cursorSampleValid = false;
    pane.cursorPresenting = false;
    pane.cursorHoldUntil = 0;
    pane.cursorHideAt = 0;
}

// A negative row marks a cursor that is not presented.
bool presented(Linux::CursorOverlay const& overlay)
{
    return overlay.state.row >= 0;
}

// Goes directly to the terminal behind the pane's session, so panes that share a session see the
// same change.
void feed(Linux::LinuxPane& pane, std::string_view bytes)
{
    VT::processBytes(pane.session->paneLink().view().terminal, bytes);
}

// The real clock in seconds, the unit the resolver takes, from the same GLib clock that times the
// waiting loop.
double monotonicSeconds()
{
    return double(g_get_monotonic_time()) / 1'000'000;
}

// A shown cursor hidden at `now`: the pane lingers on it, with its timeout armed as the front end arms
// it. Whether a timeout was armed.
bool hideAndArm(Linux::LinuxPane& pane, double now)
{
    // The cursor has to be resolved once while shown. A pane that has not presented it has nothing
    // to linger on, and the hide would set no deadline.
    feed(pane, "\x1b[?25h");
    Linux::resolvePresentedCursorOverlay(pane, now, refresh);
    feed(pane, "\x1b[?25l");
    Linux::resolvePresentedCursorOverlay(pane, now, refresh);
    // Any timeout already there is removed, so that the one under test is armed by the call below
    // and at the given time.
    if (pane.cursorPresentationTimer) {
        g_source_remove(pane.cursorPresentationTimer);
        pane.cursorPresentationTimer = 0;
    }
    // Without a deadline there is nothing to arm, and the caller gets false.
    if (pendingDeadline(pane) == 0)
        return false;
    Linux::armCursorPresentationTimer(pane, now);
    return pane.cursorPresentationTimer != 0;
}

} // namespace

// A failed check only clears the common verdict and the run goes on, so the output names each
// case. Only a setup that fails ends it early, and then the renderer is shut down first if it
// exists.
int runSmokeCursor(ModeCall const& call)
{
    constexpr std::string_view name = cursorTestName;
    Linux::setupFonts();
    std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();
    if (!renderer)
        return gpuSkip(name, vulkanInitFailed, call.out);

    bool passed = true;
    for (ShapeCase const& shape : shapeCases) {
        Terminal* const terminal = startTestPane(24, 80);
        if (!terminal) {
            renderer->shutdown();
            return noTerminal(name, call.err);
        }
        VT::processBytes(terminal, canned);
        VT::processBytes(terminal, shape.bytes);
        // The overlay is filled by hand at full opacity, so that this half tests drawing alone,
        // without the presentation's timing.
        Linux::CursorOverlay overlay;
        overlay.visible = 1;
        overlay.shape = shape.shape;
        overlay.opacity = 1.0f;
        overlay.focused = shape.focused ? 1 : 0;
        RgbaFrame cpu;
        RgbaFrame gpu;
        bool const cpuDrew = drawCpu(terminal, overlay, cpu);
        bool const gpuDrew = drawGpu(*renderer, terminal, overlay, gpu);
        if (gpuDrew) {
            double const wait = renderer->frameGpuSeconds();
            double const readback = renderer->frameReadbackSeconds();
            // Either part may be zero, but not both. The condition is written as a negation so
            // that a NaN also lands in the failure branch.
            if (!(wait + readback > 0 && isTime(wait) && isTime(readback))) {
                fmt::print(call.err, "{}: FAIL: frame split is not a time (wait={:f} readback={:f})\n", name, wait,
                    readback);
                passed = false;
            }
        }
        // The comparison is told whether each renderer drew, so a failed draw enters the verdict
        // as well as differing pixels.
        CpuGpu const comparison = compareDrawn(cpuDrew, cpu, gpuDrew, gpu);
        passed = passed && comparison != CpuGpu::fail;
        fmt::print(call.out, "{}: {:<9} CPU==GPU {} ({}x{})\n", name, shape.name, cpuGpuWord(comparison), cpu.width,
            cpu.height);
        // The picture is there to be looked at; failing to write it does not change the verdict.
        if (shape.shape == Rendering::CursorShape::Bar && cpuDrew) {
            std::vector<std::uint8_t> const png = Rendering::encodePNG(cpu.pixels, cpu.width, cpu.height);
            if (writeFile("/tmp/cursor_bar.png", OutputName::defaultInTmp, png) == WriteOutcome::written)
                fmt::print(call.out, "{}: wrote /tmp/cursor_bar.png ({}x{})\n", name, cpu.width, cpu.height);
        }
    }

    Linux::LinuxPane* const pane = Linux::activePane();
    // Nothing held from earlier frames may enter the timeline, whose clock starts at 10 seconds.
    resetPresentation(*pane);
    Terminal* const terminal = startTestPane(24, 80);
    if (!terminal) {
        renderer->shutdown();
        fmt::print(call.out, "{}: {}\n", name, verdictWord(false));
        return selfTestFailed;
    }
    terminal->windowFocused = true;
    // A steady bar in #ff0044 at row 1, column 6. The step "redraw-show" restores exactly this
    // position, style and colour, so its frame can be compared with the first.
    VT::processBytes(terminal, "\x1b[?25h\x1b[6 q\x1b]12;#ff0044\x07\x1b[2;7H");
    RgbaFrame baseline;
    for (PresentationStep const& step : presentationSteps) {
        VT::processBytes(terminal, step.bytes);
        Linux::CursorOverlay const overlay = Linux::resolvePresentedCursorOverlay(*pane, step.frameTime, refresh);
        RgbaFrame cpu;
        RgbaFrame gpu;
        bool const cpuDrew = drawCpu(terminal, overlay, cpu);
        bool const gpuDrew = drawGpu(*renderer, terminal, overlay, gpu);
        if (&step == &presentationSteps[0])
            baseline = cpu;
        // The column is ignored for a step that expects no cursor.
        bool const position
            = overlay.state.row == step.row && (step.row < 0 || overlay.state.column == step.column);
        bool const same = cpuDrew && gpuDrew && sameFrame(cpu, gpu);
        // Comparing the CPU frame is enough, because the line above already requires the GPU frame
        // to equal it.
        bool const likeBaseline = cpu.pixels == baseline.pixels;
        // In the first cell the frame must equal the baseline even after "redraw-hide" chose
        // another place, an underline and green: the held cursor keeps its old look. Elsewhere the
        // cursor is hidden or has moved, so the frame must differ.
        bool const appearance = step.row == 1 && step.column == 6 ? likeBaseline : !likeBaseline;
        bool const holds = position && same && appearance;
        passed = passed && holds;
        fmt::print(call.out, "{}: presentation {:<17} position={} CPU==GPU={} appearance={} -- {}\n", name, step.name,
            int(position), int(same), int(appearance), verdictWord(holds));
    }

    // A row made double width while the cursor is held on it: the held cursor takes the row's new width.
    resetPresentation(*pane);
    VT::processBytes(terminal, "\x1b[2;7H\x1b[?25h");
    Linux::resolvePresentedCursorOverlay(*pane, 10.158, refresh);
    // Within one batch the cursor is hidden, row 2 is made double width by ESC#6 and the cursor is
    // parked on row 5. The next frame comes 1 ms later, well inside the hold.
    VT::processBytes(terminal, "\x1b[?25l\x1b[2;1H\x1b#6\x1b[5;19H");
    Linux::CursorOverlay const held = Linux::resolvePresentedCursorOverlay(*pane, 10.159, refresh);
    LineAttribute const rowAttribute = terminal->activeScreen()->lineAttributeView[1];
    // The last condition makes sure that the row did change; otherwise two single-width values
    // would be equal and prove nothing.
    bool const heldGeometry
        = held.state.row == 1 && held.state.lineAttribute == rowAttribute && rowAttribute != LineAttribute::single;
    passed = passed && heldGeometry;
    fmt::print(call.out, "{}: presentation held-row-geometry -- {}\n", name, verdictWord(heldGeometry));

    // Shares the session but has presentation state of its own. The terminal's cursor is hidden
    // now and this pane never showed it, so it must show nothing while the first pane is still
    // holding.
    auto second = std::make_unique<Linux::LinuxPane>();
    second->session = pane->session;
    Linux::CursorOverlay const other = Linux::resolvePresentedCursorOverlay(*second, 10.160, refresh);
    bool const isolated = !presented(other) && pendingDeadline(*second) == 0;
    // Scrolling must end the hold and clear its deadline. Coming back must not revive the held
    // cursor. All this happens within 3 ms of the hide at 10.159, so a hold that merely ran out
    // cannot explain it.
    pane->viewOffset = 1;
    Linux::CursorOverlay const scrolled = Linux::resolvePresentedCursorOverlay(*pane, 10.161, refresh);
    bool const scrollReset = !presented(scrolled) && pendingDeadline(*pane) == 0;
    pane->viewOffset = 0;
    bool const hiddenReturn = !presented(Linux::resolvePresentedCursorOverlay(*pane, 10.162, refresh));
    bool const paneChecks = isolated && scrollReset && hiddenReturn;
    passed = passed && paneChecks;
    fmt::print(call.out, "{}: presentation pane-isolation={} scroll-reset={} hidden-return={} -- {}\n", name,
        int(isolated), int(scrollReset), int(hiddenReturn), verdictWord(paneChecks));

    // The deadline in real time: the timeout falls due, clears itself, and the cursor is gone. The frame
    // that shows it gone comes from a clock still ticking at the deadline, or from the repaint the timeout
    // asks for when the clock rested first (its idle timeout is about one frame). The pane's picture counts
    // as shown, so that the timeout asks.
    Linux::App& application = Linux::app();
    // The hook keeps a reference to this local, so the hook is removed before the function goes on
    // to its end.
    bool repaintAsked = false;
    application.viewHooks.pictureIsMapped = [](Linux::LinuxPane&) { return true; };
    application.hooks.requestRepaint = [&repaintAsked] { repaintAsked = true; };
    // From here the real clock is used, because a GLib timeout does not follow the made-up times.
    double const now = monotonicSeconds();
    bool const armed = hideAndArm(*pane, now);
    double const deadline = pendingDeadline(*pane);
    // Records a repaint request at the moment of the hide, so that the frame clock's idle time is
    // counted from there.
    application.lastRepaintRequest.exchange(now);
    // If the deadline comes before the idle time is over, a frame is due anyway and the timeout
    // need not ask for one.
    bool const clockRunsAtDeadline = deadline != 0 && deadline - now < application.tickIdleTimeout;
    std::int64_t const waitStart = g_get_monotonic_time();
    // Waits at most a quarter of a second. The loop runs the main context itself, without which
    // the timeout could not fire.
    while (pane->cursorPresentationTimer != 0 && g_get_monotonic_time() - waitStart < 250000) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    bool const timerCleared = pane->cursorPresentationTimer == 0;
    Linux::CursorOverlay const due = Linux::resolvePresentedCursorOverlay(*pane, monotonicSeconds(), refresh);
    // The timeout must have cleared its own id, the cursor must be gone, and no deadline may
    // remain that would arm another one.
    bool const expired = timerCleared && !presented(due) && pendingDeadline(*pane) == 0;
    bool const clockCovers = clockRunsAtDeadline || (timerCleared && repaintAsked);
    application.hooks.requestRepaint = nullptr;
    application.viewHooks.pictureIsMapped = nullptr;
    bool const idleDeadline = armed && expired && clockCovers;
    passed = passed && idleDeadline;
    fmt::print(call.out, "{}: presentation idle-deadline armed={} expired={} clock-covers={} -- {}\n", name,
        int(armed), int(expired), int(clockCovers), verdictWord(idleDeadline));

    auto third = std::make_unique<Linux::LinuxPane>();
    third->session = pane->session;
    bool const thirdArmed = hideAndArm(*third, monotonicSeconds());
    // The id is kept aside because the pane holding it is destroyed on the next line.
    std::uint32_t const timer = third->cursorPresentationTimer;
    third.reset();
    // Null stands for the default main context. Requiring that the timeout was armed keeps the
    // check from passing merely because there was nothing to find.
    bool const cancelled = thirdArmed && !g_main_context_find_source_by_id(nullptr, timer);
    passed = passed && cancelled;
    fmt::print(call.out, "{}: presentation close-cancels-deadline -- {}\n", name, verdictWord(cancelled));

    second.reset();
    renderer->shutdown();
    fmt::print(call.out, "{}: {}\n", name, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
