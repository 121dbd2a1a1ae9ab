// Which OpenGL renderers count as drawing on the processor, and which device directories hold no
// graphics device.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "linux/ToolkitRenderer.h"

namespace Halcyrune::Linux {
namespace {

// The zink row is software because of the llvmpipe named inside it, while the AMD row mentions
// LLVM and is still hardware, so LLVM alone must not decide. An empty name counts as hardware.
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

TEST(ToolkitRenderer, OnlyADirectoryWithoutDrmOrNvidiaNodesLacksAGraphicsDevice)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "halcyrune-devices-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so root may be taken from
    // pattern only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path const root = pattern;
    struct Case {
        char const* node; // a file made under the directory; empty for none
        bool lacks;
    };
    for (Case const& entry : {
             Case {"", true},
             Case {"dri/by-path", true},
             Case {"null", true},
             Case {"dri/card0", false},
             Case {"dri/renderD128", false},
             Case {"nvidia0", false},
             Case {"nvidiactl", false},
         }) {
        // Nodes of the previous case must go first, or a leftover dri/card0 would decide the cases
        // after it. Removing a name that does not exist is no error.
        fs::remove_all(root / "dri");
        for (char const* name : {"null", "nvidia0", "nvidiactl"})
            fs::remove(root / name);
        if (*entry.node) {
            // For a node directly under the root the parent is the root itself, which already
            // exists, and the call then does nothing.
            fs::create_directories((root / entry.node).parent_path());
            std::ofstream(root / entry.node) << "";
        }
        EXPECT_EQ(lacksGraphicsDevice(root), entry.lacks) << entry.node;
    }
    // A directory that does not exist counts as one without a device.
    EXPECT_TRUE(lacksGraphicsDevice(root / "missing"));
    fs::remove_all(root);
}

} // namespace
} // namespace Halcyrune::Linux
