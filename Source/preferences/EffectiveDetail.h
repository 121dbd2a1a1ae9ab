#pragma once

// Rules the effective settings and the render configuration share.

#include "preferences/Values.h"

#include <optional>
#include <string_view>

namespace Halcyrune::Themes {
struct Theme;
}

namespace Halcyrune::Preferences::Detail {

// The theme appearance.theme names; null when unset or unknown.
const Themes::Theme* namedTheme(Values const& values);
double clampedPadding(double value);
// The configured value or the fallback, clamped to the schema row of the appearance setting.
double scaleSetting(Values const& values, std::optional<double> Values::*member, std::string_view key, double fallback);

} // namespace Halcyrune::Preferences::Detail
