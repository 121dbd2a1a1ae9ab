/*
 * Times parsing a generated configuration from memory, so no disk access is measured. The text is
 * built once before the loop, while each pass gets its own stream and its own values, so nothing
 * read earlier carries over.
 */
#include <benchmark/benchmark.h>

#include <sstream>

#include "preferences/Reader.h"

using namespace Halcyrune::Preferences;

namespace {

std::string typicalConfiguration()
{
    std::string text = "# a typical configuration\n[font]\nfamily = \"Iosevka\"\nsize = 13.5\nweight = 450\n"
                       "[cursor]\nshape = \"bar\"\nblink = false\n[appearance]\ntheme = \"Mine\"\n"
                       "background_opacity = 0.9\n[keys]\n";
    for (int i = 0; i < 40; ++i)
        text += "ctrl+shift+" + std::to_string(i) + " = \"action_" + std::to_string(i) + "\"\n";
    for (int i = 0; i < 4; ++i) {
        text += "[[themes]]\nname = \"Theme " + std::to_string(i) + "\"\nansi = [\n";
        // c % 10 keeps the last digit single, so each colour has six: c = 12 gives #102032. White
        // follows as the seventeenth entry and closes the array.
        for (int c = 0; c < 16; ++c)
            text += "  \"#10203" + std::to_string(c % 10) + "\",\n";
        text += "  \"#ffffff\"]\nfg = \"#eeeeee\"\nbg = \"#111111\"\n";
    }
    return text;
}

void readTypicalConfiguration(benchmark::State& state)
{
    std::string const text = typicalConfiguration();
    for (auto _ : state) {
        std::istringstream in(text);
        Values values;
        benchmark::DoNotOptimize(parse(in, values, ParseMode::ApplyReadable));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(readTypicalConfiguration);
