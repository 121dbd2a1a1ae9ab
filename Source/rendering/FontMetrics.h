#pragma once

// The rules that turn measured advances into the terminal's cell advance. Pure functions over doubles.

#include <cstdint>
#include <span>

namespace Halcyrune::Rendering::FontMetrics {

enum class FacePitch : std::uint8_t { fixed = 0, proportional = 1 };

// Three measures of a face, in order of preference; the first pair that both faces have decides.
struct FallbackMetrics {
    double first = 0;
    double second = 0;
    double third = 0;
};

// Advance tables are pixels indexed by code point minus 32 (entry 0 the space, 16 the digit zero, 65 to 90
// the letters a to z); an entry of 0 or less stands for a missing glyph.

// Proportional when the positive advances spread by more than 0.001 pixel.
FacePitch facePitch(std::span<const double> advances);

// A fixed face gets its widest character; a proportional one the width of "0", else its mean lower-case
// letter, else its widest character.
double cellAdvance(FacePitch pitch, std::span<const double> advances);

// Tracking never shrinks a real advance below one pixel.
double trackedCellAdvance(double advance, double tracking);

// How much a fallback face is scaled to match the primary face: between 0.5 and 2, 1 when unknown.
double fallbackScale(const FallbackMetrics& primary, const FallbackMetrics& fallback);

} // namespace Halcyrune::Rendering::FontMetrics
