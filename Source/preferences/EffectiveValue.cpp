#include "preferences/Effective.h"

#include "preferences/EffectiveDetail.h"
#include "preferences/ScalarParsers.h"

namespace Halcyrune::Preferences {

namespace {

// Each Key's default as its kind reads it: the flag, the number or the text.
struct KeyDefault {
    bool flag;
    double number;
    const char* text;
};

constexpr KeyDefault defaults[] = {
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

static_assert(std::size(defaults) == keyCount);

Value termValue(Key key, Values const& values, const KeyDefault& fallback)
{
    auto verbatim = [&](std::optional<std::string> const& configured) { return configured.value_or(fallback.text); };
    switch (key) {
    case Key::AppearanceBackgroundImageMode:
        return {ValueKind::Term, false, 0, 0, backgroundImageModeToString(Effective::backgroundImageMode(values))};
    case Key::AppearanceTitlebarStyle:
        return {ValueKind::Term, false, 0, 0, titlebarStyleToString(values.appearanceTitlebarStyle.value_or(TitlebarStyle::Themed))};
    case Key::AppearanceColorSpace:
        return {ValueKind::Term, false, 0, 0, Effective::colorSpaceP3(values) ? "display-p3" : "srgb"};
    case Key::AppearanceColorblindMode:
        return {ValueKind::Term, false, 0, 0, colorblindModeToString(Effective::colorblindMode(values))};
    case Key::AppearanceShadeBlocks:
        return {ValueKind::Term, false, 0, 0, Effective::shadeStyle(values) ? "fill" : "pattern"};
    case Key::FontBrailleStyle:
        return {ValueKind::Term, false, 0, 0,
                Internal::brailleStyleTerms[static_cast<std::size_t>(Effective::brailleStyle(values))].term};
    case Key::SelectionStyle:
        return {ValueKind::Term, false, 0, 0, Effective::selectionStyle(values) ? "tint" : "native"};
    case Key::CursorShape:
        return {ValueKind::Term, false, 0, 0, cursorShapeToString(Effective::cursorShape(values))};
    case Key::CursorMotion:
        return {ValueKind::Term, false, 0, 0, cursorMotionToString(Effective::cursorMotion(values))};
    case Key::TabsShowShortcuts:
        return {ValueKind::Term, false, 0, 0, tabShortcutHintsToString(Effective::tabShortcutHints(values))};
    case Key::RemoteNonOwnerPresentation:
        return {ValueKind::Term, false, 0, 0, Internal::nonOwnerPresentationTerms[Effective::nonOwnerPresentation(values)].term};
    case Key::SelectionBlockSelectModifier:
        return {ValueKind::Term, false, 0, 0, verbatim(values.selectionBlockSelectModifier)};
    case Key::SelectionSelectModifier:
        return {ValueKind::Term, false, 0, 0, verbatim(values.selectionSelectModifier)};
    case Key::TerminalCloseConfirmation:
        return {ValueKind::Term, false, 0, 0, verbatim(values.terminalCloseConfirmation)};
    case Key::TerminalEncoding:
        return {ValueKind::Term, false, 0, 0, verbatim(values.terminalEncoding)};
    case Key::WindowDragModifier:
        return {ValueKind::Term, false, 0, 0, verbatim(values.windowDragModifier)};
    default:
        return {ValueKind::Term, false, 0, 0, fallback.text};
    }
}

// The Keys whose value is not simply their member or their default.
std::optional<Value> ruledValue(Key key, Values const& values)
{
    auto flag = [](bool value) { return Value {ValueKind::Bool, value, 0, 0, {}}; };
    auto number = [](double value) { return Value {ValueKind::Double, false, 0, value, {}}; };
    auto text = [](std::optional<std::string> const& value) { return Value {ValueKind::String, false, 0, 0, value.value_or("")}; };
    switch (key) {
    case Key::AppearanceTheme: return text(values.appearanceTheme);
    case Key::AppearanceSystemLightTheme: return text(values.appearanceSystemLightTheme);
    case Key::AppearanceSystemDarkTheme: return text(values.appearanceSystemDarkTheme);
    case Key::AppearanceBackgroundOpacity: return number(Effective::backgroundOpacity(values));
    case Key::AppearanceTextContrastOnBlur: return flag(Effective::textVibrancy(values));
    case Key::AppearanceTextContrast: return flag(Effective::textContrast(values));
    case Key::AppearanceBackgroundVibrancy: return flag(Effective::backgroundVibrancy(values));
    case Key::AppearanceBlurRadius: return number(Effective::blurRadius(values));
    case Key::AppearancePaddingLeft: return number(Effective::paddingLeft(values));
    case Key::AppearancePaddingRight: return number(Effective::paddingRight(values));
    case Key::AppearancePaddingTop: return number(Effective::paddingTop(values));
    case Key::AppearancePaddingBottom: return number(Effective::paddingBottom(values));
    case Key::AppearanceTitlelessPaddingTop: return number(Effective::titlelessPaddingTop(values));
    case Key::AppearanceUiFontScale: return number(Effective::uiFontScale(values));
    case Key::AppearanceTagColorOpacity: return number(Effective::tagColorOpacity(values));
    case Key::QuakeHeight: return number(Effective::quakeHeight(values));
    case Key::TekColorMode: return Value {ValueKind::Integer, false, Effective::tekColorMode(values) ? 1 : 0, 0, {}};
    case Key::KeysAccessorySymbols:
        return Value {ValueKind::String, false, 0, 0, values.keysAccessorySymbols.value_or(defaults[83].text)};
    case Key::ClipboardRemoteTools: return Value {ValueKind::Switch, values.clipboardRemoteTools.value_or(false), 0, 0, {}};
    default: return std::nullopt;
    }
}

} // namespace

std::optional<Value> effectiveValue(Key key, Values const& values)
{
    const WriteDescriptor* descriptor = descriptorFor(key);
    if (!isKey(key) || !descriptor)
        return std::nullopt;
    if (std::optional<Value> ruled = ruledValue(key, values))
        return ruled;
    const KeyDefault& fallback = defaults[static_cast<std::size_t>(key)];
    Value value;
    value.kind = descriptor->kind;
    switch (descriptor->kind) {
    case ValueKind::Bool: {
        const auto* row = Internal::boolPlacementFor(descriptor->section, descriptor->name);
        value.flag = row ? (values.*row->member).value_or(fallback.flag) : fallback.flag;
        break;
    }
    case ValueKind::Integer: {
        const auto* row = Internal::intPlacementFor(descriptor->section, descriptor->name);
        const auto configured = row ? values.*row->member : std::nullopt;
        value.integer = configured ? *configured : static_cast<std::int64_t>(fallback.number);
        break;
    }
    case ValueKind::Double: {
        const auto* row = Internal::doublePlacementFor(descriptor->section, descriptor->name);
        value.number = row ? (values.*row->member).value_or(fallback.number) : fallback.number;
        break;
    }
    case ValueKind::String: {
        const auto* row = Internal::stringPlacementFor(descriptor->section, descriptor->name);
        value.text = row ? (values.*row->member).value_or(fallback.text) : fallback.text;
        break;
    }
    case ValueKind::Term:
        return termValue(key, values, fallback);
    case ValueKind::Switch:
        value.flag = fallback.flag;
        break;
    }
    return value;
}

} // namespace Halcyrune::Preferences
