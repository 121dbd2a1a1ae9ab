/*
 * Converts object identifiers to text and back, judges user labels and hands out numbers. One
 * table of kind names serves both directions: writing indexes it by kind value, reading searches
 * it by name. The label check reuses the parser, so a text that reads as an identifier is refused
 * as a label.
 */
#include "workspace/ObjectIdentity.h"

#include <algorithm>

#include "platform/ASCIICase.h"

namespace Halcyrune::Session::Identity {

namespace {

struct KindName {
    ObjectKind kind;
    std::string_view name;
};

constexpr std::array<KindName, objectKindCount> kindNames = {{
    {ObjectKind::workspace, "workspace"},
    {ObjectKind::session, "session"},
    {ObjectKind::window, "window"},
    {ObjectKind::tab, "tab"},
    {ObjectKind::pane, "pane"},
    {ObjectKind::client, "client"},
}};

// Evaluated at compile time; format would write the wrong name if a row were out of place.
constexpr bool kindNamesIndexedByKind()
{
    for (std::size_t i = 0; i < kindNames.size(); ++i)
        if (static_cast<std::size_t>(kindNames[i].kind) != i)
            return false;
    return true;
}
static_assert(kindNamesIndexedByKind(), "kindNames must hold one row per kind, in value order");

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isDigit);
}

} // namespace

std::optional<ObjectKind> kindNamed(std::string_view name)
{
    for (const KindName& row : kindNames)
        if (row.name == name)
            return row.kind;
    return std::nullopt;
}

std::string format(ObjectID id)
{
    const auto index = static_cast<std::size_t>(id.kind);
    // The fallback name is in no table row, so parseObjectID refuses such a text.
    std::string text(index < kindNames.size() ? kindNames[index].name : std::string_view("object"));
    text += ':';
    text += std::to_string(id.number);
    return text;
}

std::optional<ObjectID> parseObjectID(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<ObjectKind> kind = kindNamed(text.substr(0, colon));
    if (!kind)
        return std::nullopt;
    const std::string_view digits = text.substr(colon + 1);
    // Refuses "pane:" and "pane:007"; a lone 0 gets past here and is caught below.
    if (digits.empty() || !allDigits(digits) || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives 2^64-1 and passes, while 6 is
        // refused.
        if (number > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    if (number == 0)
        return std::nullopt;
    return ObjectID {*kind, number};
}

LabelCheck checkLabel(std::string_view label)
{
    if (label.size() > labelByteLimit)
        return LabelCheck::tooLong;
    // Must come before the digit test, which is true for an empty text.
    if (label.empty())
        return LabelCheck::acceptable;
    const bool hasControl = std::any_of(label.begin(), label.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as controls,
        // refusing non-ASCII labels.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (hasControl)
        return LabelCheck::controlCharacter;
    if (PAL::equalsIgnoringASCIICase(label, "here"))
        return LabelCheck::reservedWord;
    if (parseObjectID(label) || allDigits(label))
        return LabelCheck::looksLikeIdentifier;
    return LabelCheck::acceptable;
}

Allocator::Allocator(std::uint64_t limit)
    : limit_(limit)
{
    // A counter holds the next number to hand out, so counter - 1 is how many have gone.
    counters_.fill(1);
}

std::optional<ObjectID> Allocator::mint(ObjectKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    if (index >= counters_.size())
        return std::nullopt;
    std::uint64_t& counter = counters_[index];
    // Unsigned: a counter that wrapped to 0 after handing out 2^64-1 reads as exhausted too.
    if (counter - 1 >= limit_)
        return std::nullopt;
    return ObjectID {kind, counter++};
}

} // namespace Halcyrune::Session::Identity
