/*
 * Turns the active pane's terminal into a PNG file and prepares a terminal with fixed content for
 * such pictures. Frames without rich text are drawn, marked and compressed band by band; frames
 * with it, or whose banded drawing fails, are built whole in memory first. Either way the
 * compressed bytes go through one file writer, whose outcome becomes the exit code. The pane and
 * its session must exist beforehand, and the canned setup starts the session before looking up its
 * terminal.
 */
#include "selftests/PngOutput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/RasterContext.h"
#include "linux/RichTextCapture.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"
#include "preferences/Themes.h"
#include "rendering/ColorResolution.h"
#include "rendering/PromptMarks.h"
#include "rendering/SoftwareRenderer.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/Seeding.h"
#include "runtime/TerminalSession.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {


// Returns null without a pane or a session, so callers can use this one test for both.
Terminal* activeTerminal()
{
    Linux::LinuxPane* const pane = Linux::activePane();
    if (!pane || !pane->session)
        return nullptr;
    return pane->session->paneLink().view().terminal;
}

namespace {

// Pixel rows drawn and compressed at a time: a 24-row screen is one band.
constexpr std::int32_t pngBandHeight = 1024;

// The margins in device pixels around the grid, filled with the default background at the window's
// opacity.
Linux::PagePadding pagePadding(Terminal const& terminal, Linux::RasterContext const& context)
{
    // The sides come in the order left, right, top, bottom and in logical pixels: a side of 4 at
    // device scale 2 gives 8.
    std::array<double, 4> const sides = Preferences::values().resolvedPadding(Preferences::DefaultsTarget::Standard);
    double const scale = context.deviceScale();
    Linux::PagePadding padding;
    padding.left = static_cast<float>(sides[0] * scale);
    padding.right = static_cast<float>(sides[1] * scale);
    padding.top = static_cast<float>(sides[2] * scale);
    padding.bottom = static_cast<float>(sides[3] * scale);
    std::uint32_t const background
        = Rendering::resolvePaletteColor(Rendering::narrowPalette(terminal.palette), 256, false);
    // The colour is taken apart from its lowest byte up, so 0x332211 fills the first three bytes
    // with 0x11, 0x22 and 0x33.
    padding.fillColor[0] = static_cast<std::uint8_t>(background & 0xFF);
    padding.fillColor[1] = static_cast<std::uint8_t>((background >> 8) & 0xFF);
    padding.fillColor[2] = static_cast<std::uint8_t>((background >> 16) & 0xFF);
    // Adding a half rounds to the nearest step: an opacity of 0.5 gives 128. The clamp keeps the
    // result within a byte.
    padding.fillColor[3] = static_cast<std::uint8_t>(std::clamp(context.backgroundOpacity(), 0.0f, 1.0f) * 255 + 0.5f);
    return padding;
}

// The frame's rows [top, top + height) are in `pixels`.
void drawPromptMarks(Terminal const& terminal, Linux::PagePadding const& padding, int viewOffset, std::int32_t top,
    std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height)
{
    Rendering::GlyphRasterizer& rasterizer = Linux::currentRasterizer();
    Rendering::CellMetrics const cell = rasterizer.cellMetrics();
    // Moves the grid's origin into the band's own coordinates. With 8 pixels of padding, the band
    // that starts at row 1024 sees the grid begin at -1016.
    float const paddingTop = std::round(padding.top) - static_cast<float>(top);
    Rendering::PromptMarkParameters const parameters = Rendering::promptMarkParametersForPadding(terminal.palette,
        terminal.columns, terminal.rows, cell.cellWidth, cell.cellHeight, std::round(padding.left), paddingTop,
        static_cast<float>(width), cell.cellHeight, rasterizer.faceMetrics());
    // The offset counts rows back from the live screen. With 100 rows of history and an offset of
    // 30 the first row shown is 70; an offset beyond the history stops at row 0.
    int const history = Screen::historyRowCount(terminal);
    int const offset = std::clamp(viewOffset, 0, history);
    Rendering::compositePromptMarksIntoPadding(
        parameters, terminal, history - offset, Rendering::RgbaImage {pixels, width, height});
}

} // namespace

// Replaces the file's contents. An empty span leaves an empty file and counts as written; after a
// failed write, the part already stored stays on disk.
WriteOutcome writeFile(std::string const& path, OutputName name, std::span<std::uint8_t const> bytes)
{
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // A default name in /tmp is not opened when its last component is a symbolic link, whereas a
    // link in any other path is followed.
    if (name == OutputName::defaultInTmp)
        flags |= O_NOFOLLOW;
    int const fd = open(path.c_str(), flags, 0644);
    if (fd < 0)
        return WriteOutcome::notOpened;
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from where it stopped. An
        // interrupted call is repeated; another error, or no progress, ends the loop.
        ssize_t const n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // Some write errors surface only at close, so its result counts towards the outcome.
    bool const closed = close(fd) == 0;
    return written == bytes.size() && closed ? WriteOutcome::written : WriteOutcome::notWritten;
}

void initTermCanned()
{
    Linux::LinuxPane* const pane = Linux::activePane();
    if (!pane || !pane->session)
        return;
    pane->session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
    Terminal* const terminal = activeTerminal();
    if (!terminal)
        return;
    Preferences::Values const& values = Preferences::values();
    // Themes from the preferences must be registered before the lookup by name below can find
    // them.
    Themes::registerThemesFromValues(values);
    Runtime::seedColourVision(values);
    // A theme that is not found leaves the terminal's own colours.
    int const index = values.appearanceTheme && !values.appearanceTheme->empty()
        ? Themes::indexForName(values.appearanceTheme->c_str())
        : -1;
    // An index of -1 is caught before the call, so applyThemeToTerminal is not given it. A theme
    // that fails to apply ends in the same fallback as a missing one.
    if (index < 0 || !Themes::applyThemeToTerminal(*terminal, index))
        Themes::adaptOwnPalette(*terminal);
    pane->session->feedBytes(canned);
}

// Returns 0 once the file is written and 1 for a missing terminal, a failed drawing or a failed
// write, each with its own line in the log.
int writePNG(std::string const& path, Linux::CursorOverlay const* overlay, int viewOffset,
    Selection::Session const* selection, OutputName name)
{
    Terminal* const terminal = activeTerminal();
    if (!terminal) {
        PAL::logLine(stderr, "dump-png: rasterize failed");
        return 1;
    }
    Linux::App& application = Linux::app();
    Linux::PagePadding const padding = pagePadding(*terminal, application.rasterContext);

    Linux::LinuxPane& pane = *Linux::activePane();
    // Captured before anything is drawn, because the result decides both who draws the caret and
    // whether the frame may be split into bands.
    bool const richText = Linux::capturePaneRichText(pane, overlay, viewOffset, {padding.left, padding.top});
    // A caret inside a block is drawn by the rich-text layer alone.
    Linux::CursorOverlay hidden;
    if (richText && Linux::richTextDrawsCaret(pane))
        overlay = &hidden;

    Ticks const now = PAL::monotonicTicks();
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> png;
    // Without a rich-text layer over it, the frame is drawn and compressed a band of rows at a time: a
    // screen a program made a thousand rows tall never becomes a picture in memory.
    std::optional<Rendering::PNGStreamEncoder> encoder;
    // Width and height are first known when a band arrives, so that band creates the encoder.
    // Prompt marks go in before the rows are added, since the band is compressed at that point.
    auto const encodeBand
        = [&](std::span<std::uint8_t> band, std::int32_t bandWidth, std::int32_t top, std::int32_t frameHeight) {
              if (!encoder) {
                  width = bandWidth;
                  height = frameHeight;
                  encoder.emplace(width, height);
              }
              // Each pixel takes four bytes, so a band of 2,560,000 bytes at a width of 800 holds
              // 800 rows. The count comes from the data because a band can be shorter than
              // pngBandHeight.
              std::int32_t const rows = std::int32_t(band.size() / (std::size_t(bandWidth) * 4));
              drawPromptMarks(*terminal, padding, viewOffset, top, band, bandWidth, rows);
              return encoder->addRows(band);
          };
    // Rich text skips the banded attempt altogether; without it, a failed attempt falls through to
    // drawing the whole frame.
    if (!richText
        && application.rasterContext.rasterizeTermInBands(
            terminal, viewOffset, selection, overlay, now, &padding, pngBandHeight, encodeBand)) {
        png = encoder->finish();
    } else {
        std::vector<std::uint8_t> pixels;
        if (!application.rasterContext.rasterizeTerm(
                terminal, pixels, width, height, viewOffset, selection, overlay, now, &padding)) {
            PAL::logLine(stderr, "dump-png: rasterize failed");
            return 1;
        }
        if (richText)
            Linux::compositePaneRichText(pane, nullptr, viewOffset, pixels, width, height);
        // The buffer holds the whole frame, so its top is 0. The marks go over the rich text,
        // which has already been composited.
        drawPromptMarks(*terminal, padding, viewOffset, 0, pixels, width, height);
        png = Rendering::encodePNG(pixels, width, height);
    }
    switch (writeFile(path, name, png)) {
    case WriteOutcome::notOpened:
        PAL::logLine(stderr, "dump-png: cannot open {}", path);
        return 1;
    case WriteOutcome::notWritten:
        PAL::logLine(stderr, "dump-png: cannot write {}", path);
        return 1;
    case WriteOutcome::written:
        break;
    }
    PAL::logLine(stdout, "dump-png: {}x{}, {} bytes \u2192 {}", width, height, png.size(), path);
    return 0;
}

} // namespace Halcyrune::App
