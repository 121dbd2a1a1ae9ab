// Arbitrary text rewritten by the configuration writer: the setting it writes must be the one the
// reader then finds, and the document's byte-order mark and line endings must stay, whatever else it holds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "preferences/ReaderInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string const text(reinterpret_cast<const char*>(data), size);
    std::string const violation = Halcyrune::Preferences::Testing::writerInvariantViolation(text);
    if (!violation.empty()) {
        std::fprintf(stderr, "config writer: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
