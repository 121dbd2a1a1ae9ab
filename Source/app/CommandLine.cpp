#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/Log.h"
#include "platform/BuildVersion.h"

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

int launchArgumentCount(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-e") == 0 || std::strcmp(argv[i], "--") == 0)
            return i;
    }
    return argc;
}

bool isModeOption(const char* argument)
{
    return std::find(modeOptions.begin(), modeOptions.end(), std::string_view(argument)) != modeOptions.end();
}

int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    const int count = launchArgumentCount(argc, argv);
    if (count < argc) {
        // The program to run follows "-e" or "--".
        if (count + 1 >= argc) {
            PAL::logLine(err, "halcyrune-linux: {} needs a program to run", argv[count]);
            return 2;
        }
        if (argv[count + 1][0] == '\0') {
            PAL::logLine(err, "halcyrune-linux: {} was given an empty program name", argv[count]);
            return 2;
        }
    }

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
