#include "platform/LargePages.h"

#include <sys/mman.h>

namespace Halcyrune::PAL {

namespace {

constexpr std::uintptr_t largePageBytes = std::uintptr_t {2} << 20;
// Blocks this large always get a mapping of their own from the allocator, so the advice never reaches
// the shared heap, whose sparse use large pages would only inflate.
constexpr std::size_t ownMappingBytes = std::size_t {32} << 20;

} // namespace

void adviseLargePages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes < ownMappingBytes)
        return;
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
