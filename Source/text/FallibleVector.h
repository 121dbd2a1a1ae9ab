/*
 * Stores elements in one raw block, of which the first m_count slots hold live objects and the
 * rest up to m_capacity are unconstructed memory. Growth goes through tryReserve(), which obtains
 * the new block before it touches the old one, so a refusal changes nothing. Appending reaches it
 * by way of grow(), resizing calls it directly. Any successful growth invalidates pointers,
 * references and iterators to elements. Copy construction and copy assignment have no result to
 * return and abort on failure.
 */
#pragma once

#include "platform/Expected.h"
#include "text/FallibleAllocation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Halcyrune {

enum class StorageError : std::uint8_t {
    sizeLimit = 1,         // more elements than the container can address
    allocationRefused = 2, // the allocator returned no memory
};

template <typename T>
using StorageResult = Expected<T, StorageError>;

inline Unexpected<StorageError> storageFailure(StorageError error)
{
    return Unexpected<StorageError>(error);
}

// A vector that never throws: every operation that may allocate returns a StorageResult and, on
// failure, leaves the vector exactly as it was. Appends double the capacity from 1; reserve, resize
// and assign allocate exactly what they are asked for. Plain records move as bytes; records that own
// memory are move-constructed and the source destroyed.
template <typename T>
class FallibleVector {
    // Trivially copyable types also have trivial destructors, which is why the byte-wise paths may
    // drop old elements without destroying them.
    static constexpr bool plain = std::is_trivially_copyable_v<T>;

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    // The largest count whose byte size fits in 64 bits.
    static constexpr std::uint64_t maximumSize = UINT64_MAX / sizeof(T);

    FallibleVector() = default;
    FallibleVector(const FallibleVector& other)
    {
        if (!tryAssign(other.begin(), other.end()))
            std::abort();
    }
    FallibleVector(FallibleVector&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_count(std::exchange(other.m_count, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    FallibleVector& operator=(const FallibleVector& other)
    {
        if (this != &other && !tryAssign(other.begin(), other.end()))
            std::abort();
        return *this;
    }
    FallibleVector& operator=(FallibleVector&& other) noexcept
    {
        if (this == &other)
            return *this;
        // Both vectors reach their final state before the old elements are destroyed. This matters
        // when other lives inside one of those elements, as in assigning a node's own child list
        // to the list holding the node: it is emptied before it is destroyed.
        T* oldData = std::exchange(m_data, std::exchange(other.m_data, nullptr));
        std::uint64_t oldCount = std::exchange(m_count, std::exchange(other.m_count, 0));
        m_capacity = std::exchange(other.m_capacity, 0);
        std::destroy_n(oldData, oldCount);
        releaseBlock(oldData);
        return *this;
    }
    ~FallibleVector()
    {
        std::destroy_n(m_data, m_count);
        releaseBlock(m_data);
    }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::uint64_t size() const { return m_count; }
    std::uint64_t capacity() const { return m_capacity; }
    bool empty() const { return m_count == 0; }
    T& operator[](std::uint64_t index) { return m_data[index]; }
    const T& operator[](std::uint64_t index) const { return m_data[index]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }
    T& back() { return m_data[m_count - 1]; }
    const T& back() const { return m_data[m_count - 1]; }

    StorageResult<void> tryReserve(std::uint64_t wanted)
    {
        if (wanted <= m_capacity)
            return {};
        if (wanted > maximumSize)
            return storageFailure(StorageError::sizeLimit);
        // The multiplication cannot overflow after the check against maximumSize.
        T* block = static_cast<T*>(allocateBlock(wanted * sizeof(T)));
        if (!block)
            return storageFailure(StorageError::allocationRefused);
        // Non-plain sources are destroyed during relocation, so the old block holds nothing to
        // destroy when it is released.
        relocate(block, m_data, m_count);
        releaseBlock(m_data);
        m_data = block;
        m_capacity = wanted;
        return {};
    }

    StorageResult<void> tryResize(std::uint64_t wanted)
    {
        if (auto reserved = tryReserve(wanted); !reserved)
            return reserved;
        // Shrinking keeps the capacity. Growing value-initialises the new slots, so numbers and
        // characters become zero; FallibleString relies on this for its padding.
        if (wanted < m_count)
            std::destroy(m_data + wanted, m_data + m_count);
        else
            for (std::uint64_t i = m_count; i < wanted; ++i)
                new (m_data + i) T();
        m_count = wanted;
        return {};
    }

    // Replaces the contents with a contiguous range, which may lie inside this vector.
    template <std::contiguous_iterator Iterator>
    StorageResult<void> tryAssign(Iterator first, Iterator last)
    {
        const T* source = std::to_address(first);
        const auto length = static_cast<std::uint64_t>(last - first);
        if (length == 0) {
            clear();
            return {};
        }
        if (length > maximumSize)
            return storageFailure(StorageError::sizeLimit);
        if constexpr (plain) {
            // A range inside the vector is never longer than the count, so this cannot move it.
            if (length > m_count)
                if (auto resized = tryResize(length); !resized)
                    return resized;
            // The source may overlap the destination, for example when elements 1 to 3 are
            // assigned over 0 to 2, so memcpy would not do.
            std::memmove(static_cast<void*>(m_data), source, length * sizeof(T));
            m_count = length;
        } else {
            // The range may lie inside this vector, so the old elements must stay alive until all
            // copies are made. A failed reservation also leaves them untouched.
            FallibleVector copy;
            if (auto reserved = copy.tryReserve(length); !reserved)
                return reserved;
            for (std::uint64_t i = 0; i < length; ++i)
                new (copy.m_data + i) T(source[i]);
            copy.m_count = length;
            *this = std::move(copy);
        }
        return {};
    }

    StorageResult<void> tryPushBack(const T& value)
    {
        if (m_count < m_capacity) {
            new (m_data + m_count) T(value);
            ++m_count;
            return {};
        }
        // The value may be one of our own elements: take it before the block moves.
        T copy(value);
        if (auto grown = grow(); !grown)
            return grown;
        new (m_data + m_count) T(std::move(copy));
        ++m_count;
        return {};
    }

    StorageResult<void> tryPushBack(T&& value)
    {
        if (m_count < m_capacity) {
            new (m_data + m_count) T(std::move(value));
            ++m_count;
            return {};
        }
        // Growth would leave a reference to one of our own elements dangling, so its index is
        // remembered instead. With two elements in a capacity of 2, pushing the moved v[1] records
        // index 1, grows to 4 and then moves from slot 1 of the new block. An outside value is not
        // moved from if growth fails.
        const T* address = std::addressof(value);
        const bool inside = m_data && address >= m_data && address < m_data + m_count;
        const std::uint64_t index = inside ? static_cast<std::uint64_t>(address - m_data) : 0;
        if (auto grown = grow(); !grown)
            return grown;
        T& source = inside ? m_data[index] : value;
        new (m_data + m_count) T(std::move(source));
        ++m_count;
        return {};
    }

    StorageResult<T*> tryEmplaceBack()
    {
        if (m_count == m_capacity)
            if (auto grown = grow(); !grown)
                return storageFailure(grown.error());
        // The returned pointer holds only until the next growth moves the block.
        T* element = new (m_data + m_count) T();
        ++m_count;
        return element;
    }

    T* erase(T* first, T* last)
    {
        if (first == last)
            return first;
        const auto removed = static_cast<std::uint64_t>(last - first);
        // Shifts the tail down, then destroys the leftover slots at the end. Erasing positions 1
        // and 2 of a b c d e moves d and e into them, and two pop_back() calls leave a d e. The
        // block stays in place, so first now points at the element after the removed ones, or at
        // end().
        for (T* from = last; from != end(); ++from)
            *(from - removed) = std::move(*from);
        const std::uint64_t remaining = m_count - removed;
        while (m_count > remaining)
            pop_back();
        return first;
    }

    void pop_back()
    {
        // The vector must not be empty, or the unsigned count would wrap around.
        --m_count;
        std::destroy_at(m_data + m_count);
    }

    void clear()
    {
        std::destroy_n(m_data, m_count);
        m_count = 0;
    }

    friend bool operator==(const FallibleVector& a, const FallibleVector& b)
    {
        // Capacity plays no part: vectors with equal elements are equal however large their blocks
        // are.
        if (a.m_count != b.m_count)
            return false;
        for (std::uint64_t i = 0; i < a.m_count; ++i)
            if (!(a.m_data[i] == b.m_data[i]))
                return false;
        return true;
    }

private:
    StorageResult<void> grow()
    {
        if (m_count == maximumSize)
            return storageFailure(StorageError::sizeLimit);
        std::uint64_t wanted;
        // Capacities run 1, 2, 4, 8 and so on. Above half of maximumSize, doubling would pass the
        // limit, so the last step goes straight to it.
        if (m_capacity == 0)
            wanted = 1;
        else if (m_capacity <= maximumSize / 2)
            wanted = m_capacity * 2;
        else
            wanted = maximumSize;
        return tryReserve(wanted);
    }

    static void relocate(T* to, T* from, std::uint64_t count)
    {
        // The target must be a separate block with no live objects. An empty vector has a null
        // source, so memcpy is skipped for a count of 0.
        if constexpr (plain) {
            if (count)
                std::memcpy(static_cast<void*>(to), from, count * sizeof(T));
        } else {
            for (std::uint64_t i = 0; i < count; ++i) {
                new (to + i) T(std::move(from[i]));
                std::destroy_at(from + i);
            }
        }
    }

    T* m_data = nullptr;
    std::uint64_t m_count = 0;
    std::uint64_t m_capacity = 0;
};

} // namespace Halcyrune
