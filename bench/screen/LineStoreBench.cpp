/*
 * Measures how fast a LineStore takes in rows, folds them and decodes them again, and how many
 * bytes it holds per line. Each benchmark builds the same 256 sample rows before its loop and
 * cycles through them, so building text is never timed. The append and fold benchmarks over a
 * million lines start each iteration with a new store, while the full-ring and decode benchmarks
 * keep one store across iterations. Byte counts are taken with the timer paused, while the store
 * is still alive.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "screen/LineStore.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen;

namespace {

constexpr int columns = 80;
constexpr int lineCount = 1'000'000;

// Log-like rows: a timestamp, a coloured level word and varying text, blank to the right edge.
std::vector<std::vector<Cell>> sampleRows()
{
    std::vector<std::vector<Cell>> rows;
    const char* levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    for (int i = 0; i < 256; ++i) {
        std::vector<Cell> row(columns, defaultBlankCell);
        // Both varying fields stay at two digits (10 to 59 and 10 to 56), so the prefix is always
        // 19 characters plus a space and the level word always starts at column 20.
        const std::string text = "2024-05-17 12:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 47)
                                 + " " + levels[i % 4] + " request id=" + std::to_string(100000 + i * 7919)
                                 + " path=/api/v1/items/" + std::to_string(i) + (i % 3 ? " status=200" : "");
        // The longest text is 78 characters, so every row keeps at least two blank cells at its
        // right edge.
        for (std::size_t c = 0; c < text.size() && c < row.size(); ++c)
            row[c].codePoint = static_cast<std::uint8_t>(text[c]);
        // Five columns fit the longest level words; for the four-letter ones the space after the
        // word is coloured too. Foregrounds run from 1 to 4, in step with the level.
        for (int c = 20; c < 25; ++c)
            row[static_cast<std::size_t>(c)].pen.foreground = static_cast<std::uint16_t>(1 + i % 4);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::uint64_t historyBytes(const LineStore& store)
{
    // The line ring and the directory are counted by capacity, so this part is charged in full
    // even when few rows are held.
    std::uint64_t bytes = sizeof(ScrollLine) * static_cast<std::uint64_t>(store.capacity)
                          + sizeof(std::uint64_t) * store.checkpointCount
                          + sizeof(LineStore::Block) * store.directory.slotCapacity;
    for (std::uint64_t i = 0; i < store.directory.count; ++i) {
        const LineStore::Block& block = store.directory[i];
        // A block may hold raw cells, folded forms, both or neither. Raw storage counts as a whole
        // block, however many cells are in use.
        if (block.storage)
            bytes += sizeof(Cell) * LineStore::blockCells;
        // Capacity rather than size: what the vectors have allocated, including slack. The buffers
        // in store.decoded are not part of the sum.
        if (block.forms)
            bytes += block.forms->bytes.capacity() + sizeof(LineStore::FormEntry) * block.forms->entries.capacity()
                     + sizeof(Pen) * block.forms->pens.capacity();
    }
    return bytes;
}

void appendAll(LineStore& store, const std::vector<std::vector<Cell>>& rows)
{
    for (int i = 0; i < lineCount; ++i) {
        const std::vector<Cell>& row = rows[static_cast<std::size_t>(i) % rows.size()];
        // The flag that is true for rows 0, 5, 10 and so on varies independently of the text,
        // which repeats every 256 rows.
        store.append(row.data(), columns, LineAttribute::single, 0, i % 5 == 0, false);
    }
}

void BM_AppendMillionLines(benchmark::State& state)
{
    const auto rows = sampleRows();
    for (auto _ : state) {
        state.PauseTiming();
        LineStore store;
        store.init(lineCount);
        state.ResumeTiming();
        appendAll(store, rows);
        benchmark::DoNotOptimize(store.count);
        state.PauseTiming();
        state.counters["bytes_per_line_unfolded"] = static_cast<double>(historyBytes(store)) / store.count;
        state.ResumeTiming();
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lineCount) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same million lines with the idle fold running after every block's worth of rows, as the
// runtime does: folded storage is recycled, so the store stops asking for new memory.
void BM_AppendMillionLinesFoldingAsItGoes(benchmark::State& state)
{
    const auto rows = sampleRows();
    double bytesPerLine = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LineStore store;
        store.init(lineCount);
        state.ResumeTiming();
        for (int i = 0; i < lineCount; ++i) {
            const std::vector<Cell>& row = rows[static_cast<std::size_t>(i) % rows.size()];
            store.append(row.data(), columns, LineAttribute::single, 0, i % 5 == 0, false);
            // Folding is part of the timed work here: 10,000 calls per iteration, at rows 0, 100,
            // 200 and so on.
            if (i % 100 == 0)
                store.foldColdBlocks(1);
        }
        state.PauseTiming();
        // Kept outside the loop because the store is destroyed with each iteration; the last one's
        // figure is reported.
        bytesPerLine = static_cast<double>(historyBytes(store)) / store.count;
        state.ResumeTiming();
    }
    state.counters["bytes_per_line_folded"] = bytesPerLine;
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lineCount) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendMillionLinesFoldingAsItGoes)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full ring of 10,000 rows: every append evicts, and block storage is recycled.
void BM_AppendIntoFullRing(benchmark::State& state)
{
    const auto rows = sampleRows();
    // Lives across iterations, so only the first 10,000 appends find free room.
    LineStore store;
    store.init(10'000);
    std::int64_t appended = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100'000; ++i) {
            const std::vector<Cell>& row = rows[static_cast<std::size_t>(i) % rows.size()];
            store.append(row.data(), columns, LineAttribute::single, 0, false, false);
        }
        appended += 100'000;
    }
    state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(appended), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendIntoFullRing)->Unit(benchmark::kMillisecond);

void BM_FoldMillionLines(benchmark::State& state)
{
    const auto rows = sampleRows();
    double bytesPerLine = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LineStore store;
        store.init(lineCount);
        appendAll(store, rows);
        state.ResumeTiming();
        // Repeats until a call reports nothing more to fold.
        while (store.foldColdBlocks(1)) {
        }
        state.PauseTiming();
        bytesPerLine = static_cast<double>(historyBytes(store)) / store.count;
        state.ResumeTiming();
    }
    state.counters["bytes_per_line_folded"] = bytesPerLine;
    state.counters["lines_folded_per_second"] =
        benchmark::Counter(static_cast<double>(lineCount) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FoldMillionLines)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DecodeFoldedBlocks(benchmark::State& state)
{
    const auto rows = sampleRows();
    LineStore store;
    store.init(100'000);
    for (int i = 0; i < 100'000; ++i)
        store.append(rows[static_cast<std::size_t>(i) % rows.size()].data(), columns, LineAttribute::single, 0, false, false);
    while (store.foldColdBlocks(1)) {
    }
    std::int64_t decodedLines = 0;
    for (auto _ : state) {
        // Walk the folded part: every block is decoded once per visit.
        for (int p = 0; p < store.count - 300; p += 1) {
            // Only the cells pointer is consumed, so the time goes into lookup and decoding, not
            // into reading cells.
            const ScrollLine* line = store.at(p);
            benchmark::DoNotOptimize(line->cells);
        }
        // Without this, the next pass could find blocks still decoded from this one and skip that
        // work.
        for (auto& buffer : store.decoded)
            store.forgetDecodedBlock(buffer);
        decodedLines += store.count - 300;
    }
    state.counters["lines_decoded_per_second"] =
        benchmark::Counter(static_cast<double>(decodedLines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFoldedBlocks)->Unit(benchmark::kMillisecond);

} // namespace
