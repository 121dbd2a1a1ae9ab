/*
 * Works out the padding of the four sides from optional settings and looks up macro bodies by
 * exact name.
 */
#include "preferences/Values.h"

#include <algorithm>

namespace Halcyrune::Preferences {

std::array<double, 4> Values::resolvedPadding(DefaultsTarget target) const
{
    double left = 6, right = 6, top = 0, bottom = 6;
    // A general padding replaces the defaults of both targets, and each side's own value then
    // beats it: 10 with a left of 70 gives 64, 10, 10, 10 after clamping.
    if (appearancePadding) {
        left = right = top = bottom = *appearancePadding;
    } else if (target == DefaultsTarget::Uniform) {
        left = right = top = bottom = 4;
    }
    auto side = [](std::optional<double> const& own, double base) {
        double value = own.value_or(base);
        if (value < 0)
            value = 0;
        if (value > 64)
            value = 64;
        return value;
    };
    return {side(appearancePaddingLeft, left), side(appearancePaddingRight, right), side(appearancePaddingTop, top),
        side(appearancePaddingBottom, bottom)};
}

std::string const* findMacroBody(Values const& values, std::string const& name)
{
    auto found = std::find_if(
        values.macros.begin(), values.macros.end(), [&](MacroEntry const& macro) { return macro.name == name; });
    // Points into values.macros, so it dangles once that list changes.
    return found == values.macros.end() ? nullptr : &found->body;
}

} // namespace Halcyrune::Preferences
