// The per-cell link map a capture writes beside the cells: which cells carry a link, which lie in the
// hovered span, and which links are of a kind of their own.

#include <gtest/gtest.h>

#include <string>

#include "rendering/FrameCapture.h"
#include "screen/Hyperlinks.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Rendering {
namespace {

using Halcyrune::Testing::TestTerminal;

struct LinkMapCapture {
    TerminalFrameInputs frame;
    TerminalSnapshotOptions options;
    CellMetrics metrics;
    GlyphSlotGeometry geometry;

    // The kinds of a row as digits; "-" when the frame carries no map.
    std::string row(TestTerminal& t, int row)
    {
        EXPECT_TRUE(frame.capture(*t, options, metrics, geometry, CapturedRowRefresh {}, {}));
        const BuildInputs& in = frame.inputs();
        if (!in.linkCellMap)
            return "-";
        std::string kinds;
        for (int column = 0; column < in.columns; ++column)
            kinds += char('0' + in.linkCellMap[std::size_t(row) * std::size_t(in.columns) + std::size_t(column)]);
        return kinds;
    }
};

// Prints "ab", three cells linked to the URI, then "cd", as an OSC 8 link does.
void feedLinkedText(TestTerminal& t, const std::string& uri)
{
    t.feed("ab");
    Attributes::Hyperlinks::intern(&*t, "", uri);
    t.feed("xyz");
    Attributes::Hyperlinks::intern(&*t, "", "");
    t.feed("cd");
}

TEST(LinkCellMap, LinkedCellsAreMarkedOnlyWithLinkDecoration)
{
    TestTerminal t(2, 10);
    feedLinkedText(t, "https://example.com/");
    LinkMapCapture capture;
    EXPECT_EQ(capture.row(t, 0), "-");
    capture.options.linkDecoration = 1;
    EXPECT_EQ(capture.row(t, 0), "0011100000");
    EXPECT_EQ(capture.row(t, 1), "0000000000");
    capture.options.linkDecoration = 0;
    EXPECT_EQ(capture.row(t, 0), "-");
}

TEST(LinkCellMap, SchemesGiveKindsOfTheirOwn)
{
    struct Case {
        const char* uri;
        bool perKind;
        const char* kinds;
    };
    const Case cases[] = {
        {"https://example.com/", true, "0011100000"},
        {"FILE:/tmp/x", true, "0033300000"},
        {"FILE:/tmp/x", false, "0011100000"},
        {"mailto:someone@example.com", true, "0044400000"},
        {"mailto:someone@example.com", false, "0011100000"},
        {"halcyrune://settings", false, "0055500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + (c.perKind ? " per kind" : ""));
        TestTerminal t(1, 10);
        feedLinkedText(t, c.uri);
        LinkMapCapture capture;
        capture.options.linkDecoration = 1;
        capture.options.perKindLinkStyling = c.perKind;
        EXPECT_EQ(capture.row(t, 0), c.kinds);
    }
}

TEST(LinkCellMap, TheHoveredSpanMarksItsCells)
{
    TestTerminal t(3, 10);
    feedLinkedText(t, "https://example.com/");
    t.feed("\r\nsee link\r\n");
    feedLinkedText(t, "halcyrune://x");
    LinkMapCapture capture;
    capture.options.linkDecoration = 1;
    // A link found in the text has no id: every cell of its span is hovered.
    capture.options.hoverActive = true;
    capture.options.hoveredLinkId = 0;
    capture.options.hoverFirstRow = 1;
    capture.options.hoverLastRow = 1;
    capture.options.hoverFirstColumn = 4;
    capture.options.hoverLastColumn = 7;
    EXPECT_EQ(capture.row(t, 0), "0011100000");
    EXPECT_EQ(capture.row(t, 1), "0000222200");

    // A span whose text no longer matches its digest is not shown hovered.
    capture.options.hoverTextDigest = 12345;
    EXPECT_EQ(capture.row(t, 1), "0000000000");
    EXPECT_FALSE(capture.frame.hoverAppliedAtLastCapture());

    // Over a declared link only the cells of that link in the span are hovered; the program's own scheme
    // becomes its hovered kind.
    capture.options.hoverTextDigest = 0;
    const std::uint16_t ownLink = capture.frame.inputs().cells[2 * 10 + 2].linkID;
    ASSERT_NE(ownLink, 0);
    capture.options.hoveredLinkId = ownLink;
    capture.options.hoverFirstRow = 0;
    capture.options.hoverLastRow = 2;
    capture.options.hoverFirstColumn = 0;
    capture.options.hoverLastColumn = 9;
    capture.options.hoverRowStartColumn = 0;
    capture.options.hoverRowEndColumn = -1;
    EXPECT_EQ(capture.row(t, 0), "0011100000");
    EXPECT_EQ(capture.row(t, 2), "0066600000");
    EXPECT_TRUE(capture.frame.hoverAppliedAtLastCapture());
}

} // namespace
} // namespace Halcyrune::Rendering
