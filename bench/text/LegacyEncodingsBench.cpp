/*
 * Times decoding 1,024 bytes of mixed ASCII and Shift_JIS to UTF-8, resetting the decoder before
 * each pass so that none inherits state from the last.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "text/LegacyEncodings.h"

namespace {

using namespace Halcyrune::Unicode;

// Shell output in Shift_JIS: mostly ASCII with Japanese file names.
void DecodeShiftJIS(benchmark::State& state)
{
    std::vector<std::uint8_t> input;
    while (input.size() < 1024) {
        for (char c : std::string_view("-rw-r--r-- 1 user 4096 "))
            input.push_back(static_cast<std::uint8_t>(c));
        input.insert(input.end(), {0x82, 0xA0, 0x82, 0xA2, 0x93, 0xFA, 0x96, 0x7B, '\n'});
    }
    // A piece is 23 + 9 = 32 bytes, so 32 of them give exactly 1,024 and no two-byte character is
    // cut.
    input.resize(1024);
    std::vector<std::uint8_t> output(4096);
    EncDecoder decoder;
    for (auto _ : state) {
        encReset(decoder, Encoding::ShiftJIS);
        std::size_t consumed = 0;
        benchmark::DoNotOptimize(encDecodeToUTF8(decoder, input, output, consumed));
    }
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(DecodeShiftJIS);

} // namespace
