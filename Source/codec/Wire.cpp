#include "codec/Wire.h"

#include <cstring>

namespace Halcyrune::Protocol::Sync {

namespace {

// Well-formed UTF-8 per RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF.
bool wellFormedUTF8(const std::uint8_t* p, std::uint64_t n)
{
    std::uint64_t i = 0;
    while (i < n) {
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0)
                low = 0xA0; // overlong below U+0800
            else if (b == 0xED)
                high = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0)
                low = 0x90; // overlong below U+10000
            else if (b == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        if (n - i - 1 < static_cast<std::uint64_t>(extra))
            return false;
        const std::uint8_t second = p[i + 1];
        if (second < low || second > high)
            return false;
        for (int k = 2; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += 1 + extra;
    }
    return true;
}

} // namespace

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
    if (n > maxBytes || n > size - position) {
        ok = false;
        return {};
    }
    const std::uint8_t* text = data + position;
    position += n;
    if (!wellFormedUTF8(text, n)) {
        ok = false;
        return {};
    }
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)};
}

} // namespace Halcyrune::Protocol::Sync
