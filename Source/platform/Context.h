#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::PAL {

struct PlayTonesRequest;

// The platform hooks the portable core reaches through. Installed once at start-up; any hook may be
// null and every caller tests the one it wants before calling it.
struct Context {
    Ticks (*monotonicClock)() = nullptr;
    // On true the pixels (8-bit RGBA, rows top to bottom, no padding) were allocated with malloc.
    bool (*imageDecoder)(const std::uint8_t* bytes, std::size_t count, std::uint8_t** pixels, int* width,
                         int* height) = nullptr;
    void (*playTones)(const PlayTonesRequest& request) = nullptr;
    // Bit 0: sound available; bit 8: a second state flag; bits 16-23: a level.
    std::uint32_t (*soundStatus)() = nullptr;
    void (*selectionBackgroundSetter)(Terminal* terminal, std::uint16_t red, std::uint16_t green,
                                      std::uint16_t blue) = nullptr;
    void (*selectionBackgroundResetter)(Terminal& terminal) = nullptr;
    void (*selectionForegroundSetter)(Terminal* terminal, std::uint16_t red, std::uint16_t green,
                                      std::uint16_t blue) = nullptr;
    void (*selectionForegroundResetter)(Terminal& terminal) = nullptr;
};

// Installs the table for the rest of the process. Aborts when the clock is null or a table is
// already installed. Call from the main thread before any other thread starts.
void installContext(const Context& context);

decltype(Context::monotonicClock) monotonicClock();
decltype(Context::imageDecoder) imageDecoder();
decltype(Context::playTones) playTones();
decltype(Context::soundStatus) soundStatus();
decltype(Context::selectionBackgroundSetter) selectionBackgroundSetter();
decltype(Context::selectionBackgroundResetter) selectionBackgroundResetter();
decltype(Context::selectionForegroundSetter) selectionForegroundSetter();
decltype(Context::selectionForegroundResetter) selectionForegroundResetter();

} // namespace Halcyrune::PAL
