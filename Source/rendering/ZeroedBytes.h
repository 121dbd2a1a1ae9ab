#pragma once

// A fixed-size block of bytes that starts as zeros without writing them: a large block is a mapping of
// its own, the kernel's zero pages, which take memory (and a page fault) only where they are first
// written, and all go back to the system when the block goes. A glyph atlas sized for a large grid is
// mostly empty slots, so this keeps start-up from clearing megabytes and keeps the untouched part out of
// the resident set. calloc would promise the same only for a fresh block: once an atlas was freed, malloc
// serves the next from its heap and clears (and so touches) every page of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace Halcyrune::Rendering {

// Gives a block back the way it was taken: a block's size tells which.
struct ZeroedBlockRelease {
    std::size_t size = 0;
    void operator()(std::uint8_t* bytes) const;
};

class ZeroedBytes {
public:
    ZeroedBytes() = default;
    // Throws std::bad_alloc as a vector of the size would.
    explicit ZeroedBytes(std::size_t size);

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
    std::unique_ptr<std::uint8_t, ZeroedBlockRelease> m_bytes;
    std::size_t m_size = 0;
};

} // namespace Halcyrune::Rendering
