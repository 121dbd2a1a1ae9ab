// Arbitrary bytes through the attachments list decoder: a list it accepts writes back as exactly its
// bytes, and its notice size is that many bytes.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/ProtocolFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::ProtocolTest::attachmentsViolation({data, size});
    if (!violation.empty()) {
        std::fprintf(stderr, "attachments: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
