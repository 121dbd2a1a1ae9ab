/*
 * Keeps a cell alive for as long as some reference points to it. Copies go through retain, moves
 * hand the pointer over without adding to the count, and release deletes the cell at the last one.
 * Clearing the target leaves the count alone, so other holders can still read the cell and find
 * null.
 */
#include "workspace/LifeCell.h"

#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace Halcyrune::Session {

namespace {

void retain(LifeCell* cell)
{
    if (cell)
        cell->references.fetch_add(1, std::memory_order_relaxed);
}

void release(LifeCell* cell)
{
    if (!cell)
        return;
    std::uint32_t count = cell->references.load(std::memory_order_relaxed);
    // Compare-exchange instead of a plain decrement, so that 0 is caught before it wraps; a failed
    // exchange reloads count.
    do {
        if (count == 0) {
            PAL::logLine(stderr, "halcyrune: a life cell was released more often than it was referenced");
            std::abort();
        }
    } while (!cell->references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    // count is the value before the decrement, so 1 marks the last reference.
    if (count == 1)
        delete cell;
}

} // namespace

LifeRef LifeRef::create(void* target)
{
    auto* cell = new LifeCell;
    cell->target = target;
    cell->references = 1;
    return LifeRef(cell);
}

LifeRef::LifeRef(const LifeRef& other) : m_cell(other.m_cell)
{
    retain(m_cell);
}

LifeRef::LifeRef(LifeRef&& other) noexcept : m_cell(std::exchange(other.m_cell, nullptr)) {}

LifeRef& LifeRef::operator=(const LifeRef& other)
{
    if (other.m_cell != m_cell) {
        retain(other.m_cell);
        release(std::exchange(m_cell, other.m_cell));
    }
    return *this;
}

LifeRef& LifeRef::operator=(LifeRef&& other) noexcept
{
    if (&other != this)
        release(std::exchange(m_cell, std::exchange(other.m_cell, nullptr)));
    return *this;
}

LifeRef::~LifeRef()
{
    release(m_cell);
}

void LifeRef::reset()
{
    release(std::exchange(m_cell, nullptr));
}

void LifeRef::clearTarget() const
{
    if (m_cell)
        m_cell->target = nullptr;
}

} // namespace Halcyrune::Session
