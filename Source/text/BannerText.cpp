/*
 * Cleans, measures and shortens text for titles and banners. Both sanitizers go through the input
 * one sequence at a time: the banner one skips malformed bytes and folds spacing, while the title
 * one puts U+FFFD in their place and can stop at a byte limit. Measuring and shortening walk the
 * same grapheme clusters, so a text is cut by the widths it was measured with. Nothing is kept
 * between calls.
 */
#include "text/BannerText.h"

#include "text/UTF8.h"
#include "text/Width.h"

namespace Halcyrune::Title {

namespace detail {

// The index must lie inside the text. For E2 82 AC the lead leaves 2, then 0x82, then 0x20AC, with
// length 3.
DecodedCodePoint decodeBannerCodePoint(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80)
        return {lead, 1, true};
    std::uint32_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t smallest = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        // A stray continuation byte or a lead above F7 gives the default result, whose length of 1
        // lets callers move on.
        return {};
    }
    if (text.size() - at < length)
        return {};
    for (std::uint32_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 passes the lead test but
    // decodes to 0, below the smallest value of 0x80.
    if (value < smallest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return {};
    return {value, length, true};
}

int bannerCodePointWidth(std::uint32_t codePoint)
{
    if (codePoint < 0xA1)
        return 1;
    return Unicode::Width::forCodePoint(codePoint, Unicode::Width::AmbiguousWidth::Narrow);
}

} // namespace detail

namespace {

// Embeddings, overrides, isolates and marks: each can reorder the text around it on screen.
bool directionControl(std::uint32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Direction marks and invisible joiners that would let a text pretend to be something else.
bool droppedSilently(std::uint32_t c)
{
    return directionControl(c) || c == 0x200B || c == 0xFEFF;
}

bool droppedFromTitle(std::uint32_t c, C1Controls c1Controls)
{
    // Tabs and newlines vanish here without leaving a space: "a\tb" becomes "ab".
    return c < 0x20 || c == 0x7F || (c1Controls == C1Controls::dropped && c >= 0x80 && c <= 0x9F)
        || directionControl(c);
}

bool spacing(std::uint32_t c, LevelMarks levelMarks)
{
    return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029
        || (c == 0x203A && levelMarks == LevelMarks::on);
}

} // namespace

std::string sanitizedBannerText(std::string_view text, LevelMarks levelMarks)
{
    std::string result;
    result.reserve(text.size());
    bool pendingSpace = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const detail::DecodedCodePoint decoded = detail::decodeBannerCodePoint(text, at);
        const std::size_t start = at;
        at += decoded.length;
        if (!decoded.valid || droppedSilently(decoded.codePoint))
            continue;
        if (spacing(decoded.codePoint, levelMarks)) {
            // The space is only remembered, and is written before the next kept character. Leading
            // and trailing spacing therefore disappears: " a \n b " becomes "a b".
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace)
            result += ' ';
        pendingSpace = false;
        result.append(text.substr(start, decoded.length));
    }
    return result;
}

std::string sanitizedTitleText(std::string_view text, C1Controls c1Controls, std::size_t maximumBytes)
{
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(std::min(text.size(), maximumBytes));
    std::size_t at = 0;
    while (at < text.size()) {
        const auto [length, wellFormed] = Unicode::UTF8RepairDetail::sequenceAt(text.substr(at));
        const std::string_view kept = wellFormed ? text.substr(at, length) : replacement;
        at += length;
        if (wellFormed && droppedFromTitle(detail::decodeBannerCodePoint(kept, 0).codePoint, c1Controls))
            continue;
        // The result never exceeds the limit, so the subtraction cannot wrap. Stopping, rather
        // than skipping, keeps later and shorter characters from slipping in.
        if (kept.size() > maximumBytes - result.size())
            break;
        result.append(kept);
    }
    return result;
}

int bannerTextColumns(std::string_view text)
{
    int columns = 0;
    detail::forEachBannerCluster(text, [&](std::size_t, int width) {
        columns += width;
        return true;
    });
    return columns;
}

std::string boundedBannerText(std::string_view text, int columns)
{
    if (bannerTextColumns(text) <= columns)
        return std::string(text);
    std::size_t kept = 0;
    int taken = 0;
    detail::forEachBannerCluster(text, [&](std::size_t end, int width) {
        // Reaching the budget already stops, which leaves a column for the ellipsis: "abcdef" in 5
        // columns becomes "abcd…".
        if (taken + width >= columns)
            return false;
        taken += width;
        kept = end;
        return true;
    });
    std::string result(text.substr(0, kept));
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    result += "\xE2\x80\xA6";
    return result;
}

} // namespace Halcyrune::Title
