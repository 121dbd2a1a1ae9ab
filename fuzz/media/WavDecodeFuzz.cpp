#include "media/Sound.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

// Any bytes as the WAV file of a sound upload (what a program allowed to play sounds sends, base64
// decoded): a file taken gives between one sample and ten seconds at the mixer's rate, and a refused
// file leaves the output as it was. Seeds in corpus/WavDecodeFuzz: PCM of 8 to 32 bits, float,
// WAVE_FORMAT_EXTENSIBLE, mono to six channels, odd chunks before and after the data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halcyrune::VT;
    std::vector<std::int16_t> samples {7};
    if (!decodeWav(std::span(data, size), samples)) {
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
