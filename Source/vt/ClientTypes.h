#pragma once

// The plain values the terminal hands to its clients. They live here, below every client, so that
// the window side, the runtime and the OSC handlers all speak the same types.

#include <cstdint>
#include <string_view>

namespace Halcyrune {

// Which clipboard a request names: 0 the clipboard, 1 the primary selection, 2 the secondary
// selection, 3 the select buffer, 4 to 11 the cut buffers 0 to 7.
enum class ClipboardBuffer : std::uint8_t {
    clipboard = 0,
    primary = 1,
    secondary = 2,
    select = 3,
    cutBuffer0 = 4,
    cutBuffer7 = 11,
};

// One clipboard flavour: a MIME type and its bytes.
struct ClipboardItem {
    std::string_view type;
    const char* data = nullptr;
    std::int32_t length = 0;
};

// 1: the user is asked before a deferred read is answered; 0: read without asking.
enum class ClipboardReadConfirmation : std::uint8_t {
    readWithoutAsking = 0,
    askUser = 1,
};

// When a desktop notification is to be shown.
enum class NotificationOccasion : std::uint8_t {
    always = 0,
    whenUnfocused = 1,
    whenInvisible = 2,
};

struct NotificationRequest {
    std::string_view title;
    std::string_view body;
    std::string_view identifier; // empty unless the request named one
    NotificationOccasion occasion = NotificationOccasion::always;
};

enum class AttentionRequest : std::uint8_t { once = 0, start = 1, stop = 2 };

// The console power state a program asked for; 0 is the display on.
using DisplayPowerState = std::uint8_t;

// How fullscreen content is shown (fit 0 contain, 1 stretch, 2 native, 3 scale).
struct FullscreenContentDisplay {
    std::uint8_t fit = 0;
    std::uint16_t aspectWidth = 0;
    std::uint16_t aspectHeight = 0;
    std::uint16_t scale = 0;
    std::uint8_t fillPassThrough = 0;
    std::uint32_t fillColor = 0; // 0xRRGGBB
};

// Bit 0 bold, bit 1 italic, bits 32-34 the weight: also the number of the proportional face (0-3).
using ProportionalRunStyle = std::uint64_t;

struct ProportionalShapedGlyph {
    std::uint32_t glyph = 0;
    float advance = 0;
    float xOffset = 0;
    float yOffset = 0;
    std::uint16_t cluster = 0; // the first code point of the glyph's cluster, at most 65535
};

} // namespace Halcyrune
