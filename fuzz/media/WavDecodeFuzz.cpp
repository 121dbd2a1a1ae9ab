#include "media/Sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

// Any bytes as the WAV file of a sound upload (what a program allowed to play sounds sends, base64
// decoded): a file taken gives between one sample and ten seconds at the mixer's rate, a refused file
// leaves the output as it was, and the file fed in pieces (as an upload's text arrives) decodes as it
// does whole. Seeds in corpus/WavDecodeFuzz: PCM of 8 to 32 bits, float,
// WAVE_FORMAT_EXTENSIBLE, mono to six channels, odd chunks before and after the data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halcyrune::VT;
    std::vector<std::int16_t> samples {7};
    const bool taken = decodeWav(std::span(data, size), samples);
    WavStream stream;
    const std::size_t piece = size > 0 ? 1 + data[0] % 61 : 1;
    for (std::size_t at = 0; at < size; at += piece)
        stream.feed(std::span(data + at, std::min(piece, size - at)));
    std::vector<std::int16_t> pieces {7};
    if (stream.finish(pieces) != taken || pieces != samples) {
        std::fprintf(stderr, "the file in pieces of %zu decodes otherwise than whole\n", piece);
        std::abort();
    }
    if (!taken) {
        if (samples.size() != 1 || samples[0] != 7) {
            std::fprintf(stderr, "a refused file changed the output\n");
            std::abort();
        }
        return 0;
    }
    if (samples.empty() || samples.size() > PendingSound::longestSample) {
        std::fprintf(stderr, "%zu samples from a file taken\n", samples.size());
        std::abort();
    }
    return 0;
}
