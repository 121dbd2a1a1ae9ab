#pragma once

// The parsed control part of one kitty graphics command (APC G). The terminal keeps the first chunk's
// control while a transmission arrives in chunks; deferred decode jobs carry a copy. Filled and read
// by Source/media/KittyGraphics.h.

#include <cstdint>

namespace Halcyrune::Kitty {

struct GraphicsControl {
    char action = 't';       // a: t transmit, T transmit and put, p put, d delete, f frame, a animate, q query
    char medium = 'd';       // t: d direct, f file, t temporary file, s shared memory
    char deleteMode = 0;     // d
    char compression = 0;    // o: 'z' zlib
    std::int32_t format = 32; // f: 24, 32, 100 (PNG)
    std::int32_t width = 0;   // s
    std::int32_t height = 0;  // v
    std::int32_t size = 0;    // S: bytes read from shared memory
    std::uint32_t imageId = 0;     // i
    std::uint32_t imageNumber = 0; // I
    std::uint32_t placementId = 0; // p
    std::int32_t quiet = 0;   // q: 1 no "OK", 2 nothing
    std::int32_t more = 0;    // m: 1 more chunks follow
    std::int32_t columns = 0; // c; the animation state for a=a
    std::int32_t rows = 0;    // r; the frame to show for a=a
    std::int32_t offsetX = 0; // X
    std::int32_t offsetY = 0; // Y
    std::int32_t cropX = 0;   // x; for a=d a column or the first id
    std::int32_t cropY = 0;   // y; for a=d a row or the last id
    std::int32_t cropWidth = 0;  // w
    std::int32_t cropHeight = 0; // h
    std::int32_t z = 0;       // z; the frame gap for a=f and a=a
    std::uint8_t hasZ = 0;
    std::int32_t cursorPolicy = 0;     // C: 1 keeps the cursor
    std::int32_t virtualPlacement = 0; // U
    std::uint8_t hasImageId = 0;
    std::uint8_t hasImageNumber = 0;
    std::uint8_t hasPlacementId = 0;
    std::uint8_t hasAction = 0;
    std::uint8_t hasTransmissionKeys = 0; // one of t f o s v S
};

} // namespace Halcyrune::Kitty
