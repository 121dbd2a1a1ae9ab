#pragma once

#include <vulkan/vulkan.h>

namespace Halcyrune::Linux {

// Destroys (or frees) a Vulkan object of `device` with the matching call, and leaves its handle empty; an
// empty handle is left alone.
template <typename Handle, typename Destroy>
void destroyHandle(VkDevice device, Handle& handle, Destroy destroy)
{
    if (handle != VK_NULL_HANDLE) {
        destroy(device, handle, nullptr);
        handle = VK_NULL_HANDLE;
    }
}

} // namespace Halcyrune::Linux
