#pragma once

#include <cstdint>

namespace Halcyrune::Linux {

// Combines one source and one backdrop pixel (blue, green, red, alpha; premultiplied) by a composite mode
// below 28 into a premultiplied pixel.
void compositePixel(std::uint8_t mode, const std::uint8_t* source, const std::uint8_t* backdrop, std::uint8_t* out);

} // namespace Halcyrune::Linux
