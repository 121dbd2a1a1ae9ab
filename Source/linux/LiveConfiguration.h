#pragma once

// What a changed configuration does to the running program: the configuration bar shows what was refused,
// every pane's terminal takes its per-terminal settings again, the window-wide render settings and the
// background image are reloaded, fonts are rebuilt only when a font setting changed, and the padding, the
// tab strip and the picture are refreshed. Before the fonts are set up only the summary is recorded.

#include <array>

#include "preferences/RenderConfiguration.h"
#include "preferences/Values.h"

namespace Halcyrune::Linux {

struct LinuxPane;

// The configuration subscription's callback.
void applyLiveConfiguration();

// Installs the process-wide search normalisation form named by the `unicode` setting `normalization`:
// none when it is absent or names no form.
void installSearchNormalization(Preferences::Values const& values);

// Installs the render configuration of the values in the render context and loads the background image
// when its path changed.
void applyWindowGlobalRenderSettings(Preferences::Values const& values);

// Sets the pane picture's margins from the padding settings; a pane without a picture is passed over.
void applyPanePadding(LinuxPane& pane);

// Shows the configuration bar for the current summary, unless it is empty or was dismissed.
void updateConfigurationBar();
// The bar's "Dismiss": the summary stays hidden for the rest of the run.
void dismissConfigurationSummary();

// The pane margins (left, right, top, bottom, logical pixels): 6, 6, 0, 6 without padding settings, every
// side the padding when it is set, each side's own setting over that; clamped to 0..64 and rounded.
std::array<double, 4> paneMargins(Preferences::Values const& values);

// Whether two render configurations differ in anything that shapes or sizes glyphs.
bool fontSettingsDiffer(Rendering::RenderConfiguration const& a, Rendering::RenderConfiguration const& b);

} // namespace Halcyrune::Linux
