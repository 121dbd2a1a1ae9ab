#pragma once

// The glyph rasterizer over system fonts: FreeType opens, sizes and renders the faces, fontconfig finds
// them by family, HarfBuzz shapes clusters and feature-selected glyphs. One rasterizer stands for one
// font configuration and is replaced whole when the configuration changes.
//
// Faces are shared FreeType objects whose size and variation coordinates change within a call: calls on
// one rasterizer must not overlap.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "fonts/ColorGlyphPainter.h"
#include "preferences/FontRoutePreferences.h"
#include "rendering/FontFeatures.h"
#include "rendering/FontVariations.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::Rendering::Font {
struct FontRoutingSession;
}

namespace Halcyrune::Linux {

class LinuxFontInventory;

struct FreeTypeLibraryRelease {
    void operator()(FT_Library library) const;
};
struct FreeTypeFaceRelease {
    void operator()(FT_Face face) const;
};
struct HarfBuzzFontRelease {
    void operator()(hb_font_t* font) const;
};

using FreeTypeLibrary = std::unique_ptr<FT_LibraryRec_, FreeTypeLibraryRelease>;
using FreeTypeFace = std::unique_ptr<FT_FaceRec_, FreeTypeFaceRelease>;
using HarfBuzzFont = std::unique_ptr<hb_font_t, HarfBuzzFontRelease>;

// One shaping of code points on a HarfBuzz font, left to right, one cluster per code point (its index),
// script Common and the default language. No glyphs for a null font or an empty input.
struct ShapedBuffer {
    ShapedBuffer(hb_font_t* font, std::span<const std::uint32_t> codePoints, std::span<const hb_feature_t> features);
    ~ShapedBuffer();
    ShapedBuffer(const ShapedBuffer&) = delete;
    ShapedBuffer& operator=(const ShapedBuffer&) = delete;

    // The glyphs in pixels with 1/64 precision; 0 unless they all fit.
    int fill(std::span<ProportionalShapedGlyph> out) const;

    hb_buffer_t* buffer = nullptr;
    const hb_glyph_info_t* infos = nullptr;
    const hb_glyph_position_t* positions = nullptr;
    unsigned glyphCount = 0;
};

// Opens the face at index of a font file; nothing when FreeType cannot.
FreeTypeFace openFontFile(FT_Library library, const std::string& path, FT_Long index = 0);

// Opens the font fontconfig matches best for a pattern text such as "sans-serif:bold", whatever its
// family; nothing without a match.
FreeTypeFace openBestMatchFor(FT_Library library, const std::string& pattern);

// Loads the glyph of a character the face has; false for a character it lacks, whose missing-glyph box
// FreeType would load instead.
bool loadPresentChar(FT_Face face, FT_ULong character, FT_Int32 flags);

// How the colour emoji face stores its glyphs.
enum class ColorGlyphFormat : std::uint8_t { none, colrPaintGraph, colrLayers, cbdt, sbix };

class FreeTypeRasterizer : public Rendering::GlyphRasterizer {
public:
    struct Settings {
        int pixelSize = 16; // at least 1
        std::string family; // empty: fontconfig's "monospace"
        std::string symbolFamily;
        std::string symbolFontPath; // also names the directory of the font files kept with the program
        std::string primaryFontPath; // when set, the primary face is this file and the family is not looked up
        int deviceScale = 1; // at least 1
        int lineSpacing = 0; // extra pixels a row, at least 0
        int tracking = 0; // extra pixels a cell
        int normalWeight = 0; // weight-axis value of regular text, 0 for 400
        int boldWeight = 0; // weight-axis value of bold text, 0 for at least 700
        double widthSetting = 0; // width-axis value, 0 or less for 100
        std::string variations;
        std::string features;
        Rendering::Ligatures ligatures = Rendering::Ligatures::on;
        PaintGraphSource paintGraphs; // where colour paint graphs are read
    };

    // The route preferences decide which families fallback routing tries for what the faces lack.
    explicit FreeTypeRasterizer(Settings settings,
        Preferences::FontRoutePreferences routePreferences = Preferences::buildFontRoutePreferences({}));
    ~FreeTypeRasterizer();
    FreeTypeRasterizer(const FreeTypeRasterizer&) = delete;
    FreeTypeRasterizer& operator=(const FreeTypeRasterizer&) = delete;

    Rendering::CellMetrics cellMetrics() const override;
    Rendering::FontMetrics::FacePitch primaryFacePitch() const override;
    Rendering::GlyphOverhangInputs glyphOverhang() const override;
    Rendering::FaceMetrics faceMetrics() const override;
    bool rasterizeGlyph(std::uint32_t codePoint, Rendering::FontFace face, std::uint32_t weight, int width, int height,
        std::uint8_t* mask) override;
    bool rasterizeCluster(const std::uint32_t* codePoints, int count, Rendering::FontFace face, std::uint32_t weight,
        int width, int height, std::uint8_t* mask) override;
    Rendering::WidthAxisRoom widthAxisRoom(Rendering::FontFace face) const override;
    double cellAdvanceAtWidthAxis(Rendering::FontFace face, double widthAxis) override;

    // Runs of the primary face: shaped with the configured features into whole-pixel glyphs, or per style
    // face with ligatures and contextual alternates off so that every letter keeps its own glyph. A run
    // whose glyphs do not all fit the output answers 0.
    bool hasLigatureShaping() const override;
    int shapeTextRun(
        std::span<const std::uint32_t> codePoints, std::uint32_t weight, std::span<ShapedGlyph> glyphs) override;
    int shapePrimaryRun(std::span<const std::uint32_t> codePoints, Rendering::FontFace face, std::uint32_t weight,
        std::span<ProportionalShapedGlyph> glyphs) override;
    // Draws shaped glyphs of the primary face into a strip of exactly width × height bytes; false for any
    // other size (the mask is then untouched) and when no glyph could be drawn at all.
    bool rasteriseShapedRun(
        std::span<const ShapedGlyph> glyphs, int width, int height, std::span<std::uint8_t> mask) override;
    // The same, with each glyph's columns of the strip; false unless there is one extent per glyph.
    bool rasteriseShapedRunMeasured(std::span<const ShapedGlyph> glyphs, int width, int height,
        std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents) override;

    // The proportional faces: Noto Sans from the directory of the font files kept with the program, else
    // fontconfig's sans-serif, opened on first use and tried once. They are guarded by a lock of their own,
    // so these calls may come from any thread.
    bool hasProportionalFace() const override;
    int shapeProportionalRun(std::span<const std::uint32_t> codePoints, Rendering::FontFace face,
        std::span<ProportionalShapedGlyph> glyphs) override;
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, Rendering::FontFace face, int width,
        int height, std::span<std::uint8_t> mask) override;
    // A run of sized text is drawn from the face requested at the master's scale, which is then set back.
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, Rendering::FontFace face,
        const Rendering::SizedMaster& master, int width, int height, std::span<std::uint8_t> mask) override;

    // Colour clusters come from the colour emoji face: the font file kept with the program, else the first
    // of fontconfig's "emoji" fonts whose probe glyph draws in colour. The output is size × size pixels,
    // red, green, blue and alpha, straight alpha; false when no colour glyph was drawn.
    bool hasColorGlyphs() const override;
    // Outlines: sized text is drawn at its own size, not magnified from the cell's glyph.
    bool rasterisesScaledGlyphsSharply() const override { return true; }
    // Sized text is drawn from the faces requested at the master's scale; every face is set back to the
    // configured size, and the axes to their unsized values, on every path.
    bool rasterizeSizedMaster(std::uint32_t codePoint, Rendering::FontFace face, std::uint32_t weight,
        const Rendering::SizedMaster& master, int width, int height, std::uint8_t* mask) override;
    bool rasterizeColorCluster(const std::uint32_t* codePoints, int count, int size, std::uint8_t* rgba) override;
    FT_Face colorFace() const { return emoji.get(); }
    const std::string& colorFacePath() const { return emojiPath; }
    ColorGlyphFormat colorGlyphFormat() const { return emojiFormat; }

    // The primary face's glyph of a code point; 0 without one or without a primary face.
    std::uint32_t glyphIndexForCodePoint(std::uint32_t codePoint) const;

    // Sets the variation coordinates of the primary face (and of the italic face when it has the same
    // axes) for a style, an SGR weight code and a width-axis value (0 or less for the configured one).
    // FreeType is told only when the coordinates change.
    void applyWeightAxis(Rendering::FontFace face, std::uint32_t weight, double widthOverride);

    // Draws one code point of a face at the coordinates already applied, the baseline at that row, over
    // what the mask holds. False when the face is null or lacks the glyph, or loading or rendering fails.
    bool renderGlyphAtCurrentCoordinates(FT_Face face, std::uint32_t codePoint, int baseline, int width, int height,
        std::uint8_t* mask, const Rendering::SizedMaster& master);

    // The face that fallback routing picks for code points that no style face has; null when routing finds
    // none, or only the primary face. The font inventory behind it is made on the first call.
    virtual FT_Face cascadeFace(std::span<const std::uint32_t> codePoints);
    // The fallback routing, once `cascadeFace` has made it; null before.
    LinuxFontInventory* fontInventory() const;
    Rendering::Font::FontRoutingSession* routingSession() const;

    // The faces as opened: null when absent.
    FT_Face primaryFace() const { return primary.get(); }
    FT_Face symbolFace() const { return symbol.get(); }
    // The file the symbol face was opened from; empty without one.
    const std::string& symbolFacePath() const { return symbolPath; }
    // The face a style draws from: bold italic, italic, bold, else the primary face.
    FT_Face styleFace(Rendering::FontFace face) const;
    // The primary face's family and style names, "?" for a face without a family name.
    const std::string& faceDescription() const { return description; }
    // Whether the configured family was refused because fontconfig offered another family for it.
    bool familyNotInstalled() const { return familyMissing; }
    // The index of the primary face's "wght" axis; negative without one.
    int weightAxisIndex() const { return weightAxis; }
    // Counts the changes of the applied variation coordinates.
    std::uint64_t axisCoordinateGeneration() const { return coordinateGeneration; }

private:
    struct AxisSetting {
        FT_ULong tag = 0;
        double value = 0;
    };
    struct Axis {
        FT_ULong tag = 0;
        double minimum = 0;
        double defaultValue = 0;
        double maximum = 0;
    };
    static constexpr int largestAxisCount = 8;

    std::string substituteFamily() const;
    FreeTypeFace loadStyleSubstitute(Rendering::FontFace style);
    const double* configuredVariation(FT_ULong tag) const;
    double configuredWidth() const;
    std::string bundledPath(std::string_view file) const;
    bool sizeFace(FreeTypeFace& face) const;
    void openPrimaryFace();
    void cacheAxes();
    void openStyleFaces();
    void measureCellAdvance();
    void openSymbolFace();
    void openColorFace();
    bool sizeForMaster(FT_Face face, const Rendering::SizedMaster& master) const;
    void restoreAfterMaster(Rendering::FontFace face, std::uint32_t weight, const Rendering::SizedMaster& master);
    bool acceptColorFace(FreeTypeFace& face);
    bool paintColorGlyph(FT_UInt glyph, int size, std::uint8_t* rgba);
    bool drawColorBitmap(FT_UInt glyph, int size, std::uint8_t* rgba, bool greyAllowed);
    void deriveMetrics();
    int baselineRow(int height) const;
    // Shapes the code point with the configured features; nothing when shaping gave no glyph.
    std::optional<bool> drawWithFeatures(
        FT_Face face, std::uint32_t codePoint, int width, int height, std::uint8_t* mask);
    // Answers false for a mask of the wrong size (untouched), and when no glyph could be loaded and rendered.
    bool drawShapedRunWithFace(FT_Face face, std::span<const ShapedGlyph> glyphs, int width, int height,
        std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents = {});
    // The primary face's HarfBuzz font, told of coordinates applied since it last shaped.
    hb_font_t* harfBuzzFontAtCurrentCoordinates();
    // The HarfBuzz font of a style face, created on first use; null when it cannot be.
    hb_font_t* harfBuzzFontOf(FT_Face face);

    // Called with the proportional-face lock held.
    void ensureProportionalFaces() const;
    FT_Face proportionalFaceFor(Rendering::FontFace face) const;
    bool drawProportionalRunWithFace(FT_Face face, std::span<const ProportionalShapedGlyph> glyphs, int width,
        int height, std::span<std::uint8_t> mask, const Rendering::SizedMaster& master,
        std::optional<int> baseline) const;
    bool drawClusterWithFace(
        FT_Face face, std::span<const std::uint32_t> codePoints, int width, int height, std::uint8_t* mask);
    bool isStyleFace(FT_Face face) const;

    Settings settings;
    std::vector<hb_feature_t> features;
    bool featuresExplicit = false;
    std::vector<AxisSetting> variations; // the configured ones, tags as FreeType writes them

    // Declared so that the HarfBuzz font goes first, then the faces, then the library.
    FreeTypeLibrary library;
    FreeTypeFace primary;
    FreeTypeFace bold;
    FreeTypeFace italic;
    FreeTypeFace boldItalic;
    FreeTypeFace symbol;
    std::string symbolPath;
    std::string primaryFilePath;
    FreeTypeFace emoji;
    std::string emojiPath;
    ColorGlyphFormat emojiFormat = ColorGlyphFormat::none;
    HarfBuzzFont primaryFont;
    HarfBuzzFont emojiFont;
    ColorGlyphPainter painter {settings.paintGraphs};
    std::vector<std::uint8_t> colorScratch; // premultiplied blue, green, red, alpha; only grows
    std::uint64_t primaryFontGeneration = 0; // the coordinates the HarfBuzz font last saw
    struct StyleFont {
        FT_Face face = nullptr;
        HarfBuzzFont font;
        std::uint64_t generation = 0;
    };
    std::array<StyleFont, 3> styleFonts; // bold, italic and bold italic, once shaped

    struct ProportionalFaces {
        std::mutex lock;
        bool tried = false;
        FreeTypeFace regular;
        FreeTypeFace bold;
        HarfBuzzFont regularFont; // declared after the faces, so released before them
        HarfBuzzFont boldFont;
    };
    mutable ProportionalFaces proportional;

    std::array<Axis, largestAxisCount> axes {};
    int axisCount = 0;
    int weightAxis = -1;
    int widthAxis = -1;
    bool italicSharesAxes = false;
    std::array<double, largestAxisCount> appliedCoordinates {};
    bool coordinatesApplied = false;
    std::uint64_t coordinateGeneration = 0;

    std::string description;
    bool familyMissing = false;
    int cellAdvance = 0; // whole pixels, without tracking
    Rendering::FontMetrics::FacePitch pitch = Rendering::FontMetrics::FacePitch::fixed;
    Rendering::CellMetrics cellValues;
    Rendering::FaceMetrics faceValues;
    Rendering::GlyphOverhangInputs overhangValues;
    Rendering::UnifontRasterizer builtIn {1, 0, 0};

    Preferences::FontRoutePreferences routePreferences;
    // Last, so that it goes first: the inventory holds references to the faces above.
    struct FallbackRouting;
    std::unique_ptr<FallbackRouting> routing;
};

} // namespace Halcyrune::Linux
