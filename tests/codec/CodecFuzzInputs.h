#pragma once

// The entry points for arbitrary input to the codecs' readers: the PNG decoder, the JSON reader, the Sync
// wire reader and inflate. The libFuzzer targets under fuzz/codec and the fixed-count test of the normal
// suite both feed their inputs through here. Each returns an empty text when every property held, else
// what went wrong.

#include "codec/FastUTF8.h"
#include "codec/JSON.h"
#include "codec/PNG.h"
#include "codec/Wire.h"
#include "codec/Zlib.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::CodecTest {

using FuzzBytes = std::span<const std::uint8_t>;

// Well-formed UTF-8 as the Unicode Standard defines it, decided one byte at a time, independently of the
// vector code it is compared with.
inline bool wellFormedUTF8(const std::uint8_t* bytes, std::size_t length, std::size_t* codePoints = nullptr)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++count) {
        const std::uint8_t lead = bytes[i];
        std::size_t size = 1;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead < 0x80)
            size = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            size = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            size = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            size = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        if (length - i < size)
            return false;
        for (std::size_t k = 1; k < size; ++k) {
            const std::uint8_t byte = bytes[i + k];
            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
                return false;
        }
        i += size;
    }
    if (codePoints)
        *codePoints = count;
    return true;
}

// ---- PNG ----------------------------------------------------------------------------------------------------

// The pixels that PNG's five row filters encode, worked out here independently of the decoder; empty when a
// row names a filter that does not exist.
inline std::vector<std::uint8_t> unfilteredRows(const std::vector<std::uint8_t>& filtered, std::size_t rowBytes,
                                                std::size_t pixelBytes)
{
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> previous(rowBytes, 0);
    for (std::size_t at = 0; at < filtered.size(); at += rowBytes + 1) {
        const std::uint8_t filter = filtered[at];
        std::vector<std::uint8_t> row(filtered.begin() + at + 1, filtered.begin() + at + 1 + rowBytes);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
            const int up = previous[i];
            const int upLeft = i >= pixelBytes ? previous[i - pixelBytes] : 0;
            int predictor = 0;
            switch (filter) {
            case 0: break;
            case 1: predictor = left; break;
            case 2: predictor = up; break;
            case 3: predictor = (left + up) / 2; break;
            case 4: {
                const int estimate = left + up - upLeft;
                const int toLeft = std::abs(estimate - left);
                const int toUp = std::abs(estimate - up);
                const int toUpLeft = std::abs(estimate - upLeft);
                predictor = toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft;
                break;
            }
            default: return {};
            }
            row[i] = static_cast<std::uint8_t>(row[i] + predictor);
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
        previous = row;
    }
    return pixels;
}

inline void appendChunk(std::vector<std::uint8_t>& png, const char* type, FuzzBytes data)
{
    // The decoder does not check CRCs, so they are left zero.
    const auto length = static_cast<std::uint32_t>(data.size());
    const std::uint8_t header[] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    png.insert(png.end(), header, header + 4);
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    png.insert(png.end(), 4, 0);
}

// Checks one decoding: what an ok result promises, and the same result from a second decoder.
inline std::string pngResultViolation(FuzzBytes png, std::size_t outputSize, Codec::PNG::DecodeResult& result,
                                      std::vector<std::uint8_t>& output)
{
    using Codec::PNG::DecodeStatus;
    output.assign(outputSize, 0xA5);
    Codec::Zlib::Inflater inflater;
    result = Codec::PNG::decode(png, output, inflater);
    if (result.status != DecodeStatus::ok)
        return result.pixels == nullptr && result.byteCount == 0 ? "" : "a failed decoding hands out pixels";
    const std::uint64_t pixelBytes = std::uint64_t(result.width) * result.height * result.channels;
    const std::uint64_t filteredBytes = (std::uint64_t(result.width) * result.channels + 1) * result.height;
    if (result.pixels != output.data() || result.byteCount != pixelBytes || result.bitDepth != 8
        || result.channels != (result.colourType == 2 ? 3u : 4u) || result.width == 0 || result.height == 0
        || pixelBytes + filteredBytes > outputSize)
        return "an ok decoding reports an impossible image";

    std::vector<std::uint8_t> again(pixelBytes + filteredBytes, 0x5A);
    Codec::Zlib::Inflater other;
    const Codec::PNG::DecodeResult second = Codec::PNG::decode(png, again, other);
    if (second.status != result.status || !std::equal(output.begin(), output.begin() + pixelBytes, again.begin()))
        return "a second decoding of the same file differs";
    return {};
}

// Checks the image entry on the same file: what an ok result promises, and, where the strict decoder also
// read the file (its result given), the same pixels.
inline std::string pngImageViolation(FuzzBytes png, std::size_t outputSize, const Codec::PNG::DecodeResult& strict,
                                     const std::vector<std::uint8_t>& strictOutput)
{
    using Codec::PNG::DecodeStatus;
    // One block for every call: a fresh one a call costs its pages again, many times the decoding.
    static std::vector<std::uint8_t> output;
    output.resize(outputSize);
    const Codec::PNG::DecodeResult result = Codec::PNG::decodeImage(png, output);
    if (result.status != DecodeStatus::ok)
        return result.pixels == nullptr && result.byteCount == 0 ? "" : "a failed image decoding hands out pixels";
    const bool truecolour8 = result.colourType == 2 && result.bitDepth == 8;
    const std::uint64_t pixelBytes = std::uint64_t(result.width) * result.height * result.channels;
    if (result.pixels != output.data() || result.byteCount != pixelBytes || result.channels != (truecolour8 ? 3u : 4u)
        || result.width == 0 || result.height == 0 || result.width >= Codec::PNG::imageSideLimit
        || result.height >= Codec::PNG::imageSideLimit || pixelBytes > Codec::PNG::imagePixelByteLimit
        || pixelBytes > outputSize)
        return "an ok image decoding reports an impossible image";
    if (strict.status == DecodeStatus::ok
        && (strict.width != result.width || strict.height != result.height || strict.channels != result.channels
            || !std::equal(output.begin(), output.begin() + pixelBytes, strictOutput.begin())))
        return "the image entry and the strict decoder read one file differently";
    return {};
}

// A valid image built from arbitrary bytes: its size, colour type and filtered rows come from the bytes, and
// its image data is split over several IDAT chunks with ancillary and unknown chunks between them.
struct BuiltImage {
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> pixels; // what the row filters encode; empty when a row names no filter
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t smallestOutput = 0; // the pixels and, after them, the filtered rows
};

inline BuiltImage builtImage(FuzzBytes input)
{
    BuiltImage image;
    const std::uint8_t shape[3] = {input.size() > 0 ? input[0] : std::uint8_t(0), input.size() > 1 ? input[1] : std::uint8_t(0),
                                   input.size() > 2 ? input[2] : std::uint8_t(0)};
    input = input.subspan(std::min<std::size_t>(3, input.size()));
    image.width = 1 + shape[0] % 16;
    image.height = 1 + shape[1] % 16;
    const std::uint8_t colourType = shape[2] & 1 ? 6 : 2;
    const std::uint32_t channels = colourType == 6 ? 4 : 3;
    const std::size_t rowBytes = std::size_t(image.width) * channels;
    std::vector<std::uint8_t> filtered;
    std::size_t next = 0;
    auto take = [&] { return next < input.size() ? input[next++] : static_cast<std::uint8_t>(next++ * 7); };
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // One row in 40 names a filter that does not exist.
        const std::uint8_t byte = take();
        filtered.push_back(static_cast<std::uint8_t>(byte % 40 == 39 ? 5 + byte % 200 : byte % 5));
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered.push_back(take());
    }
    image.pixels = unfilteredRows(filtered, rowBytes, channels);
    image.smallestOutput = rowBytes * image.height + filtered.size();
    const std::vector<std::uint8_t> stream = Codec::Zlib::compress(filtered);

    image.png.assign(Codec::PNG::signature.begin(), Codec::PNG::signature.end());
    const std::uint8_t header[13] = {0, 0, 0, static_cast<std::uint8_t>(image.width), 0, 0, 0,
                                     static_cast<std::uint8_t>(image.height), 8, colourType, 0, 0, 0};
    appendChunk(image.png, "IHDR", header);
    // An unknown critical chunk ("IDAt") is skipped like the ancillary ones.
    static constexpr const char* between[4] = {"tEXt", "gAMA", "zzZz", "IDAt"};
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + take() % 64);
        appendChunk(image.png, "IDAT", FuzzBytes(stream).subspan(at, piece));
        at += piece;
        const std::uint8_t choice = take();
        if (choice % 3 == 0)
            appendChunk(image.png, between[choice / 3 % 4], input.subspan(0, std::min<std::size_t>(input.size(), choice % 9)));
    }
    appendChunk(image.png, "IEND", {});
    return image;
}

// The first byte chooses between a file as given (even) and an image built from the rest (odd), which must
// decode to the pixels its filters encode into an output of the least size allowed, and be refused an output
// one byte shorter.
inline std::string pngDecodeViolation(FuzzBytes input)
{
    using Codec::PNG::DecodeStatus;
    if (input.empty())
        return {};
    const std::uint8_t setup = input[0];
    input = input.subspan(1);
    Codec::PNG::DecodeResult result;
    std::vector<std::uint8_t> output;
    if ((setup & 1) == 0) {
        static constexpr std::size_t outputSizes[4] = {256 << 10, 4096, 100, 0};
        const std::size_t outputSize = outputSizes[(setup >> 1) & 3];
        if (std::string violation = pngResultViolation(input, outputSize, result, output); !violation.empty())
            return violation;
        return pngImageViolation(input, outputSize, result, output);
    }

    const BuiltImage image = builtImage(input);
    if (std::string violation = pngResultViolation(image.png, image.smallestOutput, result, output); !violation.empty())
        return violation;
    if (std::string violation = pngImageViolation(image.png, image.smallestOutput, result, output); !violation.empty())
        return violation;
    if (image.pixels.empty())
        return result.status == DecodeStatus::badFilter ? "" : "an unknown row filter is not refused";
    if (result.status != DecodeStatus::ok)
        return "a valid file is refused with status " + std::to_string(static_cast<int>(result.status));
    if (result.width != image.width || result.height != image.height
        || !std::equal(image.pixels.begin(), image.pixels.end(), output.begin()))
        return "a valid file decodes to other pixels";
    if (std::string violation = pngResultViolation(image.png, image.smallestOutput - 1, result, output); !violation.empty())
        return violation;
    if (result.status != DecodeStatus::outputTooSmall)
        return "an output one byte short is not refused";
    return {};
}

// ---- JSON ---------------------------------------------------------------------------------------------------

inline bool sameJSON(const Codec::JSON::Value& a, const Codec::JSON::Value& b)
{
    using Codec::JSON::Type;
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case Type::Null: return true;
    case Type::Boolean: return a.boolean == b.boolean;
    case Type::Number: return a.number == b.number;
    case Type::String: return a.text == b.text;
    case Type::Array:
        return a.items.size() == b.items.size()
            && std::equal(a.items.begin(), a.items.end(), b.items.begin(), sameJSON);
    case Type::Object:
        return a.members.size() == b.members.size()
            && std::equal(a.members.begin(), a.members.end(), b.members.begin(),
                          [](const auto& x, const auto& y) { return x.first == y.first && sameJSON(x.second, y.second); });
    }
    return false;
}

// The JSON grammar (RFC 8259) checked by hand, independently of the reader: whitespace, literals, numbers,
// strings with their escapes, arrays and objects, and nothing after the value. It also notes whether the
// text keeps within what the reader promises to take: nesting up to 128, numbers within a double's range
// with exponents of at most 18 digits, and escaped surrogates in pairs.
class JSONGrammar {
public:
    explicit JSONGrammar(std::string_view text) : m_text(text) {}

    bool wholeTextIsOneValue()
    {
        return wellFormedUTF8(reinterpret_cast<const std::uint8_t*>(m_text.data()), m_text.size()) && value(0)
            && (space(), m_at == m_text.size());
    }
    bool withinTheReadersLimits() const { return m_withinLimits; }

private:
    void space()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    bool digits()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        return m_at > start;
    }
    bool number()
    {
        const std::size_t start = m_at;
        literal("-");
        if (!literal("0") && !(m_at < m_text.size() && m_text[m_at] >= '1' && m_text[m_at] <= '9' && digits()))
            return false;
        if (literal(".") && !digits())
            return false;
        if (literal("e") || literal("E")) {
            if (!literal("+"))
                literal("-");
            const std::size_t exponent = m_at;
            if (!digits())
                return false;
            // The reader refuses exponents of more digits than fit a 64-bit integer, whatever they say.
            if (m_at - exponent > 18)
                m_withinLimits = false;
        }
        if (std::isinf(std::strtod(std::string(m_text.substr(start, m_at - start)).c_str(), nullptr)))
            m_withinLimits = false;
        return true;
    }
    // The value of four hexadecimal digits, or -1.
    int hexadecimal()
    {
        int value = 0;
        for (int i = 0; i < 4; ++i, ++m_at) {
            if (m_at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[m_at])))
                return -1;
            const char digit = static_cast<char>(std::tolower(static_cast<unsigned char>(m_text[m_at])));
            value = value * 16 + (digit <= '9' ? digit - '0' : digit - 'a' + 10);
        }
        return value;
    }
    bool string()
    {
        if (!literal("\""))
            return false;
        bool highSurrogateOpen = false;
        while (m_at < m_text.size()) {
            const auto byte = static_cast<unsigned char>(m_text[m_at++]);
            const bool escapedLow = byte == '\\' && m_text.substr(m_at, 1) == "u";
            if (highSurrogateOpen && !escapedLow)
                m_withinLimits = false;
            if (byte == '"')
                return true;
            if (byte < 0x20)
                return false;
            if (byte != '\\')
                continue;
            if (m_at >= m_text.size())
                return false;
            const char escape = m_text[m_at++];
            if (escape == 'u') {
                const int unit = hexadecimal();
                if (unit < 0)
                    return false;
                const bool high = unit >= 0xD800 && unit <= 0xDBFF;
                const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
                if (low != highSurrogateOpen)
                    m_withinLimits = false;
                highSurrogateOpen = high;
            } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    template<typename Element>
    bool sequence(char close, Element element)
    {
        space();
        if (literal(std::string_view(&close, 1)))
            return true;
        do {
            if (!element())
                return false;
            space();
        } while (literal(","));
        return literal(std::string_view(&close, 1));
    }
    bool value(int depth)
    {
        if (depth > 200)
            return false;
        space();
        const bool opens = m_at < m_text.size() && (m_text[m_at] == '{' || m_text[m_at] == '[');
        if (opens && depth + 1 > 128)
            m_withinLimits = false;
        if (literal("{"))
            return sequence('}', [&] { return (space(), string()) && (space(), literal(":")) && value(depth + 1); });
        if (literal("["))
            return sequence(']', [&] { return value(depth + 1); });
        // The first byte decides, so that a failed string is not read again as something else.
        switch (m_at < m_text.size() ? m_text[m_at] : '\0') {
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_withinLimits = true;
};

// Any text: the reader takes JSON and nothing else (it may refuse JSON beyond its limits), and a refused
// text leaves a null value; an accepted one is written out, and that text reads back as the same document
// and writes out the same again.
inline std::string jsonReadViolation(FuzzBytes input)
{
    using namespace Codec::JSON;
    bool ok = false;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    const Value value = parse(text, ok);
    JSONGrammar grammar(text);
    const bool isJSON = grammar.wholeTextIsOneValue();
    if (!ok) {
        if (value.type != Type::Null || !value.items.empty() || !value.members.empty() || !value.text.empty())
            return "a refused text leaves a value behind";
        return isJSON && grammar.withinTheReadersLimits() ? "JSON within the reader's limits is refused" : "";
    }
    if (!isJSON)
        return "a text that is not JSON is accepted";
    const std::string written = serialize(value);
    bool again = false;
    const Value reread = parse(written, again);
    if (!again)
        return "the written form of an accepted text is refused: " + written.substr(0, 200);
    if (!sameJSON(value, reread))
        return "the written form reads back as another document: " + written.substr(0, 200);
    if (serialize(reread) != written)
        return "writing the document read back gives another text";
    return {};
}

// ---- Sync wire reader ---------------------------------------------------------------------------------------

// The UTF-8 validator the reader relies on, held to the one above on a slice of the input.
inline std::string utf8ValidatorViolation(FuzzBytes bytes)
{
    std::size_t codePoints = 0;
    const bool expected = wellFormedUTF8(bytes.data(), bytes.size(), &codePoints);
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    if (Codec::FastUTF8::validate(text, bytes.size()) != expected)
        return expected ? "well-formed UTF-8 is refused" : "ill-formed UTF-8 passes";
    if (expected && !bytes.empty()) {
        std::vector<std::uint32_t> decoded(bytes.size());
        if (Codec::FastUTF8::convertToUTF32(text, bytes.size(), decoded.data()) != codePoints)
            return "well-formed UTF-8 converts to another number of code points";
    }
    if (!bytes.empty()) {
        const auto [length, wellFormed] = Codec::FastUTF8::sequenceAt(std::string_view(text, bytes.size()));
        const std::uint8_t lead = bytes[0];
        const std::size_t leadSize = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const bool firstWellFormed = leadSize <= bytes.size() && wellFormedUTF8(bytes.data(), leadSize);
        if (length == 0 || length > bytes.size() || wellFormed != firstWellFormed || (wellFormed && length != leadSize))
            return "the first sequence is measured wrongly";
    }
    return {};
}

// The first byte gives the number of reads, the next bytes what each reads (a fixed width, a boolean, a
// varint, a zigzag varint or a text of bounded length), the rest is the data read. Whatever the reads
// accept, written back with the writer, must give exactly the bytes they consumed: the reader takes the
// shortest forms only. A failure must stay failed and move nothing further.
inline std::string wireReadViolation(FuzzBytes input)
{
    using namespace Protocol::Sync;
    if (input.empty())
        return {};
    const std::size_t readCount = std::min<std::size_t>(input[0] % 48, input.size() - 1);
    const FuzzBytes reads = input.subspan(1, readCount);
    const FuzzBytes data = input.subspan(1 + readCount);
    for (std::size_t offset : {std::size_t(0), data.size() / 3, data.size() / 2})
        if (std::string violation = utf8ValidatorViolation(data.subspan(offset)); !violation.empty())
            return violation;

    WireReader reader(data);
    std::vector<std::uint8_t> rewritten;
    WireWriter writer {&rewritten};
    std::uint64_t goodPosition = 0;
    for (const std::uint8_t read : reads) {
        const bool wasOk = reader.ok;
        const std::uint64_t before = reader.position;
        std::uint64_t value = 0;
        std::string_view text;
        switch (read % 8) {
        case 0: value = reader.u8(); break;
        case 1: value = reader.u16(); break;
        case 2: value = reader.u32(); break;
        case 3: value = reader.u64(); break;
        case 4: value = reader.boolean(); break;
        case 5: value = reader.varint(); break;
        case 6: value = static_cast<std::uint64_t>(reader.svarint()); break;
        default: text = reader.utf8(read >> 3); break;
        }
        if (reader.position > reader.size || reader.remaining() != reader.size - reader.position
            || reader.atEnd() != (reader.position == reader.size))
            return "the reader's position left its input";
        if (!wasOk && (reader.ok || reader.position != before))
            return "a failed reader read on";
        if (!reader.ok) {
            if (value != 0 || !text.empty())
                return "a failed read returned a value";
            continue;
        }
        switch (read % 8) {
        case 0: writer.u8(static_cast<std::uint8_t>(value)); break;
        case 1: writer.u16(static_cast<std::uint16_t>(value)); break;
        case 2: writer.u32(static_cast<std::uint32_t>(value)); break;
        case 3: writer.u64(value); break;
        case 4: writer.boolean(value != 0); break;
        case 5: writer.varint(value); break;
        case 6: writer.svarint(static_cast<std::int64_t>(value)); break;
        default:
            if (text.size() > std::size_t(read >> 3)
                || !wellFormedUTF8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                return "a text read is too long or not well-formed";
            writer.utf8(text);
        }
        goodPosition = reader.position;
    }
    if (rewritten.size() != goodPosition || !std::equal(rewritten.begin(), rewritten.end(), data.begin()))
        return "what the reads accepted does not write back as the bytes they consumed";
    return {};
}

// ---- Inflate ------------------------------------------------------------------------------------------------

// Output beyond this is not followed: a few bytes may inflate to far more.
inline constexpr std::size_t inflateOutputCap = 256 << 10;

struct Inflation {
    std::vector<std::uint8_t> bytes;
    bool finished = false;
    bool failed = false;
};

// zlib on its own, with its own memory, in one call per output block: the reference.
inline Inflation zlibInflation(FuzzBytes stream)
{
    Inflation inflation;
    z_stream z {};
    if (inflateInit(&z) != Z_OK) {
        inflation.failed = true;
        return inflation;
    }
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t block[4096];
    while (inflation.bytes.size() < inflateOutputCap) {
        z.next_out = block;
        z.avail_out = sizeof block;
        const int result = inflate(&z, Z_NO_FLUSH);
        inflation.bytes.insert(inflation.bytes.end(), block, block + (sizeof block - z.avail_out));
        if (result == Z_STREAM_END) {
            inflation.finished = true;
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            inflation.failed = true;
            break;
        }
        if (z.avail_out != 0)
            break; // all input used and the stream not ended
    }
    inflateEnd(&z);
    if (inflation.bytes.size() > inflateOutputCap)
        inflation.bytes.resize(inflateOutputCap);
    return inflation;
}

// The first two bytes choose how the stream is cut into inputs and how large each output buffer is; the
// rest is the zlib stream. The Inflater fed that way must produce what zlib produces at once, end where
// it ends and fail where it fails; inflateExact must accept the stream at exactly its inflated size.
inline std::string inflateViolation(FuzzBytes input)
{
    using namespace Codec::Zlib;
    if (input.size() < 2)
        return {};
    const std::size_t inputPiece = input[0] == 0 ? input.size() : 1 + input[0] % 97;
    const std::size_t outputPiece = input[1] == 0 ? 8192 : 1 + input[1] % 89;
    const FuzzBytes stream = input.subspan(2);
    const Inflation reference = zlibInflation(stream);

    Inflater inflater;
    Inflation ours;
    std::vector<std::uint8_t> buffer(outputPiece);
    std::size_t in = 0;
    while (ours.bytes.size() < inflateOutputCap) {
        const FuzzBytes piece = stream.subspan(in, std::min(inputPiece, stream.size() - in));
        const InflateStep step = inflater.decode(piece, buffer);
        if (step.consumed > piece.size() || step.produced > buffer.size())
            return "a step reports more than it was given";
        ours.bytes.insert(ours.bytes.end(), buffer.begin(), buffer.begin() + step.produced);
        in += step.consumed;
        if (step.state == InflateState::finished) {
            ours.finished = true;
            break;
        }
        if (step.state == InflateState::failed) {
            ours.failed = true;
            break;
        }
        if (step.consumed == 0 && step.produced == 0) {
            if (in < stream.size())
                return "a step with input and room made no progress";
            break;
        }
    }
    if (ours.bytes.size() > inflateOutputCap)
        ours.bytes.resize(inflateOutputCap);
    if (inflater.consumed != in || inflater.produced < ours.bytes.size())
        return "the inflater's totals disagree with its steps";
    const bool capped = reference.bytes.size() == inflateOutputCap;
    if (!capped && (ours.finished != reference.finished || ours.failed != reference.failed))
        return "the inflater ends or fails where zlib does not";
    const std::size_t compared = std::min(ours.bytes.size(), reference.bytes.size());
    if ((!capped && ours.bytes.size() != reference.bytes.size())
        || !std::equal(ours.bytes.begin(), ours.bytes.begin() + compared, reference.bytes.begin()))
        return "the inflater produces other bytes than zlib";

    if (reference.finished) {
        std::vector<std::uint8_t> exact(reference.bytes.size() + 1);
        if (!inflateExact(stream, std::span(exact).first(reference.bytes.size()))
            || !std::equal(reference.bytes.begin(), reference.bytes.end(), exact.begin()))
            return "inflateExact refuses a stream at its own size";
        if (inflateExact(stream, exact) || (!reference.bytes.empty() && inflateExact(stream, std::span(exact).first(reference.bytes.size() - 1))))
            return "inflateExact accepts a stream at another size";
    }

    // Storage lent to another codec stops the inflater until it is reset.
    inflater.claimCodecStorage();
    const InflateStep refused = inflater.decode(stream, buffer);
    if (refused.state != InflateState::failed || refused.consumed != 0 || refused.produced != 0)
        return "an inflater whose storage is lent still decodes";
    return {};
}

} // namespace Halcyrune::CodecTest
