#pragma once

// A reference-counted cell that names a live object. The object clears the cell's target when it is
// destroyed; the cell itself lives on until the last reference goes, so that whoever still holds one
// can see that the object is gone instead of touching freed memory.

#include <atomic>
#include <cstdint>

namespace Halcyrune::Session {

struct LifeCell {
    std::atomic<void*> target {nullptr};
    std::atomic<std::uint32_t> references {0};
};

// One counted reference to a life cell, or none. Copying takes another reference; the last reference
// to go frees the cell. Releasing a cell whose count is already 0 stops the program.
class LifeRef {
public:
    LifeRef() = default;
    // A fresh cell naming target, with this reference as its only one.
    static LifeRef create(void* target);

    LifeRef(const LifeRef& other);
    LifeRef(LifeRef&& other) noexcept;
    LifeRef& operator=(const LifeRef& other);
    LifeRef& operator=(LifeRef&& other) noexcept;
    ~LifeRef();

    // Drops the reference (freeing the cell with the last one); the ref is empty afterwards.
    void reset();

    explicit operator bool() const { return m_cell != nullptr; }
    // The named object, or null once it is gone (or without a cell).
    void* target() const { return m_cell ? m_cell->target.load() : nullptr; }
    // Called by the named object as it dies.
    void clearTarget() const;
    const LifeCell* cell() const { return m_cell; }
    std::uint32_t references() const { return m_cell ? m_cell->references.load() : 0; }

    friend bool operator==(const LifeRef& a, const LifeRef& b) { return a.m_cell == b.m_cell; }

private:
    explicit LifeRef(LifeCell* cell) : m_cell(cell) {}

    LifeCell* m_cell = nullptr;
};

} // namespace Halcyrune::Session
