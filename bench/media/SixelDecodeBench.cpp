#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media/SixelDecoder.h"

// Decoding img2sixel's encoding of a 1024 x 768 plasma picture, the payload after its DCS header,
// measured in bytes of payload a second; the buffers are sized once by measuring, as the sixel handler
// sizes them.

namespace {

std::string plasmaPayload()
{
    std::string encoded;
    FILE* pipe = popen("convert -size 1024x768 -seed 7 plasma: png:- 2>/dev/null | img2sixel 2>/dev/null", "r");
    if (!pipe)
        return {};
    char chunk[65536];
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        encoded.append(chunk, read);
    pclose(pipe);
    const std::size_t start = encoded.find('q');
    const std::size_t end = encoded.rfind("\x1b\\");
    if (start == std::string::npos || end == std::string::npos || end <= start)
        return {};
    return encoded.substr(start + 1, end - start - 1);
}

void SixelDecodePlasma(benchmark::State& state)
{
    namespace Sixel = Halcyrune::Image::Sixel;
    static const std::string payload = plasmaPayload();
    if (payload.empty()) {
        state.SkipWithError("img2sixel or ImageMagick's convert is missing");
        return;
    }
    const Sixel::Measurement size = Sixel::measurePayload(payload, 16385, 16385);
    std::vector<std::uint8_t> indices(std::size_t(size.width) * std::size_t(size.height));
    Sixel::Image image;
    for (auto _ : state) {
        Sixel::decode(payload, indices.data(), std::uint16_t(size.width), std::uint16_t(size.height), &image, nullptr,
            {});
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(payload.size()));
    state.counters["width"] = image.width;
    state.counters["height"] = image.height;
}
BENCHMARK(SixelDecodePlasma)->Unit(benchmark::kMillisecond);

} // namespace
