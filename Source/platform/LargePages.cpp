#include "platform/LargePages.h"

#include <sys/mman.h>

namespace Halcyrune::PAL {

namespace {

constexpr std::uintptr_t largePageBytes = std::uintptr_t {2} << 20;

} // namespace

void adviseLargePages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + largePageBytes - 1) & ~(largePageBytes - 1);
    const std::uintptr_t end = (start + bytes) & ~(largePageBytes - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace Halcyrune::PAL
