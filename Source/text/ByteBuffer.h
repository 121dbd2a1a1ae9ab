#pragma once

#include <cstdint>
#include <string_view>

namespace Halcyrune {

// A bounded, NUL-terminated byte accumulator (replies to the child, clipboard payloads). The block
// comes from malloc/realloc and is freed when the buffer is destroyed.
struct ByteBuffer {
    char* data = nullptr;
    std::int32_t length = 0;
    std::int32_t capacity = 0;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // Appends all of bytes, or nothing when the buffer would hold more than maximum bytes or the
    // block cannot grow. The capacity runs 1024, 2048, ... and stays within maximum + 1.
    bool append(std::string_view bytes, int maximum);
    std::string_view view() const { return std::string_view(data, static_cast<std::size_t>(length)); }
    // Forgets the bytes, keeping the block.
    void clear();
};

} // namespace Halcyrune
