/*
 * Checks how snapshot command-line options become a settings object, how feed text is decoded into
 * bytes, and how the options are merged into a configuration document. The parser tests go through
 * a helper that puts the output and configuration paths first, so each case lists just what it
 * adds; an empty optional means the command line was refused. The document test goes one stage
 * further: parsed options and a file's text are composed into new text, which the preferences
 * parser then reads back. The cases share no state and need no order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/SnapshotOptions.h"
#include "preferences/Reader.h"
#include "preferences/Values.h"

using namespace Halcyrune;
using App::SnapshotOptions;

namespace {

// The options of `extra` after the two that every drawable command line needs.
std::optional<SnapshotOptions> parse(std::vector<char const*> extra)
{
    // The required pairs come first so that `extra` can still replace or remove them: a trailing
    // "--snapshot" with no value undoes the "out.png" given here.
    std::vector<char const*> arguments = {"--snapshot", "out.png", "--config", "u.toml"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return App::parseSnapshotOptions(arguments);
}

} // namespace

TEST(SnapshotOptions, DefaultsDrawAnEightyByTwentyFourGridAtScaleTwo)
{
    std::optional<SnapshotOptions> const options = parse({});
    // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(options);
    EXPECT_EQ(options->outputPath, "out.png");
    EXPECT_EQ(options->configPath, "u.toml");
    EXPECT_EQ(options->columns, 80);
    EXPECT_EQ(options->rows, 24);
    EXPECT_EQ(options->deviceScale, 2);
    EXPECT_EQ(options->reflowFromColumns, 0);
    // Colours are held as one number, two hexadecimal digits each for red, green and blue, so
    // 0x33ff66 is the "#33ff66" that the composed document carries.
    EXPECT_EQ(options->tekBeamColor, 0x33ff66u);
    EXPECT_EQ(options->tekBackgroundColor, 0x0a0a0au);
    EXPECT_FALSE(options->feedFilePath);
    EXPECT_FALSE(options->searchQuery);
    EXPECT_FALSE(options->selectRect);
    EXPECT_FALSE(options->backgroundImagePath);
}

TEST(SnapshotOptions, RefusedCommandLines)
{
    // `why` is printed when a row is wrongly accepted, since the arguments alone would not say
    // which rule was broken.
    struct Row {
        std::vector<char const*> arguments;
        char const* why;
    };
    // No row for --select-rect sets a grid size, so its bounds come from the default 80 by 24: row
    // 24 and column 80 are each one past the last valid index, 23 and 79. The fields run row,
    // column, row, column. 4294967376 is 2^32 + 80, so a parser that narrowed before checking the
    // range would take it for a valid 80.
    Row const rows[] = {
        {{"--columns", "1"}, "one column"},
        {{"--columns", "0"}, "no columns"},
        {{"--columns", "1025"}, "beyond the largest grid"},
        {{"--columns", "80x"}, "trailing letter"},
        {{"--columns", ""}, "empty number"},
        {{"--columns", " 80"}, "leading blank"},
        {{"--columns", "4294967376"}, "wraps around to 80 in 32 bits"},
        {{"--rows", "99999999999999999999"}, "does not fit at all"},
        {{"--rows", "1"}, "one row"},
        {{"--reflow-from-columns", "1"}, "reflow width of one"},
        {{"--reflow-from-columns", "-40"}, "negative reflow width"},
        {{"--reflow-from-columns", "2000"}, "reflow width beyond the largest grid"},
        {{"--view-offset", "-1"}, "negative view offset"},
        {{"--device-scale", "2x"}, "device scale with a letter"},
        {{"--tek-beam", "#GG0000"}, "not hexadecimal"},
        {{"--tek-bg", "12345"}, "five digits"},
        {{"--tek-bg", "#1234567"}, "seven digits"},
        {{"--tek-bg", "##123456"}, "two number signs"},
        {{"--tek-color-mode", "2"}, "colour mode other than 0 or 1"},
        {{"--bg-opacity", "0.5x"}, "opacity with a letter"},
        {{"--bg-opacity", ""}, "empty opacity"},
        {{"--bg-opacity", "nan"}, "not a number"},
        {{"--bg-image", ""}, "empty image path"},
        {{"--bg-image-mode", "zoom"}, "unknown image mode"},
        {{"--padding-x", "3pt"}, "padding with a unit"},
        {{"--snapshot-backend", "x"}, "unknown backend"},
        {{"--select-rect", "0,0,0"}, "three fields"},
        {{"--select-rect", "0,0,0,4,5"}, "five fields"},
        {{"--select-rect", "0,0,0,x"}, "field that is no number"},
        {{"--select-rect", "0,0,24,4"}, "row below the grid"},
        {{"--select-rect", "0,-1,0,4"}, "column left of the grid"},
        {{"--select-rect", "0,0,0,80"}, "column right of the grid"},
        {{"--select-points", "0,0,1"}, "three points"},
        {{"--select-points", "0,0,1,1x"}, "point with a letter"},
        {{"--feed"}, "feed without its text"},
        {{"--columns"}, "columns without a value"},
        {{"--nonsense"}, "no such option"},
        {{"out2.png"}, "a bare argument"},
        {{"--snapshot"}, "output path taken away by a trailing option"},
        {{"--config"}, "configuration taken away by a trailing option"},
    };
    for (Row const& row : rows)
        EXPECT_FALSE(parse(row.arguments)) << row.why;

    // These two call the parser directly because parse() would supply the very option that has to
    // be absent.
    char const* const withoutOutput[] = {"--config", "u.toml"};
    EXPECT_FALSE(App::parseSnapshotOptions(withoutOutput));
    char const* const withoutConfig[] = {"--snapshot", "out.png"};
    EXPECT_FALSE(App::parseSnapshotOptions(withoutConfig));
}

TEST(SnapshotOptions, ValuesAsTheyAreRead)
{
    // "--search" has to stay last, as anything after it would become its value. "--scale" is given
    // "abc" to show that its value does not make the command line fail.
    std::optional<SnapshotOptions> const options = parse({"--columns", "132", "--rows", "2", "--device-scale", "9",
        "--reflow-from-columns", "40", "--view-offset", "3", "--tek-beam", "AbCdEf", "--tek-bg", "#010203",
        "--tek-color-mode", "1", "--tek-glow", "--bg-opacity", "0.5", "--bg-image", "i.png", "--bg-image-mode", "Tile",
        "--bg-image-opacity", "0.25", "--padding-x", "3", "--padding-y", "1e1", "--scale", "abc", "--unfocused",
        "--clear-to-mark", "--draws-sized-text", "--select-rect", "1,2,0,131", "--select-points", "0.5,1,2.25,0",
        "--snapshot-backend", "linux", "--feed", "A\\r\\n", "--feed-file", "f.bin", "--search"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->columns, 132);
    EXPECT_EQ(options->rows, 2);
    // A scale above the range is brought down to 4, not refused, unlike a column count that is too
    // large.
    EXPECT_EQ(options->deviceScale, 4);
    EXPECT_EQ(options->reflowFromColumns, 40);
    EXPECT_EQ(options->viewOffset, 3);
    // The number sign is optional and the digits may be in either case.
    EXPECT_EQ(options->tekBeamColor, 0xabcdefu);
    EXPECT_EQ(options->tekBackgroundColor, 0x010203u);
    EXPECT_TRUE(options->tekColorMode);
    EXPECT_TRUE(options->tekGlow);
    // 0.5 and 0.25 are exact in binary, so comparing with EXPECT_EQ needs no tolerance.
    EXPECT_EQ(options->backgroundOpacity, 0.5);
    EXPECT_EQ(options->backgroundImagePath, "i.png");
    EXPECT_EQ(options->backgroundImageMode, Rendering::BackgroundImageMode::Tile);
    EXPECT_EQ(options->backgroundImageOpacity, 0.25);
    EXPECT_EQ(options->horizontalPadding, 3.0);
    EXPECT_EQ(options->verticalPadding, 10.0);
    EXPECT_TRUE(options->unfocused);
    EXPECT_TRUE(options->clearToMark);
    EXPECT_TRUE(options->drawsSizedText);
    // Column 131 is valid because the bounds follow the 132 columns given in the same command
    // line. The start row 1 lies below the end row 0, and the corners are kept as given, not
    // sorted. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(options->selectRect, (App::SnapshotSelectRect {1, 2, 0, 131}));
    EXPECT_EQ(options->selectPoints, (App::SnapshotSelectPoints {0.5, 1, 2.25, 0}));
    // The feed is already decoded here: the argument held a backslash and a letter for each
    // escape, and the option holds the control bytes.
    EXPECT_EQ(options->feed, "A\r\n");
    EXPECT_EQ(options->feedFilePath, "f.bin");
    // A trailing "--search" leaves no query rather than refusing the command line.
    EXPECT_FALSE(options->searchQuery);
}

TEST(SnapshotOptions, LaterOccurrencesReplaceEarlierOnes)
{
    std::optional<SnapshotOptions> const options = parse({"--columns", "100", "--columns", "40", "--device-scale", "0",
        "--tek-color-mode", "1", "--tek-color-mode", "0", "--feed-file", "a", "--feed-file"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->columns, 40);
    // The lower end is clamped as well: 0 becomes 1.
    EXPECT_EQ(options->deviceScale, 1);
    EXPECT_FALSE(options->tekColorMode);
    // A trailing "--feed-file" clears the earlier "a", since the missing value replaces it like
    // any later occurrence.
    EXPECT_FALSE(options->feedFilePath);
}

TEST(SnapshotOptions, AValueIsTakenWhateverItLooksLike)
{
    // Each option takes the next argument unseen, so "--columns" is feed text and "--unfocused" is
    // the query, and neither acts as an option.
    std::optional<SnapshotOptions> const options = parse({"--feed", "--columns", "--search", "--unfocused"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->feed, "--columns");
    EXPECT_EQ(options->searchQuery, "--unfocused");
    EXPECT_FALSE(options->unfocused);
}

TEST(SnapshotFeed, Escapes)
{
    struct Row {
        char const* text;
        // A std::string because the "\\0" row expects a NUL byte, at which a plain character
        // pointer would end and compare as empty.
        std::string bytes;
    };
    // "\\x" takes one or two hexadecimal digits: "\\x4g" gives byte 4 and then a plain g. With no
    // digit after it, or with an unknown letter, the backslash stays in the output. Decoding runs
    // left to right, so in "\\\\n" the first backslash uses up the second and the n stays a
    // letter, not a line feed.
    Row const rows[] = {
        {"\\0", std::string(1, '\0')},
        {"\\a", "\a"},
        {"\\b", "\b"},
        {"\\t", "\t"},
        {"\\n", "\n"},
        {"\\v", "\v"},
        {"\\f", "\f"},
        {"\\r", "\r"},
        {"\\e[c", "\x1b[c"},
        {"\\\\", "\\"},
        {"\\x41", "A"},
        {"\\x4a\\x4A", "JJ"},
        {"\\x4g", "\x04g"},
        {"\\x4", "\x04"},
        {"\\xff", "\xff"},
        {"\\q", "\\q"},
        {"\\x", "\\x"},
        {"\\xg1", "\\xg1"},
        {"end\\", "end\\"},
        {"\\\\n", "\\n"},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (Row const& row : rows)
        EXPECT_EQ(App::decodeFeed(row.text), row.bytes) << row.text;
}

TEST(SnapshotDocument, OverridesAreWrittenIntoTheFilesText)
{
    std::optional<SnapshotOptions> const plain = parse({});
    ASSERT_TRUE(plain);
    std::string const file = "# mine\n[font]\nfamily = \"GNU Unifont\"\n\n[tek]\nbeam_color = \"#ffffff\"\n";
    std::optional<std::string> const untouched = App::composeSnapshotDocument(*plain, file);
    ASSERT_TRUE(untouched);
    // The text is parsed back instead of compared, so the test fixes what the settings mean and
    // not how the document is laid out.
    Preferences::Values values;
    std::istringstream in(*untouched);
    ASSERT_TRUE(Preferences::parse(in, values, Preferences::ParseMode::WholeDocument));
    EXPECT_EQ(values.fontFamily, "GNU Unifont");
    // The colours are always written, so the file's own beam colour gives way to the default.
    EXPECT_EQ(values.tekBeamColor, "#33ff66");
    EXPECT_EQ(values.tekBackgroundColor, "#0a0a0a");
    EXPECT_FALSE(values.tekGlowVectors);
    EXPECT_FALSE(values.tekColorMode);
    EXPECT_FALSE(values.appearancePaddingLeft);
    EXPECT_FALSE(values.appearanceBackgroundOpacity);
    // The comment outlives the composition, so the user's text must be carried through and not
    // rebuilt from parsed values.
    EXPECT_NE(untouched->find("# mine"), std::string::npos);

    std::optional<SnapshotOptions> const given
        = parse({"--bg-opacity", "0.75", "--tek-glow", "--tek-color-mode", "1", "--tek-beam", "#ABCDEF", "--padding-x",
            "3.5", "--padding-y", "100", "--bg-image", "i.png", "--bg-image-mode", "center"});
    ASSERT_TRUE(given);
    std::optional<std::string> const written = App::composeSnapshotDocument(*given, file);
    ASSERT_TRUE(written);
    // Fresh values, so nothing read from the first document can satisfy the checks on the second.
    Preferences::Values overridden;
    std::istringstream again(*written);
    ASSERT_TRUE(Preferences::parse(again, overridden, Preferences::ParseMode::WholeDocument));
    EXPECT_EQ(overridden.appearanceBackgroundOpacity, 0.75);
    EXPECT_EQ(overridden.tekGlowVectors, true);
    EXPECT_EQ(overridden.tekColorMode, 1);
    // The case changes because the colour passes through a number: "#ABCDEF" is stored as 0xabcdef
    // and written out in lower case.
    EXPECT_EQ(overridden.tekBeamColor, "#abcdef");
    // One horizontal padding sets both left and right, as the vertical one sets both top and
    // bottom.
    EXPECT_EQ(overridden.appearancePaddingLeft, 3.5);
    EXPECT_EQ(overridden.appearancePaddingRight, 3.5);
    EXPECT_EQ(overridden.appearancePaddingTop, 100.0);
    EXPECT_EQ(overridden.appearancePaddingBottom, 100.0);
    EXPECT_EQ(overridden.appearanceBackgroundImage, "i.png");
    // No image opacity was given on this command line, yet the document has to read back as fully
    // opaque.
    EXPECT_EQ(overridden.appearanceBackgroundImageOpacity, 1.0);
    EXPECT_EQ(overridden.appearanceBackgroundImageMode, Rendering::BackgroundImageMode::Center);
}
