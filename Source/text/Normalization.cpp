/*
 * Converts text between Unicode normalisation forms. normalizeUTF8 turns bytes into code points,
 * hands them to normalizeCodePoints and encodes the result again. In between, every code point is
 * fully decomposed, combining marks are sorted by class, and the composed forms then join pairs
 * again. That order matters: sorting must see the marks that decomposition releases, and
 * composition decides what is blocked from marks already in class order. The table lookups are
 * binary searches, so the tables must stay sorted by their keys.
 */
#include "text/Normalization.h"

#include <algorithm>

#include "text/UTF8.h"
#include "text/UnicodeTables.h"

namespace Halcyrune::Unicode {

namespace {

constexpr std::uint32_t hangulBase = 0xAC00;
constexpr std::uint32_t hangulLast = 0xD7A3;
constexpr std::uint32_t leadingBase = 0x1100;
constexpr std::uint32_t vowelBase = 0x1161;
constexpr std::uint32_t trailingBase = 0x11A7;
constexpr std::uint32_t vowelCount = 21;
// Counts "no trailing consonant" as value 0, which is why trailingBase lies one below the first
// real trailing consonant, 0x11A8.
constexpr std::uint32_t trailingCount = 28;

// Bytes that are not UTF-8 travel through normalisation as values no table knows.
constexpr std::uint32_t rawByteMarker = 0x80000000;

// Appends the full decomposition of cp to out. It recurses until a code point has no usable
// mapping, so the mapping table must not contain cycles.
void decomposeInto(std::uint32_t cp, bool compatible, std::vector<std::uint32_t>& out)
{
    if (cp >= hangulBase && cp <= hangulLast) {
        // Hangul is split by arithmetic instead of a table. For U+D55C, s is 10588: 10588 / 588 =
        // 18 gives 0x1112, the remainder 4 / 28 = 0 gives 0x1161, and 10588 % 28 = 4 gives 0x11AB.
        const std::uint32_t s = cp - hangulBase;
        out.push_back(leadingBase + s / (vowelCount * trailingCount));
        out.push_back(vowelBase + (s % (vowelCount * trailingCount)) / trailingCount);
        if (s % trailingCount != 0)
            out.push_back(trailingBase + s % trailingCount);
        return;
    }
    const detail::DecompMapping* begin = detail::decompMappings;
    const detail::DecompMapping* end = begin + detail::decompMappingCount;
    const detail::DecompMapping* it = std::lower_bound(begin, end, cp,
        [](const detail::DecompMapping& m, std::uint32_t value) { return m.codePoint < value; });
    // A compatibility mapping counts as no mapping in the canonical forms, so the code point is
    // kept as it is.
    if (it == end || it->codePoint != cp || (it->compatibility && !compatible)) {
        out.push_back(cp);
        return;
    }
    for (std::uint32_t i = 0; i < it->length; ++i)
        decomposeInto(detail::decompData[it->start + i], compatible, out);
}

// Returns the single code point that the pair joins into, or 0 when there is none.
std::uint32_t compose(std::uint32_t starter, std::uint32_t next)
{
    if (starter >= leadingBase && starter <= 0x1112 && next >= vowelBase && next <= 0x1175)
        return hangulBase + ((starter - leadingBase) * vowelCount + (next - vowelBase)) * trailingCount;
    // Only a syllable without a trailing consonant can take one, hence the remainder test. For
    // example, 0xD558 followed by 0x11A8 + 3 gives 0xD558 + 4 = 0xD55C.
    if (starter >= hangulBase && starter <= hangulLast && (starter - hangulBase) % trailingCount == 0
        && next >= 0x11A8 && next <= 0x11C2)
        return starter + (next - trailingBase);
    const detail::CompositionPair* begin = detail::compositionPairs;
    const detail::CompositionPair* end = begin + detail::compositionPairCount;
    const detail::CompositionPair* it = std::lower_bound(begin, end, std::pair{starter, next},
        [](const detail::CompositionPair& p, std::pair<std::uint32_t, std::uint32_t> key) {
            return p.first < key.first || (p.first == key.first && p.second < key.second);
        });
    if (it != end && it->first == starter && it->second == next)
        return it->composite;
    return 0;
}

// A stable insertion sort of each run of marks by combining class. Code points of class 0 neither
// move nor let a mark pass them.
void canonicalOrder(std::vector<std::uint32_t>& text)
{
    for (std::size_t i = 1; i < text.size(); ++i) {
        const std::uint8_t c = detail::combiningClass(text[i]);
        if (c == 0)
            continue;
        const std::uint32_t moving = text[i];
        std::size_t j = i;
        while (j > 0) {
            const std::uint8_t before = detail::combiningClass(text[j - 1]);
            // Stopping at an equal class keeps such marks in their original order, which is
            // significant. Classes 230, 220 become 220, 230, while 230, 230 stay put.
            if (before == 0 || before <= c)
                break;
            text[j] = text[j - 1];
            --j;
        }
        text[j] = moving;
    }
}

// Compacts the text in place: out is the write position and never passes the read position i, so
// no unread code point is overwritten.
void canonicalCompose(std::vector<std::uint32_t>& text)
{
    if (text.empty())
        return;
    std::size_t out = 1;
    bool haveStarter = detail::combiningClass(text[0]) == 0;
    std::size_t starterAt = 0;
    int lastClass = haveStarter ? 0 : 256;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const std::uint32_t x = text[i];
        const std::uint8_t h = detail::combiningClass(x);
        const bool adjacent = starterAt + 1 == out;
        // A mark reaches the starter if nothing kept lies between them, or if the last kept mark
        // has a lower class. After a kept mark of class 220, one of class 230 may still join, but
        // a second 220 is blocked.
        if (haveStarter && (adjacent || (lastClass != 0 && lastClass < h))) {
            const std::uint32_t composite = compose(text[starterAt], x);
            if (composite != 0) {
                // The joined code point is dropped and lastClass stays as it was, because only
                // marks that remain in the text can block later ones.
                text[starterAt] = composite;
                continue;
            }
        }
        text[out++] = x;
        lastClass = h;
        if (h == 0) {
            haveStarter = true;
            starterAt = out - 1;
        }
    }
    text.resize(out);
}

} // namespace

namespace detail {

std::uint8_t combiningClass(std::uint32_t cp)
{
    const ClassRange* begin = combiningClassRanges;
    const ClassRange* end = begin + combiningClassRangeCount;
    // Finds the first range that starts after cp, so the range before it is the only one that can
    // contain cp. Code points outside the ranges get class 0.
    const ClassRange* it = std::upper_bound(begin, end, cp,
        [](std::uint32_t value, const ClassRange& range) { return value < range.first; });
    return (it != begin && cp <= (it - 1)->last) ? (it - 1)->value : 0;
}

} // namespace detail

// An unknown name gives nullopt rather than None, so callers can tell a bad word from "none".
std::optional<NormalizationForm> normalizationFormFromName(std::string_view name)
{
    struct Alias {
        std::string_view word;
        NormalizationForm form;
    };
    static constexpr Alias aliases[] = {
        {"none", NormalizationForm::None}, {"off", NormalizationForm::None}, {"nfc", NormalizationForm::NFC},
        {"nfd", NormalizationForm::NFD},   {"nfkc", NormalizationForm::NFKC}, {"nfkd", NormalizationForm::NFKD},
    };
    for (const Alias& alias : aliases) {
        if (detail::tokenMatches(name, alias.word, false))
            return alias.form;
    }
    return std::nullopt;
}

void normalizeCodePoints(std::vector<std::uint32_t>& codePoints, NormalizationForm form)
{
    if (form == NormalizationForm::None)
        return;
    // ASCII is the same in all forms, so such text skips the allocation and the passes below.
    if (std::all_of(codePoints.begin(), codePoints.end(), [](std::uint32_t cp) { return cp < 0x80; }))
        return;
    const bool compatible = form == NormalizationForm::NFKC || form == NormalizationForm::NFKD;
    std::vector<std::uint32_t> result;
    result.reserve(codePoints.size() * 2);
    for (std::uint32_t cp : codePoints)
        decomposeInto(cp, compatible, result);
    canonicalOrder(result);
    if (form == NormalizationForm::NFC || form == NormalizationForm::NFKC)
        canonicalCompose(result);
    codePoints = std::move(result);
}

std::string normalizeUTF8(std::string_view text, NormalizationForm form)
{
    if (form == NormalizationForm::None || text.empty())
        return std::string(text);
    std::vector<std::uint32_t> codePoints;
    codePoints.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto [length, ok] = UTF8RepairDetail::sequenceAt(text.substr(at));
        if (!ok) {
            // Only one byte is consumed, so decoding resumes at the very next one. Byte 0xFF
            // becomes 0x800000FF, which lies beyond the Unicode range and cannot collide with a
            // decoded code point.
            codePoints.push_back(rawByteMarker | static_cast<std::uint8_t>(text[at]));
            ++at;
            continue;
        }
        UTF8Decoder decoder;
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < length; ++i)
            utf8Feed(decoder, static_cast<std::uint8_t>(text[at + i]), cp);
        codePoints.push_back(cp);
        at += length;
    }
    normalizeCodePoints(codePoints, form);
    std::string out;
    out.reserve(text.size());
    for (std::uint32_t cp : codePoints) {
        // The marker bit tells a raw byte from a code point; the low eight bits restore the byte
        // exactly.
        if (cp & rawByteMarker)
            out += static_cast<char>(cp & 0xFF);
        else
            appendUTF8(out, cp);
    }
    return out;
}

} // namespace Halcyrune::Unicode
