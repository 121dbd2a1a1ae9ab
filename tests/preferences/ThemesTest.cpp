/*
 * Exercises the theme registry from configuration text through to a terminal's palette and the
 * colours of the window chrome. Text is parsed into values, values become registered themes that
 * follow the built-in ones by index, and applying an index writes the theme into the terminal,
 * where escape sequences can change, reset and query it. The registry and the colour vision
 * adaptation are shared by the whole process, so the fixture clears both after each test. Counters
 * are compared with a value read earlier in the same test, since other tests move them too.
 */
#include <gtest/gtest.h>

#include "osc/OSCTerminal.h"

#include "preferences/Reader.h"
#include "preferences/Themes.h"
#include "selection/PaletteAdaptation.h"

#include <sstream>
#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::OSCTerminal;

namespace {

// One expected built-in theme, with each colour packed as 0xRRGGBB. Rows are matched to themes by
// position and not looked up by name, so adding or moving a built-in theme means changing the
// table in the same place.
struct BuiltinRow {
    const char* name;
    bool dark;
    std::uint32_t foreground;
    std::uint32_t background;
    std::uint32_t cursor;
    std::uint32_t ansi[16];
};

// name, dark, foreground, background, cursor, ANSI 0-15 (0xRRGGBB)
const BuiltinRow builtinRows[] = {
    {"Noir", true, 0xC8CCD4, 0x15171C, 0xE0E4EC,
     {0x2E323B, 0xDD717A, 0x98C896, 0xE3BE7C, 0x72A3E8, 0xC189D9, 0x66C0C8, 0xC8CCD4, 0x5A606E, 0xEA8088, 0xA9D89F, 0xEFCE8E, 0x8AB5EE, 0xD09FE5, 0x7CCFD6, 0xEAEDF2}},
    {"Noir Clair", false, 0x32363C, 0xF4F5F8, 0x22252B,
     {0x32363C, 0xA7414C, 0x416D40, 0x7F5D17, 0x3564A4, 0x834D99, 0x006E76, 0xCCD2DD, 0x8C93A2, 0x93313E, 0x345D2B, 0x6B4F04, 0x2E5587, 0x6E4181, 0x005D64, 0x1C1F23}},
    {"One Dark", true, 0xABB2BF, 0x282C34, 0xABB2BF,
     {0x1E222A, 0xE06C75, 0x98C379, 0xE5C07B, 0x61AFEF, 0xC678DD, 0x56B6C2, 0xABB2BF, 0x5C6370, 0xE06C75, 0x98C379, 0xE5C07B, 0x61AFEF, 0xC678DD, 0x56B6C2, 0xC6CCD9}},
    {"One Light", false, 0x383A42, 0xFAFAFA, 0x383A42,
     {0x383A42, 0xCA1243, 0x50A14F, 0xC69523, 0x0466C8, 0xA13879, 0x0B8496, 0xFAFAFA, 0xA4A1A8, 0xCA1243, 0x50A14F, 0xC69523, 0x0466C8, 0xA13879, 0x0B8496, 0xFFFFFF}},
    {"Ayu Dark", true, 0xB8C4D3, 0x01060E, 0xE3C46D,
     {0x01060E, 0xEA634C, 0x7FD131, 0xFFB454, 0x59C2FF, 0xFF77FF, 0x95D7E6, 0xC8C6C4, 0x404F66, 0xFF774C, 0xBFEB31, 0xFFD554, 0x73D0FF, 0xFFA9FF, 0x95D7E6, 0xFFFEFE}},
    {"Ayu Mirage", true, 0xCCCAC2, 0x1F2430, 0xFFCC66,
     {0x171B24, 0xED8274, 0x87D96C, 0xFACC6E, 0x6DCBFA, 0xDABAFA, 0x90E1C6, 0xC7C7C7, 0x686868, 0xF28779, 0xD5FF80, 0xFFD173, 0x73D0FF, 0xDFBFFF, 0x95E6CB, 0xFFFFFF}},
    {"Ayu Light", false, 0x576775, 0xFAFAFA, 0xFFA23D,
     {0x000000, 0xF5694E, 0x86B30B, 0xF2AE49, 0x389ACC, 0xA33779, 0x4CAED9, 0xC7C7C7, 0x596D80, 0xF5823C, 0x99BC2C, 0xF5AE39, 0x389ACC, 0xA33779, 0x4CAED9, 0xFFFFFF}},
    {"Rose Pine", true, 0xE0DEF4, 0x191724, 0xE0DEF4,
     {0x26233A, 0xEB6F92, 0x31748F, 0xF6C177, 0x9CCFD8, 0xC4A7E7, 0xEBBCBA, 0xE0DEF4, 0x6E6A86, 0xEB6F92, 0x31748F, 0xF6C177, 0x9CCFD8, 0xC4A7E7, 0xEBBCBA, 0xE0DEF4}},
    {"Rose Pine Moon", true, 0xE0DEF4, 0x232136, 0xE0DEF4,
     {0x393552, 0xEB6F92, 0x3E8FB0, 0xF6C177, 0x9CCFD8, 0xC4A7E7, 0xEA9A97, 0xE0DEF4, 0x6E6A86, 0xEB6F92, 0x3E8FB0, 0xF6C177, 0x9CCFD8, 0xC4A7E7, 0xEA9A97, 0xE0DEF4}},
    {"Rose Pine Dawn", false, 0x575279, 0xFAF4ED, 0x575279,
     {0xF2E9E1, 0xB4637A, 0x286983, 0xEA9D34, 0x56949F, 0x907AA9, 0xD7827E, 0x575279, 0x9893A5, 0xB4637A, 0x286983, 0xEA9D34, 0x56949F, 0x907AA9, 0xD7827E, 0x575279}},
    {"Catppuccin Mocha", true, 0xCDD6F4, 0x1E1E2E, 0xF5E0DC,
     {0x45475A, 0xF38BA8, 0xA6E3A1, 0xF9E2AF, 0x89B4FA, 0xF5C2E7, 0x94E2D5, 0xBAC2DE, 0x585B70, 0xF38BA8, 0xA6E3A1, 0xF9E2AF, 0x89B4FA, 0xF5C2E7, 0x94E2D5, 0xA6ADC8}},
    {"Catppuccin Latte", false, 0x4C4F69, 0xEFF1F5, 0xDC8A78,
     {0xBCC0CC, 0xD20F39, 0x40A02B, 0xDF8E1D, 0x1E66F5, 0xEA76CB, 0x179299, 0x4C4F69, 0xACB0BE, 0xD20F39, 0x40A02B, 0xDF8E1D, 0x1E66F5, 0xEA76CB, 0x179299, 0x6C6F85}},
    {"Catppuccin Frappe", true, 0xC6D0F5, 0x303446, 0xF2D5CF,
     {0x51576D, 0xE78284, 0xA6D189, 0xE5C890, 0x8CAAEE, 0xF4B8E4, 0x81C8BE, 0xB5BFE2, 0x626880, 0xE78284, 0xA6D189, 0xE5C890, 0x8CAAEE, 0xF4B8E4, 0x81C8BE, 0xA5ADCE}},
    {"Catppuccin Macchiato", true, 0xCAD3F5, 0x24273A, 0xF4DBD6,
     {0x494D64, 0xED8796, 0xA6DA95, 0xEED49F, 0x8AADF4, 0xF5BDE6, 0x8BD5CA, 0xB8C0E0, 0x5B6078, 0xED8796, 0xA6DA95, 0xEED49F, 0x8AADF4, 0xF5BDE6, 0x8BD5CA, 0xA5ADCB}},
    {"Tokyo Night", true, 0xC0CAF5, 0x1A1B26, 0xC0CAF5,
     {0x15161E, 0xF7768E, 0x9ECE6A, 0xE0AF68, 0x7AA2F7, 0xBB9AF7, 0x7DCFFF, 0xA9B1D6, 0x414868, 0xF7768E, 0x9ECE6A, 0xE0AF68, 0x7AA2F7, 0xBB9AF7, 0x7DCFFF, 0xC0CAF5}},
    {"Tokyo Night Storm", true, 0xC0CAF5, 0x24283B, 0xC0CAF5,
     {0x1D202F, 0xF7768E, 0x9ECE6A, 0xE0AF68, 0x7AA2F7, 0xBB9AF7, 0x7DCFFF, 0xA9B1D6, 0x414868, 0xFF899D, 0x9FE044, 0xFABA4A, 0x8DB0FF, 0xC7A9FF, 0xA4DAFF, 0xC0CAF5}},
    {"Tokyo Night Day", false, 0x354066, 0xE6E7E8, 0x354066,
     {0x34548A, 0x8B4554, 0x387A3F, 0x8F6E15, 0x34548A, 0x5A4598, 0x0C7586, 0x354066, 0x687695, 0x8B4554, 0x387A3F, 0x8F6E15, 0x34548A, 0x5A4598, 0x0C7586, 0x354066}},
    {"Gruvbox Dark", true, 0xEBDBB2, 0x282828, 0xEBDBB2,
     {0x282828, 0xCC241D, 0x98971A, 0xD79921, 0x458588, 0xB16286, 0x689D6A, 0xA89984, 0x928374, 0xFB4934, 0xB8BB26, 0xFABD2F, 0x83A598, 0xD3869B, 0x8EC07C, 0xEBDBB2}},
    {"Gruvbox Light", false, 0x3C3836, 0xFBF1C7, 0x3C3836,
     {0xFBF1C7, 0xCC241D, 0x98971A, 0xB57614, 0x458588, 0x8F3F71, 0x427B58, 0x7C6F64, 0x928374, 0x9D0006, 0x79740E, 0xB57614, 0x076678, 0x8F3F71, 0x427B58, 0x3C3836}},
    {"Nord", true, 0xD8DEE9, 0x2E3440, 0xD8DEE9,
     {0x3B4252, 0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x88C0D0, 0xE5E9F0, 0x4C566A, 0xBF616A, 0xA3BE8C, 0xEBCB8B, 0x81A1C1, 0xB48EAD, 0x8FBCBB, 0xECEFF4}},
    {"Dracula", true, 0xF8F8F2, 0x282A36, 0xF8F8F2,
     {0x21222C, 0xFF5555, 0x50FA7B, 0xF1FA8C, 0xBD93F9, 0xFF79C6, 0x8BE9FD, 0xBFBFBF, 0x6272A4, 0xFF5555, 0x50FA7B, 0xF1FA8C, 0xBD93F9, 0xFF79C6, 0x8BE9FD, 0xFFFFFF}},
    {"Solarized Dark", true, 0x839496, 0x002B36, 0x839496,
     {0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5, 0x002B36, 0xCB4B16, 0x586E75, 0x657B83, 0x839496, 0x6C71C4, 0x93A1A1, 0xFDF6E3}},
    {"Solarized Light", false, 0x657B83, 0xFDF6E3, 0x657B83,
     {0xEEE8D5, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0x073642, 0xFDF6E3, 0xCB4B16, 0x93A1A1, 0x839496, 0x657B83, 0x6C71C4, 0x586E75, 0x002B36}},
    {"Monokai", true, 0xF8F8F2, 0x272822, 0xF8F8F2,
     {0x272822, 0xF92672, 0xA6E22E, 0xF4BF75, 0x66D9EF, 0xAE81FF, 0xA1EFE4, 0xF8F8F2, 0x75715E, 0xF92672, 0xA6E22E, 0xF4BF75, 0x66D9EF, 0xAE81FF, 0xA1EFE4, 0xF9F8F5}},
    {"ANSI Light", false, 0x262626, 0xFFFFFF, 0x007AFF,
     {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF}},
    {"ANSI Dark", true, 0xE5E5E5, 0x000000, 0x007AFF,
     {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF}},
    {"Tomorrow", false, 0x4D4D4C, 0xFFFFFF, 0x4D4D4C,
     {0x000000, 0xC82829, 0x718C00, 0xEAB700, 0x4271AE, 0x8959A8, 0x3E999F, 0xBFBFBF, 0x000000, 0xC82829, 0x718C00, 0xEAB700, 0x4271AE, 0x8959A8, 0x3E999F, 0xFFFFFF}},
    {"Tomorrow Night", true, 0xC5C8C6, 0x1D1F21, 0xC5C8C6,
     {0x000000, 0xCC6666, 0xB5BD68, 0xF0C674, 0x81A2BE, 0xB294BB, 0x8ABEB7, 0xFFFFFF, 0x4C4C4C, 0xCC6666, 0xB5BD68, 0xF0C674, 0x81A2BE, 0xB294BB, 0x8ABEB7, 0xFFFFFF}},
    {"Tomorrow Night Eighties", true, 0xCCCCCC, 0x2D2D2D, 0xCCCCCC,
     {0x000000, 0xF2777A, 0x99CC99, 0xFFCC66, 0x6699CC, 0xCC99CC, 0x66CCCC, 0xFFFFFF, 0x595959, 0xF2777A, 0x99CC99, 0xFFCC66, 0x6699CC, 0xCC99CC, 0x66CCCC, 0xFFFFFF}},
    {"Tomorrow Night Bright", true, 0xEAEAEA, 0x000000, 0xEAEAEA,
     {0x000000, 0xD54E53, 0xB9CA4A, 0xE7C547, 0x7AA6DA, 0xC397D8, 0x70C0B1, 0xFFFFFF, 0x404040, 0xD54E53, 0xB9CA4A, 0xE7C547, 0x7AA6DA, 0xC397D8, 0x70C0B1, 0xFFFFFF}},
    {"Tomorrow Night Blue", true, 0xFFFFFF, 0x002451, 0xFFFFFF,
     {0x000000, 0xFF9DA4, 0xD1F1A9, 0xFFEEAD, 0xBBDAFF, 0xEBBBFF, 0x99FFFF, 0xFFFFFF, 0x4C4C4C, 0xFF9DA4, 0xD1F1A9, 0xFFEEAD, 0xBBDAFF, 0xEBBBFF, 0x99FFFF, 0xFFFFFF}},
    {"Everforest Dark", true, 0xD3C6AA, 0x2D353B, 0xE69875,
     {0x475258, 0xE67E80, 0xA7C080, 0xDBBC7F, 0x7FBBB3, 0xD699B6, 0x83C092, 0xD3C6AA, 0x475258, 0xE67E80, 0xA7C080, 0xDBBC7F, 0x7FBBB3, 0xD699B6, 0x83C092, 0xD3C6AA}},
    {"Kanagawa", true, 0xDCD7BA, 0x1F1F28, 0xC8C093,
     {0x16161D, 0xC34043, 0x76946A, 0xC0A36E, 0x7E9CD8, 0x957FB8, 0x6A9589, 0xC8C093, 0x727169, 0xE82424, 0x98BB6C, 0xE6C384, 0x7FB4CA, 0x938AA9, 0x7AA89F, 0xDCD7BA}},
    {"GitHub Dark", true, 0xE6EDF3, 0x0D1117, 0x2F81F7,
     {0x484F58, 0xFF7B72, 0x3FB950, 0xD29922, 0x58A6FF, 0xBC8CFF, 0x39C5CF, 0xB1BAC4, 0x6E7681, 0xFFA198, 0x56D364, 0xE3B341, 0x79C0FF, 0xD2A8FF, 0x56D4DD, 0xFFFFFF}},
    {"GitHub Light", false, 0x1F2328, 0xFFFFFF, 0x0969DA,
     {0x24292F, 0xCF222E, 0x116329, 0x4D2D00, 0x0969DA, 0x8250DF, 0x1B7C83, 0x6E7781, 0x57606A, 0xA40E26, 0x1A7F37, 0x633C01, 0x218BFF, 0xA475F9, 0x3192AA, 0x8C959F}},
};

// Packs red, green and blue into one number, so that {1, 2, 3} gives 0x010203. Alpha is dropped,
// so a test that cares about it has to check it separately.
std::uint32_t rgb(const Themes::ThemeColor& c)
{
    return static_cast<std::uint32_t>(c.red) << 16 | static_cast<std::uint32_t>(c.green) << 8 | c.blue;
}

// Spreads an 8-bit channel over 16 bits by repeating its byte: 135 is 0x87, and 135 * 257 = 34695
// is 0x8787. The largest input, 255, gives 65535, which just fits. The casts are needed because
// the products are of type int, which braces would not narrow silently.
PaletteRGB widened(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return {static_cast<std::uint16_t>(r * 257), static_cast<std::uint16_t>(g * 257), static_cast<std::uint16_t>(b * 257)};
}

// Parses configuration text for the tests that need themes from it. The parse result is dropped,
// so a mistake in the text does not fail here but shows up later, in what the caller expects of
// the values.
Preferences::Values valuesOf(const std::string& text)
{
    Preferences::Values values;
    std::istringstream in(text);
    (void)Preferences::parse(in, values, Preferences::ParseMode::ApplyReadable);
    return values;
}

// Leaves the registry and the adaptation as every test expects to find them.
class ThemesTest : public ::testing::Test {
protected:
    // GoogleTest runs this even when a fatal assertion has ended the test body early, so custom
    // themes or a colour vision mode cannot leak into the next test.
    void TearDown() override
    {
        Themes::clearCustom();
        Accessibility::paletteAdaptation() = {};
    }
};

// Wraps a body as an operating system command: ESC ] in front and the string terminator, ESC \,
// behind. It builds the input fed to the terminal as well as the replies expected from it, so
// replies have to end in the same terminator.
std::string osc(std::string_view body)
{
    return "\x1b]" + std::string(body) + "\x1b\\";
}

} // namespace

TEST_F(ThemesTest, BuiltInThemesAreReadWhole)
{
    // Both counts are fatal checks because the loop below indexes the table and the registry with
    // the same i; a shorter table would be read past its end.
    ASSERT_EQ(Themes::builtInCount(), 35);
    ASSERT_EQ(std::size(builtinRows), 35u);
    for (int i = 0; i < 35; ++i) {
        const BuiltinRow& row = builtinRows[i];
        const Themes::Theme* theme = Themes::builtInGet(i);
        // Must stop the test on null, since the next lines read through the pointer.
        ASSERT_NE(theme, nullptr);
        EXPECT_STREQ(theme->name, row.name);
        EXPECT_EQ(theme->isDark, row.dark) << row.name;
        EXPECT_EQ(rgb(theme->foreground), row.foreground) << row.name;
        EXPECT_EQ(rgb(theme->background), row.background) << row.name;
        EXPECT_EQ(rgb(theme->cursor), row.cursor) << row.name;
        for (int c = 0; c < 16; ++c) {
            EXPECT_EQ(rgb(theme->ansi[c]), row.ansi[c]) << row.name << " ANSI " << c;
            // Checked on its own because rgb() leaves alpha out of the comparison above.
            EXPECT_EQ(theme->ansi[c].alpha, 255);
        }
        // None of the built-in themes sets an opacity, a blur radius or a failure status.
        EXPECT_FALSE(theme->backgroundOpacity || theme->blurRadius || theme->statusFailed) << row.name;
    }
    // Nothing in the text was skipped.
    Preferences::Values values;
    // The length is passed explicitly, so the string does not depend on a terminator at the end of
    // the embedded text.
    std::istringstream in(std::string(Themes::builtinThemesTOML, Themes::builtinThemesTOMLLength));
    EXPECT_TRUE(Preferences::parse(in, values, Preferences::ParseMode::WholeDocument));
    EXPECT_TRUE(values.skipped.empty());
}

TEST_F(ThemesTest, Lookups)
{
    EXPECT_EQ(Themes::indexForName("Noir"), 0);
    // Names are matched without regard to case. The result is a position in the registry, so these
    // numbers follow the order of the table above.
    EXPECT_EQ(Themes::indexForName("noir clair"), 1);
    EXPECT_EQ(Themes::indexForName("Dracula"), 20);
    // An argument of 1 picks the dark Noir at index 0. The others tried here, 0 and 7, pick the
    // light Noir Clair at index 1, so 7 does not count as a dark setting.
    EXPECT_EQ(Themes::curatedDefaultIndex(1), 0);
    EXPECT_EQ(Themes::curatedDefaultIndex(0), 1);
    EXPECT_EQ(Themes::curatedDefaultIndex(7), 1);
    // A name that is not found and a null name both give -1, which get() in turn answers with
    // null, so a failed lookup can be passed on without a check in between.
    EXPECT_EQ(Themes::indexForName("No Such Theme"), -1);
    EXPECT_EQ(Themes::indexForName(nullptr), -1);
    EXPECT_EQ(Themes::get(-1), nullptr);
    // count() is one past the last valid index.
    EXPECT_EQ(Themes::get(Themes::count()), nullptr);
    EXPECT_EQ(Themes::builtInGet(35), nullptr);
    // With no custom theme registered even the first custom slot is empty. This relies on the
    // fixture having cleared what earlier tests registered.
    EXPECT_EQ(Themes::customGetInternal(0), nullptr);
}

TEST_F(ThemesTest, CustomThemesFromTheConfiguration)
{
    // Read before anything is registered; the later checks count steps from here, as the absolute
    // number depends on the tests that ran before.
    const std::uint64_t start = Themes::generation();
    Themes::registerThemesFromValues(valuesOf("[[themes]]\nname = \"Noir\"\n\n[[themes]]\nbg = \"#ffffff\"\n\n"
                                              "[[themes]]\nname = \"Mine\"\nbackground_opacity = 0.8\nansi1 = \"#010203\"\n"));
    EXPECT_EQ(Themes::customCount(), 2); // the entry without a name is not registered
    // The built-in theme wins when a custom one has the same name, so the custom Noir is reached
    // by index and not by this name.
    EXPECT_EQ(Themes::indexForName("Noir"), 0);
    // Custom themes follow the 35 built-in ones in the order of the text. Noir takes 35 and the
    // nameless entry takes no slot, so Mine lands on 36.
    EXPECT_EQ(Themes::indexForName("Mine"), 36);
    const Themes::Theme* copy = Themes::get(35);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "Noir");
    const Themes::Theme* noir = Themes::get(0);
    // The custom entry gave nothing but a name, so its colours have to match those of the theme at
    // index 0.
    EXPECT_EQ(rgb(copy->background), rgb(noir->background));
    EXPECT_EQ(rgb(copy->ansi[5]), rgb(noir->ansi[5]));
    EXPECT_TRUE(copy->isDark);
    // Settings that the entry leaves out stay unset instead of being filled with a default.
    EXPECT_FALSE(copy->statusDone || copy->backgroundOpacity || copy->blurRadius);
    const Themes::Theme* mine = Themes::get(36);
    EXPECT_EQ(mine->backgroundOpacity, 0.8);
    EXPECT_EQ(rgb(mine->ansi[1]), 0x010203u);
    // Mine sets ansi1 alone, so its neighbour still has the colour of the theme at index 0: one
    // given colour does not reset the others.
    EXPECT_EQ(rgb(mine->ansi[2]), rgb(noir->ansi[2]));
    EXPECT_EQ(Themes::generation(), start + 3); // a clearing and two registrations

    Themes::clearCustom();
    // Clearing counts as a change too, so anything that compares generations notices that the
    // custom themes are gone.
    EXPECT_EQ(Themes::generation(), start + 4);
    EXPECT_EQ(Themes::count(), 35);
}

TEST_F(ThemesTest, AThemeWithoutBaseFallsBackToBlackAndWhite)
{
    // Everything except the background is left out of the entry, so the colours checked below come
    // from the fallback for a missing base.
    const Preferences::Values values = valuesOf("[[themes]]\nname = \"Paper\"\nbg = \"#ffffff\"\n");
    ASSERT_EQ(values.themes.size(), 1u);
    const Themes::Theme theme = Themes::themeFromValues(values.themes[0], nullptr);
    // The conversion does not fill in the name, although the entry has one; whoever keeps the
    // theme has to supply it.
    EXPECT_EQ(theme.name, nullptr);
    // The sixteen ANSI colours become opaque black, while the foreground and cursor become opaque
    // white.
    for (const Themes::ThemeColor& c : theme.ansi)
        EXPECT_EQ(c, (Themes::ThemeColor {0, 0, 0, 255}));
    EXPECT_EQ(theme.foreground, (Themes::ThemeColor {255, 255, 255, 255}));
    EXPECT_EQ(theme.cursor, (Themes::ThemeColor {255, 255, 255, 255}));
    // With its white background the theme counts as light, even though its fallback foreground is
    // white as well.
    EXPECT_FALSE(theme.isDark);
}

TEST_F(ThemesTest, ApplyingAThemeResetsTheExtendedColoursAndBecomesTheBase)
{
    OSCTerminal t;
    // Changes an extended colour first, so that the check of entry 100 below proves that applying
    // a theme overwrites what a program has set.
    t.feed(osc("4;100;#ff0000"));
    // Taken after the change above, so the next difference belongs to the theme alone. Applying it
    // has to raise the generation by exactly one, however many colours it writes.
    const std::uint64_t generation = t->paletteGeneration;
    ASSERT_TRUE(Themes::applyThemeToTerminal(*t, 0));
    EXPECT_EQ(t->paletteGeneration, generation + 1);
    // Entries 16 to 231 form a 6 by 6 by 6 cube. For 100, 100 - 16 = 84 = 2 * 36 + 2 * 6 + 0, so
    // the steps are 2, 2 and 0. Step 0 is 0 and step 2 is 95 + 40 = 135, which gives 135, 135, 0.
    EXPECT_EQ(t->palette.colors[100], widened(135, 135, 0));
    EXPECT_EQ(t->palette.colors[16], widened(0, 0, 0));
    EXPECT_EQ(t->palette.colors[231], widened(255, 255, 255));
    // The last 24 entries are greys that start at 8 and rise by 10, so entry 255 holds 8 + 23 * 10
    // = 238.
    EXPECT_EQ(t->palette.colors[232], widened(8, 8, 8));
    EXPECT_EQ(t->palette.colors[255], widened(238, 238, 238));
    // Covers the whole extended range, not just the entries sampled above, so the entry changed by
    // the escape sequence has to carry the same flag value as its neighbours.
    for (int i = 16; i < 256; ++i)
        EXPECT_EQ(t->palette.indexFlags[i], 255);
    // The base palette is what a reset goes back to. It has to match the whole palette after a
    // theme is applied, or a later reset would bring back colours from before the theme.
    EXPECT_EQ(t->basePalette, t->palette);
    EXPECT_EQ(t->palette.defaultForeground, widened(0xc8, 0xcc, 0xd4));

    // Resets return to the theme, not to the built-in colours.
    t.feed(osc("4;1;#ffffff") + osc("104;1"));
    // Entry 1 was white for a moment, and the reset returns it to the theme's 0xDD717A, which is
    // 221, 113, 122.
    EXPECT_EQ(t->palette.colors[1], widened(221, 113, 122));

    // Index 20 is Dracula. Its foreground 0xF8F8F2 and background 0x282A36 come back with each
    // byte doubled, since the replies use four hex digits per channel.
    ASSERT_TRUE(Themes::applyThemeToTerminal(*t, 20));
    t.feed(osc("10;?") + osc("11;?"));
    EXPECT_EQ(t.replies(), osc("10;rgb:f8f8/f8f8/f2f2") + osc("11;rgb:2828/2a2a/3636"));

    const std::uint64_t before = t->paletteGeneration;
    // Both calls miss the valid indices by one, below and above. They must return false and leave
    // the generation alone, so that a failed choice does not look like a palette change.
    EXPECT_FALSE(Themes::applyThemeToTerminal(*t, -1));
    EXPECT_FALSE(Themes::applyThemeToTerminal(*t, Themes::count()));
    EXPECT_EQ(t->paletteGeneration, before);
}

TEST_F(ThemesTest, AppliedThemesAreAdaptedForColourVision)
{
    // Set before the theme is registered and applied, so that the adaptation is in force for both
    // steps.
    Accessibility::paletteAdaptation().mode = Accessibility::ColorblindMode::deuteranopia;
    Themes::registerThemesFromValues(valuesOf("[[themes]]\nname = \"Red\"\nansi1 = \"#cd3131\"\n"));
    OSCTerminal t;
    ASSERT_TRUE(Themes::applyThemeToTerminal(*t, Themes::indexForName("Red")));
    // The theme asks for 0xCD3131, which is 205, 49, 49, and the terminal gets the adapted 116,
    // 80, 0. The base palette must hold the adapted colour too; otherwise a reset of entry 1 would
    // bring back the plain red.
    EXPECT_EQ(t->palette.colors[1], widened(116, 80, 0));
    EXPECT_EQ(t->basePalette.colors[1], widened(116, 80, 0));
}

TEST_F(ThemesTest, ChromeColours)
{
    struct Case {
        PaletteRGB background;
        bool dark;
        // The surface moves away from the background: black rises from 0 to 0x14 = 20 and white
        // falls from 255 to 0xEB = 235. The middle pair pins the border between dark and light:
        // 127 counts as dark and rises to 137, while 128 counts as light and falls to 118.
        std::uint32_t surface;
    } const cases[] = {
        {widened(0, 0, 0), true, 0x141414},
        {widened(255, 255, 255), false, 0xEBEBEB},
        {widened(128, 128, 128), false, 0x767676},
        {widened(127, 127, 127), true, 0x898989},
    };
    for (const Case& c : cases) {
        TermPalette palette;
        // Gives the palette its default colours first, so that the background is the one thing
        // that differs between the cases.
        palette.seedDefaults();
        palette.defaultBackground = c.background;
        const Rendering::ChromeStyle style = Themes::resolveChromeStyle(palette);
        // Red is enough to name the case, since the backgrounds are greys. It prints in 16 bits,
        // so 128 appears as 32896.
        EXPECT_EQ(style.dark, c.dark) << c.background.red;
        EXPECT_EQ(style.surface, c.surface) << c.background.red;
    }

    TermPalette noir;
    noir.seedDefaults();
    // Writes the theme straight into a palette, with no terminal involved.
    Themes::applyToTermPalette(*Themes::get(0), noir);
    const Rendering::ChromeStyle style = Themes::resolveChromeStyle(noir);
    // These exact values pin both the mixing and the rounding, so a small change to either shows
    // here. Dim text equals the theme's foreground 0xC8CCD4, and normal text is slightly brighter
    // than that.
    EXPECT_EQ(style.surface, 0x27292Eu);
    EXPECT_EQ(style.border, 0x86888Eu);
    EXPECT_EQ(style.text, 0xCED1D9u);
    EXPECT_EQ(style.dimText, 0xC8CCD4u);
    EXPECT_EQ(style.accent, 0xBCD3F4u);
    EXPECT_EQ(style.accentFill, 0x1B1E23u);
    EXPECT_EQ(style.textOnAccent, 0xCBCED6u);
    EXPECT_TRUE(style.dark);
}
