/*
 * Formats a setting's value, with its unit or as a range, through formatNumber. The step decides
 * the precision, so a value and its range read alike when given the same step.
 */
#include "palette/NumberTexts.h"

#include <cmath>
#include <cstdio>

namespace Halcyrune::CommandPalette::Settings {

namespace {

// The tolerance absorbs the binary rounding of steps such as 0.1.
bool isWhole(double value)
{
    return std::fabs(value - std::round(value)) <= 1e-6;
}

// Finds the fewest decimals that make the step whole: 0.25 gives 2.5, then 25, so 2.
int decimalsFor(double step)
{
    double scaled = step * 10;
    for (int decimals = 1; decimals < 4; ++decimals) {
        if (isWhole(scaled))
            return decimals;
        scaled *= 10;
    }
    return 4;
}

std::string withUnit(std::string text, std::string_view unit)
{
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

} // namespace

std::string formatNumber(double value, double step)
{
    char buffer[32];
    if (step >= 1) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(std::llround(value)));
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.*f", decimalsFor(step), value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // With step 0.1, -0.04 prints as "-0.0" and is trimmed to "-0".
    if (text == "-0")
        text = "0";
    return text;
}

double sliderStep(double minimum, double maximum)
{
    const double width = std::fabs(maximum - minimum);
    // A width of exactly 5 still steps by 0.1.
    if (width <= 5)
        return 0.1;
    if (width <= 50)
        return 1;
    return 5; // wider, or not a number
}

std::string valuePreview(double value, double step, std::string_view unit)
{
    return withUnit(formatNumber(value, step), unit);
}

std::string rangeHint(double minimum, double maximum, double step, std::string_view unit)
{
    return withUnit(formatNumber(minimum, step) + "\u2013" + formatNumber(maximum, step), unit);
}

} // namespace Halcyrune::CommandPalette::Settings
