#include "FeedBench.h"

#include <benchmark/benchmark.h>

#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Benchmarks::feedRepeatedly;

namespace {

// Lines of text as a program writes them, each ended by CR LF, so the screen keeps scrolling.
std::string linesOf(std::u32string_view line, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        for (char32_t codePoint : line)
            Unicode::appendUTF8(text, codePoint);
        text += "\r\n";
    }
    return text;
}

// Printable ASCII through the one-cell fast path.
void BM_PrintASCIILines(benchmark::State& state)
{
    feedRepeatedly(state, linesOf(U"The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTU", 100));
}
BENCHMARK(BM_PrintASCIILines);

// Wide characters through the general path.
void BM_PrintHanLines(benchmark::State& state)
{
    feedRepeatedly(state, linesOf(U"\u6F22\u5B57\u304B\u306A\u6DF7\u3058\u308A\u306E\u6587\u7AE0\u3067\u3059\u3002"
                                  U"\u6F22\u5B57\u304B\u306A\u6DF7\u3058\u308A\u306E\u6587\u7AE0\u3067\u3059\u3002",
                                  100));
}
BENCHMARK(BM_PrintHanLines);

// Letters with combining marks: every mark joins the cell before it.
void BM_PrintCombiningLines(benchmark::State& state)
{
    feedRepeatedly(state, linesOf(U"e\u0301a\u0300o\u0302u\u0308n\u0303c\u0327e\u0301a\u0300o\u0302u\u0308n\u0303c\u0327", 100));
}
BENCHMARK(BM_PrintCombiningLines);

// REP filling whole rows in blocks.
void BM_RepeatFill(benchmark::State& state)
{
    feedRepeatedly(state, "x\x1b[1919b\r\n");
}
BENCHMARK(BM_RepeatFill);

// REP of a line feed at the bottom of left and right margins on a large screen: 65,535 line feeds
// that each would scroll the margin rectangle.
void BM_RepeatLineFeedInMargins(benchmark::State& state)
{
    Terminal terminal;
    resize(terminal, 1000, 240, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    const std::string text = "\x1b[?69h\x1b[2;239s\x1b[1000;2H\n\x1b[65535b";
    for (auto _ : state)
        VT::processBytes(&terminal, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RepeatLineFeedInMargins);

// A large OSC payload collected by the bulk appender.
void BM_CollectClipboardOSC(benchmark::State& state)
{
    feedRepeatedly(state, "\x1b]52;c;" + std::string(1 << 20, 'Q') + "\x07");
}
BENCHMARK(BM_CollectClipboardOSC);

} // namespace
