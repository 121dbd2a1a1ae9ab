#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rendering/LetterLayout.h"

using namespace Halcyrune::Rendering;

namespace {

constexpr std::size_t columns = 200;

// One glyph a code point with a fixed advance: the cost of the layout itself, not of a font.
std::int32_t oneGlyphEach(void*, std::span<const std::uint32_t> text, FontFace, std::uint32_t,
    Halcyrune::ProportionalShapedGlyph* glyphs, std::int32_t capacity)
{
    const auto count = std::int32_t(std::min<std::size_t>(text.size(), std::size_t(capacity)));
    for (std::int32_t i = 0; i < count; ++i)
        glyphs[i] = {text[std::size_t(i)], 7.5f, 0, 0, std::uint16_t(i)};
    return count;
}

// A row of words of seven letters between single blanks, each word a run of its own.
void layoutRowLettersOfWords(benchmark::State& state)
{
    std::vector<LetterCell> cells(columns);
    std::vector<std::uint32_t> text(columns);
    for (std::size_t column = 0; column < columns; ++column) {
        text[column] = std::uint32_t('a' + column % 26);
        if (column % 8 == 7)
            continue; // a blank at the row's pitch
        cells[column]
            = {LetterKind::letter, FontFace::regular, 0, std::uint32_t(column / 8), std::uint32_t(column), 1, 1};
    }
    std::vector<LetterExtent> extents(columns);
    LetterLayoutScratch scratch;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layoutRowLetters(cells, text, 9.0, 1.0, oneGlyphEach, nullptr, scratch, extents));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(columns));
}
BENCHMARK(layoutRowLettersOfWords)->Unit(benchmark::kMicrosecond);

// The whole row one run.
void layoutRowLettersOneRun(benchmark::State& state)
{
    std::vector<LetterCell> cells(columns);
    std::vector<std::uint32_t> text(columns);
    for (std::size_t column = 0; column < columns; ++column) {
        text[column] = std::uint32_t('a' + column % 26);
        cells[column] = {LetterKind::letter, FontFace::regular, 0, 0, std::uint32_t(column), 1, 1};
    }
    std::vector<LetterExtent> extents(columns);
    LetterLayoutScratch scratch;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layoutRowLetters(cells, text, 9.0, 1.0, oneGlyphEach, nullptr, scratch, extents));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(columns));
}
BENCHMARK(layoutRowLettersOneRun)->Unit(benchmark::kMicrosecond);

} // namespace
