#pragma once

// Posted work kept by handle until it is run or dropped. A handle names a slot and the slot's
// generation, so that a handle whose slot was freed and reused no longer finds anything.

#include "workspace/PostedWork.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Halcyrune::Runtime {

class PostedWorkTable {
public:
    static constexpr std::uint32_t noSlot = 0xFFFFFFFFu;

    // Keeps the work and returns its handle: the slot index in the low half, the slot's generation in
    // the high half. 0 for an empty item, and when no slot could be made.
    std::uint64_t admit(Session::PostedWork&& work);
    // Runs the work the handle names and frees its slot; false for a handle that names nothing.
    bool runAndRelease(std::uint64_t handle);
    // Frees the slot without running its work; false for a handle that names nothing.
    bool release(std::uint64_t handle);
    std::uint32_t heldCount() const; // items admitted and not yet run or released

private:
    struct Slot {
        Session::PostedWork work;
        std::uint32_t generation = 1;
        std::uint32_t nextFree = noSlot;
        bool occupied = false;
    };

    // Under the mutex: the work of the slot the handle names, taken out and the slot freed.
    bool takeOut(std::uint64_t handle, Session::PostedWork& taken);

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::uint32_t m_freeHead = noSlot;
    std::uint32_t m_held = 0;
};

} // namespace Halcyrune::Runtime
