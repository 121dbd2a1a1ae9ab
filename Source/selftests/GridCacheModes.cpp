// The retained grid's checks: partial frames against the processor's frames phase by phase, a script of
// every kind of screen change drawn by the long-lived renderer and by fresh ones, and the time of a
// scrolling frame.

#include <sys/utsname.h>

#include <chrono>
#include <limits>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "selftests/GpuFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/PngOutput.h"
#include "selftests/RenderProfile.h"
#include "linux/LinuxPane.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"
#include "rendering/GridCacheSetting.h"
#include "rendering/SoftwareRenderer.h"
#include "runtime/TerminalSession.h"
#include "selection/SearchRequest.h"
#include "selection/Session.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

// Tests a renderer that keeps its drawn grid between frames and redraws parts of it. The first
// mode feeds a pane in phases and holds each GPU frame to the processor's; the second holds a
// long-lived renderer to a newly started one after every step of a long script; the third times
// scrolling frames. The terminal and the kept renderer carry their state from step to step, so the
// order of the steps is part of each test. Equal pixels alone would not show that partial drawing
// happened, so both comparison modes also look at the renderer's running partialFrameCount.
constexpr std::string_view gridCacheGreeting = "\x1b[1;31mhello\x1b[0m \x1b[4munderlined\x1b[0m \x1b[9mstruck\x1b[0m"
                                               " \x1b[7mreverse\x1b[0m\r\n\x1b[34mhalcyrune-linux\x1b[0m:~$ ";
// Escape bytes count too: 68 up to and including the line break and 28 for the prompt after it. A
// changed greeting fails to compile until this number is changed with it.
static_assert(gridCacheGreeting.size() == 96);

// One step of the first mode. The wanted count is the renderer's total since it started, not the
// number added by the phase.
struct GridCachePhase {
    std::string_view label;
    std::string_view bytes;
    unsigned long long wantedPartialFrames;
};

// Each phase draws one GPU frame. The first has nothing to reuse and leaves the count at 0; the
// others add one each, the idle one included, giving 1, 2 and 3. A phase inserted or moved
// therefore shifts the numbers after it. In the last phase two line breaks on row 24 of 24 scroll
// the screen twice.
constexpr GridCachePhase gridCachePhases[] = {
    {"full", "", 0},
    {"edit", "\x1b[5;10Hedited \x1b[4mrow\x1b[0m\x1b[12;1Hsecond edited row", 1},
    {"idle", "", 2},
    {"scroll", "\x1b[24;1Hbottom\r\ntail one\r\ntail two", 3},
};

// Pixels that differ over the length both frames cover, and the first byte at which they differ.
struct FrameDifference {
    int pixels = 0;
    // Holds the compared length when no byte differs, so read it together with `any`.
    std::size_t firstByte = 0;
    bool any = false;
};

// Finds the first differing byte and, separately, counts differing pixels of four bytes. If byte 5
// alone differs, firstByte is 5 and pixels is 1. Frames of unequal length are compared over the
// shorter one, so a difference in length alone leaves `any` false.
FrameDifference compareFrameBytes(RgbaFrame const& a, RgbaFrame const& b)
{
    FrameDifference difference;
    std::size_t const covered = std::min(a.pixels.size(), b.pixels.size());
    difference.firstByte = covered;
    for (std::size_t i = 0; i < covered; ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            difference.firstByte = i;
            difference.any = true;
            break;
        }
    }
    for (std::size_t i = 0; i + 4 <= covered; i += 4) {
        if (!std::equal(a.pixels.begin() + std::ptrdiff_t(i), a.pixels.begin() + std::ptrdiff_t(i + 4),
                b.pixels.begin() + std::ptrdiff_t(i)))
            ++difference.pixels;
    }
    return difference;
}

// An empty step does not reach the parser at all, which makes the idle phases truly unchanged
// screens.
void feed(Terminal& terminal, std::string_view bytes)
{
    if (!bytes.empty())
        VT::processBytes(&terminal, bytes);
}

// Builds the list for the final message, for example "edit, scroll", with no leading comma.
void appendLabel(std::string& list, std::string_view label)
{
    if (!list.empty())
        list += ", ";
    list += label;
}

} // namespace

// Keeps one renderer through all the phases, so each frame meets the grid left by the one before
// it. The processor's frame of the same terminal state is the reference.
int runSmokeGridCache(ModeCall const&)
{
    constexpr char const* name = "smoke-gridcache";
    // The test renderer is built over the rasterizer in force, so the fonts have to be set up
    // before it.
    Linux::setupFonts();
    std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();
    if (!renderer)
        return gpuSkip(name, vulkanInitFailed);
    Terminal* const terminal = startTestPane(24, 80);
    if (!terminal) {
        renderer->shutdown();
        return noTerminal(name);
    }
    bool pass = true;
    std::string failures;
    // Fed ahead of the loop, because the "full" phase has no bytes of its own and draws this text.
    feed(*terminal, gridCacheGreeting);
    for (GridCachePhase const& phase : gridCachePhases) {
        feed(*terminal, phase.bytes);
        RgbaFrame gpu;
        RgbaFrame cpu;
        bool const gpuDrawn = drawGpuFrame(*renderer, terminal, gpu);
        bool const cpuDrawn = drawCpuFrame(terminal, cpu);
        // Read after this phase's single GPU frame, to match the running totals in the table.
        unsigned long long const partial = renderer->statistics.partialFrameCount;
        CpuGpu const comparison = compareDrawn(cpuDrawn, cpu, gpuDrawn, gpu);
        PAL::logLine(stdout, "{}: {:<6} CPU==GPU {}, partial frames {} (want {})", name, phase.label,
            cpuGpuWord(comparison), partial, phase.wantedPartialFrames);
        if (comparison == CpuGpu::fail) {
            FrameDifference const difference = compareFrameBytes(cpu, gpu);
            std::size_t const pixel = difference.firstByte / 4;
            // Turns the byte offset into a position: at width 640, byte 5124 is pixel 1281, which
            // is x 1, y 2. A zero width gives 0,0 instead of a division by zero.
            int const x = cpu.width > 0 ? int(pixel % std::size_t(cpu.width)) : 0;
            int const y = cpu.width > 0 ? int(pixel / std::size_t(cpu.width)) : 0;
            PAL::logLine(
                stdout, "{}: {} first differing pixel ({},{}), {} pixel(s) differ", name, phase.label, x, y,
                difference.pixels);
            for (auto const& [side, frame] : {std::pair {"cpu"sv, &cpu}, std::pair {"gpu"sv, &gpu}}) {
                std::string const path = fmt::format("/tmp/gridcache_{}_{}.png", phase.label, side);
                if (writeFile(path, OutputName::defaultInTmp, Rendering::encodePNG(frame->pixels, cpu.width, cpu.height))
                    != WriteOutcome::notOpened)
                    PAL::logLine(stdout, "{}: wrote {}", name, path);
            }
        }
        // A renderer that initialises and then draws nothing does not pass: a frame missing is a failure
        // here, where the count check would otherwise go unchecked.
        bool const phaseHolds = comparison == CpuGpu::pass && partial == phase.wantedPartialFrames;
        // The loop goes on after a failure, so the last message names each phase that failed.
        if (!phaseHolds) {
            pass = false;
            appendLabel(failures, phase.label);
        }
    }
    renderer->shutdown();
    renderer.reset();

    // A new renderer draws the terminal's final state with nothing retained. When this agrees with
    // the processor and a phase did not, the partial drawing is the place to look.
    if (std::unique_ptr<Linux::VulkanRenderer> control = initTestRenderer()) {
        RgbaFrame gpu;
        RgbaFrame cpu;
        bool const gpuDrawn = drawGpuFrame(*control, terminal, gpu);
        // The processor's frame is drawn inside the argument list; compareDrawn takes `cpu` by
        // reference, so it reads the frame after it has been filled.
        CpuGpu const comparison = compareDrawn(drawCpuFrame(terminal, cpu), cpu, gpuDrawn, gpu);
        PAL::logLine(stdout, "{}: fresh-full control CPU==GPU {}", name, cpuGpuWord(comparison));
        // A control that drew nothing is no more a pass than a phase that drew nothing.
        if (comparison != CpuGpu::pass) {
            pass = false;
            appendLabel(failures, "fresh-full");
        }
        control->shutdown();
    }
    if (pass) {
        PAL::logLine(stdout, "{}: PASS", name);
        return 0;
    }
    PAL::logLine(stdout, "{}: FAILED phase(s): {}", name, failures);
    return 1;
}

namespace {

// Fills rows 1 to 10, which is the full height of the stress pane. Each row is addressed by its
// number, so filling never scrolls. Row 3 with label "row" reads "row 3 red blue gjpqy -> != ===",
// with colours, descenders and operator sequences in it.
std::string rowBlock(std::string_view label)
{
    std::string block;
    for (int n = 1; n <= 10; ++n)
        block += fmt::format("\x1b[{};1H{} {} \x1b[31mred\x1b[0m \x1b[44mblue\x1b[0m gjpqy -> != ===", n, label, n);
    return block;
}

// The bytes are an owned string because some steps are built at run time.
struct StressStep {
    std::string_view label;
    std::string bytes;
    int viewOffset = 0;
};

// Every step starts from the screen the previous ones left. In "margined scroll up", for instance,
// the margins are rows 3 to 6 and the cursor is on row 6, so its two line breaks scroll that
// region alone, twice. "scrolled back" is drawn 2 rows up in the history and "tail" returns to
// offset 0 without new output. The literal "\x1b" "c" is split because a hex escape would
// otherwise take the c as another digit.
std::vector<StressStep> stressScript()
{
    std::string const rows = rowBlock("row");
    return {
        {"first", rows},
        {"settle", ""},
        {"edit", "\x1b[3;5Hedited"},
        {"scroll", fmt::format("\x1b[{};1H\r\nscrolled one\r\nscrolled two", 10)},
        {"margined scroll up", "\x1b[3;6r\x1b[6;1H\r\nin region\r\nagain\x1b[r"},
        {"margined scroll down", "\x1b[2;5r\x1b[2;1H\x1bM\x1bMdown\x1b[r"},
        {"SU", "\x1b[2S"},
        {"SD", "\x1b[1T"},
        {"IL", "\x1b[4;1H\x1b[2L"},
        {"DL", "\x1b[3;1H\x1b[1M"},
        {"EL", "\x1b[2;3H\x1b[K"},
        {"ICH DCH", "\x1b[6;2H\x1b[3@\x1b[7;2H\x1b[2P"},
        {"combining above", "\x1b[9;1He\u0301\u0302\u0303\u0304 a\u030a\u030b"},
        {"combining cleared", "\x1b[9;1H\x1b[2K"},
        {"OSC 4", "\x1b]4;1;rgb:00/ff/00\a"},
        {"OSC 10", "\x1b]10;rgb:ff/ff/00\a"},
        {"OSC 11", "\x1b]11;rgb:20/00/40\a"},
        {"OSC reset", "\x1b]104\a\x1b]110\a\x1b]111\a"},
        {"DECSCNM on", "\x1b[?5h"},
        {"DECSCNM off", "\x1b[?5l"},
        {"DECDWL", "\x1b[2;1H\x1b#6"},
        {"DECDHL", "\x1b[4;1H\x1b#3\x1b[5;1H\x1b#4"},
        {"DECSWL", "\x1b[2;1H\x1b#5\x1b[4;1H\x1b#5\x1b[5;1H\x1b#5"},
        {"DECALN", "\x1b#8"},
        {"refill", rows},
        {"alternate", "\x1b[?1049h\x1b[H\x1b[2Jalternate"},
        {"primary", "\x1b[?1049l"},
        {"wide", "\x1b[6;1H\u4e16\u754c x"},
        {"sync", "\x1b[?2026h\x1b[2;1Hsync body\x1b[?2026l"},
        {"RIS", "\x1b" "c"},
        {"refill after RIS", rows},
        {"red background", "\x1b]11;rgb:80/00/00\a"},
        {"RIS to blue", "\x1b" "c\x1b]11;rgb:00/00/80\a"},
        {"refill on blue", rows},
        {"scrolled back", "\r\nmore\r\nlines\r\nhistory", 2},
        {"tail", ""},
        {"idle", ""},
    };
}

// The retained renderer and what the frames of the script have found so far.
struct StressRun {
    // Borrowed: the caller owns this renderer and shuts it down after the last checkFrame.
    Linux::VulkanRenderer* retained = nullptr;
    int frames = 0;
    bool pass = true;
    std::string failures;

    // Draws one terminal state twice, by the kept renderer and by one started just for this frame.
    // The new one has no earlier grid to reuse, so its frame is the reference. A missing frame on
    // either side counts as a failure.
    void checkFrame(std::string_view label, Terminal& terminal, int viewOffset, Selection::Session const* selection)
    {
        RgbaFrame kept;
        bool const keptDrawn = drawGpuFrame(*retained, &terminal, kept, viewOffset, selection);
        RgbaFrame fresh;
        bool freshDrawn = false;
        if (std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer()) {
            freshDrawn = drawGpuFrame(*renderer, &terminal, fresh, viewOffset, selection);
            renderer->shutdown();
        }
        // Counted before the early return, so it covers matching frames too and numbers the saved
        // images by their place in the run.
        ++frames;
        if (keptDrawn && freshDrawn && sameFrame(kept, fresh))
            return;
        FrameDifference const difference = compareFrameBytes(kept, fresh);
        // Row of the first difference: at width 320, byte 12800 is pixel 3200, row 10. It is -1
        // when no byte differs, as when a frame was not drawn.
        int const y = difference.any && fresh.width > 0 ? int(difference.firstByte / 4 / std::size_t(fresh.width)) : -1;
        PAL::logLine(stdout, "smoke-gridcache-stress: {:<28} retained!=full, {} pixel(s) differ from y {} (partial "
                             "frames so far {})",
            label, difference.pixels, y, retained->statistics.partialFrameCount);
        if (kept.width == fresh.width && kept.height == fresh.height && !fresh.pixels.empty()) {
            writeFile(fmt::format("/tmp/gridcache_stress_{:02}_retained.png", frames), OutputName::defaultInTmp,
                Rendering::encodePNG(kept.pixels, kept.width, kept.height));
            writeFile(fmt::format("/tmp/gridcache_stress_{:02}_full.png", frames), OutputName::defaultInTmp,
                Rendering::encodePNG(fresh.pixels, fresh.width, fresh.height));
        }
        pass = false;
        appendLabel(failures, label);
    }
};

// Has the same 10 by 40 size as the test pane. Switching between terminals therefore does not
// change the grid's dimensions, and the renderer cannot rely on a size change to notice the
// switch.
std::unique_ptr<Terminal> sideTerminal()
{
    auto terminal = std::make_unique<Terminal>(TerminalInitialization::fresh);
    resize(*terminal, 10, 40, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    return terminal;
}

} // namespace

int runSmokeGridCacheStress(ModeCall const&)
{
    constexpr char const* name = "smoke-gridcache-stress";
    Linux::setupFonts();
    std::unique_ptr<Linux::VulkanRenderer> retained = initTestRenderer();
    if (!retained)
        return gpuSkip(name, vulkanInitFailed);
    Terminal* const t = startTestPane(10, 40);
    std::unique_ptr<Terminal> b = sideTerminal();
    if (!t) {
        retained->shutdown();
        return noTerminal(name);
    }
    // The script runs first, then search, selection and alternating terminals, all on the same
    // kept renderer.
    StressRun run {retained.get()};
    for (StressStep const& step : stressScript()) {
        feed(*t, step.bytes);
        run.checkFrame(step.label, *t, step.viewOffset, nullptr);
    }
    // Noted before the later sections, so the final check asks whether the script itself produced
    // partial frames.
    unsigned long long const afterFeed = retained->statistics.partialFrameCount;

    feed(*t, rowBlock("find"));
    run.checkFrame("find text", *t, 0, nullptr);
    // Draws again with nothing fed, so search starts from a settled screen.
    run.checkFrame("find settle", *t, 0, nullptr);

    Runtime::TerminalSession* const session = Linux::activePane()->session;
    Search::Request request;
    // Each of the ten rows just written contains this word, so the three steps below have matches
    // to move between.
    request.text = "blue";
    request.regularExpression = 0;
    request.caseRule = 1;
    Search::Status const status = session->searchScrollbackAndWait(request);
    // A search that did not finish or was refused fails the run at once; there is then no
    // highlighted frame to compare.
    if (status.complete && !status.invalidPattern) {
        run.checkFrame("search opened", *t, 0, nullptr);
        for (char const* label : {"search next 1", "search next 2", "search next 3"}) {
            session->stepSearchMatch(Runtime::TerminalSession::SearchStep::next);
            run.checkFrame(label, *t, 0, nullptr);
        }
        session->clearScrollbackSearch();
        run.checkFrame("search closed", *t, 0, nullptr);
    } else {
        run.pass = false;
    }

    // Changes the selection colour while nothing is selected; the selection frames that follow are
    // drawn after it.
    feed(*t, "\x1b]17;rgb:00/80/ff\a");
    run.checkFrame("selection colour", *t, 0, nullptr);

    // NaN equals no number, so it cannot be mistaken for a real coordinate.
    constexpr double noPosition = std::numeric_limits<double>::quiet_NaN();
    Selection::Session selection;
    Selection::init(selection);
    // The gesture is drawn, grown, shrunk and cleared with no bytes fed. Cells that lose their
    // highlight must be redrawn although their text has not changed.
    Selection::beginGesture(selection, *t, 2, 1, 1, 0, Selection::GestureStyle {}, noPosition, noPosition);
    Selection::dragGesture(selection, *t, 4, 6, 0, noPosition, noPosition);
    run.checkFrame("selection drawn", *t, 0, &selection);
    Selection::dragGesture(selection, *t, 6, 12, 0, noPosition, noPosition);
    run.checkFrame("selection grown", *t, 0, &selection);
    Selection::dragGesture(selection, *t, 3, 2, 0, noPosition, noPosition);
    run.checkFrame("selection shrunk", *t, 0, &selection);
    // Resets the selection but still passes it on, so the frame covers an empty selection instead
    // of an absent one.
    Selection::init(selection);
    run.checkFrame("selection cleared", *t, 0, &selection);

    std::unique_ptr<Terminal> a = sideTerminal();
    feed(*a, rowBlock("left"));
    feed(*b, rowBlock("right"));
    run.checkFrame("pane A", *a, 0, nullptr);
    run.checkFrame("pane B", *b, 0, nullptr);
    // The kept renderer alternates between the terminals, so the last frame it drew is usually the
    // other one's. The idle frames matter for that reason: a terminal that has not changed still
    // has to replace the other's rows. Turn 0 writes row 2 of A and row 5 of B, turn 2 rows 4 and
    // 7.
    for (int turn = 0; turn < 3; ++turn) {
        feed(*a, fmt::format("\x1b[{};1Hleft turn {}", turn + 2, turn));
        run.checkFrame("pane A turn", *a, 0, nullptr);
        feed(*b, fmt::format("\x1b[{};1Hright turn {}", turn + 5, turn));
        run.checkFrame("pane B turn", *b, 0, nullptr);
        run.checkFrame("pane A idle", *a, 0, nullptr);
        run.checkFrame("pane B idle", *b, 0, nullptr);
    }

    unsigned long long const partial = retained->statistics.partialFrameCount;
    retained->shutdown();
    bool const cacheOn = Rendering::isRetainedGridCacheEnabled();
    PAL::logLine(stdout, "{}: {} frames, cache {}, partial frames {} (after the feed {})", name, run.frames,
        cacheOn ? "on" : "off", partial, afterFeed);
    // With the cache on, the script must have produced at least one partial frame; with it off,
    // the whole run must have produced none. Otherwise a renderer that redrew everything each time
    // would pass on pixels alone.
    bool const laneHolds = cacheOn ? afterFeed > 0 : partial == 0;
    if (!laneHolds) {
        PAL::logLine(stdout, "{}: FAILED - the partial lane {}", name,
            cacheOn ? "was never taken" : "was taken with the cache off");
        run.pass = false;
    }
    if (run.pass) {
        PAL::logLine(stdout, "{}: PASS", name);
        return 0;
    }
    PAL::logLine(stdout, "{}: FAILED frame(s): {}", name, run.failures);
    return 1;
}

namespace {

// Takes the first line that cpuModelName accepts. A file that cannot be opened, or one without
// such a line, gives "unknown", so the benchmark still reports.
std::string processorName()
{
    std::FILE* const file = std::fopen("/proc/cpuinfo", "r");
    if (!file)
        return "unknown";
    std::string found = "unknown";
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        if (std::optional<std::string> model = cpuModelName(line)) {
            found = *model;
            break;
        }
    }
    std::fclose(file);
    return found;
}

} // namespace

int runBenchGridCacheScroll(ModeCall const& call)
{
    constexpr char const* name = "bench-gridcache-scroll";
    // An argument that is not accepted ends the run with status 2, apart from the 1 used for a
    // frame that failed to draw.
    std::optional<int> const frames = benchFrameCount(call.argument);
    if (!frames) {
        PAL::logLine(stderr, "{}: the frame count must be a whole number from 0 to 100000", name);
        return 2;
    }
    Linux::setupFonts();
    std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();
    if (!renderer)
        return gpuSkip(name, vulkanInitFailed);
    Terminal* const terminal = startTestPane(40, 120);
    if (!terminal) {
        renderer->shutdown();
        return noTerminal(name);
    }
    std::string lines;
    // Forty lines fill the 40 rows, and the line break after the last leaves the cursor at the
    // bottom. Each line fed later therefore scrolls the screen by one row.
    for (int n = 0; n < 40; ++n)
        lines += Diagnostics::RenderProfile::ligatureCodeLine(n) + "\r\n";
    feed(*terminal, lines);
    RgbaFrame frame;
    // Two untimed frames keep first-use work out of the measurements. The partial count is read
    // after them and subtracted at the end.
    drawGpuFrame(*renderer, terminal, frame);
    drawGpuFrame(*renderer, terminal, frame);
    unsigned long long const warmPartial = renderer->statistics.partialFrameCount;

    std::vector<double> times;
    times.reserve(std::size_t(*frames));
    for (int k = 0; k < *frames; ++k) {
        // Fed before the clock starts, so parsing is not timed. The line numbers carry on from the
        // 40 already on the screen.
        feed(*terminal, Diagnostics::RenderProfile::ligatureCodeLine(40 + k) + "\r\n");
        auto const start = std::chrono::steady_clock::now();
        bool const drawn = drawGpuFrame(*renderer, terminal, frame);
        auto const end = std::chrono::steady_clock::now();
        if (!drawn) {
            PAL::logLine(stderr, "{}: frame {} did not draw", name, k);
            renderer->shutdown();
            return 1;
        }
        // Nanoseconds to milliseconds: 2500000 becomes 2.5.
        times.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1000000.0);
    }
    unsigned long long const partial = renderer->statistics.partialFrameCount - warmPartial;
    renderer->shutdown();
    Diagnostics::RenderProfile::FrameTimes const summary = Diagnostics::RenderProfile::summarize(times);
    utsname machine {};
    uname(&machine);
    // The grid is printed as columns by rows from literals, which have to be changed together with
    // the startTestPane call.
    PAL::logLine(stdout,
        "{}: machine=\"{} {} {}\" cpu=\"{}\" grid={}x{} frames={} partial={} ({:.1f}%) frame_ms mean={:.3f} "
        "p50={:.3f} p95={:.3f} cache={}",
        name, machine.nodename, machine.sysname, machine.release, processorName(), 120, 40, *frames, partial,
        double(partial) * 100.0 / double(*frames), summary.mean, summary.p50, summary.p95,
        Rendering::isRetainedGridCacheEnabled() ? "on" : "off");
    return 0;
}

} // namespace Halcyrune::App
