/*
 * Converts between bytes and base64 text inside buffers the caller owns, allocating nothing.
 * Encoding packs three bytes into a 24-bit group and looks up four characters; decoding turns four
 * characters back into a group through a table built at compile time. Decoding does not stop at a
 * bad character but gathers the marks of all groups and judges them once at the end, so output may
 * already be overwritten when nothing is returned. Both directions check the room needed before
 * the first write.
 */
#include "codec/Base64.h"

#include <array>

namespace Halcyrune::Codec {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// With all bits set, or-ing it into a group sets bits 24 to 31, which no valid value reaches: the
// largest is 63 << 18.
constexpr std::uint32_t invalid = 0xFFFFFFFF;

// For each character, its 6-bit value pre-shifted into each of the four positions of a 24-bit group, so a
// group decodes as four lookups or-ed together and any invalid character shows as bits above 24.
struct DecodeTable {
    std::array<std::array<std::uint32_t, 256>, 4> shifted {};
};

constexpr DecodeTable makeDecodeTable()
{
    DecodeTable table;
    for (auto& row : table.shifted)
        row.fill(invalid);
    for (std::uint32_t value = 0; value < 64; ++value) {
        const auto c = static_cast<unsigned char>(alphabet[value]);
        table.shifted[0][c] = value << 18;
        table.shifted[1][c] = value << 12;
        table.shifted[2][c] = value << 6;
        table.shifted[3][c] = value;
    }
    return table;
}

constexpr DecodeTable decodeTable = makeDecodeTable();

// With count below 4 the missing low positions stay zero, so the leading bytes still sit at bits
// 16 and 8.
std::uint32_t decodeGroup(const unsigned char* c, std::size_t count)
{
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < count; ++i)
        group |= decodeTable.shifted[i][c[i]];
    return group;
}

} // namespace

std::optional<std::span<char>> base64Encode(std::span<const std::uint8_t> input, std::span<char> output)
{
    const std::size_t n = input.size();
    // Rounds up to whole groups, since padding fills the last one: 4 bytes need (4 + 2) / 3 * 4 =
    // 8 characters.
    const std::size_t needed = (n + 2) / 3 * 4;
    if (output.size() < needed)
        return std::nullopt;
    const std::uint8_t* in = input.data();
    char* out = output.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const std::uint32_t group = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[(group >> 12) & 0x3F];
        out[2] = alphabet[(group >> 6) & 0x3F];
        out[3] = alphabet[group & 0x3F];
    }
    if (i < n) {
        const bool two = i + 1 < n;
        // One or two bytes remain and the absent ones count as zero bits: the single byte 0x4D
        // gives "TQ==".
        const std::uint32_t group = std::uint32_t(in[i]) << 16 | (two ? std::uint32_t(in[i + 1]) << 8 : 0);
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[(group >> 12) & 0x3F];
        out[2] = two ? alphabet[(group >> 6) & 0x3F] : '=';
        out[3] = '=';
    }
    return output.first(needed);
}

std::size_t base64DecodedLength(std::string_view text)
{
    for (int padding = 0; padding < 2 && !text.empty() && text.back() == '='; ++padding)
        text.remove_suffix(1);
    const std::size_t tail = text.size() % 4;
    // A tail of 2 or 3 characters carries 1 or 2 bytes, so 7 characters give 3 + 2 = 5.
    return 3 * (text.size() / 4) + (tail ? tail - 1 : 0);
}

std::optional<std::span<std::uint8_t>> base64Decode(std::string_view text, std::span<std::uint8_t> output)
{
    const auto* c = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t length = text.size();
    // Padding counts only where it completes a group of four.
    if (length % 4 == 0 && length >= 4) {
        if (c[length - 1] == '=')
            --length;
        if (c[length - 1] == '=')
            --length;
    }
    const std::size_t whole = length / 4;
    const std::size_t tail = length % 4;
    // A lone character holds 6 bits, too few for a byte.
    if (tail == 1)
        return std::nullopt;
    const std::size_t decodedLength = whole * 3 + (tail ? tail - 1 : 0);
    if (decodedLength > output.size())
        return std::nullopt;

    std::uint8_t* out = output.data();
    std::uint32_t errors = 0;
    for (std::size_t g = 0; g < whole; ++g, c += 4, out += 3) {
        const std::uint32_t group = decodeGroup(c, 4);
        errors |= group;
        out[0] = static_cast<std::uint8_t>(group >> 16);
        out[1] = static_cast<std::uint8_t>(group >> 8);
        out[2] = static_cast<std::uint8_t>(group);
    }
    if (tail) {
        // Bits left over in a short last chunk are ignored rather than required to be zero.
        const std::uint32_t group = decodeGroup(c, tail);
        errors |= group;
        out[0] = static_cast<std::uint8_t>(group >> 16);
        if (tail == 3)
            out[1] = static_cast<std::uint8_t>(group >> 8);
    }
    if (errors >> 24)
        return std::nullopt;
    return output.first(decodedLength);
}

} // namespace Halcyrune::Codec
