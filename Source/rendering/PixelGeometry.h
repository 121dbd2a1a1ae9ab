#pragma once

// Small value types of procedural drawing, in pixels (or fractions where a caller says so), x to the right
// and y downwards.

namespace Halcyrune::Rendering {

template <typename T> struct Point {
    T x {};
    T y {};
    friend constexpr bool operator==(const Point&, const Point&) = default;
};

template <typename T> struct Size {
    T width {};
    T height {};
    friend constexpr bool operator==(const Size&, const Size&) = default;
};

// The rectangle from (x, y) to (x + width, y + height).
template <typename T> struct Rect {
    T x {};
    T y {};
    T width {};
    T height {};
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

} // namespace Halcyrune::Rendering
