/*
 * Drives the step that takes one parsed value with its section and key and stores it in the
 * settings. Each case reads its text into a value, places it in a fresh set of settings, and
 * compares the outcome and, where given, what was stored. The outcomes keep apart a value that was
 * stored, a known key with an unsuitable value, and a key that names no setting. Further tests
 * cover what a refusal leaves behind, the kinds of value that keys declare, and the unquoting of
 * key chords.
 */
#include <gtest/gtest.h>

#include <functional>

#include "preferences/Reader.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Internal::AssignmentResult;

namespace {

// Short names keep the table readable. Placed does not promise that the value is stored unchanged,
// as numbers may be clamped and words converted first.
constexpr AssignmentResult placed = AssignmentResult::Placed;
constexpr AssignmentResult refused = AssignmentResult::Refused;
// Also the result for free tables such as macros and keys when the value is not a string: an entry
// there is not a setting with a fixed type, so a number or a boolean is not refused but unknown.
constexpr AssignmentResult unknown = AssignmentResult::NotASetting;

struct Case {
    char const* section;
    char const* key;
    char const* value; // as written after "="
    AssignmentResult result;
    // Looks at the settings after the placement. It may be null, which makes an empty function,
    // and then the result alone is checked.
    std::function<bool(Values const&)> stored;
};

} // namespace

// Numbers out of range are placed after being clamped: a font weight of 1200 becomes 900, 9999
// rows become 500 and a quake height of 0.1 becomes 0.2. Zero can be exempt from the lower limit:
// a font width of 10 rises to 50, but 0 stays 0. The scrollback value 4294967297 is 2^32 + 1; cut
// to 32 bits before clamping it would become 1, not the expected 1000000. A whole number suits the
// font size, but 400.0 does not suit the weight.
TEST(TopLevelPlacement, PlacesChecksAndClamps)
{
    // Words differ in how strictly they are read. A cursor shape ignores case, whereas
    // shade_blocks takes fill and refuses Fill. A colour space is stored in its normal spelling,
    // but an unknown colorblind_mode is kept as written. Accessory symbols must come from a set of
    // 20 punctuation characters without repeats, so a doubled ~ is refused, as are letters, while
    // an empty string is valid. An unknown key is reported as unknown whatever its value, even a
    // list.
    const Case cases[] = {
        {"keys", "ctrl+t", "\"new_tab\"", placed,
            [](Values const& v) { return v.keyBindings == std::vector<KeyBindingEntry> {{"ctrl+t", "new_tab"}}; }},
        {"keys", "\"ctrl+t\"", "\"new_tab\"", placed,
            [](Values const& v) { return v.keyBindings == std::vector<KeyBindingEntry> {{"ctrl+t", "new_tab"}}; }},
        {"keys", "\"broken", "\"x\"", placed, [](Values const& v) { return v.keyBindings[0].chord == "\"broken"; }},
        {"keys", "ctrl+t", "true", unknown, [](Values const& v) { return v.keyBindings.empty(); }},
        {"keys", "compose_key", "\"ralt\"", placed,
            [](Values const& v) { return v.keysComposeKey == "ralt" && v.keyBindings.empty(); }},
        {"keys", "option_as_alt", "\" Both \"", placed, [](Values const& v) { return v.optionAsAlt == 3; }},
        {"keys", "option_as_alt", "1", refused, [](Values const& v) { return !v.optionAsAlt; }},
        {"keys", "accessory_symbols", "\"\"", placed, [](Values const& v) { return v.keysAccessorySymbols == ""; }},
        {"keys", "accessory_symbols", R"("~/|-_\\`><*$&;='\"[]{}")", placed,
            [](Values const& v) { return v.keysAccessorySymbols->size() == 20; }},
        {"keys", "accessory_symbols", "\"~~\"", refused, [](Values const& v) { return !v.keysAccessorySymbols; }},
        {"keys", "accessory_symbols", "\"ab\"", refused, [](Values const& v) { return !v.keysAccessorySymbols; }},
        {"keys", "accessory_symbols", R"("~/|-_\\`><*$&;='\"[]{}~")", refused, nullptr},
        {"triggers", "allow_run_command", "true", placed, [](Values const& v) { return v.triggersAllowRunCommand == true; }},
        {"triggers", "allow_run_command", "\"ls\"", placed,
            [](Values const& v) {
                // The type of the value decides here: a boolean sets the permission, while a
                // string under the same key is an ordinary trigger of that name and must leave the
                // permission unset.
                return v.triggers == std::vector<TriggerEntry> {{"allow_run_command", "ls"}} && !v.triggersAllowRunCommand;
            }},
        {"macros", "\"my macro\"", "\"echo hi\"", placed,
            [](Values const& v) { return v.macros == std::vector<MacroEntry> {{"my macro", "echo hi"}}; }},
        {"link_handlers", "jira", "\"open\"", placed,
            [](Values const& v) { return v.linkHandlers == std::vector<LinkHandlerEntry> {{"jira", "open"}}; }},
        {"characterClass", "word", "\"-_\"", placed,
            [](Values const& v) { return v.characterClasses == std::vector<CharacterClassEntry> {{"word", "-_"}}; }},
        {"macros", "name", "5", unknown, nullptr},
        {"cursor", "shape", "\"BAR\"", placed, [](Values const& v) { return v.cursorShape == CursorShape::Bar; }},
        {"cursor", "shape", "\"triangle\"", refused, [](Values const& v) { return !v.cursorShape; }},
        {"cursor", "shape", "2", refused, nullptr},
        {"cursor", "motion", "\"long\"", placed,
            [](Values const& v) { return v.cursorMotion == Rendering::CursorMotionMode::Long; }},
        {"tabs", "show_shortcuts", "\"command\"", placed,
            [](Values const& v) { return v.tabsShowShortcuts == TabShortcutHints::Command; }},
        {"clipboard", "remote_tools", "\"ON\"", refused, nullptr},
        {"clipboard", "remote_tools", "\"client\"", placed, [](Values const& v) { return v.clipboardRemoteTools == true; }},
        {"clipboard", "remote_tools", "\"host\"", placed, [](Values const& v) { return v.clipboardRemoteTools == false; }},
        {"clipboard", "remote_tools", "true", placed, [](Values const& v) { return v.clipboardRemoteTools == true; }},
        {"clipboard", "remote_tools", "1", refused, nullptr},
        {"appearance", "theme", "\"Solarized\"", placed, [](Values const& v) { return v.appearanceTheme == "Solarized"; }},
        {"appearance", "system_dark_theme", "5", refused, nullptr},
        {"appearance", "color_space", "\" Display-P3 \"", placed,
            [](Values const& v) { return v.appearanceColorSpace == "display-p3"; }},
        {"appearance", "color_space", "\"p3\"", refused, nullptr},
        {"appearance", "colorblind_mode", "\"weird\"", placed,
            [](Values const& v) { return v.appearanceColorblindMode == "weird"; }},
        {"appearance", "background_image_mode", "\"Tile\"", placed,
            [](Values const& v) { return v.appearanceBackgroundImageMode == Rendering::BackgroundImageMode::Tile; }},
        {"appearance", "background_image_mode", "\"\"", refused, nullptr},
        {"appearance", "beam_surface", "\"in_terminal\"", placed, [](Values const& v) { return v.beamSurface == 2; }},
        {"appearance", "beam_surface", "\"In-Terminal\"", placed, [](Values const& v) { return v.beamSurface == 2; }},
        {"appearance", "beam_surface", "\"native\"", placed, [](Values const& v) { return v.beamSurface == 1; }},
        {"appearance", "titlebar_style", "\"native\"", placed,
            [](Values const& v) { return v.appearanceTitlebarStyle == TitlebarStyle::Native; }},
        {"appearance", "shade_blocks", "\"fill\"", placed, [](Values const& v) { return v.appearanceShadeBlocks == "fill"; }},
        {"appearance", "shade_blocks", "\"Fill\"", refused, nullptr},
        {"window", "drag_modifier", "\"Control + Shift\"", placed,
            [](Values const& v) { return v.windowDragModifier == "Control + Shift"; }},
        {"window", "drag_modifier", "\"shift+\"", placed, nullptr},
        {"window", "drag_modifier", "\"control+hyper\"", refused, nullptr},
        {"capabilities.remote", "read_exfiltration", "\"Prompt\"", placed,
            [](Values const& v) { return v.capabilityDecisions[2].readExfiltration == 2; }},
        {"capabilities.local", "informational", "\"allow\"", placed,
            [](Values const& v) { return v.capabilityDecisions[0].informational == 1; }},
        {"capabilities.agent", "host_escaping", "true", refused, nullptr},
        {"capabilities.other", "informational", "\"allow\"", unknown, nullptr},
        {"capabilities.local", "other", "\"allow\"", unknown, nullptr},
        {"font", "weight", "1200", placed, [](Values const& v) { return v.fontWeight == 900; }},
        {"font", "weight", "400.0", refused, [](Values const& v) { return !v.fontWeight; }},
        {"font", "size", "200", placed, [](Values const& v) { return v.fontSize == 200.0; }},
        {"font", "size", "12", placed, [](Values const& v) { return v.fontSize == 12.0; }},
        {"font", "width", "0", placed, [](Values const& v) { return v.fontWidth == 0.0; }},
        {"font", "width", "10", placed, [](Values const& v) { return v.fontWidth == 50.0; }},
        {"font", "size", "\"12\"", refused, nullptr},
        {"font", "family", "[\"A\"]", refused, nullptr},
        {"font", "family", "\"Iosevka\"", placed, [](Values const& v) { return v.fontFamily == "Iosevka"; }},
        {"font", "ligatures", "false", placed, [](Values const& v) { return v.fontLigatures == false; }},
        {"font", "ligatures", "1", refused, nullptr},
        {"terminal", "scrollback_lines", "4294967297", placed,
            [](Values const& v) { return v.terminalScrollbackLines == 1000000; }},
        {"window", "initial_columns", "0", placed, [](Values const& v) { return v.windowInitialColumns == 0; }},
        {"window", "initial_rows", "9999", placed, [](Values const& v) { return v.windowInitialRows == 500; }},
        {"quake", "height", "0.1", placed, [](Values const& v) { return v.quakeHeight == 0.2; }},
        {"font", "colour", "1", unknown, nullptr},
        {"font", "colour", "[\"a\"]", unknown, nullptr},
        {"", "size", "12", unknown, nullptr},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a list with exactly one entry, or a setting that is still
        // unset, can only be the work of this placement.
        Values values;
        TomlValue const value = Internal::readValueText(c.value);
        // Stops the test if the text in the table cannot be read at all; otherwise a typing
        // mistake in a case could pass as a correct refusal.
        ASSERT_NE(value.kind, TomlValue::Kind::None) << c.value;
        EXPECT_EQ(Internal::placeTopLevel(values, c.section, c.key, value), c.result)
            << c.section << "." << c.key << " = " << c.value;
        // Calling an empty std::function would throw, so cases without a check are skipped.
        if (c.stored) {
            EXPECT_TRUE(c.stored(values)) << c.section << "." << c.key << " = " << c.value;
        }
    }
}

TEST(TopLevelPlacement, ARefusedValueLeavesTheEarlierOne)
{
    // Shared by both placements on purpose, unlike in the table above, because the second has to
    // find the first one's value in place.
    Values values;
    EXPECT_EQ(Internal::placeTopLevel(values, "cursor", "shape", Internal::readValueText("\"block\"")), placed);
    EXPECT_EQ(Internal::placeTopLevel(values, "cursor", "shape", Internal::readValueText("\"oval\"")), refused);
    // The refusal must neither clear the setting nor replace it with a default.
    EXPECT_EQ(values.cursorShape, CursorShape::Block);
}

TEST(TopLevelPlacement, DeclaredValueKinds)
{
    EXPECT_STREQ(Internal::declaredValueKindForKey("font", "family"), "a string");
    // The answer names the type and not the accepted words, so a colour space is just a string
    // here even though placement refuses p3.
    EXPECT_STREQ(Internal::declaredValueKindForKey("appearance", "color_space"), "a string");
    EXPECT_STREQ(Internal::declaredValueKindForKey("security", "osc_allow"), "a string");
    EXPECT_STREQ(Internal::declaredValueKindForKey("cursor", "blink"), "true or false");
    EXPECT_STREQ(Internal::declaredValueKindForKey("font", "size"), "a number");
    // Whole and fractional settings share one wording, so this text does not tell that a weight of
    // 400.0 is refused.
    EXPECT_STREQ(Internal::declaredValueKindForKey("font", "weight"), "a number");
    // Null has two causes: the key exists but has no declared kind, like the shape and the theme,
    // or the key is unknown, like the misspelt siz. A caller cannot take null as proof that a key
    // does not exist.
    EXPECT_EQ(Internal::declaredValueKindForKey("cursor", "shape"), nullptr);
    EXPECT_EQ(Internal::declaredValueKindForKey("appearance", "theme"), nullptr);
    EXPECT_EQ(Internal::declaredValueKindForKey("font", "siz"), nullptr);
}

TEST(TopLevelPlacement, KeyBindingsUnquoteTheirChords)
{
    EXPECT_EQ(makeKeyBinding("\"ctrl+\\u0041\" trailing", "act"), (KeyBindingEntry {"ctrl+A", "act"}));
    // Unquoting applies to the chord alone; the action keeps its quotes, so the caller has to pass
    // it already decoded.
    EXPECT_EQ(makeKeyBinding("ctrl+a", "\"act\""), (KeyBindingEntry {"ctrl+a", "\"act\""}));
    // A chord whose quote is never closed is kept as written, quote included, instead of being
    // dropped. The table above expects the same when such a key is placed.
    EXPECT_EQ(makeKeyBinding("\"open", "x"), (KeyBindingEntry {"\"open", "x"}));
}
