/*
 * Checks which GTK property names count as caret settings and how the display scale line is
 * worded.
 */
#include <gtest/gtest.h>

#include "linux/DisplaySettings.h"

namespace Halcyrune::Linux {
namespace {

TEST(DisplaySettings, OnlySettingsPastTheCaretPrefixConcernTheCaret)
{
    struct Case {
        char const* property;
        bool caret;
    };
    // The bare prefix "gtk-cursor-" is refused because nothing follows it.
    for (Case const& c : {Case {"gtk-cursor-blink", true}, Case {"gtk-cursor-aspect-ratio", true},
             Case {"gtk-cursor-blink-timeout", true}, Case {"gtk-cursor-", false}, Case {"gtk-cursor", false},
             Case {"gtk-cursor-theme-name", true}, Case {"gtk-xft-dpi", false}, Case {"", false}})
        EXPECT_EQ(isCaretSetting(c.property), c.caret) << c.property;
}

TEST(DisplaySettings, TheScaleLineRoundsTheDeviceCell)
{
    // The cell size is rounded, not cut: 19.4 gives 19 and 41.5 gives 42.
    EXPECT_EQ(displayScaleLine(2, 32, 19.4, 41.5),
              "halcyrune-linux: display scale = 2x → rasterizing at 32px (device cell 19x42)");
}

} // namespace
} // namespace Halcyrune::Linux
