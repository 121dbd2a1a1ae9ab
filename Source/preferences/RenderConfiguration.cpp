/*
 * Flattens the configuration record into the by-value RenderConfiguration. Most fields come from
 * the accessor functions of Effective.h, which take the whole record; optional texts are copied
 * directly, with an empty text for an unset one. Fallback rules are copied into fixed arrays with
 * a count beside each. The input is only read, so a result stays as it was when the configuration
 * changes and has to be built again.
 */
#include "preferences/RenderConfiguration.h"

#include "preferences/Effective.h"

#include <algorithm>

namespace Halcyrune::Preferences::Effective {

namespace {

// Three states, so that an entry which leaves the choice open stays distinct from one that says
// false: unset gives 0, true 1 and false 2.
std::uint8_t matchSizeOf(std::optional<bool> matchSize)
{
    if (!matchSize)
        return 0;
    return *matchSize ? 1 : 2;
}

// Expects a freshly constructed c: only the slots in use are written, and the others must still
// hold their defaults for two records to compare equal.
void fillFallbackRules(Rendering::RenderConfiguration& c, Values const& values)
{
    // Entries past the limit are left out without a report: of 20 entries the first 16 are copied,
    // in the order of the text.
    const std::size_t languages = std::min<std::size_t>(values.languageFallbacks.size(), c.maximumRules);
    for (std::size_t i = 0; i < languages; ++i) {
        const LanguageFallbackEntry& entry = values.languageFallbacks[i];
        Rendering::FallbackRule& rule = c.languageFallbacks[i];
        // A text longer than its field becomes empty, not shortened, while the rule itself still
        // takes its slot and is counted.
        rule.script.assign(entry.script);
        rule.language.assign(entry.language);
        rule.mode.assign(entry.mode);
        rule.family.assign(entry.family);
    }
    // The cast cannot lose anything, since the count is at most maximumRules, which is 16.
    c.languageFallbackCount = static_cast<std::uint8_t>(languages);
    const std::size_t ranges = std::min<std::size_t>(values.rangeMaps.size(), c.maximumRules);
    for (std::size_t i = 0; i < ranges; ++i) {
        const RangeMapEntry& entry = values.rangeMaps[i];
        // script and language stay empty in a range rule, just as first, last and matchSize keep
        // their zeros in a language rule.
        Rendering::FallbackRule& rule = c.rangeMaps[i];
        rule.mode.assign(entry.mode);
        rule.family.assign(entry.family);
        rule.first = entry.first;
        rule.last = entry.last;
        rule.matchSize = matchSizeOf(entry.matchSize);
    }
    c.rangeMapCount = static_cast<std::uint8_t>(ranges);
}

} // namespace

Rendering::RenderConfiguration renderConfiguration(Values const& values)
{
    Rendering::RenderConfiguration c;
    // assign copies the bytes, so the value_or result need not live beyond the statement. An empty
    // field means either unset or too long; the record does not tell which.
    c.fontFamily.assign(values.fontFamily.value_or(""));
    // Limited here whatever the accessor returns: 200 becomes 96 and 2 becomes 6. The proportional
    // size below is passed on without such a limit.
    c.fontSize = std::clamp(fontSize(values), 6.0, 96.0);
    c.proportionalFamily.assign(values.fontProportionalFamily.value_or(""));
    c.proportionalSize = proportionalFontSize(values);
    c.symbolFamily.assign(symbolFallbackFamily(values));
    c.cjkFamily.assign(values.fontCjkFallback.value_or(""));
    c.emojiFamily.assign(values.fontEmojiFallback.value_or(""));
    fillFallbackRules(c, values);
    c.features.assign(values.fontFeatures.value_or(""));
    c.variations.assign(values.fontVariations.value_or(""));
    c.ligatures = ligatures(values);
    c.fontWeight = fontWeight(values);
    c.boldFontWeight = boldFontWeight(values);
    c.fontWidth = fontWidthPercent(values);
    c.lineSpacing = lineSpacing(values);
    c.characterSpacing = characterSpacing(values);
    c.baselineOffset = baselineOffset(values);
    c.matchFallbackSize = matchFallbackSize(values);
    c.wideGlyphBoost = wideGlyphBoost(values);
    c.wideGlyphScale = wideGlyphScale(values);
    c.brailleGrid = brailleGrid(values);
    // The enumerations are stored as plain integers; the ones cast to eight bits need values that
    // fit in them.
    c.brailleStyle = static_cast<std::int32_t>(brailleStyle(values));
    c.shadeFill = shadeStyle(values);
    c.brightenBold = brightenBold(values);
    c.selectionTint = selectionStyle(values);
    c.nonOwnerPresentation = nonOwnerPresentation(values);
    c.underlineThickness = underlineThickness(values);
    c.underlineOffset = underlineOffset(values);
    c.underlineSkipInk = underlineSkipInk(values);
    c.underlineFollowsInk = underlineFollowsInk(values);
    c.underlineSkipInkPad = underlineSkipInkPad(values);
    c.underlineLinks = underlineLinks(values);
    c.linkUnderlineStyle = linkUnderlineStyle(values);
    c.linkStylePerKind = linkStylePerKind(values);
    c.linkColorBlue = linkColorSystemBlue(values);
    c.paddingLeft = paddingLeft(values);
    c.paddingRight = paddingRight(values);
    c.paddingTop = paddingTop(values);
    c.paddingBottom = paddingBottom(values);
    c.titlelessPaddingTop = titlelessPaddingTop(values);
    c.colorSpaceP3 = colorSpaceP3(values);
    c.colorblindMode = static_cast<std::uint8_t>(colorblindMode(values));
    c.backgroundOpacity = backgroundOpacity(values);
    c.defaultBackgroundOpacity = defaultBackgroundOpacity(values);
    c.blurRadius = blurRadius(values);
    c.textContrast = textContrast(values);
    // Comes from the textVibrancy accessor, although the field is named after text contrast.
    c.textContrastOnBlur = textVibrancy(values);
    c.backgroundVibrancy = backgroundVibrancy(values);
    c.backgroundImage.assign(values.appearanceBackgroundImage.value_or(""));
    c.backgroundImageOpacity = backgroundImageOpacity(values);
    c.backgroundImageMode = static_cast<std::uint8_t>(backgroundImageMode(values));
    // The setting counts from 0 to 255 and the field from 0 to 1: 128 gives about 0.502, 300 is
    // first limited to 255 and gives 1, and an unset value is fully opaque.
    c.cursorAlpha = values.cursorAlpha ? std::clamp(*values.cursorAlpha, 0, 255) / 255.0 : 1.0;
    c.cursorInvertText = cursorInvertText(values);
    c.blinkAnimation = blinkAnimation(values);
    c.bellVisual = bellVisual(values);
    c.bellVisualIntensity = bellVisualIntensity(values);
    c.tekColorMode = tekColorMode(values);
    c.tekBeamColor = tekBeamColor(values);
    c.tekBackgroundColor = tekBackgroundColor(values);
    c.tekBrightPen = tekBrightPen(values);
    c.tekGlowVectors = tekGlowVectors(values);
    c.maxFPS = maxFPS(values);
    c.vsync = vsync(values);
    return c;
}

} // namespace Halcyrune::Preferences::Effective
