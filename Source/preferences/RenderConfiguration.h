/*
 * Defines the flat render record and the function that fills it from the configuration. Texts sit
 * in FixedText buffers and rules in fixed arrays with separate counts, so a plain copy of the
 * record is complete and shares nothing with its source. A new field also needs a line in
 * renderConfiguration, or it keeps the default given here.
 */
#pragma once

// The render settings gathered into one flat record: fixed-size texts, no pointers, no heap, so that
// it is copied by value to the renderers and compared field by field.

#include "preferences/Values.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace Halcyrune::Rendering {

// A text of at most N bytes; a longer one leaves the field empty rather than cut.
template <std::size_t N>
struct FixedText {
    // Not null-terminated when the text has exactly N bytes, so read it through view().
    char bytes[N] = {};
    std::uint16_t length = 0;

    // text must not point into this object's own bytes, which are cleared before the copy.
    void assign(std::string_view text)
    {
        // Comparison covers all N bytes, so old contents must go: without this, "xy" stored over
        // "abcd" would leave "cd" behind and differ from a fresh "xy".
        std::memset(bytes, 0, N);
        length = 0;
        if (text.size() > N)
            return;
        std::memcpy(bytes, text.data(), text.size());
        length = static_cast<std::uint16_t>(text.size());
    }

    // Points into this object, so the view is valid only while the object lives and is not
    // assigned again.
    std::string_view view() const { return {bytes, length}; }

    friend bool operator==(const FixedText& a, const FixedText& b)
    {
        return a.length == b.length && std::memcmp(a.bytes, b.bytes, N) == 0;
    }
};

// One shape for both rule lists: language rules use script and language, range rules use first,
// last and matchSize, and both use mode and family.
struct FallbackRule {
    FixedText<36> script;
    FixedText<36> language;
    FixedText<36> mode;
    FixedText<128> family;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint8_t matchSize = 0; // 0 unset, 1 on, 2 off

    friend bool operator==(const FallbackRule&, const FallbackRule&) = default;
};

// Compare by field, not as raw bytes: fontFamily takes 130 bytes and the double after it is
// normally aligned to 8, which leaves padding with no defined contents.
struct RenderConfiguration {
    // Sizes both arrays and caps the copying loops. The counts are eight bits wide, so it must not
    // exceed 255.
    static constexpr int maximumRules = 16;

    FixedText<128> fontFamily;
    double fontSize = 0;
    FixedText<128> proportionalFamily;
    double proportionalSize = 0;
    FixedText<128> symbolFamily;
    FixedText<128> cjkFamily;
    FixedText<128> emojiFamily;
    FallbackRule languageFallbacks[maximumRules];
    // Only the slots below this count hold rules; the rest keep their defaults.
    std::uint8_t languageFallbackCount = 0;
    FallbackRule rangeMaps[maximumRules];
    std::uint8_t rangeMapCount = 0;
    FixedText<256> features;
    FixedText<256> variations;
    bool ligatures = false;
    std::int32_t fontWeight = 0;
    std::int32_t boldFontWeight = 0;
    double fontWidth = 0;
    double lineSpacing = 0;
    double characterSpacing = 0;
    double baselineOffset = 0;
    bool matchFallbackSize = true;
    bool wideGlyphBoost = false;
    double wideGlyphScale = 1.0;
    bool brailleGrid = false;
    std::int32_t brailleStyle = 0; // BrailleStyle
    bool shadeFill = false;
    bool brightenBold = false;
    bool selectionTint = false;
    std::uint8_t nonOwnerPresentation = 0; // 0 letterbox, 1 pan, 2 fit
    double underlineThickness = 1.0;
    double underlineOffset = 0;
    bool underlineSkipInk = false;
    bool underlineFollowsInk = false;
    double underlineSkipInkPad = 0;
    bool underlineLinks = false;
    std::int32_t linkUnderlineStyle = 0;
    bool linkStylePerKind = false;
    bool linkColorBlue = false;
    double paddingLeft = 0;
    double paddingRight = 0;
    double paddingTop = 0;
    double paddingBottom = 0;
    double titlelessPaddingTop = 0;
    bool colorSpaceP3 = false;
    std::uint8_t colorblindMode = 0; // Accessibility::ColorblindMode
    double backgroundOpacity = 1.0;
    double defaultBackgroundOpacity = 1.0;
    double blurRadius = 0;
    bool textContrast = false;
    bool textContrastOnBlur = false;
    bool backgroundVibrancy = false;
    FixedText<1024> backgroundImage;
    double backgroundImageOpacity = 1.0;
    std::uint8_t backgroundImageMode = 0; // BackgroundImageMode
    double cursorAlpha = 1.0;
    bool cursorInvertText = false;
    bool blinkAnimation = false;
    bool bellVisual = false;
    double bellVisualIntensity = 0;
    bool tekColorMode = false;
    std::uint32_t tekBeamColor = 0;       // 0xRRGGBB
    std::uint32_t tekBackgroundColor = 0; // 0xRRGGBB
    bool tekBrightPen = false;
    bool tekGlowVectors = false;
    std::int32_t maxFPS = 0;
    bool vsync = false;
};

// Stops the build if a member such as std::string is added, which would make a bytewise copy of
// the record invalid.
static_assert(std::is_trivially_copyable_v<RenderConfiguration>);

} // namespace Halcyrune::Rendering

namespace Halcyrune::Preferences::Effective {

// Returns an independent snapshot, so call it again after each applied configuration.
Rendering::RenderConfiguration renderConfiguration(Values const& values);

} // namespace Halcyrune::Preferences::Effective
