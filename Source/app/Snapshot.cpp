// "--snapshot": what a terminal shows after a recorded byte stream, drawn on the processor into a PNG,
// without a window and without a child program.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "selftests/ImageOracle.h"
#include "app/Modes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "app/SnapshotOptions.h"
#include "linux/App.h"
#include "linux/AppFiles.h"
#include "linux/Fonts.h"
#include "linux/LiveConfiguration.h"
#include "gpu/RasterContext.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "preferences/Diagnostics.h"
#include "preferences/Effective.h"
#include "preferences/LiveStore.h"
#include "preferences/ScalarParsers.h"
#include "preferences/Themes.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/Seeding.h"
#include "runtime/TerminalSession.h"
#include "runtime/TriggerConfig.h"
#include "screen/HistoryClearing.h"
#include "screen/RowViews.h"
#include "selection/CaretGesture.h"
#include "selection/PaletteAdaptation.h"
#include "selection/Session.h"
#include "selection/ViewportSpans.h"
#include "vt/Bell.h"
#include "vt/BytePipeline.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

namespace Halcyrune::App {

namespace {

// Every failure before the drawing: the arguments or the configuration cannot make a picture.
constexpr int refused = 2;

// The configuration file with the overrides, applied whole; false after the failure's lines.
bool applyConfiguration(SnapshotOptions const& options, std::FILE* err)
{
    std::optional<std::string> const file = Linux::readFeedFile(options.configPath);
    if (!file) {
        PAL::logLine(err, "snapshot: config could not be read");
        return false;
    }
    std::optional<std::string> const document = composeSnapshotDocument(options, *file);
    if (!document) {
        PAL::logLine(err, "snapshot: a configuration flag could not be written into the document");
        return false;
    }
    Preferences::ConfigureResult const result
        = Preferences::configure(*document, Preferences::ParseMode::WholeDocument);
    if (!result.applied) {
        for (Preferences::SkippedKey const& skipped : result.skipped)
            PAL::logLine(err, "snapshot: {}: {}", options.configPath, Preferences::diagnosticSentence(skipped));
        PAL::logLine(err, "snapshot: config contains an invalid setting");
        return false;
    }
    return true;
}

// The bytes to feed: the feed file's whole content when one is named, else the decoded "--feed" text.
std::optional<std::string> feedBytes(SnapshotOptions const& options, std::FILE* err)
{
    if (!options.feedFilePath)
        return options.feed;
    std::optional<std::string> bytes = Linux::readFeedFile(*options.feedFilePath);
    if (!bytes)
        PAL::logLine(err, "snapshot: feed file could not be read");
    return bytes;
}

// Scale, resolution, themes and fonts, in force for the terminal's set-up and the drawing.
void prepareDrawing(SnapshotOptions const& options, Preferences::Values const& values)
{
    Linux::App& application = Linux::app();
    application.deviceScale = options.deviceScale;
    // At 72 dots per inch a point is a pixel at scale 1, so the picture does not depend on the desktop.
    application.dpi = 72.0;
    application.rasterContext.setDeviceScale(std::max(options.deviceScale, 1));
    Themes::registerThemesFromValues(values);
    Linux::setupFonts();
    Linux::applyWindowGlobalRenderSettings(values);
}

// The cell size of the rasterizer in force, and the text area of the terminal's grid in it.
void publishGeometry(Terminal& terminal)
{
    Rendering::CellMetrics const metrics = Linux::currentRasterizer().cellMetrics();
    auto const whole = [](float size) { return std::max(1, static_cast<int>(size + 0.5f)); };
    PixelGeometry geometry;
    geometry.cellWidth = whole(metrics.cellWidth);
    geometry.cellHeight = whole(metrics.cellHeight);
    geometry.textAreaWidth = terminal.columns * geometry.cellWidth;
    geometry.textAreaHeight = terminal.rows * geometry.cellHeight;
    geometry.fullscreenWidth = geometry.textAreaWidth;
    geometry.fullscreenHeight = geometry.textAreaHeight;
    publishPixelGeometry(terminal, geometry);
}

// Colour vision, theme, triggers, pixel geometry, password detection and the cursor, as a window's pane
// would have them; false when the configured theme does not exist.
bool seedTerminal(Terminal& terminal, Preferences::Values const& values, std::FILE* err)
{
    std::optional<Accessibility::ColorblindMode> mode;
    if (values.appearanceColorblindMode)
        mode = Preferences::colorblindModeFromString(*values.appearanceColorblindMode);
    Accessibility::paletteAdaptation().mode = mode.value_or(Accessibility::ColorblindMode::none);

    if (values.appearanceTheme && !values.appearanceTheme->empty()) {
        int const index = Themes::indexForName(values.appearanceTheme->c_str());
        if (index < 0 || !Themes::applyThemeToTerminal(terminal, index)) {
            PAL::logLine(err, "snapshot: configured theme was not found");
            return false;
        }
    } else {
        Themes::adaptOwnPalette(terminal);
    }

    std::string const triggers = Runtime::describeTriggerConfig(Runtime::applyTriggerConfig(terminal, values));
    if (!triggers.empty())
        PAL::logLine(err, "snapshot: {}", triggers);

    publishGeometry(terminal);
    setPasswordDetect(&terminal, values.securityPasswordDetect.value_or(true));
    Runtime::applyLiveTerminalSettings(terminal, values);
    return true;
}

// What the terminal answered while it read the feed, drained as its child would read it.
void reportReplies(Terminal& terminal, std::FILE* out)
{
    std::string replies;
    std::array<char, 1024> buffer {};
    for (;;) {
        std::int32_t const count = drainOutput(&terminal, buffer);
        if (count <= 0)
            break;
        replies.append(buffer.data(), static_cast<size_t>(count));
    }
    if (!replies.empty())
        PAL::logLine(out, "snapshot: replies {}", escapedBytes(replies));
}

void applyClear(SnapshotOptions const& options, Terminal& terminal)
{
    if (options.clearToMark)
        Screen::clearToPreviousMark(
            &terminal, nullptr, [] {}, nullptr);
    else if (options.clearPreserveInput)
        clearBufferPreserveInput(&terminal);
}

Linux::CursorOverlay cursorOverlay(SnapshotOptions const& options, Terminal const& terminal)
{
    Linux::CursorOverlay overlay;
    if (!terminal.cursorVisible)
        return overlay;
    overlay.visible = 1;
    overlay.shape = Cursor::resolveAppearance(&terminal, PAL::monotonicTicks()).shape;
    overlay.opacity = 1.0f;
    overlay.focused = options.unfocused ? 0 : 1;
    return overlay;
}

// The selection asked for: cells given in screen rows, then (replacing them) two points.
void applySelection(SnapshotOptions const& options, Selection::Session& session, Terminal& terminal)
{
    if (options.selectRect) {
        SnapshotSelectRect const& cells = *options.selectRect;
        session.selection = Selection::characterSelectionOverVisibleRows(
            terminal, SelectionBounds {cells.startRow, cells.startColumn, cells.endRow, cells.endColumn, 0, 0, 0});
    }
    if (options.selectPoints) {
        SnapshotSelectPoints const& points = *options.selectPoints;
        Selection::selectBetweenPoints(session, terminal, points.x0, points.y0, points.x1, points.y1);
    }
}

int runWith(SnapshotOptions const& options, ModeCall const& call)
{
    if (!applyConfiguration(options, call.err))
        return refused;
    std::optional<std::string> const bytes = feedBytes(options, call.err);
    if (!bytes)
        return refused;
    Preferences::Values const& values = Preferences::values();

    prepareDrawing(options, values);
    // A configured picture that did not load would leave the snapshot without it.
    if (!Linux::app().backgroundImagePath.empty() && !Linux::app().rasterContext.backgroundImageLayer().pixels) {
        PAL::logLine(call.err, "snapshot: the configured background image could not be read or decoded");
        return refused;
    }
    if (Preferences::Effective::backgroundImageHidden(values))
        PAL::logLine(call.err, "snapshot: {}", Preferences::Effective::backgroundImageHiddenText);

    Linux::LinuxPane* const pane = Linux::activePane();
    Runtime::TerminalSession* const session = pane ? pane->session : nullptr;
    if (session) {
        Runtime::RuntimeInitParameters parameters;
        parameters.rows = static_cast<std::uint32_t>(options.rows);
        parameters.columns
            = static_cast<std::uint32_t>(options.reflowFromColumns > 0 ? options.reflowFromColumns : options.columns);
        parameters.reflow = Modes::ReflowMode::keepLines;
        parameters.scrollLanes = true;
        parameters.nativeProportionalRuns = options.drawsSizedText;
        parameters.proportionalFaceFacts = options.drawsSizedText;
        session->start(parameters);
        // Rich text is laid out and measured, and proportional runs with the faces that draw them, as in
        // a window's pane: with the picture's fonts, before the first byte is read.
        session->setRichTextShaper(pane->richText.shaper());
        session->setTextMeasurer(&Linux::measureProportionalRun, &Linux::app().rasterContext);
        Linux::publishPaneTypography(*pane);
        // The pane's record of its grid is what a later geometry publication resizes the terminal to.
        pane->columns = options.columns;
        pane->rows = options.rows;
    }
    Terminal* const terminal = session ? session->paneLink().view().terminal : nullptr;
    if (!terminal) {
        PAL::logLine(call.err, "snapshot: terminal initialization failed");
        return refused;
    }

    {
        Runtime::TerminalSession::ModelReadScope const hold(*session);
        if (!seedTerminal(*terminal, values, call.err))
            return refused;
        // Programs that ask for the font are told the one the picture is drawn with.
        Linux::recordFontsInEffect(*terminal);
        if (!bytes->empty())
            VT::processBytes(terminal, *bytes);
    }
    if (options.reflowFromColumns > 0) {
        Session::PaneViewport viewport;
        viewport.rows = options.rows;
        viewport.columns = options.columns;
        session->paneLink().setViewport(viewport);
        Runtime::TerminalSession::ModelReadScope const hold(*session);
        publishGeometry(*terminal);
    }

    Linux::CursorOverlay overlay;
    {
        Runtime::TerminalSession::ModelReadScope const hold(*session);
        reportReplies(*terminal, call.out);
        applyClear(options, *terminal);
        applySelection(options, pane->selection, *terminal);
    }
    int viewOffset = options.viewOffset;
    if (options.searchQuery) {
        // The search scrolls the pane to its active match; the picture shows what the pane shows then.
        pane->viewOffset = options.viewOffset;
        Search::Status const found = runSearchAndWait(session, options.searchQuery->c_str(), 0);
        if (found.invalidPattern) {
            PAL::logLine(call.err, "snapshot: the search pattern is not valid");
            return 1;
        }
        if (!found.complete) {
            PAL::logLine(call.err, "snapshot: the search did not finish");
            return 1;
        }
        viewOffset = pane->viewOffset;
    }
    {
        Runtime::TerminalSession::ModelReadScope const hold(*session);
        overlay = cursorOverlay(options, *terminal);
    }
    int const status = writePNG(options.outputPath, &overlay, viewOffset, &pane->selection);
    if (status == 0)
        PAL::logLine(call.out, "halcyrune-render-path: builder=core compositor=software encoder=native");
    return status;
}

} // namespace

int runSnapshot(ModeCall const& call)
{
    std::optional<SnapshotOptions> const options = parseSnapshotOptions(call.arguments);
    if (!options) {
        PAL::logLine(call.err, "snapshot: invalid or incomplete arguments");
        return refused;
    }
    return runWith(*options, call);
}

} // namespace Halcyrune::App
