// Kitty graphics commands, raw and in chunks of transmitted data: the image store stays consistent and
// every reply is one whole APC G. Seeds: ImageMagick's PNGs and zlib streams in odd-kind records (see
// tests/media/KittyFuzzInputs.h).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/KittyFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = KittyFuzz::kittyGraphicsViolation(KittyFuzz::Bytes(data, size));
    if (!violation.empty()) {
        std::fprintf(stderr, "kitty graphics: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
