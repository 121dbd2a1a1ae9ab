#pragma once

// The xterm window operations, the window title and icon name with their stack, the title modes, the
// Linux console power sequences, and the pixel geometry the front end publishes for the reports.

#include "text/FallibleString.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace Halcyrune {

struct Terminal;

// The geometry of a pane in device pixels, as the front end lays it out.
struct PixelGeometry {
    std::int32_t cellWidth = 0;
    std::int32_t cellHeight = 0;
    std::int32_t textAreaWidth = 0;
    std::int32_t textAreaHeight = 0;
    std::int32_t fullscreenWidth = 0;
    std::int32_t fullscreenHeight = 0;
};

namespace VT {

struct PixelSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// What the terminal knows of its window: the published pixel geometry (0 = not published) and facts
// that only the window side could fill. All of it survives a hard reset.
struct WindowFacts {
    PixelSize cellPixelSize;
    PixelSize textAreaPixelSize;
    PixelSize fullscreenAreaPixelSize;
    PixelSize screenPixelSize;
    bool windowIconified = false;
    std::int32_t windowPosition[2] = {}; // x, y
    std::uint16_t displayBlankMinutes = 0;     // 0-60
    std::uint16_t displayPowerdownMinutes = 0; // 0-60
};

// The window title, the icon name, their stack and the title modes; a hard reset empties them.
struct Titles {
    static constexpr int stackSlots = 10;
    static constexpr std::size_t maximumBytes = 4096;

    FallibleString windowTitle;
    FallibleString iconName;
    bool titleChanged = false;         // the window title was set or restored since the runtime looked
    std::int32_t windowTitleOwner = 0; // the process group the runtime ties the title to; 0 unknown
    // XTSMTITLE: bit 0 labels arrive in hexadecimal, bit 1 reports go out in hexadecimal, bits 2
    // and 3 are only kept.
    std::uint8_t titleModes = 0;
    FallibleString stackWindow[stackSlots];
    FallibleString stackIcon[stackSlots];
    std::uint8_t stackDepth = 0; // entries pushed without a slot of their own
    std::uint16_t stackWindowMask = 0; // bit i: slot i holds a window title
    std::uint16_t stackIconMask = 0;
    FallibleString applicationIdentifier; // OSC 176
};

// Which labels a title operation touches.
enum class TitleTarget : std::uint8_t {
    icon = 1,
    window = 2,
    both = 3,
};

constexpr bool includes(TitleTarget target, TitleTarget part)
{
    return (static_cast<std::uint8_t>(target) & static_cast<std::uint8_t>(part)) != 0;
}

// The text cut to at most limit bytes without splitting a UTF-8 sequence.
std::string_view cutAtCharacterBoundary(std::string_view text, std::size_t limit);

// Slot <= 0 is the top of the stack; a positive slot names slot (slot - 1) mod 10.
void titleStackPush(Terminal& terminal, TitleTarget target, std::int32_t slot);
void titleStackPop(Terminal& terminal, TitleTarget target, std::int32_t slot);

// The body of a title report: without controls, or every byte in lowercase hexadecimal when bit 1
// of the modes is set.
std::string titleReportBody(std::string_view title, std::uint8_t titleModes);

// Sets the window title, ties it to no process group and marks it changed.
void storeWindowTitle(Terminal& terminal, std::string_view text);

} // namespace VT

// Stores the geometry, each value clamped to 0-65535.
void publishPixelGeometry(Terminal& terminal, const PixelGeometry& geometry);
// The text area programs are told of: the fullscreen content's size while mode 7402 is on and it is
// known, else the text area's; width, height.
std::pair<std::int32_t, std::int32_t> reportedTextAreaPixels(const Terminal& terminal);
std::pair<std::int32_t, std::int32_t> reportedTextAreaPixels(const Terminal& terminal, const PixelGeometry& geometry);

} // namespace Halcyrune
