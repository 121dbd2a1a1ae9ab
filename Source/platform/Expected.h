/*
 * Keeps either a value or an error in one object, with a flag telling which. A function returns a
 * plain value or an Unexpected, both of which convert implicitly, and the caller tests has_value
 * before reading either side. The general template shares storage between the two and so manages
 * the value's lifetime by hand; the void form has just the error and the flag.
 */
#pragma once

#include <cassert>
#include <new>
#include <type_traits>
#include <utility>

namespace Halcyrune {

// A value or an error, for operations whose failure is expected and handled by the caller. It keeps
// the spelling of std::expected (has_value, value, error, operator*) so that code moves over unchanged
// once the toolchain has it.
template <typename E>
class Unexpected {
public:
    constexpr explicit Unexpected(E error) : m_error(error) {}
    constexpr const E& error() const { return m_error; }

private:
    E m_error;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E>
class Expected {
    // Lets the error be assigned straight into the union and dropped without a destructor call.
    static_assert(std::is_trivially_copyable_v<E>, "errors are plain codes");

public:
    constexpr Expected() requires std::is_default_constructible_v<T> : m_value(), m_ok(true) {}
    constexpr Expected(const T& value) : m_value(value), m_ok(true) {}
    constexpr Expected(T&& value) : m_value(std::move(value)), m_ok(true) {}
    constexpr Expected(Unexpected<E> failure) : m_error(failure.error()), m_ok(false) {}

    Expected(const Expected& other) : m_ok(other.m_ok)
    {
        if (m_ok)
            new (&m_value) T(other.m_value);
        else
            m_error = other.m_error;
    }
    // The source keeps its flag, so its moved-from value is still destroyed by its own destructor.
    Expected(Expected&& other) noexcept : m_ok(other.m_ok)
    {
        if (m_ok)
            new (&m_value) T(std::move(other.m_value));
        else
            m_error = other.m_error;
    }
    Expected& operator=(const Expected& other)
    {
        // Without this test, self-assignment would destroy the value before copying from it.
        if (this != &other) {
            this->~Expected();
            new (this) Expected(other);
        }
        return *this;
    }
    Expected& operator=(Expected&& other) noexcept
    {
        if (this != &other) {
            this->~Expected();
            new (this) Expected(std::move(other));
        }
        return *this;
    }
    ~Expected()
    {
        if (m_ok)
            m_value.~T();
    }

    constexpr bool has_value() const { return m_ok; }
    constexpr explicit operator bool() const { return m_ok; }

    // The assert vanishes under NDEBUG, so the caller must have checked the flag; error() needs
    // the opposite state.
    T& value() { assert(m_ok); return m_value; }
    const T& value() const { assert(m_ok); return m_value; }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { assert(!m_ok); return m_error; }

private:
    union {
        T m_value;
        E m_error;
    };
    bool m_ok;
};

// With no value to hold, default construction means success, and no union or destructor is needed.
template <typename E>
class Expected<void, E> {
public:
    constexpr Expected() = default;
    constexpr Expected(Unexpected<E> failure) : m_error(failure.error()), m_ok(false) {}

    constexpr bool has_value() const { return m_ok; }
    constexpr explicit operator bool() const { return m_ok; }
    constexpr void value() const { assert(m_ok); }
    constexpr const E& error() const { assert(!m_ok); return m_error; }

private:
    E m_error {};
    bool m_ok = true;
};

} // namespace Halcyrune
