/*
 * Turns a physical key or a reported code point into the small facts the encoders need, by range
 * tests and constant tables. The first half starts from VirtualKey: its family picks the table
 * that gives the reported code point, and a separate lookup gives the ISO position. The second
 * half starts mostly from code points and gives the SS3 letter, the xterm class or the DEC key
 * number. There is no shared state, and a zero, a none class or an untouched position tells the
 * caller that the key has no such form.
 */
#include "runtime/Keymap.h"

#include <string_view>

// What each physical key is: its family, the code point it reports, its ISO 9995 position.

namespace Halcyrune::Keys {

namespace {

// The enumerators are compared and used as table indexes through this, so the order and values of
// VirtualKey are part of every table here.
constexpr auto raw(VirtualKey key)
{
    return static_cast<std::uint16_t>(key);
}

// Functional keys 1 to 27 by VirtualKey value: the code point each reports.
constexpr std::uint32_t functionalCodes[28] = {
    0,           Code::enter,  Code::keypadEnter, Code::tab,   Code::backspace, Code::deleteKey,
    Code::escape, Code::insert, Code::left,       Code::right, Code::up,        Code::down,
    Code::home,  Code::end,    Code::pageUp,      Code::pageDown,
    Code::f1,    Code::f1 + 1, Code::f1 + 2,      Code::f1 + 3, Code::f1 + 4,   Code::f1 + 5,
    Code::f1 + 6, Code::f1 + 7, Code::f1 + 8,     Code::f1 + 9, Code::f1 + 10,  Code::f12,
};
// Catches a shift between the enumeration and the table at its far end: F12 must land on the last
// of the 28 entries.
static_assert(functionalCodes[raw(VirtualKey::f12)] == Code::f12);

// Modifier keys 44 to 51 by VirtualKey value less 44.
constexpr std::uint32_t modifierCodes[8] = {57441, 57447, 57442, 57448, 57443, 57449, 57444, 57450};

// Keys 1 to 51 by VirtualKey value less 1.
constexpr std::string_view specialPositions[51] = {
    "C13", "A23", "D00", "E13", "E18", "E00", "E17", "B16", "B18", "C17", "B17", "E16", "D16",
    "D17", "D18", "G00", "G01", "G02", "G03", "G05", "G06", "G07", "G08", "G09", "G11", "G12",
    "G13", "A20", "B20", "B21", "B22", "C20", "C21", "C22", "D20", "D21", "D22", "A22", "E21",
    "E22", "E23", "C23", "E20", "B99", "B11", "C99", "C99", "A01", "A09", "A00", "A10",
};

// Main-block keys by HID usage less 4: a to z, 1 to 9, 0, then usages 40 to 57.
constexpr std::string_view mainBlockPositions[54] = {
    "C01", "B05", "B03", "C03", "D03", "C04", "C05", "C06", "D08", "C07", "C08", "C09", "B07", // a-m
    "B06", "D09", "D10", "D01", "D04", "C02", "D05", "D07", "B04", "D02", "B02", "D06", "B01", // n-z
    "E01", "E02", "E03", "E04", "E05", "E06", "E07", "E08", "E09", "E10",                      // 1-0
    "",    "",    "",    "",                                                                 // 40-43
    "A02", "E11", "E12", "D11", "D12", "C12", "C12", "C10", "C11", "E00", "B08", "B09", "B10", // 44-56
    "C00",                                                                                   // 57
};
constexpr std::uint16_t firstUsage = 4;
constexpr std::uint16_t isoKeyUsage = 100;

} // namespace

// Keypad Enter has value 2, inside the Enter to F12 run, so it counts as functional and not as
// keypad. Caps Lock and keypad Begin lie outside their families' runs and are named one by one.
KeyFamily keyFamily(VirtualKey key)
{
    const std::uint16_t value = raw(key);
    if ((value >= raw(VirtualKey::enter) && value <= raw(VirtualKey::f12)) || key == VirtualKey::keypadBegin)
        return KeyFamily::functional;
    if (value >= raw(VirtualKey::keypad0) && value <= raw(VirtualKey::keypadEquals))
        return KeyFamily::keypad;
    if ((value >= raw(VirtualKey::leftShift) && value <= raw(VirtualKey::rightSuper)) || key == VirtualKey::capsLock)
        return KeyFamily::modifier;
    return KeyFamily::other;
}

// Keypad Begin and Caps Lock are picked out before indexing because their values don't fit the
// tables. Keypad keys report a code point only to the kitty encoder, and 0 means nothing to
// report.
std::uint32_t reportedKeyCodePoint(VirtualKey key, KeyEncoder encoder)
{
    const std::uint16_t value = raw(key);
    switch (keyFamily(key)) {
    case KeyFamily::functional: return key == VirtualKey::keypadBegin ? Code::keypadBegin : functionalCodes[value];
    case KeyFamily::keypad: return encoder == KeyEncoder::kitty ? Keymap::keypadCodePoint(key) : 0;
    case KeyFamily::modifier:
        // Left Shift is value 44, so it reads entry 0 (57441), and right Super, value 51, reads
        // entry 7 (57450).
        return key == VirtualKey::capsLock ? Code::capsLock : modifierCodes[value - raw(VirtualKey::leftShift)];
    case KeyFamily::other: return 0;
    }
    return 0;
}

KeyPosition isoKeyPosition(VirtualKey key)
{
    const std::uint16_t value = raw(key);
    std::string_view text;
    if (value >= 1 && value <= raw(VirtualKey::rightSuper)) {
        text = specialPositions[value - 1];
    } else if (value >= raw(VirtualKey::mainBlock)) {
        const std::uint16_t usage = static_cast<std::uint16_t>(value - raw(VirtualKey::mainBlock));
        // Usage 4 (a) reads entry 0, C01, and usage 30 (the 1 key) reads entry 26, E01. The upper
        // bound follows the table's size.
        if (usage >= firstUsage && usage < firstUsage + std::size(mainBlockPositions))
            text = mainBlockPositions[usage - firstUsage];
        else if (usage == isoKeyUsage)
            text = "B00";
    }
    KeyPosition position;
    // Usages 40 to 43 hold empty strings and unknown keys leave text empty, so both return the
    // position as it was constructed.
    if (text.size() == 3) {
        position.length = 3;
        position.characters = {text[0], text[1], text[2]};
    }
    return position;
}

namespace Keymap {

// Enter and equals are answered first because the arithmetic below covers only the run from keypad
// 0 to Add, which must have the same order in VirtualKey and in Code.
std::uint32_t keypadCodePoint(VirtualKey key)
{
    const std::uint16_t value = raw(key);
    if (key == VirtualKey::keypadEnter)
        return Code::keypadEnter;
    if (key == VirtualKey::keypadEquals)
        return Code::keypadEquals;
    if (value >= raw(VirtualKey::keypad0) && value <= raw(VirtualKey::keypadAdd))
        return Code::keypad0 + (value - raw(VirtualKey::keypad0));
    return 0;
}

char keypadSS3Final(std::uint32_t codePoint)
{
    // One letter for each code point from keypad 0 to the separator, in code point order: keypad 3
    // is offset 3 and gives s. A code point added inside that run needs a letter at the same
    // place.
    static constexpr std::string_view finals = "pqrstuvwxynojmkMXl";
    if (codePoint < Code::keypad0 || codePoint > Code::keypadSeparator)
        return 0;
    return finals[codePoint - Code::keypad0];
}

// What code holds depends on the class returned: a CSI number for editing keys, the final letter
// for cursor keys and the function number, 1 to 12, for function keys. F13 and up have no class
// here.
XtermKeyClass kittyKeyToXtermSpecial(std::uint32_t codePoint, std::uint32_t& code)
{
    switch (codePoint) {
    case Code::insert: code = 2; return XtermKeyClass::editing;
    case Code::deleteKey: code = 3; return XtermKeyClass::editing;
    case Code::pageUp: code = 5; return XtermKeyClass::editing;
    case Code::pageDown: code = 6; return XtermKeyClass::editing;
    case Code::left: code = 'D'; return XtermKeyClass::cursor;
    case Code::right: code = 'C'; return XtermKeyClass::cursor;
    case Code::up: code = 'A'; return XtermKeyClass::cursor;
    case Code::down: code = 'B'; return XtermKeyClass::cursor;
    case Code::home: code = 'H'; return XtermKeyClass::cursor;
    case Code::end: code = 'F'; return XtermKeyClass::cursor;
    case Code::keypadBegin: code = 'E'; return XtermKeyClass::cursor;
    default: break;
    }
    if (codePoint >= Code::f1 && codePoint <= Code::f12) {
        code = codePoint - Code::f1 + 1;
        return XtermKeyClass::function;
    }
    code = 0;
    return XtermKeyClass::none;
}

std::uint16_t decKeyNumber(std::uint32_t codePoint)
{
    // F5 to F20 by function number less 5.
    static constexpr std::uint16_t functionNumbers[16] = {15, 17, 18, 19, 20, 21, 23, 24,
                                                          25, 26, 28, 29, 31, 32, 33, 34};
    switch (codePoint) {
    case Code::insert: return 2;
    case Code::deleteKey: return 3;
    case Code::pageUp: return 5;
    case Code::pageDown: return 6;
    default: break;
    }
    // F13 is f1 + 12, which reads entry 8 and gives 25. The numbers skip 22, 27 and 30, hence a
    // table and no sum; F1 to F4 get 0.
    if (codePoint >= Code::f1 + 4 && codePoint <= Code::f1 + 19)
        return functionNumbers[codePoint - (Code::f1 + 4)];
    return 0;
}

} // namespace Keymap
} // namespace Halcyrune::Keys
