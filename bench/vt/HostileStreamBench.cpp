#include <benchmark/benchmark.h>

#include "screen/HistoryClearing.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <random>
#include <string>

using namespace Halcyrune;

// Output a hostile program can send, fed through the whole pipeline and reported as input bytes per
// second: a work path that grows with the history, the screen or the repeat count shows as a rate that
// falls far below the ordinary streams'.

namespace {

constexpr std::size_t hostileStreamBytes = 1 << 20;

void feedAll(Terminal& terminal, const std::string& text)
{
    for (std::size_t at = 0; at < text.size(); at += VT::maximumBytesPerCall) {
        const std::size_t length = std::min<std::size_t>(VT::maximumBytesPerCall, text.size() - at);
        VT::processBytes(&terminal, std::string_view(text).substr(at, length));
    }
}

// A terminal of the given size whose history already holds `historyRows` numbered lines.
void prepare(Terminal& terminal, int rows, int columns, int historyRows)
{
    resize(terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
           Modes::ResizeUrgency::complete);
    setScrollbackLimit(&terminal, std::max(historyRows, 100));
    std::string lines;
    for (int line = 0; line < historyRows + rows; ++line)
        lines += "history line " + std::to_string(line) + " with some text after it\r\n";
    feedAll(terminal, lines);
}

void feedStream(benchmark::State& state, Terminal& terminal, const std::string& text)
{
    for (auto _ : state)
        feedAll(terminal, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// A screenful of short numbered lines.
std::string screenful(int rows)
{
    std::string text;
    for (int row = 0; row < rows; ++row)
        text += "row " + std::to_string(row) + " of a full-screen program\r\n";
    return text;
}

// REP of a line feed at the bottom of left and right margins on a 1000 x 200 screen: each of the
// 65,535 line feeds would scroll the margin rectangle.
void BM_HostileRepeatedLineFeedInMargins(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 1000, 200, 0);
    const std::string text = "\x1b[?69h\x1b[2;199s\x1b[1000;2H\n\x1b[65535b";
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileRepeatedLineFeedInMargins);

// About 4 KB of REP after one printed letter inside a scroll region: each REP after the first
// repeats 65,535 letters (the count multiplies), which wrap over and over. With argument 1 the region
// also has left and right margins, so every wrap scrolls a band of the screen; with 0 the same text
// runs between top and bottom margins only, as the baseline the margins should stay near.
void BM_HostileRepeatWrappingInRegion(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 50, 200, 0);
    const bool margins = state.range(0) != 0;
    std::string text = margins ? "\x1b[?69h\x1b[10;70s\x1b[5;45r\x1b[5;10Hx" : "\x1b[?69l\x1b[5;45r\x1b[5;1Hx";
    while (text.size() < 4096)
        text += "\x1b[65535b";
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileRepeatWrappingInRegion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// DECCOLM switches between screenfuls of text over a history of the given number of rows: each switch
// must cost the screen, not the history.
void BM_HostileColumnModeSwitches(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 24, 80, static_cast<int>(state.range(0)));
    std::string text = "\x1b[?40h";
    while (text.size() < hostileStreamBytes / 16)
        text += "\x1b[?3h" + screenful(24) + "\x1b[?3l" + screenful(24);
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileColumnModeSwitches)->Arg(1000)->Arg(10000)->Arg(100000);

// The same under DECNCSM, where the switch keeps the screen and rewraps it.
void BM_HostileColumnModeSwitchesKeepingTheScreen(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 24, 80, static_cast<int>(state.range(0)));
    std::string text = "\x1b[?40h\x1b[?95h";
    while (text.size() < hostileStreamBytes / 16)
        text += "\x1b[?3h" + screenful(24) + "\x1b[?3l" + screenful(24);
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileColumnModeSwitchesKeepingTheScreen)->Arg(1000)->Arg(10000)->Arg(100000);

// Window resizes asked for by the host (XTWINOPS 8) between screenfuls, over a long history.
void BM_HostileWindowResizes(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 24, 80, static_cast<int>(state.range(0)));
    terminal.permissions.allowWindowOps = true;
    std::string text;
    while (text.size() < hostileStreamBytes / 16)
        text += "\x1b[8;24;100t" + screenful(24) + "\x1b[8;30;80t" + screenful(30);
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileWindowResizes)->Arg(1000)->Arg(10000)->Arg(100000);

// Bytes that are never valid UTF-8: lone continuations, leads cut short, overlong and surrogate forms.
void BM_HostileInvalidUTF8Storm(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 50, 200, 0);
    std::mt19937 random(33);
    static constexpr const char* pieces[] = {"\x80", "\xBF\xBF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                                             "\xF8\x88\x80\x80\x80", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98"};
    std::string text;
    while (text.size() < hostileStreamBytes) {
        text += pieces[random() % std::size(pieces)];
        if (random() % 8 == 0)
            text += 'a';
    }
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileInvalidUTF8Storm);

// Insert and delete lines at every row of a full 200 x 50 screen with margins, between short texts.
void BM_HostileInsertDeleteLineStorm(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 50, 200, 0);
    feedAll(terminal, "\x1b[2;49r");
    std::mt19937 random(34);
    std::string text;
    while (text.size() < hostileStreamBytes) {
        text += "\x1b[" + std::to_string(2 + random() % 48) + "H";
        text += random() % 2 ? "\x1b[" + std::to_string(1 + random() % 60) + "L"
                             : "\x1b[" + std::to_string(1 + random() % 60) + "M";
        text += "text";
    }
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileInsertDeleteLineStorm);

// An OSC that never ends: a title megabytes long.
void BM_HostileUnterminatedOSC(benchmark::State& state)
{
    Terminal terminal;
    prepare(terminal, 50, 200, 0);
    feedAll(terminal, "\x1b]2;");
    std::string text;
    while (text.size() < hostileStreamBytes)
        text += "an endless title that no terminator closes ";
    feedStream(state, terminal, text);
}
BENCHMARK(BM_HostileUnterminatedOSC);

} // namespace
