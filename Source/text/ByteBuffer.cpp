/*
 * Grows a malloc block that holds bytes and a terminating zero. An append either fits whole within
 * the caller's maximum or leaves the contents untouched, and a move hands the block over so that
 * exactly one buffer frees it.
 */
#include "text/ByteBuffer.h"

#include "text/FallibleAllocation.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Halcyrune {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr))
    , length(std::exchange(other.length, 0))
    , capacity(std::exchange(other.capacity, 0))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    // Without this test, moving a buffer onto itself would free its own block.
    if (this != &other) {
        std::free(data);
        data = std::exchange(other.data, nullptr);
        length = std::exchange(other.length, 0);
        capacity = std::exchange(other.capacity, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer()
{
    std::free(data);
}

void ByteBuffer::clear()
{
    length = 0;
    if (data)
        data[0] = 0;
}

bool ByteBuffer::append(std::string_view bytes, int maximum)
{
    // Sizes are worked out in 64 bits: maximum + 1 must not wrap when maximum is INT_MAX. The
    // capacity itself is 32-bit, so one byte is kept back for the terminator at that extreme.
    const std::int64_t limit = std::min<std::int64_t>(maximum, INT_MAX - 1);
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (limit < 0 || size > limit || length + size > limit)
        return false;
    const std::int64_t newLength = length + size;
    // Equality also grows the block, because the terminator needs one byte beyond the length.
    if (newLength >= capacity) {
        std::int64_t grown = capacity > 0 ? capacity : 1024;
        // With a maximum of 3000 and a new length of 2500, the capacity goes from 1024 to 2048 and
        // then straight to 3001.
        while (grown <= newLength) {
            if (grown > limit / 2) {
                grown = limit + 1;
                break;
            }
            grown *= 2;
        }
        grown = std::min(grown, limit + 1);
        auto* block = static_cast<char*>(reallocateBuffer(data, static_cast<std::size_t>(grown)));
        if (!block)
            return false;
        data = block;
        capacity = static_cast<std::int32_t>(grown);
    }
    if (size)
        std::memcpy(data + length, bytes.data(), static_cast<std::size_t>(size));
    length = static_cast<std::int32_t>(newLength);
    data[length] = 0;
    return true;
}

} // namespace Halcyrune
