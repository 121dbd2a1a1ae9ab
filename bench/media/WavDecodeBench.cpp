// Decoding an uploaded sound sample: ten seconds of 48 kHz stereo 16-bit PCM resampled to the bank's
// 44.1 kHz mono.
#include <benchmark/benchmark.h>

#include "media/Sound.h"

#include <cstdint>
#include <vector>

namespace {

// Builds the whole file in memory: a 44-byte header, then 480,000 frames of 4 bytes, so 1,920,000
// bytes of samples.
std::vector<std::uint8_t> tenSecondsOfStereo()
{
    constexpr std::uint32_t rate = 48000;
    constexpr std::uint32_t frames = rate * 10;
    std::vector<std::uint8_t> file;
    // Appends the low byte first, the order RIFF uses, whatever the host's own byte order: put(16,
    // 2) adds 16 and then 0.
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int index = 0; index < bytes; ++index)
            file.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
    };
    const auto tag = [&](const char* text) {
        for (int index = 0; index < 4; ++index)
            file.push_back(static_cast<std::uint8_t>(text[index]));
    };
    tag("RIFF");
    // The RIFF size leaves out the 8 bytes up to its own end. 36 covers the form type (4), the
    // format chunk (24) and the data chunk's header (8).
    put(36 + frames * 4, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    tag("data");
    put(frames * 4, 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Two ramps that wrap at 65,536, with different steps so that the left and right channels
        // differ.
        put(static_cast<std::uint16_t>(frame * 37), 2);
        put(static_cast<std::uint16_t>(frame * 91), 2);
    }
    return file;
}

void DecodeWavTenSecondsStereo(benchmark::State& state)
{
    const std::vector<std::uint8_t> file = tenSecondsOfStereo();
    std::vector<std::int16_t> samples;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Halcyrune::VT::decodeWav(file, samples));
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(DecodeWavTenSecondsStereo)->Unit(benchmark::kMillisecond);

} // namespace
