// Which OpenGL renderers count as drawing on the processor.

#include <gtest/gtest.h>

#include "linux/ToolkitRenderer.h"

namespace Halcyrune::Linux {
namespace {

TEST(ToolkitRenderer, ProcessorRasterizersAreToldFromGraphicsHardware)
{
    struct Case {
        char const* renderer;
        bool software;
    };
    for (Case const& entry : {
             Case {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
             Case {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
             Case {"softpipe", true},
             Case {"Software Rasterizer", true},
             Case {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
             Case {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
             Case {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
             Case {"", false},
         })
        EXPECT_EQ(isSoftwareGLRenderer(entry.renderer), entry.software) << entry.renderer;
}

} // namespace
} // namespace Halcyrune::Linux
