// Arbitrary bytes as a run of effect packets for one pane, each decoded and offered to the pane's
// receive cursor: what decodes keeps its rules and writes back as its bytes, and the cursor never moves
// on a refusal or backwards on an acceptance.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/ProtocolFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::ProtocolTest::effectPacketViolation({data, size});
    if (!violation.empty()) {
        std::fprintf(stderr, "effect packet: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
