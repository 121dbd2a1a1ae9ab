#pragma once

// The float vectors of frame records: the instance records are read by shader programs at fixed offsets,
// so each is a plain run of 32-bit floats.

#include <type_traits>

namespace Halcyrune::Rendering {

struct Vec2 {
    float x = 0;
    float y = 0;
    friend constexpr bool operator==(const Vec2&, const Vec2&) = default;
};

struct Vec4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;
    friend constexpr bool operator==(const Vec4&, const Vec4&) = default;
};

// A straight (not premultiplied) colour, channels 0 to 1.
struct RGBA {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
    friend constexpr bool operator==(const RGBA&, const RGBA&) = default;
};

inline constexpr RGBA opaqueBlack {0, 0, 0, 1};

static_assert(sizeof(Vec2) == 8 && sizeof(Vec4) == 16 && sizeof(RGBA) == 16);
static_assert(std::is_trivially_copyable_v<Vec4> && std::is_trivially_copyable_v<RGBA>);

} // namespace Halcyrune::Rendering
