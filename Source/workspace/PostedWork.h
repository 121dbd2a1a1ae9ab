#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace Halcyrune::Session {

// A delayed step held by value in 64 bytes: any callable that fits, with the three operations that
// run it, move it elsewhere and destroy it. An item without operations is empty.
class PostedWork {
public:
    static constexpr std::size_t storageSize = 64;

    struct Operations {
        void (*runHeld)(void* storage);
        void (*relocateHeld)(void* destination, void* source); // leaves the source without resources
        void (*destroyHeld)(void* storage);
    };

    PostedWork() = default;

    template <typename Callable>
        requires(!std::is_same_v<std::decay_t<Callable>, PostedWork>)
    explicit PostedWork(Callable&& callable)
    {
        using Held = std::decay_t<Callable>;
        static_assert(sizeof(Held) <= storageSize && alignof(Held) <= alignof(std::max_align_t),
                      "a posted step must fit the item's storage");
        static_assert(std::is_nothrow_move_constructible_v<Held>, "a posted step must move without failing");
        ::new (static_cast<void*>(m_storage)) Held(std::forward<Callable>(callable));
        m_operations = &operationsFor<Held>;
    }

    PostedWork(PostedWork&& other) noexcept { takeFrom(other); }
    PostedWork& operator=(PostedWork&& other) noexcept
    {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    PostedWork(const PostedWork&) = delete;
    PostedWork& operator=(const PostedWork&) = delete;
    ~PostedWork() { reset(); }

    bool empty() const { return m_operations == nullptr; }
    // Runs the held step; the item keeps it until it is destroyed.
    void run()
    {
        if (m_operations)
            m_operations->runHeld(m_storage);
    }
    void reset()
    {
        if (m_operations)
            m_operations->destroyHeld(m_storage);
        m_operations = nullptr;
    }

private:
    template <typename Held>
    static constexpr Operations operationsFor {
        [](void* storage) { (*static_cast<Held*>(storage))(); },
        [](void* destination, void* source) {
            Held& from = *static_cast<Held*>(source);
            ::new (destination) Held(std::move(from));
            from.~Held();
        },
        [](void* storage) { static_cast<Held*>(storage)->~Held(); },
    };

    void takeFrom(PostedWork& other)
    {
        if (!other.m_operations)
            return;
        other.m_operations->relocateHeld(m_storage, other.m_storage);
        m_operations = std::exchange(other.m_operations, nullptr);
    }

    alignas(std::max_align_t) unsigned char m_storage[storageSize];
    const Operations* m_operations = nullptr;
};

} // namespace Halcyrune::Session
