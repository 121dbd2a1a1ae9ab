// Arbitrary text rewritten by the configuration writer: the setting it writes must be the one the
// reader then finds, whatever else the document holds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "preferences/ReaderInvariants.h"
#include "preferences/Writer.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    using namespace Halcyrune::Preferences;
    std::string const text(reinterpret_cast<const char*>(data), size);
    std::string const written = setSectionKey(text, "font", "size", "14.0");
    Testing::Reading reading = Testing::readText(written, ParseMode::ApplyReadable);
    if (reading.values.fontSize != 14.0) {
        std::fprintf(stderr, "config writer: font.size does not read back\n");
        std::abort();
    }
    return 0;
}
