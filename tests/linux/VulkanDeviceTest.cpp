/*
 * Runs the renderer through init, clearing, shader loading and shutdown on whatever Vulkan driver
 * the machine offers. Tests on the `VulkanRendererTest` fixture use its `renderer` as one already
 * initialised, while the `VulkanRendererInit` tests make their own, because the environment or a
 * switch has to be set before init reads it. A failed init may leave an instance behind, so those
 * tests call shutdown whether or not init succeeded. The dma-buf decision and the shader path are
 * plain functions checked from tables, without a device.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "VulkanTestSupport.h"
#include "platform/EnvironmentGuard.h"

using Halcyrune::Linux::decideDmabufPresentation;
using Halcyrune::Linux::shaderPath;
using Halcyrune::Linux::VulkanRenderer;
using VulkanTest::linesStartingWith;
using VulkanTest::VulkanRendererTest;

namespace {

// Checks only the instance and the device, the handles on which all other Vulkan objects depend. A
// test that made more, such as a target or a command pool, has to check those itself.
void expectEmpty(const VulkanRenderer& renderer)
{
    EXPECT_EQ(renderer.device.instance, VK_NULL_HANDLE);
    EXPECT_EQ(renderer.device.handle, VK_NULL_HANDLE);
}

} // namespace

TEST_F(VulkanRendererTest, InitOnTheSoftwareDriverReportsDmabufUnavailable)
{
    // lavapipe offers the fd extension without the dma-buf one: the device is made without either.
    EXPECT_EQ(linesStartingWith(initOutput, "halcyrune-linux:"),
        std::vector<std::string> { "halcyrune-linux: dma-buf presentation unavailable (no external-memory extensions)" });
    EXPECT_FALSE(renderer.device.dmabufPresentation);
    EXPECT_EQ(renderer.device.getMemoryFd, nullptr);
    // The driver returns null for a device command whose extension was not enabled, so this
    // confirms from the device itself that the extension was left out.
    EXPECT_EQ(vkGetDeviceProcAddr(renderer.device.handle, "vkGetMemoryFdKHR"), nullptr);
    // RenderClearRefusesEmptyAndOversizedTargets asks for 16385, one past these limits, and so
    // relies on both values.
    EXPECT_EQ(renderer.device.maxTargetWidth, 16384u);
    EXPECT_EQ(renderer.device.maxTargetHeight, 16384u);
    EXPECT_NE(renderer.device.queue, VK_NULL_HANDLE);
    EXPECT_NE(renderer.device.commandBuffer, VK_NULL_HANDLE);
}

TEST(VulkanRendererInit, WithoutAnyDriverFailsQuietlyAndShutsDown)
{
    EnvironmentGuard environment;
    // The Vulkan loader takes its driver manifests from this variable instead of searching for
    // them, so a path that does not exist leaves it with no driver. It has to be set before init.
    environment.set("VK_ICD_FILENAMES", "/nonexistent");
    VulkanRenderer renderer;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer.init());
    const std::string output = ::testing::internal::GetCapturedStderr();
    // Without a device there is nothing to decide about dma-buf, so init must not print a line on
    // it.
    EXPECT_EQ(output.find("dma-buf"), std::string::npos) << output;
    renderer.shutdown();
    // The second call must find every handle already cleared by the first, or it would destroy an
    // object twice.
    renderer.shutdown();
    expectEmpty(renderer);
}

TEST(VulkanRendererInit, TurnsDownLavapipeByNameWhenAskedToDeclineTheProcessorsDevice)
{
    VulkanRenderer renderer;
    // Set before init, since init is where the device is chosen or declined.
    renderer.switches.declinesProcessorDevice = true;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer.init());
    ::testing::internal::GetCapturedStderr();
    // `rfind` from position 0 can match only at the very start, so this is a prefix test. The rest
    // of the name is left open because it varies with the driver's build.
    EXPECT_EQ(renderer.declinedProcessorDevice().rfind("llvmpipe", 0), 0u) << renderer.declinedProcessorDevice();
    EXPECT_EQ(renderer.device.handle, VK_NULL_HANDLE) << "a declined device was made all the same";
    renderer.shutdown();
    expectEmpty(renderer);
}

TEST(VulkanRendererInit, FailureAfterTheInstanceLeavesItForShutdown)
{
    // The Intel driver makes an instance anywhere but finds no device without its hardware.
    const char* intel = "/usr/share/vulkan/icd.d/intel_icd.x86_64.json";
    // Checked first because a missing manifest would leave the loader without any driver, which is
    // the case WithoutAnyDriverFailsQuietlyAndShutsDown already covers.
    if (::access(intel, R_OK) != 0)
        GTEST_SKIP() << "no Intel driver manifest at " << intel;
    EnvironmentGuard environment;
    environment.set("VK_ICD_FILENAMES", intel);
    VulkanRenderer renderer;
    // GTEST_SKIP returns from the test at once, so the working renderer is shut down before it.
    if (renderer.init()) {
        renderer.shutdown();
        GTEST_SKIP() << "this machine has an Intel device, so init cannot be made to fail this way";
    }
    // A false result from init does not mean that nothing was made: the instance is still there,
    // and the caller has to call shutdown to release it.
    ASSERT_NE(renderer.device.instance, VK_NULL_HANDLE);
    EXPECT_EQ(renderer.device.handle, VK_NULL_HANDLE);
    renderer.shutdown();
    renderer.shutdown();
    expectEmpty(renderer);
}

TEST(VulkanRendererInit, DmabufDecisionFollowsExtensionsEnvironmentAndEntryPoint)
{
    struct Case {
        bool bothExtensions;
        bool noDmabufSet;
        bool getMemoryFdFound;
        bool presentation;
        std::string_view state;
    };
    // The extensions are judged first: without them the state is "unavailable" whether or not the
    // variable is set, as the last two rows show. Presentation is on only in the first row, with
    // both extensions, no variable and the entry point found.
    const Case cases[] = {
        { true, false, true, true, "on" },
        { true, true, true, false, "off (HALCYRUNE_LINUX_NO_DMABUF)" },
        { true, false, false, false, "off (HALCYRUNE_LINUX_NO_DMABUF)" },
        { false, false, true, false, "unavailable (no external-memory extensions)" },
        { false, true, false, false, "unavailable (no external-memory extensions)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bothExtensions << c.noDmabufSet << c.getMemoryFdFound);
        const auto decision = decideDmabufPresentation(c.bothExtensions, c.noDmabufSet, c.getMemoryFdFound);
        EXPECT_EQ(decision.presentation, c.presentation);
        EXPECT_EQ(decision.state, c.state);
    }
}

TEST_F(VulkanRendererTest, RenderClearReadsBackTheColour)
{
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(renderer.renderClear(64, 32, 1.0f, 0.0f, 0.0f, pixels));
    // 64 x 32 pixels of 4 bytes each, with no padding between rows.
    ASSERT_EQ(pixels.size(), 8192u);
    for (size_t index = 0; index < pixels.size(); index += 4) {
        // The bytes come in the order red, green, blue, alpha, and alpha is 255 although the call
        // takes none. ASSERT stops at the first wrong pixel instead of reporting up to 2048 of
        // them.
        ASSERT_EQ((std::array<uint8_t, 4> { pixels[index], pixels[index + 1], pixels[index + 2], pixels[index + 3] }),
            (std::array<uint8_t, 4> { 255, 0, 0, 255 }))
            << "pixel " << index / 4;
    }

    // A second clear of the same size draws into the same target; the colour is the new one.
    const VkImage target = renderer.target.image;
    ASSERT_TRUE(renderer.renderClear(64, 32, 0.0f, 0.0f, 1.0f, pixels));
    EXPECT_EQ(renderer.target.image, target);
    ASSERT_EQ(pixels.size(), 8192u);
    // The last pixel, at 8192 - 4 = 8188, shows that the second clear reached the end of the
    // image.
    EXPECT_EQ((std::array<uint8_t, 4> { pixels[8188], pixels[8189], pixels[8190], pixels[8191] }),
        (std::array<uint8_t, 4> { 0, 0, 255, 255 }));
}

TEST_F(VulkanRendererTest, RenderClearRefusesEmptyAndOversizedTargets)
{
    // The single 7 is a marker: a refused clear must not resize or write the caller's buffer.
    std::vector<uint8_t> pixels { 7 };
    struct Case {
        uint32_t width;
        uint32_t height;
    };
    for (const Case c : { Case { 0, 32 }, Case { 64, 0 }, Case { 16385, 32 }, Case { 64, 16385 } }) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_FALSE(renderer.renderClear(c.width, c.height, 1.0f, 1.0f, 1.0f, pixels));
        EXPECT_EQ(renderer.target.image, VK_NULL_HANDLE);
    }
    EXPECT_EQ(pixels, std::vector<uint8_t> { 7 });

    // A refused size leaves the current target as it was.
    ASSERT_TRUE(renderer.renderClear(16, 8, 0.0f, 1.0f, 0.0f, pixels));
    const VkImage target = renderer.target.image;
    EXPECT_FALSE(renderer.renderClear(16385, 8, 1.0f, 1.0f, 1.0f, pixels));
    EXPECT_EQ(renderer.target.image, target);
    EXPECT_EQ(renderer.target.width, 16u);
    EXPECT_EQ(renderer.target.height, 8u);
}

TEST_F(VulkanRendererTest, ShutdownTwiceLeavesTheRendererEmpty)
{
    std::vector<uint8_t> pixels;
    // Gives shutdown a target and its mapped read-back memory to release.
    ASSERT_TRUE(renderer.renderClear(32, 16, 0.5f, 0.5f, 0.5f, pixels));
    renderer.rebuildAtlas();
    EXPECT_NE(renderer.target.image, VK_NULL_HANDLE); // the atlases go; the target stays
    renderer.shutdown();
    renderer.shutdown();
    expectEmpty(renderer);
    EXPECT_EQ(renderer.device.commandPool, VK_NULL_HANDLE);
    EXPECT_EQ(renderer.target.image, VK_NULL_HANDLE);
    // The mapping ends when its memory is freed, so a pointer kept after shutdown would dangle.
    EXPECT_EQ(renderer.target.readbackMapped, nullptr);
    EXPECT_EQ(renderer.target.width, 0u);
    // Nothing is left for the device, so the operations that need one refuse or do nothing.
    renderer.rebuildAtlas();
    EXPECT_FALSE(renderer.renderClear(32, 16, 0.5f, 0.5f, 0.5f, pixels));
}

TEST(VulkanShaderPath, ShadersLieBesideTheExecutable)
{
    // `link` stands for the text of the executable's link, and is empty as an optional when that
    // could not be read.
    struct Case {
        std::optional<std::string_view> link;
        const char* path;
    };
    // Everything up to the last slash is kept, so "/halcyrune-linux" gives "/cell.vert.spv". With
    // no slash at all, or no link, the path starts from the working directory as "./".
    const Case cases[] = {
        { "/opt/halcyrune/halcyrune-linux", "/opt/halcyrune/cell.vert.spv" },
        { "/halcyrune-linux", "/cell.vert.spv" },
        { "halcyrune-linux", "./cell.vert.spv" },
        { "", "./cell.vert.spv" },
        { std::nullopt, "./cell.vert.spv" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(shaderPath(c.link, "cell.vert.spv"), c.path) << (c.link ? *c.link : "(unreadable)");
}

namespace {

// A temporary directory reached from the executable's directory by a relative name, since shader names
// are always taken relative to where the executable lies.
class ShaderFiles {
public:
    ShaderFiles()
    {
        // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/halcyrune-shaders-XXXXXX";
        directory = ::mkdtemp(pattern);
        char link[4096];
        // `readlink` adds no terminating zero, so the string is built from the returned length; a
        // failure (-1) gives an empty one.
        const ssize_t length = ::readlink("/proc/self/exe", link, sizeof link - 1);
        const std::string executable(link, length > 0 ? static_cast<size_t>(length) : 0);
        const std::string executableDirectory = executable.substr(0, executable.rfind('/'));
        // One "../" for each slash climbs to the root: "/a/b" has two slashes and gives "../../".
        for (char c : executableDirectory) {
            if (c == '/')
                upward += "../";
        }
    }
    ~ShaderFiles() { std::filesystem::remove_all(directory); }

    std::string write(const std::string& name, const void* bytes, size_t size)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its name is used. A size of 0 still creates the file.
        std::ofstream(directory + "/" + name, std::ios::binary).write(static_cast<const char*>(bytes),
            static_cast<std::streamsize>(size));
        return relative(name);
    }
    // `substr(1)` drops the leading slash, since `upward` already ends in one: "../../" and
    // "/tmp/x" join as "../../tmp/x".
    std::string relative(const std::string& name) const { return upward + directory.substr(1) + "/" + name; }

private:
    std::string directory;
    std::string upward;
};

// The smallest valid module: an empty compute entry point "main".
constexpr uint32_t emptyComputeShader[] = {
    0x07230203, 0x00010000, 0, 5, 0,
    0x00020011, 1, // OpCapability Shader
    0x0003000E, 0, 1, // OpMemoryModel Logical GLSL450
    0x0005000F, 5, 3, 0x6E69616D, 0, // OpEntryPoint GLCompute %3 "main"
    0x00060010, 3, 17, 1, 1, 1, // OpExecutionMode %3 LocalSize 1 1 1
    0x00020013, 1, // %1 = OpTypeVoid
    0x00030021, 2, 1, // %2 = OpTypeFunction %1
    0x00050036, 1, 3, 0, 2, // %3 = OpFunction %1 None %2
    0x000200F8, 4, // %4 = OpLabel
    0x000100FD, // OpReturn
    0x00010038, // OpFunctionEnd
};

} // namespace

TEST_F(VulkanRendererTest, LoadShaderTakesWholeWordsOnly)
{
    ShaderFiles files;
    // One and a half 32-bit words. The first four bytes are the SPIR-V magic number in
    // little-endian order, so the length is what is wrong with this file, not its start.
    const uint8_t six[6] = { 3, 2, 0x23, 7, 0, 0 };
    struct Case {
        const char* what;
        std::string name;
        bool loads;
    };
    const Case cases[] = {
        { "valid module", files.write("empty.comp.spv", emptyComputeShader, sizeof emptyComputeShader), true },
        { "six bytes", files.write("six.spv", six, sizeof six), false },
        { "empty file", files.write("empty.spv", six, 0), false },
        { "missing file", files.relative("missing.spv"), false },
    };
    for (const Case& c : cases) {
        // The caller owns the returned module, so each one that loads is destroyed here while the
        // device still exists.
        const VkShaderModule module = renderer.loadShader(c.name.c_str());
        EXPECT_EQ(module != VK_NULL_HANDLE, c.loads) << c.what;
        if (module != VK_NULL_HANDLE)
            vkDestroyShaderModule(renderer.device.handle, module, nullptr);
    }
}
