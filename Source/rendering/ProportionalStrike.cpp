/*
 * Turns a compressed blob of glyph bitmaps into sorted tables and answers lookups of glyphs,
 * kerning, phases and overhang from them. The first query runs the load once, which inflates the
 * blob and parses it section by section into one strike per face and size. Glyph coverage is not
 * copied out: raster records hold offsets into the inflated blob, so the blob has to stay
 * unchanged for as long as returned glyphs are used. The free functions at the end forward to one
 * shared built-in set. When loading fails, queries return empty glyphs, null or zero.
 */
#include "rendering/ProportionalStrike.h"

#include <algorithm>
#include <limits>
#include <new>

#include "codec/Wire.h"
#include "codec/Zlib.h"

namespace Halcyrune::Rendering::ProportionalStrike {
namespace {

using Protocol::Sync::WireReader;

constexpr std::size_t sectionHeaderSize = 12;
constexpr std::size_t glyphHeaderSize = 4;
constexpr std::size_t rasterHeaderSize = 4;
constexpr std::size_t kernRecordSize = 6;

// Strikes exist for both faces at sizes 1 and 2; -1 for anything else.
int strikeIndex(int face, int size)
{
    // The result indexes the four-slot strike array: face 0 at sizes 1 and 2 gives 0 and 1, face 1
    // gives 2 and 3.
    if ((face != 0 && face != 1) || (size != 1 && size != 2))
        return -1;
    return size + 2 * face - 1;
}

// Reads one section's glyphs and kerning into the strike. The counts are checked against the bytes left
// before anything is reserved, so a corrupt count fails instead of asking for gigabytes.
bool readSection(WireReader& in, std::uint32_t glyphCount, std::uint32_t kernCount, Strike& strike)
{
    // This is a lower bound that leaves out the coverage bytes, which are checked per raster
    // below. With 4 phases a glyph takes at least 4 + 4 * 4 = 20 bytes, so 100 glyphs and 10
    // kerning records need 2060. The 64-bit arithmetic keeps large 32-bit counts from wrapping
    // past the check.
    const std::uint64_t perGlyph = glyphHeaderSize + rasterHeaderSize * std::uint64_t(strike.phaseCount);
    if (std::uint64_t(glyphCount) * perGlyph + std::uint64_t(kernCount) * kernRecordSize > in.remaining())
        return false;
    strike.glyphs.reserve(glyphCount);
    strike.rasters.reserve(std::size_t(glyphCount) * std::size_t(strike.phaseCount));
    strike.kerning.reserve(kernCount);

    for (std::uint32_t g = 0; g < glyphCount; ++g) {
        GlyphRecord glyph;
        glyph.codePoint = in.u16();
        glyph.advance = in.u16();
        // An index rather than a pointer, so it survives the later sort of the glyphs. The rasters
        // themselves must keep their order, one run of phaseCount records per glyph.
        glyph.firstRaster = std::uint32_t(strike.rasters.size());
        for (int p = 0; p < strike.phaseCount; ++p) {
            RasterRecord raster;
            raster.xBearing = std::int8_t(in.u8());
            raster.top = std::int8_t(in.u8());
            raster.width = in.u8();
            raster.height = in.u8();
            const std::uint64_t coverage = std::uint64_t(raster.width) * raster.height;
            if (!in.ok || in.remaining() < coverage)
                return false;
            // The reader spans the whole blob, so its position is the offset that lookup later
            // adds to the start of the blob.
            raster.offset = std::uint32_t(in.position);
            in.position += coverage;
            strike.rasters.push_back(raster);
        }
        strike.glyphs.push_back(glyph);
    }
    for (std::uint32_t k = 0; k < kernCount; ++k) {
        const std::uint32_t left = in.u16();
        const std::uint32_t right = in.u16();
        // Signed: a negative kerning read as unsigned would throw the next glyph a thousand pixels right.
        const auto adjustment = std::int16_t(in.u16());
        strike.kerning.push_back({left << 16 | right, adjustment});
    }
    if (!in.ok)
        return false;

    // Lookups use binary search and need this order. The sort is stable, so of duplicate code
    // points the one that came first in the section is found; the kerning below works likewise.
    std::stable_sort(strike.glyphs.begin(), strike.glyphs.end(),
                     [](const GlyphRecord& a, const GlyphRecord& b) { return a.codePoint < b.codePoint; });
    std::stable_sort(strike.kerning.begin(), strike.kerning.end(),
                     [](const KernRecord& a, const KernRecord& b) { return a.key < b.key; });
    return true;
}

} // namespace

bool parseStrikes(std::span<const std::uint8_t> blob, std::optional<Strike> (&strikes)[4])
{
    for (auto& strike : strikes)
        strike.reset();
    // Raster offsets are 32-bit.
    if (blob.size() > std::numeric_limits<std::uint32_t>::max())
        return false;

    WireReader in(blob);
    // Fewer than 12 trailing bytes are ignored, and an empty blob parses successfully with no
    // strikes.
    while (in.remaining() >= sectionHeaderSize) {
        const int face = in.u8();
        const int size = in.u8();
        Strike strike;
        strike.phaseCount = in.u8();
        strike.overhang = in.u8();
        const std::uint32_t glyphCount = in.u32();
        const std::uint32_t kernCount = in.u32();
        if (!readSection(in, glyphCount, kernCount, strike)) {
            for (auto& s : strikes)
                s.reset();
            return false;
        }
        // A section with an unsupported face or size is dropped only after it has been read,
        // because reading it is what moves on to the next section. A repeated face and size
        // replaces the earlier strike.
        if (const int index = strikeIndex(face, size); index >= 0)
            strikes[index] = std::move(strike);
    }
    return true;
}

StrikeSet::StrikeSet(std::span<const std::uint8_t> stream, std::size_t inflatedLength)
    : stream(stream), inflatedLength(inflatedLength)
{
}

void StrikeSet::load() const
{
    try {
        blob.resize(inflatedLength);
        if (stream.empty() || !Codec::Zlib::inflateExact(stream, blob) || !parseStrikes(blob, strikes)) {
            blob = {};
            loadState.store(LoadState::failed, std::memory_order_release);
            return;
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory can strike after some sections were stored, so the strikes are
        // cleared along with the blob their offsets refer to.
        blob = {};
        for (auto& strike : strikes)
            strike.reset();
        loadState.store(LoadState::failed, std::memory_order_release);
        return;
    }
    loadState.store(LoadState::loaded, std::memory_order_release);
}

LoadState StrikeSet::state() const
{
    // Concurrent first callers wait here until the load ends. A failed load that returns normally
    // counts as done, so it is not retried.
    std::call_once(once, [this] { load(); });
    return loadState.load(std::memory_order_acquire);
}

const Strike* StrikeSet::strikeFor(Face face, int size) const
{
    const int index = strikeIndex(int(face), size);
    if (index < 0 || state() != LoadState::loaded || !strikes[index])
        return nullptr;
    return &*strikes[index];
}

Glyph StrikeSet::lookup(Face face, int size, std::uint32_t codePoint, int phase) const
{
    const Strike* strike = strikeFor(face, size);
    if (strike == nullptr || phase < 0 || phase >= strike->phaseCount)
        return {};
    const auto found = std::lower_bound(strike->glyphs.begin(), strike->glyphs.end(), codePoint,
                                        [](const GlyphRecord& g, std::uint32_t c) { return g.codePoint < c; });
    if (found == strike->glyphs.end() || found->codePoint != codePoint)
        return {};
    const RasterRecord& raster = strike->rasters[found->firstRaster + std::uint32_t(phase)];
    Glyph glyph;
    glyph.width = raster.width;
    glyph.height = raster.height;
    // A glyph without ink, such as a space, is still found and keeps its advance, but its coverage
    // is null.
    glyph.coverage = raster.width != 0 && raster.height != 0 ? blob.data() + raster.offset : nullptr;
    glyph.xBearing = raster.xBearing;
    glyph.top = raster.top;
    glyph.advance = found->advance;
    glyph.found = true;
    return glyph;
}

int StrikeSet::kern(Face face, int size, std::uint32_t left, std::uint32_t right) const
{
    // Each half of the key has 16 bits: 0x41 and 0x56 make 0x00410056. A larger code point would
    // spill over and match another pair.
    if (left > 0xFFFF || right > 0xFFFF)
        return 0;
    const Strike* strike = strikeFor(face, size);
    if (strike == nullptr)
        return 0;
    const std::uint32_t key = left << 16 | right;
    const auto found = std::lower_bound(strike->kerning.begin(), strike->kerning.end(), key,
                                        [](const KernRecord& k, std::uint32_t c) { return k.key < c; });
    return found != strike->kerning.end() && found->key == key ? found->adjustment : 0;
}

int StrikeSet::phaseCount(int size) const
{
    const Strike* strike = strikeFor(Face::regular, size);
    return strike != nullptr ? strike->phaseCount : 0;
}

int StrikeSet::overhangInPixels(int size) const
{
    const Strike* regular = strikeFor(Face::regular, size);
    const Strike* bold = strikeFor(Face::bold, size);
    // The larger of the two faces, so one margin covers both; a missing strike counts as 0.
    return std::max(regular != nullptr ? regular->overhang : 0, bold != nullptr ? bold->overhang : 0);
}

const StrikeSet& StrikeSet::builtIn()
{
    static const StrikeSet set(proportionalStrikeCompressed(), proportionalStrikeBlobLength);
    return set;
}

const Strike* strikeFor(Face face, int size) { return StrikeSet::builtIn().strikeFor(face, size); }

Glyph lookup(Face face, int size, std::uint32_t codePoint, int phase)
{
    return StrikeSet::builtIn().lookup(face, size, codePoint, phase);
}

int kern(Face face, int size, std::uint32_t left, std::uint32_t right)
{
    return StrikeSet::builtIn().kern(face, size, left, right);
}

int phaseCount(int size) { return StrikeSet::builtIn().phaseCount(size); }

int overhangInPixels(int size) { return StrikeSet::builtIn().overhangInPixels(size); }

} // namespace Halcyrune::Rendering::ProportionalStrike
