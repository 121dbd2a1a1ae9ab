/*
 * Checks UTF-8 and decodes it to code points, 16 bytes at a time where the text allows. The shared
 * loop, run, tries an ASCII block first, then on x86 a run of two-byte or three-byte sequences,
 * and otherwise decodes one sequence at a time. The vector paths only accept what they can prove
 * well-formed and leave p at the first block they decline, so the scalar decoder has the final
 * word on errors. Separately, sequenceAt measures a single sequence, including how much of an
 * ill-formed one belongs together.
 */
#include "codec/FastUTF8.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
// Where this stays undefined, the preprocessor reads it as 0, and the portable versions of
// allASCII and widenASCII are built without the multi-byte runs.
#define HALCYRUNE_FAST_UTF8_X86 1
#endif

namespace Halcyrune::Codec::FastUTF8 {

namespace {

// Decodes one sequence at p (p < end). Returns its length, or 0 if it is ill-formed or cut off by end.
inline std::size_t decodeOne(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t& cp)
{
    const std::uint8_t b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    const std::size_t left = static_cast<std::size_t>(end - p);
    // 80 to BF are continuation bytes, and C0 and C1 could only begin overlong forms of ASCII.
    if (b0 < 0xC2)
        return 0;
    if (b0 < 0xE0) {
        if (left < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        cp = (std::uint32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0) {
        if (left < 3)
            return 0;
        // The second byte's range rules out bad values before decoding: E0 needs at least A0, as
        // E0 A0 80 is U+0800, and ED at most 9F, as ED A0 80 would be the surrogate U+D800.
        const std::uint8_t low = b0 == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t high = b0 == 0xED ? 0x9F : 0xBF;
        if (p[1] < low || p[1] > high || (p[2] & 0xC0) != 0x80)
            return 0;
        cp = (std::uint32_t(b0 & 0x0F) << 12) | (std::uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 < 0xF5) {
        if (left < 4)
            return 0;
        // In the same way F0 90 starts at U+10000, the first value that needs four bytes, and F4
        // 8F ends at U+10FFFF.
        const std::uint8_t low = b0 == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t high = b0 == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < low || p[1] > high || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        cp = (std::uint32_t(b0 & 0x07) << 18) | (std::uint32_t(p[1] & 0x3F) << 12)
            | (std::uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

#if HALCYRUNE_FAST_UTF8_X86

// The mask collects the top bit of each byte, which ASCII leaves clear. Reads 16 bytes, so the
// caller must have that many left.
inline bool allASCII(const std::uint8_t* p) { return _mm_movemask_epi8(_mm_loadu_si128((const __m128i*)p)) == 0; }

// 16 ASCII bytes to 16 code points.
inline void widenASCII(const std::uint8_t* p, std::uint32_t* o)
{
    // Interleaving with zeros widens twice, from bytes to 16-bit and then to 32-bit lanes, keeping
    // the order of the text.
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128((const __m128i*)p);
    const __m128i low = _mm_unpacklo_epi8(v, zero);
    const __m128i high = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128((__m128i*)o, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128((__m128i*)(o + 4), _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128((__m128i*)(o + 8), _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128((__m128i*)(o + 12), _mm_unpackhi_epi16(high, zero));
}

// Bytes of v within [low, high] per lane (unsigned), as a 16-bit mask.
inline int inRangeMask(__m128i v, __m128i low, __m128i high)
{
    // SSE2 has no unsigned byte comparison, so a byte is at least low when the maximum of the two
    // is the byte itself, and likewise with the minimum for high.
    const __m128i ok = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), v), _mm_cmpeq_epi8(_mm_min_epu8(v, high), v));
    return _mm_movemask_epi8(ok);
}

// Runs of two-byte sequences (Latin, Greek, Cyrillic, Hebrew, Arabic), eight per 16 bytes.
void twoByteRun(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t*& o, bool store)
{
    // Lanes are little-endian, so the low byte is the lead, C2 to DF, and the high byte the
    // continuation, 80 to BF. This check is complete, as two-byte sequences have no further
    // exceptions.
    const __m128i low = _mm_set1_epi16(static_cast<short>(0x80C2));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xBFDF));
    const __m128i leadBits = _mm_set1_epi16(0x001F);
    const __m128i trailBits = _mm_set1_epi16(0x003F);
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128((const __m128i*)p);
        if (inRangeMask(v, low, high) != 0xFFFF)
            return;
        if (store) {
            // For C3 A9 the lane is 0xA9C3: 0x03 << 6 gives 0xC0, and or-ing in 0x29 gives U+00E9.
            const __m128i cp = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, leadBits), 6),
                                            _mm_and_si128(_mm_srli_epi16(v, 8), trailBits));
            _mm_storeu_si128((__m128i*)o, _mm_unpacklo_epi16(cp, zero));
            _mm_storeu_si128((__m128i*)(o + 4), _mm_unpackhi_epi16(cp, zero));
            o += 8;
        }
        p += 16;
    }
}

bool cpuHasSSSE3()
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
}

// Asked once at startup, since the build may target processors without SSSE3; threeByteRun must
// not be called unless this is true.
const bool haveSSSE3 = cpuHasSSSE3();

// Runs of three-byte sequences (CJK, kana, Hangul, box drawing), four per 12 bytes. Needs a byte shuffle.
__attribute__((target("ssse3"))) void threeByteRun(const std::uint8_t*& p, const std::uint8_t* end,
                                                   std::uint32_t*& o, bool store)
{
    // The last four bytes of the block belong to later sequences, so their range of 00 to FF lets
    // anything pass. They are loaded but not consumed, which is why 16 bytes must remain although
    // p moves by 12.
    const __m128i low = _mm_setr_epi8((char)0xE0, (char)0x80, (char)0x80, (char)0xE0, (char)0x80, (char)0x80,
                                      (char)0xE0, (char)0x80, (char)0x80, (char)0xE0, (char)0x80, (char)0x80,
                                      0, 0, 0, 0);
    const __m128i high = _mm_setr_epi8((char)0xEF, (char)0xBF, (char)0xBF, (char)0xEF, (char)0xBF, (char)0xBF,
                                       (char)0xEF, (char)0xBF, (char)0xBF, (char)0xEF, (char)0xBF, (char)0xBF,
                                       (char)0xFF, (char)0xFF, (char)0xFF, (char)0xFF);
    // Spreads each sequence over its own 32-bit lane, lead byte lowest; an index of -1 puts a zero
    // in the top byte.
    const __m128i gather = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i surrogateMask = _mm_set1_epi32(0xF800);
    const __m128i surrogate = _mm_set1_epi32(0xD800);
    const __m128i minimum = _mm_set1_epi32(0x800);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128((const __m128i*)p);
        if (inRangeMask(v, low, high) != 0xFFFF)
            return;
        const __m128i lanes = _mm_shuffle_epi8(v, gather);
        // For E4 B8 AD the three parts are 0x4000, 0x0E00 and 0x2D, together U+4E2D.
        const __m128i cp = _mm_or_si128(
            _mm_or_si128(_mm_slli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F)), 12),
                         _mm_and_si128(_mm_srli_epi32(lanes, 2), _mm_set1_epi32(0x0FC0))),
            _mm_and_si128(_mm_srli_epi32(lanes, 16), _mm_set1_epi32(0x3F)));
        // Overlong forms (E0 80..9F) and surrogates (ED A0..BF) show in the decoded values.
        const __m128i bad = _mm_or_si128(_mm_cmplt_epi32(cp, minimum),
                                         _mm_cmpeq_epi32(_mm_and_si128(cp, surrogateMask), surrogate));
        // Nothing of this block is consumed, so the scalar decoder meets the bad sequence and
        // makes run fail.
        if (_mm_movemask_epi8(bad) != 0)
            return;
        if (store) {
            _mm_storeu_si128((__m128i*)o, cp);
            o += 4;
        }
        p += 12;
    }
}

#else

inline bool allASCII(const std::uint8_t* p)
{
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    // Or-ing the halves first lets one test cover the top bits of all 16 bytes.
    return ((a | b) & 0x8080808080808080ull) == 0;
}

inline void widenASCII(const std::uint8_t* p, std::uint32_t* o)
{
    for (int i = 0; i < 16; ++i)
        o[i] = p[i];
}

#endif

// The one loop behind both entry points; with store false nothing is written to out.
std::size_t run(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t* out, bool store)
{
    std::uint32_t* o = out;
    std::size_t count = 0;
    while (p < end) {
        if (end - p >= 16) {
            if (allASCII(p)) {
                if (store) {
                    widenASCII(p, o);
                    o += 16;
                }
                count += 16;
                p += 16;
                continue;
            }
#if HALCYRUNE_FAST_UTF8_X86
            const std::uint8_t lead = p[0];
            if (lead >= 0xC2 && lead < 0xE0) {
                const std::uint8_t* start = p;
                twoByteRun(p, end, o, store);
                // The run takes whole sequences only, so the bytes it passed divide evenly by
                // their length.
                count += static_cast<std::size_t>(p - start) / 2;
            } else if (lead >= 0xE0 && lead < 0xF0 && haveSSSE3) {
                const std::uint8_t* start = p;
                threeByteRun(p, end, o, store);
                count += static_cast<std::size_t>(p - start) / 3;
            }
#endif
        }
        // Scalar: decode sequences for the next 16 bytes (or to the end), then look for a fast path again.
        const std::uint8_t* stop = end - p > 16 ? p + 16 : end;
        while (p < stop) {
            std::uint32_t cp;
            // Decoding is bounded by end and not by stop, so a sequence that begins before stop
            // may finish beyond it.
            const std::size_t length = decodeOne(p, end, cp);
            if (length == 0)
                return 0;
            if (store)
                *o++ = cp;
            ++count;
            p += length;
        }
    }
    return count;
}

} // namespace

bool validate(const char* input, std::size_t length)
{
    // run gives 0 both for empty and for ill-formed input, so the empty case has to be answered
    // first.
    if (length == 0)
        return true;
    const auto* p = reinterpret_cast<const std::uint8_t*>(input);
    return run(p, p + length, nullptr, false) != 0;
}

std::size_t convertToUTF32(const char* input, std::size_t length, std::uint32_t* output)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(input);
    return run(p, p + length, output, true);
}

std::pair<std::size_t, bool> sequenceAt(std::string_view text)
{
    const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint8_t lead = t[0];
    if (lead < 0x80)
        return {1, true};
    // A stray continuation, a lead that no well-formed text has, or a lead with nothing after it
    // counts as one byte.
    if (lead < 0xC2 || lead > 0xF4 || text.size() == 1)
        return {1, false};
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (t[1] < low || t[1] > high)
        return {1, false};
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The first byte that does not fit is left for the next sequence: E2 82 41 gives a length of 2
    // and false, and the 41 stands on its own.
    for (std::size_t i = 2; i < length; ++i) {
        if (i >= text.size() || (t[i] & 0xC0) != 0x80)
            return {i, false};
    }
    return {length, true};
}

} // namespace Halcyrune::Codec::FastUTF8
