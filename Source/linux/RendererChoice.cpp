#include "linux/RendererChoice.h"

#include "platform/Log.h"

#include <cstdlib>
#include <string_view>

namespace Halcyrune::Linux {

RendererSetting parseRendererSetting(char const* text)
{
    std::string_view const value = text ? text : "";
    if (value.empty() || value == "auto")
        return RendererSetting::automatic;
    if (value == "vulkan")
        return RendererSetting::vulkan;
    if (value == "software")
        return RendererSetting::software;
    return RendererSetting::notRecognised;
}

RendererSetting rendererSetting()
{
    static RendererSetting const setting = [] {
        char const* const text = std::getenv("HALCYRUNE_RENDERER");
        RendererSetting const parsed = parseRendererSetting(text);
        if (parsed != RendererSetting::notRecognised)
            return parsed;
        PAL::logLine(stderr,
            "halcyrune-linux: HALCYRUNE_RENDERER={} is not one of vulkan, software or auto; the renderer is chosen "
            "as for auto",
            text);
        return RendererSetting::automatic;
    }();
    return setting;
}

} // namespace Halcyrune::Linux
