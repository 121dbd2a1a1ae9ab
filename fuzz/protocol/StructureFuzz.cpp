// Arbitrary bytes through the workspace structure decoder: whatever it accepts writes back as exactly
// its bytes and stays within a workspace's bounds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/StructureFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::ProtocolTest::structureViolation({data, size});
    if (!violation.empty()) {
        std::fprintf(stderr, "structure: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
