/*
 * Applies a whole run of parameter bytes to the record in one loop, resuming from the stored count
 * and flag.
 */
#include "vt/Parameters.h"

namespace Halcyrune::VT {

std::int32_t Parameters::collect(const std::uint8_t* data, std::int32_t index, std::int32_t end, std::int32_t maximum)
{
    // The count and the flag stay in registers while the run lasts.
    std::int32_t collected = count;
    bool full = overflow;
    for (; index < end && data[index] >= '0' && data[index] <= ';'; ++index) {
        const std::uint8_t byte = data[index];
        if (byte <= '9') {
            if (full)
                continue;
            if (collected == 0)
                collected = 1;
            const int slot = collected - 1;
            omittedMask &= ~(1u << slot);
            // Clamping at each digit keeps the next multiplication by ten small: with a maximum of
            // 99, "123" goes 1, 12, 99.
            values[slot] = std::min(values[slot] * 10 + (byte - '0'), maximum);
            continue;
        }
        if (collected >= maximumCSIParameters) {
            full = true;
            continue;
        }
        // ";5" starts at slot 1, so slot 0 stays omitted and the count is 2.
        const int slot = collected == 0 ? 1 : collected;
        collected = slot + 1;
        values[slot] = 0;
        subParameterFlags[slot] = byte == ':' ? 1 : 0;
    }
    count = collected;
    overflow = full;
    return index;
}

} // namespace Halcyrune::VT
