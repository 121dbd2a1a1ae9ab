// Arbitrary files through the PNG decoder, and valid images built from the input with their image data split
// among other chunks, which must decode to the pixels their row filters encode.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/CodecFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::CodecTest::pngDecodeViolation(Halcyrune::CodecTest::FuzzBytes(data, size));
    if (!violation.empty()) {
        std::fprintf(stderr, "png decoder: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
