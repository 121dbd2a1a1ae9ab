#pragma once

// A fixed-size block of bytes that starts as zeros without writing them: calloc hands a large block
// over as the kernel's zero pages, which take memory (and a page fault) only where they are first
// written. A glyph atlas sized for a large grid is mostly empty slots, so this keeps start-up from
// clearing megabytes and keeps the untouched part out of the resident set.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace Halcyrune::Rendering {

class ZeroedBytes {
public:
    ZeroedBytes() = default;
    // Throws std::bad_alloc as a vector of the size would.
    explicit ZeroedBytes(std::size_t size)
        : m_bytes(size ? static_cast<std::uint8_t*>(std::calloc(size, 1)) : nullptr)
        , m_size(size)
    {
        if (size && !m_bytes)
            throw std::bad_alloc();
    }

    std::uint8_t* data() { return m_bytes.get(); }
    std::uint8_t const* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint8_t& operator[](std::size_t at) { return m_bytes.get()[at]; }
    std::uint8_t operator[](std::size_t at) const { return m_bytes.get()[at]; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + m_size; }
    std::uint8_t const* begin() const { return data(); }
    std::uint8_t const* end() const { return data() + m_size; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> m_bytes;
    std::size_t m_size = 0;
};

} // namespace Halcyrune::Rendering
