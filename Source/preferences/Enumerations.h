#pragma once

#include <cstdint>

#include "vt/CursorStyle.h"

// The enumerations behind the worded settings of config.toml. The rendering ones are declared here,
// where the configuration first needs them, and used as they are by the renderers.

namespace Halcyrune::Rendering {

enum class BackgroundImageMode : std::uint8_t { Fill = 0, Fit = 1, Stretch = 2, Tile = 3, Center = 4 };

enum class CursorMotionMode : std::uint8_t { Off = 0, Short = 1, Long = 2, Always = 3 };

enum class BrailleStyle : std::uint8_t {
    Regular = 0,
    Outline6 = 1,
    Outline8 = 2,
    Pinpoint6 = 3,
    Pinpoint8 = 4,
    Square = 5,
    Raster = 6,
};

} // namespace Halcyrune::Rendering

namespace Halcyrune::Preferences {

enum class TitlebarStyle : std::uint8_t { Themed = 0, Native = 1 };

using CursorShape = VT::CursorShape;

enum class TabShortcutHints : std::uint8_t { Off = 0, Always = 1, Command = 2 };

enum class ColorSpace : std::uint8_t { SRGB = 0, DisplayP3 = 1 };

enum class Platform : std::int32_t { Mac = 0, Linux = 1 };

enum class ProfileScope : std::int32_t { Unspecified = 0, Synced = 1, Ephemeral = 2 };

// Selects a set of padding defaults: Uniform pads every side alike, any other value leaves the top bare.
enum class DefaultsTarget : std::int32_t { Standard = 0, Uniform = 1 };

} // namespace Halcyrune::Preferences
