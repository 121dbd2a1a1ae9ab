#pragma once

// Text that programs send for titles, notifications and banners, made safe and short for one line of
// limited width: sanitizing drops invisible direction and joining marks and folds all spacing into single
// spaces; bounding cuts at whole grapheme clusters and ends the text with an ellipsis. Titles keep their
// spacing but lose controls and direction marks, and always come out as valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace Halcyrune::Title {

// 1: the level separator U+203A counts as spacing (banner place lines); 0: it is a character.
enum class LevelMarks : std::uint8_t {
    off = 0,
    on = 1,
};

std::string sanitizedBannerText(std::string_view text, LevelMarks levelMarks);

// Whether a title keeps the C1 controls U+0080 to U+009F. The terminal keeps them for its hexadecimal
// title reports; the window never shows them.
enum class C1Controls : std::uint8_t {
    kept = 0,
    dropped = 1,
};

// A title the toolkit can take: ill-formed sequences become U+FFFD, and C0 controls, DEL and the
// direction controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) are dropped. The result
// holds at most maximumBytes bytes, cut before the first character that would not fit whole.
std::string sanitizedTitleText(
    std::string_view text, C1Controls c1Controls, std::size_t maximumBytes = std::string_view::npos);

// Display columns: ambiguous characters count one, a cluster with U+FE0F two.
int bannerTextColumns(std::string_view text);

// The text unchanged when it fits the budget; otherwise its leading clusters that stay below the
// budget, without trailing spaces, followed by "…".
std::string boundedBannerText(std::string_view text, int columns);

namespace detail {

// Calls visit(endOffset, width) once per grapheme cluster, in order; visit returns false to stop.
// Malformed bytes stand for U+FFFD, one per byte.
template <typename Visit>
void forEachBannerCluster(std::string_view text, Visit&& visit);

// One decoded code point and the bytes it took; valid is false for a byte that starts no well-formed
// sequence (length 1).
struct DecodedCodePoint {
    std::uint32_t codePoint = 0;
    std::uint32_t length = 1;
    bool valid = false;
};
DecodedCodePoint decodeBannerCodePoint(std::string_view text, std::size_t at);

// The width of a code point inside a banner cluster.
int bannerCodePointWidth(std::uint32_t codePoint);

} // namespace detail
} // namespace Halcyrune::Title

#include "text/GraphemeBreak.h"

#include <algorithm>

namespace Halcyrune::Title::detail {

template <typename Visit>
void forEachBannerCluster(std::string_view text, Visit&& visit)
{
    constexpr std::uint32_t variationSelector16 = 0xFE0F;
    Unicode::GraphemeState state;
    std::uint32_t previous = 0;
    bool open = false;
    bool emoji = false;
    int width = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const DecodedCodePoint decoded = decodeBannerCodePoint(text, at);
        const std::uint32_t codePoint = decoded.valid ? decoded.codePoint : 0xFFFD;
        if (open && !Unicode::graphemeExtends(state, previous, codePoint)) {
            if (!visit(at, width))
                return;
            open = false;
        }
        if (!open) {
            Unicode::graphemeStateReset(state, codePoint);
            open = true;
            emoji = false;
            width = 0;
        }
        if (codePoint == variationSelector16)
            emoji = true;
        width = std::max(width, bannerCodePointWidth(codePoint));
        if (emoji)
            width = std::max(width, 2);
        previous = codePoint;
        at += decoded.length;
    }
    if (open)
        visit(at, width);
}

} // namespace Halcyrune::Title::detail
