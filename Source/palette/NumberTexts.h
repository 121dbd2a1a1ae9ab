#pragma once

// The texts of a numeric setting in the palette: its value with as many decimals as its step needs,
// the value with its unit, and the allowed range as a hint.

#include <string>
#include <string_view>

namespace Halcyrune::CommandPalette::Settings {

// A step of 1 or more rounds to an integer (halves away from zero); a smaller step gives 1 to 4
// decimals, trailing zeros dropped; never "-0".
std::string formatNumber(double value, double step);
// The step of a range that has none of its own: 0.1, 1 or 5 by the range's width.
double sliderStep(double minimum, double maximum);
// "14 pt"; without a unit, the number alone.
std::string valuePreview(double value, double step, std::string_view unit);
// "6–96 pt" (an en dash between the bounds).
std::string rangeHint(double minimum, double maximum, double step, std::string_view unit);

} // namespace Halcyrune::CommandPalette::Settings
