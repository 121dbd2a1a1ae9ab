#pragma once

// What the font inventory's files share.

#include <cstdint>
#include <string_view>

#include <fontconfig/fontconfig.h>

#include "rendering/FontInventory.h"

namespace Halcyrune::Linux {

bool containsIgnoringCase(std::string_view text, std::string_view part);

// A family name that marks a face of placeholder glyphs ("LastResort", "Last Resort"), ignoring case.
bool isLastResortFamily(std::string_view family);

// The OpenType weight of a request: N × 100 + 100 for a weight N, else 700 for bold styles and 400.
double requestedWeight(Rendering::Font::FontStyle style, std::uint8_t weight);

// Adds the request's weight and slant to a fontconfig pattern.
void addWeightAndSlant(FcPattern* pattern, Rendering::Font::FontStyle style, std::uint8_t weight);

} // namespace Halcyrune::Linux
