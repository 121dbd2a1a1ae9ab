#pragma once

#include "vt/ParserState.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

} // namespace Halcyrune::VT
