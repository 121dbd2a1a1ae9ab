// Host output for a terminal whose every row must come back from its row record, and arbitrary bytes
// read as a row record: the first byte chooses (tests/protocol/RowRecordInputs.h).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/RowRecordInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = Halcyrune::ProtocolTest::rowRecordViolation({data, size});
    if (!violation.empty()) {
        std::fprintf(stderr, "row records: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
