#pragma once

// The built-in proportional face as pre-rendered strikes: coverage bitmaps of a regular and a bold face
// at two sizes (12 and 24 pixels per em), each glyph drawn at several horizontal subpixel phases, with a
// kerning table per strike. The strikes travel in the executable as one zlib stream, inflated and parsed
// once, on the first strike query; the coverage bytes are read in place from the inflated data.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rendering/ProportionalFaceData.h"

namespace Halcyrune::Rendering {

// The compressed strikes embedded in the executable; empty when the embedded stream has the wrong length.
std::span<const std::uint8_t> proportionalStrikeCompressed();

inline constexpr std::size_t proportionalStrikeBlobLength = ProportionalFaceData::strikeInflatedLength;

namespace ProportionalStrike {

enum class Face : std::uint8_t { regular = 0, bold = 1 };

// One glyph of a strike: its advance in 1/64 pixel, and at each phase a raster record.
struct GlyphRecord {
    std::uint32_t codePoint = 0;
    std::uint32_t firstRaster = 0; // the phases follow each other from here
    std::uint16_t advance = 0;
};

// Where one phase's coverage lies in the inflated data and how it sits on the pen.
struct RasterRecord {
    std::uint32_t offset = 0;
    std::int8_t xBearing = 0;
    std::int8_t top = 0; // rows above the baseline
    std::uint8_t width = 0;
    std::uint8_t height = 0;
};

struct KernRecord {
    std::uint32_t key = 0; // left << 16 | right
    std::int32_t adjustment = 0; // 1/64 pixel
};

struct Strike {
    std::vector<GlyphRecord> glyphs; // by code point
    std::vector<RasterRecord> rasters;
    std::vector<KernRecord> kerning; // by key
    int phaseCount = 0;
    int overhang = 0; // pixels of room a strip needs above and below the cell
};

// A lookup's answer. The coverage is width × height bytes, rows top first, null when either is 0.
struct Glyph {
    const std::uint8_t* coverage = nullptr;
    int width = 0;
    int height = 0;
    int xBearing = 0;
    int top = 0;
    std::uint16_t advance = 0;
    bool found = false;
};

enum class LoadState : std::uint8_t { notLoaded, loaded, failed };

// The four strikes over a compressed stream of sections. Loading happens on the first query of an
// existing size, from whichever thread asks first; a stream that does not inflate to exactly the expected
// length, or a section that runs past the end, leaves every strike missing for good.
class StrikeSet {
public:
    StrikeSet(std::span<const std::uint8_t> stream, std::size_t inflatedLength);
    StrikeSet(const StrikeSet&) = delete;
    StrikeSet& operator=(const StrikeSet&) = delete;

    // The strike of a face at size 1 or 2; null for any other size (without loading) or after a failed load.
    const Strike* strikeFor(Face face, int size) const;
    // Not found for an unknown size, a phase outside the strike's phases or an absent code point.
    Glyph lookup(Face face, int size, std::uint32_t codePoint, int phase) const;
    // In 1/64 pixel; 0 above U+FFFF, without the strike or without a record of the pair.
    int kern(Face face, int size, std::uint32_t left, std::uint32_t right) const;
    // The regular strike's phase count, 0 when it does not exist.
    int phaseCount(int size) const;
    // The larger of the regular and the bold strike's overhang.
    int overhangInPixels(int size) const;
    // Loads the strikes first when nobody has asked yet.
    LoadState state() const;
    // What has happened so far, without loading.
    LoadState stateSoFar() const { return loadState.load(std::memory_order_acquire); }

    // The strikes of the embedded stream, shared by the whole process.
    static const StrikeSet& builtIn();

private:
    void load() const;

    std::span<const std::uint8_t> stream;
    std::size_t inflatedLength;
    mutable std::once_flag once;
    mutable std::atomic<LoadState> loadState = LoadState::notLoaded;
    mutable std::vector<std::uint8_t> blob;
    mutable std::optional<Strike> strikes[4]; // index size + 2 × face − 1; empty without a section
};

// Reads the sections of an inflated blob into the four strikes (index size + 2 × face − 1); raster offsets
// point into the blob. Sections of another face or size are read and dropped; a later section of a strike
// replaces an earlier one. False, with every strike emptied, when a count or a record runs past the end.
bool parseStrikes(std::span<const std::uint8_t> blob, std::optional<Strike> (&strikes)[4]);

// The same queries over the built-in strikes.
const Strike* strikeFor(Face face, int size);
Glyph lookup(Face face, int size, std::uint32_t codePoint, int phase);
int kern(Face face, int size, std::uint32_t left, std::uint32_t right);
int phaseCount(int size);
int overhangInPixels(int size);

} // namespace ProportionalStrike
} // namespace Halcyrune::Rendering
