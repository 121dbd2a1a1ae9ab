/*
 * Encodes special keys for the keyboards other than the standard one. The entry point first
 * rewrites the press (Control moves old-keyboard function keys up by ten, a shifted key may send
 * its DECUDK string, modifiers may be dropped), then asks the chosen keyboard for a Form. That
 * Form is refused, passed to the default xterm encoder or assembled here with the modifier
 * parameter. The order matters, since each step reads the code point and modifiers the earlier
 * ones left. A result that is not handled sends the caller on to its ordinary rules.
 */
#include "runtime/Keymap.h"

#include "media/SequenceBuilder.h"
#include "vt/UserDefinedKeys.h"

// The alternative keyboards of xterm: termcap, Sun, HP, SCO, and the legacy and VT220 keyboards.

namespace Halcyrune::Keys::Keymap {

namespace {

namespace Modifier = Keys::Modifier;

// Stands for "switched off" both as a modifier level and as the modifyKeyboard value. As it has
// every bit set, it must be ruled out before a bit of the value is tested.
constexpr std::uint8_t disabled = 255;

// How a key is sent on one keyboard: not at all, as the default keyboard sends it, or assembled from
// an introducer ('[', 'O' or none), an optional number and a final.
struct Form {
    // A default Form is a refusal, so notHandled() can return an empty one.
    enum class Kind : std::uint8_t { notHandled, xterm, assembled } kind = Kind::notHandled;
    char introducer = 0;
    std::uint32_t number = 0;
    char final = 0;
};

constexpr Form notHandled()
{
    return {};
}
constexpr Form asXterm()
{
    return {Form::Kind::xterm};
}
// A number of 0 means that none is written, which the SCO forms use to get a bare CSI and letter.
constexpr Form csi(std::uint32_t number, char final)
{
    return {Form::Kind::assembled, '[', number, final};
}
constexpr Form escape(char introducer, char final)
{
    return {Form::Kind::assembled, introducer, 0, final};
}

// Returns 0 for other keys, so the keyboards can use the result directly as a condition.
char cursorFinal(std::uint32_t codePoint)
{
    switch (codePoint) {
    case Code::left: return 'D';
    case Code::right: return 'C';
    case Code::up: return 'A';
    case Code::down: return 'B';
    default: return 0;
    }
}

// Function numbers map in four runs: F1 to F10 give 224 to 233, F11 and F12 give 192 and 193, F13
// to F20 give 194 to 201, and F21 to F35 give 208 to 222.
Form sunForm(std::uint32_t codePoint, std::uint32_t f)
{
    if (f >= 1 && f <= 10)
        return csi(224 + f - 1, 'z');
    if (f == 11 || f == 12)
        return csi(192 + f - 11, 'z');
    if (f >= 13 && f <= 20)
        return csi(194 + f - 13, 'z');
    if (f >= 21 && f <= 35)
        return csi(208 + f - 21, 'z');
    if (const char final = cursorFinal(codePoint))
        return escape('O', final);
    switch (codePoint) {
    case Code::insert: return csi(2, 'z');
    case Code::deleteKey: return csi(3, 'z');
    case Code::pageUp: return csi(216, 'z');
    case Code::pageDown: return csi(222, 'z');
    case Code::home: return csi(214, 'z');
    case Code::end: return csi(220, 'z');
    case Code::menu: return csi(197, 'z');
    case Code::keypadBegin: return csi(218, 'z');
    default: return notHandled();
    }
}

Form hpForm(std::uint32_t codePoint, std::uint32_t f)
{
    if (f >= 1 && f <= 8)
        return escape(0, static_cast<char>('p' + f - 1));
    // F1 to F8 took p to w above. Higher function keys are refused here and fall to the caller's
    // ordinary encoding.
    if (f != 0)
        return notHandled();
    if (const char final = cursorFinal(codePoint))
        return escape(0, final);
    switch (codePoint) {
    case Code::insert: return escape(0, 'Q');
    case Code::deleteKey: return escape(0, 'P');
    case Code::pageUp: return escape(0, 'T');
    case Code::pageDown: return escape(0, 'S');
    case Code::home: return escape(0, 'h');
    case Code::end: return escape(0, 'F');
    default: return notHandled();
    }
}

// F1 to F12 send M to X, F13 and F14 send Y and Z, and F15 starts again at a, so F35 sends u.
// Delete has no form here and is left to the caller.
Form scoForm(std::uint32_t codePoint, std::uint32_t f)
{
    if (f >= 1 && f <= 12)
        return csi(0, static_cast<char>('M' + f - 1));
    if (f == 13 || f == 14)
        return csi(0, static_cast<char>('Y' + f - 13));
    if (f >= 15 && f <= 35)
        return csi(0, static_cast<char>('a' + f - 15));
    if (const char final = cursorFinal(codePoint))
        return csi(0, final);
    switch (codePoint) {
    case Code::insert: return csi(0, 'L');
    case Code::pageUp: return csi(0, 'I');
    case Code::pageDown: return csi(0, 'G');
    case Code::home: return csi(0, 'H');
    case Code::end: return csi(0, 'F');
    case Code::keypadBegin: return csi(0, 'E');
    default: return notHandled();
    }
}

Form oldKeyboardForm(std::uint32_t codePoint, std::uint32_t f, bool vt220, std::uint32_t modifiers,
                     const EncodeModes& modes)
{
    // F13 to F20 by function number less 13.
    static constexpr std::uint32_t upperNumbers[8] = {25, 26, 28, 29, 31, 32, 33, 34};
    static constexpr std::uint32_t middleNumbers[8] = {15, 17, 18, 19, 20, 21, 23, 24};
    if (f >= 1 && f <= 4)
        return vt220 ? escape('O', static_cast<char>('P' + f - 1)) : csi(10 + f, '~');
    if (f >= 5 && f <= 12)
        return csi(middleNumbers[f - 5], '~');
    if (f >= 13 && f <= 20)
        return csi(upperNumbers[f - 13], '~');
    // F21 gives 42. Control can raise f past 35, and the sum goes on from there: Control+F30
    // arrives as 40 and gives 61.
    if (f >= 21)
        return csi(f + 21, '~');
    switch (codePoint) {
    // The modifiers are those left after the caller's step 4, so a modified Delete can still
    // become DEL when its modifiers were dropped there.
    case Code::deleteKey:
        if (modifiers == 0 && modes.deleteSendsDEL != 0)
            return escape(0, '\x7f');
        return asXterm();
    case Code::home: return vt220 ? csi(1, '~') : asXterm();
    case Code::end: return vt220 ? csi(4, '~') : asXterm();
    case Code::menu: return csi(29, '~');
    case Code::keypadBegin: return notHandled();
    // The caller has already turned away keys without an xterm class apart from function keys,
    // Menu and keypad Begin, so what arrives here can go to the xterm encoder.
    default: return asXterm();
    }
}

// Control gives parameter 5. With it, Up as ESC O A becomes ESC O 5 A at level 0, ESC [ 5 A at
// level 1, ESC [ 1 ; 5 A at level 2 and ESC [ > 1 ; 5 A at level 3.
std::int32_t assemble(const Form& form, std::uint32_t parameter, std::uint8_t level, std::span<char> out)
{
    SequenceBuilder<32> sequence;
    if (form.introducer == 0 && form.final == '\x7f') {
        sequence.put('\x7f'); // Delete as DEL
        return sequence.commit(out);
    }
    sequence.put('\x1b');
    const bool modified = parameter > 1;
    char introducer = form.introducer;
    if (modified && level != 0 && level != disabled)
        introducer = '[';
    if (introducer != 0)
        sequence.put(introducer);
    if (modified && level == 3)
        sequence.put('>');
    std::uint32_t number = form.number;
    // The parameter has to be the second field from level 2 on, so a form without a number gets a
    // 1 in front of it.
    if (number == 0 && modified && level >= 2 && level != disabled)
        number = 1;
    if (number != 0)
        sequence.putDecimal(number);
    if (modified) {
        if (number != 0)
            sequence.put(';');
        sequence.putDecimal(parameter);
    }
    sequence.put(form.final);
    return sequence.commit(out);
}

} // namespace

// handled with length 0 is still an answer: the key is consumed and nothing is sent.
KeyboardTypeResult encodeKeyboardType(std::uint32_t codePoint, std::uint32_t modifiers,
                                      Modes::CursorKeyMode cursorMode, std::uint8_t modifyCursorKeys,
                                      std::uint8_t modifyFunctionKeys, std::uint8_t modifyOtherKeys,
                                      std::span<char> out, const EncodeModes& modes,
                                      const VT::UserDefinedKeys* userKeys)
{
    const KeyboardType type = modes.keyboardType;
    if (type == KeyboardType::standard || out.data() == nullptr || out.empty())
        return {};
    const bool vt220 = type == KeyboardType::vt220;
    const bool oldKeyboard = isOldKeyboard(type);

    // 1. Function keys; the old keyboards reach F11 and up with Control.
    std::uint32_t f = codePoint >= Code::f1 && codePoint <= Code::f35 ? codePoint - Code::f1 + 1 : 0;
    // Control+F1 becomes F11 and Control is removed, so it isn't reported again as a modifier.
    // Past F35 there is no code point and only f carries the key.
    if (oldKeyboard && f != 0 && (modifiers & Modifier::control) != 0) {
        f += 10;
        modifiers &= ~Modifier::control;
        codePoint = f <= 35 ? Code::f1 + f - 1 : 0;
    }
    const bool modifyKeyboardSet = modes.modifyKeyboard != disabled;

    // 2. Shifted keys send what DECUDK defined for them.
    if (vt220 && (modifiers & Modifier::shift) != 0 && modifyOtherKeys == 0
        && !(modifyKeyboardSet && (modes.modifyKeyboard & 4) != 0) && userKeys
        && userKeys->count >= 1) {
        // The lookup sees the shifted-up key, so Control+Shift+F1 looks for the string of F11. A
        // negative length means no definition, and the key goes on.
        const std::int32_t length = emitUserDefinedKey(*userKeys, codePoint, out);
        if (length >= 0)
            return {true, length};
    }

    // 3. Which keys a keyboard knows.
    std::uint32_t code = 0;
    const XtermKeyClass keyClass = kittyKeyToXtermSpecial(codePoint, code);
    // Menu and F13 to F35 have no xterm class, so they need their own tests to get past the check
    // below.
    const bool menuOrBegin = codePoint == Code::menu || codePoint == Code::keypadBegin;
    if (keyClass == XtermKeyClass::none && !menuOrBegin && f == 0)
        return {};

    // 4. What the old keyboards let the modifiers change.
    if (oldKeyboard && modifyOtherKeys == 0) {
        // modifyKeyboard has one bit per key group: 4 for function keys, 8 for Menu, 2 for the
        // rest. With a value of 2 the arrows keep their modifiers and F5 loses them.
        const std::uint8_t bit = f != 0 ? 4 : codePoint == Code::menu ? 8 : 2;
        if (!modifyKeyboardSet || (modes.modifyKeyboard & bit) == 0)
            modifiers = 0;
    }

    // 5. The level.
    const std::uint8_t level =
        keyClass == XtermKeyClass::editing || f != 0 ? modifyFunctionKeys : modifyCursorKeys;
    // The low three bits are Shift, Alt and Control, so Shift+Control is 1 + 5 = 6, and 1 means
    // unmodified. A disabled level reports every press as unmodified.
    const std::uint32_t parameter = level == disabled ? 1 : 1 + (modifiers & 7);

    // 6. By keyboard.
    const bool linux = modes.linuxConsoleKeys;
    Form form;
    switch (type) {
    case KeyboardType::termcap:
        // F1 to F5 become ESC [ [ A to ESC [ [ E. With fewer than four bytes of room nothing is
        // sent, rather than part of the sequence.
        if (linux && modifiers == 0 && f >= 1 && f <= 5) {
            const char sequence[4] = {'\x1b', '[', '[', static_cast<char>('A' + f - 1)};
            return {true, out.size() >= 4 ? putCut(out, {sequence, 4}) : 0};
        }
        if (f > 12 || menuOrBegin)
            return {};
        if (linux && (codePoint == Code::home || codePoint == Code::end)) {
            form = csi(codePoint == Code::home ? 1 : 4, '~');
            return {true, assemble(form, 1 + (modifiers & 7), 2, out)};
        }
        // Termcap fixes the cursor mode and level 2 itself, so the modes passed in by the caller
        // have no effect on this keyboard.
        return {true, encodeXtermSpecial(keyClass, code, modifiers,
                                         linux ? Modes::CursorKeyMode::normal : Modes::CursorKeyMode::application, 2,
                                         out)};
    case KeyboardType::sun: form = sunForm(codePoint, f); break;
    case KeyboardType::hp: form = hpForm(codePoint, f); break;
    case KeyboardType::sco: form = scoForm(codePoint, f); break;
    case KeyboardType::legacy:
    case KeyboardType::vt220: form = oldKeyboardForm(codePoint, f, vt220, modifiers, modes); break;
    case KeyboardType::standard: return {};
    }
    // Only here does a Form turn into bytes. The xterm kind takes the caller's cursor mode, the
    // assembled kind has its introducer fixed by the keyboard.
    switch (form.kind) {
    case Form::Kind::notHandled: return {};
    case Form::Kind::xterm:
        return {true, encodeXtermSpecial(keyClass, code, modifiers, cursorMode, level, out)};
    case Form::Kind::assembled: return {true, assemble(form, parameter, level, out)};
    }
    return {};
}

} // namespace Halcyrune::Keys::Keymap
