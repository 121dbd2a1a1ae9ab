/*
 * Encodes key presses into the bytes a terminal program reads, as the modes in a ModeSnapshot
 * direct. encodeKey goes through the cases in a fixed order: key position reports replace every
 * other encoding, then unwanted repeats are dropped, the application keypad and modifier keys are
 * settled, and what remains becomes a KeyEvent for the keymap. encodeTerminalKey takes a shorter
 * path, sampling the modes from a terminal and going straight to the keymap. No state is kept
 * between calls, and callers supply the output buffer.
 */
#include "runtime/KeyEncoding.h"

#include "runtime/Snapshot.h"
#include "vt/Terminal.h"
#include "vt/UserDefinedKeys.h"

#include <algorithm>

namespace Halcyrune::Runtime {

namespace {

namespace Modifier = Keys::Modifier;
using Keys::KeyEventType;
using Keys::VirtualKey;

// These index modifyKeys and formatKeys in the snapshot and follow the resource numbers of xterm's
// key modifier options, which is why 5 is skipped.
constexpr std::uint8_t modifyKeyboardIndex = 0;
constexpr std::uint8_t modifyCursorKeysIndex = 1;
constexpr std::uint8_t modifyFunctionKeysIndex = 2;
constexpr std::uint8_t modifyKeypadKeysIndex = 3;
constexpr std::uint8_t modifyOtherKeysIndex = 4;
constexpr std::uint8_t modifierKeysIndex = 6;
constexpr std::uint8_t specialKeysIndex = 7;

Kitty::KeyFlags activeKittyFlags(const ModeSnapshot& modes)
{
    // Each screen has its own kitty flags, so switching screens changes the encoding. The mask
    // keeps the five flags the protocol defines.
    const std::uint16_t flags = modes.alternateScreen != 0 ? modes.kittyFlagsAlternate : modes.kittyFlagsPrimary;
    return Kitty::KeyFlags::fromRaw(static_cast<std::uint16_t>(flags & 0x1F));
}

// The DECSMKR bit of a modifier key, 0 for other keys.
std::uint8_t reportMaskBit(VirtualKey key)
{
    // Left and right Control share one bit, while Shift, Alt and Super have one for each side.
    switch (key) {
    case VirtualKey::leftShift: return 0x01;
    case VirtualKey::rightShift: return 0x02;
    case VirtualKey::capsLock: return 0x04;
    case VirtualKey::leftControl:
    case VirtualKey::rightControl: return 0x08;
    case VirtualKey::leftAlt: return 0x10;
    case VirtualKey::rightAlt: return 0x20;
    case VirtualKey::leftSuper: return 0x40;
    case VirtualKey::rightSuper: return 0x80;
    default: return 0;
    }
}

// APC : position modifiers ST, for a program that asked for key positions (DECKPM).
std::int32_t encodeKeyPosition(const ModeSnapshot& modes, const KeyPress& press, std::span<char> out)
{
    const bool eightBit = modes.eightBitControls != 0;
    // The 7-bit form is two bytes longer because APC and ST each take two bytes instead of one.
    // put does not check bounds, so this test has to come before any writing.
    if (out.size() < (eightBit ? 8u : 10u))
        return 0;
    if (press.autoRepeat && modes.autoRepeat == 0)
        return 0;
    const Keys::KeyPosition position = Keys::isoKeyPosition(press.key);
    if (position.length == 0)
        return 0;
    // A modifier key is reported, on release too, only when its bit is set in the program's mask.
    // Other keys are reported without their releases.
    if (Keys::keyFamily(press.key) == Keys::KeyFamily::modifier) {
        if ((modes.keyReportMask & reportMaskBit(press.key)) == 0)
            return 0;
    } else if (press.eventType == KeyEventType::release) {
        return 0;
    }
    // The second byte of the modifiers, when set, is taken as the held keys in the report's own
    // bits. Otherwise the general modifiers are mapped: Shift and Control together give 0x01 |
    // 0x08 = 0x09.
    std::uint8_t held = static_cast<std::uint8_t>(press.modifiers >> 8);
    if (held == 0) {
        if (press.modifiers & Modifier::shift)
            held |= 0x01;
        if (press.modifiers & Modifier::capsLock)
            held |= 0x04;
        if (press.modifiers & Modifier::control)
            held |= 0x08;
        if (press.modifiers & Modifier::alt)
            held |= 0x10;
    }
    // Removes the modifiers the program asked not to see, after the fallback so that it applies to
    // both sources.
    held = static_cast<std::uint8_t>(held & ~modes.keySuppressMask);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t at = 0;
    auto put = [&](char byte) { out[at++] = byte; };
    if (eightBit) {
        put(static_cast<char>(0x9F));
    } else {
        put('\x1b');
        put('_');
    }
    put(':');
    for (const char c : position.characters)
        put(c);
    // Two hex digits, high half first: 0x09 is sent as "09".
    put(hex[held >> 4]);
    put(hex[held & 0xF]);
    if (eightBit) {
        put(static_cast<char>(0x9C));
    } else {
        put('\x1b');
        put('\\');
    }
    return static_cast<std::int32_t>(at);
}

EncodedKey nothing()
{
    return {};
}

} // namespace

bool encoderClaimsTypedKey(const ModeSnapshot& modes, const KeyPress& press)
{
    // In key position mode no typed key is claimed, whatever the other modes say.
    if (modes.keyPositions != 0)
        return false;
    // Keypad Enter is named besides the family test, so that it follows the application keypad
    // mode like the other keypad keys.
    if (Keys::keyFamily(press.key) == Keys::KeyFamily::keypad || press.key == VirtualKey::keypadEnter)
        return modes.applicationKeypad != 0;
    if (!Kitty::isTextProducingKey(press.codePoint))
        return false;
    if (activeKittyFlags(modes).contains(Kitty::KeyFlag::reportAllKeys))
        return true;
    const std::uint8_t modifyOtherKeys = modes.modifyKeys[modifyOtherKeysIndex];
    const bool modified = (press.modifiers & (Modifier::shift | Modifier::alt | Modifier::control)) != 0;
    // Level 3 claims every text key, level 2 only those with Shift, Alt or Control: at level 2
    // Ctrl+A is claimed and a plain "a" is not. Super alone does not count.
    return modifyOtherKeys == 3 || (modifyOtherKeys == 2 && modified);
}

Keys::Keymap::EncodeModes encodeModes(const ModeSnapshot& modes)
{
    Keys::Keymap::EncodeModes encode;
    const bool oldKeyboard = Keys::Keymap::isOldKeyboard(modes.keyboardType);
    // The keymap hears of the application keypad only for the old keyboard types; for the others
    // encodeKey deals with it in its step 5.
    encode.applicationKeypad = modes.applicationKeypad != 0 && oldKeyboard;
    encode.numLockModifiers = modes.numLockModifiers;
    encode.keyboardType = modes.keyboardType;
    encode.linuxConsoleKeys = modes.linuxConsoleKeys;
    encode.modifyKeyboard = modes.modifyKeys[modifyKeyboardIndex];
    encode.modifyModifierKeys = modes.modifyKeys[modifierKeysIndex];
    encode.modifySpecialKeys = modes.modifyKeys[specialKeysIndex];
    encode.formatModifierKeys = modes.formatKeys[modifierKeysIndex];
    encode.formatSpecialKeys = modes.formatKeys[specialKeysIndex];
    encode.vt52 = modes.vt52;
    encode.newLine = modes.newLine;
    encode.metaSendsEscape = modes.metaSendsEscape;
    encode.altSendsEscape = modes.altSendsEscape;
    encode.metaSetsEighthBit = modes.metaSetsEighthBit;
    encode.deleteSendsDEL = modes.deleteSendsDEL;
    return encode;
}

EncodedKey encodeKey(const ModeSnapshot& modes, const KeyPress& press, std::span<char> out,
                     const VT::UserDefinedKeys* userKeys)
{
    if (out.data() == nullptr || out.empty())
        return nothing();
    // 1. Key positions.
    if (modes.keyPositions != 0) {
        const std::int32_t length = encodeKeyPosition(modes, press, out);
        // A key without a position report ends here; it does not fall back to its usual encoding.
        if (length <= 0)
            return nothing();
        return {length, false, press.eventType};
    }
    // 2-4. The flags, dropped auto-repeats and the event type.
    const Kitty::KeyFlags flags = activeKittyFlags(modes);
    const bool eventTypes = flags.contains(Kitty::KeyFlag::reportEventTypes);
    // With event types on, a repeat is still sent although auto-repeat is off, because the program
    // can tell it from a press.
    if (press.autoRepeat && !eventTypes && modes.autoRepeat == 0)
        return nothing();
    KeyEventType type = press.eventType;
    // Any value other than repeat or release counts as a press, so the steps below meet just three
    // types.
    if (type != KeyEventType::repeat && type != KeyEventType::release)
        type = KeyEventType::press;
    if (press.autoRepeat && eventTypes)
        type = KeyEventType::repeat;
    // Local echo applies while send/receive mode is reset. A release has nothing to echo, and at a
    // password prompt the echo would show the secret.
    const bool localEcho = type != KeyEventType::release && modes.sendReceive == 0 && modes.passwordPrompt == 0;

    // 5. The application keypad of the default keyboards.
    const bool numLockOverrides = modes.numLockModifiers != 0 && (press.modifiers & Modifier::numLock) != 0;
    const bool oldKeyboard = Keys::Keymap::isOldKeyboard(modes.keyboardType);
    // Only the low six bits count as held here; Num Lock is judged apart, by numLockOverrides.
    const std::uint32_t heldModifiers = press.modifiers & 0x3F;
    // A release sends nothing here: without kitty flags no protocol reports one.
    if (modes.applicationKeypad != 0 && flags.isEmpty() && heldModifiers == 0 && !press.hasModifiers && !oldKeyboard
        && !numLockOverrides && type != KeyEventType::release) {
        const std::uint32_t keypadCode = Keys::Keymap::keypadCodePoint(press.key);
        // Zero means the key has no SS3 form; such a key goes on to the steps below.
        if (Keys::Keymap::keypadSS3Final(keypadCode) != 0) {
            // Too little room for the sequence sends nothing rather than the key's other meaning.
            const std::int32_t length = Keys::Keymap::applicationKeypadSS3(keypadCode, out);
            return length > 0 ? EncodedKey {length, localEcho, type} : nothing();
        }
    }

    // 6. Modifier keys are keys only in the modes that report them.
    if (Keys::keyFamily(press.key) == Keys::KeyFamily::modifier) {
        // Either kitty's report-all flag or, with no kitty flags at all, level 4 of the modifier
        // key option lets a lone modifier through.
        const bool reported = flags.contains(Kitty::KeyFlag::reportAllKeys)
            || (flags.isEmpty() && modes.modifyKeys[modifierKeysIndex] == 4);
        if (!reported)
            return nothing();
    }

    // 7. The event.
    Keys::KeyEvent event;
    event.key = press.key;
    event.hasModifiers = press.hasModifiers;
    // Drops the second byte, which only the key position report uses.
    event.modifiers = press.modifiers & 0xFF;
    event.eventType = type;
    const std::uint32_t reported =
        Keys::reportedKeyCodePoint(press.key, flags.isEmpty() ? Keys::KeyEncoder::legacy : Keys::KeyEncoder::kitty);
    const auto ascii = [](std::uint32_t c) { return c >= 1 && c <= 127; };
    if (reported != 0) {
        // A key code reported for the key itself takes precedence over the characters it produced.
        event.codePoint = reported;
    } else if (ascii(press.baseCodePoint) && ascii(press.codePoint)) {
        // The unshifted character identifies the key and the produced one is added when it
        // differs: Shift+A has base 97 and produced 65, so codePoint is 97 and shiftedCodePoint
        // 65. Outside ASCII the produced character is used alone.
        event.codePoint = press.baseCodePoint;
        if (press.codePoint != press.baseCodePoint)
            event.shiftedCodePoint = press.codePoint;
    } else {
        event.codePoint = press.codePoint;
    }
    // Without any code the key cannot be identified, so nothing is sent.
    if (event.codePoint == 0)
        return nothing();
    // The layout's character is passed on only when it adds something to the code already chosen.
    if (press.layoutCodePoint != 0 && press.layoutCodePoint != event.codePoint)
        event.layoutCodePoint = press.layoutCodePoint;
    // Bounds the copy below: a negative count copies nothing and a larger one is cut to eight.
    event.textCount = std::clamp(press.textCount, 0, 8);
    std::copy(press.text.begin(), press.text.begin() + event.textCount, event.text.begin());

    // 8. The keymap.
    const std::int32_t length = Keys::Keymap::encodeKeyEvent(
        event, modes.cursorKeys != 0 ? Modes::CursorKeyMode::application : Modes::CursorKeyMode::normal, flags,
        modes.modifyKeys[modifyOtherKeysIndex], modes.formatKeys[modifyOtherKeysIndex],
        modes.modifyKeys[modifyCursorKeysIndex], modes.modifyKeys[modifyFunctionKeysIndex],
        modes.modifyKeys[modifyKeypadKeysIndex], out, encodeModes(modes),
        modes.userDefinedKeyCount > 0 ? userKeys : nullptr);
    // 9.
    if (length <= 0)
        return nothing();
    // Returns the type settled above, which may differ from the one in the press.
    return {length, localEcho, type};
}

// Unlike encodeKey this applies no repeat, key position or keypad SS3 steps, and the keymap's
// length is returned as it comes, without turning values below 1 into an empty result.
std::int32_t encodeTerminalKey(const Terminal& terminal, std::uint32_t key, std::uint8_t modifier, std::span<char> out)
{
    const ModeSnapshot modes = sampleModes(terminal);
    Keys::KeyEvent event;
    event.codePoint = key;
    // The modifier is the parameter form, one more than the bits: 5 gives 4. Both 0 and 1 mean no
    // modifiers, and testing first keeps 0 from wrapping to 0xFF.
    event.modifiers = modifier > 1 ? static_cast<std::uint32_t>(modifier - 1) & 0xFF : 0;
    event.hasModifiers = event.modifiers != 0;
    // The pointer is handed on only when at least one key is defined; otherwise the keymap gets
    // null, as in encodeKey.
    const VT::UserDefinedKeys* userKeys =
        terminal.userDefinedKeys && terminal.userDefinedKeys->count > 0 ? terminal.userDefinedKeys.get() : nullptr;
    return Keys::Keymap::encodeKeyEvent(
        event, modes.cursorKeys != 0 ? Modes::CursorKeyMode::application : Modes::CursorKeyMode::normal,
        activeKittyFlags(modes), modes.modifyKeys[modifyOtherKeysIndex], modes.formatKeys[modifyOtherKeysIndex],
        modes.modifyKeys[modifyCursorKeysIndex], modes.modifyKeys[modifyFunctionKeysIndex],
        modes.modifyKeys[modifyKeypadKeysIndex], out, encodeModes(modes), userKeys);
}

} // namespace Halcyrune::Runtime
