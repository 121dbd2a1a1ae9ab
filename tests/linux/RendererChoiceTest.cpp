/*
 * Checks the parser of the renderer setting against a table of inputs and expected results,
 * covering absent, accepted and rejected text.
 */
#include <gtest/gtest.h>

#include "linux/RendererChoice.h"

using Halcyrune::Linux::parseRendererSetting;
using Halcyrune::Linux::RendererSetting;

TEST(RendererChoice, KnowsExactlyAutoVulkanAndSoftware)
{
    struct Case {
        char const* text;
        RendererSetting setting;
    };
    // Matching is exact: a capital letter or trailing space gives notRecognised, whereas null and
    // empty text both mean automatic.
    Case const cases[] = {
        {nullptr, RendererSetting::automatic},
        {"", RendererSetting::automatic},
        {"auto", RendererSetting::automatic},
        {"vulkan", RendererSetting::vulkan},
        {"software", RendererSetting::software},
        {"Vulkan", RendererSetting::notRecognised},
        {"cpu", RendererSetting::notRecognised},
        {"software ", RendererSetting::notRecognised},
    };
    for (Case const& c : cases)
        EXPECT_EQ(parseRendererSetting(c.text), c.setting) << (c.text ? c.text : "(null)");
}
