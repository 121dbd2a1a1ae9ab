/*
 * Checks the byte sequences that key presses turn into once a program has set terminal modes by
 * writing escape sequences. A Pane feeds a setup string to its own terminal, samples the modes
 * from it at each call and passes them with a KeyPress to the encoder. Most tests are tables of
 * setup, press and expected bytes, run with a new Pane for each row so that modes don't carry
 * over. The others look at the typed-key claim, local echo, the reported event type, capability
 * replies and short buffers. The setup has to be fed before a press is encoded, because the
 * encoder sees just the modes sampled at that moment.
 */
#include <gtest/gtest.h>

#include "runtime/KeyEncoding.h"
#include "runtime/ModifierBits.h"
#include "runtime/Services.h"
#include "runtime/Snapshot.h"
#include "vt/TestTerminal.h"

#include <array>
#include <string>

// Key presses as the front end hands them over, encoded against the modes a program set by writing
// escape sequences to a terminal: what the program reads.

using namespace Halcyrune;
using Keys::KeyEventType;
using Keys::VirtualKey;
using Runtime::KeyPress;

namespace {

// Lies outside the 0x0F mask that typed() uses for hasModifiers, so a held Num Lock alone doesn't
// count as a modified key. It still shows in kitty reports: 1 + 128 gives the 129 in the keypad 5
// row.
constexpr std::uint32_t numLock = 0x80;

// Lets the tests reach keys by number, including ones they have no named helper for, such as key
// 42 in the keypad + row.
VirtualKey keyOf(int value)
{
    return static_cast<VirtualKey>(value);
}

// A key of the main block that types base unmodified and produced as pressed.
KeyPress typed(char32_t base, char32_t produced, std::uint32_t modifiers = 0)
{
    KeyPress press;
    // Letters have consecutive key numbers from 260, so 'a' is 260 and 'z' is 285. For any other
    // base the key keeps its default, and the encoder has to work from the code points.
    if (base >= 'a' && base <= 'z')
        press.key = keyOf(256 + 4 + static_cast<int>(base - 'a'));
    press.modifiers = modifiers;
    press.baseCodePoint = base;
    press.codePoint = produced;
    // Control characters and DEL aren't text: with produced 1, as in the Control+a row, codePoint
    // is 1 but no text is stored. Zero is left out the same way, which pressed() relies on for
    // keys that type nothing.
    if (produced >= 32 && produced != 127) {
        press.text[0] = produced;
        press.textCount = 1;
    }
    // Derived from the low four bits alone, at this point. Bits that a test adds to modifiers
    // afterwards don't change it.
    press.hasModifiers = (modifiers & 0x0F) != 0;
    return press;
}

// For keys whose unmodified and produced characters agree. The modifier constants are unsigned, so
// typed('a', control) picks this overload; giving a produced character as well takes all three
// arguments, as in typed('a', 'A', shift).
KeyPress typed(char32_t character, std::uint32_t modifiers = 0)
{
    return typed(character, character, modifiers);
}

// Builds the text fields through typed() and then overwrites the key, so a keypad digit has both
// its own key and its character. With produced left at 0 the press has no text.
KeyPress pressed(VirtualKey key, std::uint32_t modifiers = 0, char32_t produced = 0)
{
    KeyPress press = typed(produced, produced, modifiers);
    press.key = key;
    return press;
}

// Relies on the function keys being numbered consecutively from f1: function(12) is f1 + 11.
// Numbers start at 1, unlike the digits of keypad().
VirtualKey function(int number)
{
    return keyOf(static_cast<int>(VirtualKey::f1) + number - 1);
}

VirtualKey keypad(int digit)
{
    return keyOf(static_cast<int>(VirtualKey::keypad0) + digit);
}

// Works on a copy, so the key, modifiers and text stay those of the press being released.
KeyPress released(KeyPress press)
{
    press.eventType = KeyEventType::release;
    return press;
}

// Sets the flag alone and leaves eventType as it was. It is the encoder that reports such a press
// as a repeat, which the local echo test checks.
KeyPress autoRepeated(KeyPress press)
{
    press.autoRepeat = true;
    return press;
}

// Wraps the body in the seven-bit DCS introducer and string terminator.
std::string dcs(const std::string& body)
{
    return "\x1bP" + body + "\x1b\\";
}

// Two upper-case digits for each byte, so "hi" becomes 6869. The case matters where the result is
// compared with a capability reply.
std::string hex(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The cast to unsigned keeps the index within 0 to 15; a byte from 0x80 up could be a
        // negative char and index before the table.
        out.push_back(digits[static_cast<std::uint8_t>(c) >> 4]);
        out.push_back(digits[static_cast<std::uint8_t>(c) & 0xF]);
    }
    return out;
}

// A pane whose program wrote setup; the key encoded the way the front end does it.
struct Pane {
    explicit Pane(std::string_view setup = {}) : terminal(Runtime::services()) { terminal.feed(setup); }

    // Samples the modes on each call, so whatever was fed to the terminal since the last one
    // counts. The table of user-defined keys stays owned by the terminal and is passed as a plain
    // pointer.
    Runtime::EncodedKey encode(const KeyPress& press, std::span<char> out)
    {
        const Runtime::ModeSnapshot modes = Runtime::sampleModes(*terminal);
        const VT::UserDefinedKeys* keys = terminal->userDefinedKeys.get();
        return Runtime::encodeKey(modes, press, out, keys);
    }

    bool claims(const KeyPress& press) { return Runtime::encoderClaimsTypedKey(Runtime::sampleModes(*terminal), press); }

    // Returns exactly the reported number of bytes, so a NUL sent by Control+space is kept. The
    // room may not exceed 64, the size of the array behind the span.
    std::string send(const KeyPress& press, std::size_t room = 64)
    {
        std::array<char, 64> out;
        // A recognisable fill makes a length that counts unwritten bytes show up as 0xAA in the
        // comparison instead of as leftover memory.
        out.fill('\xAA');
        const Runtime::EncodedKey encoded = encode(press, std::span(out.data(), room));
        return std::string(out.data(), static_cast<std::size_t>(encoded.length));
    }

    Testing::TestTerminal terminal;
};

// Here expected is a std::string because some keys send a NUL: those rows use std::string(1,
// '\0'), as a plain literal would end at that byte and compare as empty.
struct Case {
    const char* what;
    std::string setup;
    KeyPress press;
    std::string expected;
};

// Uses EXPECT, so one wrong row is reported under its name and the remaining rows still run.
template <std::size_t N>
void expectSends(const Case (&cases)[N])
{
    for (const Case& c : cases) {
        Pane pane(c.setup);
        EXPECT_EQ(pane.send(c.press), c.expected) << c.what;
    }
}

} // namespace

// In the CSI forms the modifier parameter is 1 plus the bits Shift 1, Alt 2 and Control 4.
// Control+Up therefore has 5, and Page Down with Alt+Shift has 1 + 2 + 1 = 4. Alt on a character
// is an ESC prefix instead, unless eight-bit input sets the top bit: Control+Alt+a is then 0x01 +
// 0x80 = 0x81.
TEST(KeyEncoding, LegacyForms)
{
    // Some literals are split after \x1b because a hex escape takes in every hex digit that
    // follows: "\x1bb" would be read as one escape, not as ESC and b.
    const Case cases[] = {
        {"a", "", typed('a'), "a"},
        {"Shift+a", "", typed('a', 'A', shift), "A"},
        {"Control+a", "", typed('a', control), "\x01"},
        {"Control+a producing its control character", "", typed('a', 1, control), "\x01"},
        {"Control+Alt+a", "", typed('a', control | alt), "\x1b\x01"},
        {"Control+Alt+a, eight-bit input", "\x1b[?1034h\x1b[?1036l\x1b[?1039l", typed('a', control | alt), "\x81"},
        {"Alt+x", "", typed('x', alt), "\x1b" "x"},
        {"Control+space", "", typed(' ', control), std::string(1, '\0')},
        {"Control+?", "", typed('?', control), "\x7f"},
        {"Super+a", "", typed('a', super), ""},
        {"é", "", typed(U'é'), "\xc3\xa9"},
        {"Alt+é", "", typed(U'é', alt), "\x1b\xc3\xa9"},
        {"Control+é", "", typed(U'é', control), ""},
        {"Control+ф where the base layout has a", "", [] {
             // The letter ф has no control character of its own, as the Control+é row shows for
             // another non-ASCII letter. The layout code point 'a' supplies one, giving 0x01.
             KeyPress press = typed(U'ф', control);
             press.layoutCodePoint = 'a';
             return press;
         }(), "\x01"},
        {"Up", "", pressed(VirtualKey::up), "\x1b[A"},
        {"Up, application cursor keys", "\x1b[?1h", pressed(VirtualKey::up), "\x1bOA"},
        {"Control+Up", "", pressed(VirtualKey::up, control), "\x1b[1;5A"},
        {"Control+Up, modifyCursorKeys 3", "\x1b[>1;3m", pressed(VirtualKey::up, control), "\x1b[>1;5A"},
        {"Control+Up, modifyCursorKeys 1", "\x1b[>1;1m", pressed(VirtualKey::up, control), "\x1b[5A"},
        {"Control+Up, modifyCursorKeys off", "\x1b[>1n", pressed(VirtualKey::up, control), "\x1b[A"},
        {"Home", "", pressed(VirtualKey::home), "\x1b[H"},
        {"F1", "", pressed(function(1)), "\x1bOP"},
        {"Shift+F1", "", pressed(function(1), shift), "\x1b[1;2P"},
        {"F5", "", pressed(function(5)), "\x1b[15~"},
        {"Control+F12", "", pressed(function(12), control), "\x1b[24;5~"},
        {"Shift+F6, modifyFunctionKeys 3", "\x1b[>2;3m", pressed(function(6), shift), "\x1b[>17;2~"},
        {"Page Down with Alt+Shift", "", pressed(VirtualKey::pageDown, alt | shift), "\x1b[6;4~"},
        {"Shift+Tab", "", pressed(VirtualKey::tab, shift), "\x1b[Z"},
        {"Tab", "", pressed(VirtualKey::tab), "\t"},
        {"Alt+Left", "", pressed(VirtualKey::left, alt), "\x1b" "b"},
        {"Alt+Backspace", "", pressed(VirtualKey::backspace, alt), "\x1b\x7f"},
        {"Escape", "", pressed(VirtualKey::escape), "\x1b"},
        {"Enter", "", pressed(VirtualKey::enter), "\r"},
        {"Enter, new-line mode", "\x1b[20h", pressed(VirtualKey::enter), "\r\n"},
        {"keypad Enter", "", pressed(VirtualKey::keypadEnter), "\r"},
        {"Backspace", "", pressed(VirtualKey::backspace), "\x7f"},
        {"Delete", "", pressed(VirtualKey::deleteKey), "\x1b[3~"},
        {"Delete, 1037", "\x1b[?1037h", pressed(VirtualKey::deleteKey), "\x7f"},
        {"Control+Delete, 1037", "\x1b[?1037h", pressed(VirtualKey::deleteKey, control), "\x1b[3;5~"},
        {"VT52 Left", "\x1b[?2l", pressed(VirtualKey::left), "\x1b" "D"},
        {"keypad 5", "", pressed(keypad(5), 0, '5'), "5"},
        {"keypad Begin", "", pressed(VirtualKey::keypadBegin), "\x1b[E"},
        {"keypad Begin, application cursor keys", "\x1b[?1h", pressed(VirtualKey::keypadBegin), "\x1bOE"},
        {"Shift+keypad Begin", "", pressed(VirtualKey::keypadBegin, shift), "\x1b[1;2E"},
    };
    expectSends(cases);
}

// The digits 3 to 7 run through 0x1b to 0x1f, so Control+5 is 0x1b + 2 = 0x1d. Digits 2 and 8 give
// NUL and DEL, while 1, 9 and 0 are sent as typed. The last two rows check that modifyOtherKeys
// and the kitty flags take over from these bytes, with 50 and 56 being the codes of '2' and '8'.
TEST(KeyEncoding, ControlWithDigitsAndSlashSendsXtermsControlCharacters)
{
    const Case cases[] = {
        {"Control+1", "", typed('1', control), "1"},
        {"Control+2", "", typed('2', control), std::string(1, '\0')},
        {"Control+3", "", typed('3', control), "\x1b"},
        {"Control+4", "", typed('4', control), "\x1c"},
        {"Control+5", "", typed('5', control), "\x1d"},
        {"Control+6", "", typed('6', control), "\x1e"},
        {"Control+7", "", typed('7', control), "\x1f"},
        {"Control+8", "", typed('8', control), "\x7f"},
        {"Control+9", "", typed('9', control), "9"},
        {"Control+0", "", typed('0', control), "0"},
        {"Control+/", "", typed('/', control), "\x1f"},
        {"Control+Alt+3", "", typed('3', control | alt), "\x1b\x1b"},
        {"Control+Shift+2 types Control+@", "", typed('2', '@', control | shift), std::string(1, '\0')},
        {"Control+2, modifyOtherKeys 2", "\x1b[>4;2m", typed('2', control), "\x1b[27;5;50~"},
        {"Control+8, disambiguate", "\x1b[>1u", typed('8', control), "\x1b[56;5u"},
    };
    expectSends(cases);
}

// The two formats carry the same numbers in a different order: Control+1 is 27;5;49~ or, with
// formatOtherKeys, 49;5u. Level 1 leaves Control+a as its control character but codes Control+1,
// level 2 also codes Shift+a, and level 3 codes even a plain a. The code is that of the produced
// character, so Shift+a reports 65, whereas kitty reports start from the base, 97.
TEST(KeyEncoding, ModifyOtherKeys)
{
    const Case cases[] = {
        {"Control+1, modifyOtherKeys 2", "\x1b[>4;2m", typed('1', control), "\x1b[27;5;49~"},
        {"Control+1, formatOtherKeys 1", "\x1b[>4;2m\x1b[>4;1f", typed('1', control), "\x1b[49;5u"},
        {"Shift+1, modifyOtherKeys 1", "\x1b[>4;1m", typed('1', '!', shift), "!"},
        {"Control+1, modifyOtherKeys 1", "\x1b[>4;1m", typed('1', control), "\x1b[27;5;49~"},
        {"Control+a, modifyOtherKeys 1", "\x1b[>4;1m", typed('a', control), "\x01"},
        {"a, modifyOtherKeys 3", "\x1b[>4;3m", typed('a'), "\x1b[27;1;97~"},
        {"a, modifyOtherKeys 2", "\x1b[>4;2m", typed('a'), "a"},
        {"Alt+é, modifyOtherKeys 2", "\x1b[>4;2m", typed(U'é', alt), "\x1b[27;3;233~"},
        {"left Shift, modifyModifierKeys 4", "\x1b[>6;4m", pressed(VirtualKey::leftShift), "\x1b[27;1;58081~"},
        {"right Control, CSI u form", "\x1b[>6;4m\x1b[>6;1f", pressed(VirtualKey::rightControl, control),
         "\x1b[58084;5u"},
        {"left Shift, no reporting", "", pressed(VirtualKey::leftShift), ""},
        {"keypad 5 with Shift, modifyKeypadKeys 1", "\x1b[>3;1m", pressed(keypad(5), shift, '5'), "\x1b[1;2u"},
        // As xterm: Shift alone types a symbol under level 2; Enter, Tab and Backspace with modifiers are
        // escape-coded, but Shift+Tab is back-tab and Control+Backspace BS.
        {"Shift+1, modifyOtherKeys 2", "\x1b[>4;2m", typed('1', '!', shift), "!"},
        {"Shift+a, modifyOtherKeys 2", "\x1b[>4;2m", typed('a', 'A', shift), "\x1b[27;2;65~"},
        {"Shift+1, modifyOtherKeys 3", "\x1b[>4;3m", typed('1', '!', shift), "\x1b[27;2;33~"},
        {"Control+Enter, modifyOtherKeys 2", "\x1b[>4;2m", pressed(VirtualKey::enter, control), "\x1b[27;5;13~"},
        {"Alt+Backspace, modifyOtherKeys 2", "\x1b[>4;2m", pressed(VirtualKey::backspace, alt), "\x1b[27;3;127~"},
        {"Shift+Tab, modifyOtherKeys 2", "\x1b[>4;2m", pressed(VirtualKey::tab, shift), "\x1b[Z"},
        {"Control+Backspace, modifyOtherKeys 2", "\x1b[>4;2m", pressed(VirtualKey::backspace, control), "\x08"},
        {"Control+Backspace", "", pressed(VirtualKey::backspace, control), "\x08"},
        {"Control+Enter", "", pressed(VirtualKey::enter, control), "\r"},
    };
    expectSends(cases);
}

// An application keypad key sends SS3 and its character plus 0x40: '5' is 0x35, giving 0x75, 'u',
// and Enter's 13 gives 77, 'M'. The VT220 keypad + is an exception, sending 'l' where the sum
// would be 'k'. Mode 1035 decides whether a held Num Lock brings the digits back.
TEST(KeyEncoding, ApplicationKeypadAndNumLock)
{
    const Case cases[] = {
        {"keypad 5", "\x1b=", pressed(keypad(5), 0, '5'), "\x1bOu"},
        {"keypad Enter", "\x1b=", pressed(VirtualKey::keypadEnter), "\x1bOM"},
        {"keypad 5, Num Lock held, 1035 set", "\x1b=\x1b[?1035h", pressed(keypad(5), numLock, '5'), "5"},
        {"keypad 5, Num Lock held, 1035 reset", "\x1b=\x1b[?1035l", pressed(keypad(5), numLock, '5'), "\x1bOu"},
        {"Enter is not a keypad key", "\x1b=", pressed(VirtualKey::enter), "\r"},
        {"keypad + on a VT220 keyboard", "\x1b=\x1b[?1061h", pressed(keyOf(42), 0, '+'), "\x1bOl"},
        {"keypad 5 with Shift on a VT220 keyboard", "\x1b=\x1b[?1061h\x1b[>0;1m", pressed(keypad(5), shift, '5'),
         "\x1bO2u"},
        {"keypad 5 on a VT220 keyboard, numeric keypad", "\x1b[?1061h", pressed(keypad(5), 0, '5'), "5"},
    };
    expectSends(cases);
}

// The event type follows the modifier parameter after a colon, 2 for a repeat and 3 for a release,
// so a released Control+Up has 5:3. Without modifiers the 1 must still be written to carry it, as
// in 1:3. The setup numbers add flags: 3 is disambiguate 1 plus event types 2, and 10 is event
// types 2 plus every key 8. Asking for event types also lets repeats through when DECARM is reset.
TEST(KeyEncoding, RepeatsAndReleases)
{
    const Case cases[] = {
        {"release", "", released(typed('a')), ""},
        {"release of keypad 5, application keypad", "\x1b=", released(pressed(keypad(5), 0, '5')), ""},
        {"auto-repeat", "", autoRepeated(typed('a')), "a"},
        {"auto-repeat, DECARM reset", "\x1b[?8l", autoRepeated(typed('a')), ""},
        {"auto-repeat, DECARM reset, event types", "\x1b[?8l\x1b[>2u", autoRepeated(typed('a')), "a"},
        {"auto-repeat of Up, event types", "\x1b[>2u", autoRepeated(pressed(VirtualKey::up)), "\x1b[1;1:2A"},
        {"release of Up, event types", "\x1b[>3u", released(pressed(VirtualKey::up, control)), "\x1b[1;5:3A"},
        {"release of F5, event types", "\x1b[>2u", released(pressed(function(5))), "\x1b[15;1:3~"},
        {"release of Control+a, event types", "\x1b[>3u", released(typed('a', control)), "\x1b[97;5:3u"},
        {"release of a, event types", "\x1b[>3u", released(typed('a')), ""},
        {"release of a, every key", "\x1b[>10u", released(typed('a')), "\x1b[97;1:3u"},
        // Enter, Tab and Backspace report releases only with every key: their presses may be legacy bytes.
        {"release of Enter, event types", "\x1b[>3u", released(pressed(VirtualKey::enter)), ""},
        {"release of Shift+Tab, event types", "\x1b[>3u", released(pressed(VirtualKey::tab, shift)), ""},
        {"release of Enter, every key", "\x1b[>10u", released(pressed(VirtualKey::enter)), "\x1b[13;1:3u"},
        {"release of Escape, event types", "\x1b[>3u", released(pressed(VirtualKey::escape)), "\x1b[27;1:3u"},
    };
    expectSends(cases);
}

// The number pushed is a sum of flags: 1 disambiguate, 4 alternate keys, 8 every key, 16 text.
// Thus 5 gives Control+Shift+a as 97:65;6u, the base and shifted codes and 1 + 1 + 4, and 24
// appends the typed text as a third field. The last row pushes flags before switching screens, so
// Escape is a bare byte again on the alternate one.
TEST(KeyEncoding, KittyKeyboardThroughTheEncoder)
{
    const Case cases[] = {
        // Enter, Tab and Backspace keep their bytes: a shell left in this mode still takes a command line.
        // Control with a letter is an escape code, Ctrl+C included.
        {"Enter, disambiguate", "\x1b[>1u", pressed(VirtualKey::enter), "\r"},
        {"Tab, disambiguate", "\x1b[>1u", pressed(VirtualKey::tab), "\t"},
        {"Backspace, disambiguate", "\x1b[>1u", pressed(VirtualKey::backspace), "\x7f"},
        {"Control+a, disambiguate", "\x1b[>1u", typed('a', control), "\x1b[97;5u"},
        {"Control+c, disambiguate", "\x1b[>1u", typed('c', control), "\x1b[99;5u"},
        {"Control+i, disambiguate", "\x1b[>1u", typed('i', control), "\x1b[105;5u"},
        {"Control+m, disambiguate", "\x1b[>1u", typed('m', control), "\x1b[109;5u"},
        {"Control+Alt+a, disambiguate", "\x1b[>1u", typed('a', control | alt), "\x1b[97;7u"},
        {"Shift+Enter, disambiguate", "\x1b[>1u", pressed(VirtualKey::enter, shift), "\x1b[13;2u"},
        {"Control+Backspace, disambiguate", "\x1b[>1u", pressed(VirtualKey::backspace, control), "\x1b[127;5u"},
        {"Alt+Enter, disambiguate", "\x1b[>1u", pressed(VirtualKey::enter, alt), "\x1b[13;3u"},
        {"Control+c, every key", "\x1b[>8u", typed('c', control), "\x1b[99;5u"},
        {"Enter, no flags", "", pressed(VirtualKey::enter), "\r"},
        {"Escape, disambiguate", "\x1b[>1u", pressed(VirtualKey::escape), "\x1b[27u"},
        {"keypad Begin, disambiguate", "\x1b[>1u", pressed(VirtualKey::keypadBegin), "\x1b[E"},
        {"Control+keypad Begin, disambiguate", "\x1b[>1u", pressed(VirtualKey::keypadBegin, control),
         "\x1b[1;5E"},
        {"a, disambiguate", "\x1b[>1u", typed('a'), "a"},
        {"Shift+a, disambiguate", "\x1b[>1u", typed('a', 'A', shift), "A"},
        {"Control+Shift+a, alternate keys", "\x1b[>5u", typed('a', 'A', control | shift), "\x1b[97:65;6u"},
        {"Up, disambiguate", "\x1b[>1u", pressed(VirtualKey::up), "\x1b[A"},
        {"Control+Up, disambiguate", "\x1b[>1u", pressed(VirtualKey::up, control), "\x1b[1;5A"},
        {"Shift+Tab, disambiguate", "\x1b[>1u", pressed(VirtualKey::tab, shift), "\x1b[9;2u"},
        {"a, every key with its text", "\x1b[>24u", typed('a'), "\x1b[97;1;97u"},
        {"left Shift, every key", "\x1b[>8u", pressed(VirtualKey::leftShift, shift), "\x1b[57441;2u"},
        {"left Shift, disambiguate", "\x1b[>1u", pressed(VirtualKey::leftShift, shift), ""},
        {"keypad 5, disambiguate", "\x1b[>1u", pressed(keypad(5), 0, '5'), "\x1b[57404u"},
        {"keypad 5 with Num Lock, disambiguate", "\x1b[>1u", pressed(keypad(5), numLock, '5'), "\x1b[57404;129u"},
        // A kitty report has no SS3 form, and F3 is not CSI R (a cursor position report).
        {"F3, disambiguate", "\x1b[>1u", pressed(function(3)), "\x1bOR"},
        {"Shift+F3, disambiguate", "\x1b[>1u", pressed(function(3), shift), "\x1b[13;2~"},
        {"F1, every key", "\x1b[>8u", pressed(function(1)), "\x1b[P"},
        {"Up in application cursor mode, every key", "\x1b[?1h\x1b[>8u", pressed(VirtualKey::up), "\x1b[A"},
        {"the alternate screen keeps its own flags", "\x1b[>1u\x1b[?1049h", pressed(VirtualKey::escape), "\x1b"},
    };
    expectSends(cases);
}

// A typed key is claimed when these modes would turn its text into a sequence. At modifyOtherKeys
// 2, Shift+a is claimed because it is sent as 27;2;65~, while a plain a stays text. Up is refused
// even with every key reported, since it types nothing, and key position mode refuses a typed a
// although the every-key flag is set too.
TEST(KeyEncoding, TheModesThatClaimTypedKeysFromTheInputMethod)
{
    struct ClaimCase {
        const char* what;
        std::string setup;
        KeyPress press;
        bool claimed;
    };
    const ClaimCase cases[] = {
        {"a", "", typed('a'), false},
        {"a, every key", "\x1b[>8u", typed('a'), true},
        {"é, every key", "\x1b[>8u", typed(U'é'), true},
        {"a, disambiguate", "\x1b[>1u", typed('a'), false},
        {"a, every key on the other screen", "\x1b[>8u\x1b[?1049h", typed('a'), false},
        {"a, modifyOtherKeys 3", "\x1b[>4;3m", typed('a'), true},
        {"a, modifyOtherKeys 2", "\x1b[>4;2m", typed('a'), false},
        {"Shift+a, modifyOtherKeys 2", "\x1b[>4;2m", typed('a', 'A', shift), true},
        {"Shift+a, modifyOtherKeys 1", "\x1b[>4;1m", typed('a', 'A', shift), false},
        {"keypad 5, application keypad", "\x1b=", pressed(keypad(5), 0, '5'), true},
        {"keypad Enter, application keypad", "\x1b=", pressed(VirtualKey::keypadEnter), true},
        {"keypad 5, numeric keypad", "", pressed(keypad(5), 0, '5'), false},
        {"Up types no text", "\x1b[>8u", pressed(VirtualKey::up), false},
        {"a, key positions", "\x1b[?81h\x1b[>8u", typed('a'), false},
    };
    // Asks for the claim alone and encodes nothing, so a row says nothing about the bytes that
    // would follow.
    for (const ClaimCase& c : cases) {
        Pane pane(c.setup);
        EXPECT_EQ(pane.claims(c.press), c.claimed) << c.what;
    }
}

// A report is an APC string with the key's position and two hex digits for the held modifiers: in
// C0110, C01 is the A key and 10 is left Alt, while Shift gives 01. With the default masks, letter
// releases and right Shift are silent, but right Alt reports both its press and its release.
// Eight-bit controls replace the two-byte introducer and terminator with 0x9f and 0x9c.
TEST(KeyEncoding, KeyPositionReports)
{
    KeyPress leftAltA = typed('a', alt);
    // Held keys told apart by side sit above the low byte: 0x10 << 8 is 0x1000 and is reported as
    // 10. The first row gives only the general Alt bit and must yield the same report, so Alt of
    // unknown side counts as the left one.
    leftAltA.modifiers |= 0x10 << 8;
    const Case cases[] = {
        {"left Alt held, A pressed", "\x1b[?81h", typed('a', alt), "\x1b_:C0110\x1b\\"},
        {"held keys given by the front end", "\x1b[?81h", leftAltA, "\x1b_:C0110\x1b\\"},
        {"eight-bit controls", "\x1b[?81h\x1b G", typed('a', shift), "\x9f:C0101\x9c"},
        {"right Shift, default masks", "\x1b[?81h", pressed(VirtualKey::rightShift), ""},
        {"right Alt, default masks", "\x1b[?81h", pressed(VirtualKey::rightAlt), "\x1b_:A0900\x1b\\"},
        {"right Alt released", "\x1b[?81h", released(pressed(VirtualKey::rightAlt, alt)), "\x1b_:A0910\x1b\\"},
        {"A released", "\x1b[?81h", released(typed('a')), ""},
        {"F1", "\x1b[?81h", pressed(function(1)), "\x1b_:G0000\x1b\\"},
    };
    expectSends(cases);

    Pane pane("\x1b[?81h");
    // The report is ten bytes long: two for the introducer, six for the body and two for the
    // terminator. Room for nine gives nothing, as a report without its terminator would swallow
    // the output that follows.
    EXPECT_EQ(pane.send(typed('a', alt), 10), "\x1b_:C0110\x1b\\");
    EXPECT_EQ(pane.send(typed('a', alt), 9), "");
    std::array<char, 16> out;
    EXPECT_FALSE(pane.encode(typed('a'), out).localEcho);
}

// Each setup selects one keyboard, and rows append further sequences to it, so modes combine from
// left to right. Keys that a keyboard doesn't define fall back to the xterm form, as HP F9 and SCO
// Delete do. Control adds ten to the function key number on the legacy and VT220 keyboards,
// turning F2 into F12 and F3 into F13. In the DECUDK strings 17 is F6, the same number as in its
// CSI 17~, and 6869 is "hi" in hex.
TEST(KeyEncoding, AlternativeKeyboards)
{
    const std::string sun = "\x1b[?1051h";
    const std::string hp = "\x1b[?1052h";
    const std::string sco = "\x1b[?1053h";
    const std::string legacy = "\x1b[?1060h";
    const std::string vt220 = "\x1b[?1061h";
    const std::string termcap = "\x1b[?1050h";
    // Names the terminal type whose key strings the termcap keyboard uses. The name travels in
    // hex, and the rows feed it after the mode itself.
    const std::string linux = dcs("+p" + hex("linux"));
    const Case cases[] = {
        {"Sun F1", sun, pressed(function(1)), "\x1b[224z"},
        {"Sun F11", sun, pressed(function(11)), "\x1b[192z"},
        {"Sun Insert", sun, pressed(VirtualKey::insert), "\x1b[2z"},
        {"Sun Page Down", sun, pressed(VirtualKey::pageDown), "\x1b[222z"},
        {"Sun Up", sun, pressed(VirtualKey::up), "\x1bOA"},
        {"Sun Control+Up, level 0", sun + "\x1b[>1;0m", pressed(VirtualKey::up, control), "\x1bO5A"},
        {"Sun Shift+F2", sun, pressed(function(2), shift), "\x1b[225;2z"},
        {"HP F1", hp, pressed(function(1)), "\x1bp"},
        {"HP Shift+F1, level 2", hp, pressed(function(1), shift), "\x1b[1;2p"},
        {"HP Home", hp, pressed(VirtualKey::home), "\x1bh"},
        {"HP F9 as xterm", hp, pressed(function(9)), "\x1b[20~"},
        {"SCO F1", sco, pressed(function(1)), "\x1b[M"},
        {"SCO F12", sco, pressed(function(12)), "\x1b[X"},
        {"SCO Delete as xterm", sco, pressed(VirtualKey::deleteKey), "\x1b[3~"},
        {"legacy F1", legacy, pressed(function(1)), "\x1b[11~"},
        {"legacy Control+F2 is F12", legacy, pressed(function(2), control), "\x1b[24~"},
        {"legacy Home", legacy, pressed(VirtualKey::home), "\x1b[H"},
        {"VT220 F1", vt220, pressed(function(1)), "\x1bOP"},
        {"VT220 Home", vt220, pressed(VirtualKey::home), "\x1b[1~"},
        {"VT220 Control+F3 is F13", vt220, pressed(function(3), control), "\x1b[25~"},
        {"VT220 Shift+F6 ignores the modifier", vt220, pressed(function(6), shift), "\x1b[17~"},
        {"VT220 Shift+F6 sends its DECUDK string", vt220 + dcs("0|17/6869"), pressed(function(6), shift), "hi"},
        {"DECUDK string of an unmodified F6", dcs("0|17/6869"), pressed(function(6)), "hi"},
        {"DECUDK leaves Control+F6 alone", dcs("0|17/6869"), pressed(function(6), control), "\x1b[17;5~"},
        {"VT220 Delete, 1037", vt220 + "\x1b[?1037h", pressed(VirtualKey::deleteKey), "\x7f"},
        {"termcap Up", termcap, pressed(VirtualKey::up), "\x1bOA"},
        {"termcap Control+Up", termcap, pressed(VirtualKey::up, control), "\x1b[1;5A"},
        {"termcap F1", termcap, pressed(function(1)), "\x1bOP"},
        {"termcap F1, linux", termcap + linux, pressed(function(1)), "\x1b[[A"},
        {"termcap F5, linux", termcap + linux, pressed(function(5)), "\x1b[[E"},
        {"termcap Up, linux", termcap + linux, pressed(VirtualKey::up), "\x1b[A"},
        {"termcap Home, linux", termcap + linux, pressed(VirtualKey::home, shift), "\x1b[1;2~"},
    };
    expectSends(cases);
}

TEST(KeyEncoding, SequencesAreWrittenWholeOrCut)
{
    Pane pane;
    // A formatted sequence that does not fit is not sent at all.
    EXPECT_EQ(pane.send(pressed(VirtualKey::up, control), 5), "");
    // Six bytes is the exact length of this sequence, so the limit is inclusive.
    EXPECT_EQ(pane.send(pressed(VirtualKey::up, control), 6), "\x1b[1;5A");
    EXPECT_EQ(pane.send(pressed(function(5)), 4), "");
    // The fixed sequences are cut to the buffer.
    EXPECT_EQ(pane.send(pressed(VirtualKey::tab, shift), 2), "\x1b[");
    // ESC b is one of the fixed sequences, so a single byte of room leaves a bare ESC. Alt+a is
    // also two bytes, but as a prefixed character it is dropped instead.
    EXPECT_EQ(pane.send(pressed(VirtualKey::left, alt), 1), "\x1b");
    EXPECT_EQ(pane.send(typed('a', alt), 1), "");
    // The two UTF-8 bytes of é are kept together, so the program isn't handed half a character.
    EXPECT_EQ(pane.send(typed(U'é'), 1), "");
    EXPECT_EQ(pane.send(pressed(VirtualKey::enter), 0), "");

    Pane newLine("\x1b[20h");
    // Carriage return and line feed can be separated: with room for one byte the carriage return
    // is still sent.
    EXPECT_EQ(newLine.send(pressed(VirtualKey::enter), 1), "\r");
}

TEST(KeyEncoding, LocalEchoAndTheEncodedEventType)
{
    std::array<char, 64> out;
    Pane pane;
    // Send/receive mode is set by default: the program echoes.
    EXPECT_FALSE(pane.encode(typed('a'), out).localEcho);

    // Resetting mode 12 asks for local echo. The encoder just reports that in localEcho; the echo
    // itself is up to the caller.
    Pane echoing("\x1b[12l");
    Runtime::EncodedKey encoded = echoing.encode(typed('a'), out);
    EXPECT_EQ(encoded.length, 1);
    EXPECT_TRUE(encoded.localEcho);
    // A key that sends no bytes has nothing to echo, even in this mode.
    EXPECT_FALSE(echoing.encode(pressed(VirtualKey::leftShift), out).localEcho);

    Pane reporting("\x1b[12l\x1b[>3u");
    // This release does send bytes, 97;5:3u, yet it isn't echoed: echo goes with presses and
    // repeats.
    encoded = reporting.encode(released(typed('a', control)), out);
    EXPECT_EQ(encoded.eventType, KeyEventType::release);
    EXPECT_FALSE(encoded.localEcho);
    encoded = reporting.encode(autoRepeated(pressed(VirtualKey::up)), out);
    EXPECT_EQ(encoded.eventType, KeyEventType::repeat);
    EXPECT_TRUE(encoded.localEcho);
    // A release that produces no bytes leaves eventType at press, so the length has to be checked
    // before the event type is relied on.
    encoded = reporting.encode(released(typed('a')), out);
    EXPECT_EQ(encoded.length, 0);
    EXPECT_EQ(encoded.eventType, KeyEventType::press);
}

// A capability's reply must hold the bytes the key itself would send on the selected keyboard, so
// values here match rows of the keyboard table: kf1 on Sun is 224z. Names beyond the plain keys
// stand for modified ones, with kf13 answered as Shift+F1 and kUP5 as Control+Up.
TEST(KeyEncoding, CapabilityQueriesAskTheEncoderOnOtherKeyboards)
{
    struct QueryCase {
        std::string setup;
        std::string name;
        std::string value;
    };
    const QueryCase cases[] = {
        {"\x1b[?1051h", "kf1", "\x1b[224z"},
        {"\x1b[?1052h", "kf1", "\x1bp"},
        {"\x1b[?1052h", "kf13", "\x1b[1;2p"},
        {"\x1b[?1050h", "kcuu1", "\x1bOA"},
        {"\x1b[?1061h", "kf5", "\x1b[15~"},
        {"\x1b[?1051h\x1b[>1;0m", "kUP5", "\x1bO5A"},
    };
    for (const QueryCase& c : cases) {
        Pane pane(c.setup);
        // The query goes in after the constructor has fed the setup, so the keyboard is already
        // selected when the terminal answers.
        pane.terminal.feed(dcs("+q" + hex(c.name)));
        EXPECT_EQ(pane.terminal.replies(), "\x1bP1+r" + hex(c.name) + "=" + hex(c.value) + "\x1b\\") << c.name;
    }
}

// Runs every setup against every press, 15 by 443, at each room from 0 up to the full length. It
// checks no particular bytes, just that a shorter buffer gets a beginning of the full output or
// nothing, so new setups and presses can be added without working out expected strings.
TEST(KeyEncoding, NoBufferIsOverrunAndShortBuffersGetAPrefixOrNothing)
{
    const std::string setups[] = {
        "",
        "\x1b[?1h\x1b=\x1b[>4;2m",
        "\x1b[>4;3m\x1b[>4;1f\x1b[>3;3m",
        "\x1b[>31u",
        "\x1b[>8u",
        "\x1b[?81h",
        "\x1b[?81h\x1b G",
        "\x1b[?1051h",
        "\x1b[?1052h",
        "\x1b[?1053h",
        "\x1b[?1060h\x1b=",
        "\x1b[?1061h\x1b=" + dcs("0|17/" + std::string(128, '4')),
        "\x1b[?1050h" + dcs("+p" + hex("linux")),
        "\x1b[?2l",
        "\x1b[20h\x1b[?1037h\x1b[>6;4m\x1b[>7;4m",
    };
    std::vector<KeyPress> presses;
    // Runs over key numbers instead of names. Numbers 28 to 37 are given the digits 0 to 9 as
    // their character, so key 33 produces '5'; the others have no text.
    for (int key = 1; key <= 51; ++key) {
        for (const std::uint32_t modifiers : {0u, shift, control | alt, shift | control | alt | super | numLock}) {
            presses.push_back(pressed(keyOf(key), modifiers, key >= 28 && key <= 37 ? U'0' + (key - 28) : 0));
            // The argument is copied before push_back runs, so a reallocation of the vector can't
            // disturb the press being released.
            presses.push_back(released(presses.back()));
        }
    }
    // Covers characters of one, two and four UTF-8 bytes, so the cuts also fall inside multi-byte
    // characters.
    for (const char32_t character : {U'a', U'1', U'?', U' ', U'é', U'ф', U'😀'}) {
        for (const std::uint32_t modifiers : {0u, shift, control, alt | control, alt | 0x20u}) {
            KeyPress press = typed(character, modifiers);
            press.layoutCodePoint = 'q';
            // Eight code points make the text long: eight emoji take 32 bytes in UTF-8. The layout
            // code point 'q' lets Control also work on characters without a control character.
            press.text = {character, character, character, character, character, character, character, character};
            press.textCount = 8;
            presses.push_back(press);
        }
    }
    for (const std::string& setup : setups) {
        Pane pane(setup);
        for (const KeyPress& press : presses) {
            // The reference is itself limited to the 64 bytes of send(). The 128 hex digits in the
            // VT220 setup decode to exactly 64 bytes, so that string fills the buffer without
            // being cut.
            const std::string whole = pane.send(press);
            for (std::size_t room = 0; room <= whole.size(); ++room) {
                // Exactly the room, on the heap: a write past it is caught.
                std::vector<char> out(room);
                const Runtime::EncodedKey encoded = pane.encode(press, std::span(out.data(), room));
                // These two stop the test before the length is used: a negative value would become
                // huge in the casts below, and one beyond room would read past the vector.
                ASSERT_GE(encoded.length, 0);
                ASSERT_LE(static_cast<std::size_t>(encoded.length), room);
                // An empty result passes for any room, which admits sequences sent whole or not at
                // all next to those that are cut.
                EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(encoded.length)),
                          whole.substr(0, static_cast<std::size_t>(encoded.length)))
                    << testing::PrintToString(setup) << " key " << static_cast<int>(press.key);
            }
        }
    }
}
