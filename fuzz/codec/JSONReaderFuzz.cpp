// Arbitrary text through the JSON reader: an accepted document must write out as text that reads back as
// the same document.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/CodecFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::CodecTest::jsonReadViolation(Halcyrune::CodecTest::FuzzBytes(data, size));
    if (!violation.empty()) {
        std::fprintf(stderr, "json reader: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
