/*
 * Turns a style, an SGR weight and a width request into variation coordinates for the primary
 * face, and measures what its width axis offers. Coordinate changes here pass through
 * applyWeightAxis, which compares the new set with the one applied last and stops when they agree,
 * so it is cheap to call before each glyph. The coordinates stay on the shared face until the next
 * change, so drawing must follow the call that applied them.
 */
#include "fonts/FreeTypeRasterizer.h"

#include <algorithm>

#include FT_MULTIPLE_MASTERS_H

namespace Halcyrune::Linux {

using Rendering::FontFace;

namespace {

constexpr FT_ULong weightTag = FT_MAKE_TAG('w', 'g', 'h', 't');
constexpr FT_ULong widthTag = FT_MAKE_TAG('w', 'd', 't', 'h');
constexpr FT_ULong slantTag = FT_MAKE_TAG('s', 'l', 'n', 't');

constexpr double clampWeight(double weight)
{
    return std::clamp(weight, 100.0, 900.0);
}

} // namespace

// Null means not configured, which differs from a configured 0. The pointer leads into the
// variations vector and holds only while that is unchanged.
const double* FreeTypeRasterizer::configuredVariation(FT_ULong tag) const
{
    for (const AxisSetting& setting : variations)
        if (setting.tag == tag)
            return &setting.value;
    return nullptr;
}

// A configured variation wins over the setting: with a variation of 90 and a setting of 110 the
// width is 90.
double FreeTypeRasterizer::configuredWidth() const
{
    if (const double* width = configuredVariation(widthTag))
        return *width;
    return settings.widthSetting > 0 ? settings.widthSetting : 100.0;
}

// The style's values of the weight, width and slant axes, overridden by the configured variations (whose
// weight yields to bold and to an SGR weight), then by the width override. Every tag has one value, so
// the result is that of merging the style's list with the configured one, computed without building lists.
void FreeTypeRasterizer::applyWeightAxis(FontFace face, std::uint32_t weight, double widthOverride)
{
    if (!primary || axisCount == 0 || (weightAxis < 0 && widthAxis < 0 && variations.empty()))
        return;
    const std::uint32_t step = Rendering::weightCode(weight);
    const bool boldText = Rendering::isBold(face);
    // A face of its own already slants italic text; the slant axis stands in only when there is
    // none.
    const bool slanted = Rendering::isItalic(face) && !italic;

    double weightValue = 400;
    if (step != 0) {
        weightValue = Rendering::weightAxisValue(step);
    } else {
        if (const double* configured = configuredVariation(weightTag))
            weightValue = *configured;
        else if (settings.normalWeight > 0)
            weightValue = clampWeight(settings.normalWeight);
        // Without a bold setting, bold never goes below the regular weight: a configured 300
        // becomes 700, while 800 stays 800.
        if (boldText)
            weightValue = settings.boldWeight > 0 ? clampWeight(settings.boldWeight) : std::max(weightValue, 700.0);
    }
    const bool userWeightYields = boldText || step != 0;

    std::array<double, largestAxisCount> coordinates {};
    for (int i = 0; i < axisCount; ++i) {
        const Axis& axis = axes[std::size_t(i)];
        double value = axis.defaultValue;
        if (axis.tag == widthTag)
            value = settings.widthSetting > 0 ? settings.widthSetting : 100.0;
        if (axis.tag == weightTag)
            value = weightValue;
        if (slanted && axis.tag == slantTag)
            value = axis.minimum;
        if (const double* configured = configuredVariation(axis.tag);
            configured != nullptr && !(axis.tag == weightTag && userWeightYields))
            value = *configured;
        if (widthOverride > 0 && axis.tag == widthTag)
            value = widthOverride;
        coordinates[std::size_t(i)] = std::clamp(value, axis.minimum, axis.maximum);
    }

    if (coordinatesApplied && coordinates == appliedCoordinates)
        return;
    appliedCoordinates = coordinates;
    coordinatesApplied = true;
    // The HarfBuzz fonts keep the count they last saw, so a change that skipped this would leave
    // them shaping with old advances.
    ++coordinateGeneration;
    std::array<FT_Fixed, largestAxisCount> fixed {};
    // FreeType takes 16.16 fixed point: 700 becomes 45875200.
    for (int i = 0; i < axisCount; ++i)
        fixed[std::size_t(i)] = FT_Fixed(coordinates[std::size_t(i)] * 65536.0);
    FT_Set_Var_Design_Coordinates(primary.get(), FT_UInt(axisCount), fixed.data());
    if (italicSharesAxes)
        FT_Set_Var_Design_Coordinates(italic.get(), FT_UInt(axisCount), fixed.data());
}

Rendering::WidthAxisRoom FreeTypeRasterizer::widthAxisRoom(FontFace face) const
{
    if (!primary || widthAxis < 0 || styleFace(face) != primary.get())
        return {};
    const Axis& axis = axes[std::size_t(widthAxis)];
    return {std::clamp(configuredWidth(), axis.minimum, axis.maximum), axis.maximum};
}

double FreeTypeRasterizer::cellAdvanceAtWidthAxis(FontFace face, double widthAxisValue)
{
    if (!primary || widthAxis < 0 || styleFace(face) != primary.get() || !(widthAxisValue > 0))
        return 0;
    applyWeightAxis(face, 0, widthAxisValue);
    double advance = 0;
    if (loadPresentChar(primary.get(), '0', FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        advance = primary->glyph->linearHoriAdvance / 65536.0;
    // Goes back to the configured width with no SGR weight, not to whatever was applied before the
    // call.
    applyWeightAxis(face, 0, 0);
    return advance;
}

} // namespace Halcyrune::Linux
