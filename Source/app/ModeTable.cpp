/*
 * Holds the one table of command-line modes and the two ways to read it. findMode maps an argument
 * to its row, whose runner runCommandLine then calls with the arguments and output streams;
 * modeTable hands out the whole table for listing. A row therefore both makes an option work and
 * describes it. The table is constant, so pointers and spans into it stay valid for the whole run.
 * Two checks at compile time refuse repeated options and missing summaries.
 */
#include "app/Modes.h"

#include <algorithm>
#include <array>

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

// Local names for the groups keep the rows short. A group only places a row under a heading of the
// help text; it has no say in how findMode finds the mode.
constexpr ModeGroup headless = ModeGroup::headless;
constexpr ModeGroup diagnostics = ModeGroup::diagnostics;
constexpr ModeGroup selfTest = ModeGroup::selfTest;

// A row gives the option, its runner, its help heading, its arguments as the help shows them, and
// its summary. Groups may be mixed, as with --bench-gridcache-scroll, a diagnostics row among
// self-tests. The declared size must follow the rows: one row too many does not compile, and one
// too few leaves an entry with an empty summary, which a check below refuses. The /tmp paths in
// the summaries are written out by hand, so a change to a default path constant in Modes.h has to
// be repeated here.
constexpr std::array<ModeEntry, 82> modes = {{
    {"--version"sv, runVersion, diagnostics, ""sv, "print the version and exit"sv},
    {"--check-update"sv, runCheckUpdate, diagnostics, ""sv,
        "say whether a newer release of this AppImage is available"sv},
    {"--print-config"sv, runPrintConfig, diagnostics, "[PATH]"sv,
        "print the settings PATH holds (no PATH: check a fixture written and read back)"sv},
    {"--snapshot"sv, runSnapshot, headless, "PNG --config TOML [OPTIONS]"sv,
        "draw what a terminal shows after the feed into PNG (options below)"sv},
    {"--dump-png"sv, runDumpPng, headless, "[PATH]"sv,
        "a sample screen drawn on the processor (default /tmp/halcyrune-grid.png)"sv},
    {"--dump-png-vk"sv, runDumpPngVk, headless, "[PATH]"sv,
        "the sample screen drawn by Vulkan (default /tmp/halcyrune-grid-vk.png)"sv},
    {"--dump-png-live"sv, runDumpPngLive, headless, "[PATH]"sv,
        "a pane running the -e program or the shell (default /tmp/halcyrune-live.png)"sv},
    {"--smoke"sv, runSmoke, selfTest, ""sv, "a Vulkan renderer clears a target and reads it back"sv},
    {"--smoke-grid"sv, runSmokeGrid, selfTest, ""sv, "the sample screen drawn on the processor is not blank"sv},
    {"--smoke-tabs"sv, runSmokeTabs, selfTest, ""sv, "tabs on a real window with shells"sv},
    {"--smoke-splits"sv, runSmokeSplits, selfTest, ""sv, "split panes on a real window with shells"sv},
    {"--smoke-focus"sv, runSmokeFocus, selfTest, ""sv, "focus reports in and out"sv},
    {"--smoke-inspector"sv, runSmokeInspector, selfTest, ""sv, "the inspector's rows"sv},
    {"--smoke-keypad"sv, runSmokeKeypad, selfTest, ""sv, "keypad keys in numeric and application modes"sv},
    {"--smoke-compose"sv, runSmokeCompose, selfTest, ""sv, "compose sequences"sv},
    {"--smoke-ime"sv, runSmokeIME, selfTest, ""sv, "input-method preedit text"sv},
    {"--smoke-paste"sv, runSmokePaste, selfTest, ""sv, "paste wrapping and bracketed paste"sv},
    {"--smoke-input"sv, runSmokeInput, selfTest, "[PATH]"sv, "typing into a live shell, drawn into PATH"sv},
    {"--smoke-drop"sv, runSmokeDrop, selfTest, ""sv, "dropped files typed as shell words"sv},
    {"--smoke-mouse"sv, runSmokeMouse, selfTest, ""sv, "pointer button reports"sv},
    {"--smoke-cursor-alpha"sv, runSmokeCursorAlpha, selfTest, ""sv, "a configured cursor alpha on both renderers"sv},
    {"--smoke-opacity"sv, runSmokeOpacity, selfTest, ""sv, "the background opacity on both renderers"sv},
    {"--smoke-readback-memory"sv, runSmokeReadbackMemory, selfTest, ""sv, "a read-back frame is the frame drawn"sv},
    {"--smoke-dmabuf-import-failure"sv, runSmokeDmabufImportFailure, selfTest, ""sv,
        "a refused dma-buf import falls back to a read-back"sv},
    {"--smoke-background-image"sv, runSmokeBackgroundImage, selfTest, ""sv,
        "the background image in each placement on both renderers"sv},
    {"--smoke-image"sv, runSmokeImage, selfTest, ""sv, "a sixel picture drawn on the processor"sv},
    {"--smoke-image-vk"sv, runSmokeImageVk, selfTest, ""sv, "sixel and kitty pictures alike on both renderers"sv},
    {"--smoke-image-vk-filtered"sv, runSmokeImageVkFiltered, selfTest, ""sv,
        "scaled and translucent kitty pictures on both renderers"sv},
    {"--smoke-image-vk-placeholders"sv, runSmokeImageVkPlaceholders, selfTest, ""sv,
        "kitty pictures through placeholder cells on both renderers"sv},
    {"--smoke-image-vk-under-text"sv, runSmokeImageVkUnderText, selfTest, ""sv,
        "a picture under the text on both renderers"sv},
    {"--smoke-image-stamp"sv, runSmokeImageStamp, selfTest, ""sv,
        "a picture re-sent under the same id reaches the GPU's frame"sv},
    {"--smoke-gridcache"sv, runSmokeGridCache, selfTest, ""sv,
        "the retained grid's partial frames against whole ones"sv},
    {"--smoke-gridcache-stress"sv, runSmokeGridCacheStress, selfTest, ""sv,
        "the retained grid against 63 fresh renderers"sv},
    {"--bench-gridcache-scroll"sv, runBenchGridCacheScroll, diagnostics, "[N]"sv,
        "time N scrolled frames of the retained grid"sv},
    {"--smoke-atlas-capacity"sv, runSmokeAtlasCapacity, selfTest, ""sv, "the mono atlas's slots follow the screen"sv},
    {"--smoke-coverage-sheet"sv, runSmokeCoverageSheet, selfTest, ""sv,
        "coverage sheets and the colour atlas upload and refuse"sv},
    {"--smoke-selection"sv, smokeSelection, selfTest, ""sv, "selection and copy, drawn by both renderers"sv},
    {"--smoke-rectsel"sv, smokeRectSel, selfTest, ""sv, "rectangular selection"sv},
    {"--smoke-smartclick"sv, smokeSmartClick, selfTest, ""sv, "a double click selects a link, a path or a word"sv},
    {"--smoke-select-all"sv, smokeSelectAll, selfTest, ""sv, "select all covers history and screen"sv},
    {"--smoke-find"sv, smokeFind, selfTest, ""sv, "search in screen and history, stepping and wrapping"sv},
    {"--smoke-scrollback"sv, smokeScrollback, selfTest, ""sv, "lines scrolled into the history"sv},
    {"--smoke-clear"sv, smokeClear, selfTest, ""sv, "clearing the screen and history"sv},
    {"--smoke-prompt-navigation"sv, smokePromptNavigation, selfTest, ""sv, "stepping between shell prompts"sv},
    {"--smoke-link"sv, smokeLink, selfTest, ""sv, "declared and guessed links, their clicks and line handler"sv},
    {"--smoke-title"sv, runSmokeTitle, selfTest, ""sv, "program titles"sv},
    {"--smoke-status-title"sv, runSmokeStatusTitle, selfTest, ""sv,
        "the program's status and the bell mark in tab labels"sv},
    {"--smoke-titlebuild"sv, runSmokeTitleBuild, selfTest, ""sv, "title composition"sv},
    {"--smoke-osc7"sv, runSmokeOSC7, selfTest, ""sv, "the directory a program announces"sv},
    {"--smoke-config-error"sv, runSmokeConfigError, selfTest, ""sv,
        "refused lines on the configuration bar (needs a display)"sv},
    {"--smoke-config-wiring"sv, runSmokeConfigWiring, selfTest, ""sv, "settings seeded into a terminal"sv},
    {"--selftest-font-toggle"sv, runSelftestFontToggle, selfTest, ""sv, "swapping the glyph source"sv},
    {"--smoke-font-settings"sv, runSmokeFontSettings, selfTest, ""sv, "font settings reach the rasterizer"sv},
    {"--smoke-font-zoom"sv, runSmokeFontZoom, selfTest, ""sv, "zooming the font"sv},
    {"--smoke-weight"sv, runSmokeWeight, selfTest, ""sv, "bold and faint weights"sv},
    {"--smoke-doubled-run"sv, smokeDoubledRun, selfTest, ""sv,
        "runs on double-width and double-height rows on both renderers"sv},
    {"--smoke-sized-gpu"sv, runSmokeSizedGpu, selfTest, ""sv, "sized text runs on the GPU"sv},
    {"--smoke-shade-gpu"sv, runSmokeShadeGpu, selfTest, ""sv, "shade characters on the GPU"sv},
    {"--smoke-ligature-sheet"sv, runSmokeLigatureSheet, selfTest, ""sv,
        "the ligature sheet of the face beside the executable"sv},
    {"--smoke-ligature-shaping"sv, runSmokeLigatureShaping, selfTest, ""sv,
        "ligature shaping with the face beside the executable"sv},
    {"--smoke-proportional-strip"sv, runSmokeProportionalStrip, selfTest, ""sv,
        "a proportional run as a strip of the ligature sheet"sv},
    {"--smoke-pointer-lock"sv, runSmokePointerLock, selfTest, ""sv, "the pointer lock from request to release"sv},
    {"--smoke-cursor"sv, runSmokeCursor, selfTest, ""sv, "cursor shapes on both renderers and the cursor's timeline"sv},
    {"--smoke-gtk-caret"sv, runSmokeGTKCaret, selfTest, ""sv,
        "the bar cursor against the toolkit's caret (needs a display)"sv},
    {"--smoke-rich-capture"sv, runSmokeRichCapture, selfTest, ""sv, "what a pane's rich-text captures carry"sv},
    {"--smoke-window-chrome"sv, runSmokeWindowChrome, selfTest, "[DIR]"sv,
        "the real window's chrome, drawn into DIR (needs a display)"sv},
    {"--smoke-pacing"sv, runSmokePacing, selfTest, ""sv, "the frame clock's pacing"sv},
    {"--smoke-buffer-growth"sv, runSmokeBufferGrowth, selfTest, ""sv, "a renderer's buffers grow with the grid"sv},
    {"--smoke-oversized-grid"sv, runSmokeOversizedGrid, selfTest, ""sv,
        "a page past the device's largest frame is declined"sv},
    {"--smoke-pixel-geometry"sv, runSmokePixelGeometry, selfTest, ""sv,
        "the pixel geometry a pane reports (needs a display)"sv},
    {"--smoke-scaled-run-selection"sv, smokeScaledRunSelection, selfTest, ""sv,
        "selecting a scaled proportional run"sv},
    {"--smoke-beam"sv, runSmokeBeam, selfTest, ""sv, "the command palette on both renderers"sv},
    {"--smoke-osc52"sv, runSmokeOSC52, selfTest, ""sv, "clipboard writes and reads (needs a display)"sv},
    {"--smoke-capability-origin"sv, runSmokeCapabilityOrigin, selfTest, ""sv, "capability queries by their origin"sv},
    {"--smoke-fileread"sv, runSmokeFileRead, selfTest, ""sv, "a pane's gated file and shared-memory reads"sv},
    {"--smoke-trigger"sv, runSmokeTrigger, selfTest, ""sv, "output triggers and their gates"sv},
    {"--smoke-nf"sv, runSmokeNerdFont, selfTest, ""sv, "icon glyphs present and inked"sv},
    {"--smoke-nf-render"sv, runSmokeNerdFontRender, selfTest, ""sv,
        "icon glyphs beyond their cell on both renderers"sv},
    {"--smoke-script-glyphs"sv, runSmokeScriptGlyphs, selfTest, ""sv, "superscript and subscript runs"sv},
    {"--smoke-softfont"sv, runSmokeSoftFont, selfTest, ""sv, "soft-font glyphs in the mono atlas"sv},
    {"--smoke-proportional-atlas"sv, smokeProportionalAtlas, selfTest, ""sv,
        "proportional runs of two faces on both renderers"sv},
    {"--smoke-ligature-render"sv, smokeLigatureRender, selfTest, ""sv, "ligatures drawn by the GPU"sv},
}};

// Compares each pair of options once while compiling: for 82 entries that is 82 * 81 / 2 = 3321
// comparisons, with no cost at launch. It can do so only while the table itself is constexpr, so a
// row cannot hold anything computed at startup.
constexpr bool optionsAreDistinct()
{
    for (size_t i = 0; i < modes.size(); ++i) {
        // Starting at i + 1 keeps an entry from being compared with itself, which would fail any
        // table. For i = 0 the inner loop covers 1 to 81; for i = 81 it does not run.
        for (size_t j = i + 1; j < modes.size(); ++j) {
            // The whole text is compared, so one option may be the beginning of another: --smoke
            // and --smoke-grid count as distinct.
            if (modes[i].option == modes[j].option)
                return false;
        }
    }
    return true;
}
// A repeated option would shadow its second entry, which then never runs.
static_assert(optionsAreDistinct());

// Looks at the summary alone. Empty arguments are valid and mean that the mode takes none, so they
// are not refused here.
constexpr bool everyModeIsDescribed()
{
    return std::ranges::all_of(modes, [](ModeEntry const& entry) { return !entry.summary.empty(); });
}
// The help text is made from this table: a mode without its line would be listed mute.
static_assert(everyModeIsDescribed());

} // namespace

// Lends a view of the table without copying it. The array has static storage, so the span may be
// kept as long as the process runs, and its entries are const, so a holder cannot alter what
// findMode sees.
std::span<ModeEntry const> modeTable()
{
    // The span takes its length from the array's type, so added rows reach callers without a
    // change here.
    return modes;
}

// Returns the row of an option, or null when the argument names no mode; runCommandLine then
// checks for window arguments and opens the window. The view must come from a real string, as
// building one from a null pointer is undefined; runCommandLine tests its argument first.
ModeEntry const* findMode(std::string_view argument)
{
    // The scan stops at the first match, which is also the only one because the options are
    // distinct. An argument such as --dump-png=a.png matches no row: the path has to be an
    // argument of its own.
    auto const found
        = std::find_if(modes.begin(), modes.end(), [&](ModeEntry const& entry) { return entry.option == argument; });
    // The end position is tested first because there is no entry behind it to dereference. The
    // address is that of the table's own entry, not of a copy, so it outlives the call.
    return found == modes.end() ? nullptr : &*found;
}

} // namespace Halcyrune::App
