#pragma once

#include <cstdint>

namespace Halcyrune::VT {

// The DECSCUSR code of the user's configured cursor (shape 0 block, 1 underline, 2 bar): 2, 4 or 6, one
// less when it blinks. DECSCUSR 0 and 7 and a frame whose style is 0 follow it.
constexpr int configuredCursorCode(std::uint8_t shape, bool blinks)
{
    const int steady = shape == 1 ? 4 : shape == 2 ? 6 : 2;
    return blinks ? steady - 1 : steady;
}

} // namespace Halcyrune::VT
