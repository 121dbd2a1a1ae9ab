/*
 * Checks how a settings record, whose fields may be unset, becomes the values the program acts on.
 * A test builds the record from configuration text through the reader, or sets fields directly to
 * get past the reader's own refusals and clamping. It then asks for a result in up to three ways:
 * effectiveValue for one key with its kind, a single Effective function, or renderConfiguration
 * for the record the renderer uses. Where a test asks in more than one way, the answers must
 * agree. Custom themes live in a registry outside the record, so they have to be registered before
 * they can have an effect.
 */
#include <gtest/gtest.h>

#include "preferences/Effective.h"
#include "preferences/ReaderInvariants.h"
#include "preferences/RenderConfiguration.h"
#include "preferences/Themes.h"

#include <cstring>
#include <new>
#include <string>

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Halcyrune::Preferences::Testing::readText;

namespace {

// Returns just the record of the parse, so a setting that the reader skips would show up in a test
// only as an unset field and its default.
Values read(std::string const& text)
{
    return readText(text, ParseMode::ApplyReadable).values;
}

// Each Key's effective value on an empty configuration: the flag, the number or the text of its kind.
struct Expected {
    // Compared for Bool and Switch; rows of other kinds leave it false.
    bool flag;
    // Serves both Integer and Double. Integer rows are cast back to 64 bits, which is exact for
    // whole numbers of this size, such as 10000.
    double number;
    const char* text;
};

// Row i belongs to the key numbered i, so the rows follow the key numbers and not the order of the
// write descriptors, which puts keys 76 to 80 before 72 to 75. A row inserted at the wrong place
// shifts the expectations of the keys after it, even if the total is right. The trailing comments
// give the number and name to check against.
const Expected emptyDefaults[] = {
    {true, 0, ""}, // 0 appearance.follow_system
    {false, 0, ""}, // 1 appearance.theme
    {false, 0, ""}, // 2 appearance.system_light_theme
    {false, 0, ""}, // 3 appearance.system_dark_theme
    {false, 1.0, ""}, // 4 appearance.background_opacity
    {false, 0, ""}, // 5 appearance.text_contrast_on_blur
    {false, 0, ""}, // 6 appearance.text_contrast
    {true, 0, ""}, // 7 appearance.background_vibrancy
    {false, 20, ""}, // 8 appearance.blur_radius
    {false, 0, ""}, // 9 appearance.background_image
    {false, 1.0, ""}, // 10 appearance.background_image_opacity
    {false, 0, "fill"}, // 11 appearance.background_image_mode
    {false, 6, ""}, // 12 appearance.padding_left
    {false, 6, ""}, // 13 appearance.padding_right
    {false, 0, ""}, // 14 appearance.padding_top
    {false, 6, ""}, // 15 appearance.padding_bottom
    {false, 6, ""}, // 16 appearance.titleless_padding_top
    {true, 0, ""}, // 17 appearance.square_bottom_corners
    {true, 0, ""}, // 18 appearance.folder_icon
    {false, 0, ""}, // 19 appearance.folder_icon_always
    {true, 0, ""}, // 20 appearance.process_icons
    {false, 0, "themed"}, // 21 appearance.titlebar_style
    {false, 0, "display-p3"}, // 22 appearance.color_space
    {true, 0, ""}, // 23 appearance.pane_title_bars
    {true, 0, ""}, // 24 appearance.blink_animation
    {false, 0, ""}, // 25 appearance.snap_window_resize
    {false, 0, ""}, // 26 appearance.hide_title_bar
    {false, 0, "none"}, // 27 appearance.colorblind_mode
    {false, 0, "pattern"}, // 28 appearance.shade_blocks
    {false, 1.0, ""}, // 29 appearance.ui_font_scale
    {false, 0.5, ""}, // 30 appearance.tag_color_opacity
    {false, 0, ""}, // 31 font.family
    {false, 0, ""}, // 32 font.proportional_family
    {false, 0, ""}, // 33 font.fallback
    {false, 0, ""}, // 34 font.symbol_fallback
    {false, 0, ""}, // 35 font.emoji_fallback
    {false, 0, ""}, // 36 font.cjk_fallback
    {false, 0, ""}, // 37 font.features
    {false, 0, ""}, // 38 font.variations
    {false, 12, ""}, // 39 font.size
    {false, 0, ""}, // 40 font.proportional_size
    {true, 0, ""}, // 41 font.ligatures
    {false, 2, ""}, // 42 font.line_spacing
    {false, 0, ""}, // 43 font.character_spacing
    {false, 0, ""}, // 44 font.weight
    {false, 0, ""}, // 45 font.bold_weight
    {false, 0, ""}, // 46 font.width
    {false, 0, ""}, // 47 font.baseline_offset
    {true, 0, ""}, // 48 font.wide_glyph_boost
    {true, 0, ""}, // 49 font.match_fallback_size
    {true, 0, ""}, // 50 font.braille_grid
    {false, 0, "regular"}, // 51 font.braille_style
    {false, 1.2, ""}, // 52 font.wide_glyph_scale
    {true, 0, ""}, // 53 underline.links
    {false, 0, ""}, // 54 underline.link_style
    {false, 0, ""}, // 55 underline.link_color_blue
    {false, 0, ""}, // 56 underline.link_style_per_kind
    {false, 1.0, ""}, // 57 underline.thickness
    {false, 0, ""}, // 58 underline.offset
    {true, 0, ""}, // 59 underline.skip_ink
    {true, 0, ""}, // 60 underline.follows_ink
    {false, 1.75, ""}, // 61 underline.skip_ink_pad
    {false, 0, ""}, // 62 text.brighten_bold
    {false, 0, ""}, // 63 appearance.beam_terminal_font
    {false, 0, ""}, // 64 tek.bright_pen
    {false, 0, ""}, // 65 tek.glow_vectors
    {false, 0, ""}, // 66 tek.color_mode
    {false, 0, ""}, // 67 tek.beam_color
    {false, 0, ""}, // 68 tek.background_color
    {false, 0, ""}, // 69 selection.smart_double_click
    {false, 0, ""}, // 70 selection.copy_on_select
    {true, 0, ""}, // 71 selection.links_override_reporting
    {true, 0, ""}, // 72 selection.osc8_click_opens
    {false, 0, ""}, // 73 selection.restrict_to_text
    {false, 0, ""}, // 74 selection.copy_style
    {false, 0, ""}, // 75 selection.copy_style_theme
    {false, 0, "opt"}, // 76 selection.block_select_modifier
    {false, 0, "shift"}, // 77 selection.select_modifier
    {false, 0, "native"}, // 78 selection.style
    {false, 0, "screen, tmux, less, more, view, mandoc, tail, log, top, htop"}, // 79 terminal.close_ignored_processes
    {false, 0, "running"}, // 80 terminal.close_confirmation
    {true, 0, ""}, // 81 paste.confirm_multiline
    {false, 1, ""}, // 82 paste.confirm_multiline_threshold
    {false, 0, "~/|-_\\`><*$&;='\"[]{}"}, // 83 keys.accessory_symbols
    {false, 0, ""}, // 84 clipboard.remote_tools
    {false, 1.0, ""}, // 85 mouse.wheel_speed
    {false, 1, ""}, // 86 mouse.wheel_lines
    {false, 1.0, ""}, // 87 mouse.trackpad_speed
    {true, 0, ""}, // 88 mouse.scroll_bounce
    {false, 10000, ""}, // 89 terminal.scrollback_lines
    {false, 0, ""}, // 90 terminal.encoding
    {true, 0, ""}, // 91 terminal.column_mode_resizes_window
    {false, 1, ""}, // 92 terminal.ambiguous_width
    {false, 0, ""}, // 93 title.window_directory
    {false, 0, ""}, // 94 title.window_directory_path
    {false, 0, ""}, // 95 title.window_app_title
    {false, 0, ""}, // 96 title.window_process
    {false, 0, ""}, // 97 title.window_process_arguments
    {false, 0, ""}, // 98 title.window_shell_command
    {false, 0, ""}, // 99 title.window_tty_name
    {false, 0, ""}, // 100 title.window_profile_name
    {false, 0, ""}, // 101 title.window_text
    {false, 0, ""}, // 102 title.window_dimensions
    {false, 0, ""}, // 103 title.window_program_status
    {false, 0, ""}, // 104 title.tab_directory
    {false, 0, ""}, // 105 title.tab_directory_path
    {false, 0, ""}, // 106 title.tab_app_title
    {false, 0, ""}, // 107 title.tab_process
    {false, 0, ""}, // 108 title.tab_process_arguments
    {false, 0, ""}, // 109 title.tab_shell_command
    {false, 0, ""}, // 110 title.tab_tty_name
    {false, 0, ""}, // 111 title.tab_profile_name
    {false, 0, ""}, // 112 title.tab_text
    {false, 0, ""}, // 113 title.tab_dimensions
    {false, 0, ""}, // 114 title.tab_program_status
    {false, 0, ""}, // 115 title.pane_directory
    {false, 0, ""}, // 116 title.pane_directory_path
    {false, 0, ""}, // 117 title.pane_app_title
    {false, 0, ""}, // 118 title.pane_process
    {false, 0, ""}, // 119 title.pane_process_arguments
    {false, 0, ""}, // 120 title.pane_shell_command
    {false, 0, ""}, // 121 title.pane_tty_name
    {false, 0, ""}, // 122 title.pane_profile_name
    {false, 0, ""}, // 123 title.pane_text
    {false, 0, ""}, // 124 title.pane_dimensions
    {false, 0, ""}, // 125 title.pane_program_status
    {false, 0, "tmux, tmate, zellij, screen, ssh, mosh-client, et"}, // 126 title.directory_hidden_for
    {false, 0, ""}, // 127 title.directory_hidden_in_full_screen
    {false, 0, "bar"}, // 128 cursor.shape
    {true, 0, ""}, // 129 cursor.blink
    {false, 40, ""}, // 130 cursor.linger
    {false, 1000, ""}, // 131 cursor.blink_rate
    {false, 255, ""}, // 132 cursor.alpha
    {true, 0, ""}, // 133 cursor.invert_text
    {false, 0, "off"}, // 134 cursor.motion
    {true, 0, ""}, // 135 bell.audible
    {false, 0, ""}, // 136 bell.visual
    {false, 0, "always"}, // 137 tabs.show_shortcuts
    {false, 0, "control+command"}, // 138 window.drag_modifier
    {false, 0, ""}, // 139 window.initial_columns
    {false, 0, ""}, // 140 window.initial_rows
    {false, 0, ""}, // 141 quake.enabled
    {false, 0, "control+grave"}, // 142 quake.hotkey
    {false, 0.5, ""}, // 143 quake.height
    {true, 0, ""}, // 144 quake.animate
    {true, 0, ""}, // 145 sound.audible
    {false, 1.0, ""}, // 146 sound.volume
    {true, 0, ""}, // 147 notifications.enabled
    {true, 0, ""}, // 148 notifications.sound
    {true, 0, ""}, // 149 remote.auto_install_host
    {false, 0, ""}, // 150 remote.history_cache_on_disk
    {false, 0, "letterbox"}, // 151 remote.non_owner_presentation
    {true, 0, ""}, // 152 dock.bounce
    {true, 0, ""}, // 153 dock.badge
    {true, 0, ""}, // 154 security.secure_keyboard_entry
    {true, 0, ""}, // 155 security.password_detect
    {true, 0, ""}, // 156 security.secure_keyboard_entry_at_password_prompts
    {false, 0, ""}, // 157 control.enable
    {false, 0, ""}, // 158 control.socket_path
    {false, 0, ""}, // 159 control.token
    {false, 0, ""}, // 160 control.approve
    {false, 0, ""}, // 161 experimental.session_persistence
    {false, 0, ""}, // 162 debug.show_build_hash
    {true, 0, ""}, // 163 updates.check_automatically
    {false, 0, "Halcyrune"}, // 164 term.program
    {false, 0, ""}, // 165 term.version
    {true, 0, ""}, // 166 transfer.zmodem
};

} // namespace

TEST(EffectiveValue, EveryKeyOfAnEmptyConfigurationHasItsKindAndDefault)
{
    // The array takes its length from its rows, so a key added without a default here stops the
    // build instead of letting the loop read past the end.
    static_assert(std::size(emptyDefaults) == keyCount);
    const Values empty;
    for (std::size_t i = 0; i < keyCount; ++i) {
        const Key key = static_cast<Key>(i);
        const auto value = effectiveValue(key, empty);
        // Must be an ASSERT, because the lines below dereference the value; the descriptor is
        // checked the same way before use.
        ASSERT_TRUE(value) << i;
        const WriteDescriptor* descriptor = descriptorFor(key);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(value->kind, descriptor->kind) << descriptor->section << "." << descriptor->name;
        const Expected& expected = emptyDefaults[i];
        // The kind says which member of the value carries the answer, so only that one is
        // compared.
        switch (value->kind) {
        case ValueKind::Bool:
        case ValueKind::Switch:
            EXPECT_EQ(value->flag, expected.flag) << descriptor->name;
            break;
        case ValueKind::Integer:
            EXPECT_EQ(value->integer, static_cast<std::int64_t>(expected.number)) << descriptor->name;
            break;
        case ValueKind::Double:
            EXPECT_DOUBLE_EQ(value->number, expected.number) << descriptor->name;
            break;
        case ValueKind::Term:
        case ValueKind::String:
            EXPECT_EQ(value->text, expected.text) << descriptor->name;
            break;
        }
    }
    // The first number past the last key and the one below the first give an empty result, not a
    // default of some kind.
    EXPECT_FALSE(effectiveValue(static_cast<Key>(167), empty));
    EXPECT_FALSE(effectiveValue(static_cast<Key>(-1), empty));
    const auto first = effectiveValue(static_cast<Key>(0), empty);
    EXPECT_EQ(first->kind, ValueKind::Bool);
    EXPECT_TRUE(first->flag);
}

TEST(EffectiveValue, PaddingChain)
{
    // A side takes its own setting, then the shared padding, then its default, and the result is
    // held to 0 to 64. The titleless top falls back to the bottom padding, not the top: with
    // padding_bottom = 100 the bottom becomes 64 and the titleless top follows it, while the top
    // stays at 0. In the last case its own -5 counts and is raised to 0, although the shared
    // padding of 10 is there.
    struct Case {
        const char* text;
        double left, right, top, bottom, titleless;
    } const cases[] = {
        {"[appearance]\npadding = 10\n", 10, 10, 10, 10, 10},
        {"[appearance]\npadding_bottom = 100\n", 6, 6, 0, 64, 64},
        {"[appearance]\npadding = 80\n", 64, 64, 64, 64, 64},
        {"[appearance]\npadding = 10\ntitleless_padding_top = -5\n", 10, 10, 10, 10, 0},
    };
    for (const Case& c : cases) {
        const Values values = read(c.text);
        const Key keys[] = {Key::AppearancePaddingLeft, Key::AppearancePaddingRight, Key::AppearancePaddingTop,
                            Key::AppearancePaddingBottom, Key::AppearanceTitlelessPaddingTop};
        // In the same order as keys, since the loop pairs the two by index.
        const double expected[] = {c.left, c.right, c.top, c.bottom, c.titleless};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(effectiveValue(keys[i], values)->number, expected[i]) << c.text << " side " << i;
        // The render configuration has to go through the same fallbacks and limits, or the window
        // would be drawn with padding other than the one reported.
        const Rendering::RenderConfiguration configuration = Effective::renderConfiguration(values);
        EXPECT_EQ(configuration.paddingLeft, c.left) << c.text;
        EXPECT_EQ(configuration.paddingTop, c.top) << c.text;
        EXPECT_EQ(configuration.paddingBottom, c.bottom) << c.text;
        EXPECT_EQ(configuration.titlelessPaddingTop, c.titleless) << c.text;
    }
}

TEST(EffectiveValue, WordsAreCanonicalOrVerbatim)
{
    // Words the reader would refuse are set directly, as a record from elsewhere may hold them.
    Values values = read("");
    // The fields are optional, and emplace gives them a value without asking whether the word is
    // known.
    values.appearanceColorSpace.emplace("bogus");
    values.appearanceShadeBlocks.emplace("FILL");
    values.selectionStyle.emplace("TINT");
    // An unknown word is not treated like an unset field: unset gives display-p3, whereas an
    // unknown colour space gives srgb.
    EXPECT_EQ(effectiveValue(Key::AppearanceColorSpace, values)->text, "srgb");
    EXPECT_FALSE(Effective::colorSpaceP3(values));
    EXPECT_EQ(effectiveValue(Key::AppearanceColorSpace, Values {})->text, "display-p3");
    EXPECT_TRUE(Effective::colorSpaceP3(Values {}));
    // Matching is case-sensitive, so "TINT" is an unknown word and falls back to "native". What is
    // reported is the word in effect, not the one stored; the same holds for "FILL", which becomes
    // "pattern".
    EXPECT_EQ(effectiveValue(Key::SelectionStyle, values)->text, "native");
    EXPECT_EQ(effectiveValue(Key::AppearanceShadeBlocks, values)->text, "pattern");
    EXPECT_FALSE(Effective::shadeStyle(values));

    values.appearanceShadeBlocks = "fill";
    values.selectionStyle = "tint";
    values.selectionSelectModifier = "Whatever";
    EXPECT_TRUE(Effective::shadeStyle(values));
    EXPECT_EQ(effectiveValue(Key::SelectionStyle, values)->text, "tint");
    // Unlike the selection style, this word is passed on as stored, even when it is no known
    // modifier.
    EXPECT_EQ(effectiveValue(Key::SelectionSelectModifier, values)->text, "Whatever");

    // Only the exact words count: "Fit" differs in case and "fitted" merely begins with a known
    // word, so both give 0, the result for a word that is not recognised.
    const std::pair<const char*, int> presentations[] = {{"pan", 1}, {"fit", 2}, {"Fit", 0}, {"fitted", 0}};
    for (const auto& [word, expected] : presentations) {
        Values v;
        v.remoteNonOwnerPresentation = word;
        EXPECT_EQ(Effective::nonOwnerPresentation(v), expected) << word;
    }
    Values tek;
    // Set directly, so the reader's clamp has not been applied; the effective value has to bring 5
    // down to 1 by itself.
    tek.tekColorMode = 5;
    tek.clipboardRemoteTools = true;
    EXPECT_EQ(effectiveValue(Key::TekColorMode, tek)->integer, 1);
    EXPECT_TRUE(effectiveValue(Key::ClipboardRemoteTools, tek)->flag);
}

TEST(Effective, TektronixColourTexts)
{
    // Surrounding spaces and tabs are dropped, then at most one "#", and exactly six hexadecimal
    // digits must remain, in either case. "#0f0" has too few, "12345g" has a letter that is no
    // digit, and "##00ff00" still has a "#" after the first is removed. Such texts give the
    // default beam colour 0x33FF66 and not an error.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"  #00FF00  ", 0x00FF00}, {"\t00ff00", 0x00FF00}, {"#0f0", 0x33FF66}, {"", 0x33FF66},
        {"12345g", 0x33FF66},      {"   ", 0x33FF66},      {"##00ff00", 0x33FF66},
    };
    for (const auto& [text, expected] : cases) {
        Values values;
        values.tekBeamColor = text;
        EXPECT_EQ(Effective::tekBeamColor(values), expected) << '"' << text << '"';
    }
    // An unset colour gives the same default as an unreadable one. The background has a default of
    // its own.
    EXPECT_EQ(Effective::tekBeamColor(Values {}), 0x33FF66u);
    EXPECT_EQ(Effective::tekBackgroundColor(Values {}), 0x0A0A0Au);
}

TEST(Effective, LaunchSizeAndOtherRules)
{
    // The two steps work together: the reader raises -3 to the least size, 10, and launchColumns
    // uses that. A written 0 passes the reader unchanged and then means the default, 80, just as
    // an unset field does.
    EXPECT_EQ(Effective::launchColumns(read("[window]\ninitial_columns = -3\n")), 10);
    EXPECT_EQ(Effective::launchColumns(Values {}), 80);
    EXPECT_EQ(Effective::launchColumns(read("[window]\ninitial_columns = 0\n")), 80);
    EXPECT_EQ(Effective::launchRows(Values {}), 24);
    // Negative styles are not treated as 0: 0 gives 1, but -1 gives 4.
    EXPECT_EQ(Effective::linkUnderlineVTStyle(0), 1);
    EXPECT_EQ(Effective::linkUnderlineVTStyle(-1), 4);
    // The default has the audible bell on and the visual one off, which gives 1; the reverse gives
    // 2.
    EXPECT_EQ(Effective::bellMode(Values {}), 1);
    EXPECT_EQ(Effective::bellMode(read("[bell]\naudible = false\nvisual = true\n")), 2);
    EXPECT_FALSE(Effective::inputEncoding(Values {}));
    Values encoding;
    encoding.terminalEncoding = "";
    EXPECT_FALSE(Effective::inputEncoding(encoding));
    // An unset encoding gives an empty result, but a name that is not recognised gives the
    // encoding numbered 0, so the two cases stay distinct.
    encoding.terminalEncoding = "no such encoding";
    EXPECT_EQ(Effective::inputEncoding(encoding), static_cast<Unicode::Encoding>(0));
    Values scales;
    // Both values are set past the reader and lie outside their limits, so it is the functions
    // themselves that bring 9 down to 2.0 and raise 0.01 to 0.1.
    scales.appearanceUiFontScale = 9;
    scales.appearanceTagColorOpacity = 0.01;
    EXPECT_EQ(Effective::uiFontScale(scales), 2.0);
    EXPECT_EQ(Effective::tagColorOpacity(scales), 0.1);
}

TEST(Effective, ThemeFallbacks)
{
    EXPECT_EQ(Effective::backgroundOpacity(Values {}), 1.0);
    EXPECT_EQ(Effective::blurRadius(Values {}), 20.0);
    // Naming a theme that does not exist is no error; opacity and blur keep the defaults of a
    // record without a theme.
    EXPECT_EQ(Effective::backgroundOpacity(read("[appearance]\ntheme = \"Nobody's\"\n")), 1.0);
    EXPECT_EQ(Effective::blurRadius(read("[appearance]\ntheme = \"Nobody's\"\n")), 20.0);
    EXPECT_EQ(Effective::backgroundOpacity(read("[appearance]\ntheme = \"Rose Pine\"\n")), 1.0);

    // The text both selects the theme and defines it. It leaves appearance.background_opacity
    // unset, because the theme's 0.8 is to supply it.
    const Values mine = read("[appearance]\ntheme = \"Mine\"\n\n[[themes]]\nname = \"Mine\"\nbackground_opacity = 0.8\n");
    // Must come before the queries: they look the theme up by name in the registry, so without
    // this call "Mine" would be as unknown as the name above and the opacity would be 1.0.
    Themes::registerThemesFromValues(mine);
    EXPECT_EQ(Effective::backgroundOpacity(mine), 0.8);
    EXPECT_EQ(effectiveValue(Key::AppearanceBackgroundOpacity, mine)->number, 0.8);
    EXPECT_EQ(Effective::renderConfiguration(mine).backgroundOpacity, 0.8);
    // The registry outlives this test, so the theme is removed to keep it from affecting later
    // tests in the same process. The checks above are EXPECTs, which do not return, so this line
    // is reached even when one of them fails.
    Themes::clearCustom();
}

TEST(Effective, TitleCompositionsAndIdentity)
{
    // With nothing configured, a tab shows the directory, its path, the application title and the
    // process. A window has a different default set: it leaves out the path but adds the
    // dimensions and the program status.
    const Effective::TitleComposition tab = Effective::tabTitleComposition(Values {});
    EXPECT_TRUE(tab.directory && tab.directoryPath && tab.appTitle && tab.process);
    EXPECT_FALSE(tab.processArguments || tab.shellCommand || tab.ttyName || tab.profileName || tab.dimensions
                 || tab.programStatus || tab.directoryHiddenInFullScreen);
    EXPECT_EQ(tab.text, "");
    EXPECT_EQ(tab.directoryHiddenFor, "tmux, tmate, zellij, screen, ssh, mosh-client, et");
    // The length is checked separately so that a changed separator or stray space in the list
    // stands out; the names with their comma and space come to 49 characters.
    EXPECT_EQ(tab.directoryHiddenFor.size(), 49u);

    const Effective::TitleComposition window = Effective::windowTitleComposition(Values {});
    EXPECT_TRUE(window.directory && window.appTitle && window.process && window.dimensions && window.programStatus);
    EXPECT_FALSE(window.directoryPath || window.processArguments || window.shellCommand || window.ttyName
                 || window.profileName);

    // Only these two settings are given. The process is on by default, so turning it off shows
    // that a configured false overrides a true default.
    const Values configured = read("[title]\nwindow_text = \"build\"\nwindow_process = false\n");
    const Effective::TitleComposition changed = Effective::windowTitleComposition(configured);
    EXPECT_EQ(changed.text, "build");
    EXPECT_FALSE(changed.process);

    // Ten rows per surface, each surface's fields once.
    for (int surface = 0; surface < 3; ++surface) {
        // Collects field numbers as bits: field 0 sets 0x001 and field 9 sets 0x200. The mask
        // 0x3FF has the ten lowest bits set, so a missing field leaves a hole, and a field
        // numbered 10 or more adds a bit that should not be there.
        unsigned fields = 0;
        for (const auto& row : TitleComposition::boolDescriptors)
            if (static_cast<int>(row.surface) == surface)
                fields |= 1u << row.field;
        EXPECT_EQ(fields, 0x3FFu) << surface;
    }

    const TerminalIdentity identity = terminalIdentity(Values {});
    EXPECT_EQ(identity.program, "Halcyrune");
    EXPECT_EQ(identity.identifier, "");
    EXPECT_EQ(identity.version, "");
}

TEST(RenderConfiguration, FontsTextsAndRules)
{
    // The reader lets font sizes through unclamped, so the limits of 6 and 96 have to be applied
    // here.
    EXPECT_EQ(Effective::renderConfiguration(read("[font]\nsize = 4\n")).fontSize, 6);
    EXPECT_EQ(Effective::renderConfiguration(read("[font]\nsize = 200\n")).fontSize, 96);
    const Rendering::RenderConfiguration defaults = Effective::renderConfiguration(Values {});
    EXPECT_EQ(defaults.fontSize, 12);
    // The configured default is 255 on a scale of 0 to 255; the renderer gets it as a fraction.
    EXPECT_EQ(defaults.cursorAlpha, 1.0);
    EXPECT_EQ(defaults.symbolFamily.view(), "Symbols Nerd Font Mono");

    Values values;
    // The family name has room for 128 characters. One more and it is dropped whole, not cut
    // short, since part of a font name would name another font or none. The background image path
    // is treated the same way at 1025 characters.
    values.fontFamily = std::string(129, 'f');
    EXPECT_EQ(Effective::renderConfiguration(values).fontFamily.length, 0);
    values.fontFamily = std::string(128, 'f');
    EXPECT_EQ(Effective::renderConfiguration(values).fontFamily.view(), *values.fontFamily);
    values.appearanceBackgroundImage = std::string(1025, 'p');
    EXPECT_EQ(Effective::renderConfiguration(values).backgroundImage.length, 0);

    // Seventeen rules are added for sixteen places, so the last is left out. Rule 3 has a language
    // text of 37 characters, which is too long: that text becomes empty, but the rule keeps its
    // place and its family.
    for (int i = 0; i < 17; ++i)
        values.languageFallbacks.push_back({"kana", i == 3 ? std::string(37, 'l') : "ja", "custom", "Family"});
    // The last member is an optional flag: a given false becomes 2 and an unset one becomes 0, so
    // the plain number in the render record still tells "off" from "not given".
    values.rangeMaps.push_back({0xE000, 0xF8FF, "U+E000-U+F8FF", "custom", "Nerd", false});
    values.rangeMaps.push_back({0x2500, 0x257F, "U+2500-U+257F", "custom", "Box", std::nullopt});
    const Rendering::RenderConfiguration rules = Effective::renderConfiguration(values);
    EXPECT_EQ(rules.languageFallbackCount, 16);
    EXPECT_EQ(rules.languageFallbacks[3].language.length, 0);
    EXPECT_EQ(rules.languageFallbacks[3].family.view(), "Family");
    EXPECT_EQ(rules.rangeMapCount, 2);
    EXPECT_EQ(rules.rangeMaps[0].matchSize, 2);
    EXPECT_EQ(rules.rangeMaps[1].matchSize, 0);
    EXPECT_EQ(rules.rangeMaps[0].first, 0xE000u);
    EXPECT_TRUE(rules.rangeMaps[0] == rules.rangeMaps[0]);
    EXPECT_FALSE(rules.rangeMaps[0] == rules.rangeMaps[1]);

    // The alpha is divided by 255 and held to 0 to 1: 128 gives about 0.502, 400 would give about
    // 1.57 and becomes 1.0, and -7 becomes 0.0. The reader does not limit this setting, so nothing
    // earlier would stop such values.
    const std::pair<int, double> alphas[] = {{128, 128 / 255.0}, {400, 1.0}, {-7, 0.0}};
    for (const auto& [alpha, expected] : alphas) {
        Values cursor;
        cursor.cursorAlpha = alpha;
        EXPECT_DOUBLE_EQ(Effective::renderConfiguration(cursor).cursorAlpha, expected) << alpha;
    }

    Values symbols;
    // The general fallback stands in for the symbol family as long as no symbol fallback is set.
    symbols.fontFallback = "Noto Sans Symbols";
    EXPECT_EQ(Effective::renderConfiguration(symbols).symbolFamily.view(), "Noto Sans Symbols");
    // Once the symbol fallback is set, the general one no longer counts, although it still holds a
    // family; the result is the built-in name.
    symbols.fontSymbolFallback = "";
    EXPECT_EQ(Effective::renderConfiguration(symbols).symbolFamily.view(), "Symbols Nerd Font Mono");
}

TEST(RenderConfiguration, DefaultConstructedRecordHoldsOnlyItsListedOnes)
{
    // Both built over zeroed storage, so that padding compares equal too.
    alignas(Rendering::RenderConfiguration) static unsigned char recordBytes[sizeof(Rendering::RenderConfiguration)];
    // Static storage starts out as zero bytes, and alignas makes a plain byte array suitable for
    // holding the record.
    alignas(Rendering::RenderConfiguration) static unsigned char expectedBytes[sizeof(Rendering::RenderConfiguration)];
    // Placement new runs the constructor on the zeroed bytes, so what differs from zero afterwards
    // was put there by the record's own initialisers.
    auto* record = new (recordBytes) Rendering::RenderConfiguration;
    // Stays zero but for the seven fields set below. A field that gains another non-zero default
    // makes the comparison fail until it is listed here.
    auto* expected = reinterpret_cast<Rendering::RenderConfiguration*>(expectedBytes);
    expected->matchFallbackSize = true;
    // These are the values of a bare record, not the defaults of an empty configuration, where the
    // wide glyph scale is 1.2.
    expected->wideGlyphScale = 1.0;
    expected->underlineThickness = 1.0;
    expected->backgroundOpacity = 1.0;
    expected->defaultBackgroundOpacity = 1.0;
    expected->backgroundImageOpacity = 1.0;
    expected->cursorAlpha = 1.0;
    EXPECT_EQ(std::memcmp(recordBytes, expectedBytes, sizeof recordBytes), 0);
    // An object made by placement new is not destroyed automatically, and its static storage must
    // not be deleted, so the destructor is called by hand.
    record->~RenderConfiguration();
}

TEST(EffectiveValue, ConfiguredValuesAreReported)
{
    // One configured value of each kind, as the reader places them.
    const Values values = read("[appearance]\nfolder_icon = false\nbackground_image = \"/tmp/x.png\"\n"
                               "background_image_opacity = 0.25\n[cursor]\nlinger = 7\n[terminal]\n"
                               "encoding = \"latin1\"\n[font]\nbraille_style = \"square\"\n");
    EXPECT_FALSE(effectiveValue(Key::AppearanceFolderIcon, values)->flag);
    EXPECT_EQ(effectiveValue(Key::AppearanceBackgroundImage, values)->text, "/tmp/x.png");
    EXPECT_EQ(effectiveValue(Key::AppearanceBackgroundImageOpacity, values)->number, 0.25);
    EXPECT_EQ(effectiveValue(Key::CursorLinger, values)->integer, 7);
    EXPECT_EQ(effectiveValue(Key::TerminalEncoding, values)->text, "latin1");
    EXPECT_EQ(effectiveValue(Key::FontBrailleStyle, values)->text, "square");

    // Every Key read through a placement row has one, so that no configured value is ignored.
    for (const WriteDescriptor& descriptor : writeDescriptors) {
        // Looks in the four tables regardless of the descriptor's kind, since here it matters only
        // that the setting has a row somewhere.
        const bool placed = Internal::boolPlacementFor(descriptor.section, descriptor.name)
            || Internal::intPlacementFor(descriptor.section, descriptor.name)
            || Internal::doublePlacementFor(descriptor.section, descriptor.name)
            || Internal::stringPlacementFor(descriptor.section, descriptor.name);
        const auto index = static_cast<int>(descriptor.key);
        // The numbers of the ten settings that the catalogue test lists as having no placement
        // row, from appearance.theme (1) to tabs.show_shortcuts (137). A new key needs either a
        // row or code of its own and an entry here, as its configured value would otherwise go
        // unread.
        const bool ownCode = index == 1 || index == 2 || index == 3 || index == 11 || index == 21 || index == 83
            || index == 84 || index == 128 || index == 134 || index == 137;
        EXPECT_TRUE(placed || ownCode) << descriptor.section << "." << descriptor.name;
    }
}
