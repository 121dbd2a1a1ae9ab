#pragma once

// One key event into the bytes a program expects: the legacy xterm forms, the xterm key-modifier
// extensions (modifyOtherKeys, CSI u), the alternative keyboards of xterm (termcap, Sun, HP, SCO,
// legacy, VT220), VT52 and DECUDK, handing the keys the kitty protocol claims to its encoder. Every
// function here is pure: it writes only at the start of the buffer it is given, allocates nothing,
// and writes a formatted sequence whole or not at all.

#include "media/KittyKeyboard.h"
#include "runtime/KeyboardType.h"

#include <array>
#include <cstdint>
#include <span>

namespace Halcyrune {

namespace VT {
struct UserDefinedKeys;
}

namespace Modes {
enum class CursorKeyMode : std::uint8_t {
    normal = 0,
    application = 1, // DECCKM set
};
}

namespace Keys {

// The physical key. Main-block keys are mainBlock + their USB HID usage.
enum class VirtualKey : std::uint16_t {
    none = 0,
    enter = 1,
    keypadEnter = 2,
    tab = 3,
    backspace = 4,
    deleteKey = 5,
    escape = 6,
    insert = 7,
    left = 8,
    right = 9,
    up = 10,
    down = 11,
    home = 12,
    end = 13,
    pageUp = 14,
    pageDown = 15,
    f1 = 16, // F1 to F12 follow in order
    f12 = 27,
    keypad0 = 28, // keypad 0 to 9 follow in order
    keypad9 = 37,
    keypadDecimal = 38,
    keypadDivide = 39,
    keypadMultiply = 40,
    keypadSubtract = 41,
    keypadAdd = 42,
    keypadEquals = 43,
    leftShift = 44,
    rightShift = 45,
    leftControl = 46,
    rightControl = 47,
    leftAlt = 48,
    rightAlt = 49,
    leftSuper = 50,
    rightSuper = 51,
    keypadBegin = 52, // the keypad's middle key with Num Lock off; a functional key
    mainBlock = 256,
    capsLock = 256 + 57,
    isoKey = 256 + 100, // the key left of Z
};

enum class KeyFamily : std::uint8_t {
    other = 0,
    functional = 1,
    keypad = 2,
    modifier = 3,
};

// Whether the kitty keyboard flags are in force for the encoding.
enum class KeyEncoder : std::uint8_t {
    legacy = 0,
    kitty = 1,
};

// Key code points of the functional keys, as the kitty keyboard protocol numbers them.
namespace Code {
inline constexpr std::uint32_t tab = 9;
inline constexpr std::uint32_t enter = 13;
inline constexpr std::uint32_t escape = 27;
inline constexpr std::uint32_t backspace = 127;
inline constexpr std::uint32_t insert = 57348;
inline constexpr std::uint32_t deleteKey = 57349;
inline constexpr std::uint32_t left = 57350;
inline constexpr std::uint32_t right = 57351;
inline constexpr std::uint32_t up = 57352;
inline constexpr std::uint32_t down = 57353;
inline constexpr std::uint32_t pageUp = 57354;
inline constexpr std::uint32_t pageDown = 57355;
inline constexpr std::uint32_t home = 57356;
inline constexpr std::uint32_t end = 57357;
inline constexpr std::uint32_t capsLock = 57358;
inline constexpr std::uint32_t scrollLock = 57359;
inline constexpr std::uint32_t numLock = 57360;
inline constexpr std::uint32_t printScreen = 57361;
inline constexpr std::uint32_t pause = 57362;
inline constexpr std::uint32_t menu = 57363;
inline constexpr std::uint32_t f1 = 57364; // F1 to F35 follow in order
inline constexpr std::uint32_t f12 = 57375;
inline constexpr std::uint32_t f35 = 57398;
inline constexpr std::uint32_t keypad0 = 57399; // keypad 0 to 9 follow in order
inline constexpr std::uint32_t keypadDecimal = 57409;
inline constexpr std::uint32_t keypadDivide = 57410;
inline constexpr std::uint32_t keypadMultiply = 57411;
inline constexpr std::uint32_t keypadSubtract = 57412;
inline constexpr std::uint32_t keypadAdd = 57413;
inline constexpr std::uint32_t keypadEnter = 57414;
inline constexpr std::uint32_t keypadEquals = 57415;
inline constexpr std::uint32_t keypadSeparator = 57416;
inline constexpr std::uint32_t keypadBegin = 57427;
inline constexpr std::uint32_t leftShift = 57441; // then left Control, Alt, Super, Hyper, Meta,
inline constexpr std::uint32_t rightShift = 57447; // the right ones in the same order,
inline constexpr std::uint32_t isoLevel5Shift = 57454; // and the ISO level-3 and level-5 shifts
} // namespace Code

KeyFamily keyFamily(VirtualKey key);
// The code point a key reports by itself; 0 when it reports its text.
std::uint32_t reportedKeyCodePoint(VirtualKey key, KeyEncoder encoder);

// A key's ISO 9995 position, such as C01 for the A key; length 0 for keys without one.
struct KeyPosition {
    std::uint8_t length = 0;
    std::array<char, 3> characters {};
};
KeyPosition isoKeyPosition(VirtualKey key);

struct KeyEvent {
    VirtualKey key = VirtualKey::none;
    bool hasModifiers = false;
    std::uint32_t codePoint = 0;
    std::uint32_t shiftedCodePoint = 0; // when it differs from codePoint, else 0
    std::uint32_t layoutCodePoint = 0;  // the base-layout character when it differs, else 0
    std::uint32_t modifiers = 0;        // low byte only
    KeyEventType eventType = KeyEventType::press;
    std::int32_t textCount = 0;
    std::array<std::uint32_t, 8> text {};
};

namespace Keymap {

struct EncodeModes {
    std::uint8_t applicationKeypad = 0; // DECNKM on a legacy or VT220 keyboard
    std::uint8_t numLockModifiers = 0;  // 1035
    KeyboardType keyboardType = KeyboardType::standard;
    bool linuxConsoleKeys = false;     // XTSETTCAP selected "linux"
    std::uint8_t modifyKeyboard = 0;    // XTMODKEYS 0
    std::uint8_t modifyModifierKeys = 0; // XTMODKEYS 6
    std::uint8_t modifySpecialKeys = 0;  // XTMODKEYS 7
    std::uint8_t formatModifierKeys = 0; // XTFMTKEYS 6
    std::uint8_t formatSpecialKeys = 0;  // XTFMTKEYS 7
    std::uint8_t vt52 = 0;
    std::uint8_t newLine = 0;           // LNM
    std::uint8_t metaSendsEscape = 0;   // 1036
    std::uint8_t altSendsEscape = 0;    // 1039
    std::uint8_t metaSetsEighthBit = 0; // 1034
    std::uint8_t deleteSendsDEL = 0;    // 1037
};

enum class XtermKeyClass : std::uint8_t {
    none = 0,
    cursor = 1,
    function = 2,
    editing = 3,
};

struct KeyboardTypeResult {
    bool handled = false;
    std::int32_t length = 0;
};

std::int32_t encodeKeyEvent(const KeyEvent& event, Modes::CursorKeyMode cursorMode, Kitty::KeyFlags flags,
                            std::uint8_t modifyOtherKeys, std::uint8_t formatOtherKeys,
                            std::uint8_t modifyCursorKeys, std::uint8_t modifyFunctionKeys,
                            std::uint8_t modifyKeypadKeys, std::span<char> out, const EncodeModes& modes,
                            const VT::UserDefinedKeys* userKeys);

// A cursor, function or editing key in xterm form; code is the final (cursor), the function number
// 1-12, or the editing number (2, 3, 5, 6).
std::int32_t encodeXtermSpecial(XtermKeyClass keyClass, std::uint32_t code, std::uint32_t modifiers,
                                Modes::CursorKeyMode cursorMode, std::uint8_t level, std::span<char> out);

KeyboardTypeResult encodeKeyboardType(std::uint32_t codePoint, std::uint32_t modifiers,
                                      Modes::CursorKeyMode cursorMode, std::uint8_t modifyCursorKeys,
                                      std::uint8_t modifyFunctionKeys, std::uint8_t modifyOtherKeys,
                                      std::span<char> out, const EncodeModes& modes,
                                      const VT::UserDefinedKeys* userKeys);

// CSI code ; P u with format 1, else CSI 27 ; P ; code ~.
std::int32_t putXtermOther(std::span<char> out, std::uint32_t codePoint, std::uint32_t parameter,
                           std::uint8_t format);
// Control and Alt applied to a printable character; -1 when they do not apply.
std::int32_t putModifiedPrintable(std::span<char> out, std::uint8_t character, std::uint32_t modifiers,
                                  const EncodeModes& modes);
// The DECUDK definition of the key; -1 when it has none.
std::int32_t emitUserDefinedKey(const VT::UserDefinedKeys& userKeys, std::uint32_t codePoint,
                                std::span<char> out);
// The final of a keypad key's application sequence, 0 for other keys.
char keypadSS3Final(std::uint32_t codePoint);
XtermKeyClass kittyKeyToXtermSpecial(std::uint32_t codePoint, std::uint32_t& code);
std::int32_t applicationKeypadSS3(std::uint32_t codePoint, std::span<char> out);

// The DEC key number DECUDK defines a key by, 0 for keys it cannot define.
std::uint16_t decKeyNumber(std::uint32_t codePoint);
// The keypad code point of a physical keypad key, 0 for other keys.
std::uint32_t keypadCodePoint(VirtualKey key);

} // namespace Keymap
} // namespace Keys
} // namespace Halcyrune
