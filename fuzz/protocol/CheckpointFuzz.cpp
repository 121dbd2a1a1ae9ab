// Checkpoints and updates applied to a replica terminal: a terminal's own (which must come back whole),
// edited ones sealed again, and arbitrary bytes; the first byte chooses (tests/protocol/CheckpointInputs.h).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/CheckpointInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::ProtocolTest::checkpointViolation({data, size});
    if (!violation.empty()) {
        std::fprintf(stderr, "checkpoints: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
