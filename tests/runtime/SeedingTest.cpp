/*
 * Checks how preferences are turned into terminal state. Most tests fill a Values, pass it through
 * seed() into a fresh TestTerminal and read the terminal's fields, or feed it bytes and read the
 * text back. Theme choice and sequence-gate parsing are also called directly. Seeding writes the
 * process-wide colour-vision mode as well as the terminal, so the order of seedings matters where
 * a test looks at that mode or at adapted colours.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "preferences/Themes.h"
#include "preferences/Values.h"
#include "runtime/Seeding.h"
#include "runtime/Services.h"
#include "selection/PaletteAdaptation.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::TestTerminal;
using Runtime::LaunchThemePolicy;

namespace {

std::string seed(Terminal& terminal, const Preferences::Values& values)
{
    return Runtime::seedTerminalConfiguration(terminal, values, LaunchThemePolicy::fromConfiguration);
}

// The process-wide colour-vision setting goes back to none after each test.
struct ColourVisionReset {
    // Being a destructor, it runs however the test body is left, so a changed mode does not leak
    // into later tests.
    ~ColourVisionReset() { Accessibility::paletteAdaptation().mode = Accessibility::ColorblindMode::none; }
};

} // namespace

TEST(Seeding, UnsetSettingsGiveTheDefaults)
{
    ColourVisionReset reset;
    // Starts from a mode other than none, so that the last check can only pass if seeding wrote
    // the mode itself.
    Accessibility::paletteAdaptation().mode = Accessibility::ColorblindMode::tritanopia;
    TestTerminal t(Runtime::services());
    EXPECT_EQ(seed(*t, {}), "");

    EXPECT_EQ(int(t->configuredCursorShape), 2);
    EXPECT_TRUE(t->configuredCursorBlinks);
    EXPECT_EQ(t->cursorBlinkDelay, 40);
    EXPECT_EQ(t->cursorBlinkPeriod, 1000);
    EXPECT_EQ(t->configuredCursorMotion, 0);
    EXPECT_EQ(t->configuredCursorMotionDuration, 110);
    EXPECT_EQ(t->bellMode, 1);
    EXPECT_EQ(t->scrollbackLimit, 10000);
    EXPECT_EQ(t->ambiguousWidth, 1);
    EXPECT_TRUE(t->passwordDetect);
    EXPECT_EQ(t->inputDecoder.encoding, Unicode::Encoding::UTF8);
    EXPECT_EQ(t->invalidUTF8Policy, Unicode::InvalidUTF8Policy::Replacement);
    EXPECT_EQ(t->clipboardPolicy.osc52ReadPolicy, VT::ClipboardReadPolicy::ask);
    EXPECT_FALSE(t->clipboardPolicy.osc52WriteDenied);
    EXPECT_FALSE(t->tektronixColorsConfigured);
    EXPECT_EQ(t->configuredTektronixForeground, (PaletteRGB {0x3333, 0xFFFF, 0x6666}));
    // One sum covers four lists: it is 0 only when each of them is empty.
    EXPECT_EQ(t->sequenceGate.oscDenyCount + t->sequenceGate.oscAllowCount + t->sequenceGate.dcsDenyCount
                  + t->sequenceGate.apcAllowCount,
              0);
    EXPECT_EQ(t->triggerEngine, nullptr);
    // Every seeding sets the colour vision again.
    EXPECT_EQ(Accessibility::paletteAdaptation().mode, Accessibility::ColorblindMode::none);
}

TEST(Seeding, ConfiguredSettingsReachTheTerminal)
{
    ColourVisionReset reset;
    Preferences::Values values;
    values.cursorShape = Preferences::CursorShape::Underline;
    values.cursorBlink = false;
    // Two settings arrive under other names: cursorLinger becomes cursorBlinkDelay, 12 here, and
    // cursorBlinkRate becomes cursorBlinkPeriod, 600 here.
    values.cursorLinger = 12;
    values.cursorBlinkRate = 600;
    values.cursorMotion = Rendering::CursorMotionMode::Long;
    values.cursorMotionDuration = 80;
    // The two bell switches are folded into one number: visual without audible gives bellMode 2,
    // while unset switches give 1.
    values.bellAudible = false;
    values.bellVisual = true;
    values.terminalAmbiguousWidth = 2;
    values.securityPasswordDetect.emplace(false);
    values.securityClipboardRead.emplace("deny");
    values.securityClipboardWrite.emplace("deny");
    values.tekColorMode = 1;
    // Eight-bit channels are widened to sixteen by repeating the byte, so 0x10 becomes 0x1010.
    values.tekBackgroundColor.emplace("#102030");
    // A deny list is one string with its entries separated by spaces, so this counts as two.
    values.securityDcsDeny.emplace("sixel decudk");
    values.securityApcAllow.emplace("G");
    values.appearanceColorblindMode.emplace("deuteranopia");

    TestTerminal t(Runtime::services());
    seed(*t, values);
    EXPECT_EQ(int(t->configuredCursorShape), 1);
    EXPECT_FALSE(t->configuredCursorBlinks);
    EXPECT_EQ(t->cursorBlinkDelay, 12);
    EXPECT_EQ(t->cursorBlinkPeriod, 600);
    EXPECT_EQ(t->configuredCursorMotion, 2);
    EXPECT_EQ(t->configuredCursorMotionDuration, 80);
    EXPECT_EQ(t->bellMode, 2);
    EXPECT_EQ(t->ambiguousWidth, 2);
    EXPECT_FALSE(t->passwordDetect);
    EXPECT_EQ(t->clipboardPolicy.osc52ReadPolicy, VT::ClipboardReadPolicy::deny);
    EXPECT_TRUE(t->clipboardPolicy.osc52WriteDenied);
    EXPECT_TRUE(t->tektronixColorsConfigured);
    EXPECT_EQ(t->configuredTektronixBackground, (PaletteRGB {0x1010, 0x2020, 0x3030}));
    EXPECT_EQ(t->sequenceGate.dcsDenyCount, 2);
    EXPECT_EQ(t->sequenceGate.apcAllowCount, 1);
    EXPECT_EQ(t->sequenceGate.apcAllow[0], 'G');
    EXPECT_EQ(Accessibility::paletteAdaptation().mode, Accessibility::ColorblindMode::deuteranopia);
    // The theme applied afterwards is already re-toned for it.
    TestTerminal plain(Runtime::services());
    // This seeding puts the process-wide mode back to none, which is why the deuteranopia check
    // has to come before it. The first terminal keeps the colours it was already given, so the two
    // palettes can be compared.
    seed(*plain, {});
    EXPECT_NE(t->palette.colors[1], plain->palette.colors[1]);

    values.appearanceColorblindMode.emplace("sepia"); // unknown: back to none
    seed(*t, values);
    EXPECT_EQ(Accessibility::paletteAdaptation().mode, Accessibility::ColorblindMode::none);
}

TEST(Seeding, ScrollbackIsKeptWithinItsBounds)
{
    struct Case {
        std::optional<std::int32_t> lines;
        std::int32_t limit;
    };
    // Values are clamped to 24 at the low end and 1000000 at the high end. A negative number is
    // treated as too small, not as unlimited, and an unset one takes the default of 10000.
    const Case cases[] = {{5, 24}, {-1, 24}, {2000000, 1000000}, {500, 500}, {std::nullopt, 10000}};
    for (const Case& c : cases) {
        TestTerminal t(Runtime::services());
        Preferences::Values values;
        values.terminalScrollbackLines = c.lines;
        seed(*t, values);
        EXPECT_EQ(t->scrollbackLimit, c.limit);
    }

    // The smallest history still holds 24 lines.
    TestTerminal t(Runtime::services(), 4, 20);
    Preferences::Values values;
    values.terminalScrollbackLines = 5;
    seed(*t, values);
    // Forty lines, each ended by a line break, leave the cursor on a 41st. On a screen of four
    // rows 37 of them scroll off, more than the 24 that are kept.
    for (int line = 0; line < 40; ++line)
        t.feed("line " + std::to_string(line) + "\r\n");
    EXPECT_EQ(t->scrollbackCount, 24);
}

TEST(Seeding, DecodingFollowsTheEncodingSettings)
{
    Preferences::Values latin;
    latin.terminalEncoding.emplace("latin1");
    TestTerminal legacy(Runtime::services());
    seed(*legacy, latin);
    // Byte E9 is é in Latin-1; the row is read back as UTF-8, where the same character takes the
    // two bytes C3 A9.
    legacy.feed("caf\xe9");
    EXPECT_EQ(legacy.rowText(0), "caf\xc3\xa9");

    Preferences::Values dropping;
    dropping.terminalEncoding.emplace("klingon"); // unknown: UTF-8
    dropping.terminalInvalidUtf8.emplace("drop");
    TestTerminal utf8(Runtime::services());
    seed(*utf8, dropping);
    // FF can never occur in UTF-8 and is dropped, while the valid pair after it survives. The
    // literal is split because the b would otherwise be read as another hex digit of the escape.
    utf8.feed("a\xff" "b\xc3\xa9");
    EXPECT_EQ(utf8.rowText(0), "ab\xc3\xa9");
    EXPECT_EQ(utf8->inputDecoder.encoding, Unicode::Encoding::UTF8);

    // The same terminal is seeded again on purpose: it still holds Drop from the first seeding, so
    // a return to the default Replacement would show.
    dropping.terminalInvalidUtf8.emplace("shrug"); // unknown: the terminal keeps its policy
    seed(*utf8, dropping);
    EXPECT_EQ(utf8->invalidUTF8Policy, Unicode::InvalidUTF8Policy::Drop);
}

TEST(Seeding, ThemeFallsBackToNoirAndNeedsAThemeAtAll)
{
    const int noir = Themes::indexForName("Noir");
    ASSERT_GE(noir, 0);
    TestTerminal reference(Runtime::services());
    ASSERT_TRUE(Themes::applyThemeToTerminal(*reference, noir));

    Preferences::Values values;
    values.appearanceTheme.emplace("No Such Theme");
    TestTerminal unknown(Runtime::services());
    seed(*unknown, values);
    EXPECT_EQ(unknown->palette, reference->palette);

    // Picks a theme that is not Noir, whichever index Noir has. The last comparison makes sure the
    // two palettes differ, since otherwise a silent fallback would pass unnoticed.
    const int other = noir == 0 ? 1 : 0;
    values.appearanceTheme.emplace(Themes::get(other)->name);
    TestTerminal named(Runtime::services());
    seed(*named, values);
    TestTerminal namedReference(Runtime::services());
    Themes::applyThemeToTerminal(*namedReference, other);
    EXPECT_EQ(named->palette, namedReference->palette);
    EXPECT_NE(named->palette, reference->palette);

    // Without "Noir" the first theme; without any theme the palette stays as built.
    const Runtime::SeedThemes withoutNoir {Themes::count(), [](const char*) { return -1; }};
    EXPECT_EQ(Runtime::seedThemeIndex(std::string("Noir"), withoutNoir), 0);
    TestTerminal bare(Runtime::services());
    const TermPalette built = bare->palette;
    // The values still name an existing theme, but the empty SeedThemes offers none, so the
    // palette copied before seeding must be unchanged.
    Runtime::seedTerminalConfiguration(*bare, values, LaunchThemePolicy::fromConfiguration, Runtime::SeedThemes {});
    EXPECT_EQ(bare->palette, built);
}

TEST(Seeding, AnOverlongDenyListIsCutShortWithOneWarning)
{
    std::string numbers;
    // Writes 67 numbers, three more than fit. The blank after the last one adds no entry, or the
    // warning would speak of 4.
    for (int number = 1; number <= 67; ++number)
        numbers += std::to_string(number) + " ";
    Preferences::Values values;
    values.securityOscDeny.emplace(numbers);

    // Each capture has to be fetched before the next begins. Comparing the whole captured text
    // also proves that the warning is printed once, not once for each dropped entry.
    testing::internal::CaptureStderr();
    const VT::SequenceGate gate = Runtime::sequenceGateFromPreferences(values);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gate.oscDenyCount, 64);
    // Entries are kept from the front in their given order, so the last slot holds 64 and the
    // numbers 65 to 67 are lost.
    EXPECT_EQ(gate.oscDeny[63], 64);
    EXPECT_TRUE(gate.oscDenyOverflowed);
    EXPECT_EQ(gate.oscAllowCount, 0);
    EXPECT_FALSE(gate.dcsDenyOverflowed);
    const std::string warning = "halcyrune: OSC sequence-gate list holds 64 entries at most; 3 more were ignored. A "
                                "DENY list shortened this way ALLOWS what it names.\n";
    EXPECT_EQ(warnings, warning);

    // An allow list is cut short too, but keeps no flag.
    Preferences::Values allowing;
    allowing.securityOscAllow.emplace(numbers);
    testing::internal::CaptureStderr();
    const VT::SequenceGate allowGate = Runtime::sequenceGateFromPreferences(allowing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_EQ(allowGate.oscAllowCount, 64);
    EXPECT_FALSE(allowGate.oscDenyOverflowed);
}
