#pragma once

// OSC 7404, the rich-text command: programs place documents over cells, remove them, have documents
// measured before placing them, list the font families rich text may use and subscribe to changes of
// the typography. Requests that wait for an answer are queued (at most 32) and answered in order;
// every refusal is a status word when the request asked for one, else silence.

#include "media/RichTextBlocks.h"
#include "media/RichTextMeasure.h"
#include "media/RichTextTerminal.h"
#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::OSC::RichTextBlocks {

enum class Action : std::uint8_t { place = 0, measure = 1, remove = 2, subscribe = 3, cancel = 4, fontCatalog = 5 };

inline constexpr std::string_view keyLetters = "awhiojCMPgkvrGNepyEDbn";

struct Request {
    bool ok = false;
    Action action = Action::place;
    std::uint16_t id = 0;
    std::uint32_t revision = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    RichText::Overflow overflow = RichText::Overflow::wrap;
    RichText::Alignment alignment = RichText::Alignment::left;
    std::uint8_t keepCursor = 0;     // C
    std::uint8_t grid = 0;           // g
    std::uint8_t reportsPointer = 0; // M
    std::uint8_t overlay = 0;        // P
    std::uint16_t anchor = RichText::noCaret; // k
    std::uint16_t viewport = 0;               // v
    RichText::VisibleRect rects[RichText::maximumVisibleRects] = {};
    std::uint8_t rectCount = 0;
    RichText::Insets padding;
    RichText::VerticalAlignment verticalAlignment = RichText::VerticalAlignment::top;
    std::uint32_t generation = 0; // E
    std::uint8_t graphemes = 0;   // G
    std::uint8_t report = 0;      // e
    std::uint8_t notify = 0;      // N
    std::uint32_t begin = 0;      // b
    std::uint16_t count = 255;    // n
    std::uint32_t given = 0;      // bit per key letter, in keyLetters order

    bool has(char key) const;
};

enum class GeometryReport : std::uint8_t { withoutGraphemes = 0, withGraphemes = 1 };

void handle(Terminal& terminal, std::string_view text);
Request parseKeys(std::string_view keys);
void publishMeasurements(Terminal& terminal);
void expireMeasurements(Terminal& terminal, Ticks now);
void typographyChanged(Terminal& terminal);
bool answerMeasurement(Terminal& terminal, std::uint16_t id, const RichText::Measurement& measurement,
    GeometryReport report);
void failMeasurement(RichText::PendingMeasurement& entry, RichText::MeasurementFailure reason);
bool answerStatus(Terminal& terminal, std::uint16_t id, std::string_view word);
std::optional<std::uint32_t> decimal(std::string_view text, std::uint32_t maximum);
void answerFontQuery(Terminal& terminal, const Request& request);

} // namespace Halcyrune::OSC::RichTextBlocks
