#include "runtime/PostedWorkTable.h"

#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace Halcyrune::Runtime {

std::uint64_t PostedWorkTable::admit(Session::PostedWork&& work)
{
    if (work.empty())
        return 0;
    std::lock_guard lock(m_mutex);
    std::uint32_t index = m_freeHead;
    if (index != noSlot) {
        m_freeHead = m_slots[index].nextFree;
    } else {
        // All ones marks the end of the free list, so it can never be a slot's index.
        if (m_slots.size() >= noSlot) {
            PAL::logLine(stderr, "halcyrune: the posted-work table ran out of slot numbers");
            std::abort();
        }
        try {
            m_slots.emplace_back();
        } catch (const std::bad_alloc&) {
            return 0;
        }
        index = static_cast<std::uint32_t>(m_slots.size() - 1);
    }
    Slot& slot = m_slots[index];
    slot.work = std::move(work);
    slot.nextFree = noSlot;
    slot.occupied = true;
    ++m_held;
    return std::uint64_t {slot.generation} << 32 | index;
}

bool PostedWorkTable::takeOut(std::uint64_t handle, Session::PostedWork& taken)
{
    const auto index = static_cast<std::uint32_t>(handle);
    const auto generation = static_cast<std::uint32_t>(handle >> 32);
    std::lock_guard lock(m_mutex);
    if (index >= m_slots.size())
        return false;
    Slot& slot = m_slots[index];
    if (!slot.occupied || slot.generation != generation)
        return false;
    taken = std::move(slot.work);
    slot.occupied = false;
    // A generation of 0 would let slot 0 hand out the handle that means "nothing".
    slot.generation = slot.generation == 0xFFFFFFFFu ? 1 : slot.generation + 1;
    slot.nextFree = m_freeHead;
    m_freeHead = index;
    --m_held;
    return true;
}

bool PostedWorkTable::runAndRelease(std::uint64_t handle)
{
    Session::PostedWork work;
    if (!takeOut(handle, work))
        return false;
    // Outside the mutex: the work may post more work.
    work.run();
    return true;
}

bool PostedWorkTable::release(std::uint64_t handle)
{
    Session::PostedWork work;
    return takeOut(handle, work);
}

std::uint32_t PostedWorkTable::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

} // namespace Halcyrune::Runtime
