#pragma once

// The settings as the program uses them: every unset setting replaced by its default (or by the
// named theme's value), numbers clamped, unknown words turned into the default word.

#include "preferences/Catalogue.h"
#include "preferences/Enumerations.h"
#include "preferences/Key.h"
#include "preferences/Values.h"
#include "selection/ColorblindMode.h"
#include "text/LegacyEncodings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Halcyrune::Preferences {

// Any Key's value with its default and normalisation; nothing for a number that is not a Key.
std::optional<Value> effectiveValue(Key key, Values const& values);

// The terminal's description of itself; the views point into the Values (or constant text).
struct TerminalIdentity {
    std::string_view identifier;
    std::string_view program;
    std::string_view version;
};

TerminalIdentity terminalIdentity(Values const& values);

namespace Effective {

// The title switches of one surface. The views point into the Values it was composed from (or
// constant text): compose per use, never keep one across an applied configuration.
struct TitleComposition {
    bool directory = false;
    bool directoryPath = false;
    bool appTitle = false;
    bool process = false;
    bool processArguments = false;
    bool shellCommand = false;
    bool ttyName = false;
    bool profileName = false;
    bool dimensions = false;
    bool programStatus = false;
    std::string_view text;
    std::string_view directoryHiddenFor;
    bool directoryHiddenInFullScreen = false;
};

} // namespace Effective

namespace TitleComposition {

enum class Surface : std::uint8_t {
    window = 0,
    tab = 1,
    pane = 2,
};

struct BoolDescriptor {
    Surface surface;
    std::uint8_t field; // 0 directory ... 9 programStatus, in the order of the record
    Key key;
    std::optional<bool> Values::*member;
    bool Effective::TitleComposition::*target;
    std::optional<bool> defaultValue;
};

extern const std::array<BoolDescriptor, 30> boolDescriptors;

} // namespace TitleComposition

namespace Effective {

TitleComposition windowTitleComposition(Values const& values);
TitleComposition tabTitleComposition(Values const& values);

// The underline style links are drawn with: 4 (dotted) for a non-zero link style, else 1.
int linkUnderlineVTStyle(int linkStyle);

// font.symbol_fallback, else font.fallback; "Symbols Nerd Font Mono" when that is empty.
std::string symbolFallbackFamily(Values const& values);

double fontSize(Values const& values);
double proportionalFontSize(Values const& values);
bool ligatures(Values const& values);
double lineSpacing(Values const& values);
bool wideGlyphBoost(Values const& values);
bool matchFallbackSize(Values const& values);
bool brailleGrid(Values const& values);
Rendering::BrailleStyle brailleStyle(Values const& values);
bool shadeStyle(Values const& values); // true: fill
bool vsync(Values const& values);
bool folderIcon(Values const& values);
bool folderIconAlways(Values const& values);
bool processIcons(Values const& values);
std::string directoryHiddenFor(Values const& values);
bool directoryHiddenInFullScreen(Values const& values);
double wideGlyphScale(Values const& values);
double characterSpacing(Values const& values);
int fontWeight(Values const& values);
int boldFontWeight(Values const& values);
double fontWidthPercent(Values const& values);
double baselineOffset(Values const& values);
double underlineThickness(Values const& values);
double underlineOffset(Values const& values);
bool underlineSkipInk(Values const& values);
bool underlineFollowsInk(Values const& values);
double underlineSkipInkPad(Values const& values);
bool underlineLinks(Values const& values);
int linkUnderlineStyle(Values const& values);
bool linkColorSystemBlue(Values const& values);
bool linkStylePerKind(Values const& values);
bool smartDoubleClick(Values const& values);
bool brightenBold(Values const& values);
bool beamTerminalFont(Values const& values);
bool tekBrightPen(Values const& values);
bool tekGlowVectors(Values const& values);
bool tekColorMode(Values const& values);
std::uint32_t tekBeamColor(Values const& values);       // 0xRRGGBB
std::uint32_t tekBackgroundColor(Values const& values); // 0xRRGGBB
double backgroundOpacity(Values const& values);
double defaultBackgroundOpacity(Values const& values);
double blurRadius(Values const& values);
bool textVibrancy(Values const& values);
bool textContrast(Values const& values);
bool backgroundVibrancy(Values const& values);
std::string backgroundImage(Values const& values);
double backgroundImageOpacity(Values const& values);
Rendering::BackgroundImageMode backgroundImageMode(Values const& values);
// A background picture lies beneath the cells: with opaque cells (background_opacity 1) none of it shows,
// and the user is told so in these words.
bool backgroundImageHidden(Values const& values);
inline constexpr char backgroundImageHiddenText[]
    = "background_image is drawn beneath the cells and shows only with background_opacity below 1";
bool remoteClipboardTools(Values const& values);
bool squareBottomCorners(Values const& values);
double paddingLeft(Values const& values);
double paddingRight(Values const& values);
double paddingTop(Values const& values);
double paddingBottom(Values const& values);
double titlelessPaddingTop(Values const& values);
bool paneTitleBars(Values const& values);
bool shouldWatchForZModem(Values const& values);
bool blinkAnimation(Values const& values);
bool snapWindowResize(Values const& values);
bool hideTitleBar(Values const& values);
bool columnModeResizesWindow(Values const& values);
bool colorSpaceP3(Values const& values);
bool followSystemAppearance(Values const& values);
Accessibility::ColorblindMode colorblindMode(Values const& values);
double uiFontScale(Values const& values);
double tagColorOpacity(Values const& values);
CursorShape cursorShape(Values const& values);
Rendering::CursorMotionMode cursorMotion(Values const& values);
bool cursorBlink(Values const& values);
int cursorLinger(Values const& values);
int cursorBlinkRate(Values const& values);
int cursorAlpha(Values const& values);
int cursorMotionDuration(Values const& values);
int maxFPS(Values const& values);
bool cursorInvertText(Values const& values);
bool bellAudible(Values const& values);
bool soundAudible(Values const& values);
double soundVolume(Values const& values);
// Nothing when unset or empty; an unknown name gives encoding 0.
std::optional<Unicode::Encoding> inputEncoding(Values const& values);
// Bit 0 audible, bit 1 visual.
std::uint8_t bellMode(Values const& values);
bool bellVisual(Values const& values);
double bellVisualIntensity(Values const& values);
bool copyOnSelect(Values const& values);
std::string blockSelectModifier(Values const& values);
std::string selectModifier(Values const& values);
bool selectionStyle(Values const& values); // true: tint
std::string closeIgnoredProcesses(Values const& values);
std::string closeConfirmation(Values const& values);
bool linksOverrideReporting(Values const& values);
bool osc8ClickOpens(Values const& values);
bool restrictSelectionToText(Values const& values);
bool confirmMultilinePaste(Values const& values);
int confirmMultilinePasteThreshold(Values const& values);
double wheelSpeed(Values const& values);
int wheelLines(Values const& values);
double trackpadSpeed(Values const& values);
bool scrollBounce(Values const& values);
TabShortcutHints tabShortcutHints(Values const& values);
std::string linkLineHandler(Values const& values);
std::string windowDragModifier(Values const& values);
int launchColumns(Values const& values);
int launchRows(Values const& values);
bool autoDeployHostOnRemoteConnect(Values const& values);
bool quakeEnabled(Values const& values);
std::string quakeHotkey(Values const& values);
double quakeHeight(Values const& values);
bool quakeAnimate(Values const& values);
bool dockBounce(Values const& values);
bool dockBadge(Values const& values);
bool secureKeyboardEntry(Values const& values);
bool passwordDetect(Values const& values);
bool secureKeyboardEntryAtPasswordPrompts(Values const& values);
bool controlEnabled(Values const& values);
bool controlApprove(Values const& values);
bool sessionPersistence(Values const& values);
bool notifications(Values const& values);
bool notificationSound(Values const& values);
bool allowRunCommand(Values const& values);
bool allowWebhook(Values const& values);
bool debugShowBuildHash(Values const& values);
bool shouldCheckForUpdatesAutomatically(Values const& values);
bool shouldPersistRemoteHistory(Values const& values);
// 0 letterbox, 1 pan, 2 fit.
std::uint8_t nonOwnerPresentation(Values const& values);
int scrollbackLines(Values const& values);
int ambiguousWidth(Values const& values);

} // namespace Effective
} // namespace Halcyrune::Preferences
