#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune::Keys {

// Assembles one key sequence in a stack buffer, so that it reaches the caller's buffer whole or not at
// all: anything that does not fit marks the builder failed and commit() then writes nothing.
template <std::size_t Capacity>
class SequenceBuilder {
public:
    void put(char byte)
    {
        if (m_length >= Capacity) {
            m_failed = true;
            return;
        }
        m_bytes[m_length++] = byte;
    }

    void put(std::string_view bytes)
    {
        for (const char byte : bytes)
            put(byte);
    }

    void putDecimal(std::uint32_t value)
    {
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            put(digits[--count]);
    }

    bool failed() const { return m_failed; }
    std::size_t size() const { return m_length; }

    // The bytes into the start of out: their count, or 0 when they do not all fit.
    std::int32_t commit(std::span<char> out) const
    {
        if (m_failed || m_length == 0 || m_length > out.size())
            return 0;
        std::copy(m_bytes, m_bytes + m_length, out.data());
        return static_cast<std::int32_t>(m_length);
    }

private:
    char m_bytes[Capacity];
    std::size_t m_length = 0;
    bool m_failed = false;
};

// Copies a fixed sequence, cut to the buffer's length.
inline std::int32_t putCut(std::span<char> out, std::string_view bytes)
{
    const std::size_t count = std::min(out.size(), bytes.size());
    std::copy(bytes.data(), bytes.data() + count, out.data());
    return static_cast<std::int32_t>(count);
}

} // namespace Halcyrune::Keys
