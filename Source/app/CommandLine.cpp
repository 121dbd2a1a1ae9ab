#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/Log.h"
#include "platform/BuildVersion.h"
#include "runtime/LaunchCommand.h"

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

constexpr std::array modeOptions = {
    "--version"sv, "--check-update"sv, "--print-config"sv, "--snapshot"sv, "--dump-png"sv, "--dump-png-vk"sv,
    "--dump-png-live"sv, "--smoke"sv, "--smoke-grid"sv, "--smoke-tabs"sv, "--smoke-splits"sv, "--smoke-focus"sv,
    "--smoke-inspector"sv, "--smoke-keypad"sv, "--smoke-compose"sv, "--smoke-ime"sv, "--smoke-paste"sv,
    "--smoke-input"sv, "--smoke-drop"sv, "--smoke-mouse"sv, "--smoke-cursor-alpha"sv, "--smoke-opacity"sv,
    "--smoke-readback-memory"sv, "--smoke-dmabuf-import-failure"sv, "--smoke-background-image"sv,
    "--smoke-image"sv, "--smoke-image-vk"sv, "--smoke-image-vk-filtered"sv, "--smoke-image-vk-placeholders"sv,
    "--smoke-image-vk-under-text"sv, "--smoke-image-stamp"sv, "--smoke-gridcache"sv,
    "--smoke-gridcache-stress"sv, "--bench-gridcache-scroll"sv, "--smoke-atlas-capacity"sv,
    "--smoke-coverage-sheet"sv, "--smoke-selection"sv, "--smoke-rectsel"sv, "--smoke-smartclick"sv,
    "--smoke-select-all"sv, "--smoke-find"sv, "--smoke-scrollback"sv, "--smoke-clear"sv,
    "--smoke-prompt-navigation"sv, "--smoke-link"sv, "--smoke-title"sv, "--smoke-status-title"sv,
    "--smoke-titlebuild"sv, "--smoke-osc7"sv, "--smoke-config-error"sv, "--smoke-config-wiring"sv,
    "--selftest-font-toggle"sv, "--smoke-font-settings"sv, "--smoke-font-zoom"sv, "--smoke-weight"sv,
    "--smoke-doubled-run"sv, "--smoke-sized-gpu"sv, "--smoke-shade-gpu"sv, "--smoke-ligature-sheet"sv,
    "--smoke-ligature-shaping"sv, "--smoke-proportional-strip"sv, "--smoke-pointer-lock"sv, "--smoke-cursor"sv,
    "--smoke-gtk-caret"sv, "--smoke-rich-capture"sv, "--smoke-window-chrome"sv, "--smoke-pacing"sv,
    "--smoke-buffer-growth"sv, "--smoke-oversized-grid"sv, "--smoke-pixel-geometry"sv,
    "--smoke-scaled-run-selection"sv, "--smoke-beam"sv, "--smoke-osc52"sv, "--smoke-capability-origin"sv,
    "--smoke-fileread"sv, "--smoke-trigger"sv, "--smoke-nf"sv, "--smoke-nf-render"sv, "--smoke-script-glyphs"sv,
    "--smoke-softfont"sv, "--smoke-proportional-atlas"sv, "--smoke-ligature-render"sv,
};
static_assert(modeOptions.size() == 82);

int runVersion(std::FILE* out)
{
    PAL::logLine(out, "halcyrune-linux {}", Protocol::Sync::appVersionWithIdentity());
    return 0;
}

} // namespace

bool isModeOption(const char* argument)
{
    return std::find(modeOptions.begin(), modeOptions.end(), std::string_view(argument)) != modeOptions.end();
}

int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    // The program to run follows "-e" or "--"; what stands before it is ours.
    const Runtime::LaunchArguments launch = Runtime::parseLaunchArguments(argc, argv);
    if (launch.status == Runtime::LaunchStatus::error) {
        PAL::logLine(err, "halcyrune-linux: {}", launch.error);
        return 2;
    }
    const int count = launch.applicationArgumentCount;

    int index = 1;
    if (index < count && std::strcmp(argv[index], "--config") == 0) {
        if (index + 1 >= count) {
            std::fputs("--config needs a path\n", err);
            return 2;
        }
        PAL::logLine(err, "halcyrune-linux: --config is not available in this build yet");
        return 2;
    }

    const char* mode = index < count ? argv[index] : nullptr;
    if (mode && std::strcmp(mode, "--version") == 0)
        return runVersion(out);
    if (mode && isModeOption(mode)) {
        PAL::logLine(err, "halcyrune-linux: {} is not available in this build yet", mode);
        return 2;
    }
    PAL::logLine(err, "halcyrune-linux: the terminal window is not available in this build yet (try --version)");
    return 2;
}

} // namespace Halcyrune::App
