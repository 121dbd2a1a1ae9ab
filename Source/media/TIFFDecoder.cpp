/*
 * Decodes the first image of an uncompressed RGB or RGBA TIFF with 8 bits per sample into the
 * caller's RGBA buffer. decode() checks the header, gathers the tags it needs from the first
 * directory, validates them, and then copies strip after strip, looking up each strip's place with
 * readArrayElem. Every multi-byte value is read in the byte order the header names. Nothing is
 * allocated for pixels: the result points into the output span.
 */
#include "media/TIFFDecoder.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Image::TIFF {

namespace {

// Bytes past this length are treated as absent. Offsets are added in 64 bits before they are
// compared with it, so the sums cannot wrap.
constexpr std::uint64_t longestData = 2147483647;
constexpr std::uint16_t typeShort = 3;
constexpr std::uint16_t typeLong = 4;

std::uint16_t read16(const std::uint8_t* at, ByteOrder order)
{
    return order == ByteOrder::littleEndian ? static_cast<std::uint16_t>(at[0] | at[1] << 8)
                                            : static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t read32(const std::uint8_t* at, ByteOrder order)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    if (order == ByteOrder::littleEndian)
        return std::uint32_t {at[0]} | std::uint32_t {at[1]} << 8 | std::uint32_t {at[2]} << 16
            | std::uint32_t {at[3]} << 24;
    return std::uint32_t {at[0]} << 24 | std::uint32_t {at[1]} << 16 | std::uint32_t {at[2]} << 8
        | std::uint32_t {at[3]};
}

// A single-valued field: the 16-bit value of a SHORT, else the 32-bit value field.
std::uint32_t scalarOf(const Entry& entry, ByteOrder order)
{
    // A SHORT sits in the first two bytes of the field. In a big-endian file the value 3 is stored
    // as 0, 3, 0, 0, which would read as 196608 if taken as 32 bits.
    return entry.type == typeShort ? read16(entry.value, order) : read32(entry.value, order);
}

DecodeResult failed(DecodeError error)
{
    DecodeResult result;
    result.error = error;
    return result;
}

} // namespace

bool isTIFF(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8)
        return false;
    if (bytes[0] == 'I' && bytes[1] == 'I')
        return read16(bytes.data() + 2, ByteOrder::littleEndian) == 42;
    if (bytes[0] == 'M' && bytes[1] == 'M')
        return read16(bytes.data() + 2, ByteOrder::bigEndian) == 42;
    return false;
}

// Reads one element of a SHORT or LONG array, or nothing for another type or a place outside the
// data. The index is not compared with the entry's count, so callers must do that.
std::optional<std::uint32_t> readArrayElem(std::span<const std::uint8_t> bytes, ByteOrder order, const Entry& entry,
                                           std::uint32_t index)
{
    std::uint64_t size = 0;
    if (entry.type == typeShort)
        size = 2;
    else if (entry.type == typeLong)
        size = 4;
    else
        return std::nullopt;
    const std::uint64_t length = std::min<std::uint64_t>(bytes.size(), longestData);
    const std::uint8_t* at = nullptr;
    // Arrays of up to four bytes are stored in the value field itself, longer ones at the offset
    // it holds: two SHORTs are inline, three are not.
    if (std::uint64_t {entry.count} * size > 4) {
        const std::uint64_t start = std::uint64_t {read32(entry.value, order)} + std::uint64_t {index} * size;
        if (start + size > length)
            return std::nullopt;
        at = bytes.data() + start;
    } else {
        // Index 2 of an inline SHORT array would end at byte 6 of a four-byte field, so it is
        // refused.
        if (std::uint64_t {index} * size + size > 4)
            return std::nullopt;
        at = entry.value + std::uint64_t {index} * size;
    }
    return size == 2 ? std::uint32_t {read16(at, order)} : read32(at, order);
}

DecodeResult decode(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> output)
{
    if (bytes.size() < 8 || output.empty())
        return failed(DecodeError::truncated);
    if (!isTIFF(bytes))
        return failed(DecodeError::notTIFF);
    const ByteOrder order = bytes[0] == 'I' ? ByteOrder::littleEndian : ByteOrder::bigEndian;
    const std::uint64_t length = std::min<std::uint64_t>(bytes.size(), longestData);
    const std::uint64_t directory = read32(bytes.data() + 4, order);
    if (directory + 2 > length)
        return failed(DecodeError::truncated);
    const std::uint64_t entryCount = read16(bytes.data() + directory, order);
    // This one check covers the whole entry table, at 12 bytes an entry, so the loop below reads
    // without further tests.
    if (directory + 2 + entryCount * 12 > length)
        return failed(DecodeError::truncated);

    // These values stand when a tag is absent. A missing width, height or samples-per-pixel tag
    // leads to refusal below, while a missing rows-per-strip tag means a single strip.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t compression = 1;
    std::uint32_t photometric = 2;
    std::uint32_t samplesPerPixel = 1;
    std::uint32_t rowsPerStrip = 0xFFFFFFFF;
    std::uint32_t planar = 1;
    std::optional<Entry> bitsPerSample;
    std::optional<Entry> stripOffsets;
    std::optional<Entry> stripByteCounts;
    // If a tag is repeated, its last entry wins.
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        const std::uint8_t* at = bytes.data() + directory + 2 + i * 12;
        Entry entry;
        entry.tag = read16(at, order);
        entry.type = read16(at + 2, order);
        entry.count = read32(at + 4, order);
        // The four bytes stay in file order, because how to read them depends on the type and the
        // count.
        std::memcpy(entry.value, at + 8, 4);
        switch (entry.tag) {
        case 256: width = scalarOf(entry, order); break;
        case 257: height = scalarOf(entry, order); break;
        case 258: bitsPerSample = entry; break;
        case 259: compression = scalarOf(entry, order); break;
        case 262: photometric = scalarOf(entry, order); break;
        case 273: stripOffsets = entry; break;
        case 277: samplesPerPixel = scalarOf(entry, order); break;
        case 278: rowsPerStrip = scalarOf(entry, order); break;
        case 279: stripByteCounts = entry; break;
        case 284: planar = scalarOf(entry, order); break;
        default: break;
        }
    }

    // Comes before the size arithmetic below, and also rules out a zero height, which the strip
    // computation relies on.
    if (width < 1 || width > largestSide || height < 1 || height > largestSide)
        return failed(DecodeError::badSize);
    // Accepts uncompressed data (1) in RGB (2) with the samples of a pixel stored together (1).
    if (compression != 1 || photometric != 2 || planar != 1 || !stripOffsets || !stripByteCounts
        || (samplesPerPixel != 3 && samplesPerPixel != 4))
        return failed(DecodeError::unsupported);
    // Without this tag, 8 bits are assumed. An element that cannot be read compares unequal to 8
    // and is refused too.
    if (bitsPerSample) {
        const std::uint32_t checked = std::min(bitsPerSample->count, samplesPerPixel);
        for (std::uint32_t i = 0; i < checked; ++i)
            if (readArrayElem(bytes, order, *bitsPerSample, i) != 8u)
                return failed(DecodeError::unsupported);
    }
    const std::uint64_t byteCount = std::uint64_t {width} * height * 4;
    // Nothing has been written to the output up to this point.
    if (byteCount > output.size()) {
        // The size goes back with the refusal, so that the caller can offer an output that fits.
        DecodeResult tooSmall = failed(DecodeError::outputTooSmall);
        tooSmall.width = width;
        tooSmall.height = height;
        return tooSmall;
    }

    // Clamping also keeps the rounding sum below from wrapping when the value is still 0xFFFFFFFF.
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    // Rounds up: 10 rows in strips of 4 make 3 strips, of 4, 4 and 2 rows.
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    if (stripOffsets->count < strips || stripByteCounts->count < strips)
        return failed(DecodeError::truncated);

    const std::uint64_t rowBytes = std::uint64_t {width} * samplesPerPixel;
    std::uint8_t* out = output.data();
    std::uint32_t rowsLeft = height;
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        const auto offset = readArrayElem(bytes, order, *stripOffsets, strip);
        if (!offset || !readArrayElem(bytes, order, *stripByteCounts, strip))
            return failed(DecodeError::truncated);
        const std::uint32_t rows = std::min(rowsPerStrip, rowsLeft);
        // The length needed is worked out from the rows, and the last strip may be shorter. A
        // failure here leaves the strips before it already written to the output.
        if (*offset + rowBytes * rows > length)
            return failed(DecodeError::truncated);
        const std::uint8_t* in = bytes.data() + *offset;
        for (std::uint64_t pixel = 0; pixel < std::uint64_t {width} * rows; ++pixel) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            // A fourth sample is copied unchanged as alpha; RGB pixels become opaque.
            out[3] = samplesPerPixel == 4 ? in[3] : 255;
            in += samplesPerPixel;
            out += 4;
        }
        rowsLeft -= rows;
    }

    DecodeResult result;
    result.width = width;
    result.height = height;
    // The pixels belong to the caller's buffer, which may be larger than the byte count given with
    // them.
    result.pixels = output.data();
    result.byteCount = byteCount;
    return result;
}

} // namespace Halcyrune::Image::TIFF
