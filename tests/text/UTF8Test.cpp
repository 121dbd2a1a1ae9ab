#include <gtest/gtest.h>

#include "text/UTF8.h"

using namespace Halcyrune;

TEST(UTF8, AppendEncodesScalarValuesOnly)
{
    struct Case {
        std::uint32_t codePoint;
        std::string bytes;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')}, {0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, ""}, {0xDFFF, ""}, {0x110000, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        Unicode::appendUTF8(text, c.codePoint);
        EXPECT_EQ(text, c.bytes) << std::hex << c.codePoint;
    }
}
