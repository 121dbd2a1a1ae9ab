#include "codec/MurmurHash.h"

#include <gtest/gtest.h>

namespace Halcyrune::Codec {
namespace {

TEST(MurmurHash, KnownHashes)
{
    struct Case {
        std::string_view bytes;
        std::uint64_t seed;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"a", 0, 0x071717D2D36B6B11ull},                  // a tail only
        {"12345678", 0x1234, 0x5315B34AF4C77D38ull},      // one block, no tail
        {"abcdefghi", 0xC70F6907, 0xB4EC9257851C8AAFull}, // a block and a tail
        {"The quick brown fox jumps over the lazy dog", 0, 0x5589CA33042A861Bull},
        // A pane's activity label, as the runtime snapshot hashes it.
        {"make: Working 42% \xE2\x80\x94 Compiling", 0xC70F6907, 0x82EA84EF15C72769ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(murmurHash64A(c.bytes, c.seed), c.hash) << c.bytes;
}

} // namespace
} // namespace Halcyrune::Codec
