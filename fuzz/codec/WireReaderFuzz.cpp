// Arbitrary bytes through the Sync wire reader under a script of reads taken from the input: what it
// accepts must write back as exactly the bytes it consumed, and its UTF-8 check must agree with a plain one.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/CodecFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::CodecTest::wireReadViolation(Halcyrune::CodecTest::FuzzBytes(data, size));
    if (!violation.empty()) {
        std::fprintf(stderr, "wire reader: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
