// Every window builds the graphics renderer when it activates. The Vulkan driver keeps what its first
// draw compiles in static data and never frees it; when the loader unloads the driver at shutdown, the
// leak checker of a sanitizer build can no longer see that data and reports the blocks against us. The
// driver is therefore opened once here and stays mapped until the process ends.

#include <dlfcn.h>

namespace {

[[maybe_unused]] const bool driverKeptLoaded = [] {
    return dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr;
}();

} // namespace
