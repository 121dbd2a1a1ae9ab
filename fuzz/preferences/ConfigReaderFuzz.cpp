// Arbitrary text read as config.toml: the reader must never crash, and whatever the text leaves open,
// the refused and unreadable lines after it must be reported with their own line numbers.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "preferences/ReaderInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string const text(reinterpret_cast<const char*>(data), size);
    std::string const violation = Halcyrune::Preferences::Testing::readerInvariantViolation(text);
    if (!violation.empty()) {
        std::fprintf(stderr, "config reader: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
