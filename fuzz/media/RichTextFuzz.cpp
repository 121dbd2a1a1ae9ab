// RTF documents read, then laid out and measured when the reader accepts them: the reader refuses or
// builds a consistent document, and layouts and measurements of it hold together at any size (see
// tests/media/RichTextFuzzInputs.h for what the leading bytes choose).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/RichTextFuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string violation = RichTextFuzz::richTextViolation(std::span<const std::uint8_t>(data, size));
    if (!violation.empty()) {
        std::fprintf(stderr, "rich text: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
