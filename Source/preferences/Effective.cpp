/*
 * Turns a Values, whose settings may each be absent, into values ready for use by supplying
 * defaults. Some appearance getters ask the named theme before falling back to the built-in
 * default, while paddings, the two scale settings and the quake height are also clamped. Window
 * and tab titles are composed by walking one descriptor table that links each switch to its
 * setting, its target field and its default. The getters store nothing between calls, so each call
 * reflects the Values it is given.
 */
#include "preferences/Effective.h"

#include "preferences/EffectiveDetail.h"
#include "preferences/ScalarParsers.h"
#include "preferences/Themes.h"

#include <algorithm>

namespace Halcyrune::Preferences {

namespace Detail {

// Null when no theme is configured, so callers must test the pointer before reading a theme's
// fields.
const Themes::Theme* namedTheme(Values const& values)
{
    if (!values.appearanceTheme)
        return nullptr;
    return Themes::get(Themes::indexForName(values.appearanceTheme->c_str()));
}

double clampedPadding(double value)
{
    return std::clamp(value, 0.0, 64.0);
}

// Finds the limits by scanning the schema for the key under "appearance". The fallback goes
// through the same limits as a configured value. A key that has no range there comes back
// unclamped, so a misspelt key would silently lose its limits.
double scaleSetting(Values const& values, std::optional<double> Values::*member, std::string_view key, double fallback)
{
    const double value = (values.*member).value_or(fallback);
    for (const Schema::Range& range : Schema::ranges) {
        // Both sides are compared as string_view, which compares the characters; two plain char
        // pointers would compare addresses.
        if (std::string_view(range.section) == "appearance" && key == range.key) {
            if (value < range.min)
                return range.min;
            if (value > range.max)
                return range.max;
            return value;
        }
    }
    return value;
}

} // namespace Detail

namespace {

using Detail::namedTheme;

constexpr std::string_view defaultDirectoryHiddenFor = "tmux, tmate, zellij, screen, ssh, mosh-client, et";
// Pins the list's length, so an edit that adds or drops a character fails to compile until this
// number is changed too.
static_assert(defaultDirectoryHiddenFor.size() == 49);

// Picks the first value present: the user's setting, then the named theme's, then the fallback. T
// is deduced from the setting, the theme field and the fallback alike, so they must agree exactly;
// a double setting needs 20.0 as its fallback, since 20 would not compile.
template <typename T>
T themed(std::optional<T> configured, std::optional<T> Themes::Theme::*fromTheme, Values const& values, T fallback)
{
    if (configured)
        return *configured;
    // A theme may leave the field unset, so both the pointer and the optional are tested before
    // the value is read.
    if (const Themes::Theme* theme = namedTheme(values); theme && (theme->*fromTheme))
        return *(theme->*fromTheme);
    return fallback;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "#RRGGBB" with blanks around it; anything else gives the fallback.
std::uint32_t tektronixColor(std::optional<std::string> const& configured, std::uint32_t fallback)
{
    if (!configured)
        return fallback;
    // The view trims the text without copying it; the configured string itself stays as written.
    std::string_view text = *configured;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // The # is optional: "33FF66" and " #33FF66 " both give 0x33FF66. Only one is removed, so
    // "##33FF66" fails the length test below.
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    // Checking for exactly six hex digits first keeps std::stoul from throwing, and from accepting
    // a sign or a 0x prefix. The largest result is 0xFFFFFF, which fits in 32 bits.
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), isHexDigit))
        return fallback;
    return static_cast<std::uint32_t>(std::stoul(std::string(text), nullptr, 16));
}

// The cast checks nothing, so the number passed must be that of a Surface enumerator.
TitleComposition::Surface surfaceOf(std::uint8_t value)
{
    return static_cast<TitleComposition::Surface>(value);
}

// Fills a composition for one surface. The switches come from the table rows of that surface, so a
// new switch needs a row there and no change here. The text depends on the surface as well, while
// the two directoryHidden settings are shared by all surfaces.
Effective::TitleComposition compose(Values const& values, TitleComposition::Surface surface)
{
    Effective::TitleComposition composition;
    for (const TitleComposition::BoolDescriptor& row : TitleComposition::boolDescriptors) {
        if (row.surface != surface)
            continue;
        // The row's member pointers choose which setting is read and which field is written. With
        // nothing configured, the window row for appTitle gives true from its default, and a row
        // without a default gives false.
        composition.*row.target = (values.*row.member).value_or(row.defaultValue.value_or(false));
    }
    // Any surface other than window takes the tab's text.
    const auto& text = surface == TitleComposition::Surface::window ? values.titleWindowText : values.titleTabText;
    if (text)
        composition.text = *text;
    composition.directoryHiddenFor = values.titleDirectoryHiddenFor ? std::string_view(*values.titleDirectoryHiddenFor)
                                                                     : defaultDirectoryHiddenFor;
    composition.directoryHiddenInFullScreen = values.titleDirectoryHiddenInFullScreen.value_or(false);
    return composition;
}

// Either a padding of its own, or appearance.padding, or the side's default; 0-64.
double padding(Values const& values, std::optional<double> Values::*own, double fallback)
{
    // With appearance.padding at 10 and no value of its own, a side gets 10; a value of its own of
    // 100 becomes 64. The clamp comes last so that it covers whichever source was used.
    return Detail::clampedPadding((values.*own).value_or(values.appearancePadding.value_or(fallback)));
}

} // namespace

namespace TitleComposition {

namespace {

using E = Effective::TitleComposition;
using V = Values;
constexpr auto window = Surface::window;
constexpr auto tab = Surface::tab;
constexpr auto pane = Surface::pane;
constexpr std::optional<bool> on = true;
constexpr std::optional<bool> off = false;
// Marks a row that has no default of its own, which the value_or(false) in compose would read as
// false.
constexpr std::optional<bool> none = std::nullopt;

} // namespace

// Each row ties a surface and a number to a key, the Values member that holds the setting, the
// composition field it fills and the default. Ten rows serve each of the three surfaces. The
// numbers do not follow the row order: dimensions has 8 but stands fifth. Keep the array size
// equal to the number of rows, since extra rows do not compile and a shortfall is filled up with
// empty ones.
const std::array<BoolDescriptor, 30> boolDescriptors = {{
    {window, 0, Key::TitleWindowDirectory, &V::titleWindowDirectory, &E::directory, on},
    {window, 1, Key::TitleWindowDirectoryPath, &V::titleWindowDirectoryPath, &E::directoryPath, off},
    {window, 2, Key::TitleWindowAppTitle, &V::titleWindowAppTitle, &E::appTitle, on},
    {window, 3, Key::TitleWindowProcess, &V::titleWindowProcess, &E::process, on},
    {window, 8, Key::TitleWindowDimensions, &V::titleWindowDimensions, &E::dimensions, on},
    {window, 4, Key::TitleWindowProcessArguments, &V::titleWindowProcessArguments, &E::processArguments, off},
    {window, 5, Key::TitleWindowShellCommand, &V::titleWindowShellCommand, &E::shellCommand, off},
    {window, 6, Key::TitleWindowTtyName, &V::titleWindowTtyName, &E::ttyName, off},
    {window, 7, Key::TitleWindowProfileName, &V::titleWindowProfileName, &E::profileName, off},
    {window, 9, Key::TitleWindowProgramStatus, &V::titleWindowProgramStatus, &E::programStatus, on},
    {tab, 0, Key::TitleTabDirectory, &V::titleTabDirectory, &E::directory, on},
    {tab, 1, Key::TitleTabDirectoryPath, &V::titleTabDirectoryPath, &E::directoryPath, on},
    {tab, 2, Key::TitleTabAppTitle, &V::titleTabAppTitle, &E::appTitle, on},
    {tab, 3, Key::TitleTabProcess, &V::titleTabProcess, &E::process, on},
    {tab, 8, Key::TitleTabDimensions, &V::titleTabDimensions, &E::dimensions, off},
    {tab, 4, Key::TitleTabProcessArguments, &V::titleTabProcessArguments, &E::processArguments, off},
    {tab, 5, Key::TitleTabShellCommand, &V::titleTabShellCommand, &E::shellCommand, off},
    {tab, 6, Key::TitleTabTtyName, &V::titleTabTtyName, &E::ttyName, off},
    {tab, 7, Key::TitleTabProfileName, &V::titleTabProfileName, &E::profileName, off},
    {tab, 9, Key::TitleTabProgramStatus, &V::titleTabProgramStatus, &E::programStatus, off},
    {pane, 0, Key::TitlePaneDirectory, &V::titlePaneDirectory, &E::directory, none},
    {pane, 1, Key::TitlePaneDirectoryPath, &V::titlePaneDirectoryPath, &E::directoryPath, none},
    {pane, 2, Key::TitlePaneAppTitle, &V::titlePaneAppTitle, &E::appTitle, none},
    {pane, 3, Key::TitlePaneProcess, &V::titlePaneProcess, &E::process, none},
    {pane, 8, Key::TitlePaneDimensions, &V::titlePaneDimensions, &E::dimensions, off},
    {pane, 4, Key::TitlePaneProcessArguments, &V::titlePaneProcessArguments, &E::processArguments, none},
    {pane, 5, Key::TitlePaneShellCommand, &V::titlePaneShellCommand, &E::shellCommand, none},
    {pane, 6, Key::TitlePaneTtyName, &V::titlePaneTtyName, &E::ttyName, none},
    {pane, 7, Key::TitlePaneProfileName, &V::titlePaneProfileName, &E::profileName, none},
    {pane, 9, Key::TitlePaneProgramStatus, &V::titlePaneProgramStatus, &E::programStatus, none},
}};

} // namespace TitleComposition

// An absent identifier or version leaves the field as TerminalIdentity initialises it; only the
// program name has a fallback here. A configured but empty string still counts as set and replaces
// it.
TerminalIdentity terminalIdentity(Values const& values)
{
    TerminalIdentity identity;
    if (values.termIdentifier)
        identity.identifier = *values.termIdentifier;
    identity.program = values.termProgram ? std::string_view(*values.termProgram) : std::string_view("Halcyrune");
    if (values.termVersion)
        identity.version = *values.termVersion;
    return identity;
}

namespace Effective {

TitleComposition windowTitleComposition(Values const& values)
{
    return compose(values, surfaceOf(0));
}

TitleComposition tabTitleComposition(Values const& values)
{
    return compose(values, surfaceOf(1));
}

// Style 0, which linkUnderlineStyle returns by default, gives 1. All other numbers collapse to 4,
// so 1 and 2 cannot be told apart afterwards.
int linkUnderlineVTStyle(int linkStyle)
{
    return linkStyle != 0 ? 4 : 1;
}

std::string symbolFallbackFamily(Values const& values)
{
    // A symbol fallback that is set but empty still wins over the general fallback, and then the
    // built-in family is used. With "" here and "Menlo" as the general fallback, the result is
    // "Symbols Nerd Font Mono".
    std::string family = values.fontSymbolFallback ? *values.fontSymbolFallback : values.fontFallback.value_or("");
    return family.empty() ? "Symbols Nerd Font Mono" : family;
}

// Getters that only call value_or return a configured number as it stands; nothing here limits it
// to a range.
double fontSize(Values const& v) { return v.fontSize.value_or(12); }
double proportionalFontSize(Values const& v) { return v.fontProportionalSize.value_or(0); }
bool ligatures(Values const& v) { return v.fontLigatures.value_or(true); }
double lineSpacing(Values const& v) { return v.fontLineSpacing.value_or(2); }
bool wideGlyphBoost(Values const& v) { return v.fontWideGlyphBoost.value_or(true); }
bool matchFallbackSize(Values const& v) { return v.fontMatchFallbackSize.value_or(true); }
bool brailleGrid(Values const& v) { return v.fontBrailleGrid.value_or(true); }

Rendering::BrailleStyle brailleStyle(Values const& v)
{
    if (v.fontBrailleStyle)
        for (std::size_t i = 0; i < Internal::brailleStyleTerms.size(); ++i)
            if (*v.fontBrailleStyle == Internal::brailleStyleTerms[i].term)
                return static_cast<Rendering::BrailleStyle>(i);
    return Rendering::BrailleStyle::Regular;
}

// Comparing an empty optional with a string gives false, so an absent setting behaves like any
// word other than "fill".
bool shadeStyle(Values const& v) { return v.appearanceShadeBlocks == "fill"; }
bool vsync(Values const& v) { return v.renderVsync.value_or(true); }
bool folderIcon(Values const& v) { return v.appearanceFolderIcon.value_or(true); }
bool folderIconAlways(Values const& v) { return v.appearanceFolderIconAlways.value_or(false); }
bool processIcons(Values const& v) { return v.appearanceProcessIcons.value_or(true); }
// Uses the same default list as compose, so the two must keep sharing the constant. The explicit
// std::string is needed because a string_view does not convert to one implicitly. A list
// configured as empty stays empty.
std::string directoryHiddenFor(Values const& v) { return v.titleDirectoryHiddenFor.value_or(std::string(defaultDirectoryHiddenFor)); }
bool directoryHiddenInFullScreen(Values const& v) { return v.titleDirectoryHiddenInFullScreen.value_or(false); }
double wideGlyphScale(Values const& v) { return v.fontWideGlyphScale.value_or(1.2); }
double characterSpacing(Values const& v) { return v.fontCharacterSpacing.value_or(0); }
int fontWeight(Values const& v) { return v.fontWeight.value_or(0); }
int boldFontWeight(Values const& v) { return v.fontBoldWeight.value_or(0); }
double fontWidthPercent(Values const& v) { return v.fontWidth.value_or(0); }
double baselineOffset(Values const& v) { return v.fontBaselineOffset.value_or(0); }
double underlineThickness(Values const& v) { return v.underlineThickness.value_or(1); }
double underlineOffset(Values const& v) { return v.underlineOffset.value_or(0); }
bool underlineSkipInk(Values const& v) { return v.underlineSkipInk.value_or(true); }
bool underlineFollowsInk(Values const& v) { return v.underlineFollowsInk.value_or(true); }
double underlineSkipInkPad(Values const& v) { return v.underlineSkipInkPad.value_or(1.75); }
bool underlineLinks(Values const& v) { return v.underlineLinks.value_or(true); }
int linkUnderlineStyle(Values const& v) { return v.underlineLinkStyle.value_or(0); }
bool linkColorSystemBlue(Values const& v) { return v.underlineLinkColorBlue.value_or(false); }
bool linkStylePerKind(Values const& v) { return v.underlineLinkStylePerKind.value_or(false); }
bool smartDoubleClick(Values const& v) { return v.selectionSmartDoubleClick.value_or(false); }
bool brightenBold(Values const& v) { return v.textBrightenBold.value_or(false); }
bool beamTerminalFont(Values const& v) { return v.appearanceBeamTerminalFont.value_or(false); }
bool tekBrightPen(Values const& v) { return v.tekBrightPen.value_or(false); }
bool tekGlowVectors(Values const& v) { return v.tekGlowVectors.value_or(false); }
// Reduces a number to a switch: 1 and 2 both give true, while 0, a negative number or no setting
// gives false.
bool tekColorMode(Values const& v) { return v.tekColorMode.value_or(0) > 0; }
// A colour that cannot be parsed gives the same default as an absent one, so a typing mistake
// never reaches the caller as an error.
std::uint32_t tekBeamColor(Values const& v) { return tektronixColor(v.tekBeamColor, 0x33FF66); }
std::uint32_t tekBackgroundColor(Values const& v) { return tektronixColor(v.tekBackgroundColor, 0x0A0A0A); }

double backgroundOpacity(Values const& v)
{
    return themed(v.appearanceBackgroundOpacity, &Themes::Theme::backgroundOpacity, v, 1.0);
}

bool backgroundImageHidden(Values const& v)
{
    // Asks the resolved opacity, so a theme's value counts too. With an image set and no opacity
    // from the settings or the theme, the default of 1.0 makes this true; an opacity of 0.9 makes
    // it false.
    return !backgroundImage(v).empty() && backgroundOpacity(v) >= 1;
}

double defaultBackgroundOpacity(Values const& v)
{
    return themed(v.appearanceDefaultBackgroundOpacity, &Themes::Theme::defaultBackgroundOpacity, v, 1.0);
}

double blurRadius(Values const& v) { return themed(v.appearanceBlurRadius, &Themes::Theme::blurRadius, v, 20.0); }
// The setting and the theme field have different names here: appearanceTextContrastOnBlur
// overrides the theme's textVibrancy. The next getter pairs appearanceTextContrast with
// textContrast, so the two are easy to mix up.
bool textVibrancy(Values const& v) { return themed(v.appearanceTextContrastOnBlur, &Themes::Theme::textVibrancy, v, false); }
bool textContrast(Values const& v) { return themed(v.appearanceTextContrast, &Themes::Theme::textContrast, v, false); }

bool backgroundVibrancy(Values const& v)
{
    return themed(v.appearanceBackgroundVibrancy, &Themes::Theme::backgroundVibrancy, v, true);
}

// The empty string stands for no image, and backgroundImageHidden relies on that.
std::string backgroundImage(Values const& v) { return v.appearanceBackgroundImage.value_or(""); }
double backgroundImageOpacity(Values const& v) { return v.appearanceBackgroundImageOpacity.value_or(1); }

Rendering::BackgroundImageMode backgroundImageMode(Values const& v)
{
    return v.appearanceBackgroundImageMode.value_or(Rendering::BackgroundImageMode::Fill);
}

bool remoteClipboardTools(Values const& v) { return v.clipboardRemoteTools.value_or(false); }
bool squareBottomCorners(Values const& v) { return v.appearanceSquareBottomCorners.value_or(true); }
double paddingLeft(Values const& v) { return padding(v, &Values::appearancePaddingLeft, 6); }
double paddingRight(Values const& v) { return padding(v, &Values::appearancePaddingRight, 6); }
double paddingTop(Values const& v) { return padding(v, &Values::appearancePaddingTop, 0); }
double paddingBottom(Values const& v) { return padding(v, &Values::appearancePaddingBottom, 6); }

double titlelessPaddingTop(Values const& v)
{
    // Falls back to the bottom padding, not the top one: with nothing configured the result is 6,
    // where paddingTop gives 0. A bottom padding of 12 gives 12 here too.
    return Detail::clampedPadding(v.appearanceTitlelessPaddingTop.value_or(paddingBottom(v)));
}

bool paneTitleBars(Values const& v) { return v.appearancePaneTitleBars.value_or(true); }
bool shouldWatchForZModem(Values const& v) { return v.transferZmodem.value_or(true); }
bool blinkAnimation(Values const& v) { return v.appearanceBlinkAnimation.value_or(true); }
bool snapWindowResize(Values const& v) { return v.appearanceSnapWindowResize.value_or(false); }
bool hideTitleBar(Values const& v) { return v.appearanceHideTitleBar.value_or(false); }
bool columnModeResizesWindow(Values const& v) { return v.terminalColumnModeResizesWindow.value_or(true); }

bool colorSpaceP3(Values const& v)
{
    // No setting means Display P3. A configured name gives true only when it parses to DisplayP3,
    // so the empty case has to be tested before the string is read.
    return !v.appearanceColorSpace || colorSpaceFromString(*v.appearanceColorSpace) == ColorSpace::DisplayP3;
}

bool followSystemAppearance(Values const& v) { return v.appearanceFollowSystem.value_or(true); }

Accessibility::ColorblindMode colorblindMode(Values const& v)
{
    if (!v.appearanceColorblindMode)
        return Accessibility::ColorblindMode::none;
    // A name that is not recognised is treated like an absent one and gives none.
    return colorblindModeFromString(*v.appearanceColorblindMode).value_or(Accessibility::ColorblindMode::none);
}

// The key must be spelled as in the schema, since scaleSetting finds the limits by it.
double uiFontScale(Values const& v) { return Detail::scaleSetting(v, &Values::appearanceUiFontScale, "ui_font_scale", 1.0); }

double tagColorOpacity(Values const& v)
{
    return Detail::scaleSetting(v, &Values::appearanceTagColorOpacity, "tag_color_opacity", 0.5);
}

CursorShape cursorShape(Values const& v) { return v.cursorShape.value_or(CursorShape::Bar); }
Rendering::CursorMotionMode cursorMotion(Values const& v) { return v.cursorMotion.value_or(Rendering::CursorMotionMode::Off); }
bool cursorBlink(Values const& v) { return v.cursorBlink.value_or(true); }
int cursorLinger(Values const& v) { return v.cursorLinger.value_or(40); }
int cursorBlinkRate(Values const& v) { return v.cursorBlinkRate.value_or(1000); }
int cursorAlpha(Values const& v) { return v.cursorAlpha.value_or(255); }
int cursorMotionDuration(Values const& v) { return v.cursorMotionDuration.value_or(110); }
int maxFPS(Values const& v) { return v.renderMaxFps.value_or(0); }
bool cursorInvertText(Values const& v) { return v.cursorInvertText.value_or(true); }
bool bellAudible(Values const& v) { return v.bellAudible.value_or(true); }
bool soundAudible(Values const& v) { return v.soundAudible.value_or(true); }
double soundVolume(Values const& v) { return v.soundVolume.value_or(1); }

// Tells two cases apart: nullopt means that no encoding was configured, or an empty one, while a
// name that is not recognised gives the encoding numbered 0. A caller therefore cannot detect a
// misspelt name from the result.
std::optional<Unicode::Encoding> inputEncoding(Values const& v)
{
    if (!v.terminalEncoding || v.terminalEncoding->empty())
        return std::nullopt;
    return Unicode::encodingFromName(*v.terminalEncoding).value_or(static_cast<Unicode::Encoding>(0));
}

std::uint8_t bellMode(Values const& v)
{
    // Packs the two switches into bits, 1 for audible and 2 for visual. The defaults give 1, both
    // switched on give 3 and neither gives 0.
    return static_cast<std::uint8_t>((bellAudible(v) ? 1 : 0) | (bellVisual(v) ? 2 : 0));
}

bool bellVisual(Values const& v) { return v.bellVisual.value_or(false); }
double bellVisualIntensity(Values const& v) { return v.bellVisualIntensity.value_or(0.35); }
bool copyOnSelect(Values const& v) { return v.selectionCopyOnSelect.value_or(false); }
std::string blockSelectModifier(Values const& v) { return v.selectionBlockSelectModifier.value_or("opt"); }
std::string selectModifier(Values const& v) { return v.selectionSelectModifier.value_or("shift"); }
// True only for exactly "tint"; an absent setting compares unequal and gives false.
bool selectionStyle(Values const& v) { return v.selectionStyle == "tint"; }

std::string closeIgnoredProcesses(Values const& v)
{
    return v.terminalCloseIgnoredProcesses.value_or("screen, tmux, less, more, view, mandoc, tail, log, top, htop");
}

std::string closeConfirmation(Values const& v) { return v.terminalCloseConfirmation.value_or("running"); }
bool linksOverrideReporting(Values const& v) { return v.selectionLinksOverrideReporting.value_or(true); }
bool osc8ClickOpens(Values const& v) { return v.selectionOsc8ClickOpens.value_or(true); }
bool restrictSelectionToText(Values const& v) { return v.selectionRestrictToText.value_or(false); }
bool confirmMultilinePaste(Values const& v) { return v.pasteConfirmMultiline.value_or(true); }
int confirmMultilinePasteThreshold(Values const& v) { return v.pasteConfirmMultilineThreshold.value_or(1); }
double wheelSpeed(Values const& v) { return v.mouseWheelSpeed.value_or(1); }
int wheelLines(Values const& v) { return v.mouseWheelLines.value_or(1); }
double trackpadSpeed(Values const& v) { return v.mouseTrackpadSpeed.value_or(1); }
bool scrollBounce(Values const& v) { return v.mouseScrollBounce.value_or(true); }
TabShortcutHints tabShortcutHints(Values const& v) { return v.tabsShowShortcuts.value_or(TabShortcutHints::Always); }
std::string linkLineHandler(Values const& v) { return v.linksLineHandler.value_or(""); }
std::string windowDragModifier(Values const& v) { return v.windowDragModifier.value_or("control+command"); }

int launchColumns(Values const& v)
{
    // Tests for a positive number, not just for presence, so 0 and negative numbers also give 80.
    // The value_or(0) keeps an absent setting from reaching the dereference.
    return v.windowInitialColumns.value_or(0) > 0 ? *v.windowInitialColumns : 80;
}

int launchRows(Values const& v)
{
    // The same rule as for the columns: an absent, zero or negative number gives 24, and 50 stays
    // 50.
    return v.windowInitialRows.value_or(0) > 0 ? *v.windowInitialRows : 24;
}

bool autoDeployHostOnRemoteConnect(Values const& v) { return v.remoteAutoInstallHost.value_or(true); }
bool quakeEnabled(Values const& v) { return v.quakeEnabled.value_or(false); }
std::string quakeHotkey(Values const& v) { return v.quakeHotkey.value_or("control+grave"); }
// Clamped after the default is applied: 0.1 becomes 0.2, 1.5 becomes 1.0 and an absent setting
// gives 0.5.
double quakeHeight(Values const& v) { return std::clamp(v.quakeHeight.value_or(0.5), 0.2, 1.0); }
bool quakeAnimate(Values const& v) { return v.quakeAnimate.value_or(true); }
bool dockBounce(Values const& v) { return v.dockBounce.value_or(true); }
bool dockBadge(Values const& v) { return v.dockBadge.value_or(true); }
bool secureKeyboardEntry(Values const& v) { return v.securitySecureKeyboardEntry.value_or(true); }
bool passwordDetect(Values const& v) { return v.securityPasswordDetect.value_or(true); }

bool secureKeyboardEntryAtPasswordPrompts(Values const& v)
{
    return v.securitySecureKeyboardEntryAtPasswordPrompts.value_or(true);
}

bool controlEnabled(Values const& v) { return v.controlEnable.value_or(false); }
bool controlApprove(Values const& v) { return v.controlApprove.value_or(false); }
bool sessionPersistence(Values const& v) { return v.experimentalSessionPersistence.value_or(false); }
bool notifications(Values const& v) { return v.notificationsEnabled.value_or(true); }
bool notificationSound(Values const& v) { return v.notificationsSound.value_or(true); }
bool allowRunCommand(Values const& v) { return v.triggersAllowRunCommand.value_or(false); }
bool allowWebhook(Values const& v) { return v.triggersAllowWebhook.value_or(false); }
bool debugShowBuildHash(Values const& v) { return v.debugShowBuildHash.value_or(false); }
bool shouldCheckForUpdatesAutomatically(Values const& v) { return v.updatesCheckAutomatically.value_or(true); }
bool shouldPersistRemoteHistory(Values const& v) { return v.remoteHistoryCacheOnDisk.value_or(false); }

std::uint8_t nonOwnerPresentation(Values const& v)
{
    // An absent setting matches neither word, so it ends at 0 together with any unknown word. The
    // comparison is exact, so "Pan" also gives 0.
    if (v.remoteNonOwnerPresentation == "pan")
        return 1;
    if (v.remoteNonOwnerPresentation == "fit")
        return 2;
    return 0;
}

int scrollbackLines(Values const& v) { return v.terminalScrollbackLines.value_or(10000); }
int ambiguousWidth(Values const& v) { return v.terminalAmbiguousWidth.value_or(1); }

} // namespace Effective
} // namespace Halcyrune::Preferences
