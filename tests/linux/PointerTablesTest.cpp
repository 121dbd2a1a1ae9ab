// The pointer's pure rules: buttons, cells under a point, the facts the session gets, dropped paths and
// what a link click does.

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "linux/LinkDispatch.h"
#include "linux/PointerInput.h"

namespace Halcyrune::Linux {
namespace {

using Input::PointerButton;

TEST(PointerTables, GdkButtonsMapToPointerButtonsAndTheRestToNone)
{
    // Both ends of the mapped ranges are covered, 1 to 3 and 8 to 11, with the numbers beside
    // them. Buttons 4 to 7 are what X11 uses for scrolling, so they must not come out as buttons a
    // program could see pressed.
    struct Case {
        unsigned gdk;
        PointerButton button;
    } const cases[] = {
        {1, PointerButton::left},     {2, PointerButton::middle},   {3, PointerButton::right},
        {8, PointerButton::button8},  {9, PointerButton::button9},  {10, PointerButton::button10},
        {11, PointerButton::button11}, {0, PointerButton::other},    {4, PointerButton::other},
        {5, PointerButton::other},    {6, PointerButton::other},    {7, PointerButton::other},
        {12, PointerButton::other},   {99, PointerButton::other},
    };
    for (Case const& c : cases)
        EXPECT_EQ(pointerButtonForGdk(c.gdk), c.button) << "GDK button " << c.gdk;
}

TEST(PointerTables, CellsUnderAPointUndoTheFramesScaleAndOffset)
{
    // The toolkit scale 2 doubles the point; the frame was drawn at half size 10 and 20 device pixels
    // in, so a point maps to ((2x - 10) / 0.5, (2y - 20) / 0.5) of the frame.
    FramePlacement const placement {2, 0.5f, 10, 20};
    // Worked through, x is (2 × 25 - 10) / 0.5 = 80 and y is (2 × 30 - 20) / 0.5 = 80. The scale
    // is undone after the offset is taken off; the other order would give 90 and 100.
    DevicePoint const point = framePointAt(placement, 25, 30);
    EXPECT_FLOAT_EQ(point.x, 80);
    EXPECT_FLOAT_EQ(point.y, 80);

    // With cells of 8 × 16, the point (80, 80) lies in column 80 / 8 = 10 and row 80 / 16 = 5.
    // Clamping works at both ends: (0, 0) maps to (-20, -40) and still gives cell 0, 0, while
    // (5000, 5000) gives the last of the 24 rows and 80 columns.
    CellMapping mapping;
    mapping.cellWidth = 8;
    mapping.cellHeight = 16;
    mapping.rows = 24;
    mapping.columns = 80;
    struct Case {
        double x;
        double y;
        std::int32_t row;
        std::int32_t column;
    } const cases[] = {
        {25, 30, 5, 10},     // (80, 80)
        {5, 10, 0, 0},       // exactly the frame's origin
        {0, 0, 0, 0},        // left of and above the frame: clamped
        {5 + 2.1, 10, 0, 1}, // 8.4 device pixels right of the origin: the second column
        {5000, 5000, 23, 79}, // beyond the grid: the last cell
    };
    for (Case const& c : cases) {
        CellPosition const cell = cellForFramePoint(framePointAt(placement, c.x, c.y), mapping);
        EXPECT_EQ(cell.row, c.row) << c.x << "," << c.y;
        EXPECT_EQ(cell.column, c.column) << c.x << "," << c.y;
    }

    // Without a terminal the column has no upper limit; a renderer's proportional column is used when
    // it gives one.
    CellMapping bare;
    // No cell width is set here, so 8000 giving column 1000 also pins the default width at 8
    // pixels.
    EXPECT_EQ(cellForFramePoint({8000, 0}, bare).column, 1000);
    // The row has to be settled before the column is asked for, because the callback receives it.
    // Here the row is 5, so the answer is 3, where plain division by the cell width would give 10.
    mapping.columnAt = [](std::int32_t row, double x) { return row == 5 ? 3 : std::int32_t(x / 8); };
    EXPECT_EQ(cellForFramePoint(point, mapping).column, 3);
}

TEST(PointerTables, APointerFactCarriesTheEventAsTheSessionReadsIt)
{
    PointerEvent event;
    event.kind = Input::PointerFact::Kind::motion;
    event.button = PointerButton::left;
    event.cell = {3, 7};
    event.columnPosition = 7.25;
    // The two button bits feed two separate facts below: that a button is held during the motion,
    // and the locator bits, 4 + 1 = 5. Shift and control must come through without alt or super
    // being set.
    event.state = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_BUTTON1_MASK | GDK_BUTTON3_MASK;
    event.pressCount = 0;
    event.viewOffset = 12;
    Input::PointerFact fact = pointerFactFor(event);
    EXPECT_EQ(fact.row, 3);
    EXPECT_EQ(fact.column, 7);
    EXPECT_EQ(fact.pixelX, -1) << "no pixels unless the program asked for them";
    EXPECT_EQ(fact.pixelY, -1);
    EXPECT_DOUBLE_EQ(fact.columnPosition, 7.25);
    // The event sets no row position, and the fact reports that as NaN, so it can't be mistaken
    // for row 0. NaN compares unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(fact.rowPosition));
    EXPECT_TRUE(fact.shift);
    EXPECT_TRUE(fact.control);
    EXPECT_FALSE(fact.alt);
    EXPECT_FALSE(fact.super);
    EXPECT_EQ(fact.clickCount, 1) << "an event without a count is one click";
    EXPECT_EQ(fact.viewportOffset, 12);
    EXPECT_TRUE(fact.buttonHeld) << "motion with a button held is a drag";
    EXPECT_EQ(fact.locatorModifiers, 5u) << "4 for the first button, 1 for the third";
    EXPECT_TRUE(fact.hintAllowed);
    EXPECT_FALSE(fact.forceSelection);

    // The same event is reused, so its state still carries both button bits. A press reports no
    // held button all the same: the flag depends on the kind of event as well as on the state.
    event.kind = Input::PointerFact::Kind::press;
    event.pixel = PixelPosition {9, 17};
    event.pressCount = 2;
    fact = pointerFactFor(event);
    EXPECT_EQ(fact.pixelX, 9);
    EXPECT_EQ(fact.pixelY, 17);
    EXPECT_EQ(fact.clickCount, 2);
    EXPECT_FALSE(fact.buttonHeld);
}

TEST(PointerTables, DroppedPathsAreShellWordsEachFollowedByASpace)
{
    std::vector<std::string> const paths {"/home/u/file.txt", "/home/u/my docs/a (1).txt", "/tmp/x;rm -rf y",
                                          "/p/ünï.md"};
    // Spaces, parentheses and the semicolon each get a backslash, so "/tmp/x;rm -rf y" stays one
    // word and not two commands. The bytes of "ünï" pass through as they are. The space after the
    // last path is part of the result.
    EXPECT_EQ(assembleDroppedPaths(paths),
              "/home/u/file.txt /home/u/my\\ docs/a\\ \\(1\\).txt /tmp/x\\;rm\\ -rf\\ y /p/ünï.md ");
    EXPECT_EQ(assembleDroppedPaths({}), "");
    // An empty path adds nothing, not even its space.
    EXPECT_EQ(assembleDroppedPaths({"", "/a"}), "/a ");
    EXPECT_EQ(assembleDroppedPaths({"/a'b\"c$d`e*f"}), "/a\\'b\\\"c\\$d\\`e\\*f ");
}

TEST(PointerTables, ADroppedPathHoldingAControlByteIsLeftOut)
{
    // A backslash before a newline or an escape does not keep a shell from acting on it.
    EXPECT_EQ(assembleDroppedPaths({"/tmp/a", "/tmp/evil\nrm -rf ~", "/tmp/b"}), "/tmp/a /tmp/b ");
    EXPECT_EQ(assembleDroppedPaths({"/tmp/\x1b[31m", "/tmp/del\x7f", "/tmp/tab\t"}), "");
}

TEST(PointerTables, LineReferencesOfFileLinks)
{
    // A column of 0 means that none was named. A second number after a colon is a column, while
    // one after a dash or comma is read and then not reported: "L12-14" gives 12 and 0. It must
    // still be valid, so "L12-0" and "L12-" refuse the whole fragment. A third number is ignored,
    // as in "L1:2:3". Nine digits are accepted and ten are not.
    struct Case {
        char const* fragment;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> reference;
    } const cases[] = {
        {"L12:5", std::pair {12u, 5u}},
        {"L12-14", std::pair {12u, 0u}},
        {"12", std::pair {12u, 0u}},
        {"l3,4", std::pair {3u, 0u}},
        {"L12:L5", std::pair {12u, 5u}},
        {"L1:2:3", std::pair {1u, 2u}},
        {"L007", std::pair {7u, 0u}},
        {"123456789", std::pair {123456789u, 0u}},
        {"section", std::nullopt},
        {"", std::nullopt},
        {"L", std::nullopt},
        {"L0", std::nullopt},
        {"L12-0", std::nullopt},
        {"L12-", std::nullopt},
        {"L12;5", std::nullopt},
        {"1234567890", std::nullopt},
        {"L12 ", std::nullopt},
    };
    for (Case const& c : cases) {
        std::optional<LineReference> const reference = parseLineReference(c.fragment);
        // This has to be an assertion that stops the test, since the expected value is
        // dereferenced below whenever a reference was parsed.
        ASSERT_EQ(reference.has_value(), c.reference.has_value()) << c.fragment;
        if (reference) {
            EXPECT_EQ(reference->line, c.reference->first) << c.fragment;
            EXPECT_EQ(reference->column, c.reference->second) << c.fragment;
        }
    }
}

TEST(PointerTables, FileURIsNameLocalPathsOfThisHostOnly)
{
    // The host may be absent, localhost or the name passed in, "builder", in any letter case. It
    // has to match whole, so "builde" fails, and a user, a port or a percent escape in it is
    // refused. In the path, escapes are decoded before control bytes are looked for: "%0a" is
    // refused just as a raw tab is. A query or a path without a leading slash gives no path
    // either.
    struct Case {
        char const* uri;
        std::optional<std::string> path;
    } const cases[] = {
        {"file://localhost/tmp/a%20b", "/tmp/a b"},
        {"file:///tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"FILE:///tmp/x", "/tmp/x"},
        {"file://LocalHost/tmp/x", "/tmp/x"},
        {"file://builder/tmp/x", "/tmp/x"},
        {"file://BUILDER/tmp/%C3%BC", "/tmp/ü"},
        {"file://otherhost/tmp/x", std::nullopt},
        {"file://builde/tmp/x", std::nullopt},
        {"file:///tmp/x?y", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file://user@localhost/tmp/x", std::nullopt},
        {"file://localhost:80/tmp/x", std::nullopt},
        {"file://local%68ost/tmp/x", std::nullopt},
        {"file://[::1]/tmp/x", std::nullopt},
        {"file:///tmp/%zz", std::nullopt},
        {"file:///tmp/%4", std::nullopt},
        {"file:///tmp/%0a", std::nullopt},
        {"file:///tmp/%7f", std::nullopt},
        {"file:///tmp/a\tb", std::nullopt},
        {"file:tmp/x", std::nullopt},
        {"http:///tmp/x", std::nullopt},
    };
    for (Case const& c : cases)
        EXPECT_EQ(decodeFileURIPath(c.uri, "builder"), c.path) << c.uri;
    EXPECT_EQ(decodeFileURIPath("file://[fe80::1]/x", "[fe80::1]"), "/x") << "brackets go on both sides";
    // The path is 5001 bytes long, and length alone is enough to refuse it.
    EXPECT_EQ(decodeFileURIPath("file:///" + std::string(5000, 'a'), "h"), std::nullopt);
}

TEST(PointerTables, FilesystemsWithoutUnixPermissions)
{
    // The list type is spelled out because the literals mix int and unsigned int, from which the
    // loop could not deduce one element type. In 64 bits the values above 0x7fffffff also stay
    // positive.
    for (std::int64_t type : std::initializer_list<std::int64_t> {0x4d44, 0x2011bab0, 0x5346544e, 0x7366746e, 0x517b, 0xfe534d42, 0xff534d42})
        EXPECT_TRUE(filesystemIgnoresPermissions(type)) << std::hex << type;
    for (std::int64_t type : std::initializer_list<std::int64_t> {0xef53 /* ext4 */, 0x9123683e /* btrfs */, 0x01021994 /* tmpfs */, 0})
        EXPECT_FALSE(filesystemIgnoresPermissions(type)) << std::hex << type;
}

// Gives a test its own directory on disk with a plain text file, whose name holds a space, and an
// executable, because the dispatch depends on what a path really names.
class LinkDispatchFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/halcyrune-links-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Links are dispatched by their real path. If the temporary directory were reached through
        // a symbolic link, the expected paths would differ from the results unless it is resolved
        // here.
        m_directory = std::filesystem::canonical(pattern);
        std::ofstream(m_directory / "a b.txt") << "text\n";
        std::ofstream(m_directory / "tool") << "#!/bin/sh\n";
        std::filesystem::permissions(m_directory / "tool", std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    // The name is pasted in without encoding, so callers write "%20" themselves and can append a
    // fragment or a query.
    std::string uriOf(std::string const& name) const { return "file://" + (m_directory / name).string(); }

    std::filesystem::path m_directory;
};

TEST_F(LinkDispatchFiles, LinksDispatchByWhatTheyName)
{
    std::string const text = (m_directory / "a b.txt").string();
    // The command is split into arguments and its placeholders are filled in, then the decoded
    // file path is added as the last argument. The path stays one argument despite its space. The
    // test only compares these arguments.
    std::string const handler = "/usr/bin/touch /T/opened-{line}-{column}";

    LinkDispatch dispatch = linkDispatchForURI("https://example.com/a?b#c", handler);
    EXPECT_EQ(dispatch.kind, LinkDispatch::Kind::open);
    EXPECT_EQ(dispatch.target, "https://example.com/a?b#c") << "other schemes go to the handler unchanged";
    EXPECT_TRUE(dispatch.lineHandlerArguments.empty());

    dispatch = linkDispatchForURI(uriOf("a%20b.txt"), handler);
    EXPECT_EQ(dispatch.kind, LinkDispatch::Kind::open);
    EXPECT_EQ(dispatch.target, uriOf("a%20b.txt")) << "the real path as a URI";
    EXPECT_TRUE(dispatch.lineHandlerArguments.empty()) << "no line named";

    dispatch = linkDispatchForURI(uriOf("a%20b.txt#L12:5"), handler);
    EXPECT_EQ(dispatch.lineHandlerArguments,
              (std::vector<std::string> {"/usr/bin/touch", "/T/opened-12-5", text}));
    // The range names no column, which parseLineReference reports as 0; the handler gets column 1
    // in its place.
    dispatch = linkDispatchForURI(uriOf("a%20b.txt#L12-14"), handler);
    EXPECT_EQ(dispatch.lineHandlerArguments,
              (std::vector<std::string> {"/usr/bin/touch", "/T/opened-12-1", text}));
    dispatch = linkDispatchForURI(uriOf("a%20b.txt#L12"), "");
    EXPECT_TRUE(dispatch.lineHandlerArguments.empty()) << "no handler configured";

    dispatch = linkDispatchForURI(uriOf("tool"), handler);
    EXPECT_EQ(dispatch.kind, LinkDispatch::Kind::reveal) << "a program is shown, never run";
    EXPECT_EQ(dispatch.target, (m_directory / "tool").string());

    // The path leaves the directory through ".." and enters it again, so it names the same folder.
    // A folder opens although directories normally carry execute bits too, unlike the program
    // above.
    dispatch = linkDispatchForURI("file://localhost" + m_directory.string() + "/../" + m_directory.filename().string(),
                                  handler);
    EXPECT_EQ(dispatch.kind, LinkDispatch::Kind::open) << "a folder opens";

    // For file links, a fragment that isn't a line reference cancels the link and doesn't fall
    // back to opening the file; this includes the empty one after a bare "#". The query that was
    // kept for https is refused here. The last entry shows that not every other scheme reaches the
    // handler.
    for (std::string const& nothing : {uriOf("a%20b.txt#section"), uriOf("a%20b.txt#"), uriOf("missing.txt"),
                                       "file://otherhost" + text, uriOf("a%20b.txt?y"),
                                       std::string("javascript:alert(1)")}) {
        dispatch = linkDispatchForURI(nothing, handler);
        EXPECT_EQ(dispatch.kind, LinkDispatch::Kind::nothing) << nothing;
        EXPECT_TRUE(dispatch.lineHandlerArguments.empty()) << nothing;
    }
}

} // namespace
} // namespace Halcyrune::Linux
