#pragma once

// The built-in bitmap face: GNU Unifont's bitmaps of the Basic Multilingual Plane (8 or 16 pixels wide, 16
// rows), kept in the executable as a zlib stream and inflated once, on the first lookup.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace Halcyrune::Rendering {

// The compressed records embedded in the executable; empty when the embedded stream has the wrong length.
std::span<const std::uint8_t> unifontCompressed();

namespace Unifont {

// A glyph's 16 rows, top first: 1 byte a row for width 8, 2 bytes (left half first) for width 16; the most
// significant bit is the leftmost pixel. A null bitmap and width 0 when there is no glyph.
struct Glyph {
    const std::uint8_t* bitmap = nullptr;
    int width = 0;

    explicit operator bool() const { return bitmap != nullptr; }
    // The row's pixels with the leftmost in bit 15, whatever the width.
    std::uint16_t row(int index) const
    {
        return width == 16 ? std::uint16_t(bitmap[2 * index] << 8 | bitmap[2 * index + 1])
                           : std::uint16_t(bitmap[index] << 8);
    }
};

enum class LoadState : std::uint8_t { notLoaded, loaded, failed };

// A face over a compressed stream of records (code point, 2 bytes little-endian; width, 1 byte; bitmap),
// sorted by code point. It inflates the stream on the first lookup, from whichever thread asks first; a
// stream that does not inflate to exactly the expected length leaves every lookup empty for good.
class Face {
public:
    Face(std::span<const std::uint8_t> stream, std::size_t inflatedLength);
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    Glyph lookup(std::uint32_t codePoint) const;
    // Loads the face first when nobody has asked it yet.
    LoadState state() const;
    // The number of records the index holds (0 before loading or after a failed load).
    std::size_t recordCount() const;

    // The face over the embedded stream, shared by the whole process.
    static const Face& builtIn();

private:
    void load() const;

    std::span<const std::uint8_t> stream;
    std::size_t inflatedLength;
    mutable std::once_flag once;
    mutable LoadState loadState = LoadState::notLoaded;
    mutable std::size_t records = 0;
    mutable std::vector<std::uint8_t> bytes;
    mutable std::vector<std::uint32_t> positions; // bitmap offset + 1 per code point, 0 no glyph
    mutable std::vector<std::uint8_t> widths;
};

// A code point's glyph in the built-in face; nothing above U+FFFF, without a record, or when the face
// failed to load.
Glyph lookup(std::uint32_t codePoint);

} // namespace Unifont
} // namespace Halcyrune::Rendering
