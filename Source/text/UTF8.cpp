/*
 * Decodes, repairs and writes UTF-8, and matches setting names loosely. The incremental decoder
 * carries its state in a UTF8Decoder from byte to byte, while utf8DecodeRun takes a whole run of
 * non-ASCII text and chooses between a vector converter and a scalar loop. Both take their
 * lead-byte and second-byte limits from the same small helpers, so those must change together with
 * the decoders. Repair instead relies on the codec's own sequence scanner, and policy names are
 * looked up through tokenEq.
 */
#include "text/UTF8.h"

#include <algorithm>
#include <cstring>

#include "codec/FastUTF8.h"

namespace Halcyrune::Unicode {

namespace {

constexpr bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Allowed range of the byte after a lead (the first continuation byte).
constexpr std::uint8_t secondLow(std::uint8_t lead) { return lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80; }
// Together with secondLow this rejects overlong forms, surrogates and values past U+10FFFF on the
// second byte alone: ED A0 would begin U+D800 and F4 90 would begin U+110000.
constexpr std::uint8_t secondHigh(std::uint8_t lead) { return lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF; }

// Sequence length of a valid lead byte C2..F4.
constexpr int sequenceLength(std::uint8_t lead) { return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Below this many bytes the scalar loop beats the call into the vector converter.
constexpr std::size_t bulkMinimum = 96;

// The scalar path of utf8DecodeRun: well-formed multi-byte sequences only.
int decodeRunScalar(const std::uint8_t* in, std::size_t n, std::uint32_t* out, std::size_t room, int& consumed)
{
    // i moves only after a whole sequence has been checked and stored, so every break leaves it on
    // a sequence boundary.
    std::size_t i = 0;
    std::size_t written = 0;
    while (i < n && written < room) {
        const std::uint8_t b0 = in[i];
        // ASCII also falls below C2, so this one test ends the run at plain text as well as at
        // stray continuation bytes and the overlong leads C0 and C1.
        if (b0 < 0xC2 || b0 > 0xF4)
            break;
        const int length = sequenceLength(b0);
        // A sequence cut off by the end of the input stays unconsumed, so the caller can offer it
        // again with more bytes.
        if (n - i < static_cast<std::size_t>(length))
            break;
        const std::uint8_t b1 = in[i + 1];
        if (b1 < secondLow(b0) || b1 > secondHigh(b0))
            break;
        std::uint32_t cp;
        if (length == 2) {
            cp = (std::uint32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
        } else if (length == 3) {
            if (!isContinuation(in[i + 2]))
                break;
            // For E2 82 AC this gives 0x2000 | 0x80 | 0x2C = U+20AC.
            cp = (std::uint32_t(b0 & 0x0F) << 12) | (std::uint32_t(b1 & 0x3F) << 6) | (in[i + 2] & 0x3F);
        } else {
            if (!isContinuation(in[i + 2]) || !isContinuation(in[i + 3]))
                break;
            cp = (std::uint32_t(b0 & 0x07) << 18) | (std::uint32_t(b1 & 0x3F) << 12)
                | (std::uint32_t(in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
        }
        out[written++] = cp;
        i += static_cast<std::size_t>(length);
    }
    consumed = static_cast<int>(i);
    return static_cast<int>(written);
}

// Number of leading bytes from 0x80 up, eight at a time where possible.
std::size_t highBytePrefix(const std::uint8_t* in, std::size_t n)
{
    // The word test only proves that all eight top bits are set, and its mask is the same for each
    // byte, so byte order does not matter. When a word fails, the byte loop finds the exact end
    // inside it.
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + k, 8);
        if ((word & 0x8080808080808080ull) != 0x8080808080808080ull)
            break;
    }
    while (k < n && in[k] >= 0x80)
        ++k;
    return k;
}

} // namespace

void utf8Reset(UTF8Decoder& decoder)
{
    decoder = UTF8Decoder{};
}

std::uint8_t utf8Feed(UTF8Decoder& d, std::uint8_t byte, std::uint32_t& out)
{
    if (d.remaining == 0) {
        if (byte < 0x80) {
            out = byte;
            return 1;
        }
        // No sequence is open here, so feeding the same byte again would give 2 again. A caller
        // that retries must therefore know whether remaining was nonzero before the call.
        if (byte < 0xC2 || byte > 0xF4)
            return 2;
        const int length = sequenceLength(byte);
        d.partial = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        d.minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        d.remaining = static_cast<std::uint8_t>(length - 1);
        d.nextLow = secondLow(byte);
        d.nextHigh = secondHigh(byte);
        return 0;
    }
    // The reset comes before the return so that the same byte, fed again, is read as the start of
    // something new: after E2, the byte 41 gives 2, then 'A' on the second feed.
    if (byte < d.nextLow || byte > d.nextHigh) {
        utf8Reset(d);
        return 2;
    }
    // Only the first continuation byte has a range narrowed by its lead; later ones take the full
    // 80..BF.
    d.nextLow = 0x80;
    d.nextHigh = 0xBF;
    d.partial = (d.partial << 6) | (byte & 0x3F);
    if (--d.remaining > 0)
        return 0;
    // Both values are copied out because the reset below clears them.
    const std::uint32_t cp = d.partial;
    const std::uint32_t minimum = d.minimum;
    utf8Reset(d);
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 2;
    out = cp;
    return 1;
}

int utf8DecodeRun(std::span<const char> input, std::span<std::uint32_t> output, int& consumed)
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
    consumed = 0;
    // Each code point of a run takes at least two bytes, so with fewer than 48 output slots the
    // cut below could never reach bulkMinimum.
    if (output.size() >= bulkMinimum / 2) {
        std::size_t a = highBytePrefix(in, std::min(2 * output.size(), input.size()));
        if (a == 0)
            return 0;
        if (a >= bulkMinimum) {
            // Keep a sequence that the cut splits for the caller's next call.
            for (std::size_t i = a; i-- > a - 4;) {
                // Walks back over at most four bytes to the last lead before the cut. With a = 100
                // and E2 82 at 98 and 99, the lead needs 98 + 3 = 101 bytes, so a drops to 98.
                if (isContinuation(in[i]))
                    continue;
                const std::uint8_t b = in[i];
                // These lead classes are wider than the valid ones because they only measure
                // length; C0 or F7 is not judged here.
                const std::size_t length = b >= 0xC0 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                                                  : b >= 0xF0 && b <= 0xF7 ? 4 : 0;
                if (length != 0 && i + length > a)
                    a = i;
                break;
            }
            if (a >= bulkMinimum) {
                // Every code point here takes at least two bytes, so a / 2 <= output.size().
                const std::size_t count = Codec::FastUTF8::convertToUTF32(input.data(), a, output.data());
                // A zero count falls through to the scalar loop, which starts again from the first
                // byte and delivers whatever well-formed prefix there is.
                if (count != 0) {
                    consumed = static_cast<int>(a);
                    return static_cast<int>(count);
                }
            }
        }
    }
    return decodeRunScalar(in, input.size(), output.data(), output.size(), consumed);
}

namespace UTF8RepairDetail {

std::pair<std::size_t, bool> sequenceAt(std::string_view text)
{
    return Codec::FastUTF8::sequenceAt(text);
}

} // namespace UTF8RepairDetail

// A first pass looks for damage without allocating, so well-formed text is left untouched. The
// second pass builds a new string, starting from the prefix already checked.
bool repairUTF8(std::string& text)
{
    std::string_view view(text);
    std::size_t at = 0;
    while (at < view.size()) {
        auto [length, ok] = UTF8RepairDetail::sequenceAt(view.substr(at));
        if (!ok)
            break;
        at += length;
    }
    if (at == view.size())
        return false;
    std::string repaired;
    // A one-byte subpart grows to the three bytes of U+FFFD, so the spare 16 bytes cover eight of
    // those before the string may have to grow.
    repaired.reserve(text.size() + 16);
    repaired.append(view.substr(0, at));
    while (at < view.size()) {
        auto [length, ok] = UTF8RepairDetail::sequenceAt(view.substr(at));
        if (ok)
            repaired.append(view.substr(at, length));
        else
            repaired.append("\xEF\xBF\xBD");
        at += length;
    }
    // Assigned last, since view still points into text during the loop.
    text = std::move(repaired);
    return true;
}

void appendUTF8(std::string& text, std::uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return;
    // The thresholds pick the shortest form, which is the only one the decoders above accept.
    if (cp < 0x80) {
        text += static_cast<char>(cp);
    } else if (cp < 0x800) {
        text += static_cast<char>(0xC0 | (cp >> 6));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // U+1F600 splits into 0, 1F, 18 and 0, giving F0 9F 98 80.
        text += static_cast<char>(0xF0 | (cp >> 18));
        text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace detail {

// Walks value once while w counts the letters of word already matched, so "ISO-8859.1" equals
// "iso88591" when dots are skipped. Only value is folded and stripped: a word holding capitals or
// separators would not match.
bool tokenMatches(std::string_view value, std::string_view word, bool skipDot)
{
    std::size_t w = 0;
    for (char c : value) {
        if (c == ' ' || c == '-' || c == '_' || (skipDot && c == '.'))
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (w == word.size() || word[w] != c)
            return false;
        ++w;
    }
    // Rejects a value that ends early, such as "iso" against "iso88591".
    return w == word.size();
}

} // namespace detail

bool tokenEq(std::string_view value, std::string_view word)
{
    return detail::tokenMatches(value, word, true);
}

std::optional<InvalidUTF8Policy> invalidUTF8PolicyFromName(std::string_view name)
{
    struct Alias {
        std::string_view word;
        InvalidUTF8Policy policy;
    };
    static constexpr Alias aliases[] = {
        {"fffd", InvalidUTF8Policy::Replacement}, {"replacement", InvalidUTF8Policy::Replacement},
        {"drop", InvalidUTF8Policy::Drop},        {"skip", InvalidUTF8Policy::Drop},
        {"latin1", InvalidUTF8Policy::Latin1},    {"iso88591", InvalidUTF8Policy::Latin1},
    };
    // Separators and case are already ignored by tokenEq, so "Latin-1" needs no row of its own; an
    // unknown name gives nullopt rather than a default policy.
    for (const Alias& alias : aliases) {
        if (tokenEq(name, alias.word))
            return alias.policy;
    }
    return std::nullopt;
}

} // namespace Halcyrune::Unicode
