/*
 * Encodes one key event as the bytes a terminal program expects, in the legacy, xterm or kitty
 * form. The entry point packs the event and modes into an Encoding, handles repeats and releases,
 * then offers a changeable Press to a chain of rules, and the first rule that gives a result ends
 * it. The order is the precedence: fixed forms, kitty reports, xterm extensions and alternative
 * keyboards, special keys by class, the keypad, and last plain text. Rules may rewrite the Press
 * for the ones after them. In the rules an empty Result or -1 means "go on", while 0 means "send
 * nothing and stop".
 */
#include "runtime/Keymap.h"

#include "media/SequenceBuilder.h"
#include "vt/UserDefinedKeys.h"

#include <algorithm>
#include <optional>

namespace Halcyrune::Keys::Keymap {

namespace {

namespace Modifier = Keys::Modifier;

// Every formatted legacy sequence fits in this many bytes.
constexpr std::size_t longestSequence = 32;
using Sequence = SequenceBuilder<longestSequence>;

// Not the same as level 0: at 255 a modified cursor or function key is sent as if unmodified,
// while at 0 it still carries its parameter.
constexpr std::uint8_t modifyLevelDisabled = 255;

// Control alone gives 5, Shift+Control 6 and no modifiers 1. Super, Meta and the locks don't
// count, so a result of 1 doesn't prove that the modifier word is zero.
std::uint32_t xtermParameter(std::uint32_t modifiers)
{
    return 1 + (modifiers & (Modifier::shift | Modifier::alt | Modifier::control));
}

bool isKeypadCode(std::uint32_t codePoint)
{
    return codePoint >= Code::keypad0 && codePoint <= Code::keypadSeparator;
}

bool isPrintableASCII(std::uint32_t codePoint)
{
    return codePoint >= 0x20 && codePoint <= 0x7E;
}

// F5 to F12 send CSI n ~ with these numbers.
constexpr std::uint32_t functionTildeNumbers[8] = {15, 17, 18, 19, 20, 21, 23, 24};

// Modifier keys 57441 to 57454 under XTMODKEYS 6 = 4.
constexpr std::uint32_t modifierKeyOtherCodes[14] = {58081, 58083, 58089, 58091, 58093, 58087, 58082,
                                                     58084, 58090, 58092, 58094, 58088, 57603, 57617};

// CSI [>] [n] [; P[:E]] final as the repeat and release forms write it: E 0 means no event field.
std::int32_t putEventSequence(std::span<char> out, XtermKeyClass keyClass, std::uint32_t code,
                              std::uint32_t parameter, std::uint32_t event, std::uint8_t level)
{
    // The release of Control+Up, with event number 3, is ESC [ 1 ; 5 : 3 A at level 2 and ESC [ 5
    // : 3 A at level 1.
    Sequence sequence;
    sequence.put("\x1b[");
    char final = '~';
    std::uint32_t number = 0;
    bool numberOptional = false; // cursor keys and F1-F4 carry the number 1 only at some levels
    if (keyClass == XtermKeyClass::cursor) {
        final = static_cast<char>(code);
        numberOptional = true;
    } else if (keyClass == XtermKeyClass::function && code <= 4) {
        // For function keys code is the function number from 1, so F1 reads P. For cursor keys it
        // is already the letter.
        final = "PQRS"[code - 1];
        numberOptional = true;
    } else if (keyClass == XtermKeyClass::function) {
        number = functionTildeNumbers[code - 5];
    } else {
        number = code;
    }
    // The > marker of level 3 is for keys that follow a modifier level; editing keys don't.
    const bool extended = level == 3 && keyClass != XtermKeyClass::editing;
    if (extended)
        sequence.put('>');
    if (numberOptional) {
        // Level 1 drops the leading 1 where the final letter alone names the key. Keys ending in ~
        // always keep their number, as nothing else tells them apart.
        if (level != 1) {
            sequence.putDecimal(1);
            sequence.put(';');
        }
    } else {
        sequence.putDecimal(number);
        sequence.put(';');
    }
    // Written even when it is 1, because the event number is a subfield of the parameter and can't
    // stand without it.
    sequence.putDecimal(parameter);
    sequence.put(':');
    sequence.putDecimal(event);
    sequence.put(final);
    return sequence.commit(out);
}

// Sets control and returns true when the character has a control form; otherwise control is left
// as it was. The value can be 0, so only the return value tells whether there was one.
bool controlCharacter(std::uint8_t character, std::uint8_t& control)
{
    if (character >= 'a' && character <= 'z') {
        control = static_cast<std::uint8_t>(character - 'a' + 1);
    } else if (character >= 'A' && character <= 'Z') {
        control = static_cast<std::uint8_t>(character - 'A' + 1);
    } else if (character == ' ' || character == '@') {
        control = 0x00;
    } else if (character == '?') {
        control = 0x7F;
    } else if (character >= '[' && character <= '_') {
        control = static_cast<std::uint8_t>(character - '[' + 0x1B);
    } else if (character == '2') {
        control = 0x00; // Control with 2 to 8 and / gives the control characters xterm gives them
    } else if (character >= '3' && character <= '7') {
        control = static_cast<std::uint8_t>(character - '3' + 0x1B);
    } else if (character == '8') {
        control = 0x7F;
    } else if (character == '/') {
        control = 0x1F;
    } else {
        return false;
    }
    return true;
}

// Encodes whatever number it gets, so the caller must keep out surrogates and values above
// 0x10FFFF. U+00E9 becomes C3 A9, with ESC in front when the prefix is asked for.
std::int32_t putUTF8(std::span<char> out, std::uint32_t codePoint, bool escapePrefix)
{
    Sequence sequence;
    if (escapePrefix)
        sequence.put('\x1b');
    auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
    if (codePoint < 0x80) {
        sequence.put(byte(codePoint));
    } else if (codePoint < 0x800) {
        sequence.put(byte(0xC0 | (codePoint >> 6)));
        sequence.put(byte(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        sequence.put(byte(0xE0 | (codePoint >> 12)));
        sequence.put(byte(0x80 | ((codePoint >> 6) & 0x3F)));
        sequence.put(byte(0x80 | (codePoint & 0x3F)));
    } else {
        sequence.put(byte(0xF0 | (codePoint >> 18)));
        sequence.put(byte(0x80 | ((codePoint >> 12) & 0x3F)));
        sequence.put(byte(0x80 | ((codePoint >> 6) & 0x3F)));
        sequence.put(byte(0x80 | (codePoint & 0x3F)));
    }
    return sequence.commit(out);
}

// Writes without checking the size, so out must hold at least one byte; the public functions that
// reach it turn away an empty buffer first.
std::int32_t putByte(std::span<char> out, std::uint8_t byte)
{
    out[0] = static_cast<char>(byte);
    return 1;
}

// A key's xterm class; in a kitty report F3 is CSI 13 ~, as its CSI R would read as a cursor position report.
XtermKeyClass specialKeyClass(std::uint32_t codePoint, bool kittyReport, std::uint32_t& code)
{
    const XtermKeyClass keyClass = kittyKeyToXtermSpecial(codePoint, code);
    if (kittyReport && keyClass == XtermKeyClass::function && code == 3) {
        // Changing the class to editing makes the writers treat 13 as a CSI number ending in ~ and
        // no longer as a function number.
        code = 13;
        return XtermKeyClass::editing;
    }
    return keyClass;
}

// The forms of a repeat or release; -1 when the event continues as a press.
std::int32_t encodeNonPress(const KeyEvent& event, std::uint32_t modifiers, Kitty::KeyFlags flags,
                            std::uint8_t modifyCursorKeys, std::uint8_t modifyFunctionKeys, std::span<char> out)
{
    // When the flags ask for no report of this event, a repeat still goes on as a press if event
    // types are on. A release, or a repeat without that flag, sends nothing.
    if (!Kitty::reportsNonPressEvent(event.codePoint, modifiers, flags)) {
        if (event.eventType == KeyEventType::repeat && flags.contains(Kitty::KeyFlag::reportEventTypes))
            return -1;
        return 0;
    }
    // The enumerator's value goes onto the wire as it is, so the values of KeyEventType are part
    // of the protocol.
    const std::uint32_t eventNumber = static_cast<std::uint32_t>(event.eventType);
    std::uint32_t code = 0;
    const XtermKeyClass keyClass = specialKeyClass(event.codePoint, true, code);
    const std::uint32_t parameter = xtermParameter(modifiers);
    switch (keyClass) {
    case XtermKeyClass::cursor:
        return putEventSequence(out, keyClass, code, parameter, eventNumber, modifyCursorKeys);
    case XtermKeyClass::function:
        return putEventSequence(out, keyClass, code, parameter, eventNumber, modifyFunctionKeys);
    case XtermKeyClass::editing: return putEventSequence(out, keyClass, code, parameter, eventNumber, 0);
    case XtermKeyClass::none: break;
    }
    // Keys without an xterm class, text keys among them, take the kitty form, which carries the
    // event type itself.
    return Kitty::encodeKey(event.codePoint, event.shiftedCodePoint, event.layoutCodePoint, modifiers,
                            event.eventType, std::span(event.text.data(), static_cast<std::size_t>(event.textCount)),
                            flags, out);
}

// handled tells "not a special key" apart from "special, but nothing written", since both return
// 0.
std::int32_t encodeSpecialByClass(std::uint32_t codePoint, std::uint32_t modifiers, Modes::CursorKeyMode cursorMode,
                                  std::uint8_t modifyCursorKeys, std::uint8_t modifyFunctionKeys, std::span<char> out,
                                  bool kittyReport, bool& handled)
{
    std::uint32_t code = 0;
    const XtermKeyClass keyClass = specialKeyClass(codePoint, kittyReport, code);
    handled = keyClass != XtermKeyClass::none;
    if (!handled)
        return 0;
    const std::uint8_t level = keyClass == XtermKeyClass::cursor ? modifyCursorKeys
        : keyClass == XtermKeyClass::function                   ? modifyFunctionKeys
                                                                : 0;
    // A kitty report has no SS3 form: an unmodified F1, F2, F4 or cursor key is CSI and its letter.
    const bool letterFinal = keyClass == XtermKeyClass::cursor || (keyClass == XtermKeyClass::function && code <= 4);
    // F3 never gets here in a kitty report, as it was already turned into an editing key. With
    // modifiers the CSI form below is used in any case, so only the unmodified press needs this
    // branch.
    if (kittyReport && letterFinal && xtermParameter(modifiers) == 1) {
        Sequence sequence;
        sequence.put("\x1b[");
        sequence.put(keyClass == XtermKeyClass::cursor ? static_cast<char>(code) : "PQRS"[code - 1]);
        return sequence.commit(out);
    }
    return encodeXtermSpecial(keyClass, code, modifiers, cursorMode, level, out);
}

// The modifyModifierKeys and modifySpecialKeys codes of a key; 0 when it has none.
std::uint32_t modifierKeyOtherCode(std::uint32_t codePoint)
{
    if (codePoint == Code::capsLock)
        return 58085;
    if (codePoint == Code::numLock)
        return 57983;
    // The table starts at left Shift and must cover the run up to ISO level 5 Shift, 14 keys. Caps
    // Lock and Num Lock lie outside it and are answered above.
    if (codePoint >= Code::leftShift && codePoint <= Code::isoLevel5Shift)
        return modifierKeyOtherCodes[codePoint - Code::leftShift];
    return 0;
}

std::uint32_t specialKeyOtherCode(std::uint32_t codePoint)
{
    switch (codePoint) {
    case Code::scrollLock: return 57876;
    case Code::printScreen: return 57953;
    case Code::pause: return 57875;
    case Code::menu: return 57959;
    default: return 0;
    }
}

// The part of the press that rules may rewrite. The event itself stays constant, so later rules
// can still ask which physical key it was and what Shift makes of it.
struct Press {
    std::uint32_t codePoint;
    std::uint32_t modifiers;
    std::uint8_t character; // what a keypad key types after the VT220 keyboard's substitutions
};

// A keypad key on a legacy or VT220 keyboard; -1 when it goes on with press changed.
std::int32_t encodeOldKeypad(Press& press, bool applicationKeypad, std::uint8_t modifyOtherKeys,
                             const EncodeModes& modes, std::span<char> out)
{
    const bool shift = (press.modifiers & Modifier::shift) != 0;
    if (modes.keyboardType == KeyboardType::vt220 && !shift) {
        // Unshifted keypad + acts as the comma key, and Control with the separator acts as minus.
        // The else keeps Control and + from passing through both changes. Control is cleared
        // because it has been used up here and would otherwise alter the character typed later.
        if (press.codePoint == Code::keypadAdd) {
            press.codePoint = Code::keypadSeparator;
            press.character = ',';
            press.modifiers &= ~(Modifier::shift | Modifier::control | Modifier::locks);
        } else if (press.codePoint == Code::keypadSeparator && (press.modifiers & Modifier::control) != 0) {
            press.codePoint = Code::keypadSubtract;
            press.character = '-';
            press.modifiers &= ~(Modifier::shift | Modifier::control | Modifier::locks);
        }
    }
    const bool keypadModifiers =
        (modes.modifyKeyboard != modifyLevelDisabled && (modes.modifyKeyboard & 1) != 0) || modifyOtherKeys != 0;
    // Clearing the modifiers in press also affects the rules that follow: a key that falls through
    // types its character as if nothing were held.
    if (!keypadModifiers)
        press.modifiers = 0;
    const char final = keypadSS3Final(press.codePoint);
    // Outside the application keypad the caller goes on with the substituted character and code
    // point, not with the original ones.
    if (!applicationKeypad || final == 0)
        return -1;
    const std::uint32_t parameter = xtermParameter(press.modifiers);
    if (parameter == 1) {
        if (out.size() < 3)
            return 0;
        const char sequence[3] = {'\x1b', 'O', final};
        return putCut(out, {sequence, 3});
    }
    // The parameter is 2 to 8 here, so one digit is enough: Control with keypad 0 gives ESC O 5 p.
    const char sequence[4] = {'\x1b', 'O', static_cast<char>('0' + parameter), final};
    return putCut(out, {sequence, 4});
}

} // namespace

std::int32_t encodeXtermSpecial(XtermKeyClass keyClass, std::uint32_t code, std::uint32_t modifiers,
                                Modes::CursorKeyMode cursorMode, std::uint8_t level, std::span<char> out)
{
    if (out.empty() || keyClass == XtermKeyClass::none)
        return 0;
    // A disabled level hides the modifiers of cursor and function keys only. Editing keys report
    // theirs at any level, so Shift+Delete is ESC [ 3 ; 2 ~.
    const std::uint32_t parameter =
        level == modifyLevelDisabled && keyClass != XtermKeyClass::editing ? 1 : xtermParameter(modifiers);
    Sequence sequence;
    if (keyClass == XtermKeyClass::editing) {
        sequence.put("\x1b[");
        sequence.putDecimal(code);
        if (parameter > 1) {
            sequence.put(';');
            sequence.putDecimal(parameter);
        }
        sequence.put('~');
        return sequence.commit(out);
    }
    // Must come before the lookups below, which index PQRS with code - 1 and the tilde table with
    // code - 5.
    if (keyClass == XtermKeyClass::function && (code < 1 || code > 12))
        return 0;
    const bool tilde = keyClass == XtermKeyClass::function && code >= 5;
    const char final = keyClass == XtermKeyClass::cursor ? static_cast<char>(code)
        : tilde                                          ? '~'
                                                         : "PQRS"[code - 1];
    const std::uint32_t number = tilde ? functionTildeNumbers[code - 5] : 1;
    if (parameter == 1) {
        if (tilde) {
            sequence.put("\x1b[");
            sequence.putDecimal(number);
        } else {
            // Unmodified F1 to F4 use SS3 whatever the cursor mode; only the cursor keys switch
            // between ESC O and ESC [.
            const bool application = keyClass == XtermKeyClass::function
                || cursorMode == Modes::CursorKeyMode::application;
            sequence.put(application ? "\x1bO" : "\x1b[");
        }
        sequence.put(final);
        return sequence.commit(out);
    }
    // A modified key is always CSI, even in application mode. Control+Up is ESC [ 5 A at level 1,
    // ESC [ > 1 ; 5 A at level 3 and ESC [ 1 ; 5 A otherwise. F5 keeps its 15 at level 1 because ~
    // doesn't name a key.
    sequence.put("\x1b[");
    if (level == 3) {
        sequence.put('>');
        sequence.putDecimal(number);
        sequence.put(';');
    } else if (level != 1 || tilde) {
        sequence.putDecimal(number);
        sequence.put(';');
    }
    sequence.putDecimal(parameter);
    sequence.put(final);
    return sequence.commit(out);
}

// Control+a, code point 97 and parameter 5, is ESC [ 97 ; 5 u in format 1 and ESC [ 27 ; 5 ; 97 ~
// in any other format.
std::int32_t putXtermOther(std::span<char> out, std::uint32_t codePoint, std::uint32_t parameter, std::uint8_t format)
{
    if (out.empty())
        return 0;
    Sequence sequence;
    sequence.put("\x1b[");
    if (format == 1) {
        sequence.putDecimal(codePoint);
        sequence.put(';');
        sequence.putDecimal(parameter);
        sequence.put('u');
    } else {
        sequence.put("27;");
        sequence.putDecimal(parameter);
        sequence.put(';');
        sequence.putDecimal(codePoint);
        sequence.put('~');
    }
    return sequence.commit(out);
}

// Handles Control and Alt on an ASCII character in the traditional way and returns -1 when neither
// changes it, leaving the choice of form to the caller.
std::int32_t putModifiedPrintable(std::span<char> out, std::uint8_t character, std::uint32_t modifiers,
                                  const EncodeModes& modes)
{
    if (out.empty())
        return 0;
    // The eighth bit is used only when metaSetsEighthBit is on and neither escape mode is; in
    // every other combination Alt is an ESC prefix.
    const bool escapePrefix = modes.metaSetsEighthBit == 0 || modes.metaSendsEscape != 0 || modes.altSendsEscape != 0;
    const bool alt = (modifiers & Modifier::alt) != 0;
    const bool control = (modifiers & Modifier::control) != 0;
    std::uint8_t result = character;
    if (control && character < 0x80 && controlCharacter(character, result) && result != character) {
        if (!alt)
            return putByte(out, result);
        // Control+Alt+a is 0x01 with the high bit, 0x81, or ESC 0x01 with the prefix. If two bytes
        // don't fit, nothing is sent, as a lone ESC would read as another key.
        if (!escapePrefix)
            return putByte(out, static_cast<std::uint8_t>(result | 0x80));
        if (out.size() < 2)
            return 0;
        out[0] = '\x1b';
        out[1] = static_cast<char>(result);
        return 2;
    }
    // Alt+a is 0xE1 or ESC a. Control+Alt on a character without a control form, such as 1, skips
    // this and returns -1.
    if (alt && !control) {
        if (!escapePrefix)
            return putByte(out, static_cast<std::uint8_t>(character | 0x80));
        if (out.size() < 2)
            return 0;
        out[0] = '\x1b';
        out[1] = static_cast<char>(character);
        return 2;
    }
    return -1;
}

// Returns -1 when the key has no DEC number or no string, so the caller can go on with the key's
// normal encoding.
std::int32_t emitUserDefinedKey(const VT::UserDefinedKeys& userKeys, std::uint32_t codePoint, std::span<char> out)
{
    const std::uint16_t number = decKeyNumber(codePoint);
    if (number == 0 || userKeys.count == 0)
        return -1;
    // Bounds the loop by the table's capacity, whatever count says.
    const std::uint32_t count = std::min<std::uint32_t>(userKeys.count, VT::UserDefinedKeys::capacity);
    for (std::uint32_t i = 0; i < count; ++i) {
        const VT::UserDefinedKeys::Entry& entry = userKeys.entries[i];
        // An entry of zero length counts as undefined and the search continues, so the first
        // non-empty entry for the key is the one sent.
        if (entry.key != number || entry.length == 0)
            continue;
        const std::size_t length = std::min<std::size_t>(entry.length, entry.text.size());
        return putCut(out, {reinterpret_cast<const char*>(entry.text.data()), length});
    }
    return -1;
}

std::int32_t applicationKeypadSS3(std::uint32_t codePoint, std::span<char> out)
{
    const char final = keypadSS3Final(codePoint);
    // The sequence is sent whole or not at all, and 0 is also the answer for a code point that
    // isn't on the keypad.
    if (final == 0 || out.size() <= 2)
        return 0;
    out[0] = '\x1b';
    out[1] = 'O';
    out[2] = final;
    return 3;
}

namespace {

// One press on its way through the rules, with everything the rules read.
struct Encoding {
    // Held by reference, as are the modes, so an Encoding must not outlive the call that built it.
    const KeyEvent& event;
    Modes::CursorKeyMode cursorMode;
    Kitty::KeyFlags flags;
    // Already normalised: a level of 255 is stored as 0 here and for modifyKeypadKeys, while the
    // cursor and function levels keep their 255.
    std::uint8_t modifyOtherKeys;
    std::uint8_t formatOtherKeys;
    std::uint8_t modifyCursorKeys;
    std::uint8_t modifyFunctionKeys;
    std::uint8_t modifyKeypadKeys;
    std::span<char> out;
    const EncodeModes& modes;
    const VT::UserDefinedKeys* userKeys;
    bool kitty;
    // Already takes Num Lock into account, so rules should test this and not the flag of the same
    // name in modes.
    bool applicationKeypad;
    std::span<const std::uint32_t> text;
};

using Result = std::optional<std::int32_t>;

// Takes the code point and modifiers from press, which rules may have changed, and the shifted and
// layout characters from the event. It reports a press even for a repeat that was let through as
// one.
std::int32_t kittyPress(const Encoding& encoding, const Press& press)
{
    return Kitty::encodeKey(press.codePoint, encoding.event.shiftedCodePoint, encoding.event.layoutCodePoint,
                            press.modifiers, KeyEventType::press, encoding.text, encoding.flags, encoding.out);
}

// Enter, Tab and Backspace with modifiers, as xterm sends them: Control+Backspace is BS, and under
// modifyOtherKeys 2 and 3 the others are escape-coded, Shift+Tab aside (back-tab).
Result encodeModifiedTypingKey(const Encoding& encoding, const Press& press)
{
    const std::uint32_t held = press.modifiers & (Modifier::shift | Modifier::alt | Modifier::control);
    const bool typingKey =
        press.codePoint == Code::enter || press.codePoint == Code::tab || press.codePoint == Code::backspace;
    if (!typingKey || held == 0)
        return std::nullopt;
    // Only Control by itself gives BS. With Shift or Alt added, the level decides below, and a
    // level under 2 leaves the key to later rules.
    if (press.codePoint == Code::backspace && held == Modifier::control)
        return putByte(encoding.out, 0x08);
    if (encoding.modifyOtherKeys < 2 || (press.codePoint == Code::tab && held == Modifier::shift))
        return std::nullopt;
    return putXtermOther(encoding.out, press.codePoint, xtermParameter(press.modifiers), encoding.formatOtherKeys);
}

// VT52 arrows, back-tab, and Alt with the editing keys of the default keyboard.
Result encodeFixedPress(const Encoding& encoding, const Press& press)
{
    const std::span<char> out = encoding.out;
    // VT52 arrows come before everything else, kitty reports included, and ignore the modifiers.
    if (encoding.modes.vt52 != 0) {
        switch (press.codePoint) {
        case Code::left: return putCut(out, "\x1b" "D");
        case Code::right: return putCut(out, "\x1b" "C");
        case Code::up: return putCut(out, "\x1b" "A");
        case Code::down: return putCut(out, "\x1b" "B");
        default: break;
        }
    }
    if (encoding.kitty)
        return std::nullopt;
    // Has to come before the Alt table below, or Alt+Enter under modifyOtherKeys 2 would be sent
    // as ESC and CR and never be escape-coded.
    if (const Result typing = encodeModifiedTypingKey(encoding, press))
        return typing;
    if (press.codePoint == Code::tab && (press.modifiers & Modifier::shift) != 0)
        return putCut(out, "\x1b[Z");
    // Only Alt is tested, so Control+Alt+Left also sends ESC b. The other keyboards skip this
    // table and keep their own forms.
    if ((press.modifiers & Modifier::alt) != 0
        && encoding.modes.keyboardType == KeyboardType::standard) {
        switch (press.codePoint) {
        case Code::tab: return putCut(out, "\x1b\t");
        case Code::enter: return putCut(out, "\x1b\r");
        case Code::escape: return putCut(out, "\x1b\x1b");
        case Code::backspace: return putCut(out, "\x1b\x7f");
        case Code::deleteKey: return putCut(out, "\x1b" "d");
        case Code::left: return putCut(out, "\x1b" "b");
        case Code::right: return putCut(out, "\x1b" "f");
        default: break;
        }
    }
    return std::nullopt;
}

// Turns the handled flag into an optional, so that a handled key of length 0 still ends the chain.
Result encodeByClass(const Encoding& encoding, const Press& press, bool kittyReport = false)
{
    bool handled = false;
    const std::int32_t length = encodeSpecialByClass(press.codePoint, press.modifiers, encoding.cursorMode,
                                                     encoding.modifyCursorKeys, encoding.modifyFunctionKeys,
                                                     encoding.out, kittyReport, handled);
    return handled ? Result(length) : std::nullopt;
}

// The xterm extensions for modifier and special keys, the old keyboards' keypads, the alternative
// keyboards and DECUDK strings; only without kitty flags. A keypad key may come out changed.
Result encodeXtermExtensions(const Encoding& encoding, Press& press)
{
    const EncodeModes& modes = encoding.modes;
    const std::span<char> out = encoding.out;
    // Taken before the keypad rules below, which can clear the modifiers in press.
    const std::uint32_t parameter = xtermParameter(press.modifiers);
    if (modes.modifyModifierKeys == 4) {
        if (const std::uint32_t code = modifierKeyOtherCode(press.codePoint))
            return putXtermOther(out, code, parameter, modes.formatModifierKeys);
    }
    if (modes.modifySpecialKeys == 4) {
        if (const std::uint32_t code = specialKeyOtherCode(press.codePoint))
            return putXtermOther(out, code, parameter, modes.formatSpecialKeys);
    }
    const bool oldKeyboard = isOldKeyboard(modes.keyboardType);
    const std::uint32_t physicalKeypad = keypadCodePoint(encoding.event.key);
    // The physical key counts as well as the code point, because a keypad key may arrive carrying
    // the character it types.
    if (oldKeyboard && (physicalKeypad != 0 || isKeypadCode(press.codePoint))) {
        if (physicalKeypad != 0) {
            // Saves the typed character before the code point is replaced. Keypad 5 arriving as
            // the character 5 becomes the keypad code for the SS3 lookup and, if no SS3 is sent,
            // goes back to 5 and is typed.
            press.character = static_cast<std::uint8_t>(isPrintableASCII(press.codePoint) ? press.codePoint : 0);
            press.codePoint = physicalKeypad;
        }
        const std::int32_t length =
            encodeOldKeypad(press, encoding.applicationKeypad, encoding.modifyOtherKeys, modes, out);
        if (length >= 0)
            return length;
        // The keypad key goes on as the character it types, when it types one.
        if (press.character != 0)
            press.codePoint = press.character;
    }
    const KeyboardTypeResult typed =
        encodeKeyboardType(press.codePoint, press.modifiers, encoding.cursorMode, encoding.modifyCursorKeys,
                           encoding.modifyFunctionKeys, encoding.modifyOtherKeys, out, modes, encoding.userKeys);
    if (typed.handled)
        return typed.length;
    // A plain press sends its DECUDK string if it has one. This comes before the DEL setting, so a
    // string defined for Delete wins over it.
    if (press.modifiers == 0) {
        if (encoding.userKeys) {
            const std::int32_t length = emitUserDefinedKey(*encoding.userKeys, press.codePoint, out);
            if (length >= 0)
                return length;
        }
        if (press.codePoint == Code::deleteKey && modes.deleteSendsDEL != 0)
            return putByte(out, 0x7F);
    }
    return std::nullopt;
}

// The application keypad, and keypad keys under modifyKeypadKeys.
Result encodeKeypad(const Encoding& encoding, const Press& press)
{
    const std::uint32_t physicalKeypad = keypadCodePoint(encoding.event.key);
    // The physical key wins over the code point, so a keypad digit that arrives as a plain
    // character is still found.
    const std::uint32_t keypadCode = physicalKeypad != 0 ? physicalKeypad : press.codePoint;
    const char final = keypadSS3Final(keypadCode);
    if (final == 0)
        return std::nullopt;
    // Both the modifier word and the event's own flag must be clear, so a press with a held
    // modifier goes on to the form below or to text.
    if (encoding.applicationKeypad && !encoding.kitty && press.modifiers == 0 && !encoding.event.hasModifiers)
        return applicationKeypadSS3(keypadCode, encoding.out);
    const std::uint32_t parameter = xtermParameter(press.modifiers);
    // Control with keypad 0 is ESC [ 1 ; 5 p, or ESC [ > 1 ; 5 p at level 3. Without modifiers the
    // key falls through and types its character.
    if (encoding.modifyKeypadKeys != 0 && parameter > 1) {
        Sequence sequence;
        sequence.put(encoding.modifyKeypadKeys == 3 ? "\x1b[>1;" : "\x1b[1;");
        sequence.putDecimal(parameter);
        sequence.put(final);
        return sequence.commit(encoding.out);
    }
    return std::nullopt;
}

// Backspace, text keys, Escape, Enter and Tab.
std::int32_t encodeText(const Encoding& encoding, Press& press)
{
    const std::span<char> out = encoding.out;
    const std::uint8_t modifyOtherKeys = encoding.modifyOtherKeys;
    const std::uint32_t parameter = xtermParameter(press.modifiers);
    const bool control = (press.modifiers & Modifier::control) != 0;
    const bool super = (press.modifiers & Modifier::super) != 0;
    // Control+Backspace and the Alt forms were taken by earlier rules where they apply; whatever
    // modifiers remain are ignored.
    if (press.codePoint == Code::backspace)
        return putByte(out, 0x7F);
    // The kitty test comes before the layout replacement, so a report keeps the character really
    // typed. Otherwise Control with Cyrillic U+0441 on the C key becomes c and goes on through the
    // ASCII branch, where it can give 0x03.
    if (press.codePoint > 0x7E && Kitty::isTextProducingKey(press.codePoint)) {
        if (Kitty::printableReportedAsEscapeCode(press.modifiers, encoding.flags))
            return kittyPress(encoding, press);
        // Control with a letter of another script means the letter of its base-layout key.
        if (control && isPrintableASCII(encoding.event.layoutCodePoint))
            press.codePoint = encoding.event.layoutCodePoint;
    }
    if (isPrintableASCII(press.codePoint)) {
        if (Kitty::printableReportedAsEscapeCode(press.modifiers, encoding.flags))
            return kittyPress(encoding, press);
        // The legacy forms have no way to show Super, so the press is dropped and its letter is
        // not typed.
        if (super)
            return 0;
        // From here on the character is the shifted one when there is one: Shift+a goes on as A.
        // Zero or a non-ASCII value leaves the code point alone.
        const std::uint32_t shifted = encoding.event.shiftedCodePoint;
        if (isPrintableASCII(shifted))
            press.codePoint = shifted;
        // Under modifyOtherKeys 2, Shift alone on a key it gives a symbol (not a capital) types the symbol.
        const bool letter = (shifted | 0x20) >= 'a' && (shifted | 0x20) <= 'z';
        const bool shiftOnly =
            (press.modifiers & (Modifier::shift | Modifier::alt | Modifier::control)) == Modifier::shift;
        // Under level 2, Shift+1 types ! as a plain byte, while Shift+a goes on and becomes ESC [
        // 27 ; 2 ; 65 ~ in the default format.
        if (modifyOtherKeys == 2 && shiftOnly && isPrintableASCII(shifted) && !letter)
            return putByte(out, static_cast<std::uint8_t>(shifted));
        if (modifyOtherKeys >= 2 && parameter > 1)
            return putXtermOther(out, press.codePoint, parameter, encoding.formatOtherKeys);
        // Reached at levels 0 and 1, or by an unmodified key at the higher ones, so Control+a
        // under level 1 is still the byte 0x01.
        const std::int32_t length =
            putModifiedPrintable(out, static_cast<std::uint8_t>(press.codePoint), press.modifiers, encoding.modes);
        if (length >= 0)
            return length;
        const bool altControlMeta = (press.modifiers & (Modifier::alt | Modifier::control | Modifier::meta)) != 0;
        // Level 1 escape-codes only what has no traditional form: Control+1 gives ESC [ 27 ; 5 ;
        // 49 ~. Level 3 covers plain keys too, with parameter 1.
        if (modifyOtherKeys == 3 || (modifyOtherKeys == 1 && parameter > 1 && altControlMeta))
            return putXtermOther(out, press.codePoint, parameter, encoding.formatOtherKeys);
        return putByte(out, static_cast<std::uint8_t>(press.codePoint));
    }
    switch (press.codePoint) {
    case Code::escape: return putByte(out, 0x1B);
    case Code::enter:
    case Code::keypadEnter: // keypad Enter outside the application keypad types what Enter types
        // With room for a single byte, Enter sends CR alone even in newline mode.
        if (encoding.modes.newLine != 0 && out.size() >= 2)
            return putCut(out, "\r\n");
        return putByte(out, '\r');
    case Code::tab: return putByte(out, '\t');
    default: break;
    }
    const bool surrogate = press.codePoint >= 0xD800 && press.codePoint <= 0xDFFF;
    // Surrogates and values above 0x10FFFF have no UTF-8 form and must not reach putUTF8. Control
    // and Super also stop here, since a non-ASCII character has no control byte.
    if (Kitty::isTextProducingKey(press.codePoint) && press.codePoint <= 0x10FFFF && !surrogate && !control && !super) {
        if (modifyOtherKeys < 2 || parameter == 1)
            return putUTF8(out, press.codePoint, (press.modifiers & (Modifier::alt | Modifier::meta)) != 0);
        return putXtermOther(out, press.codePoint, parameter, encoding.formatOtherKeys);
    }
    // The keypad keys the kitty flags number but leave unclaimed are still reported, in its form.
    if (encoding.kitty && isKeypadCode(press.codePoint))
        return kittyPress(encoding, press);
    // Keys that no rule claimed, a lone modifier key for example, send nothing.
    return 0;
}

} // namespace

std::int32_t encodeKeyEvent(const KeyEvent& event, Modes::CursorKeyMode cursorMode, Kitty::KeyFlags flags,
                            std::uint8_t modifyOtherKeys, std::uint8_t formatOtherKeys,
                            std::uint8_t modifyCursorKeys, std::uint8_t modifyFunctionKeys,
                            std::uint8_t modifyKeypadKeys, std::span<char> out, const EncodeModes& modes,
                            const VT::UserDefinedKeys* userKeys)
{
    // The rules write their first byte without a check of their own, so an empty buffer has to be
    // refused here.
    if (out.data() == nullptr || out.empty())
        return 0;
    const bool kitty = !flags.isEmpty();
    // Num Lock decides the application keypad before the lock bits leave the legacy encodings.
    const bool numLockHeld = (event.modifiers & Modifier::numLock) != 0;
    // The two levels turned from 255 to 0 are compared with >= 2 or != 0, where 255 would read as
    // a high level. The cursor and function levels are passed on unchanged, because their encoder
    // treats 255 in its own way.
    const Encoding encoding {
        event,
        cursorMode,
        flags,
        modifyOtherKeys == modifyLevelDisabled ? std::uint8_t {0} : modifyOtherKeys,
        formatOtherKeys,
        modifyCursorKeys,
        modifyFunctionKeys,
        modifyKeypadKeys == modifyLevelDisabled ? std::uint8_t {0} : modifyKeypadKeys,
        out,
        modes,
        userKeys,
        kitty,
        modes.applicationKeypad != 0 && !(modes.numLockModifiers != 0 && numLockHeld),
        std::span(event.text.data(), static_cast<std::size_t>(std::clamp(event.textCount, 0, 8))),
    };
    // Drops everything above the low byte, as later rules compare the whole word with 0 to find an
    // unmodified press. Without kitty flags the lock bits go too, or Caps Lock would make a key
    // look modified.
    std::uint32_t modifiers = event.modifiers & 0xFF;
    if (!kitty)
        modifiers &= ~Modifier::locks;

    if (event.eventType == KeyEventType::repeat || event.eventType == KeyEventType::release) {
        const std::int32_t result = encodeNonPress(event, modifiers, flags, modifyCursorKeys, modifyFunctionKeys, out);
        // A negative result is a repeat to be sent as a press, and it takes the full chain below.
        if (result >= 0)
            return result;
    }

    Press press {event.codePoint, modifiers, 0};
    if (const Result fixed = encodeFixedPress(encoding, press))
        return *fixed;
    // Keys with an xterm class keep their CSI letter or ~ form even in a kitty report; only the
    // others use the general kitty encoding.
    if (Kitty::functionalReportedAsEscapeCode(press.codePoint, modifiers, flags)) {
        if (const Result special = encodeByClass(encoding, press, true))
            return *special;
        return kittyPress(encoding, press);
    }
    // Runs before the class encoding, so an alternative keyboard or a DECUDK string replaces the
    // default sequence. With any kitty flag set, none of these extensions apply.
    if (!kitty) {
        if (const Result extended = encodeXtermExtensions(encoding, press))
            return *extended;
    }
    if (const Result special = encodeByClass(encoding, press))
        return *special;
    if (const Result keypad = encodeKeypad(encoding, press))
        return *keypad;
    // The last rule has no way to pass the key on: its length is final, and 0 means that nothing
    // is sent.
    return encodeText(encoding, press);
}

} // namespace Halcyrune::Keys::Keymap
