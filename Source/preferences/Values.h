/*
 * Holds what a configuration says as plain data, with no defaults mixed in. Single settings are
 * mostly optionals, so that unset stays different from false, 0 or empty text, and repeated
 * entries are vectors that keep their order and duplicates. placeTopLevel writes the members, the
 * catalogue rows reaching them through pointers to members, and the code that reads a setting
 * supplies its default, as resolvedPadding does for the padding. Equality is memberwise
 * throughout, so two configurations can be compared as a whole.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preferences/Enumerations.h"

namespace Halcyrune::Preferences {

// One line of config.toml that a reading could not use.
struct SkippedKey {
    // The numbers are written out, so reordering the names does not change them. A record that
    // nobody has filled in reads as UnknownKey.
    enum class Reason : std::uint8_t { UnknownKey = 0, RefusedValue = 1, UnreadableLine = 2 };

    std::int32_t line = 0;
    std::string section;
    std::string key;
    Reason reason = Reason::UnknownKey;
    std::string detail;

    // Compares all members, so a newly added one joins by itself. The comparison of Values is
    // built from these, which is why each entry type here needs its own.
    bool operator==(SkippedKey const&) const = default;
};

// A colour that may be absent. The flag takes the place of an optional, and it counts in
// comparisons: a black that was written and a black that was never given are not equal.
struct ColorEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    // Opaque unless an alpha is given.
    std::uint8_t alpha = 255;
    // Has to be tested before the channels are used. Without it an entry left out would read as
    // opaque black, 0, 0, 0, 255, and could not be told from a black the user asked for.
    bool set = false;

    bool operator==(ColorEntry const&) const = default;
};

// The written form of a theme, before it is completed from a base by Themes::themeFromValues. It
// owns its name as a string, whereas Themes::Theme holds only a pointer to one.
struct ThemeEntry {
    std::string name;
    std::optional<bool> isDark;
    std::optional<double> backgroundOpacity;
    std::optional<double> defaultBackgroundOpacity;
    std::optional<double> blurRadius;
    std::optional<bool> textVibrancy;
    std::optional<bool> textContrast;
    std::optional<bool> backgroundVibrancy;
    // A plain bool, unlike the optionals above: an entry that leaves it out looks the same as one
    // that says false. The mark number below has the same limit, with 0 for both cases.
    bool systemColors = false;
    // Has the type and default of Theme::terminalMarks, whose numbers run from 0 for palette to 3
    // for tertiary.
    std::int32_t terminalMarks = 0;
    // Each of the sixteen has its own set flag, so an entry can give a single colour, say ansi[1],
    // and leave the other fifteen open. The size must stay equal to that of Theme::ansi.
    std::array<ColorEntry, 16> ansi {};
    ColorEntry foreground;
    ColorEntry background;
    ColorEntry cursor;
    // In Theme the seven status colours are optionals; here the set flag of each carries the same
    // information.
    ColorEntry statusFailed;
    ColorEntry statusBlocked;
    ColorEntry statusAttention;
    ColorEntry statusDone;
    ColorEntry statusWorking;
    ColorEntry statusNeutral;
    ColorEntry statusProgress;

    bool operator==(ThemeEntry const&) const = default;
};

// The texts are plain strings, so a key left out and one given as empty text cannot be told apart.
struct TagEntry {
    std::string name;
    std::string color;
    std::string matchHost;
    std::string matchProfile;
    std::string prominence;
    std::string icon;
    std::string iconWeight;
    // The four flags start as true, so a tag shows its name and appears in all three places until
    // the configuration says otherwise.
    bool showName = true;
    bool showInTitleBar = true;
    bool showInTabs = true;
    bool showInPaneHeaders = true;

    bool operator==(TagEntry const&) const = default;
};

// A [[profiles]] entry, or the overrides of a platform section.
struct Profile {
    // A plain string, so an entry without a name has an empty one, whereas the settings that
    // follow can be truly unset.
    std::string name;
    std::optional<std::string> parent;
    std::optional<ProfileScope> scope;
    std::optional<std::string> theme;
    std::optional<std::string> fontFamily;
    std::optional<std::string> fontFallback;
    std::optional<double> fontSize;
    std::optional<double> lineSpacing;
    // Values::resolvedPadding does not look at the paddings of a profile; it reads only the
    // appearance members and clamps only those. Whoever applies a profile has to bring these in
    // and see to their range.
    std::optional<double> paddingLeft;
    std::optional<double> paddingRight;
    std::optional<double> paddingTop;
    std::optional<double> titlelessPaddingTop;
    std::optional<double> paddingBottom;
    std::optional<bool> hideTitleBar;
    std::optional<std::string> startupHost;
    std::optional<std::string> processExit;

    bool operator==(Profile const&) const = default;
};

// Filled by position, as makeKeyBinding does with the chord first and the action second. Both
// members are strings, so swapping them would still compile and silently exchange their meaning.
// The same holds for the pattern, macro and character class pairs below.
struct KeyBindingEntry {
    // Already without its quotes when it comes from makeKeyBinding: a key written as "ctrl+x" in
    // quotes is held as ctrl+x.
    std::string chord;
    std::string action;

    bool operator==(KeyBindingEntry const&) const = default;
};

struct LinkHandlerEntry {
    std::string pattern;
    std::string handler;

    bool operator==(LinkHandlerEntry const&) const = default;
};

struct TriggerEntry {
    std::string pattern;
    std::string action;

    bool operator==(TriggerEntry const&) const = default;
};

// Names need not be unique. Repeated ones all stay in the list, and findMacroBody answers with the
// first.
struct MacroEntry {
    std::string name;
    std::string body;

    bool operator==(MacroEntry const&) const = default;
};

struct CharacterClassEntry {
    std::string name;
    std::string characters;

    bool operator==(CharacterClassEntry const&) const = default;
};

struct LanguageFallbackEntry {
    std::string script;
    std::string language;
    std::string mode;
    std::string family;

    bool operator==(LanguageFallbackEntry const&) const = default;
};

struct RangeMapEntry {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::string range;
    std::string mode;
    std::string family;
    // Three states: unset is kept apart from an explicit false, so it must not be read as one.
    std::optional<bool> matchSize;

    bool operator==(RangeMapEntry const&) const = default;
};

// The settings of one platform's sections ([linux], [linux.keys], …).
struct PlatformSection {
    // Reuses Profile, so a setting added there becomes available to platform sections and to
    // profiles alike.
    Profile overrides;
    std::vector<KeyBindingEntry> keyBindings;
    // Needed because an empty section and a missing one would otherwise look the same, both with
    // unset overrides and no bindings.
    bool present = false;

    bool operator==(PlatformSection const&) const = default;
};

// The capability scopes, in the order of capabilityDecisions.
enum class CapabilityScope : std::uint8_t { Local = 0, Agent = 1, Remote = 2 };

// Each decision is 0 deny, 1 allow, 2 prompt.
struct CapabilityDecisions {
    // Unset is not deny. Reading the number without checking for a value first, or with a fallback
    // of 0, would turn an undecided capability into a refused one.
    std::optional<std::uint8_t> informational;
    std::optional<std::uint8_t> hostEscaping;
    std::optional<std::uint8_t> readExfiltration;

    bool operator==(CapabilityDecisions const&) const = default;
};

// The whole configuration. Every setting is unset until config.toml sets it; unset means that the
// default applies, and defaults are decided by whoever reads the setting, never stored here.
// A member is named after its section and key (font.size is fontSize).
struct Values {
    // Font families and routes.
    std::optional<std::string> fontFamily;
    std::optional<std::string> fontProportionalFamily;
    std::optional<std::string> fontFallback;
    std::optional<std::string> fontSymbolFallback;
    std::optional<bool> fontMatchFallbackSize;
    std::optional<std::string> fontEmojiFallback;
    std::optional<std::string> fontCjkFallback;
    std::vector<LanguageFallbackEntry> languageFallbacks;
    std::vector<RangeMapEntry> rangeMaps;

    // Font metrics and shaping.
    std::optional<double> fontSize;
    std::optional<double> fontProportionalSize;
    std::optional<double> fontBaselineOffset;
    std::optional<bool> fontLigatures;
    std::optional<std::string> fontFeatures;
    std::optional<std::string> fontVariations;
    std::optional<double> fontLineSpacing;
    std::optional<double> fontCharacterSpacing;
    // For settings placed through the catalogue the member type decides which numbers are
    // accepted: an integer member refuses 600.5, while a double member takes 13 as well as 13.5.
    // Changing a type here means moving the setting to the matching table.
    std::optional<std::int32_t> fontWeight;
    std::optional<std::int32_t> fontBoldWeight;
    std::optional<double> fontWidth;
    std::optional<bool> fontWideGlyphBoost;
    std::optional<bool> fontBrailleGrid;
    std::optional<std::string> fontBrailleStyle;
    std::optional<double> fontWideGlyphScale;

    // Underlines, links and the Tektronix display.
    std::optional<double> underlineThickness;
    std::optional<double> underlineOffset;
    std::optional<bool> underlineSkipInk;
    std::optional<bool> underlineFollowsInk;
    std::optional<double> underlineSkipInkPad;
    std::optional<bool> underlineLinks;
    std::optional<std::int32_t> underlineLinkStyle;
    std::optional<bool> underlineLinkColorBlue;
    std::optional<bool> underlineLinkStylePerKind;
    std::optional<bool> selectionSmartDoubleClick;
    std::optional<bool> textBrightenBold;
    std::optional<bool> appearanceBeamTerminalFont;
    std::optional<bool> tekBrightPen;
    std::optional<bool> tekGlowVectors;
    std::optional<std::int32_t> tekColorMode;
    std::optional<std::string> tekBeamColor;
    std::optional<std::string> tekBackgroundColor;

    // Window appearance.
    std::optional<std::string> appearanceTheme;
    // Holds the spelling that colorSpaceToString returns, so it may differ from the text in the
    // file.
    std::optional<std::string> appearanceColorSpace;
    // The base for all four sides in resolvedPadding. With 10 here and 2 for the left side, the
    // result is 2, 10, 10, 10.
    std::optional<double> appearancePadding;
    // A side set alone does not touch the others: a left of 12 with no general padding gives 12,
    // 6, 0, 6, or 12, 4, 4, 4 for the uniform target.
    std::optional<double> appearancePaddingLeft;
    std::optional<double> appearancePaddingRight;
    std::optional<double> appearancePaddingTop;
    std::optional<double> appearancePaddingBottom;
    // Not part of resolvedPadding, so the clamping to 64 there does not reach it.
    std::optional<double> appearanceTitlelessPaddingTop;
    std::optional<bool> appearanceSquareBottomCorners;
    std::optional<TitlebarStyle> appearanceTitlebarStyle;
    std::optional<std::uint8_t> beamSurface; // 0 auto, 1 native, 2 terminal
    std::optional<bool> appearanceFolderIcon;
    std::optional<bool> appearanceFolderIconAlways;
    std::optional<bool> appearanceProcessIcons;
    std::optional<bool> appearancePaneTitleBars;
    std::optional<bool> transferZmodem;
    std::optional<bool> appearanceBlinkAnimation;
    std::optional<bool> appearanceSnapWindowResize;
    std::optional<bool> appearanceHideTitleBar;
    std::optional<std::string> appearanceColorblindMode;
    // When set by placeFromCatalogue this is exactly "fill" or "pattern", in lower case.
    std::optional<std::string> appearanceShadeBlocks;
    std::optional<double> appearanceUiFontScale;
    std::optional<double> appearanceTagColorOpacity;

    // Title compositions.
    std::optional<bool> titleWindowDirectory;
    std::optional<bool> titleWindowDirectoryPath;
    std::optional<bool> titleWindowAppTitle;
    std::optional<bool> titleWindowProcess;
    std::optional<bool> titleWindowProcessArguments;
    std::optional<bool> titleWindowShellCommand;
    std::optional<bool> titleWindowTtyName;
    std::optional<bool> titleWindowProfileName;
    std::optional<std::string> titleWindowText;
    std::optional<bool> titleWindowDimensions;
    std::optional<bool> titleWindowProgramStatus;
    // The tab and pane groups repeat the eleven parts of the window group one for one. Keep the
    // three in step when a part is added or removed.
    std::optional<bool> titleTabDirectory;
    std::optional<bool> titleTabDirectoryPath;
    std::optional<bool> titleTabAppTitle;
    std::optional<bool> titleTabProcess;
    std::optional<bool> titleTabProcessArguments;
    std::optional<bool> titleTabShellCommand;
    std::optional<bool> titleTabTtyName;
    std::optional<bool> titleTabProfileName;
    std::optional<std::string> titleTabText;
    std::optional<bool> titleTabDimensions;
    std::optional<bool> titleTabProgramStatus;
    std::optional<bool> titlePaneDirectory;
    std::optional<bool> titlePaneDirectoryPath;
    std::optional<bool> titlePaneAppTitle;
    std::optional<bool> titlePaneProcess;
    std::optional<bool> titlePaneProcessArguments;
    std::optional<bool> titlePaneShellCommand;
    std::optional<bool> titlePaneTtyName;
    std::optional<bool> titlePaneProfileName;
    std::optional<std::string> titlePaneText;
    std::optional<bool> titlePaneDimensions;
    std::optional<bool> titlePaneProgramStatus;
    std::optional<std::string> titleDirectoryHiddenFor;
    std::optional<bool> titleDirectoryHiddenInFullScreen;

    // Themes, translucency and the background image.
    std::optional<bool> appearanceFollowSystem;
    // Only checked to be a string when it is placed, as with the light theme and the general
    // theme. A name that fits no theme is therefore kept, and Themes::indexForName answers -1 for
    // it.
    std::optional<std::string> appearanceSystemDarkTheme;
    std::optional<std::string> appearanceSystemLightTheme;
    std::optional<double> appearanceBackgroundOpacity;
    std::optional<bool> appearanceTextContrastOnBlur;
    std::optional<bool> appearanceTextContrast;
    std::optional<bool> appearanceBackgroundVibrancy;
    std::optional<double> appearanceBlurRadius;
    std::optional<std::string> appearanceBackgroundImage;
    std::optional<double> appearanceBackgroundImageOpacity;
    std::optional<double> appearanceDefaultBackgroundOpacity;
    std::optional<Rendering::BackgroundImageMode> appearanceBackgroundImageMode;

    // Cursor, bell, selection, pointer and window behaviour.
    std::optional<CursorShape> cursorShape;
    std::optional<bool> cursorBlink;
    std::optional<std::int32_t> cursorLinger;
    std::optional<std::int32_t> cursorBlinkRate;
    std::optional<std::int32_t> cursorAlpha;
    std::optional<bool> cursorInvertText;
    // Stored from the word's position: off 0, short 1, long 2, always 3. The enum has to keep
    // those numbers.
    std::optional<Rendering::CursorMotionMode> cursorMotion;
    std::optional<std::int32_t> cursorMotionDuration;
    std::optional<std::int32_t> renderMaxFps;
    std::optional<bool> renderVsync;
    std::optional<bool> bellAudible;
    std::optional<bool> bellVisual;
    std::optional<double> bellVisualIntensity;
    std::optional<bool> soundAudible;
    std::optional<double> soundVolume;
    std::optional<bool> selectionCopyOnSelect;
    std::optional<std::string> selectionBlockSelectModifier;
    std::optional<std::string> selectionSelectModifier;
    std::optional<std::string> selectionStyle;
    std::optional<std::string> terminalCloseIgnoredProcesses;
    std::optional<std::string> terminalCloseConfirmation;
    std::optional<bool> selectionLinksOverrideReporting;
    std::optional<bool> selectionOsc8ClickOpens;
    std::optional<bool> selectionRestrictToText;
    std::optional<std::string> selectionCopyStyle;
    std::optional<std::string> selectionCopyStyleTheme;
    std::optional<bool> pasteConfirmMultiline;
    std::optional<std::int32_t> pasteConfirmMultilineThreshold;
    // Several spellings end up in one flag: true, on, local and client store true; false, off,
    // none and host store false.
    std::optional<bool> clipboardRemoteTools;
    std::optional<double> mouseWheelSpeed;
    std::optional<std::int32_t> mouseWheelLines;
    std::optional<double> mouseTrackpadSpeed;
    std::optional<bool> mouseScrollBounce;
    std::optional<TabShortcutHints> tabsShowShortcuts;
    // Checked but not normalised: case, blanks and empty parts stay as the user typed them, so a
    // reader has to split, trim and ignore case again.
    std::optional<std::string> windowDragModifier;
    std::optional<std::string> windowProgramFullscreen;
    std::optional<std::int32_t> windowInitialColumns;
    std::optional<std::int32_t> windowInitialRows;
    std::optional<std::string> keysComposeKey;
    // These numbers are the word positions in placeTopLevel, so the two lists must change
    // together.
    std::optional<std::uint8_t> optionAsAlt; // 0 none, 1 left, 2 right, 3 both
    // Holds characters of the accepted set, none of them twice, in the order the user wrote them.
    // Empty text is a valid value and differs from unset.
    std::optional<std::string> keysAccessorySymbols;

    // Services, security, remote sessions and the terminal itself.
    std::optional<bool> quakeEnabled;
    std::optional<std::string> quakeHotkey;
    std::optional<double> quakeHeight;
    std::optional<bool> quakeAnimate;
    std::optional<bool> dockBounce;
    std::optional<bool> dockBadge;
    std::optional<bool> securitySecureKeyboardEntry;
    std::optional<bool> securityPasswordDetect;
    std::optional<bool> securitySecureKeyboardEntryAtPasswordPrompts;
    std::optional<std::string> securityClipboardRead;
    std::optional<std::string> securityClipboardWrite;
    std::optional<std::string> securityOscAllow;
    std::optional<std::string> securityOscDeny;
    std::optional<std::string> securityDcsAllow;
    std::optional<std::string> securityDcsDeny;
    std::optional<std::string> securityApcAllow;
    std::optional<std::string> securityApcDeny;
    // Starts with all nine decisions unset. The section names in placeCapability follow the same
    // order.
    std::array<CapabilityDecisions, 3> capabilityDecisions {}; // indexed by CapabilityScope
    std::optional<bool> controlEnable;
    std::optional<std::string> controlSocketPath;
    std::optional<std::string> controlToken;
    std::optional<bool> controlApprove;
    std::optional<bool> experimentalSessionPersistence;
    std::optional<bool> notificationsEnabled;
    std::optional<bool> notificationsSound;
    std::optional<bool> debugShowBuildHash;
    std::optional<bool> updatesCheckAutomatically;
    std::optional<bool> remoteAutoInstallHost;
    std::optional<bool> remoteHistoryCacheOnDisk;
    std::optional<std::string> remoteNonOwnerPresentation;
    std::optional<std::string> networkProxyKind;
    std::optional<std::string> networkProxyHost;
    std::optional<std::int32_t> networkProxyPort;
    std::optional<bool> networkSshForwardAgent;
    std::optional<std::string> transferDownloadDir;
    std::optional<bool> transferAutoReceive;
    std::optional<std::string> termProgram;
    std::optional<std::string> termVersion;
    std::optional<std::string> termIdentifier;
    std::optional<bool> termSetLocaleEnvironment;
    std::optional<std::string> terminalEncoding;
    std::optional<std::string> terminalInvalidUtf8;
    std::optional<std::string> terminalEmulation;
    std::optional<std::int32_t> terminalScrollbackLines;
    std::optional<bool> terminalColumnModeResizesWindow;
    std::optional<std::int32_t> terminalAmbiguousWidth;
    std::optional<std::string> unicodeNormalization;

    // Lists, in document order.
    std::vector<SkippedKey> skipped; // ordered by line
    std::vector<TagEntry> tags;
    std::vector<ThemeEntry> themes;
    // The bindings of a platform section are kept in its own PlatformSection::keyBindings. Two
    // lines with the same chord both stay here, so the reader decides which one wins.
    std::vector<KeyBindingEntry> keyBindings; // the [keys] bindings of every platform
    std::vector<LinkHandlerEntry> linkHandlers;
    std::optional<std::string> linksLineHandler;
    std::vector<TriggerEntry> triggers;
    // A flag and not a trigger: in [triggers] only string values are added to the list, and a true
    // or false passes on to the catalogue lookup.
    std::optional<bool> triggersAllowRunCommand;
    std::optional<std::string> scriptingConfigScript;
    std::optional<bool> scriptingEnable;
    std::optional<bool> triggersAllowWebhook;
    std::vector<MacroEntry> macros;
    std::vector<CharacterClassEntry> characterClasses;
    std::vector<Profile> profiles;
    // Two fixed slots that exist even when the file has no platform section, so check present
    // before taking one as configured.
    std::array<PlatformSection, 2> platforms {}; // indexed by Platform

    // The padding of the four sides in the order left, right, top, bottom, each within 0 to 64.
    std::array<double, 4> resolvedPadding(DefaultsTarget target) const;

    // The lists count with their order, and so do the skipped lines: two files with the same
    // settings but a different unusable line compare as different.
    bool operator==(Values const&) const = default;
};

// The body of the first macro named exactly `name`, or null.
std::string const* findMacroBody(Values const& values, std::string const& name);

} // namespace Halcyrune::Preferences
