/*
 * Reads the items that need more than one check, varints of several bytes and length-prefixed
 * text; bad input clears ok and gives zero or an empty view.
 */
#include "codec/Wire.h"

#include "codec/FastUTF8.h"

namespace Halcyrune::Protocol::Sync {

std::uint64_t WireReader::varintSlow()
{
    if (!ok || position >= size) {
        ok = false;
        return 0;
    }
    std::uint64_t value = 0;
    for (int k = 0; k < 10; ++k) {
        if (position >= size)
            break;
        const std::uint8_t b = data[position++];
        // The tenth byte lands at bit 63, so a value above 1 would not fit in 64 bits.
        if (k == 9 && b > 1)
            break;
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if (b < 0x80) {
            if (b == 0 && k > 0)
                break; // not the shortest form
            return value;
        }
    }
    ok = false;
    return 0;
}

std::string_view WireReader::utf8(std::uint64_t maxBytes)
{
    const std::uint64_t n = varint();
    if (!ok)
        return {};
    // Comparing with what is left avoids the sum position + n, which a huge n would wrap past
    // zero.
    if (n > maxBytes || n > size - position) {
        ok = false;
        return {};
    }
    const std::uint8_t* text = data + position;
    position += n;
    if (!Codec::FastUTF8::validate(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n))) {
        ok = false;
        return {};
    }
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)};
}

} // namespace Halcyrune::Protocol::Sync
