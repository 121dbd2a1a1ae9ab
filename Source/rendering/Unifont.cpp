/*
 * Inflates a stream of glyph records once and finds bitmaps in it by code point. The first query
 * runs load under call_once, which indexes the records by position and width; after that the
 * arrays are only read, so a returned Glyph can point straight into them and lives no longer than
 * its Face.
 */
#include "rendering/Unifont.h"

#include <new>

#include "codec/Zlib.h"
#include "rendering/UnifontData.h"

namespace Halcyrune::Rendering::Unifont {
namespace {

constexpr std::size_t planeSize = 0x10000;
constexpr std::size_t recordHead = 3;

} // namespace

Face::Face(std::span<const std::uint8_t> stream, std::size_t inflatedLength)
    : stream(stream), inflatedLength(inflatedLength)
{
}

void Face::load() const
{
    // Set first, so that each early return leaves the face failed.
    loadState = LoadState::failed;
    try {
        bytes.resize(inflatedLength);
        if (stream.empty() || !Codec::Zlib::inflateExact(stream, bytes)) {
            bytes = {};
            return;
        }
        positions.assign(planeSize, 0);
        widths.assign(planeSize, 0);
    } catch (const std::bad_alloc&) {
        bytes = {};
        positions = {};
        widths = {};
        return;
    }
    std::size_t offset = 0;
    // The offset never passes the end, so the subtraction cannot wrap. A record of width 8 takes 3
    // + 16 = 19 bytes, one of width 16 takes 35.
    while (bytes.size() - offset >= recordHead) {
        const std::uint32_t codePoint = bytes[offset] | std::uint32_t(bytes[offset + 1]) << 8;
        const std::uint8_t width = bytes[offset + 2];
        const std::size_t bitmapSize = width == 16 ? 32 : 16;
        if (bytes.size() - offset - recordHead < bitmapSize)
            break;
        // A width other than 8 or 16 would be drawn wrongly: such a record is stepped over, not entered.
        if (width == 8 || width == 16) {
            // A repeated code point is counted once, and its last record wins.
            records += positions[codePoint] == 0;
            positions[codePoint] = std::uint32_t(offset + recordHead + 1);
            widths[codePoint] = width;
        }
        offset += recordHead + bitmapSize;
    }
    loadState = LoadState::loaded;
}

Glyph Face::lookup(std::uint32_t codePoint) const
{
    std::call_once(once, [this] { load(); });
    if (loadState != LoadState::loaded || codePoint >= planeSize || positions[codePoint] == 0)
        return {};
    return {bytes.data() + positions[codePoint] - 1, widths[codePoint]};
}

LoadState Face::state() const
{
    std::call_once(once, [this] { load(); });
    return loadState;
}

std::size_t Face::recordCount() const
{
    return state() == LoadState::loaded ? records : 0;
}

const Face& Face::builtIn()
{
    static const Face face(unifontCompressed(), UnifontData::inflatedLength);
    return face;
}

Glyph lookup(std::uint32_t codePoint) { return Face::builtIn().lookup(codePoint); }

} // namespace Halcyrune::Rendering::Unifont
