// Arbitrary bytes through the three consent decoders: whatever one accepts writes back as exactly its
// bytes and keeps its rules, and a structure question's parameters satisfy the method's schema.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/ConsentFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::ProtocolTest::consentViolation({data, size});
    if (!violation.empty()) {
        std::fprintf(stderr, "consent: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
