#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Identifiers of the objects the system names to the outside, their text form ("pane:3"), the
// allocator that hands out their numbers, and the rule for labels chosen by users.
namespace Halcyrune::Session::Identity {

enum class ObjectKind : std::uint8_t {
    workspace = 0,
    session = 1,
    window = 2,
    tab = 3,
    pane = 4,
    client = 5,
};
inline constexpr int objectKindCount = 6;

struct ObjectID {
    ObjectKind kind = ObjectKind::workspace;
    std::uint64_t number = 0; // at least 1 for an identifier that names something

    bool operator==(const ObjectID&) const = default;
};

// The kind whose name is exactly the text (case-sensitive); none for anything else.
std::optional<ObjectKind> kindNamed(std::string_view name);

// "kind:number"; a kind value this build does not know is written "object".
std::string format(ObjectID id);

// The inverse of format for known kinds: a kind name, ":", and a decimal number from 1 to 2^64-1
// written without sign, spaces or leading zeros.
std::optional<ObjectID> parseObjectID(std::string_view text);

enum class LabelCheck : std::uint8_t {
    acceptable = 0,
    tooLong = 1,
    controlCharacter = 2,
    looksLikeIdentifier = 3,
    reservedWord = 4,
};

inline constexpr std::size_t labelByteLimit = 64;

// The verdict on a user-chosen label. An empty label is acceptable (it clears a label); labels that
// could be mistaken for an identifier or for the word "here" are refused, since commands that take
// either would not know which was meant.
LabelCheck checkLabel(std::string_view label);

// Hands out the numbers 1 to limit once each, in order, independently per kind. Counters only grow,
// so a number is never reused and an exhausted kind stays exhausted.
class Allocator {
public:
    explicit Allocator(std::uint64_t limit);

    // None when the kind is exhausted (or unknown); the counter is then left alone.
    std::optional<ObjectID> mint(ObjectKind kind);

    std::uint64_t limit() const { return limit_; }

private:
    std::array<std::uint64_t, objectKindCount> counters_;
    std::uint64_t limit_;
};

} // namespace Halcyrune::Session::Identity
