#include "linux/ToolkitRenderer.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

namespace Halcyrune::Linux {

namespace {

bool openGLHeld = false;

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The renderer string of an OpenGL context made on the display; empty when none can be made.
std::string displayGLRenderer(GdkDisplay* display)
{
    GError* error = nullptr;
    GdkGLContext* const context = gdk_display_create_gl_context(display, &error);
    if (!context) {
        g_clear_error(&error);
        return {};
    }
    std::string name;
    if (gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (GLubyte const* const text = glGetString(GL_RENDERER))
            name = reinterpret_cast<char const*>(text);
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    g_object_unref(context);
    return name;
}

} // namespace

bool isSoftwareGLRenderer(std::string_view rendererName)
{
    // Mesa's processor rasterizers, alone or under zink; "software rasterizer" is its classic swrast.
    static constexpr std::array<std::string_view, 4> software {"llvmpipe", "softpipe", "software rasterizer", "swrast"};
    std::string const name = lowered(rendererName);
    return std::any_of(software.begin(), software.end(),
        [&name](std::string_view marker) { return name.find(marker) != std::string::npos; });
}

bool preferCairoOverSoftwareGL(GdkDisplay* display)
{
    char const* const chosen = std::getenv("GSK_RENDERER");
    if (!display || (chosen && *chosen))
        return false;
    // With its OpenGL held off the toolkit would try its other renderers before cairo.
    if (!openGLHeld && !isSoftwareGLRenderer(displayGLRenderer(display)))
        return false;
    // The toolkit asks the display for a renderer by name before it looks anywhere else.
    g_object_set_data_full(G_OBJECT(display), "gsk-renderer", g_strdup("cairo"), g_free);
    return true;
}

bool lacksGraphicsDevice(std::filesystem::path const& devices)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
        std::string const name = entry.path().filename().string();
        if (name.starts_with("card") || name.starts_with("renderD"))
            return false;
    }
    return !std::filesystem::exists(devices / "nvidia0", error)
        && !std::filesystem::exists(devices / "nvidiactl", error);
}

bool holdToolkitOpenGLWithoutGraphicsDevice()
{
    // A renderer the user named is left its OpenGL unless it is cairo, which draws without it.
    char const* const renderer = std::getenv("GSK_RENDERER");
    if ((renderer && *renderer && std::string_view(renderer) != "cairo") || std::getenv("GDK_DEBUG")
        || !lacksGraphicsDevice("/dev"))
        return false;
    openGLHeld = g_setenv("GDK_DEBUG", "gl-disable", TRUE);
    return openGLHeld;
}

void releaseToolkitOpenGLHold()
{
    // The toolkit read its debug flags when it started; the flag that says OpenGL is off stays with it.
    if (openGLHeld)
        g_unsetenv("GDK_DEBUG");
}

} // namespace Halcyrune::Linux
