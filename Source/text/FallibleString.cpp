/*
 * Keeps text in a FallibleVector<char> whose count includes a trailing NUL, so the vector's count
 * is the text length plus one, or 0 when empty. Assignments and resizes go through the vector and
 * pass its failures on, while the copy operations abort because they cannot report one.
 */
#include "text/FallibleString.h"

#include <cstdint>
#include <cstring>

namespace Halcyrune {

FallibleString::FallibleString(const FallibleString& other)
{
    if (!tryAssign(other.view()))
        std::abort();
}

FallibleString::FallibleString(FallibleString&& other) noexcept
    : m_chars(std::move(other.m_chars))
    , m_emptyTerminator(other.m_emptyTerminator)
{
}

FallibleString& FallibleString::operator=(const FallibleString& other)
{
    if (this != &other && !tryAssign(other.view()))
        std::abort();
    return *this;
}

FallibleString& FallibleString::operator=(FallibleString&& other) noexcept
{
    if (this != &other) {
        m_chars = std::move(other.m_chars);
        m_emptyTerminator = other.m_emptyTerminator;
    }
    return *this;
}

StorageResult<void> FallibleString::tryAssign(std::string_view text)
{
    if (text.empty()) {
        m_chars.clear();
        return {};
    }
    const std::uint64_t length = text.size();
    if (length == SIZE_MAX)
        return storageFailure(StorageError::sizeLimit);
    // Strictly less, because the NUL needs a byte too: \"abc\" fits a capacity of 4 but not 3.
    if (length < m_chars.capacity()) {
        // Resizing first cannot touch the source: only bytes past the current text are zeroed.
        (void)m_chars.tryResize(length + 1);
        std::memmove(m_chars.data(), text.data(), length);
        m_chars[length] = 0;
        return {};
    }
    // Filling a separate vector keeps the old text intact if the allocation is refused.
    FallibleVector<char> fresh;
    if (auto reserved = fresh.tryReserve(length + 1); !reserved)
        return reserved;
    (void)fresh.tryResize(length + 1);
    std::memcpy(fresh.data(), text.data(), length);
    fresh[length] = 0;
    m_chars = std::move(fresh);
    return {};
}

StorageResult<void> FallibleString::tryResize(std::uint64_t length)
{
    if (length == SIZE_MAX)
        return storageFailure(StorageError::sizeLimit);
    if (length == 0) {
        m_chars.clear();
        return {};
    }
    if (auto resized = m_chars.tryResize(length + 1); !resized)
        return resized;
    // Needed when cutting: \"abcd\" resized to 2 keeps three bytes, and the third still holds 'c'
    // until this write.
    m_chars[length] = 0;
    return {};
}

std::string_view FallibleString::view() const
{
    if (m_chars.size() == 0)
        return {};
    return std::string_view(m_chars.data(), m_chars.size() - 1);
}

char* FallibleString::data()
{
    // An empty string may have no block at all, so the member byte supplies the NUL.
    return m_chars.size() ? m_chars.data() : &m_emptyTerminator;
}

const char* FallibleString::data() const
{
    return m_chars.size() ? m_chars.data() : &m_emptyTerminator;
}

} // namespace Halcyrune
