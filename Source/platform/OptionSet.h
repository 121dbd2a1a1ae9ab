#pragma once

#include <type_traits>

namespace Halcyrune::Bits {

// A set of flag bits named by an enumeration whose enumerators are single bits. It is a plain word of
// the enumeration's underlying type, so records holding it keep their byte layout and compare by bytes.
template <typename Enum>
struct OptionSet {
    using Word = std::underlying_type_t<Enum>;

    Word bits;

    static constexpr OptionSet fromRaw(Word raw) { return OptionSet {raw}; }
    constexpr Word raw() const { return bits; }

    constexpr bool contains(Enum flag) const { return (bits & static_cast<Word>(flag)) != 0; }
    constexpr bool containsAny(Word mask) const { return (bits & mask) != 0; }
    constexpr void insert(Enum flag) { bits = static_cast<Word>(bits | static_cast<Word>(flag)); }
    constexpr void remove(Enum flag) { bits = static_cast<Word>(bits & ~static_cast<Word>(flag)); }
    constexpr void set(Enum flag, bool on)
    {
        if (on)
            insert(flag);
        else
            remove(flag);
    }
    constexpr bool isEmpty() const { return bits == 0; }

    friend constexpr bool operator==(OptionSet, OptionSet) = default;
};

} // namespace Halcyrune::Bits
