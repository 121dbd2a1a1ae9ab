/*
 * Fixed compile-time strings that appVersionWithIdentity joins into one version text.
 */
#pragma once

#include <string_view>

namespace Halcyrune::Generated {

constexpr std::string_view buildVersion() { return "0.3.2"; }
constexpr std::string_view buildIdentity() { return "6e3f0c2a"; }

} // namespace Halcyrune::Generated
