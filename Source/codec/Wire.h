#pragma once

// Byte-level writer and reader shared by every Sync protocol body and by the folded scrollback
// forms: little-endian fixed widths, minimal LEB128 varints, zigzag varints and length-prefixed
// UTF-8. The reader keeps a sticky ok flag so that a decoder can read a whole record and test
// once at the end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// Appends the UTF-8 form of a code point without validating it; callers pass scalar values only.
inline void appendUTF8(std::vector<std::uint8_t>& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(0xC0 | (cp >> 6)),
                                      static_cast<std::uint8_t>(0x80 | (cp & 0x3F))};
        out.insert(out.end(), bytes, bytes + 2);
    } else if (cp < 0x10000) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(0xE0 | (cp >> 12)),
                                      static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
                                      static_cast<std::uint8_t>(0x80 | (cp & 0x3F))};
        out.insert(out.end(), bytes, bytes + 3);
    } else {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(0xF0 | ((cp >> 18) & 0x07)),
                                      static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)),
                                      static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
                                      static_cast<std::uint8_t>(0x80 | (cp & 0x3F))};
        out.insert(out.end(), bytes, bytes + 4);
    }
}

// Where a text bounded to limit bytes ends without splitting a character: back over continuation
// bytes, then before a character whose lead announces more bytes than are left before the cut.
inline std::size_t cutPoint(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const auto continuation = [&](std::size_t i) { return (byteAt(i) & 0xC0) == 0x80; };
    std::size_t point = limit;
    while (point > 0 && continuation(point))
        --point;
    if (point > 0) {
        std::size_t lead = point - 1;
        while (lead > 0 && continuation(lead))
            --lead;
        const std::uint8_t first = byteAt(lead);
        const std::size_t announced = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (announced > point - lead)
            point = lead;
    }
    return point;
}

// Shortens a text in place to at most limit bytes, never in the middle of a UTF-8 sequence.
inline void cut(std::string& text, std::size_t limit) { text.resize(cutPoint(text, limit)); }

struct WireWriter {
    std::vector<std::uint8_t>* out = nullptr;

    void u8(std::uint8_t value) { out->push_back(value); }
    void boolean(bool value) { out->push_back(value ? 1 : 0); }
    void u16(std::uint16_t value) { fixed(value, 2); }
    void u32(std::uint32_t value) { fixed(value, 4); }
    void u64(std::uint64_t value) { fixed(value, 8); }

    void varint(std::uint64_t value)
    {
        while (value >= 0x80) {
            out->push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        out->push_back(static_cast<std::uint8_t>(value));
    }

    void svarint(std::int64_t value)
    {
        const auto v = static_cast<std::uint64_t>(value);
        varint((v << 1) ^ static_cast<std::uint64_t>(value >> 63));
    }

    void bytes(std::span<const std::uint8_t> data) { out->insert(out->end(), data.begin(), data.end()); }

    void utf8(std::string_view text)
    {
        varint(text.size());
        const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
        out->insert(out->end(), begin, begin + text.size());
    }

private:
    void fixed(std::uint64_t value, int width)
    {
        std::uint8_t bytes[8];
        for (int i = 0; i < width; ++i)
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        out->insert(out->end(), bytes, bytes + width);
    }
};

struct WireReader {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool ok = true;

    WireReader() = default;
    WireReader(const std::uint8_t* bytes, std::uint64_t count) : data(bytes), size(count) {}
    explicit WireReader(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(fixed(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
    std::uint64_t u64() { return fixed(8); }

    bool boolean()
    {
        const std::uint64_t value = fixed(1);
        if (value > 1)
            ok = false;
        return value == 1;
    }

    std::uint64_t varint()
    {
        if (ok && position < size && data[position] < 0x80)
            return data[position++];
        return varintSlow();
    }

    std::int64_t svarint()
    {
        const std::uint64_t u = varint();
        return static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1)));
    }

    // A length-prefixed, validated UTF-8 text inside the input; empty on any failure.
    std::string_view utf8(std::uint64_t maxBytes);

    bool atEnd() const { return position == size; }
    std::uint64_t remaining() const { return size - position; }

private:
    std::uint64_t fixed(int width)
    {
        if (!ok || size - position < static_cast<std::uint64_t>(width)) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(data[position + i]) << (8 * i);
        position += width;
        return value;
    }

    std::uint64_t varintSlow();
};

} // namespace Halcyrune::Protocol::Sync
