#pragma once

// A FreeType font with the render context the program starts with, a terminal's frame drawn with it by
// either renderer, and the comparison of the two pictures: for the frame tests that hold the graphics
// renderer to the processor's picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "FramePicture.h"
#include "VulkanTestSupport.h"
#include "fonts/FreeTypeRasterizer.h"
#include "gpu/RasterContext.h"
#include "preferences/RenderConfiguration.h"

namespace Halcyrune::FrameChecks {

struct FontScene {
    explicit FontScene(const Linux::FreeTypeRasterizer::Settings& settings)
        : font(settings)
    {
        context.setGlyphRasterizer(&font);
        context.setRenderConfiguration(Preferences::Effective::renderConfiguration({}));
    }

    int cellWidth() const { return int(font.cellMetrics().cellWidth + 0.5f); }
    int cellHeight() const { return int(font.cellMetrics().cellHeight + 0.5f); }

    Linux::FreeTypeRasterizer font;
    Linux::RasterContext context;
};

// The settings of a family at a pixel size.
inline Linux::FreeTypeRasterizer::Settings familyAt(const char* family, int pixelSize)
{
    Linux::FreeTypeRasterizer::Settings settings;
    settings.family = family;
    settings.pixelSize = pixelSize;
    return settings;
}

inline bool drawBySoftware(void*, FontScene& scene, Terminal* terminal, Picture& picture)
{
    return scene.context.rasterizeTerm(
        terminal, picture.pixels, picture.width, picture.height, 0, nullptr, nullptr, 0, nullptr);
}

// The largest difference of any colour channel between two pictures of one size; 255 when their sizes
// differ.
inline int largestDifference(const Picture& device, const Picture& processor)
{
    EXPECT_EQ(device.width, processor.width);
    EXPECT_EQ(device.height, processor.height);
    if (device.width != processor.width || device.height != processor.height)
        return 255;
    int largest = 0;
    for (int y = 0; y < device.height; ++y)
        for (int x = 0; x < device.width; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(device.at(x, y)[c]) - int(processor.at(x, y)[c])));
    return largest;
}

// The graphics renderer drawing with a scene's font, switched to it (atlases rebuilt) at its first frame.
class FontSceneOnDevice : public VulkanTest::VulkanRendererTest {
protected:
    static bool drawByDevice(void* drawer, FontScene& scene, Terminal* terminal, Picture& picture)
    {
        auto& renderer = *static_cast<Linux::VulkanRenderer*>(drawer);
        if (renderer.rasterizer != &scene.font) {
            renderer.rasterizer = &scene.font;
            renderer.sheetRasterizer = &scene.font;
            renderer.rebuildAtlas();
        }
        return renderer.renderGrid(
            scene.context, terminal, picture.pixels, picture.width, picture.height, 0, nullptr, nullptr, 0, {});
    }

    void TearDown() override
    {
        renderer.rasterizer = nullptr;
        renderer.sheetRasterizer = nullptr;
        VulkanTest::VulkanRendererTest::TearDown();
    }
};

} // namespace Halcyrune::FrameChecks
