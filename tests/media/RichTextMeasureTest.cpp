/*
 * Checks measured sizes against sums done by hand, then puts a scripted shaper in place of a real
 * one. Measuring lays the text out in units and rounds up to whole cells, with a zero width or
 * height in the request meaning free. The shaper is passed as a function with a context pointer,
 * so the FakeShaper object has to outlive the calls that use it. It records each text it is given,
 * which lets a test see the shortened copies tried for an ellipsis.
 */
#include "RichTextTesting.h"

#include "media/RichTextMeasure.h"

#include <string>
#include <vector>

// Measurement of documents, and layouts that come from a front end's shaper: adopted when its answer holds
// together, refused otherwise, and the ellipsis cut searched by shaping shortened copies.

namespace {

namespace RT = Halcyrune::RichText;
using RichTextTesting::document;
using RichTextTesting::facts;
using RichTextTesting::lay;

TEST(RichTextMeasure, SizesInCells)
{
    const RT::PublishedTypography none;
    // The free width is that of the whole line, 7 cells, and the minimum width that of the longest
    // word, 3.
    const RT::Document words = document("{\\rtf1 abc def}");
    const RT::Measurement free = RT::measure(words, {}, none);
    EXPECT_EQ(free.width, 7u);
    EXPECT_EQ(free.height, 1u);
    ASSERT_TRUE(free.minimumWidth.has_value());
    EXPECT_EQ(*free.minimumWidth, 3u);
    EXPECT_EQ(free.exact, 0);
    EXPECT_EQ(free.shaped, 0);

    // An empty document still takes one cell each way, but has no word to give a minimum width.
    const RT::Measurement empty = RT::measure(document("{\\rtf1}"), {}, none);
    EXPECT_EQ(empty.width, 1u);
    EXPECT_EQ(empty.height, 1u);
    EXPECT_FALSE(empty.minimumWidth.has_value());

    RT::ShapeRequest narrow;
    narrow.width = 5;
    const RT::Measurement wrapped = RT::measure(words, narrow, none);
    EXPECT_EQ(wrapped.width, 3u);
    EXPECT_EQ(wrapped.height, 2u);
    EXPECT_EQ(wrapped.visibleLines, 2u);
    // Line ends are exclusive and count the trailing space, so the first is 4 although the line
    // measures 3.
    ASSERT_EQ(wrapped.lineEnds.size(), 2u);
    EXPECT_EQ(wrapped.lineEnds[0], 4u);
    EXPECT_EQ(wrapped.lineEnds[1], 7u);
    EXPECT_EQ(*wrapped.minimumWidth, 3u);

    // A wide character is a word of its own.
    const RT::Measurement wide = RT::measure(document("{\\rtf1 ab\xE4\xB8\x80\xE4\xB8\x80 c}"), {}, none);
    EXPECT_EQ(wide.width, 8u);
    EXPECT_EQ(*wide.minimumWidth, 2u);

    // The width comes from "abcd", although that line lies below the single row: hidden lines
    // count towards the width.
    RT::ShapeRequest shortBox;
    shortBox.height = 1;
    const RT::Measurement paragraphs = RT::measure(document("{\\rtf1 ab\\par abcd}"), shortBox, none);
    EXPECT_EQ(paragraphs.width, 4u);
    EXPECT_EQ(paragraphs.complete, 0);
}

TEST(RichTextMeasure, TypographyAndInsets)
{
    // These values are set only to show that they reach the measurement. The generation reported
    // is the 3 given to the published typography.
    auto faces = facts(4, 11);
    faces->gridFactors[0] = 700;
    faces->flags[1] = 1;
    faces->catalogKind = 2;
    const RT::PublishedTypography published {faces, 3, {}, {}};
    RT::ShapeRequest request;
    request.insets = {1, 2, 3, 4};
    // Table advances of 1000 per half-point at 24 half-points: 24000 units, cells of 640 × 64 units.
    const RT::Measurement m = RT::measure(document("{\\rtf1 abc}"), request, published);
    // The text's 72000 units and 6 points of side insets make 96576, which rounds up to 3 columns.
    // In height, 26400 and 4 points make 42784, which rounds up to one row.
    EXPECT_EQ(m.width, static_cast<std::uint32_t>((3 * 24000 + 6 * 4096 + 40959) / 40960));
    EXPECT_EQ(m.height, static_cast<std::uint32_t>((24 * 1100 + 4 * 4096 + 81919) / 81920));
    EXPECT_EQ(m.exact, 1);
    EXPECT_EQ(m.cellWidth, 640);
    EXPECT_EQ(m.gridFactor, 700);
    EXPECT_EQ(m.flags[1], 1);
    EXPECT_EQ(m.catalogKind, 2);
    EXPECT_EQ(m.typographyGeneration, 3u);
    // The text is a single word, so the insets must be part of the minimum width as well for the
    // two to agree.
    EXPECT_EQ(*m.minimumWidth, m.width);
}

TEST(RichTextMeasure, HugeTextClampsToTheLargestBlock)
{
    const auto faces = facts(12);
    const RT::PublishedTypography published {faces, 1, {}, {}};
    std::string rtf = "{\\rtf1\\fs1000 ";
    // The line would need far more than 1024 columns, so the width stops there. The height of
    // 1,100,000 units is about 13.4 rows and rounds up to 14.
    for (int i = 0; i < 4096; ++i)
        rtf += "\xE4\xB8\x80";
    rtf += "}";
    RT::ShapeRequest clip;
    clip.overflow = RT::Overflow::clip;
    const RT::Measurement m = RT::measure(document(rtf), clip, published);
    EXPECT_EQ(m.width, 1024u);
    EXPECT_EQ(m.height, static_cast<std::uint32_t>((1000 * 1100 + 81919) / 81920));
    EXPECT_EQ(*m.minimumWidth, 50u); // each wide character a word of 2,048,000 units

    // A word wider than the widest block asks for the widest block.
    const RT::Measurement word = RT::measure(document("{\\rtf1\\fs1000 " + std::string(50, 'a') + "}"), {}, published);
    EXPECT_EQ(*word.minimumWidth, 1024u);
}

// A shaper written from the contract: every character a span of a fixed advance, lines wrapped at the
// box, one cell high. It can be told to answer with lines that do not hold together.
struct FakeShaper {
    std::int64_t advance = 640 * 64;
    bool broken = false;
    std::vector<std::u32string> shaped;

    static bool call(void* context, const RT::Document& text, const RT::ShapeRequest& request,
        const RT::TypographyFacts& facts, RT::ShapedText& out)
    {
        auto* self = static_cast<FakeShaper*>(context);
        // Keeps a copy of the text for the test to look at after the call.
        self->shaped.emplace_back(text.text.begin(), text.text.end());
        const std::int64_t cellHeight = std::int64_t {facts.cellHeight} * 64;
        const std::int64_t box = std::int64_t {request.width} * facts.cellWidth * 64;
        std::int64_t x = 0;
        std::uint32_t lineStart = 0;
        // The number of lines already stored is the index of the line being closed, and so gives
        // its top. Start and x are then reset for the next line.
        auto closeLine = [&](std::uint32_t end) {
            const std::int32_t top = static_cast<std::int32_t>(out.lines.size() * cellHeight);
            (void)out.lines.tryPushBack(RT::ShapedLine {lineStart, end, top, static_cast<std::int32_t>(cellHeight),
                static_cast<std::int32_t>(cellHeight * 4 / 5), 0, static_cast<std::int32_t>(x)});
            lineStart = end;
            x = 0;
        };
        for (std::uint32_t i = 0; i < text.text.size(); ++i) {
            // The second condition keeps at least one character on a line, or a box narrower than
            // one advance would produce empty lines. The line is closed before the span is stored,
            // so the span gets the new line's index.
            if (x + self->advance > box && i > lineStart)
                closeLine(i);
            (void)out.spans.tryPushBack(RT::ShapedSpan {i, i + 1, static_cast<std::uint32_t>(out.lines.size()),
                static_cast<std::int32_t>(x), static_cast<std::int32_t>(x + self->advance)});
            x += self->advance;
        }
        // Closes the last line if it holds any text; an empty document gets no lines at all.
        if (lineStart < text.text.size())
            closeLine(static_cast<std::uint32_t>(text.text.size()));
        // A first line that does not start at 0 is enough for the answer to be refused.
        if (self->broken && !out.lines.empty())
            out.lines[0].top = 1;
        return true;
    }
};

TEST(RichTextShapedLayout, AdoptsAnAnswerThatHoldsTogether)
{
    const auto faces = facts(2);
    FakeShaper shaper;
    // Seven characters at one cell each in 3 columns make lines of 3, 3 and 1.
    const RT::Document text = document("{\\rtf1 abcdefg}");
    RichTextTesting::LayParameters p {.columns = 3, .rows = 4, .facts = faces.get(), .shaper = {&FakeShaper::call, &shaper}};
    const RT::Layout layout = lay(text, p);
    EXPECT_EQ(layout.shaped, 1);
    ASSERT_EQ(layout.lineCount, 3u);
    EXPECT_EQ(layout.line(1).start, 3u);
    EXPECT_EQ(layout.spans.size(), 7u);
    const std::int64_t cell = 640 * 64;
    // This point lies on the second line, in its second span, so it hits character 3 + 1 = 4. The
    // caret again goes to the nearer side of the span.
    EXPECT_EQ(layout.characterAt(cell + 10, 20 * 64 * 64 + 5), 4u);
    EXPECT_EQ(layout.caretAt(cell + cell * 3 / 4, 20 * 64 * 64 + 5), 5u);
    EXPECT_EQ(layout.caretAt(cell + cell / 4, 20 * 64 * 64 + 5), 4u);
    EXPECT_EQ(layout.characterAt(10 * cell, 0), 2u); // right of the spans: the nearest
    auto geometry = RT::geometryOf(layout);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->spans.size(), 7u);

    RT::ShapeRequest request;
    request.width = 3;
    const RT::Measurement m = RT::measure(text, request, {faces, 1, {}, {&FakeShaper::call, &shaper}});
    EXPECT_EQ(m.shaped, 1);
    EXPECT_EQ(m.height, 3u);
    EXPECT_EQ(m.geometry.lines.size(), 3u);

    // The parameters point at this same shaper, so the flag takes effect in the next layout. When
    // its answer is refused, layout falls back on the table: 122880 units hold five letters of
    // 24000, which leaves two for a second line.
    shaper.broken = true;
    const RT::Layout refused = lay(text, p);
    EXPECT_EQ(refused.shaped, 0);
    EXPECT_EQ(refused.lineCount, 2u); // the builder's own five table advances a line
}

TEST(RichTextShapedLayout, EllipsisSearchesTheLongestCut)
{
    const auto faces = facts(2);
    FakeShaper shaper;
    // Two letters and the ellipsis fill the 3 columns exactly, and a third letter would need a
    // fourth. The cut also falls where the bold run begins, so the kept text ends with the plain
    // run.
    const RT::Document text = document("{\\rtf1 ab{\\b cdefghij}}");
    const RT::Layout layout = lay(text, {.columns = 3, .rows = 1, .overflow = RT::Overflow::ellipsis,
        .facts = faces.get(), .shaper = {&FakeShaper::call, &shaper}});
    EXPECT_EQ(layout.shaped, 1);
    EXPECT_EQ(layout.visibleLength, 2u);
    EXPECT_EQ(layout.elidedLength, 2u);
    EXPECT_EQ(layout.line(0).end, 2u);
    EXPECT_EQ(layout.line(0).ellipsisWidth, 640 * 64);
    EXPECT_EQ(layout.complete, 0);
    bool triedTheCut = false;
    for (const std::u32string& shaped : shaper.shaped)
        triedTheCut = triedTheCut || shaped == U"ab\u2026";
    EXPECT_TRUE(triedTheCut);

    // The ellipsis takes the formatting of the last run kept.
    auto copy = RT::elidedDocument(text, 4);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(std::u32string(copy->text.begin(), copy->text.end()), U"abcd\u2026");
    ASSERT_EQ(copy->runs.size(), 2u);
    EXPECT_EQ(copy->runs[1].length, 3u);
    EXPECT_EQ(copy->runs[1].style, RT::boldStyle);
    auto nothingKept = RT::elidedDocument(text, 0);
    ASSERT_EQ(nothingKept->runs.size(), 1u);
    EXPECT_EQ(nothingKept->runs[0].length, 1u);
}

} // namespace
