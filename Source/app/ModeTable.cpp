#include "app/Modes.h"

#include <algorithm>
#include <array>

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

constexpr ModeRunner unbuilt = nullptr;

constexpr std::array<ModeEntry, 82> modes = {{
    {"--version"sv, runVersion},
    {"--check-update"sv, runCheckUpdate},
    {"--print-config"sv, runPrintConfig},
    {"--snapshot"sv, runSnapshot},
    {"--dump-png"sv, runDumpPng},
    {"--dump-png-vk"sv, runDumpPngVk},
    {"--dump-png-live"sv, runDumpPngLive},
    {"--smoke"sv, unbuilt},
    {"--smoke-grid"sv, unbuilt},
    {"--smoke-tabs"sv, unbuilt},
    {"--smoke-splits"sv, unbuilt},
    {"--smoke-focus"sv, unbuilt},
    {"--smoke-inspector"sv, unbuilt},
    {"--smoke-keypad"sv, unbuilt},
    {"--smoke-compose"sv, unbuilt},
    {"--smoke-ime"sv, unbuilt},
    {"--smoke-paste"sv, unbuilt},
    {"--smoke-input"sv, unbuilt},
    {"--smoke-drop"sv, unbuilt},
    {"--smoke-mouse"sv, unbuilt},
    {"--smoke-cursor-alpha"sv, unbuilt},
    {"--smoke-opacity"sv, unbuilt},
    {"--smoke-readback-memory"sv, unbuilt},
    {"--smoke-dmabuf-import-failure"sv, unbuilt},
    {"--smoke-background-image"sv, unbuilt},
    {"--smoke-image"sv, unbuilt},
    {"--smoke-image-vk"sv, unbuilt},
    {"--smoke-image-vk-filtered"sv, unbuilt},
    {"--smoke-image-vk-placeholders"sv, unbuilt},
    {"--smoke-image-vk-under-text"sv, unbuilt},
    {"--smoke-image-stamp"sv, unbuilt},
    {"--smoke-gridcache"sv, unbuilt},
    {"--smoke-gridcache-stress"sv, unbuilt},
    {"--bench-gridcache-scroll"sv, unbuilt},
    {"--smoke-atlas-capacity"sv, unbuilt},
    {"--smoke-coverage-sheet"sv, unbuilt},
    {"--smoke-selection"sv, unbuilt},
    {"--smoke-rectsel"sv, unbuilt},
    {"--smoke-smartclick"sv, unbuilt},
    {"--smoke-select-all"sv, unbuilt},
    {"--smoke-find"sv, unbuilt},
    {"--smoke-scrollback"sv, unbuilt},
    {"--smoke-clear"sv, unbuilt},
    {"--smoke-prompt-navigation"sv, unbuilt},
    {"--smoke-link"sv, unbuilt},
    {"--smoke-title"sv, unbuilt},
    {"--smoke-status-title"sv, unbuilt},
    {"--smoke-titlebuild"sv, unbuilt},
    {"--smoke-osc7"sv, unbuilt},
    {"--smoke-config-error"sv, unbuilt},
    {"--smoke-config-wiring"sv, unbuilt},
    {"--selftest-font-toggle"sv, runSelftestFontToggle},
    {"--smoke-font-settings"sv, runSmokeFontSettings},
    {"--smoke-font-zoom"sv, runSmokeFontZoom},
    {"--smoke-weight"sv, runSmokeWeight},
    {"--smoke-doubled-run"sv, unbuilt},
    {"--smoke-sized-gpu"sv, runSmokeSizedGpu},
    {"--smoke-shade-gpu"sv, runSmokeShadeGpu},
    {"--smoke-ligature-sheet"sv, runSmokeLigatureSheet},
    {"--smoke-ligature-shaping"sv, runSmokeLigatureShaping},
    {"--smoke-proportional-strip"sv, runSmokeProportionalStrip},
    {"--smoke-pointer-lock"sv, unbuilt},
    {"--smoke-cursor"sv, unbuilt},
    {"--smoke-gtk-caret"sv, unbuilt},
    {"--smoke-rich-capture"sv, unbuilt},
    {"--smoke-window-chrome"sv, unbuilt},
    {"--smoke-pacing"sv, unbuilt},
    {"--smoke-buffer-growth"sv, unbuilt},
    {"--smoke-oversized-grid"sv, unbuilt},
    {"--smoke-pixel-geometry"sv, unbuilt},
    {"--smoke-scaled-run-selection"sv, unbuilt},
    {"--smoke-beam"sv, unbuilt},
    {"--smoke-osc52"sv, unbuilt},
    {"--smoke-capability-origin"sv, unbuilt},
    {"--smoke-fileread"sv, unbuilt},
    {"--smoke-trigger"sv, unbuilt},
    {"--smoke-nf"sv, runSmokeNerdFont},
    {"--smoke-nf-render"sv, runSmokeNerdFontRender},
    {"--smoke-script-glyphs"sv, runSmokeScriptGlyphs},
    {"--smoke-softfont"sv, unbuilt},
    {"--smoke-proportional-atlas"sv, unbuilt},
    {"--smoke-ligature-render"sv, unbuilt},
}};

constexpr bool optionsAreDistinct()
{
    for (size_t i = 0; i < modes.size(); ++i) {
        for (size_t j = i + 1; j < modes.size(); ++j) {
            if (modes[i].option == modes[j].option)
                return false;
        }
    }
    return true;
}
// A repeated option would shadow its second entry, which then never runs.
static_assert(optionsAreDistinct());

} // namespace

std::span<ModeEntry const> modeTable()
{
    return modes;
}

ModeEntry const* findMode(std::string_view argument)
{
    auto const found
        = std::find_if(modes.begin(), modes.end(), [&](ModeEntry const& entry) { return entry.option == argument; });
    return found == modes.end() ? nullptr : &*found;
}

} // namespace Halcyrune::App
