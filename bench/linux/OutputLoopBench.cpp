/*
 * Runs the real GTK application in-process against a child that prints steadily, and reports how
 * its main loop copes with the output and what it costs once the output stops. The benchmark
 * prepares a throwaway home and environment, starts the application, and lets an idle callback
 * call the measuring function from inside the running main loop. That function pumps the same loop
 * itself for fixed spans and reads the application's frame counters around each span. Results
 * travel back through a static struct, which becomes the benchmark's counters after the
 * application returns.
 */
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "linux/App.h"
#include "linux/Window.h"
#include "runtime/LaunchCommand.h"

namespace {

using namespace Halcyrune;
using Clock = std::chrono::steady_clock;

// User and system time are summed over all threads of the process, so a span can show more than
// one core's worth. User 1.25 s and system 0.5 s give 1 + 750000 / 1e6 = 1.75.
double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each iteration blocks until some event source is ready, so the loop can overrun its deadline.
// Callers therefore divide by the time they measured, not by the span they asked for.
void runFor(std::chrono::duration<double> span)
{
    auto const end = Clock::now() + std::chrono::duration_cast<Clock::duration>(span);
    while (Clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
}

struct Figures {
    double hopMicroseconds = 0;
    double ticksPerSecond = 0;
    double deliveriesPerSecond = 0;
    double idleCorePercent = 0;
    double idleTicks = 0;
};

// The window on the display with its pane's child writing one line every 2 ms for 10 s, then silent.
// Panes are not drawn: the drawing seam only records the frame's size, as a drawn frame would.
void measure(Figures& figures)
{
    auto& application = Linux::app();
    application.loopHooks.drawPane = [](Linux::LinuxPane& pane, Linux::ModelScope*) {
        if (!pane.picture)
            return;
        pane.presentedWidth = float(gtk_widget_get_width(pane.picture) * Linux::app().deviceScale);
        pane.presentedHeight = float(gtk_widget_get_height(pane.picture) * Linux::app().deviceScale);
    };
    runFor(std::chrono::milliseconds(500));
    // Clearing the counters here keeps startup work of the first half second out of the rates.
    application.frameStatistics = {};
    auto const start = Clock::now();
    runFor(std::chrono::seconds(10));
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Linux::FrameStatistics const busy = application.frameStatistics;
    // Mean time per hop, or 0 when none was counted: 0.05 s over 1000 hops gives 50 microseconds.
    figures.hopMicroseconds = busy.hopCount ? busy.hopSeconds / double(busy.hopCount) * 1e6 : 0;
    figures.ticksPerSecond = double(busy.tickCount) / elapsed;
    figures.deliveriesPerSecond = double(busy.hopCount) / elapsed;

    // The output has ended; after a settling second the window is idle.
    runFor(std::chrono::seconds(1));
    application.frameStatistics = {};
    double const cpuBefore = processSeconds();
    auto const idleStart = Clock::now();
    runFor(std::chrono::seconds(10));
    double const idleElapsed = std::chrono::duration<double>(Clock::now() - idleStart).count();
    // A share of one core: 0.05 s of processor time over 10 s is 0.5 percent. The tick figure
    // below stays a plain count for the whole span, not a rate.
    figures.idleCorePercent = (processSeconds() - cpuBefore) / idleElapsed * 100;
    figures.idleTicks = double(application.frameStatistics.tickCount);
}

void outputLoopUnderSteadyOutput(benchmark::State& state)
{
    // mkdtemp replaces the X's in place, so the array must be writable and holds the real path
    // afterwards.
    char pattern[] = "/tmp/halcyrune-loop-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::filesystem::path const home = pattern;
    std::filesystem::create_directories(home / "halcyrune");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // application starts. Blinking is off so that the cursor does not add work to the idle span.
    std::ofstream(home / "halcyrune" / "config.toml") << "[cursor]\nblink = false\n";
    setenv("HOME", pattern, 1);
    setenv("XDG_CONFIG_HOME", pattern, 1);
    // The display backend has to be set before gtk_init_check, which opens the display.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GTK_A11Y", "none", 1);
    if (!gtk_init_check()) {
        std::filesystem::remove_all(home);
        state.SkipWithError("no display");
        return;
    }
    // Static because the application is handed a pointer to it. The child's closing sleep of 60 s
    // keeps it alive through the silent span.
    static Runtime::LaunchArguments arguments;
    arguments.status = Runtime::LaunchStatus::programNamed;
    arguments.program = {"perl", "-e",
        "$| = 1; for my $i (1 .. 5000) { print \"line $i\\n\"; select(undef, undef, undef, 0.002) } sleep 60"};
    Linux::app().launchArguments = &arguments;

    static Figures figures;
    for (auto _ : state) {
        GtkApplication* const application = gtk_application_new(Linux::applicationID, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(application, "activate", G_CALLBACK(Linux::onActivate), nullptr);
        // Connected after onActivate so that the window exists by then; the idle source puts the
        // measurement off until the activate handlers have returned. Neither lambda captures
        // anything, as C callbacks require, which is why the figures are static.
        g_signal_connect_after(application, "activate", G_CALLBACK(+[](GtkApplication*, void*) {
            g_idle_add_once(+[](void*) {
                if (!Linux::app().window)
                    return;
                measure(figures);
                gtk_window_close(GTK_WINDOW(Linux::app().window));
            }, nullptr);
        }), nullptr);
        char name[] = "halcyrune-linux";
        char* argv[] = {name, nullptr};
        g_application_run(G_APPLICATION(application), 1, argv);
        g_object_unref(application);
    }
    state.counters["hop_us"] = figures.hopMicroseconds;
    state.counters["deliveries_per_s"] = figures.deliveriesPerSecond;
    state.counters["ticks_per_s"] = figures.ticksPerSecond;
    state.counters["idle_core_percent"] = figures.idleCorePercent;
    state.counters["idle_ticks"] = figures.idleTicks;
    std::filesystem::remove_all(home);
}

// A GTK application runs once per process: one iteration.
BENCHMARK(outputLoopUnderSteadyOutput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
