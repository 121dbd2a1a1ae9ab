// The self-tests' shared routines that need no device: the oracle's verdict over two frames, the
// difference summary, the visible-row reader, a search without a session and the checks of "--smoke"
// and "--smoke-grid".

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "selftests/ImageOracle.h"
#include "screen/HistoryClearing.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {
namespace {

// Every byte gets the same value, alpha included. Widening width first keeps the product in
// std::size_t instead of int.
RgbaFrame solidFrame(int width, int height, std::uint8_t value)
{
    return RgbaFrame {std::vector<std::uint8_t>(std::size_t(width) * height * 4, value), width, height};
}

// Flattens a verdict into one string in line order, with "E " before a line meant for the error
// stream and "O " before the others, so that a single comparison covers both wording and
// destination.
std::string joined(OracleVerdict const& verdict)
{
    std::string text;
    for (ReportLine const& line : verdict.lines)
        text += (line.toError ? "E " : "O ") + line.text + "\n";
    return text;
}

TEST(ImageOracle, VerdictOverTwoFrames)
{
    struct Case {
        char const* what;
        RgbaFrame gpu;
        int tolerance;
        int status;
        char const* lastLine;
    };
    RgbaFrame const cpu = solidFrame(4, 3, 100);
    auto withDelta = [&](int delta) {
        RgbaFrame frame = cpu;
        // Byte 17 is 4 * 4 + 1, the second channel of pixel 4, which lies at (0,1) in a frame 4
        // wide. One byte of the 48 differs, hence the "1 / 48" expected below.
        frame.pixels[17] = std::uint8_t(100 + delta);
        return frame;
    };
    // A frame passes while its largest difference stays within the tolerance. The last case goes
    // down to 98, so a difference of -2 must count by its size and not slip under a tolerance of
    // 1.
    Case const cases[] = {
        {"identical", cpu, 0, 0, "O t: PASS"},
        {"delta 1 at tolerance 0", withDelta(1), 0, 1, "O t: FAIL"},
        {"delta 1 at tolerance 1", withDelta(1), 1, 0, "O t: PASS"},
        {"delta 2 at tolerance 0", withDelta(2), 0, 1, "O t: FAIL"},
        {"delta 2 at tolerance 1", withDelta(-2), 1, 1, "O t: FAIL"},
    };
    for (Case const& c : cases) {
        std::map<std::string, std::size_t> written;
        // The writer callback stands in for the disk: it records each path with its byte count and
        // returns true, which the judge takes as a file written.
        OracleVerdict const verdict
            = judgeOracleFrames("t", cpu, c.gpu, c.tolerance, [&](std::string const& path, std::span<std::uint8_t const> bytes) {
                  written[path] = bytes.size();
                  return true;
              });
        EXPECT_EQ(verdict.status, c.status) << c.what;
        ASSERT_FALSE(verdict.lines.empty()) << c.what;
        EXPECT_EQ("O " + verdict.lines.back().text, c.lastLine) << c.what;
        // Both pictures are handed over whether the verdict is a pass or a failure.
        EXPECT_EQ(written.size(), 2u) << c.what;
        EXPECT_TRUE(written.count("/tmp/t.png") && written.count("/tmp/t-cpu.png")) << c.what;
        std::string const text = joined(verdict);
        EXPECT_EQ(verdict.lines.front().text, "t: wrote /tmp/t.png (4x3)") << c.what;
        EXPECT_NE(text.find("O t: CPU sha256 = "), std::string::npos) << c.what;
        bool const same = c.gpu.pixels == cpu.pixels;
        // Byte-identical PNGs pass on their digests alone: no difference count.
        EXPECT_EQ(text.find("RGBA bytes differ") == std::string::npos, same) << c.what;
        if (!same) {
            // Taken from the frame's own byte, so the case at 98 expects "2", without a sign.
            int const delta = std::abs(int(c.gpu.pixels[17]) - 100);
            EXPECT_NE(text.find("t: 1 / 48 RGBA bytes differ, max |delta| = " + std::to_string(delta)),
                std::string::npos)
                << text;
            // The note about a difference of 1 follows the tolerance, not the outcome: it is
            // expected in the passing and in the failing case at tolerance 1.
            EXPECT_EQ(text.find("may differ by 1 a channel") != std::string::npos, c.tolerance == 1) << text;
        }
    }
}

TEST(ImageOracle, SizeMismatchWritesNothing)
{
    int writes = 0;
    // The frames differ by one row, 384 against 385. A tolerance of 1 applies to channel values
    // and does not excuse a size, and the writer's counter must stay at 0.
    OracleVerdict const verdict = judgeOracleFrames("NAME", solidFrame(640, 384, 0), solidFrame(640, 385, 0), 1,
        [&](std::string const&, std::span<std::uint8_t const>) { return ++writes, true; });
    EXPECT_EQ(verdict.status, 1);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(joined(verdict), "E NAME: size mismatch CPU 640x384 vs GPU 640x385\n");

    // A file that does not open is passed over: no "wrote" line, the verdict stands.
    OracleVerdict const unwritten = judgeOracleFrames("n", solidFrame(2, 2, 7), solidFrame(2, 2, 7), 0,
        [](std::string const&, std::span<std::uint8_t const>) { return false; });
    EXPECT_EQ(unwritten.status, 0);
    EXPECT_EQ(unwritten.lines.size(), 3u) << joined(unwritten);
}

TEST(ImageOracle, DescribeDifference)
{
    std::vector<std::uint8_t> const empty;
    std::vector<std::uint8_t> const tenByThree(10 * 3 * 4, 0);
    std::vector<std::uint8_t> atPixel23 = tenByThree;
    // With 10 pixels to a row, pixel 23 is (3,2). Two of its channels change, yet it counts as one
    // pixel.
    atPixel23[23 * 4 + 0] = 9;
    atPixel23[23 * 4 + 3] = 255;
    std::vector<std::uint8_t> spread = tenByThree;
    // The offsets are set out of order on purpose: the pixel reported first must be the first in
    // row order, and the box must span x 1 to 8 and y 0 to 2 over all three.
    spread[1 * 4 + 1] = 1; // (1,0)
    spread[28 * 4 + 2] = 2; // (8,2)
    spread[14 * 4 + 2] = 3; // (4,1)
    struct Case {
        // References avoid copying the frames. The temporary vector in the table below stays alive
        // as long as the array, because brace initialization of an aggregate extends its lifetime.
        std::vector<std::uint8_t> const& first;
        std::vector<std::uint8_t> const& second;
        char const* result;
    } const cases[] = {
        {empty, empty, "identical"},
        {tenByThree, tenByThree, "identical"},
        {tenByThree, empty, "sizes differ"},
        {empty, std::vector<std::uint8_t>(4, 0), "sizes differ"},
        {tenByThree, atPixel23, "1 px differ in x 3..3 y 2..2, first (3,2) gtk 0,0,0,0 ours 9,0,0,255"},
        {tenByThree, spread, "3 px differ in x 1..8 y 0..2, first (1,0) gtk 0,0,0,0 ours 0,1,0,0"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(describeDifference(c.first, c.second, 10), c.result);
}

TEST(ImageOracle, VisibleRowText)
{
    Terminal terminal;
    resize(terminal, 4, 10, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    std::string feed;
    // The line break goes before each line but the first, so no empty row follows L13. Fourteen
    // lines on 4 rows leave exactly 10 in the history, which the offsets below count on.
    for (int line = 0; line < 14; ++line)
        feed += (line ? "\r\n" : "") + std::string("L") + char('0' + line / 10) + char('0' + line % 10);
    VT::processBytes(&terminal, feed);
    ASSERT_EQ(Screen::scrollbackCount(&terminal), 10);
    struct Case {
        int offset;
        int row;
        char const* text;
    } const cases[] = {
        {0, 0, "L10???"}, // never-written cells read as "?"
        {0, 3, "L13???"},
        {3, 0, "L07???"}, // scrolled back 3 over 10 history lines: row 0 is history line 7
        {3, 3, "L10???"},
        {50, 0, "L00???"}, // the offset stops at the history
        {-4, 0, "L10???"},
        {0, 4, "??????"}, // past the bottom
        {0, -1, "??????"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(visibleRowText(terminal, c.offset, c.row, 6), c.text) << c.offset << " " << c.row;

    VT::processBytes(&terminal, "\x1b[4;1Hab  \xc3\xa9");
    // A written blank reads as a blank, U+00E9 as "?"; past the columns the cells are blank.
    EXPECT_EQ(visibleRowText(terminal, 0, 3, 6), "ab  ??");
    // Twelve characters from a row of ten columns: four written ones, "?" for U+00E9, five for
    // cells never written and two for columns 10 and 11, which do not exist.
    EXPECT_EQ(visibleRowText(terminal, 0, 3, 12), "ab  ????????");

    // On the alternate screen the view offset is left out.
    VT::processBytes(&terminal, "\x1b[?1049h\x1b[Halt");
    // The "H" in the feed ends the cursor-home sequence, so the text is "alt". Had the offset of 3
    // applied, history line L07 would show here.
    EXPECT_EQ(visibleRowText(terminal, 3, 0, 6), "alt???");
}

TEST(ImageOracle, SmokeVerdicts)
{
    // A search without a session finds nothing and is not marked finished.
    Search::Status const none = runSearchAndWait(nullptr, nullptr, 0);
    EXPECT_EQ(none.generation, 0u);
    EXPECT_EQ(none.matchCount, 0);
    EXPECT_EQ(none.activeOrdinal, -1);
    EXPECT_EQ(none.revealOffset, -1);
    EXPECT_EQ(none.complete, 0);
    EXPECT_EQ(none.invalidPattern, 0);

    EXPECT_TRUE(smokeCentreHolds(13, 115, 128, 255));
    EXPECT_FALSE(smokeCentreHolds(200, 115, 128, 255)); // red-dominated
    EXPECT_FALSE(smokeCentreHolds(13, 115, 128, 254)); // translucent
    // Only green changes from the accepted colour, so blue and alpha alone do not carry the check.
    EXPECT_FALSE(smokeCentreHolds(13, 13, 128, 255));

    std::vector<std::uint8_t> frame(4 * 5, 0);
    EXPECT_FALSE(frameHasText(frame));
    EXPECT_FALSE(frameHasText(std::vector<std::uint8_t>(4, 9))); // one pixel is blank
    // Byte 15 is the alpha of pixel 3; a difference there does not count as text.
    frame[4 * 3 + 3] = 200; // alpha only
    EXPECT_FALSE(frameHasText(frame));
    // Byte 18 is the blue of pixel 4, the last one. A step of 1 in one colour channel is enough,
    // and the search has to reach the end of the frame.
    frame[4 * 4 + 2] = 1;
    EXPECT_TRUE(frameHasText(frame));
}

} // namespace
} // namespace Halcyrune::App
