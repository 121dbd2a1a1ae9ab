#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "vt/DeviceControl.h"
#include "vt/Services.h"

#include <memory>
#include <string>
#include <vector>

using namespace Halcyrune;
using Halcyrune::Testing::TestTerminal;

namespace {

std::string hex(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        out.push_back(digits[static_cast<std::uint8_t>(c) >> 4]);
        out.push_back(digits[static_cast<std::uint8_t>(c) & 0xF]);
    }
    return out;
}

std::string dcs(std::string_view body)
{
    return "\x1bP" + std::string(body) + "\x1b\\";
}

// The DCS that makes the terminal parse inner as if the host had sent it, nested levels deep.
std::string passthrough(std::string inner, int levels)
{
    for (int level = 0; level < levels; ++level) {
        std::string escaped;
        for (const char c : inner) {
            escaped.push_back(c);
            if (c == '\x1b')
                escaped.push_back(c);
        }
        inner = dcs("tmux;" + escaped);
    }
    return inner;
}

} // namespace

TEST(CapabilityQueries, XTGETTCAPAnswersFromTheTerminalsOwnDescription)
{
    struct Case {
        const char* setup;
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"", "544E", "\x1bP1+r544E=787465726D2D68616C637972756E65\x1b\\"},
        {"", "78", "\x1bP0+r\x1b\\"},
        {"", hex("kcuu1"), "\x1bP1+r" + hex("kcuu1") + "=1B5B41\x1b\\"},
        {"\x1b[?1h", hex("kcuu1"), "\x1bP1+r" + hex("kcuu1") + "=1B4F41\x1b\\"},
        {"", hex("kf13"), "\x1bP1+r" + hex("kf13") + "=" + hex("\x1b[1;2P") + "\x1b\\"},
        {"", hex("kUP5"), "\x1bP1+r" + hex("kUP5") + "=" + hex("\x1b[1;5A") + "\x1b\\"},
        {"\x1b[>2;3m", hex("kf29"), "\x1bP1+r" + hex("kf29") + "=" + hex("\x1b[>15;5~") + "\x1b\\"},
        {"", hex("kNXT7"), "\x1bP1+r" + hex("kNXT7") + "=" + hex("\x1b[6;7~") + "\x1b\\"},
        // Lowercase hexadecimal and termcap names; the name comes back as it was sent.
        {"", "436f;" + hex("RGB") + ";" + hex("am"), "\x1bP1+r436f=323536;" + hex("RGB") + "=38;" + hex("am") + "=\x1b\\"},
        // The first unknown name ends the answer.
        {"", hex("Co") + ";78;" + hex("am"), "\x1bP1+r" + hex("Co") + "=323536\x1b\\"},
        {"", "4", "\x1bP0+r\x1b\\"},
    };
    for (const Case& c : cases) {
        TestTerminal t;
        t.feed(c.setup);
        t.feed(dcs("+q" + c.request));
        EXPECT_EQ(t.replies(), c.reply) << c.request;
    }
}

TEST(CapabilityQueries, ResourcesAndTheTerminalNameSetting)
{
    TestTerminal t;
    t.feed(dcs("+Q736176654C696E6573"));
    EXPECT_EQ(t.replies(), "\x1bP1+R736176654C696E6573=383030\x1b\\");
    t.feed(dcs("+Q" + hex("decTerminalID") + ";" + hex("allowTcapOps") + ";" + hex("nope") + ";" + hex("saveLines")));
    EXPECT_EQ(t.replies(), "\x1bP1+R" + hex("decTerminalID") + "=" + hex("520") + ";" + hex("allowTcapOps") + "="
                               + hex("true") + ";" + hex("nope") + "\x1b\\");
    t.feed(dcs("+Q" + hex("nope")));
    EXPECT_EQ(t.replies(), "\x1bP0+R" + hex("nope") + "\x1b\\");
    t.feed(dcs("+Q123"));
    EXPECT_EQ(t.replies(), "");

    t.feed(dcs("+p" + hex("linux")));
    EXPECT_TRUE(t->linuxKeyMode);
    EXPECT_EQ(t.bells(), 0);
    t.feed(dcs("+p" + hex("halcyrune-256color")));
    EXPECT_FALSE(t->linuxKeyMode);
    t.feed(dcs("+p" + hex("x")));
    EXPECT_EQ(t.bells(), 1);

    t->permissions.allowTcapOps = false;
    t.feed(dcs("+q544E") + dcs("+Q736176654C696E6573") + dcs("+p" + hex("x")));
    EXPECT_EQ(t.replies(), "");
    EXPECT_EQ(t.bells(), 1);
}

TEST(UserDefinedKeys, DefinitionsLockUntilAHardReset)
{
    TestTerminal t;
    t.feed("\x1b[?25n");
    EXPECT_EQ(t.replies(), "\x1b[?20n");
    t.feed(dcs("0|17/41"));
    ASSERT_TRUE(t->userDefinedKeys);
    EXPECT_EQ(t->userDefinedKeys->count, 1u);
    EXPECT_EQ(t->userDefinedKeys->entries[0].key, 17);
    EXPECT_EQ(t->userDefinedKeys->entries[0].length, 1);
    EXPECT_EQ(t->userDefinedKeys->entries[0].text[0], 'A');
    t.feed("\x1b[?25n");
    EXPECT_EQ(t.replies(), "\x1b[?21n");

    t.feed(dcs("1;1|18/42"));
    EXPECT_EQ(t->userDefinedKeys->count, 1u);
    t.feed("\x1b" "c" + dcs("1;1|18/4243;19/6a;x/41;20/4G;/44") + "\x1b[?25n");
    EXPECT_EQ(t.replies(), "\x1b[?20n");
    const VT::UserDefinedKeys& keys = *t->userDefinedKeys;
    // "x/41" is skipped, "20/4G" decodes to nothing and so defines nothing, "/44" is key 0.
    ASSERT_EQ(keys.count, 3u);
    EXPECT_EQ(std::string(keys.entries[0].text.begin(), keys.entries[0].text.begin() + keys.entries[0].length), "BC");
    EXPECT_EQ(keys.entries[1].text[0], 'j');
    EXPECT_EQ(keys.entries[2].key, 0);
    EXPECT_EQ(keys.entries[2].text[0], 'D');
}

TEST(UserDefinedKeys, EmptyStringsRemoveKeysAndUntrustedOriginsAreRefused)
{
    TestTerminal t;
    t.feed(dcs("1;1|1/41;2/42;3/43") + dcs("1;1|1"));
    ASSERT_TRUE(t->userDefinedKeys);
    ASSERT_EQ(t->userDefinedKeys->count, 2u);
    EXPECT_EQ(t->userDefinedKeys->entries[0].key, 3) << "the last entry takes the removed one's place";
    t.feed(dcs("0;1|4/44"));
    ASSERT_EQ(t->userDefinedKeys->count, 1u);
    EXPECT_EQ(t->userDefinedKeys->entries[0].key, 4);

    t->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
    t.feed(dcs("1;1|5/45"));
    EXPECT_EQ(t->userDefinedKeys->count, 1u);
}

TEST(SoftFonts, DownloadedGlyphsPrintThroughTheirDesignation)
{
    TestTerminal t;
    // Glyph 1 (the character "!"): a full first column, eight rows high.
    t.feed(dcs("1;1;0;8;0;0;12;0{ A@/@"));
    ASSERT_TRUE(t->softFont);
    const VT::SoftFont& font = *t->softFont;
    EXPECT_EQ(font.loaded, 1);
    EXPECT_NE(font.serial, 0);
    EXPECT_EQ(font.cellWidth, 8);
    EXPECT_EQ(font.cellHeight, 12);
    EXPECT_EQ(font.defined[1], 1);
    EXPECT_EQ(font.defined[0], 0);
    EXPECT_EQ(font.glyphs[1][0], 1);
    EXPECT_EQ(font.glyphs[1][6], 1);
    EXPECT_EQ(font.glyphs[1][1], 0);
    t.feed("\x1b( A!\x1b(B!");
    EXPECT_EQ(t.cell(0, 0).codePoint, 0xF5001u);
    EXPECT_EQ(t.cell(0, 1).codePoint, U'!');

    const std::int32_t serial = font.serial;
    t.feed(dcs("1;1;0;17;0;0;12;0{ A~"));
    EXPECT_EQ(t->softFont->serial, serial) << "a cell wider than 16 ignores the download";
    t.feed(dcs("1;2;1;4;0;0;6;0{ A~~~~~~;~"));
    EXPECT_NE(t->softFont->serial, serial);
    EXPECT_EQ(t->softFont->defined[1], 1) << "Pe 1 keeps the glyphs loaded before";
    EXPECT_EQ(t->softFont->glyphs[2][0], 0xF) << "columns beyond the cell width are dropped";
    EXPECT_EQ(t->softFont->glyphs[3][5], 1);
    EXPECT_EQ(t->softFont->glyphs[2][6], 0);
}

TEST(DeviceControl, UserPreferredSupplementalSet)
{
    TestTerminal t;
    t.feed(dcs("0!u%5") + "\x1b[&u");
    EXPECT_EQ(t.replies(), "\x1bP0!u%5\x1b\\");
    t.feed(dcs("1!uB") + dcs("0;1!uA") + "\x1b[&u");
    EXPECT_EQ(t.replies(), "\x1bP0!u%5\x1b\\");
    t.feed(dcs("1!uA") + "\x1b[&u");
    EXPECT_EQ(t.replies(), "\x1bP1!uA\x1b\\");
}

TEST(DeviceControl, TmuxPassThroughParsesItsTextAtMostFourDeep)
{
    TestTerminal t;
    t.feed(dcs("tmux;\x1b\x1b[31mred"));
    EXPECT_EQ(t.pen().foreground, 1);
    EXPECT_EQ(t.rowText(0), "red");
    EXPECT_EQ(t->dcsPassthroughDepth, 0);

    TestTerminal four;
    four.feed(passthrough("\x1b[32m", 4));
    EXPECT_EQ(four.pen().foreground, 2);
    TestTerminal five;
    five.feed(passthrough("\x1b[32m", 5) + "x");
    EXPECT_EQ(five.pen().foreground, defaultColor);
    EXPECT_EQ(five.rowText(0), "x");

    // A hard reset inside the pass-through leaves a working string buffer behind.
    TestTerminal reset;
    reset.feed(passthrough("\x1b" "c\x1b]0;t\x07", 1) + dcs("$qr"));
    EXPECT_EQ(reset.replies(), "\x1bP1$r1;24r\x1b\\");
    EXPECT_EQ(reset->dcsPassthroughDepth, 0);
}

TEST(DeviceControl, TmuxDeliveryGoesToThePanesTerminal)
{
    static TestTerminal* pane = nullptr;
    static int resolutions = 0;
    VT::Services services = VT::inertServices();
    services.tmuxPaneResolver = [](void*, std::int32_t number) -> Terminal* {
        ++resolutions;
        return number == 3 && pane ? &**pane : nullptr;
    };
    TestTerminal target;
    pane = &target;
    TestTerminal t {services};
    // Without control mode the bytes stay here.
    VT::tmuxDeliver(&*t, 'a');
    EXPECT_EQ(t.rowText(0), "a");

    t->tmuxClient.mode = Protocol::Tmux::Mode::control;
    t->tmuxClient.currentPane = 3;
    for (const char c : std::string_view("bc"))
        VT::tmuxDeliver(&*t, static_cast<std::uint8_t>(c));
    EXPECT_EQ(target.rowText(0), "bc");
    EXPECT_EQ(resolutions, 1);
    t->tmuxClient.currentPane = 4;
    VT::tmuxDeliver(&*t, 'd');
    EXPECT_EQ(t.rowText(0), "a");
    EXPECT_EQ(target.rowText(0), "bc");
    pane = nullptr;
}

namespace {

struct StoredImage {
    int width;
    int height;
    int row;
    int column;
    std::uint8_t firstPixel[4];
};
std::vector<StoredImage>& storedImages()
{
    static std::vector<StoredImage> images;
    return images;
}

// The decoder double: the raster attributes ("Pan;Pad;Ph;Pv) give the size, measured and decoded, and
// the aspect, and every pixel takes register 3.
VT::Services sixelServices()
{
    VT::Services services = VT::inertServices();
    services.measureSixel = [](std::string_view payload, std::int32_t limit, VT::SixelMeasurement& size) {
        int pan = 0, pad = 0, width = 0, height = 0;
        if (std::sscanf(std::string(payload).c_str(), "\"%d;%d;%d;%d", &pan, &pad, &width, &height) != 4)
            return false;
        size.width = std::min(std::max(width, 1), limit);
        size.height = std::min(std::max(height, 1), limit);
        size.paintedColumns = size.width;
        return true;
    };
    services.decodeSixel = [](std::string_view payload, std::span<std::uint8_t> indices, std::int32_t width,
                              std::int32_t height, VT::SixelDecoderState& state, std::uint8_t*,
                              const std::uint8_t(*shared)[3]) {
        int pan = 0, pad = 0;
        std::sscanf(std::string(payload).c_str(), "\"%d;%d", &pan, &pad);
        state.aspectNumerator = pan;
        state.aspectDenominator = pad;
        state.width = width;
        state.height = height;
        if (shared)
            std::memcpy(state.registers, shared, sizeof state.registers);
        state.registers[3][0] = 0x12;
        std::fill(indices.begin(), indices.end(), 3);
        return 0;
    };
    services.storeRGBAImage = [](Terminal& terminal, std::unique_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                                 std::int32_t height) {
        const Screen::State& screen = *terminal.activeScreen();
        StoredImage image {width, height, screen.cursorRow, screen.cursorColumn, {}};
        std::memcpy(image.firstPixel, pixels.get(), 4);
        storedImages().push_back(image);
        pixels.reset();
        return true;
    };
    return services;
}

} // namespace

TEST(SixelHandoff, ImagesAreStoredAtTheCursorAndTheCursorFollows)
{
    const VT::Services services = sixelServices();
    struct Case {
        const char* setup;
        const char* image;
        int stored; // images stored
        int width;
        int height;
        TestTerminal::Cursor after;
    };
    const Case cases[] = {
        {"\x1b[3;4H", "\"1;1;16;24#3~", 1, 16, 24, {3, 3}},
        {"\x1b[?8452h\x1b[3;4H", "\"1;1;16;24#3~", 1, 16, 24, {3, 5}},
        {"\x1b[?80h\x1b[3;4H", "\"1;1;16;24#3~", 1, 16, 24, {2, 3}},
        // Without raster aspect, P1 0 doubles the height: 48 rows over 3 cells, the last one scrolled.
        {"\x1b[24;1H", "\"0;0;8;24", 1, 8, 48, {23, 0}},
        {"\x1b[3;4H", "\"1;1;20000;6#3~", 0, 0, 0, {2, 3}},
        {"\x1b[3;4H", "\"1;1;4097;4097", 0, 0, 0, {2, 3}},
    };
    for (const Case& c : cases) {
        storedImages().clear();
        TestTerminal t {services};
        t->windowFacts.cellPixelSize = {8, 16};
        t.feed(c.setup);
        t.feed(dcs(std::string("q") + c.image));
        ASSERT_EQ(static_cast<int>(storedImages().size()), c.stored) << c.setup << c.image;
        EXPECT_EQ(t.cursor(), c.after) << c.setup << c.image;
        if (c.stored == 0)
            continue;
        const StoredImage& image = storedImages()[0];
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.firstPixel[0], 0x12);
        EXPECT_EQ(image.firstPixel[3], 255);
    }
    storedImages().clear();
}

TEST(SixelHandoff, SharedRegistersTakeTheDecodersColoursUnlessPrivate)
{
    const VT::Services services = sixelServices();
    TestTerminal t {services};
    t.feed(dcs("q\"1;1;8;8"));
    EXPECT_NE(t->sixelColorRegisters[3][0], 0x12);
    t.feed("\x1b[?1070l" + dcs("q\"1;1;8;8"));
    EXPECT_EQ(t->sixelColorRegisters[3][0], 0x12);
    storedImages().clear();
}

TEST(SixelHandoff, WithoutTheMediaServicesNothingIsPlaced)
{
    TestTerminal t;
    t.feed("\x1b[3;4H" + dcs("q\"1;1;16;24#3~") + "x");
    EXPECT_EQ(t.cursor(), (TestTerminal::Cursor {2, 4}));
    EXPECT_EQ(t.rowText(2), "   x");
}
