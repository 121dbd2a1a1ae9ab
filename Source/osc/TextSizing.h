#pragma once

// OSC 66: text printed in larger cells (a cluster drawn over a block of scale by width cells) or as a
// proportionally spaced run that claims a fixed number of cells, and the query of the cells such a run
// needs; with the measuring and hit-testing of proportional runs through the terminal's measurer.

#include "text/Pen.h"
#include "vt/ClientTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;
class TextMeasureClient;

namespace OSC {

void handleOSC66(Terminal& terminal, std::string_view text);
void oscH_textSizing(Terminal& terminal, std::string_view text);

namespace TextSizing {

struct Request {
    std::uint8_t scale = 1;
    std::uint8_t width = 0;
    std::uint8_t numerator = 0;
    std::uint8_t denominator = 0;
    std::uint8_t vertical = 0;
    std::uint8_t horizontal = 0; // 0 start, 1 end, 2 centre, 3 justify
    std::uint8_t proportional = 0;
    std::uint16_t cells = 0;
    std::uint8_t query = 0;
    std::uint8_t id = 0;
};

// The metadata of OSC 66; nothing when the request is invalid.
std::optional<Request> parseRequest(std::string_view metadata);

ProportionalRunStyle runStyleOf(const Pen& pen);
// The cells a run needs, 1..1024: the measurer's answer, its layout, else the character widths.
std::int32_t proportionalRunCells(Terminal& terminal, std::span<const std::uint32_t> codePoints,
                                  ProportionalRunStyle style);

// Covered code points: U+0020-U+024F and U+0300-U+04FF.
inline constexpr std::size_t coveredCodePoints = 1072;

struct ProportionalFaceFacts {
    std::uint32_t cellAdvance = 0; // 1/64 pixel
    std::array<std::uint16_t, 4> meanLetterAdvance {};
    std::array<std::array<std::uint16_t, coveredCodePoints>, 4> advances {};
    std::array<std::array<std::uint8_t, coveredCodePoints>, 4> variantCellSixteenths {};

    friend bool operator==(const ProportionalFaceFacts&, const ProportionalFaceFacts&) = default;
};

bool mayOfferFaceFacts(const Terminal& terminal);
bool measureProportionalFaces(TextMeasureClient& client, ProportionalFaceFacts& facts);
bool isAdoptable(const ProportionalFaceFacts& facts);

// Hit tests over a run laid out through the measurer; positions are in cells of the unscaled run.
bool proportionalRunCellOwners(const Terminal& terminal, std::span<const std::uint32_t> codePoints, std::int32_t cells,
                               std::uint8_t horizontal, ProportionalRunStyle style, std::span<std::uint16_t> owners,
                               std::int32_t* textCells);
std::int32_t proportionalRunCodePointUnder(Terminal& terminal, std::span<const std::uint32_t> codePoints,
                                           std::int32_t cells, std::uint8_t horizontal, ProportionalRunStyle style,
                                           double position);
bool proportionalRunLetterUnder(Terminal& terminal, std::span<const std::uint32_t> codePoints, std::int32_t cells,
                                std::uint8_t horizontal, ProportionalRunStyle style, double position,
                                std::int32_t& first, std::int32_t& end);

} // namespace TextSizing
} // namespace OSC
} // namespace Halcyrune
