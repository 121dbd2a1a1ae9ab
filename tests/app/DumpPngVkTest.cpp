// "--dump-png-vk": the canned sample screen drawn by the GPU renderer equals the grid of "--dump-png".

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "app/PngPicture.h"
#include "app/ProgramRun.h"

using namespace Halcyrune;

namespace {

constexpr const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* lavapipeLibrary = "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so";

// Whether lavapipe gives this process a device with a graphics queue, asked of the loader directly.
bool lavapipePresent()
{
    ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
    VkApplicationInfo application {VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS)
        return false;
    uint32_t count = 0;
    const bool found = vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0;
    vkDestroyInstance(instance, nullptr);
    return found;
}

class DumpPngVk : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-dump-vk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        std::ofstream(directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    ProgramRun::Outcome run(const std::vector<std::string>& arguments, const std::string& icd)
    {
        // The driver is loaded from the start so that the loader's unloading at shutdown leaves it mapped:
        // lavapipe keeps what its first draw compiles in static data and never frees it, which the leak
        // checker of a sanitizer build would otherwise report against the program.
        std::vector<std::string> environment {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(),
            "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE", "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE,
            "VK_ICD_FILENAMES=" + icd};
        if (std::filesystem::exists(lavapipeLibrary)) {
            environment.push_back(std::string("LD_PRELOAD=") + lavapipeLibrary);
            environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        return ProgramRun::execute(HALCYRUNE_EXECUTABLE, arguments, directory.string(), environment);
    }

    std::filesystem::path directory;
};

TEST_F(DumpPngVk, DrawsTheGridOfTheProcessorDump)
{
    if (!lavapipePresent())
        GTEST_SKIP() << "no Vulkan device on lavapipe (" << lavapipe << ")";
    const std::string vk = (directory / "v.png").string();
    const ProgramRun::Outcome outcome = run({"--config", "u.toml", "--dump-png-vk", vk}, lavapipe);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "halcyrune-linux: glyph font = GNU Unifont (selected, 1-bit)\n"
            + fmt::format("dump-png-vk: 640x384, {} bytes \u2192 {}\n", std::filesystem::file_size(vk), vk));

    const std::string cpu = (directory / "c.png").string();
    ASSERT_EQ(run({"--config", "u.toml", "--dump-png", cpu}, lavapipe).status, 0);
    const std::optional<PngPicture::Picture> gpu = PngPicture::read(vk);
    const std::optional<PngPicture::Picture> processor = PngPicture::read(cpu);
    ASSERT_TRUE(gpu && processor);
    ASSERT_EQ(gpu->width, 640u);
    ASSERT_EQ(gpu->height, 384u);
    // The processor dump has its margins: 6 pixels left, none on top.
    int largest = 0;
    for (std::uint32_t y = 0; y < gpu->height; ++y) {
        for (std::uint32_t x = 0; x < gpu->width; ++x) {
            for (std::size_t channel = 0; channel < 4; ++channel) {
                const int a = gpu->rgba[(std::size_t(y) * gpu->width + x) * 4 + channel];
                const int b = processor->rgba[(std::size_t(y) * processor->width + x + 6) * 4 + channel];
                largest = std::max(largest, std::abs(a - b));
            }
        }
    }
    EXPECT_LE(largest, 1);
}

TEST_F(DumpPngVk, WithoutADriverItFailsAndWritesNothing)
{
    const std::string vk = (directory / "v.png").string();
    const ProgramRun::Outcome outcome = run({"--config", "u.toml", "--dump-png-vk", vk}, "/nonexistent");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("dump-png-vk: vulkan init failed\n"), std::string::npos) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(vk));
}

} // namespace
