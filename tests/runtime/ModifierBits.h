#pragma once

// The modifier bits of a key event as the bindings and the key encoder read them.

#include <cstdint>

inline constexpr std::uint32_t shift = 0x01;
inline constexpr std::uint32_t alt = 0x02;
inline constexpr std::uint32_t control = 0x04;
inline constexpr std::uint32_t super = 0x08;
