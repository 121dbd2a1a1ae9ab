#pragma once

#include "selftests/ModeCall.h"

namespace Halcyrune::App {

// The self-tests. Each prints lines that begin with its name and ends with 0 (PASS), 1 (FAIL) or 77
// (no GPU frame to compare).
// "--smoke": a private Vulkan renderer clears a target and reads its centre back.
int runSmoke(ModeCall const& call);
// "--smoke-grid": the canned sample screen drawn on the processor is not blank.
int runSmokeGrid(ModeCall const& call);
// "--smoke-gridcache", "--smoke-gridcache-stress", "--bench-gridcache-scroll [N]": the retained grid's
// partial frames against the processor's and fresh renderers' frames, and its scrolling time.
int runSmokeGridCache(ModeCall const& call);
int runSmokeGridCacheStress(ModeCall const& call);
int runBenchGridCacheScroll(ModeCall const& call);
// "--smoke-atlas-capacity", "--smoke-coverage-sheet": the mono atlas's slots follow the screen; coverage
// sheets and the colour atlas upload, refuse and publish as they should.
int runSmokeAtlasCapacity(ModeCall const& call);
int runSmokeCoverageSheet(ModeCall const& call);
// "--smoke-oversized-grid", "--smoke-buffer-growth": a page past the device's largest frame is declined
// and the next draws; a renderer's buffers grow with the grid.
int runSmokeOversizedGrid(ModeCall const& call);
int runSmokeBufferGrowth(ModeCall const& call);
// "--smoke-softfont": whole coverage planes land in their mono atlas slot and nowhere else.
int runSmokeSoftFont(ModeCall const& call);
// The selection self-tests, on the test pane: "--smoke-selection", "--smoke-rectsel", "--smoke-smartclick",
// "--smoke-select-all", "--smoke-scrollback", "--smoke-clear", "--smoke-prompt-navigation".
int smokeSelection(ModeCall const& call);
int smokeRectSel(ModeCall const& call);
int smokeSmartClick(ModeCall const& call);
int smokeSelectAll(ModeCall const& call);
// "--smoke-find": search in screen and history, stepping and wrapping, a bad pattern, an empty query, and
// the user's selection kept through all of it.
int smokeFind(ModeCall const& call);
int smokeScrollback(ModeCall const& call);
int smokeClear(ModeCall const& call);
int smokePromptNavigation(ModeCall const& call);
// "--smoke-link": declared and guessed links, their clicks and hand pointer, and the judgement of file
// links down to the configured line handler.
int smokeLink(ModeCall const& call);



// Workspace self-tests: tabs and splits on real windows and shells, focus reports, the inspector's rows.
int runSmokeTabs(ModeCall const& call);
int runSmokeSplits(ModeCall const& call);
int runSmokeFocus(ModeCall const& call);
int runSmokeInspector(ModeCall const& call);
// Input self-tests: keys, compose, preedit, paste, typing into a live shell ("--smoke-input [PATH]"), dropped
// files and pointer buttons.
int runSmokeKeypad(ModeCall const& call);
int runSmokeCompose(ModeCall const& call);
int runSmokeIME(ModeCall const& call);
int runSmokePaste(ModeCall const& call);
int runSmokeInput(ModeCall const& call);
int runSmokeDrop(ModeCall const& call);
int runSmokeMouse(ModeCall const& call);
// Title self-tests: program titles, the program's status and the bell mark in tab labels, title
// composition, the announced directory.
int runSmokeTitle(ModeCall const& call);
int runSmokeStatusTitle(ModeCall const& call);
int runSmokeTitleBuild(ModeCall const& call);
int runSmokeOSC7(ModeCall const& call);
// Configuration self-tests: refused lines on the configuration bar (needs a display), settings seeded
// into a terminal.
int runSmokeConfigError(ModeCall const& call);
int runSmokeConfigWiring(ModeCall const& call);
// "--smoke-beam": the command palette end to end on the test pane, drawn by both renderers.
int runSmokeBeam(ModeCall const& call);
// Clipboard (needs a display), capability-origin and trigger self-tests.
int runSmokeOSC52(ModeCall const& call);
int runSmokeCapabilityOrigin(ModeCall const& call);
int runSmokeTrigger(ModeCall const& call);
// "--smoke-fileread": the pane's gated file and shared-memory reads, as wired into a real pane.
int runSmokeFileRead(ModeCall const& call);
// The font self-tests: glyph-source swap, font settings, zoom and SGR weight.
int runSelftestFontToggle(ModeCall const& call);
int runSmokeFontSettings(ModeCall const& call);
int runSmokeFontZoom(ModeCall const& call);
int runSmokeWeight(ModeCall const& call);
// Private-use icon glyphs: present and inked, and drawn beyond their cell alike by both renderers.
int runSmokeNerdFont(ModeCall const& call);
int runSmokeNerdFontRender(ModeCall const& call);
// Superscript and subscript runs on the FreeType and bitmap glyph sources.
int runSmokeScriptGlyphs(ModeCall const& call);
// Sized runs and the shade characters on the GPU.
int runSmokeSizedGpu(ModeCall const& call);
int runSmokeShadeGpu(ModeCall const& call);
// Mono and proportional runs on double-width and double-height rows, drawn alike by both renderers.
int smokeDoubledRun(ModeCall const& call);
// Ligatures drawn by the GPU with and without a ligature rasterizer.
int smokeLigatureRender(ModeCall const& call);
// Proportional runs of two faces, two widths and three alignments: pixels on both renderers, and the
// stored text, copy, caret, owning cell and grid state around them.
int smokeProportionalAtlas(ModeCall const& call);
// A selection over a scaled proportional run copies its letters and tints behind all of its ink.
int smokeScaledRunSelection(ModeCall const& call);
// Presentation: a configured cursor alpha and the background opacity reach the frame on both renderers; a
// read-back frame is the frame drawn; a refused dma-buf import falls back to a read-back in the same frame.
int runSmokeCursorAlpha(ModeCall const& call);
int runSmokeOpacity(ModeCall const& call);
int runSmokeReadbackMemory(ModeCall const& call);
int runSmokeDmabufImportFailure(ModeCall const& call);
// The configured background image in each placement mode: alike on both renderers, covering the centre.
int runSmokeBackgroundImage(ModeCall const& call);
// Inline images: a sixel picture down to a red pixel on the processor; sixel, scaled and translucent
// kitty pictures, placeholder cells and a picture under the text alike on both renderers; a picture
// re-sent under the same id and size reaching the GPU's frame.
int runSmokeImage(ModeCall const& call);
int runSmokeImageVk(ModeCall const& call);
int runSmokeImageVkFiltered(ModeCall const& call);
int runSmokeImageVkPlaceholders(ModeCall const& call);
int runSmokeImageVkUnderText(ModeCall const& call);
int runSmokeImageStamp(ModeCall const& call);
// "--smoke-pointer-lock": the pointer lock from the program's request to its release, on a fake clock.
int runSmokePointerLock(ModeCall const& call);
// The cursor's shapes on both renderers, and the presented cursor's timeline with its deadlines.
int runSmokeCursor(ModeCall const& call);
// The terminal's bar cursor against the toolkit's own text caret (needs a display).
int runSmokeGTKCaret(ModeCall const& call);
// "--smoke-rich-capture": when a pane's rich-text layer is captured, and what the captures carry.
int runSmokeRichCapture(ModeCall const& call);
// The frame clock's pacing, and the real window's chrome ("--smoke-window-chrome [DIR]", needs a display).
int runSmokePacing(ModeCall const& call);
int runSmokeWindowChrome(ModeCall const& call);
// The pixel geometry a pane publishes to its terminal and pseudo-terminal (needs a display).
int runSmokePixelGeometry(ModeCall const& call);
// Ligature sheet and shaping against the face beside the executable.
int runSmokeLigatureSheet(ModeCall const& call);
int runSmokeLigatureShaping(ModeCall const& call);
// One proportional run as a strip of the ligature sheet.
int runSmokeProportionalStrip(ModeCall const& call);

} // namespace Halcyrune::App
