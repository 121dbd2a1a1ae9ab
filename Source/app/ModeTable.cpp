#include "app/Modes.h"

#include <algorithm>
#include <array>

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

constexpr std::array<ModeEntry, 82> modes = {{
    {"--version"sv, runVersion},
    {"--check-update"sv, runCheckUpdate},
    {"--print-config"sv, runPrintConfig},
    {"--snapshot"sv, runSnapshot},
    {"--dump-png"sv, runDumpPng},
    {"--dump-png-vk"sv, runDumpPngVk},
    {"--dump-png-live"sv, runDumpPngLive},
    {"--smoke"sv, runSmoke},
    {"--smoke-grid"sv, runSmokeGrid},
    {"--smoke-tabs"sv, runSmokeTabs},
    {"--smoke-splits"sv, runSmokeSplits},
    {"--smoke-focus"sv, runSmokeFocus},
    {"--smoke-inspector"sv, runSmokeInspector},
    {"--smoke-keypad"sv, runSmokeKeypad},
    {"--smoke-compose"sv, runSmokeCompose},
    {"--smoke-ime"sv, runSmokeIME},
    {"--smoke-paste"sv, runSmokePaste},
    {"--smoke-input"sv, runSmokeInput},
    {"--smoke-drop"sv, runSmokeDrop},
    {"--smoke-mouse"sv, runSmokeMouse},
    {"--smoke-cursor-alpha"sv, runSmokeCursorAlpha},
    {"--smoke-opacity"sv, runSmokeOpacity},
    {"--smoke-readback-memory"sv, runSmokeReadbackMemory},
    {"--smoke-dmabuf-import-failure"sv, runSmokeDmabufImportFailure},
    {"--smoke-background-image"sv, runSmokeBackgroundImage},
    {"--smoke-image"sv, runSmokeImage},
    {"--smoke-image-vk"sv, runSmokeImageVk},
    {"--smoke-image-vk-filtered"sv, runSmokeImageVkFiltered},
    {"--smoke-image-vk-placeholders"sv, runSmokeImageVkPlaceholders},
    {"--smoke-image-vk-under-text"sv, runSmokeImageVkUnderText},
    {"--smoke-image-stamp"sv, runSmokeImageStamp},
    {"--smoke-gridcache"sv, runSmokeGridCache},
    {"--smoke-gridcache-stress"sv, runSmokeGridCacheStress},
    {"--bench-gridcache-scroll"sv, runBenchGridCacheScroll},
    {"--smoke-atlas-capacity"sv, runSmokeAtlasCapacity},
    {"--smoke-coverage-sheet"sv, runSmokeCoverageSheet},
    {"--smoke-selection"sv, smokeSelection},
    {"--smoke-rectsel"sv, smokeRectSel},
    {"--smoke-smartclick"sv, smokeSmartClick},
    {"--smoke-select-all"sv, smokeSelectAll},
    {"--smoke-find"sv, smokeFind},
    {"--smoke-scrollback"sv, smokeScrollback},
    {"--smoke-clear"sv, smokeClear},
    {"--smoke-prompt-navigation"sv, smokePromptNavigation},
    {"--smoke-link"sv, smokeLink},
    {"--smoke-title"sv, runSmokeTitle},
    {"--smoke-status-title"sv, runSmokeStatusTitle},
    {"--smoke-titlebuild"sv, runSmokeTitleBuild},
    {"--smoke-osc7"sv, runSmokeOSC7},
    {"--smoke-config-error"sv, runSmokeConfigError},
    {"--smoke-config-wiring"sv, runSmokeConfigWiring},
    {"--selftest-font-toggle"sv, runSelftestFontToggle},
    {"--smoke-font-settings"sv, runSmokeFontSettings},
    {"--smoke-font-zoom"sv, runSmokeFontZoom},
    {"--smoke-weight"sv, runSmokeWeight},
    {"--smoke-doubled-run"sv, smokeDoubledRun},
    {"--smoke-sized-gpu"sv, runSmokeSizedGpu},
    {"--smoke-shade-gpu"sv, runSmokeShadeGpu},
    {"--smoke-ligature-sheet"sv, runSmokeLigatureSheet},
    {"--smoke-ligature-shaping"sv, runSmokeLigatureShaping},
    {"--smoke-proportional-strip"sv, runSmokeProportionalStrip},
    {"--smoke-pointer-lock"sv, runSmokePointerLock},
    {"--smoke-cursor"sv, runSmokeCursor},
    {"--smoke-gtk-caret"sv, runSmokeGTKCaret},
    {"--smoke-rich-capture"sv, runSmokeRichCapture},
    {"--smoke-window-chrome"sv, runSmokeWindowChrome},
    {"--smoke-pacing"sv, runSmokePacing},
    {"--smoke-buffer-growth"sv, runSmokeBufferGrowth},
    {"--smoke-oversized-grid"sv, runSmokeOversizedGrid},
    {"--smoke-pixel-geometry"sv, runSmokePixelGeometry},
    {"--smoke-scaled-run-selection"sv, smokeScaledRunSelection},
    {"--smoke-beam"sv, runSmokeBeam},
    {"--smoke-osc52"sv, runSmokeOSC52},
    {"--smoke-capability-origin"sv, runSmokeCapabilityOrigin},
    {"--smoke-fileread"sv, runSmokeFileRead},
    {"--smoke-trigger"sv, runSmokeTrigger},
    {"--smoke-nf"sv, runSmokeNerdFont},
    {"--smoke-nf-render"sv, runSmokeNerdFontRender},
    {"--smoke-script-glyphs"sv, runSmokeScriptGlyphs},
    {"--smoke-softfont"sv, runSmokeSoftFont},
    {"--smoke-proportional-atlas"sv, smokeProportionalAtlas},
    {"--smoke-ligature-render"sv, smokeLigatureRender},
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
