#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Halcyrune::PAL {

// The text getters copy the text and its NUL into buffer and return its length, or -1 when the
// buffer is missing, too small (nothing is cut) or the fact is unknown.
std::int32_t systemLoginShellPath(char* buffer, std::int32_t size);
std::int32_t systemLoginUserName(char* buffer, std::int32_t size);
// HOME when set and not empty, else the passwd entry's directory.
std::int32_t systemHomeDirectory(char* buffer, std::int32_t size);
// Empty when the name cannot be read.
std::string systemHostName();

std::int32_t schedulerYield();
void raiseCurrentThreadToInteractivePriority();
// Adds 10 to the calling thread's nice value (at most 19); returns setpriority's result.
std::int32_t lowerCurrentThreadToUtilityPriority();

// For a lock shared by a low-priority worker and an interactive thread: the holder runs at the
// priority of its highest waiter.
class PriorityInheritingLock {
public:
    virtual ~PriorityInheritingLock() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

std::unique_ptr<PriorityInheritingLock> makePriorityInheritingLock();

} // namespace Halcyrune::PAL
