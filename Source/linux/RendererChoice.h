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

// Where the choice is left to the program, the machine's Vulkan devices are looked at by a process of
// its own, forked before the window's threads start: lavapipe's LLVM, once loaded, stays mapped for the
// rest of a run, tens of megabytes in a window that then draws on the processor.
void beginDeviceLook();
// The look's answer, waited for once: the name of the processor's device when every device that can
// draw draws on the processor; none when another can, when there is none, or without a look.
std::optional<std::string> onlyProcessorDevice();

} // namespace Halcyrune::Linux
