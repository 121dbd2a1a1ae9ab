#pragma once

#include <cstdint>
#include <type_traits>

namespace Halcyrune {

// How a row's characters are drawn (DECDWL, DECDHL): twice as wide, and for the two halves of a
// double-height line also twice as tall, the top half on the upper row.
enum class LineAttribute : std::uint8_t {
    single = 0,
    doubleWidth = 1,
    doubleHeightTop = 2,
    doubleHeightBottom = 3,
};

constexpr bool isDoubleHeight(LineAttribute attribute)
{
    return attribute == LineAttribute::doubleHeightTop || attribute == LineAttribute::doubleHeightBottom;
}

// A row whose cells each take two columns: double width or either double-height half.
constexpr bool isDoubleSized(LineAttribute attribute)
{
    return attribute == LineAttribute::doubleWidth || isDoubleHeight(attribute);
}

// The attribute a packed row form keeps as its byte.
constexpr LineAttribute lineAttributeOfCode(std::uint8_t code) { return static_cast<LineAttribute>(code); }

// Per-row state copied along with the row into history: line attribute, shell-integration marks,
// row flags. The fourth byte stays zero.
struct RowMeta {
    LineAttribute lineAttribute;
    std::uint8_t mark;          // RowMark bits, ORed in
    std::uint8_t flags;         // RowFlag bits
    std::uint8_t reserved;

    friend constexpr bool operator==(RowMeta, RowMeta) = default;
};

static_assert(sizeof(RowMeta) == 4 && std::is_trivially_copyable_v<RowMeta>);

namespace RowMark {
inline constexpr std::uint8_t promptStart = 0x01;
inline constexpr std::uint8_t commandStart = 0x02;
inline constexpr std::uint8_t outputStart = 0x04;
inline constexpr std::uint8_t commandEnd = 0x08;
inline constexpr std::uint8_t commandRow = 0x10;
inline constexpr std::uint8_t commandFailed = 0x20;
} // namespace RowMark

namespace RowFlag {
inline constexpr std::uint8_t wrapped = 0x01;        // the text continues on the next row
inline constexpr std::uint8_t needsShaping = 0x02;   // holds a right-to-left or joining code point
inline constexpr std::uint8_t hasMulticell = 0x04;   // holds a lead or continuation cell
inline constexpr std::uint8_t holdsFlowedRun = 0x08; // holds a proportional run
} // namespace RowFlag

// Which screen: also an index into per-screen arrays.
enum class ScreenMode : std::uint8_t {
    primary = 0,
    alternate = 1,
};

constexpr int screenIndex(ScreenMode mode) { return static_cast<int>(mode); }

} // namespace Halcyrune
