#include <benchmark/benchmark.h>

#include "screen/LineStore.h"
#include "vt/Resize.h"
#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>

// Output that keeps scrolling a 200 × 50 screen into history, fed as a program's output arrives
// (4,096-byte reads), and the complete reflow of a full history.

using namespace Halcyrune;

namespace {

constexpr int screenRows = 50;
constexpr int screenColumns = 200;
constexpr std::size_t readBytes = 4096;

std::unique_ptr<Terminal> terminalWithHistoryLimit(int limit)
{
    auto terminal = std::make_unique<Terminal>();
    terminal->scrollLaneEnabled = 1;
    terminal->bandLaneEnabled = 1;
    terminal->scrollbackLimit = limit;
    resize(*terminal, screenRows, screenColumns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
           Modes::ResizeUrgency::complete);
    return terminal;
}

void feedInReads(Terminal& terminal, std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); at += readBytes)
        VT::processBytes(&terminal, text.substr(at, std::min(readBytes, text.size() - at)));
}

// Feeds the same text on every iteration to a terminal whose history is already full.
void feedIntoFullHistory(benchmark::State& state, const std::string& text)
{
    auto terminal = terminalWithHistoryLimit(10'000);
    while (terminal->scrollbackCount < terminal->scrollbackLimit)
        feedInReads(*terminal, text);
    for (auto _ : state)
        feedInReads(*terminal, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Shell-like lines of about 40 characters, each ending in CR LF.
std::string shortASCIILines()
{
    std::string text;
    std::mt19937 random(40);
    const char* names[] = {"src", "build", "notes.txt", "Makefile", "README", "tests", "a.out", "lib"};
    for (int i = 0; i < 8192; ++i) {
        text += "-rw-r--r-- 1 user staff ";
        text += std::to_string(std::uniform_int_distribution<int>(100, 99999)(random));
        text += ' ';
        text += names[random() % 8];
        text += "\r\n";
    }
    return text;
}

void BM_ShortASCIILinesIntoHistory(benchmark::State& state) { feedIntoFullHistory(state, shortASCIILines()); }
BENCHMARK(BM_ShortASCIILinesIntoHistory)->Unit(benchmark::kMillisecond);

// Lines mixing Latin with accents, Han, emoji (some with modifiers) and combining marks.
std::string mixedUnicodeLines()
{
    const std::u32string_view pieces[] = {
        U"Gr\u00FC\u00DFe aus K\u00F6ln ",
        U"\u6F22\u5B57\u304B\u306A\u6DF7\u3058\u308A ",
        U"\U0001F600\U0001F44D\U0001F3FD ",
        U"e\u0301a\u0300o\u0302u\u0308 ",
        U"caf\u00E9 na\u00EFve r\u00E9sum\u00E9 ",
        U"\uD55C\uAD6D\uC5B4 \u65E5\u672C\u8A9E ",
        U"plain words in between ",
    };
    std::string text;
    std::mt19937 random(77);
    for (int i = 0; i < 4096; ++i) {
        const int count = std::uniform_int_distribution<int>(2, 7)(random);
        for (int k = 0; k < count; ++k)
            for (char32_t codePoint : pieces[random() % std::size(pieces)])
                Unicode::appendUTF8(text, codePoint);
        text += "\r\n";
    }
    return text;
}

void BM_MixedUnicodeIntoHistory(benchmark::State& state) { feedIntoFullHistory(state, mixedUnicodeLines()); }
BENCHMARK(BM_MixedUnicodeIntoHistory)->Unit(benchmark::kMillisecond);

// Full-width rows: plain letters, or words in changing 256-colour foregrounds and backgrounds.
std::string fullWidthRows(bool coloured, int rowCount)
{
    std::string text;
    std::mt19937 random(200);
    for (int row = 0; row < rowCount; ++row) {
        int column = 0;
        while (column < screenColumns) {
            const int word = std::min(std::uniform_int_distribution<int>(3, 12)(random), screenColumns - column);
            if (coloured)
                text += "\x1b[38;5;" + std::to_string(random() % 256) + ";48;5;" + std::to_string(random() % 16) + "m";
            for (int i = 0; i < word; ++i)
                text += static_cast<char>('a' + (row + column + i) % 26);
            column += word;
        }
        if (coloured)
            text += "\x1b[m";
        text += "\r\n";
    }
    return text;
}

std::uint64_t historyBytes(const Terminal& terminal)
{
    return terminal.lineStore ? terminal.lineStore->heldBytes() : 0;
}

// Fills a 100,000-line history from empty with 200-column rows, then, once the history is at its
// limit, keeps going for another 100,000 rows: those must not grow the store.
void fillHistory(benchmark::State& state, bool coloured)
{
    constexpr int limit = 100'000;
    const std::string rows = fullWidthRows(coloured, 1000);
    double bytesPerCell = 0;
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = terminalWithHistoryLimit(limit);
        state.ResumeTiming();
        for (int i = 0; i < limit / 1000; ++i)
            feedInReads(*terminal, rows);
        state.PauseTiming();
        // The screen still holds the last rows fed: the history reaches its limit a screen later.
        const std::string lastRow = rows.substr(0, rows.find('\n') + 1);
        while (terminal->scrollbackCount < terminal->scrollbackLimit)
            feedInReads(*terminal, lastRow);
        const std::uint64_t atLimit = historyBytes(*terminal);
        bytesPerCell = static_cast<double>(atLimit) / (double(terminal->scrollbackCount) * screenColumns);
        for (int i = 0; i < limit / 1000; ++i)
            feedInReads(*terminal, rows);
        growth = static_cast<double>(historyBytes(*terminal)) - static_cast<double>(atLimit);
        terminal.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_cell"] = bytesPerCell;
    state.counters["growth_bytes_after_limit"] = growth;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rows.size())
                            * (limit / 1000));
}

void BM_FillHistoryWithPlainRows(benchmark::State& state) { fillHistory(state, false); }
BENCHMARK(BM_FillHistoryWithPlainRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FillHistoryWithColouredRows(benchmark::State& state) { fillHistory(state, true); }
BENCHMARK(BM_FillHistoryWithColouredRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 history rows under a full screen. Mixed lines: 0 to 400 characters, some coloured, so that a
// 200-column history holds single rows and wrapped pairs. Full rows: every row 200 coloured columns.
std::unique_ptr<Terminal> terminalWithReflowableHistory(bool fullRows)
{
    auto terminal = terminalWithHistoryLimit(10'000);
    std::mt19937 random(120);
    std::string text;
    const std::string rows = fullWidthRows(true, 500);
    while (terminal->scrollbackCount < 10'000) {
        if (fullRows) {
            feedInReads(*terminal, rows);
            continue;
        }
        text.clear();
        for (int line = 0; line < 500; ++line) {
            const int length = std::uniform_int_distribution<int>(0, 400)(random);
            const bool coloured = random() % 4 == 0;
            for (int i = 0; i < length; ++i) {
                if (coloured && i % 16 == 0)
                    text += "\x1b[3" + std::to_string(1 + (i / 16) % 7) + "m";
                text += static_cast<char>('a' + (line + i) % 26);
            }
            text += coloured ? "\x1b[m\r\n" : "\r\n";
        }
        feedInReads(*terminal, text);
    }
    return terminal;
}

// The complete reflow of 10,000 history rows from 200 columns to 120 and back; the argument picks
// mixed lines (0) or full coloured rows (1).
void BM_CompleteReflow200To120To200(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = terminalWithReflowableHistory(state.range(0) != 0);
        state.ResumeTiming();
        resize(*terminal, screenRows, 120, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        resize(*terminal, screenRows, screenColumns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        benchmark::DoNotOptimize(terminal->scrollbackCount);
        state.PauseTiming();
        terminal.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompleteReflow200To120To200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
