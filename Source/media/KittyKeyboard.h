#pragma once

// The kitty keyboard protocol's side of key encoding: which keys it claims under a set of enhancement
// flags, and the CSI ... u report it writes for them. The flags themselves and their push/pop stacks
// live with the terminal.

#include "platform/OptionSet.h"

#include <cstdint>
#include <span>

namespace Halcyrune {

namespace Keys {

enum class KeyEventType : std::uint8_t {
    press = 1,
    repeat = 2,
    release = 3,
};

// The modifier word shared by key encoding, bindings, compose and the palette.
namespace Modifier {
inline constexpr std::uint32_t shift = 0x01;
inline constexpr std::uint32_t alt = 0x02;
inline constexpr std::uint32_t control = 0x04;
inline constexpr std::uint32_t super = 0x08;
inline constexpr std::uint32_t hyper = 0x10;
inline constexpr std::uint32_t meta = 0x20;
inline constexpr std::uint32_t capsLock = 0x40;
inline constexpr std::uint32_t numLock = 0x80;
inline constexpr std::uint32_t locks = capsLock | numLock;
// Every modifier but Shift and the locks: these turn a text key into a report.
inline constexpr std::uint32_t reportingMask = alt | control | super | hyper | meta;
} // namespace Modifier

} // namespace Keys

namespace Kitty {

enum class KeyFlag : std::uint16_t {
    disambiguate = 1,
    reportEventTypes = 2,
    reportAlternateKeys = 4,
    reportAllKeys = 8,
    reportAssociatedText = 16,
};
using KeyFlags = Bits::OptionSet<KeyFlag>;

// Functional keys are numbered in the private-use area; Tab, Enter, Escape and Backspace count too.
bool isFunctionalKey(std::uint32_t key);
bool isTextProducingKey(std::uint32_t key);
// A text key is reported with every key, or with a modifier other than Shift and the locks.
bool printableReportedAsEscapeCode(std::uint32_t modifiers, KeyFlags flags);
bool functionalReportedAsEscapeCode(std::uint32_t key, std::uint32_t modifiers, KeyFlags flags);
bool reportsNonPressEvent(std::uint32_t key, std::uint32_t modifiers, KeyFlags flags);

// CSI key[:shifted[:base]] [; modifiers[:event] [; text]] u at the start of out; the byte count, 0
// when nothing is reported or the report does not fit (then nothing is written).
std::int32_t encodeKey(std::uint32_t key, std::uint32_t shiftedKey, std::uint32_t baseLayoutKey,
                       std::uint32_t modifiers, Keys::KeyEventType type, std::span<const std::uint32_t> text,
                       KeyFlags flags, std::span<char> out);

// printf-style formatting into out from position: the new position, or -1 when position is already
// at or past the end or the text does not fit completely.
std::int32_t appendFormat(std::span<char> out, std::int32_t position, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace Kitty
} // namespace Halcyrune
