// The terminal's bar cursor held to the toolkit's own text caret: across device scales, font sizes, line
// spacings and caret aspect ratios, each cursor situation is drawn by the terminal (processor, and the GPU
// when it starts) and by GTK (the terminal's frame without its cursor, with a GtkText's insertion cursor of
// the same colour and opacity on top, through each GSK renderer that can be realized); the two must agree
// byte for byte. Unfocused, a bar and an underline are both the hollow block.

// The toolkit first: the renderer header may only be read after it.
#include <gtk/gtk.h>
#include <gsk/gl/gskglrenderer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/GpuFixture.h"
#include "selftests/ImageOracle.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/DisplaySettings.h"
#include "linux/Fonts.h"
#include "linux/LiveConfiguration.h"
#include "gpu/RasterContext.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Clock.h"
#include "preferences/LiveStore.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

// Draws the same caret with the terminal and with GTK and compares the pixels. Each scenario
// reconfigures the application, fonts, toolkit setting and GPU renderer; each case then feeds a
// small pane and draws a control frame without the cursor and one with it. When focused, the
// control frame becomes the background on which toolkitFrame puts GTK's caret, and
// compareWithToolkit judges the result, allowing for blending and for edge rounding. When
// unfocused, bar and underline are compared with the terminal's own block outline instead. The
// control frame also serves to show that a cursor was drawn at all.
constexpr std::string_view caretTestName = "smoke-gtk-caret";

// Settings that hold for a whole round of cases. The scale is device pixels per logical pixel;
// line spacing is divided equally above and below the text.
struct CaretScenario {
    std::string_view name;
    int scale;
    int fontSize;
    int lineSpacing;
    double aspectRatio; // 0: the toolkit's default
};

// Four setups, plain, spaced, large and with a set aspect ratio, each at scale 1 and scale 2.
constexpr CaretScenario caretScenarios[] = {
    {"scale1", 1, 13, 0, 0},
    {"scale2", 2, 13, 0, 0},
    {"scale1-spaced", 1, 13, 3, 0},
    {"scale2-spaced", 2, 13, 3, 0},
    {"scale1-large", 1, 40, 0, 0},
    {"scale2-large", 2, 40, 0, 0},
    {"scale1-aspect", 1, 13, 0, 0.12},
    {"scale2-aspect", 2, 13, 0, 0.12},
};

// The bytes move the terminal's cursor, while row and column tell where GTK's caret is to be put.
// The escape sequences count from 1 and these fields from 0: "\x1b[1;8H" goes with row 0, column
// 7.
struct CaretCase {
    std::string_view name;
    std::string_view bytes;
    int row;
    int column;
    float opacity;
    bool focused;
};

// Wide characters take two cells, so the second one covers columns 2 and 3. Placing the cursor on
// either half must give a bar at column 2, which is why "wide-trail" sends the cursor to column 4
// but expects 2. "last-column" writes into column 19 of a 20-column pane and then puts the cursor
// back on it.
constexpr CaretCase caretCases[] = {
    {"prompt", "$ typed\x1b[1;8H", 0, 7, 1.0f, true},
    {"column-0", "first\x1b[2;1H", 1, 0, 1.0f, true},
    {"last-column", "\x1b[3;20Hz\x1b[3;20H", 2, 19, 1.0f, true},
    {"wide-lead", "\xe4\xb8\x80\xe4\xba\x8c wide\x1b[1;3H", 0, 2, 1.0f, true},
    {"wide-trail", "\xe4\xb8\x80\xe4\xba\x8c wide\x1b[1;4H", 0, 2, 1.0f, true},
    {"custom-colour", "\x1b]12;#ff0044\x07$ custom\x1b[1;4H", 0, 3, 1.0f, true},
    {"fade-0.75", "$ fade\x1b[1;3H", 0, 2, 0.75f, true},
    {"fade-0.5", "$ fade\x1b[1;3H", 0, 2, 0.5f, true},
    {"fade-0.25", "$ fade\x1b[1;3H", 0, 2, 0.25f, true},
    {"fade-0.9", "$ fade\x1b[1;3H", 0, 2, 0.9f, true},
    {"fade-0.62", "$ fade\x1b[1;3H", 0, 2, 0.62f, true},
    {"fade-0.3", "$ fade\x1b[1;3H", 0, 2, 0.3f, true},
    {"fade-0.1", "$ fade\x1b[1;3H", 0, 2, 0.1f, true},
    {"fade-off", "$ fade\x1b[1;3H", 0, 2, 0.0f, true},
    {"unfocused", "$ unfocused\x1b[1;5H", 0, 4, 1.0f, false},
    {"unfocused-wide", "\xe4\xb8\x80\xe4\xba\x8c wide\x1b[1;3H", 0, 2, 1.0f, false},
};

// One drawing path of a case: both frames drawn at one size.
struct CaretPath {
    // Also selects the renderer: "cpu" is the raster context, and the other name is the Vulkan
    // renderer.
    std::string_view name;
    bool drew = false;
    int width = 0;
    int height = 0;
    // The frame without a cursor, used as GTK's background and as the proof that a cursor changes
    // something. The background texture reads these pixels in place.
    RgbaFrame control;
    RgbaFrame cursor;
};

// Holds a reference to a realized renderer; the end of the run unrealizes and releases it.
struct RealizedRenderer {
    std::string_view name;
    GskRenderer* renderer;
};

// Takes over the caller's reference: it is kept in the list on success and dropped when realizing
// fails. A null renderer is reported as not built and is no error.
void realizeRenderer(std::vector<RealizedRenderer>& realized, std::string_view name, GskRenderer* renderer,
    std::FILE* out)
{
    if (!renderer) {
        fmt::print(out, "{}: GSK {} renderer unavailable ({})\n", caretTestName, name, "not built");
        return;
    }
    GError* error = nullptr;
    if (gsk_renderer_realize(renderer, nullptr, &error)) {
        realized.push_back({name, renderer});
        return;
    }
    fmt::print(out, "{}: GSK {} renderer unavailable ({})\n", caretTestName, name,
        error && error->message ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(renderer);
}

Linux::CursorOverlay caretOverlay(bool visible, Rendering::CursorShape shape, float opacity, bool focused)
{
    Linux::CursorOverlay overlay;
    overlay.visible = visible ? 1 : 0;
    overlay.shape = shape;
    overlay.opacity = opacity;
    overlay.focused = focused ? 1 : 0;
    return overlay;
}

// The terminal drawn with the overlay on the path's renderer; false when nothing was drawn or the frame is
// not the path's size.
bool renderPath(Terminal* terminal, Linux::VulkanRenderer* renderer, CaretPath const& path,
    Linux::CursorOverlay const& overlay, RgbaFrame& frame)
{
    // Emptied first, so a failed draw cannot leave the previous frame's pixels to be compared.
    frame = {};
    Linux::RasterContext& context = Linux::app().rasterContext;
    // Both paths draw at view offset 0 with no selection. A null Vulkan renderer makes the
    // expression false without a call.
    bool const drawn = path.name == "cpu"
        ? context.rasterizeTerm(
              terminal, frame.pixels, frame.width, frame.height, 0, nullptr, &overlay, PAL::monotonicTicks(), nullptr)
        : renderer && renderer->renderGrid(context, terminal, frame.pixels, frame.width, frame.height, 0, nullptr,
              &overlay, PAL::monotonicTicks(), {});
    // The size must equal that of the control frame, or a comparison byte by byte would pair the
    // wrong pixels.
    return drawn && frame.width == path.width && frame.height == path.height;
}

// Where the caret stands, in Pango units of the toolkit's logical pixels.
struct CaretPlace {
    // There are 1024 Pango units to a logical pixel.
    int top = 0;
    int bottom = 0;
    int x = 0;
};

// Makes the characters in a byte range take up a rectangle of our choosing instead of a glyph. The
// indices are bytes, not characters, and the attribute passes to the list it is inserted in.
PangoAttribute* shapeAttribute(int x, int y, int width, int height, unsigned start, unsigned end)
{
    PangoRectangle const rectangle {x, y, width, height};
    PangoAttribute* const attribute = pango_attr_shape_new(&rectangle, &rectangle);
    attribute->start_index = start;
    attribute->end_index = end;
    return attribute;
}

// GTK's drawing of the scene: the path's control frame as a texture, the widget's insertion cursor on top
// at the case's opacity. Empty when the renderer gives no texture of the frame's size.
// The path's control frame as the toolkit's texture, over the frame's own pixels: the texture is released
// before the frame changes.
GdkTexture* controlTexture(CaretPath const& path)
{
    // The bytes are not copied, so the control frame's vector must neither change nor go away
    // while the texture lives.
    GBytes* const bytes = g_bytes_new_static(path.control.pixels.data(), path.control.pixels.size());
    GdkTexture* const texture
        = gdk_memory_texture_new(path.width, path.height, GDK_MEMORY_R8G8B8A8, bytes, std::size_t(path.width) * 4);
    // The texture holds its own reference to the bytes, so this one can go.
    g_bytes_unref(bytes);
    return texture;
}

// Fills `frame` (kept between calls, so that its memory is reused); leaves it empty when the renderer gives no
// texture of the frame's size.
void toolkitFrame(GskRenderer* renderer, GtkWidget* text, std::string const& font, GdkTexture* background,
    CaretPath const& path, CaretPlace place, int scale, float opacity, std::vector<std::uint8_t>& frame)
{
    // Keeps the vector's capacity for the next frame, and gives every early return below an empty
    // result, which the comparison treats as different.
    frame.clear();
    int const w = path.width;
    int const h = path.height;
    float const s = float(scale);
    GtkSnapshot* const snapshot = gtk_snapshot_new();
    // From here coordinates are logical pixels. The background is given its size divided by the
    // scale, so a 320-pixel frame at scale 2 is placed 160 wide and lands again on 320 device
    // pixels.
    gtk_snapshot_scale(snapshot, s, s);
    graphene_rect_t const whole = GRAPHENE_RECT_INIT(0, 0, float(w) / s, float(h) / s);
    gtk_snapshot_append_texture(snapshot, background, &whole);

    // GTK derives the caret from a text layout, so a layout is built whose measurements are
    // dictated. It consists of object replacement characters of three bytes each, whose shapes
    // carry the wanted position and height.
    PangoLayout* const layout = gtk_widget_create_pango_layout(text, nullptr);
    PangoFontDescription* const description = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    PangoAttrList* const attributes = pango_attr_list_new();
    int index = 0;
    unsigned secondStart = 0;
    // With space above the caret, a first line as tall as that space pushes the caret's line down.
    // The text is then 3 + 1 + 3 bytes, so the second character starts at byte 4 and the caret
    // index is 7. At top 0 a single line does, with index 3.
    if (place.top > 0) {
        pango_layout_set_text(layout, "\xef\xbf\xbc\n\xef\xbf\xbc", 7);
        pango_attr_list_insert(attributes, shapeAttribute(0, -place.top, 0, place.top, 0, 3));
        secondStart = 4;
        index = 7;
    } else {
        pango_layout_set_text(layout, "\xef\xbf\xbc", 3);
        index = 3;
    }
    int const span = place.bottom - place.top;
    // The shape on the caret's line is as tall as the caret and place.x wide. The caret stands
    // after it, and so at that x; the negative y puts the shape above the baseline.
    pango_attr_list_insert(attributes, shapeAttribute(0, -span, place.x, span, secondStart, secondStart + 3));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);

    // Applies to the caret alone, since the background was added before it.
    gtk_snapshot_push_opacity(snapshot, opacity);
    gtk_snapshot_render_insertion_cursor(
        snapshot, gtk_widget_get_style_context(text), 0, 0, layout, index, PANGO_DIRECTION_LTR);
    gtk_snapshot_pop(snapshot);
    g_object_unref(layout);

    GskRenderNode* const node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return;
    graphene_rect_t const viewport = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
    GdkTexture* const texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    if (!texture)
        return;
    // A texture of another size is not used, and the frame stays empty.
    if (gdk_texture_get_width(texture) == w && gdk_texture_get_height(texture) == h) {
        // Premultiplied native-endian ARGB (the toolkit's only download in this version), made straight
        // RGBA in place.
        frame.resize(std::size_t(w) * std::size_t(h) * 4);
        gdk_texture_download(texture, frame.data(), std::size_t(w) * 4);
        for (std::size_t i = 0; i < frame.size(); i += 4) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, &frame[i], 4);
            std::uint32_t const alpha = pixel >> 24;
            // Undoes the premultiplication with rounding: channel 64 at alpha 128 gives (64 * 255
            // + 64) / 128 = 128. Alpha 0 gives 0 instead of a division by zero, and the result is
            // capped at 255.
            auto straight = [alpha](std::uint32_t channel) {
                return std::uint8_t(alpha == 0 ? 0 : std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
            };
            frame[i] = straight((pixel >> 16) & 0xff);
            frame[i + 1] = straight((pixel >> 8) & 0xff);
            frame[i + 2] = straight(pixel & 0xff);
            frame[i + 3] = std::uint8_t(alpha);
        }
    }
    g_object_unref(texture);
}

// Only `differs` fails a comparison; the two middle values are the allowed deviations and are kept
// apart for the report.
enum class Likeness { identical, withinOne, roundedByToolkit, differs };

// Device-pixel rows [first, end) where the toolkit's caret and the terminal's may disagree: this toolkit
// version takes the caret's Pango position and height to whole logical pixels (half up), where the
// terminal snaps its top down and its bottom up. Empty when both land on the same rows.
struct RoundedRows {
    int topFirst = 0;
    int topEnd = 0;
    int bottomFirst = 0;
    int bottomEnd = 0;
    bool any() const { return topFirst != topEnd || bottomFirst != bottomEnd; }
    // The end rows are exclusive, so a range whose two ends are equal holds no row.
    bool contains(int row) const
    {
        return (row >= topFirst && row < topEnd) || (row >= bottomFirst && row < bottomEnd);
    }
};

RoundedRows toolkitRounding(CaretPlace place, int scale)
{
    auto pangoPixels = [](int units) { return (units + 512) >> 10; };
    double const top = double(place.top) / 1024;
    double const bottom = double(place.bottom) / 1024;
    int const oursTop = scale * int(std::floor(top));
    int const oursBottom = scale * int(std::ceil(bottom));
    int const toolkitTop = scale * pangoPixels(place.top);
    // The toolkit's bottom follows from its rounded top plus a rounded height, so it can differ
    // from rounding the bottom itself.
    int const toolkitBottom = toolkitTop + scale * pangoPixels(place.bottom - place.top);
    return {std::min(oursTop, toolkitTop), std::max(oursTop, toolkitTop), std::min(oursBottom, toolkitBottom),
        std::max(oursBottom, toolkitBottom)};
}

char const* likenessWord(Likeness likeness)
{
    switch (likeness) {
    case Likeness::identical:
        return "identical";
    case Likeness::withinOne:
        return "within-1";
    case Likeness::roundedByToolkit:
        return "rounded";
    case Likeness::differs:
        break;
    }
    return "DIFFERS";
}

// The toolkit's frame against the terminal's: a blended caret may be one unit off, on the GPU renderers only;
// where this toolkit version rounds the caret's edges, the rows between the two roundings may differ, and
// nothing else.
Likeness compareWithToolkit(std::vector<std::uint8_t> const& toolkit, std::vector<std::uint8_t> const& ours,
    std::string_view renderer, float opacity, int width, RoundedRows rounded)
{
    // Missing or unequal frames differ outright; the width is used as a divisor below and must be
    // positive.
    if (toolkit.empty() || toolkit.size() != ours.size() || width <= 0)
        return Likeness::differs;
    // Cairo must match exactly, and so must a fully opaque or fully transparent caret on any
    // renderer.
    bool const blendsMayDiffer = renderer != "cairo" && opacity > 0 && opacity < 1;
    int largest = 0;
    bool roundingNeeded = false;
    for (std::size_t i = 0; i < toolkit.size(); ++i) {
        int const delta = std::abs(int(toolkit[i]) - int(ours[i]));
        if (delta == 0)
            continue;
        largest = std::max(largest, delta);
        // Passed over before the row test, so a blending difference of one unit is not reported as
        // rounding.
        if (delta == 1 && blendsMayDiffer)
            continue;
        // Byte to row: at width 160, byte 3200 is pixel 800, row 5. A larger difference outside
        // the two ranges ends the comparison at once.
        if (!rounded.contains(int(i / 4 / std::size_t(width))))
            return Likeness::differs;
        roundingNeeded = true;
    }
    if (largest == 0)
        return Likeness::identical;
    // Rounding takes precedence when both kinds of deviation occur in one frame.
    return roundingNeeded ? Likeness::roundedByToolkit : Likeness::withinOne;
}

// Two frames differ (a different byte count counts; two empty frames do not).
bool framesDiffer(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b)
{
    return a.size() != b.size() || a != b;
}

// Rounds to the nearest step and clamps: 0.5 becomes 128, and values outside 0 to 1 become 0 or
// 255.
std::uint8_t eightBits(float channel)
{
    return std::uint8_t(std::clamp(std::lround(channel * 255.0f), 0L, 255L));
}

} // namespace

int runSmokeGTKCaret(ModeCall const& call)
{
    constexpr std::string_view name = caretTestName;
    if (!gtk_init_check()) {
        fmt::print(call.err, "{}: GTK needs a display\n", name);
        return selfTestFailed;
    }
    std::vector<RealizedRenderer> realized;
    realizeRenderer(realized, "cairo", gsk_cairo_renderer_new(), call.out);
    realizeRenderer(realized, "gl", gsk_gl_renderer_new(), call.out);
    // This toolkit has no Vulkan renderer of its own to create.
    realizeRenderer(realized, "vulkan", nullptr, call.out);
    // A missing renderer is tolerated, but with none at all there is no toolkit drawing to compare
    // with.
    if (realized.empty()) {
        fmt::print(call.err, "{}: FAIL: no GSK renderer realized\n", name);
        return selfTestFailed;
    }
    GtkWidget* const text = gtk_text_new();
    // A new widget has a floating reference; sinking it makes this function the owner, as the text
    // is not put in any window.
    g_object_ref_sink(text);
    GtkCssProvider* const provider = gtk_css_provider_new();
    // User priority lets the caret colour set for each case win over the theme's.
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(text), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_USER);
    GtkSettings* const settings = gtk_settings_get_default();

    Linux::App& application = Linux::app();
    bool passed = true;
    int comparisons = 0;
    std::vector<std::uint8_t> toolkit; // the toolkit's frame of the comparison, its memory kept between them
    for (CaretScenario const& scenario : caretScenarios) {
        std::string const document
            = fmt::format("[font]\nsize = {}\nline_spacing = {}\n", scenario.fontSize, scenario.lineSpacing);
        // The configuration goes in before the render settings and the fonts, which are taken from
        // it below.
        if (!Preferences::configure(document, Preferences::ParseMode::WholeDocument).applied) {
            fmt::print(call.err, "{}: FAIL: configuration refused\n", name);
            return selfTestFailed;
        }
        application.deviceScale = scenario.scale;
        // At 72 dpi a point is one logical pixel, so font sizes and line spacing in points can be
        // used directly as pixels.
        application.dpi = 72;
        application.fontSize = scenario.fontSize;
        application.rasterContext.setDeviceScale(std::max(scenario.scale, 1));
        Linux::setupFonts();
        Linux::applyWindowGlobalRenderSettings(Preferences::values());
        Linux::rebuildFontsFromPreferences();
        if (scenario.aspectRatio > 0)
            g_object_set(settings, "gtk-cursor-aspect-ratio", scenario.aspectRatio, nullptr);
        else
            gtk_settings_reset_property(settings, "gtk-cursor-aspect-ratio");
        // Read after the GTK setting has been changed or reset, so that the terminal draws with
        // the same aspect ratio as the toolkit.
        Linux::readToolkitCaretSettings();

        // Started anew for each scenario, once its fonts are in place. When it cannot start, the
        // Vulkan path is left out and the processor's path still runs.
        std::unique_ptr<Linux::VulkanRenderer> renderer = initTestRenderer();
        Rendering::CellMetrics const metrics = Linux::currentRasterizer().cellMetrics();
        double const cellWidth = metrics.cellWidth;
        double const cellHeight = metrics.cellHeight;
        double const lineSpacing = application.rasterContext.renderConfiguration().lineSpacing;
        // Half the line spacing in device pixels, left free above and below the caret: 3 points at
        // scale 2 give 3 pixels.
        double const inset = lineSpacing * 0.5 * scenario.scale;
        fmt::print(call.out, "{}: {}: cell {}x{} device px, line spacing {} pt, gtk-cursor-aspect-ratio {}\n", name,
            scenario.name, cellWidth, cellHeight, lineSpacing, application.rasterContext.toolkitCaret().second);
        std::string const font = fmt::format("{} {}", application.fontFamily, application.fontSize);

        for (CaretCase const& caret : caretCases) {
            Terminal* const terminal = startTestPane(4, 20);
            if (!terminal) {
                fmt::print(call.err, "{}: FAIL: no terminal\n", name);
                return selfTestFailed;
            }
            // A full reset before every case removes what an earlier one left, such as the colour
            // set by "custom-colour"; the second sequence selects a bar cursor.
            VT::processBytes(terminal, "\x1b" "c\x1b[5 q");
            VT::processBytes(terminal, caret.bytes);

            Linux::CursorOverlay const control = caretOverlay(false, Rendering::CursorShape::Block, 1.0f, true);
            Linux::CursorOverlay const cursor
                = caretOverlay(true, Rendering::CursorShape::Bar, caret.opacity, caret.focused);
            Rendering::CursorRenderState colour;
            // Asks the terminal which colour it will draw with and hands that to GTK through CSS,
            // so both carets follow a colour set by the case's own bytes.
            application.rasterContext.fillCursorState(terminal, 0, &cursor, colour);
            std::string const css = fmt::format("text {{ caret-color: rgb({},{},{}); }}", eightBits(colour.color.red),
                eightBits(colour.color.green), eightBits(colour.color.blue));
            gtk_css_provider_load_from_data(provider, css.c_str(), -1);

            CaretPath paths[2] = {{"cpu"}, {"vulkan"}};
            for (CaretPath& path : paths) {
                if (path.name == "vulkan" && !renderer)
                    continue;
                path.width = -1;
                // The control frame sets the path's size.
                RgbaFrame& first = path.control;
                first = {};
                // Drawn directly and not through renderPath, which checks a frame against the size
                // that is only now being found.
                bool const controlDrawn = path.name == "cpu"
                    ? application.rasterContext.rasterizeTerm(terminal, first.pixels, first.width, first.height, 0,
                          nullptr, &control, PAL::monotonicTicks(), nullptr)
                    : renderer->renderGrid(application.rasterContext, terminal, first.pixels, first.width,
                          first.height, 0, nullptr, &control, PAL::monotonicTicks(), {});
                path.width = first.width;
                path.height = first.height;
                path.drew = controlDrawn && renderPath(terminal, renderer.get(), path, cursor, path.cursor);
            }

            int const scale = scenario.scale;
            // Device pixels are divided by the scale and multiplied by 1024. For row 1 with cells
            // 34 high, inset 3 and scale 2, the top is (34 + 3) / 2 = 18.5 pixels, or 18944 units,
            // and the bottom is (68 - 3) / 2 = 32.5, or 33280.
            CaretPlace const place {int(std::lround((caret.row * cellHeight + inset) / scale * 1024)),
                int(std::lround(((caret.row + 1) * cellHeight - inset) / scale * 1024)),
                int(std::lround(caret.column * cellWidth / scale * 1024))};

            RoundedRows const rounded = toolkitRounding(place, scale);
            if (caret.focused) {
                // Made once for the case and used by every GSK renderer; the indices match those
                // of `paths`.
                GdkTexture* backgrounds[2] = {};
                for (std::size_t i = 0; i < 2; ++i) {
                    if (paths[i].drew)
                        backgrounds[i] = controlTexture(paths[i]);
                }
                for (RealizedRenderer const& gsk : realized) {
                    // Both paths' control frames are the toolkit's background: alike, one toolkit frame serves.
                    RgbaFrame const* sharedControl = nullptr;
                    for (std::size_t i = 0; i < 2; ++i) {
                        CaretPath const& path = paths[i];
                        if (!path.drew) {
                            // The processor's path is required, so its absence fails the run; an
                            // absent Vulkan path is passed over.
                            if (path.name == "cpu") {
                                fmt::print(call.out, "{}: {} {:<14} {:<6} cpu did not render -- FAIL\n", name,
                                    scenario.name, caret.name, gsk.name);
                                passed = false;
                            }
                            continue;
                        }
                        // GTK's frame depends on the path through its background only. When the
                        // second control frame equals the first, the frame already in `toolkit` is
                        // compared again instead of being redrawn.
                        if (!sharedControl || !sameFrame(*sharedControl, path.control)) {
                            toolkitFrame(gsk.renderer, text, font, backgrounds[i], path, place, scale, caret.opacity,
                                toolkit);
                            sharedControl = &path.control;
                        }
                        Likeness const likeness = compareWithToolkit(
                            toolkit, path.cursor.pixels, gsk.name, caret.opacity, path.width, rounded);
                        // Guards against agreement on nothing: if neither side drew a caret, the
                        // frames would match. GTK's frame must therefore differ from the control,
                        // except at opacity 0, where no caret is expected. An empty frame has
                        // already failed through its likeness.
                        bool const controlDiffers = caret.opacity == 0 || toolkit.empty()
                            || framesDiffer(toolkit, path.control.pixels);
                        bool const holds = likeness != Likeness::differs && controlDiffers;
                        fmt::print(call.out, "{}: {} {:<14} {:<6} gtk=={:<6} {} control {} -- {}\n", name,
                            scenario.name, caret.name, gsk.name, path.name, likenessWord(likeness),
                            controlDiffers ? "differs" : "SAME", verdictWord(holds));
                        if (likeness == Likeness::roundedByToolkit)
                            fmt::print(call.out,
                                "{}:   expected: GTK 4.8 puts the caret's edges on whole logical pixels (rows {}..{} "
                                "and {}..{} may differ)\n",
                                name, rounded.topFirst, rounded.topEnd - 1, rounded.bottomFirst, rounded.bottomEnd - 1);
                        if (likeness != Likeness::identical && !toolkit.empty())
                            fmt::print(call.out, "{}:   {}\n", name,
                                describeDifference(toolkit, path.cursor.pixels, path.width));
                        ++comparisons;
                        passed = passed && holds;
                    }
                }
                // Released here because the textures point into the control frames of `paths`,
                // which end with this case.
                for (GdkTexture* background : backgrounds) {
                    if (background)
                        g_object_unref(background);
                }
                continue;
            }

            // An unfocused case needs no GTK frame: the terminal's block outline is the reference,
            // and bar and underline must both equal it.
            for (CaretPath const& path : paths) {
                if (!path.drew)
                    continue;
                RgbaFrame block;
                RgbaFrame underline;
                bool const blockDrawn = renderPath(terminal, renderer.get(), path,
                    caretOverlay(true, Rendering::CursorShape::Block, caret.opacity, false), block);
                bool const underlineDrawn = renderPath(terminal, renderer.get(), path,
                    caretOverlay(true, Rendering::CursorShape::Underline, caret.opacity, false), underline);
                struct Outline {
                    std::string_view shape;
                    RgbaFrame const& frame;
                    bool drawn;
                };
                // The bar was already drawn as the path's cursor frame, since that overlay carried
                // the case's focus state. Both entries ask for both extra draws to have succeeded.
                Outline const outlines[] = {{"bar", path.cursor, blockDrawn && underlineDrawn},
                    {"underline", underline, blockDrawn && underlineDrawn}};
                for (Outline const& outline : outlines) {
                    bool const identical = outline.drawn && !framesDiffer(outline.frame.pixels, block.pixels);
                    // The outline must also differ from the frame without a cursor, or three
                    // frames with nothing drawn would agree and pass.
                    bool const visible = framesDiffer(outline.frame.pixels, path.control.pixels);
                    bool const holds = identical && visible;
                    fmt::print(call.out, "{}: {} {:<14} outline {:<6} {}==unfocused-block {} visible {} -- {}\n",
                        name, scenario.name, caret.name, path.name, outline.shape, identical ? "identical" : "DIFFERS",
                        visible ? "yes" : "NO", verdictWord(holds));
                    if (!identical && outline.drawn)
                        fmt::print(call.out, "{}:   {}\n", name,
                            describeDifference(block.pixels, outline.frame.pixels, path.width));
                    ++comparisons;
                    passed = passed && holds;
                }
            }
        }
        if (renderer)
            renderer->shutdown();
    }

    // The setting belongs to the process-wide GtkSettings object, so the last scenario's ratio is
    // taken back.
    gtk_settings_reset_property(settings, "gtk-cursor-aspect-ratio");
    g_object_unref(provider);
    g_object_unref(text);
    for (RealizedRenderer const& gsk : realized) {
        // GSK requires a realized renderer to be unrealized before its last reference is dropped.
        gsk_renderer_unrealize(gsk.renderer);
        g_object_unref(gsk.renderer);
    }
    fmt::print(call.out, "{}: {} comparisons -- {}\n", name, comparisons, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
