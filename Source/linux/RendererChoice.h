#pragma once

// HALCYRUNE_RENDERER: which renderer draws the window. Left to the machine, Vulkan draws on a real
// graphics device, and the software renderer where the only Vulkan device draws on the processor
// (lavapipe), where it shows the same pixels sooner and in less memory.

namespace Halcyrune::Linux {

enum class RendererSetting : unsigned char {
    automatic = 0,
    vulkan = 1,
    software = 2,
    notRecognised = 3,
};

// Null and "" are "auto"; otherwise exactly "auto", "vulkan" or "software".
RendererSetting parseRendererSetting(char const* text);

// Reads the environment variable once per process; a value it does not know is said once on standard
// error and counts as "auto".
RendererSetting rendererSetting();

} // namespace Halcyrune::Linux
