/*
 * Carries changed preference values into the running program. applyLiveConfiguration drives the
 * rest in a fixed order: program decisions and the configuration bar first, then, once fonts are
 * ready, search normalisation, terminal settings, render settings, fonts, padding and redraw. The
 * App record holds the shared state: the previous render configuration, the background path and
 * the dismissed summaries are what new values are compared with, so that costly work is skipped
 * when nothing relevant changed. The window is reached through optional hooks, each tested before
 * it is called.
 */
#include "linux/LiveConfiguration.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include <glib.h>

#include "linux/App.h"
#include "linux/AppFiles.h"
#include "linux/ConfigurationBar.h"
#include "linux/Fonts.h"
#include "linux/PaneGeometry.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"
#include "rendering/BackgroundImage.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/Seeding.h"
#include "runtime/TerminalSession.h"
#include "selection/ScrollSearch.h"
#include "text/Normalization.h"

namespace Halcyrune::Linux {

namespace {

// Compares the full fixed-size arrays, not just the counted entries, so both pointers must lead to
// maximumRules elements. A difference beyond the count also reads as a change.
bool rulesDiffer(
    Rendering::FallbackRule const* a, std::uint8_t countA, Rendering::FallbackRule const* b, std::uint8_t countB)
{
    return countA != countB || !std::equal(a, a + Rendering::RenderConfiguration::maximumRules, b);
}

// The terminal is written under the model lock when an ingest thread parses into it meanwhile.
void pushTerminalSettings(LinuxPane& pane, Preferences::Values const& values)
{
    Runtime::TerminalSession* const session = pane.session;
    if (!session)
        return;
    // Declared outside the condition so that the lock, once taken, is held until the function
    // returns, covering both the terminal lookup and the settings written to it.
    std::optional<Runtime::TerminalSession::ModelReadScope> scope;
    if (session->ingestRunning())
        scope.emplace(*session);
    Terminal* const terminal = session->paneLink().view().terminal;
    if (terminal)
        Runtime::applyLiveTerminalSettings(*terminal, values);
}

// The largest file read: what the picture decoder's worst case needs.
constexpr std::uint64_t backgroundImageFileLimit = 134'221'824;

// The file is read without blocking and only when it is a regular file of a size a picture can have: a
// FIFO or a device named by mistake must not hang the window or fill its memory. Anything that is not a
// whole picture is logged once for each new path, and the render context gets an empty image.
Rendering::BackgroundImagePixels loadBackgroundImage(std::string const& path)
{
    // No path means no picture was asked for, so the empty image is returned without a warning.
    if (path.empty())
        return {};
    std::optional<std::string> const file = readRegularFile(path, backgroundImageFileLimit);
    Rendering::BackgroundImagePixels image;
    if (file)
        image = Rendering::decodeBackgroundImage(
            std::span(reinterpret_cast<std::uint8_t const*>(file->data()), file->size()));
    // The pixel buffer must hold exactly four bytes a pixel: 100 by 50 needs 20000. The product is
    // taken in 64 bits so that large dimensions do not wrap in a narrower type and match a short
    // buffer.
    if (image.width < 1 || image.height < 1
        || image.rgba.size() != std::uint64_t(image.width) * std::uint64_t(image.height) * 4) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "background image %s could not be read or decoded", path.c_str());
        return {};
    }
    return image;
}

} // namespace

std::array<double, 4> paneMargins(Preferences::Values const& values)
{
    // Each side is clamped first, then rounded by adding a half and cutting off the fraction: 6.5
    // gives 7, 70 gives 64 and -3 gives 0.
    std::array<double, 4> sides = values.resolvedPadding(Preferences::DefaultsTarget::Standard);
    for (double& side : sides)
        side = static_cast<int>(std::clamp(side, 0.0, 64.0) + 0.5);
    return sides;
}

// This list decides whether applyLiveConfiguration rebuilds the fonts. A new setting that affects
// glyphs has to be added here, or changing it alone will not cause a rebuild.
bool fontSettingsDiffer(Rendering::RenderConfiguration const& a, Rendering::RenderConfiguration const& b)
{
    // Doubles compare unequal when either is not a number, so a NaN always counts as a change.
    return a.fontFamily != b.fontFamily || a.proportionalFamily != b.proportionalFamily
        || a.symbolFamily != b.symbolFamily || a.cjkFamily != b.cjkFamily || a.emojiFamily != b.emojiFamily
        || a.fontSize != b.fontSize || a.proportionalSize != b.proportionalSize
        || rulesDiffer(a.languageFallbacks, a.languageFallbackCount, b.languageFallbacks, b.languageFallbackCount)
        || rulesDiffer(a.rangeMaps, a.rangeMapCount, b.rangeMaps, b.rangeMapCount) || a.features != b.features
        || a.variations != b.variations || a.ligatures != b.ligatures || a.fontWeight != b.fontWeight
        || a.boldFontWeight != b.boldFontWeight || a.fontWidth != b.fontWidth || a.lineSpacing != b.lineSpacing
        || a.characterSpacing != b.characterSpacing || a.baselineOffset != b.baselineOffset
        || a.matchFallbackSize != b.matchFallbackSize || a.wideGlyphBoost != b.wideGlyphBoost
        || a.wideGlyphScale != b.wideGlyphScale || a.brailleGrid != b.brailleGrid || a.brailleStyle != b.brailleStyle
        || a.shadeFill != b.shadeFill;
}

void updateConfigurationBar()
{
    App& application = app();
    if (application.hooks.showConfigurationBar)
        application.hooks.showConfigurationBar(
            configurationBarText(application.configurationSummary, application.dismissedSummaries));
}

void dismissConfigurationSummary()
{
    App& application = app();
    // The summary must be recorded as dismissed before the bar is updated, because the update
    // works out its text from that list.
    dismissSummary(application.dismissedSummaries, application.configurationSummary);
    updateConfigurationBar();
}

void applyWindowGlobalRenderSettings(Preferences::Values const& values)
{
    App& application = app();
    // Installed on each call, even when the image path is unchanged and the function returns early
    // below.
    application.rasterContext.setRenderConfiguration(Preferences::Effective::renderConfiguration(values));
    std::string const path = values.appearanceBackgroundImage.value_or(std::string());
    if (path == application.backgroundImagePath)
        return;
    // The path is remembered before loading and whatever the outcome, so a file that fails is not
    // tried and logged again on each later configuration change. A setting that was removed
    // arrives as an empty path and replaces the old picture with an empty image.
    application.backgroundImagePath = path;
    application.rasterContext.setBackgroundImage(loadBackgroundImage(path));
}

void applyPanePadding(LinuxPane& pane)
{
    App& application = app();
    if (!application.hooks.setPictureMargins)
        return;
    // The geometry is published again only when the hook returns true.
    if (application.hooks.setPictureMargins(pane, paneMargins(Preferences::values())))
        publishPanePixelGeometry(pane);
}

void installSearchNormalization(Preferences::Values const& values)
{
    // An absent setting and an unknown name both end as an empty optional, so taking the setting
    // away resets the form to None and does not leave the previous one in force.
    std::optional<Unicode::NormalizationForm> const form
        = values.unicodeNormalization ? Unicode::normalizationFormFromName(*values.unicodeNormalization) : std::nullopt;
    Screen::ScrollSearch::setNormalizationForm(form.value_or(Unicode::NormalizationForm::None));
}

void applyLiveConfiguration()
{
    App& application = app();
    // The decisions and the summary are updated ahead of the fontsReady test, so they take effect
    // even when the rest has to wait.
    application.setProgramDecisions(
        Preferences::values().capabilityDecisions[static_cast<std::size_t>(Preferences::CapabilityScope::Local)]);
    application.configurationSummary = configurationSummaryText(Preferences::liveDiagnosticSummary(),
        Preferences::Effective::backgroundImageHidden(Preferences::values()));
    updateConfigurationBar();
    if (!application.fontsReady)
        return;

    Preferences::Values const& values = Preferences::values();
    installSearchNormalization(values);
    for (std::unique_ptr<LinuxPane> const& pane : application.panes)
        pushTerminalSettings(*pane, values);

    applyWindowGlobalRenderSettings(values);
    Rendering::RenderConfiguration const configuration = Preferences::Effective::renderConfiguration(values);
    // Compared while the application still holds the previous configuration; after the assignment
    // below the two would be equal and a font change would go unnoticed.
    bool const fontsChanged = fontSettingsDiffer(configuration, application.renderConfiguration);
    // Taken before the rebuild, which sets the shade style of the rasterizer in force from it.
    application.renderConfiguration = configuration;
    if (fontsChanged)
        rebuildFontsFromPreferences();

    // Comes after the font rebuild, so that any geometry published from here is worked out with
    // the new fonts in place.
    for (std::unique_ptr<LinuxPane> const& pane : application.panes)
        applyPanePadding(*pane);
    if (application.hooks.rebuildTabStrip)
        application.hooks.rebuildTabStrip();
    if (application.hooks.requestRepaint)
        application.hooks.requestRepaint();
    // The active pane is also drawn directly, in addition to the general repaint request; there
    // may be no active pane, hence the null test.
    if (LinuxPane* const active = activePane(); active && application.hooks.drawPaneNow)
        application.hooks.drawPaneNow(*active);
}

} // namespace Halcyrune::Linux
