#pragma once

#include <cstdint>

namespace Halcyrune::Unicode {

enum class JoiningType : std::uint8_t {
    NonJoining = 0,
    Transparent = 1,
    RightJoining = 2,
    LeftJoining = 3,
    DualJoining = 4,
    JoinCausing = 5,
};

JoiningType joiningTypeOf(std::uint32_t codePoint);

// Contextual form of a joining letter between its neighbours' joining types: 0 isolated, 1 final, 2 initial,
// 3 medial.
int resolveForm(std::uint32_t codePoint, JoiningType previous, JoiningType next);

// Prepares a row for left-to-right drawing: Arabic letters become their presentation forms (lam-alef as one
// ligature, leaving an empty cell of code point 0) and right-to-left runs are reversed. index[i] is the source
// position shown at output position i. Returns false (output a copy, indexes in order) when the row holds no
// right-to-left text; with count <= 0 it writes nothing.
bool shapeVisualRow(const std::uint32_t* source, std::uint32_t* output, std::uint16_t* index, int count);

} // namespace Halcyrune::Unicode
