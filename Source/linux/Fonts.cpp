/*
 * Turns the font settings, the environment and the current point size into two glyph rasterizers
 * held in the App record, a built-in bitmap face and a FreeType one, and chooses which of them
 * draws. setupFonts must run first, since the rest relies on the built-in face it creates. Later
 * changes store the new settings in the App, rebuild the rasterizers from them and end in
 * applyFontMode, which points the box-drawing layer at the new one, resets the renderers and
 * republishes the panes. One lock keeps the rasterizers from being replaced while
 * measureProportionalRun shapes text with them.
 */
#include "linux/Fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "linux/App.h"
#include "fonts/BundledFonts.h"
#include "linux/PaneGeometry.h"
#include "platform/Log.h"
#include "preferences/Effective.h"
#include "preferences/FontRoutePreferences.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {

namespace {

// The family that asks for the built-in bitmap face, exactly as written.
constexpr std::string_view builtInFamily = "GNU Unifont";
// This symbol family means the font file kept beside the executable, so it is not looked up by name.
constexpr std::string_view bundledSymbolFamily = "Symbols Nerd Font Mono";

// The two bounds, both included, apply to the sizes read at start-up. The default also stands in
// for a size that is not finite when pixels are computed.
constexpr double smallestPoints = 4;
constexpr double largestPoints = 256;
constexpr double defaultPoints = 12;

// A size that is not a number fails both comparisons and so counts as out of range.
bool withinPointRange(double points)
{
    return points >= smallestPoints && points <= largestPoints;
}

// Line spacing rounds half up, character spacing to the nearest; both in device pixels.
void computeSpacing(App& application, Rendering::RenderConfiguration const& configuration)
{
    // At a device scale of 2 and 96 DPI, k is about 2.667, so a line spacing of 1 gives 3.167
    // after the half is added and is stored as 3 pixels.
    double const k = fontScale(application.deviceScale, application.dpi);
    application.lineSpacingPixels = static_cast<int>(configuration.lineSpacing * k + 0.5);
    application.characterSpacingPixels = static_cast<int>(std::lround(configuration.characterSpacing * k));
}

// The text settings are copied into strings the App owns, because later rebuilds read them from
// there. Ligatures are left out: the callers set them.
void takeShapingSettings(App& application, Rendering::RenderConfiguration const& configuration)
{
    application.fontWeight = configuration.fontWeight;
    application.boldFontWeight = configuration.boldFontWeight;
    application.fontWidth = configuration.fontWidth;
    application.fontVariations = std::string(configuration.variations.view());
    application.fontFeatures = std::string(configuration.features.view());
}

// Held while the rasterizers are replaced and while a pane's ingest thread measures a proportional run
// with them.
std::mutex& fontReplacementLock()
{
    // The mutex is not recursive, so code that holds it must not call the rebuild functions or
    // measureProportionalRun.
    static std::mutex lock;
    return lock;
}

int currentPixelSize(App const& application)
{
    return fontPixelSize(application.fontSize, fontScale(application.deviceScale, application.dpi));
}

int currentBitmapScale(App const& application)
{
    return bitmapScale(application.fontSize, fontScale(application.deviceScale, application.dpi));
}

// Line spacing below 0 is raised to 0 for this face, while the FreeType settings receive it as
// stored.
void rebuildBuiltInFace(App& application)
{
    std::lock_guard const hold(fontReplacementLock());
    application.unifontRasterizer.emplace(currentBitmapScale(application), std::max(0, application.lineSpacingPixels),
        application.characterSpacingPixels);
}

// Apart from the font routes, everything comes from the App, so callers must store a new family,
// size or spacing before calling this.
void rebuildFreeType(App& application, Preferences::Values const& values)
{
    FreeTypeRasterizer::Settings settings;
    settings.pixelSize = currentPixelSize(application);
    settings.family = application.fontFamily;
    settings.symbolFamily = application.symbolFontFamily;
    settings.symbolFontPath = application.symbolFontPath;
    settings.primaryFontPath = application.fontFamilyFile;
    settings.deviceScale = application.deviceScale;
    settings.lineSpacing = application.lineSpacingPixels;
    settings.tracking = application.characterSpacingPixels;
    settings.normalWeight = application.fontWeight;
    settings.boldWeight = application.boldFontWeight;
    settings.widthSetting = application.fontWidth;
    settings.variations = application.fontVariations;
    settings.features = application.fontFeatures;
    settings.ligatures = application.ligatures;
    // The old rasterizer goes first: two sets of faces need not be open at once.
    std::lock_guard const hold(fontReplacementLock());
    application.freeTypeRasterizer.reset();
    application.freeTypeRasterizer
        = std::make_unique<FreeTypeRasterizer>(std::move(settings), Preferences::buildFontRoutePreferences(values));
}

void resetRenderers(App& application)
{
    application.rasterContext.resetSoftwareRenderer();
    if (application.hooks.rebuildAtlas)
        application.hooks.rebuildAtlas();
}

// Outside the forced built-in face the scale is 0, so forceUnifont must be settled before this is
// called.
void installEmbeddedBitmapScale(App& application)
{
    application.rasterContext.setEmbeddedBitmapScale(application.forceUnifont ? currentBitmapScale(application) : 0);
}

} // namespace

double pixelsPerPoint(double dpi)
{
    return std::isfinite(dpi) && dpi > 0 ? dpi / 72.0 : 4.0 / 3.0;
}

// 96 DPI at a device scale of 2 gives 2 × 1.333 = 2.667. A device scale of 0 or less counts as 1,
// so the result is above 0 and can be divided by.
double fontScale(int deviceScale, double dpi)
{
    return std::min(16.0, std::max(deviceScale, 1) * pixelsPerPoint(dpi));
}

int fontPixelSize(double points, double k)
{
    double const size = std::isfinite(points) ? points : defaultPoints;
    // The clamp comes before the rounding, so a huge size cannot overflow the int. For example, 11
    // points at k = 1.333 is 14.67 and becomes 15 pixels.
    return static_cast<int>(std::lround(std::min(4096.0, std::max(1.0, size * k))));
}

int bitmapScale(double points, double k)
{
    // The negated comparisons also catch values that are not numbers, which a plain test for 0 or
    // less would let through.
    if (!(points > 0) || !(k > 0))
        return 1;
    // Rounding up means the face is not drawn smaller than asked: 13 points at k = 1.333 is 17.33
    // pixels, or 1.08 times 16, which gives scale 2.
    return std::max(1, static_cast<int>(std::ceil(points * k / 16.0)));
}

// Each source replaces the size only when its own value is in range, and the environment comes
// last so that it wins. With 14 configured, an environment text of 300 leaves 14 in force, and 20
// replaces it.
double startupFontPoints(std::optional<double> configuredSetting, double clampedSize, const char* environmentSize)
{
    double points = defaultPoints;
    if (configuredSetting && withinPointRange(clampedSize))
        points = clampedSize;
    if (environmentSize) {
        // Text that is no number reads as 0, which the range turns away.
        double const asked = std::strtod(environmentSize, nullptr);
        if (withinPointRange(asked))
            points = asked;
    }
    return points;
}

double proportionalPointSize(double configuredProportionalSize, double configuredSize, double fontSize)
{
    // With 12 configured and 18 in force the zoom is 1.5, so a proportional size of 14 becomes 21.
    // Without a usable configured size the zoom is 1.
    double const zoom = configuredSize > 0 ? fontSize / configuredSize : 1.0;
    double const scaled = configuredProportionalSize * zoom;
    if (scaled > 0)
        return scaled;
    if (!(std::isfinite(fontSize) && fontSize > 0))
        return fontSize;
    // At 12 points, 12.96 rounds to 13. The lower bound matters for tiny sizes: 1.04 would
    // otherwise round down to 1.
    return std::max(fontSize, std::round(1.08 * fontSize * 4) / 4);
}

Rendering::BoxDrawingRasterizer& currentRasterizer()
{
    App& application = app();
    FreeTypeRasterizer* const freeType = application.freeTypeRasterizer.get();
    // The FreeType rasterizer is used only when it has a primary face. Otherwise the built-in face
    // is dereferenced, so it must already exist.
    Rendering::GlyphRasterizer& base = !application.forceUnifont && freeType && freeType->primaryFace()
        ? static_cast<Rendering::GlyphRasterizer&>(*freeType)
        : static_cast<Rendering::GlyphRasterizer&>(*application.unifontRasterizer);
    // The layer is redirected rather than made again, so the pointer given to the render context
    // stays good when the face below it changes.
    if (application.boxDrawingRasterizer)
        application.boxDrawingRasterizer->setWrapped(base);
    else
        application.boxDrawingRasterizer.emplace(base);
    application.boxDrawingRasterizer->setShadeStyle(
        application.renderConfiguration.shadeFill ? Rendering::ShadeStyle::fill : Rendering::ShadeStyle::pattern);
    return *application.boxDrawingRasterizer;
}

std::int32_t measureProportionalRun(void*, std::span<const std::uint32_t> codePoints, std::uint8_t styleFlags,
    std::uint32_t, std::span<ProportionalShapedGlyph> glyphs, float* cellAdvance)
{
    App& application = app();
    // Held until the run is shaped, since the chosen rasterizer could otherwise be destroyed in
    // the middle of it.
    std::lock_guard const hold(fontReplacementLock());
    FreeTypeRasterizer* const freeType = application.freeTypeRasterizer.get();
    Rendering::GlyphRasterizer* rasterizer = nullptr;
    // The choice is made here rather than through currentRasterizer, which would alter the shared
    // box-drawing layer from an ingest thread.
    if (!application.forceUnifont && freeType && freeType->primaryFace())
        rasterizer = freeType;
    else if (application.unifontRasterizer)
        rasterizer = &*application.unifontRasterizer;
    if (!rasterizer || codePoints.empty() || !rasterizer->hasProportionalFace())
        return 0;
    float const advance = rasterizer->cellMetrics().cellWidth;
    // An advance of 0, or one that is not a number, ends the call before the caller's cellAdvance
    // is written.
    if (!(advance > 0))
        return 0;
    if (cellAdvance)
        *cellAdvance = advance;
    // Only the two lowest bits select the face: flags of 7 give 3, bold and italic together.
    auto const face = static_cast<Rendering::FontFace>(styleFlags & 3);
    return rasterizer->shapeProportionalRun(codePoints, face, glyphs);
}

// When the built-in face is not forced, the FreeType rasterizer must exist, because it is
// dereferenced without a test.
std::string glyphFontLine(App const& application, bool builtInRequested)
{
    if (application.forceUnifont) {
        std::string reason = builtInRequested ? "selected" : "FreeType/fontconfig init failed";
        if (!builtInRequested && application.freeTypeRasterizer
            && application.freeTypeRasterizer->familyNotInstalled())
            reason = fmt::format("font family '{}' is not installed", application.fontFamily);
        return fmt::format("halcyrune-linux: glyph font = GNU Unifont ({}, 1-bit)", reason);
    }
    FreeTypeRasterizer const& freeType = *application.freeTypeRasterizer;
    FT_Face const face = freeType.primaryFace();
    std::string_view const family = face && face->family_name ? face->family_name : "?";
    Rendering::CellMetrics const cell = freeType.cellMetrics();
    return fmt::format("halcyrune-linux: glyph font = {} (FreeType AA, {:g}pt, {:g} DPI, {}px, cell {}x{})", family,
        application.fontSize, application.dpi, currentPixelSize(application), static_cast<int>(cell.cellWidth + 0.5f),
        static_cast<int>(cell.cellHeight + 0.5f));
}

void setupFonts()
{
    App& application = app();
    if (application.fontsReady)
        return;
    // Set before the work starts, so a second call returns at once.
    application.fontsReady = true;

    Preferences::Values const& values = Preferences::values();
    Rendering::RenderConfiguration const configuration = Preferences::Effective::renderConfiguration(values);

    std::string family(configuration.fontFamily.view());
    // Set but empty still replaces the configured family.
    if (char const* const named = std::getenv("HALCYRUNE_FONT"))
        family = named;
    bool const builtInRequested = family == builtInFamily;

    std::string symbolFamily(configuration.symbolFamily.view());
    if (symbolFamily == bundledSymbolFamily)
        symbolFamily.clear();
    std::string const directory = bundledFontDirectory();
    std::string const symbolPath = directory.empty() ? std::string() : directory + "/SymbolsNerdFontMono-Regular.ttf";
    application.fontFamilyFile = bundledFontPath(family, {});

    double const points
        = startupFontPoints(values.fontSize, configuration.fontSize, std::getenv("HALCYRUNE_FONT_SIZE"));
    application.fontSize = points;
    application.fontPoints = static_cast<int>(std::lround(points));
    application.configuredFontPoints = application.fontPoints;
    // The start-up size is kept apart from fontSize, so that a request for the configured size can
    // return to it after zooming.
    application.configuredFontSize = points;

    // Moved only now, because the built-in test and the bundled path above still needed the name.
    application.fontFamily = std::move(family);
    application.symbolFontFamily = std::move(symbolFamily);
    application.symbolFontPath = symbolPath;

    // Spacing and shaping settings come before the rebuilds below, which read them from the App.
    computeSpacing(application, configuration);
    takeShapingSettings(application, configuration);
    application.ligatures = values.fontLigatures == false ? Rendering::Ligatures::off : Rendering::Ligatures::on;

    resetRenderers(application);
    rebuildBuiltInFace(application);
    // The built-in face, once selected, is never left for the rest of the run (zoom and rebuilds keep
    // it), so a FreeType rasterizer would never draw; looking the name up would only warn that no font
    // file is called so.
    if (builtInRequested)
        application.freeTypeRasterizer.reset();
    else
        rebuildFreeType(application, values);

    // The test of builtInRequested comes first because the FreeType pointer is null in that case.
    application.forceUnifont = builtInRequested || !application.freeTypeRasterizer->primaryFace();
    application.rasterContext.setGlyphRasterizer(&currentRasterizer());
    installEmbeddedBitmapScale(application);

    PAL::logLine(stdout, "{}", glyphFontLine(application, builtInRequested));
    // Standard output may be a file or a pipe; the line is wanted while the window still runs.
    std::fflush(stdout);
}

void rebuildFontsFromPreferences()
{
    App& application = app();
    resetRenderers(application);

    Preferences::Values const& values = Preferences::values();
    Rendering::RenderConfiguration const configuration = Preferences::Effective::renderConfiguration(values);
    computeSpacing(application, configuration);
    rebuildBuiltInFace(application);
    installEmbeddedBitmapScale(application);

    // While the built-in face is in force no FreeType rasterizer is made, and the shaping settings
    // stay as they were stored.
    if (!application.forceUnifont) {
        takeShapingSettings(application, configuration);
        application.ligatures = configuration.ligatures ? Rendering::Ligatures::on : Rendering::Ligatures::off;
        rebuildFreeType(application, values);
    }
    // Must follow the rebuilds: until then the box-drawing layer still refers to the rasterizer
    // that was replaced.
    applyFontMode();
    recordFontsInEffect();
}

void applyFontFamily(std::string family)
{
    App& application = app();
    if (family == application.fontFamily)
        return;
    // Stored before the rebuild, which takes the family and its file from the App.
    application.fontFamily = std::move(family);
    application.fontFamilyFile = bundledFontPath(application.fontFamily, {});
    bool const builtInRequested = application.fontFamily == builtInFamily;
    if (builtInRequested) {
        // An ingest thread may be shaping with this rasterizer, so dropping it needs the lock as
        // much as replacing it does.
        std::lock_guard const hold(fontReplacementLock());
        application.freeTypeRasterizer.reset();
    } else {
        rebuildFreeType(application, Preferences::values());
    }
    application.forceUnifont = builtInRequested || !application.freeTypeRasterizer->primaryFace();
    installEmbeddedBitmapScale(application);
    applyFontMode();
    PAL::logLine(stdout, "{}", glyphFontLine(application, builtInRequested));
    std::fflush(stdout);
}

// Follows the same choice as currentRasterizer. A FreeType face without a family name gives an
// empty string here, where the start-up line prints a question mark.
std::string faceInEffect()
{
    App const& application = app();
    FreeTypeRasterizer const* const freeType = application.freeTypeRasterizer.get();
    if (application.forceUnifont || !freeType || !freeType->primaryFace())
        return std::string(builtInFamily);
    FT_Face const face = freeType->primaryFace();
    return face->family_name ? face->family_name : std::string();
}

// Destroys the rasterizer the box-drawing layer may still refer to, so applyFontMode has to run
// before anything is drawn.
void rebuildFreeTypeAtCurrentSize()
{
    rebuildFreeType(app(), Preferences::values());
}

void applyFontMode()
{
    App& application = app();
    // Asked for first, because this call points the box-drawing layer at the rasterizer now in
    // force, and the steps below use it.
    Rendering::GlyphRasterizer& rasterizer = currentRasterizer();
    application.rasterContext.setGlyphRasterizer(&rasterizer);
    if (application.hooks.installRasterizer)
        application.hooks.installRasterizer(rasterizer);
    resetRenderers(application);
    for (std::unique_ptr<LinuxPane> const& pane : application.panes) {
        publishPaneTypography(*pane);
        publishPanePixelGeometry(*pane);
    }
    if (application.hooks.requestRepaint)
        application.hooks.requestRepaint();
}

void publishPaneTypography(LinuxPane& pane)
{
    Runtime::TerminalSession* const session = pane.session;
    if (!session)
        return;
    App& application = app();
    Rendering::RenderConfiguration const& configuration = application.rasterContext.renderConfiguration();
    double const proportionalSize
        = proportionalPointSize(configuration.proportionalSize, configuration.fontSize, application.fontSize);
    session->setFontCatalog(pane.richText.fontCatalog());
    double const k = fontScale(application.deviceScale, application.dpi);
    // The pixel size divided by k is the size really drawn after rounding: 11 points at k = 1.333
    // is 15 pixels, passed on as 11.25 points.
    RichText::TypographyFacts const facts = pane.richText.configure(application.fontFamily,
        configuration.proportionalFamily.view(), currentRasterizer().cellMetrics(), proportionalSize,
        currentPixelSize(application) / k, k);
    session->publishTypography(facts);
    session->publishProportionalFaces();
}

} // namespace Halcyrune::Linux
