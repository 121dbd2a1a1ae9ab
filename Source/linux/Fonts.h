#pragma once

// The terminal's font: chosen once at start-up from the configuration and the environment, rebuilt when
// the configuration's font settings change, and installed as the one glyph rasterizer every pane is drawn
// with. The state lives in the App record (its font members); the functions below are the only writers.
//
// Sizes: a font size in points becomes device pixels through the pixels per point of the toolkit's font
// resolution and the window's integer scale, together the scale k.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rendering/BoxRasterizer.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;

// Pixels per point: dpi ÷ 72 for a positive finite resolution, else 4/3.
double pixelsPerPoint(double dpi);
// k: min(16, max(deviceScale, 1) × pixels per point).
double fontScale(int deviceScale, double dpi);
// The font's pixel size: lround(min(4096, max(1, points × k))); 12 points when the size is not finite.
int fontPixelSize(double points, double k);
// The whole-number scale of the built-in bitmap face: max(1, ceil(points × k ÷ 16)); 1 for a size or
// scale of 0 or less.
int bitmapScale(double points, double k);

// The start-up size in points: the configured size (the setting clamped to 6..96, given here already
// clamped) when the setting is present, else 12; then the environment's HALCYRUNE_FONT_SIZE text, read as
// a number, when it lies in 4..256. Null environment text: the variable is not set.
double startupFontPoints(std::optional<double> configuredSetting, double clampedSize, const char* environmentSize);

// The size proportional text is measured at: the configured proportional size scaled by the zoom
// (fontSize ÷ configuredSize); when that is not above 0, 1.08 × fontSize to the nearest quarter point and
// never below fontSize.
double proportionalPointSize(double configuredProportionalSize, double configuredSize, double fontSize);

// The start-up font choice; runs once. Prints the "glyph font" line on standard output.
void setupFonts();
// Rebuilds the rasterizers from the live configuration, keeping the family and size in force.
void rebuildFontsFromPreferences();
// Rebuilds the FreeType rasterizer at the App's font size from every stored font setting (family, symbol
// font, spacing, weights, width, variations, features, ligatures) and the live font routes; the font
// zoom's step before applyFontMode.
void rebuildFreeTypeAtCurrentSize();
// Installs the rasterizer in force in the render context and the graphics renderer, republishes every
// pane's typography and pixel geometry, and repaints.
void applyFontMode();
// Measures the pane's rich-text typography with the font in force and hands it, with the pane's font
// catalogue, to the pane's session and terminal; nothing more when the facts did not change.
void publishPaneTypography(LinuxPane& pane);
// Puts the family in force as at start-up (the built-in face by its name, an unknown family through
// fontconfig's choice), keeping the size, and prints the "glyph font" line again.
void applyFontFamily(std::string family);
// The family the "glyph font" line names: the primary face's, or the built-in face's.
std::string faceInEffect();
// Tells every pane's terminal the face and size in effect, as programs ask for them (OSC 50, 7770,
// 7777); the terminal's model must be held for the one-terminal form.
void recordFontsInEffect();
void recordFontsInEffect(Terminal& terminal);
// Takes the font changes a pane's program asked for, oldest first, and applies them to the window:
// fonts belong to the window, not to one pane.
void applyFontRequests(LinuxPane& pane);
// The rasterizer in force: the box-drawing layer over the FreeType rasterizer, or over the built-in face
// when that is forced or no FreeType face loaded. Its address never changes.
Rendering::BoxDrawingRasterizer& currentRasterizer();

// The text measurer every pane's session is given: shapes a proportional run with the proportional face
// of the font in force (bit 0 of the style flags bold, bit 1 italic), writes the font's cell advance in
// pixels and answers the glyphs written; 0 when no face can shape the run. Safe on the ingest threads:
// the faces are not replaced while a run is shaped.
std::int32_t measureProportionalRun(void* context, std::span<const std::uint32_t> codePoints, std::uint8_t styleFlags,
    std::uint32_t styleWeight, std::span<ProportionalShapedGlyph> glyphs, float* cellAdvance);

// The start-up line for the font in force, without its newline.
std::string glyphFontLine(App const& application, bool builtInRequested);

} // namespace Halcyrune::Linux
