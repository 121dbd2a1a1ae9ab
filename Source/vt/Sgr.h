#pragma once

#include "text/Pen.h"

#include <array>
#include <cstdint>

namespace Halcyrune {

struct Terminal;
struct ReplyBuilder;

namespace VT {

// One level of XTPUSHSGR: which attributes a pop restores, and the pen as it was.
struct SGRStackSlot {
    std::uint32_t mask;
    Pen pen;
};
inline constexpr int sgrStackSlots = 10;

// DECATC: a foreground and background palette index per attribute combination; 256 unset.
struct AttributeColor {
    std::uint16_t foreground;
    std::uint16_t background;
};
using AttributeColorTable = std::array<AttributeColor, 16>;

} // namespace VT

namespace SGR {

// XTPUSHSGR mask bits with names of their own: the colours sit apart from the parameter numbers.
inline constexpr std::uint32_t foregroundMaskBit = 1u << 29;
inline constexpr std::uint32_t backgroundMaskBit = 1u << 30;
inline constexpr std::uint32_t everyMaskBit = 0xFFFFFFFFu;

// The parameters of the CSI m being dispatched, applied to the active pen (the common shapes
// directly, the rest through the general loop).
void apply(Terminal& terminal);
// The general parameter loop over a parameter list; subParameter[i] marks a colon before i.
void applyParameters(Pen& pen, const std::int32_t* parameters, const std::uint8_t* subParameter, int count);

// DECAC's normal-text colours: a default foreground or background (or one already taken from them)
// becomes the normal colour and is marked as such. Nothing unless both colours are set.
void applyNormalTextColors(const Terminal& terminal, Pen& pen);

void push(Terminal& terminal, std::uint32_t mask);
void pop(Terminal& terminal);

// Appends the SGR text of a pen ("0;1;31" ...) without introducer or final; each piece goes in
// whole or not at all (the builder's overflow flag then tells).
void writeParameters(const Pen& pen, ReplyBuilder& builder);

} // namespace SGR
} // namespace Halcyrune
