/*
 * Writes RGBA pixels, four bytes each, as a PNG picture in memory, taking the rows in bands.
 * addRows filters and compresses each band from top to bottom, and finish wraps the compressed
 * stream in chunks once exactly height rows are in; encodePNG does both for a whole picture. A bad
 * size or band marks the state as spoilt for good, after which addRows answers false and finish an
 * empty vector.
 */
#include "rendering/SoftwareRenderer.h"

#include <array>
#include <cstring>

#include "codec/PNG.h"
#include "codec/Zlib.h"

namespace Halcyrune::Rendering {

namespace {

// Built at compile time, so that crc32 needs one lookup per byte instead of eight shifts.
constexpr std::array<std::uint32_t, 256> crcTable = [] {
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// Stops the build if a change to the loop or its constant alters these entries.
static_assert(crcTable[1] == 0x77073096u && crcTable[255] == 0x2D02EF8Du);

// Works on the bare register: the caller starts it with all ones and inverts the result, as PNG
// checksums require.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t byte : bytes)
        crc = crcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Most significant byte first, as PNG stores its numbers: 640 goes out as 0, 0, 2, 128.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

void writeChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data)
{
    put32(out, std::uint32_t(data.size()));
    // An index and not a pointer, because the inserts may move the buffer. The checksum starts
    // here, covering type and data but not the length.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const std::uint32_t crc = crc32(0xFFFFFFFFu, {out.data() + typeAt, out.size() - typeAt}) ^ 0xFFFFFFFFu;
    put32(out, crc);
}

} // namespace

struct PNGStreamEncoder::State {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t rowBytes = 0;
    std::size_t rowsAdded = 0;
    bool spoilt = false;
    // Rows are filtered and compressed one at a time: a picture of a thousand rows is never copied whole.
    // Each row after the first goes out as its difference from the row above: a row that repeats it
    // (most of a terminal's picture) is all zeros, and a row of text is zeros wherever it is background.
    Codec::Zlib::StreamCompressor compressor;
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> lastRow; // the last row of the band before
};

PNGStreamEncoder::PNGStreamEncoder(std::int32_t width, std::int32_t height)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.width = width;
    state.height = height;
    state.spoilt = width <= 0 || height <= 0;
    state.rowBytes = state.spoilt ? 0 : std::size_t(width) * 4;
    // One byte more than a row, for the filter type in front of it.
    state.filtered.resize(state.rowBytes + 1);
}

PNGStreamEncoder::~PNGStreamEncoder() = default;

bool PNGStreamEncoder::addRows(std::span<const std::uint8_t> rgba)
{
    State& state = *m_state;
    const std::size_t rowBytes = state.rowBytes;
    // The spoilt test must come first: rowBytes is 0 for a bad size, and the remainder would
    // divide by zero.
    if (state.spoilt || rgba.size() % rowBytes != 0
        || rgba.size() / rowBytes > std::size_t(state.height) - state.rowsAdded) {
        state.spoilt = true;
        return false;
    }
    const std::size_t rows = rgba.size() / rowBytes;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint8_t* pixels = rgba.data() + row * rowBytes;
        // The first row of a band is compared with the row saved from the band before. For the
        // very first row that is empty, but the next branch never reads it.
        const std::uint8_t* above = row > 0 ? pixels - rowBytes : state.lastRow.data();
        std::vector<std::uint8_t>& filtered = state.filtered;
        if (state.rowsAdded + row == 0) {
            filtered[0] = 0; // none
            std::memcpy(filtered.data() + 1, pixels, rowBytes);
        } else if (std::memcmp(pixels, above, rowBytes) == 0) {
            const std::uint8_t up = 2;
            state.compressor.add({&up, 1});
            state.compressor.addZeros(rowBytes);
            continue;
        } else {
            filtered[0] = 2; // up
            // Differences wrap modulo 256: 3 below 5 is stored as 254, and 5 + 254 wraps back to
            // 3.
            for (std::size_t i = 0; i < rowBytes; ++i)
                filtered[i + 1] = std::uint8_t(pixels[i] - above[i]);
        }
        state.compressor.add(filtered);
    }
    // Saved after the loop, which still needs the old row. An empty band leaves it alone.
    if (rows > 0)
        state.lastRow.assign(rgba.end() - std::ptrdiff_t(rowBytes), rgba.end());
    state.rowsAdded += rows;
    return true;
}

std::vector<std::uint8_t> PNGStreamEncoder::finish()
{
    State& state = *m_state;
    if (state.spoilt || state.rowsAdded != std::size_t(state.height))
        return {};
    const std::vector<std::uint8_t> compressed = state.compressor.finish();
    if (compressed.empty())
        return {};

    std::vector<std::uint8_t> header;
    put32(header, std::uint32_t(state.width));
    put32(header, std::uint32_t(state.height));
    // Eight bits per channel, colour type 6 (RGBA), then default compression and filtering, and no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    std::vector<std::uint8_t> png(Codec::PNG::signature.begin(), Codec::PNG::signature.end());
    // Signature, header chunk (13 bytes of data and 12 around them), then 12 around each of the
    // other two chunks.
    png.reserve(8 + 25 + 12 + compressed.size() + 12);
    writeChunk(png, "IHDR", header);
    writeChunk(png, "IDAT", compressed);
    writeChunk(png, "IEND", {});
    return png;
}

std::vector<std::uint8_t> encodePNG(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * 4 * std::size_t(height))
        return {};
    PNGStreamEncoder encoder(width, height);
    if (!encoder.addRows(rgba))
        return {};
    return encoder.finish();
}

} // namespace Halcyrune::Rendering
