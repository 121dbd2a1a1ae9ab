// Arbitrary bytes as a Sync stream through the frame header reader, frame after frame: every header it
// accepts keeps the envelope's rules and writes back as the bytes read, and every refusal is final.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/ProtocolFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::ProtocolTest::frameHeaderViolation({data, size});
    if (!violation.empty()) {
        std::fprintf(stderr, "frame header: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
