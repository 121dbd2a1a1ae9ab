#pragma once

#include "vt/ParserState.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Halcyrune::VT {

// The numeric parameters of a control sequence or of a DCS header, as the parser collects them digit
// by digit: at most 30, each saturating at the caller's maximum; separators beyond the 30th set the
// overflow flag, after which digits are ignored.
struct Parameters {
    std::int32_t values[maximumCSIParameters] = {};
    std::uint8_t subParameterFlags[maximumCSIParameters] = {}; // 1: introduced by ':'
    std::uint32_t omittedMask = ~0u;                           // bit i: parameter i had no digit
    std::int32_t count = 0;
    bool overflow = false;

    void clear();

    // A digit adds to the last parameter, starting the first when there is none.
    void digit(std::uint8_t byte, std::int32_t maximum)
    {
        if (overflow)
            return;
        if (count == 0)
            count = 1;
        const int index = count - 1;
        omittedMask &= ~(1u << index);
        values[index] = std::min(values[index] * 10 + (byte - '0'), maximum);
    }

    // ';' or ':' starts the next parameter; a leading separator yields two, both omitted.
    void separator(std::uint8_t byte)
    {
        if (count >= maximumCSIParameters) {
            overflow = true;
            return;
        }
        const int index = count == 0 ? 1 : count;
        count = index + 1;
        values[index] = 0;
        subParameterFlags[index] = byte == ':' ? 1 : 0;
    }

    // Digits, ':' and ';' from data[index] on, applied as digit and separator would apply them one by
    // one. Returns the index of the first other byte.
    std::int32_t collect(const std::uint8_t* data, std::int32_t index, std::int32_t end, std::int32_t maximum);

    // On a fresh record: up to 4 parameters of at most five digits separated by ';', then a final
    // byte 0x40-0x7E among the first 16 bytes, with 24 bytes readable. Returns the final byte's index
    // with the record as collect leaves it, or -1 with the record untouched for any other shape.
    std::int32_t collectPlain(const std::uint8_t* data, std::int32_t index, std::int32_t end);
    // collectPlain's common shapes, one parameter or two (a cursor position, a colour), without its
    // loop over separators: separator holds the one ';' bit or none.
    bool collectPlainPair(const std::uint8_t* window, std::uint32_t separator, int finalAt);

    // The same for the longer lists collectPlain leaves (an SGR with two colours): up to 29 ';'
    // separators and the final byte among the first 32 bytes, with 40 bytes readable.
    std::int32_t collectPlainList(const std::uint8_t* data, std::int32_t index, std::int32_t end);

    // On a fresh record: up to 16 parameters of one to three digits separated by ';', then a final
    // byte 0x40-0x7E, read byte by byte (a colour, a reset, attributes, a cursor position). Returns
    // the final byte's index with the record as collect leaves it, or -1 with the record untouched
    // for any other shape.
    std::int32_t collectShortList(const std::uint8_t* data, std::int32_t index, std::int32_t end);

    // The parameter, unless it is absent or 0.
    std::int32_t valueOr(std::int32_t index, std::int32_t fallback) const
    {
        if (index < 0 || index >= count)
            return fallback;
        return values[index] != 0 ? values[index] : fallback;
    }

    bool omitted(std::int32_t index) const
    {
        if (index < 0 || index >= count)
            return true;
        return (omittedMask >> index) & 1u;
    }
};

// A copy of a blank record held in memory: assigning a fresh one builds it on the stack with a string
// store first, which costs more than the rest of a short control sequence.
inline void Parameters::clear()
{
    static constexpr Parameters blank {};
    std::memcpy(static_cast<void*>(this), &blank, sizeof(Parameters));
}

// In the header: the byte pipeline runs it for every control sequence it walks in bulk.
inline std::int32_t Parameters::collect(const std::uint8_t* data, std::int32_t index, std::int32_t end, std::int32_t maximum)
{
    // The count, the flag, the omitted bits and the value being built stay in registers while the
    // run lasts; a value is stored when a separator ends it.
    std::int32_t collected = count;
    bool full = overflow;
    std::uint32_t omittedBits = omittedMask;
    int slot = collected == 0 ? 0 : collected - 1;
    std::int32_t value = values[slot];
    for (; index < end && data[index] >= '0' && data[index] <= ';'; ++index) {
        const std::uint8_t byte = data[index];
        if (byte <= '9') {
            if (full)
                continue;
            if (collected == 0)
                collected = 1;
            omittedBits &= ~(1u << slot);
            value = std::min(value * 10 + (byte - '0'), maximum);
            continue;
        }
        if (collected >= maximumCSIParameters) {
            full = true;
            continue;
        }
        values[slot] = value;
        slot = collected == 0 ? 1 : collected;
        collected = slot + 1;
        value = 0;
        subParameterFlags[slot] = byte == ':' ? 1 : 0;
    }
    values[slot] = value;
    count = collected;
    overflow = full;
    omittedMask = omittedBits;
    return index;
}

namespace ParameterDetail {

constexpr std::uint64_t everyByte = 0x0101010101010101ull;
// Long lists (an SGR per cell with two colours) measured faster through collect, whose branches they
// keep predictable.
constexpr int plainParameterLimit = 4;
constexpr int plainWindow = 16; // bytes scanned for the final byte
constexpr int plainReadable = plainWindow + 8;

// The decimal value of the first digits bytes (1 to 8) of a word whose bytes are already 0-9, the
// first byte the most significant.
inline std::uint32_t alignedDecimalValue(std::uint64_t value)
{
    value = ((value & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    value = ((value & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return static_cast<std::uint32_t>(((value & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
}

inline std::uint32_t decimalValue(std::uint64_t digitValues, int digits)
{
    return alignedDecimalValue(digitValues << (8 * (8 - digits)));
}

// The value of the digits from..to-1 (at most seven) of a window readable 8 bytes past from; 0 when
// there are none.
inline std::uint32_t plainValue(const std::uint8_t* window, int from, int to)
{
    std::uint64_t word;
    std::memcpy(&word, window + from, 8);
    // Two shifts: the one shift of an empty parameter would be the word's whole width.
    return alignedDecimalValue(((word ^ (0x30 * everyByte)) << (8 * (7 - (to - from)))) << 8);
}

struct PlainMasks {
    std::uint32_t digits = 0;
    std::uint32_t separators = 0; // ';'
    std::uint32_t finals = 0;     // 0x40-0x7E
};

// One bit per byte of the window for each class.
inline PlainMasks plainMasks(const std::uint8_t* data)
{
    PlainMasks masks;
#if defined(__SSE2__)
    // Adding a bias moves a class's range to the bottom of the signed bytes, where one compare finds it.
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const auto bits = [](__m128i marks) { return static_cast<std::uint32_t>(_mm_movemask_epi8(marks)); };
    masks.digits = bits(_mm_cmplt_epi8(_mm_add_epi8(chunk, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(0x80 + 10))));
    masks.separators = bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(';')));
    masks.finals = bits(_mm_cmplt_epi8(_mm_add_epi8(chunk, _mm_set1_epi8(static_cast<char>(0x80 - 0x40))),
                                       _mm_set1_epi8(static_cast<char>(0x80 + 0x3F))));
#else
    for (int at = 0; at < plainWindow; ++at) {
        const std::uint32_t bit = 1u << at;
        const std::uint8_t byte = data[at];
        masks.digits |= byte >= '0' && byte <= '9' ? bit : 0;
        masks.separators |= byte == ';' ? bit : 0;
        masks.finals |= byte >= 0x40 && byte <= 0x7E ? bit : 0;
    }
#endif
    return masks;
}

// Whether mask has at least count bits set. Clearing the lowest bits one by one keeps std::popcount,
// a library call on the baseline x86-64 target, out of the path of every cursor position.
constexpr bool holdsAtLeast(std::uint32_t mask, int count)
{
    for (int cleared = 1; cleared < count; ++cleared)
        mask &= mask - 1;
    return count <= 0 || mask != 0;
}

// The number of bits set, without the library call std::popcount makes on the baseline target.
constexpr int bitCount(std::uint32_t mask)
{
    mask = mask - ((mask >> 1) & 0x55555555u);
    mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((mask * 0x01010101u) >> 24);
}

// Bits that start a run of at least six set bits.
constexpr std::uint32_t runsOfSix(std::uint32_t mask)
{
    return mask & (mask >> 1) & (mask >> 2) & (mask >> 3) & (mask >> 4) & (mask >> 5);
}

} // namespace ParameterDetail

inline std::int32_t Parameters::collectShortList(const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    constexpr int limit = 16;
    const auto isDigit = [](std::uint8_t byte) { return static_cast<std::uint8_t>(byte - '0') <= 9; };
    const auto isFinal = [](std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; };
    std::int32_t at = index;
    if (at < end && isFinal(data[at]))
        return at;
    // The values go straight into the fresh record, whose slots hold 0; a shape left to the others
    // puts the 0s back.
    int slot = 0;
    for (;;) {
        if (end - at < 4 || slot == limit || !isDigit(data[at])) {
            std::fill(values, values + slot, 0);
            return -1;
        }
        std::int32_t value = data[at++] - '0';
        if (isDigit(data[at])) {
            value = value * 10 + (data[at++] - '0');
            if (isDigit(data[at]))
                value = value * 10 + (data[at++] - '0');
        }
        values[slot++] = value;
        const std::uint8_t next = data[at];
        if (isFinal(next))
            break;
        if (next != ';') {
            std::fill(values, values + slot, 0);
            return -1;
        }
        ++at;
    }
    count = slot;
    omittedMask = ~0u << slot;
    return at;
}

// The classes of the whole window come from three masks, and each parameter's digits are converted
// as one word: no branch per byte, which the mixed lengths of cursor positions keep mispredicting.
inline std::int32_t Parameters::collectPlain(const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    using namespace ParameterDetail;
    if (end - index < plainReadable)
        return -1;
    const PlainMasks masks = plainMasks(data + index);
    if (masks.finals == 0)
        return -1;
    const int finalAt = std::countr_zero(masks.finals);
    const std::uint32_t before = (1u << finalAt) - 1;
    if (((masks.digits | masks.separators) & before) != before)
        return -1;
    std::uint32_t separators = masks.separators & before;
    if ((separators & (separators - 1)) == 0)
        return collectPlainPair(data + index, separators, finalAt) ? index + finalAt : -1;
    if (holdsAtLeast(separators, plainParameterLimit))
        return -1;
    // The four values are gathered in two registers, two to a word, with zeros past the last
    // parameter as on the fresh record. Gathering them in an array on the stack and copying that
    // whole made the copy wait for the element stores on every sequence.
    static_assert(plainParameterLimit == 4);
    std::uint64_t lowPair = 0;
    std::uint64_t highPair = 0;
    std::uint32_t omittedBits = ~0u;
    int slot = 0;
    for (int from = 0;; ++slot) {
        const int to = separators != 0 ? std::countr_zero(separators) : finalAt;
        const int digits = to - from;
        if (digits > 5)
            return -1;
        if (digits != 0) {
            std::uint64_t word;
            std::memcpy(&word, data + index + from, 8);
            const std::uint64_t value = std::uint64_t {decimalValue(word ^ (0x30 * everyByte), digits)} << (32 * (slot & 1));
            if (slot < 2)
                lowPair |= value;
            else
                highPair |= value;
            omittedBits &= ~(1u << slot);
        }
        if (separators == 0)
            break;
        separators &= separators - 1;
        from = to + 1;
    }
    count = finalAt == 0 ? 0 : slot + 1;
    omittedMask = omittedBits;
    if constexpr (std::endian::native == std::endian::big) {
        lowPair = (lowPair << 32) | (lowPair >> 32);
        highPair = (highPair << 32) | (highPair >> 32);
    }
    std::memcpy(values, &lowPair, sizeof lowPair);
    std::memcpy(values + 2, &highPair, sizeof highPair);
    return index + finalAt;
}

inline bool Parameters::collectPlainPair(const std::uint8_t* window, std::uint32_t separator, int finalAt)
{
    using namespace ParameterDetail;
    const int firstEnd = separator != 0 ? std::countr_zero(separator) : finalAt;
    const int secondFrom = separator != 0 ? firstEnd + 1 : finalAt;
    if (firstEnd > 5 || finalAt - secondFrom > 5)
        return false;
    // The fresh record's values past the second are already 0.
    values[0] = static_cast<std::int32_t>(plainValue(window, 0, firstEnd));
    values[1] = static_cast<std::int32_t>(plainValue(window, secondFrom, finalAt));
    count = finalAt == 0 ? 0 : (separator != 0 ? 2 : 1);
    omittedMask = ~((firstEnd != 0 ? 1u : 0u) | (finalAt != secondFrom ? 2u : 0u));
    return true;
}

// Every refusal is decided from the masks before the first store, so a refused list leaves the
// record untouched; the values go straight into it, one word conversion per parameter.
inline std::int32_t Parameters::collectPlainList(const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    using namespace ParameterDetail;
    constexpr int listWindow = 2 * plainWindow;
    if (end - index < listWindow + 8)
        return -1;
    const PlainMasks low = plainMasks(data + index);
    const PlainMasks high = plainMasks(data + index + plainWindow);
    const std::uint32_t finals = low.finals | (high.finals << plainWindow);
    if (finals == 0)
        return -1;
    const int finalAt = std::countr_zero(finals);
    const std::uint32_t before = finalAt == 0 ? 0 : ~0u >> (32 - finalAt);
    const std::uint32_t digits = (low.digits | (high.digits << plainWindow)) & before;
    const std::uint32_t separators = (low.separators | (high.separators << plainWindow)) & before;
    if ((digits | separators) != before || runsOfSix(digits) != 0 || bitCount(separators) >= maximumCSIParameters)
        return -1;
    // Only the empty parameters are noted as they come: the bits past the last one follow from the count.
    std::uint32_t emptyBits = 0;
    // Each parameter ends at a separator or at the final byte: one mask walks them all.
    std::uint32_t ends = separators | (1u << finalAt);
    int slot = 0;
    for (int from = 0;; ++slot) {
        const int to = std::countr_zero(ends);
        if (to == from + 1) {
            // An attribute or a colour selector: most of a cell's parameters are one digit.
            values[slot] = data[index + from] - '0';
        } else if (to != from) {
            std::uint64_t word;
            std::memcpy(&word, data + index + from, 8);
            values[slot] = static_cast<std::int32_t>(decimalValue(word ^ (0x30 * everyByte), to - from));
        } else {
            emptyBits |= 1u << slot;
        }
        ends &= ends - 1;
        if (ends == 0)
            break;
        from = to + 1;
    }
    count = finalAt == 0 ? 0 : slot + 1;
    // Fewer than 30 separators: the shift stays inside the word. An empty list leaves every bit set.
    omittedMask = emptyBits | (~0u << (slot + 1));
    return index + finalAt;
}

} // namespace Halcyrune::VT
