// Arbitrary zlib streams through the inflater in pieces the input chooses: it must produce, end and
// fail as zlib does on the whole stream at once.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/CodecFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::CodecTest::inflateViolation(Halcyrune::CodecTest::FuzzBytes(data, size));
    if (!violation.empty()) {
        std::fprintf(stderr, "inflate: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
