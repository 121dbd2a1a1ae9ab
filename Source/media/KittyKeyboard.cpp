#include "media/KittyKeyboard.h"

#include "media/SequenceBuilder.h"

#include <cstdarg>
#include <cstdio>

namespace Halcyrune::Kitty {

namespace {

constexpr std::uint32_t privateUseFirst = 0xE000;
constexpr std::uint32_t privateUseLast = 0xF8FF;

constexpr std::uint32_t typingTab = 9;
constexpr std::uint32_t typingEnter = 13;
constexpr std::uint32_t typingEscape = 27;
constexpr std::uint32_t typingBackspace = 127;

bool isPrivateUse(std::uint32_t key)
{
    return key >= privateUseFirst && key <= privateUseLast;
}

// Room for a key with two alternates, the modifier field and eight code points of text, each number
// at most seven digits; a longer report (out-of-range numbers) is not sent.
constexpr std::size_t longestReport = 128;

} // namespace

bool isFunctionalKey(std::uint32_t key)
{
    return isPrivateUse(key) || key == typingTab || key == typingEnter || key == typingEscape
        || key == typingBackspace;
}

bool isTextProducingKey(std::uint32_t key)
{
    return key >= 32 && key != 127 && !isPrivateUse(key);
}

bool printableReportedAsEscapeCode(std::uint32_t modifiers, KeyFlags flags)
{
    if (flags.isEmpty())
        return false;
    if (flags.contains(KeyFlag::reportAllKeys))
        return true;
    // Control with a letter is reported too, Ctrl+C included: telling Ctrl+I from Tab is what a program
    // asks disambiguation for. Enter, Tab and Backspace themselves stay legacy (see below).
    return (modifiers & Keys::Modifier::reportingMask) != 0;
}

bool functionalReportedAsEscapeCode(std::uint32_t key, std::uint32_t modifiers, KeyFlags flags)
{
    if (flags.isEmpty() || !isFunctionalKey(key))
        return false;
    if (flags.contains(KeyFlag::reportAllKeys))
        return true;
    // Enter, Tab and Backspace stay legacy unless modified, so that a shell left in this mode by a
    // program that died still takes a typed "reset"; the locks do not count as modifiers for them.
    if (key == typingTab || key == typingEnter || key == typingBackspace)
        return (modifiers & 0xFF & ~Keys::Modifier::locks) != 0;
    if ((modifiers & 0xFF) != 0)
        return true;
    // Without modifiers the private-use keys keep their legacy forms; Escape is the ambiguous one.
    return flags.contains(KeyFlag::disambiguate) && key == typingEscape;
}

bool reportsNonPressEvent(std::uint32_t key, std::uint32_t modifiers, KeyFlags flags)
{
    if (!flags.contains(KeyFlag::reportEventTypes))
        return false;
    // Enter, Tab and Backspace report releases only when every key is reported: their presses may
    // have been sent as legacy bytes, and a shell must not read a release as typed input.
    if (key == typingTab || key == typingEnter || key == typingBackspace)
        return flags.contains(KeyFlag::reportAllKeys);
    if (isFunctionalKey(key) || key < 32)
        return true;
    return flags.contains(KeyFlag::reportAllKeys) || (modifiers & Keys::Modifier::reportingMask) != 0;
}

std::int32_t encodeKey(std::uint32_t key, std::uint32_t shiftedKey, std::uint32_t baseLayoutKey,
                       std::uint32_t modifiers, Keys::KeyEventType type, std::span<const std::uint32_t> text,
                       KeyFlags flags, std::span<char> out)
{
    if (out.empty())
        return 0;
    const bool reportAll = flags.contains(KeyFlag::reportAllKeys);
    if (isTextProducingKey(key) && !reportAll)
        modifiers &= ~Keys::Modifier::locks;
    const bool eventTypes = flags.contains(KeyFlag::reportEventTypes);
    if (type != Keys::KeyEventType::press && !eventTypes)
        return 0;

    Keys::SequenceBuilder<longestReport> report;
    report.put("\x1b[");
    report.putDecimal(key);

    const bool alternates = flags.contains(KeyFlag::reportAlternateKeys);
    const bool shifted = (modifiers & Keys::Modifier::shift) != 0 && shiftedKey != 0;
    if (alternates && (shifted || baseLayoutKey != 0)) {
        report.put(':');
        if (shifted)
            report.putDecimal(shiftedKey);
        if (baseLayoutKey != 0) {
            report.put(':');
            report.putDecimal(baseLayoutKey);
        }
    }

    const bool withText = flags.contains(KeyFlag::reportAssociatedText) && !text.empty();
    const std::uint32_t modifierByte = modifiers & 0xFF;
    if (reportAll || withText || eventTypes || alternates || modifierByte != 0) {
        report.put(';');
        report.putDecimal(modifierByte + 1);
        if (eventTypes) {
            report.put(':');
            report.putDecimal(static_cast<std::uint32_t>(type));
        }
    }
    if (withText) {
        bool first = true;
        for (const std::uint32_t codePoint : text) {
            if (codePoint <= 31 || codePoint == 127)
                continue;
            report.put(first ? ';' : ':');
            report.putDecimal(codePoint);
            first = false;
        }
    }
    report.put('u');
    return report.commit(out);
}

std::int32_t appendFormat(std::span<char> out, std::int32_t position, const char* format, ...)
{
    if (position < 0 || static_cast<std::size_t>(position) >= out.size())
        return -1;
    const std::size_t room = out.size() - static_cast<std::size_t>(position);
    // vsnprintf always ends with a NUL, so the text fits only when it is shorter than the room; a
    // scratch copy keeps a text that does not fit out of the caller's buffer.
    char scratch[256];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(scratch, sizeof scratch, format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof scratch
        || static_cast<std::size_t>(length) > room)
        return -1;
    std::copy(scratch, scratch + length, out.data() + position);
    return position + length;
}

} // namespace Halcyrune::Kitty
