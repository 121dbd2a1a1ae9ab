/*
 * Sends OSC 7404 commands as bytes and compares the exact replies, covering placement, removal,
 * measuring, typography subscriptions and the font catalogue. Typography is adopted through a
 * direct call; each accepted adoption raises a counter that replies show as E and that requests
 * can name to be refused when outdated. Measurements are answered at once or, when the facts say
 * so, wait in the terminal's record until they are cancelled, repeated, timed out or made stale.
 * Replies are taken after each command, so every expectation holds just what that step caused.
 */
#include <gtest/gtest.h>

#include "media/RichTextCommands.h"
#include "media/RichTextTerminal.h"
#include "media/RichTextBlockTesting.h"
#include "media/RichTextTesting.h"

#include <string>
#include <vector>

namespace RichTextTesting {
namespace {

namespace RT = Halcyrune::RichText;

constexpr std::string_view richText = "{\\rtf1 rich text}";

// The cursor at 3;5 is row 2, column 4 counted from 0. A block of 12 by 2 therefore marks columns
// 4 to 15 on rows 2 and 3, 24 cells in all.
TEST(RichTextCommands, PlacesAndRemovesABlockWithStatusReplies)
{
    BlockTerminal t;
    t.feed("\x1b[3;5H");
    EXPECT_EQ(t.command("g=1:C=1:i=1:w=12:h=2:e=1", richText), status(1, "ok"));
    EXPECT_EQ(t.markedCells(0, 23), 24);
    for (int column = 4; column < 16; ++column)
        EXPECT_TRUE(t.marked(2, column) && t.marked(3, column)) << column;
    EXPECT_EQ(t.cursor(), (Halcyrune::Testing::TestTerminal::Cursor {2, 4, false}));

    EXPECT_EQ(t.command("a=d:i=1:e=1"), status(1, "ok"));
    EXPECT_EQ(t.markedCells(0, 23), 0);
    EXPECT_TRUE(t.blocks().empty());

    // Without C=1 the cursor goes below the block; without e=1 nothing is answered; BEL ends the reply
    // the way it ended the request.
    EXPECT_EQ(t.command("i=2:w=3:h=2", richText), "");
    // The cursor was still on row 2, so a block of two rows takes it to row 4, in the same column.
    EXPECT_EQ(t.cursor(), (Halcyrune::Testing::TestTerminal::Cursor {4, 4, false}));
    EXPECT_EQ(t.command("a=d:e=1:i=2", {}, true), status(2, "ok", "\a"));
}

// Each row runs on a new terminal with a valid document, so the keys alone cause the refusal. A
// refused command must leave neither a block nor a marked cell.
TEST(RichTextCommands, RefusedKeysAreSilentOrAnsweredByTheirStatus)
{
    struct Case {
        std::string_view keys;
        std::string expected;
    };
    // Builds 33 one-cell rectangles side by side. The expected word is invalid and not geometry,
    // although 1024 cells are wider than the screen, so the keys are judged before the place.
    std::string rectangles = "w=1024:h=1:i=4:e=1:r=";
    for (int n = 0; n < 33; ++n)
        rectangles += (n ? "," : "") + std::to_string(n) + ",0,1,1";
    // The first five are silent because they don't ask for a status. A repeated key is silent even
    // with e=1, as the row with two ids shows. E=5 is stale because a new terminal's counter is
    // still 0, and three numbers for r don't make up a rectangle of four.
    const std::vector<Case> cases = {
        {"w=12:h=2:", ""},
        {"w=12:w=3:h=2", ""},
        {"w=0:h=2", ""},
        {"", ""},
        {"i=4", ""},
        {"a=x:i=4:e=1", status(4, "invalid")},
        {"z=1:i=4:e=1", status(4, "unsupported")},
        {"a=c:i=9:e=1", status(9, "absent")},
        {"w=2:h=2:i=4:e=1:E=5", status(4, "stale")},
        {"w=2:h=2:i=4:e=1:p=1,2,3", status(4, "invalid")},
        {"w=8:h=2:i=4:e=1:r=0,0,4", status(4, "invalid")},
        {rectangles, status(4, "invalid")},
        {"w=2:h=2:i=4:i=5:e=1", ""},
        {"a=q:w=0:h=0:i=4:e=1:k=3", status(4, "invalid")},
        {"w=2:h=2:i=4:e=1:v=2", status(4, "invalid")},
        {"w=2:h=2:i=4:e=1:M=1", status(4, "invalid")},
        {"a=f:i=4:e=1:b=3", status(4, "invalid")},
    };
    for (const Case& c : cases) {
        BlockTerminal t;
        EXPECT_EQ(t.command(c.keys, richText), c.expected) << c.keys;
        EXPECT_TRUE(t.blocks().empty()) << c.keys;
        EXPECT_EQ(t.markedCells(0, 23), 0) << c.keys;
    }
}

TEST(RichTextCommands, ReadErrorsAndPlacementRefusalsHaveTheirWords)
{
    struct Case {
        std::string_view keys;
        std::string_view payload;
        std::string_view word;
    };
    // The first two payloads fail while being read: one isn't RTF, the other has an unknown
    // control word. The next two read well but are one column or one row larger than the 80 by 24
    // screen.
    const std::vector<Case> cases = {
        {"w=4:h=1:i=3:e=1", "plain text", "invalid"},
        {"w=4:h=1:i=3:e=1", "{\\rtf1\\nonsense x}", "unsupported"},
        {"w=81:h=1:i=3:e=1", "{\\rtf1 x}", "geometry"},
        {"w=80:h=25:i=3:e=1", "{\\rtf1 x}", "geometry"},
        {"w=4:h=1:i=3:e=1:k=9", "{\\rtf1 x}", "geometry"},
    };
    for (const Case& c : cases) {
        BlockTerminal t;
        EXPECT_EQ(t.command(c.keys, c.payload), status(3, c.word)) << c.keys << " " << c.payload;
    }
}

TEST(RichTextCommands, MeasuresAtOnceAndAnswersSubscriptions)
{
    BlockTerminal t;
    // Width and height of 0 ask for the document's own size: "abc def" has seven characters and
    // measures 7 by 1.
    const std::string measured = t.command("a=q:w=0:h=0:i=9", "{\\rtf1 abc def}");
    // Searching backwards from position 0 compares the beginning of the reply only; the parts
    // after it are looked up one by one.
    EXPECT_EQ(measured.rfind("\x1b]7404;a=r:i=9:f=1:w=7:h=1:n=1:", 0), 0u) << measured;
    EXPECT_NE(measured.find(":L=1:A=7:Q=0:"), std::string::npos) << measured;
    EXPECT_NE(measured.find("retained-bytes=1048576,retained-used=0,catalog-count=255,catalog-bytes=16212:R=7\x1b\\"),
        std::string::npos)
        << measured;
    EXPECT_EQ(measured.find("\x1b]", 1), std::string::npos) << "one reply only";

    // An empty document is measured too, as one free cell.
    EXPECT_EQ(t.command("a=q:w=0:h=0:i=8").rfind("\x1b]7404;a=r:i=8:f=1:w=1:h=1:", 0), 0u);

    // The request ends with BEL but the notification ends with ST, unlike a status reply, which
    // copies the ending.
    EXPECT_EQ(t.command("a=s:i=3:N=1", {}, true),
        "\x1b]7404;a=n:i=3:v=3:E=0:W=0:H=0:B=0:S=0:Q=0:K=0:F=0:T=2000\x1b\\");
    // The counter goes from 0 to 1, and the cell size is given in 64ths of a pixel: 10 by 20
    // pixels become 640 and 1280.
    RT::adoptTypography(*t, facts(0, 11), RT::TypographyAuthority::differentPointer);
    EXPECT_EQ(t.replies(), "\x1b]7404;a=n:i=3:v=3:E=1:W=640:H=1280:B=0:S=0:Q=0:K=0:F=0:T=2000\x1b\\");
    // Switching screens ends the subscription.
    t.feed("\x1b[?1049h");
    RT::adoptTypography(*t, facts(0, 12), RT::TypographyAuthority::differentPointer);
    EXPECT_EQ(t.replies(), "");
}

// Fills the waiting list and then empties it in every way the test's name gives, in an order that
// matters: ids 1 and 2 go first, so exactly 3 to 32 are left to time out.
TEST(RichTextCommands, WaitingMeasurementsEndBusyDuplicateTimedOutOrStale)
{
    BlockTerminal t;
    auto asynchronous = facts(0, 5);
    asynchronous->flags[1] = 1; // measurements are answered by another party
    RT::adoptTypography(*t, asynchronous, RT::TypographyAuthority::differentPointer);
    // No reply comes although e=1 is set, because the result is still awaited. Thirty-two requests
    // may wait; the next one is turned away as busy.
    for (int id = 1; id <= 32; ++id)
        ASSERT_EQ(t.command("a=q:w=0:h=0:e=1:i=" + std::to_string(id), "{\\rtf1 abc}"), "") << id;
    EXPECT_EQ(t.command("a=q:w=0:h=0:i=40:e=1", "{\\rtf1 abc}"), status(40, "busy"));

    // A repeated id fails the waiting request and drops the new one.
    EXPECT_EQ(t.command("a=q:w=0:h=0:i=1", "{\\rtf1 abc}"), status(1, "duplicate"));
    EXPECT_EQ(t.command("a=c:i=2:e=1"), status(2, "cancelled"));

    t.clock.ticks += 119;
    // Cancelling an unknown id without e=1 says nothing itself. It serves to make the terminal
    // look at the clock, and at 119 ticks nothing has expired.
    EXPECT_EQ(t.command("a=c:i=999"), "");
    t.clock.ticks += 1;
    std::string timedOut;
    for (int id = 3; id <= 32; ++id)
        timedOut += status(id, "timeout");
    // The tick before brought the wait to 120, so all thirty remaining requests expire together
    // and are answered in the order they were made.
    EXPECT_EQ(t.command("a=c:i=999"), timedOut);
    EXPECT_EQ(RT::existingRecord(*t)->pendingMeasurements.size(), 0u);

    for (int id = 50; id <= 51; ++id)
        ASSERT_EQ(t.command("a=q:w=0:h=0:e=1:i=" + std::to_string(id), "{\\rtf1 abc}"), "");
    // New typography would change the measured sizes, so waiting requests are ended instead of
    // being answered under the old facts.
    RT::adoptTypography(*t, facts(0, 6), RT::TypographyAuthority::differentPointer);
    EXPECT_EQ(t.replies(), status(50, "stale") + status(51, "stale"));
}

// The counter shows which adoptions took effect. With differentPointer the second call with the
// same pointer is ignored, leaving 1; with always both calls count, giving 3.
TEST(RichTextCommands, AdoptingTheSameFactsAgainDependsOnTheAuthority)
{
    BlockTerminal t;
    const std::shared_ptr<const RT::TypographyFacts> shared = facts(1);
    RT::adoptTypography(*t, shared, RT::TypographyAuthority::differentPointer);
    RT::adoptTypography(*t, shared, RT::TypographyAuthority::differentPointer);
    EXPECT_EQ(RT::existingRecord(*t)->typography.generation, 1u);
    RT::adoptTypography(*t, shared, RT::TypographyAuthority::always);
    RT::adoptTypography(*t, shared, RT::TypographyAuthority::always);
    EXPECT_EQ(RT::existingRecord(*t)->typography.generation, 3u);

    auto refused = facts(1);
    refused->cellHeight = 6401;
    // Facts with this cell height are refused even under always, so the counter stays where it
    // was.
    RT::adoptTypography(*t, refused, RT::TypographyAuthority::always);
    EXPECT_EQ(RT::existingRecord(*t)->typography.generation, 3u);

    // E is compared with the counter, not with the facts' own generation.
    EXPECT_EQ(t.command("w=2:h=1:i=6:e=1:E=7", richText), status(6, "stale"));
    EXPECT_EQ(t.command("w=2:h=1:i=6:e=1:E=3", richText), status(6, "ok"));
}

TEST(RichTextCommands, FontCatalogueIsListedPageByPageInHexadecimal)
{
    BlockTerminal t;
    EXPECT_EQ(t.command("a=f:i=5"), "\x1b]7404;a=f:i=5:v=3:E=0:F=0:b=0:n=0:t=0:s=unavailable;\x1b\\");
    EXPECT_EQ(t.command("a=f:i=5:e=1", "x"), status(5, "invalid"));

    auto catalogued = facts(0, 70);
    catalogued->catalogKind = 1;
    RT::adoptTypography(*t, catalogued, RT::TypographyAuthority::differentPointer);
    // The callback captures nothing, which lets it convert to a plain function pointer. The names
    // are static, so the views handed to the page stay valid after it returns.
    RT::installFontCatalog(*t, {[](void*, const RT::FontCatalogQuery& query, RT::FontCatalogPage& page) {
        static constexpr std::string_view families[] = {"Sans", "Serif", "Mono"};
        page.status = 0;
        page.total = 3;
        // The loop stops at the end of the list or of the requested page, whichever comes first:
        // offset 2 yields one name.
        for (std::uint32_t n = query.offset; n < 3 && n < query.offset + query.count; ++n)
            page.appendFamilyView(families[n]);
        return true;
    }, nullptr});
    // The two names are the bytes of Sans and Serif in hexadecimal. In the reply n counts the
    // names on this page and t those in the whole catalogue.
    EXPECT_EQ(t.command("a=f:i=6:n=2"), "\x1b]7404;a=f:i=6:v=3:E=1:F=1:b=0:n=2:t=3:s=ok;53616e73,5365726966\x1b\\");
    EXPECT_EQ(t.command("a=f:i=6:b=2:E=1", {}, true), "\x1b]7404;a=f:i=6:v=3:E=1:F=1:b=2:n=1:t=3:s=ok;4d6f6e6f\a");
    // One adoption has brought the counter to 1, so a request that names 2 is refused.
    EXPECT_EQ(t.command("a=f:i=6:b=2:E=2:e=1"), status(6, "stale"));
}

// Sets up a block, a waiting measurement and a subscription, so that the reset has one of each to
// drop. The record itself and its adopted facts must outlast it.
TEST(RichTextCommands, HardResetDropsBlocksAndWaitingRequestsButKeepsTheTypography)
{
    BlockTerminal t;
    auto asynchronous = facts(0, 5);
    asynchronous->flags[1] = 1;
    RT::adoptTypography(*t, asynchronous, RT::TypographyAuthority::differentPointer);
    t.command("w=4:h=1:C=1", richText);
    t.command("a=q:w=0:h=0:i=1:e=1", "{\\rtf1 abc}");
    t.command("a=s:i=2:N=1");
    // The literal is split because a c directly after the escape would be read as another
    // hexadecimal digit.
    t.feed("\x1b" "c");
    const RT::TerminalRecord* record = RT::existingRecord(*t);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->blocks.empty());
    EXPECT_TRUE(record->pendingMeasurements.empty());
    EXPECT_EQ(record->typographySubscriber, 0);
    EXPECT_EQ(record->typography.generation, 1u);
    EXPECT_NE(record->typography.facts, nullptr);
    EXPECT_EQ(t.markedCells(0, 23), 0);
}

} // namespace
} // namespace RichTextTesting

namespace RichTextTesting {
namespace {

// One line, a span per character, each character one cell of the facts below wide.
bool cellShaper(void*, const RT::Document& document, const RT::ShapeRequest&, const RT::TypographyFacts& shown,
    RT::ShapedText& out)
{
    // Positions are in 64ths of a pixel, so a cell 10 pixels wide counts 640.
    const std::int32_t cell = shown.cellWidth * 64;
    const auto length = static_cast<std::uint32_t>(document.text.size());
    (void)out.lines.tryPushBack({0, length, 0, shown.cellHeight * 64, shown.cellHeight * 48, 0,
        static_cast<std::int32_t>(length) * cell});
    // Span i covers one character and reaches from i to i + 1 cells; the third runs from 1280 to
    // 1920.
    for (std::uint32_t i = 0; i < length; ++i)
        (void)out.spans.tryPushBack({i, i + 1, 0, static_cast<std::int32_t>(i) * cell,
            static_cast<std::int32_t>(i + 1) * cell});
    return true;
}

TEST(RichTextCommands, ShapedMeasurementsSendTheirGraphemeRecordsFirst)
{
    BlockTerminal t;
    RT::adoptTypography(*t, facts(1), RT::TypographyAuthority::differentPointer);
    RT::installShaper(*t, {cellShaper, nullptr});
    const std::string replies = t.command("a=q:w=0:h=0:i=9:G=1", "{\\rtf1 abc}");
    // The numbers after G come in fives, one group per span in the order the shaper filled it:
    // first and last offset, line, left and right edge.
    const std::string records = "\x1b]7404;a=g:i=9:v=3:E=1:s=0:G=0,1,0,0,640,1,2,0,640,1280,2,3,0,1280,1920\x1b\\";
    EXPECT_EQ(replies.substr(0, records.size()), records);
    // The search starts where the records end and must match at once, so nothing stands between
    // the two replies.
    EXPECT_EQ(replies.find("\x1b]7404;a=r:i=9:f=7:w=3:h=1:", records.size()), records.size()) << replies;
    EXPECT_NE(replies.find(":Q=1:K=0:F=0:V=1:N=3:T=2000:"), std::string::npos) << replies;
    // Without G the records stay home.
    EXPECT_EQ(t.command("a=q:w=0:h=0:i=9", "{\\rtf1 abc}").rfind("\x1b]7404;a=r:i=9:", 0), 0u);
}

} // namespace
} // namespace RichTextTesting

namespace RichTextTesting {
namespace {

TEST(RichTextCommands, AdoptedTypographyReachesTheCellSizeReports)
{
    BlockTerminal t;
    // Both reports are requested in one batch, and their replies are expected in the same order.
    t.feed("\x1b]776;?\x1b\\\x1b]1337;ReportCellSize\x1b\\");
    EXPECT_EQ(t.replies(), "\x1b]776;8;16;14\x1b\\\x1b]1337;ReportCellSize=16;8\x1b\\");
    RT::adoptTypography(*t, facts(1), RT::TypographyAuthority::differentPointer);
    t.feed("\x1b]776;?\x1b\\\x1b]1337;ReportCellSize\x1b\\");
    // Ascent 800 of line height 1100 in a 16-pixel cell; the published cell is 10 by 20 pixels.
    EXPECT_EQ(t.replies(), "\x1b]776;8;16;12\x1b\\\x1b]1337;ReportCellSize=20;10\x1b\\");
}

} // namespace
} // namespace RichTextTesting
