/*
 * Feeds tables of byte strings to the Title helpers that prepare text for display and compares the
 * exact bytes or column counts that come back. Two tables cover cleaning: banner text gets its
 * spacing folded and malformed bytes dropped, while title text gets U+FFFD for malformed bytes and
 * obeys a byte limit. The other two cover measuring text in terminal columns and cutting it to a
 * column budget, where the measuring function also checks the cut. The cases are independent, and
 * a failure prints the input text.
 */
#include <gtest/gtest.h>

#include "text/BannerText.h"

#include <string>

using namespace Halcyrune;
using Title::LevelMarks;

namespace {

TEST(BannerText, SanitizingFoldsSpacingAndDropsInvisibleMarks)
{
    // Literals are split after a hex escape when the next letter is also a hex digit, as in "\x8B"
    // "b", because the escape would otherwise take in that letter.
    struct Case {
        std::string text;
        LevelMarks marks;
        std::string expected;
    } const cases[] = {
        {"  Build\tfinished \n\n  ok  ", LevelMarks::off, "Build finished ok"},
        {"Window \xE2\x80\xBA Tab 2", LevelMarks::on, "Window Tab 2"},
        {"Window \xE2\x80\xBA Tab 2", LevelMarks::off, "Window \xE2\x80\xBA Tab 2"},
        {"a\xE2\x80\x8B" "b", LevelMarks::off, "ab"},                          // U+200B keeps the letters together
        {"a\xE2\x80\x8D" "b", LevelMarks::off, "a\xE2\x80\x8D" "b"},           // U+200D is visible
        {"\xE2\x80\xAE" "evil\xE2\x81\xA6", LevelMarks::off, "evil"},          // direction overrides go
        {"\xE0\x41", LevelMarks::off, "A"},                                    // truncated sequence dropped
        {"\xC0\x80", LevelMarks::off, ""},                                     // overlong NUL dropped
        {"\xED\xA0\x80x", LevelMarks::off, "x"},                               // surrogate dropped
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\x7F", LevelMarks::off, "a b c"},        // NEL, line separator, DEL
        {"\xC2\xA0", LevelMarks::off, "\xC2\xA0"},                             // no-break space is visible
    };
    for (const auto& c : cases)
        EXPECT_EQ(Title::sanitizedBannerText(c.text, c.marks), c.expected) << c.text;
}

TEST(BannerText, TitlesAreValidWithoutControlsOrDirectionMarks)
{
    using Title::C1Controls;
    constexpr std::size_t unbounded = std::string::npos;
    // The replacement takes three bytes in UTF-8, and all three count against the limit: "ab" plus
    // one replacement is 5 bytes, so a limit of 4 leaves just "ab".
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        C1Controls c1;
        // Counts bytes of output, not characters or columns. A character that doesn't fit whole is
        // left out, so the result can be shorter than the limit.
        std::size_t limit;
        std::string expected;
    } const cases[] = {
        {"bad\xFF\xFEtitle", C1Controls::kept, unbounded, "bad" + fffd + fffd + "title"},
        {"\xE0\x41", C1Controls::kept, unbounded, fffd + "A"},                     // one per maximal subpart
        {"a\tb\x7F" "c\x1B", C1Controls::kept, unbounded, "abc"},                  // C0 and DEL go
        {"a\xC2\x85" "b", C1Controls::kept, unbounded, "a\xC2\x85" "b"},           // for the reports
        {"a\xC2\x85" "b\xC2\x9F", C1Controls::dropped, unbounded, "ab"},          // never shown
        {"\xE2\x80\xAE" "evil\xE2\x81\xA6\xD8\x9C", C1Controls::kept, unbounded, "evil"},
        {"a\xE2\x80\x8D" "b \xC2\xA0", C1Controls::dropped, unbounded, "a\xE2\x80\x8D" "b \xC2\xA0"},
        {"ab\xE2\x82\xAC", C1Controls::kept, 4, "ab"},                             // cut before the euro sign
        {"ab\xFF", C1Controls::kept, 4, "ab"},                                     // and before a replacement
        {"ab\xE2\x80\xAE" "cd", C1Controls::kept, 4, "abcd"},                      // dropped marks take no room
    };
    for (const auto& c : cases)
        EXPECT_EQ(Title::sanitizedTitleText(c.text, c.c1, c.limit), c.expected) << c.text;
}

TEST(BannerText, ColumnsCountClustersAndEmojiPresentation)
{
    // Columns follow neither bytes nor code points: e with its combining accent is three bytes and
    // two code points but fills one column.
    struct Case {
        std::string text;
        int columns;
    } const cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xE4\xB8\xAD", 2},                   // U+4E2D
        {"e\xCC\x81", 1},                      // e + combining acute
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},       // U+2764 U+FE0F
        {"\xE2\x9D\xA4", 1},                   // without the selector
        {"\xC2\xB1", 1},                       // ambiguous counts one
        {"\xFF", 1},                           // a stray byte stands for U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(Title::bannerTextColumns(c.text), c.columns) << c.text;
}

TEST(BannerText, BoundingCutsWholeClustersBelowTheBudget)
{
    struct Case {
        std::string text;
        // The budget includes the ellipsis, which takes one column. Three wide characters need 6
        // columns, so a budget of 5 keeps two of them (4) plus the ellipsis. Spaces left just
        // before the cut are removed as well.
        int budget;
        std::string expected;
    } const cases[] = {
        {"abcdefghij", 5, "abcd\xE2\x80\xA6"},
        {"ab    cdefghij", 5, "ab\xE2\x80\xA6"},
        {"abcde", 5, "abcde"},
        {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", 5, "\xE4\xB8\xAD\xE4\xB8\xAD\xE2\x80\xA6"},
        {"a", 0, "\xE2\x80\xA6"},
        {"", 0, ""},
        {"xe\xCC\x81yz", 3, "xe\xCC\x81\xE2\x80\xA6"}, // the accent stays with its letter
    };
    for (const auto& c : cases) {
        const std::string bounded = Title::boundedBannerText(c.text, c.budget);
        EXPECT_EQ(bounded, c.expected) << c.text << " to " << c.budget;
        // Text that has to be cut still ends in the ellipsis, so "a" with budget 0 gives one
        // column and the bound can't go below 1.
        if (Title::bannerTextColumns(c.text) > 0) {
            EXPECT_LE(Title::bannerTextColumns(bounded), std::max(c.budget, 1)) << c.text;
        }
    }
}

} // namespace
