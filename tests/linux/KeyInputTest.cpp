// The key tables: which chord a key value makes for bindings and compose, which physical key the encoder
// is told of, the held-modifier byte, and which keys the built-in shortcuts take.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "linux/KeyInput.h"
#include "runtime/KeyEncoding.h"
#include "runtime/Snapshot.h"

namespace Halcyrune::Linux {
namespace {

using Keys::KeyEventType;
using Keys::VirtualKey;

// Short names for the GDK state bits that go into the functions under test. The chords that come
// out number them differently, as the expected values show: Shift 1, Alt 2, Control 4, Super 8.
constexpr unsigned shift = GDK_SHIFT_MASK;
constexpr unsigned control = GDK_CONTROL_MASK;
constexpr unsigned alt = GDK_ALT_MASK;
constexpr unsigned super = GDK_SUPER_MASK;

TEST(KeyInput, KeyValuesMakeTheChordsBindingsCompare)
{
    struct Case {
        unsigned keyval;
        unsigned state;
        // The character where the key has one, control codes included, and otherwise a value above
        // 0xE000 for a named key. F1 is 0xE014 and F12, eleven further on, is 0xE01F.
        std::uint32_t code;
        std::uint32_t modifiers;
    };
    Case const cases[] = {
        {GDK_KEY_Return, 0, 0x0D, 0},
        {GDK_KEY_KP_Enter, 0, 0x0D, 0},
        {GDK_KEY_ISO_Left_Tab, shift, 0x09, 1},
        {GDK_KEY_BackSpace, 0, 0x7F, 0},
        {GDK_KEY_Escape, 0, 0x1B, 0},
        {GDK_KEY_Insert, 0, 0xE004, 0},
        {GDK_KEY_Delete, 0, 0xE005, 0},
        {GDK_KEY_Down, control, 0xE009, 4},
        {GDK_KEY_Page_Down, 0, 0xE00B, 0},
        {GDK_KEY_End, 0, 0xE00D, 0},
        {GDK_KEY_F1, 0, 0xE014, 0},
        {GDK_KEY_F12, alt | super, 0xE01F, 2 | 8},
        {GDK_KEY_C, control | shift, 'c', 1 | 4}, // letters fold to lower case
        {GDK_KEY_c, control | shift | GDK_LOCK_MASK, 'c', 1 | 4}, // Caps Lock is not a modifier here
        {GDK_KEY_KP_7, 0, '7', 0}, // keypad keys chord by their character
        {GDK_KEY_eacute, 0, 0xE9, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(gdk_keyval_name(c.keyval));
        std::optional<Input::KeyChord> const chord = chordForKey(c.keyval, c.state);
        ASSERT_TRUE(chord);
        EXPECT_EQ(chord->key, c.code);
        EXPECT_EQ(chord->modifiers, c.modifiers);
    }
    EXPECT_FALSE(chordForKey(GDK_KEY_Shift_L, 0)) << "no character and not a named key";
    // F12 has a code above; F13 has none and no character to fall back on, so it makes no chord.
    EXPECT_FALSE(chordForKey(GDK_KEY_F13, 0));
}

TEST(KeyInput, KeyValuesAndKeyCodesMakeTheEncodersVirtualKeys)
{
    struct Case {
        // Keys with a name of their own are recognised by `keyval`; typing keys come from
        // `keycode`, the key's place on the keyboard. That is why GDK_KEY_a yields nothing with
        // key code 0, and why Caps Lock and Shift Lock differ on the same code 66.
        unsigned keyval;
        unsigned keycode;
        VirtualKey key;
    };
    // Typing keys are numbered 256 plus their USB HID usage, so A with usage 4 is 260. The key
    // codes are X11 ones, 8 above the kernel's: A is 30 there and 38 here.
    auto mainBlock = [](unsigned usage) { return static_cast<VirtualKey>(256 + usage); };
    Case const cases[] = {
        {GDK_KEY_Return, 36, VirtualKey::enter},
        {GDK_KEY_KP_Enter, 104, VirtualKey::keypadEnter},
        {GDK_KEY_ISO_Left_Tab, 23, VirtualKey::tab},
        {GDK_KEY_BackSpace, 22, VirtualKey::backspace},
        {GDK_KEY_Delete, 119, VirtualKey::deleteKey},
        {GDK_KEY_Escape, 9, VirtualKey::escape},
        {GDK_KEY_Page_Down, 117, VirtualKey::pageDown},
        {GDK_KEY_F12, 96, VirtualKey::f12},
        {GDK_KEY_KP_0, 90, VirtualKey::keypad0},
        {GDK_KEY_KP_9, 81, VirtualKey::keypad9},
        {GDK_KEY_KP_Separator, 129, VirtualKey::keypadEquals},
        {GDK_KEY_KP_Divide, 106, VirtualKey::keypadDivide},
        {GDK_KEY_Meta_R, 108, VirtualKey::rightAlt},
        {GDK_KEY_Super_L, 133, VirtualKey::leftSuper},
        {GDK_KEY_Caps_Lock, 66, VirtualKey::capsLock},
        {GDK_KEY_Shift_Lock, 66, VirtualKey::none},
        {GDK_KEY_a, 38, mainBlock(4)},
        {GDK_KEY_q, 24, mainBlock(20)},
        {GDK_KEY_1, 10, mainBlock(30)},
        {GDK_KEY_slash, 61, mainBlock(56)},
        {GDK_KEY_space, 65, mainBlock(44)},
        {GDK_KEY_less, 94, mainBlock(100)}, // the ISO key beside left Shift
        {GDK_KEY_bracketleft, 34, mainBlock(47)},
        {GDK_KEY_KP_Home, 79, VirtualKey::home}, // the keypad with Num Lock off
        {GDK_KEY_KP_Begin, 84, VirtualKey::keypadBegin},
        {GDK_KEY_KP_Next, 89, VirtualKey::pageDown},
        {GDK_KEY_KP_Delete, 91, VirtualKey::deleteKey},
        {GDK_KEY_Print, 107, VirtualKey::none}, // beyond the typing block
        {GDK_KEY_a, 0, VirtualKey::none},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(gdk_keyval_name(c.keyval));
        EXPECT_EQ(virtualKeyFor(c.keyval, c.keycode), c.key);
    }
    // Key codes whose usage lies outside the accepted ranges map to nothing.
    for (unsigned keycode : {22u, 23u, 36u, 37u, 50u, 95u, 96u})
        EXPECT_EQ(physicalPrintableKey(keycode), 0) << keycode;
}

TEST(KeyInput, KeypadEnterSendsTheApplicationKeypadForm)
{
    Runtime::ModeSnapshot modes;
    modes.applicationKeypad = 1;
    // Key code 0 will do, as the two Enter keys are told apart by their key value. Both carry the
    // same '\r', so a difference in output can come from the virtual key alone.
    auto encode = [&modes](unsigned keyval) {
        Runtime::KeyPress press;
        press.key = virtualKeyFor(keyval, 0);
        press.codePoint = '\r';
        std::array<char, 64> out {};
        Runtime::EncodedKey const encoded = Runtime::encodeKey(modes, press, out, nullptr);
        // A negative length would become a huge size_t; raised to 0 it gives an empty string, and
        // the comparison simply fails.
        return std::string(out.data(), static_cast<std::size_t>(std::max(encoded.length, 0)));
    };
    EXPECT_EQ(encode(GDK_KEY_KP_Enter), "\033OM");
    EXPECT_EQ(encode(GDK_KEY_Return), "\r");
}

TEST(KeyInput, KeypadNavigationKeysSendWhatTheKeysTheyStandForSend)
{
    struct Case {
        unsigned keyval;
        // For Home, End, the arrows and Begin, cursor-key mode turns ESC [ into ESC O. The keys
        // whose sequence ends in ~ send the same in both modes.
        std::string normal;
        std::string applicationCursor;
    };
    Case const cases[] = {
        {GDK_KEY_KP_Home, "\033[H", "\033OH"},     {GDK_KEY_KP_End, "\033[F", "\033OF"},
        {GDK_KEY_KP_Up, "\033[A", "\033OA"},       {GDK_KEY_KP_Down, "\033[B", "\033OB"},
        {GDK_KEY_KP_Left, "\033[D", "\033OD"},     {GDK_KEY_KP_Right, "\033[C", "\033OC"},
        {GDK_KEY_KP_Begin, "\033[E", "\033OE"},    {GDK_KEY_KP_Insert, "\033[2~", "\033[2~"},
        {GDK_KEY_KP_Delete, "\033[3~", "\033[3~"}, {GDK_KEY_KP_Prior, "\033[5~", "\033[5~"},
        {GDK_KEY_KP_Next, "\033[6~", "\033[6~"},
    };
    auto encode = [](unsigned keyval, Runtime::ModeSnapshot const& modes) {
        Runtime::KeyPress press;
        press.key = virtualKeyFor(keyval, 0);
        press.codePoint = gdk_keyval_to_unicode(keyval);
        std::array<char, 64> out {};
        Runtime::EncodedKey const encoded = Runtime::encodeKey(modes, press, out, nullptr);
        return std::string(out.data(), static_cast<std::size_t>(std::max(encoded.length, 0)));
    };
    Runtime::ModeSnapshot normal;
    Runtime::ModeSnapshot applicationCursor;
    applicationCursor.cursorKeys = 1;
    Runtime::ModeSnapshot applicationKeypad; // the keypad's application forms are for its digits
    applicationKeypad.applicationKeypad = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(gdk_keyval_name(c.keyval));
        EXPECT_EQ(encode(c.keyval, normal), c.normal);
        EXPECT_EQ(encode(c.keyval, applicationCursor), c.applicationCursor);
        EXPECT_EQ(encode(c.keyval, applicationKeypad), c.normal);
    }
}

TEST(KeyInput, AKeyWithControlOrAReleaseCarriesNoText)
{
    Runtime::KeyPress const plain = keyPressFor(0, GDK_KEY_a, 0, 0, KeyEventType::press);
    EXPECT_EQ(plain.textCount, 1);
    EXPECT_EQ(plain.text[0], U'a');
    EXPECT_EQ(keyPressFor(0, GDK_KEY_a, 0, control, KeyEventType::press).textCount, 0);
    EXPECT_EQ(keyPressFor(0, GDK_KEY_a, 0, 0, KeyEventType::release).textCount, 0);

    // Every key reported with its text: Control+A is the key and its modifiers alone.
    Runtime::ModeSnapshot modes;
    // 31 is 1 + 2 + 4 + 8 + 16, all five flags of the kitty keyboard protocol, among them event
    // types and the text that goes with a key.
    modes.kittyFlagsPrimary = 31;
    auto encode = [&modes](Runtime::KeyPress const& press) {
        std::array<char, 64> out {};
        Runtime::EncodedKey const encoded = Runtime::encodeKey(modes, press, out, nullptr);
        return std::string(out.data(), static_cast<std::size_t>(std::max(encoded.length, 0)));
    };
    // The fields are key, modifiers with event type, then text. 97 is 'a'; the modifier field is 1
    // plus the bits, so Control gives 1 + 4 = 5. Event type 1 is a press and 3 a release, and the
    // closing 97 appears just where the press carries text.
    EXPECT_EQ(encode(keyPressFor(0, GDK_KEY_a, 0, control, KeyEventType::press)), "\033[97;5:1u");
    EXPECT_EQ(encode(keyPressFor(0, GDK_KEY_a, 0, 0, KeyEventType::press)), "\033[97;1:1;97u");
    EXPECT_EQ(encode(keyPressFor(0, GDK_KEY_a, 0, 0, KeyEventType::release)), "\033[97;1:3u");
}

TEST(KeyInput, TheHeldModifierByteFollowsPressesReleasesAndTheState)
{
    using namespace HeldModifier;
    // Plain `control` still means the GDK mask in this test, so the byte's Control bit needs a
    // name of its own.
    constexpr std::uint8_t controlKey = HeldModifier::control;
    struct Step {
        unsigned keyval;
        unsigned state; // before the event, as GDK reports it
        KeyEventType type;
        std::uint8_t held;
    };
    // The state does not yet include the event, so the key itself has to be added or removed: the
    // first step has state 0 and yet sets leftShift, and the release of Control_R still has the
    // control bit in its state. Caps Lock is kept as switched on, not as held down: one press sets
    // it, the release leaves it, the next press clears it. Shift Lock adds nothing, and Meta
    // counts as Alt.
    Step const steps[] = {
        {GDK_KEY_Shift_L, 0, KeyEventType::press, leftShift},
        {GDK_KEY_Control_R, shift, KeyEventType::press, leftShift | controlKey},
        {GDK_KEY_Alt_R, shift | control, KeyEventType::press, leftShift | controlKey | rightAlt},
        {GDK_KEY_a, shift | control | alt, KeyEventType::press, leftShift | controlKey | rightAlt},
        {GDK_KEY_Control_R, shift | control | alt, KeyEventType::release, leftShift | rightAlt},
        // A release lost while unfocused: the next event's state repairs the byte.
        {GDK_KEY_b, 0, KeyEventType::press, 0},
        {GDK_KEY_Caps_Lock, 0, KeyEventType::press, capsLock},
        {GDK_KEY_Caps_Lock, GDK_LOCK_MASK, KeyEventType::release, capsLock},
        {GDK_KEY_Caps_Lock, GDK_LOCK_MASK, KeyEventType::press, 0},
        {GDK_KEY_Super_R, 0, KeyEventType::press, rightSuper},
        {GDK_KEY_Shift_Lock, super, KeyEventType::press, rightSuper},
        {GDK_KEY_Meta_L, super, KeyEventType::press, rightSuper | leftAlt},
    };
    // Carried from step to step, so the order of the table matters and a wrong byte can spoil the
    // steps after it.
    std::uint8_t held = 0;
    for (Step const& step : steps) {
        held = heldModifiersAfter(held, step.keyval, step.state, step.type);
        EXPECT_EQ(held, step.held) << gdk_keyval_name(step.keyval);
    }
}

TEST(KeyInput, ControlShiftLettersMatchInEitherCaseWhateverElseIsHeld)
{
    struct Case {
        unsigned keyval;
        unsigned state;
        // True needs Control and Shift both in the state; Alt on top makes no difference. GDK can
        // report either case of the letter, since Caps Lock changes it as well as Shift, hence the
        // rows for both c and C. The V row fails because the letter asked for is C.
        bool copies;
    };
    Case const cases[] = {
        {GDK_KEY_c, control | shift, true},
        {GDK_KEY_C, control | shift, true},
        {GDK_KEY_C, control | shift | alt, true},
        {GDK_KEY_c, control, false}, // Ctrl+C goes on to the encoder
        {GDK_KEY_C, shift, false},
        {GDK_KEY_v, control | shift, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(isControlShiftLetter(c.keyval, c.state, 'C'), c.copies) << gdk_keyval_name(c.keyval) << " " << c.state;
}

TEST(KeyInput, ZoomClampsToSixToNinetySixPoints)
{
    // Both ends belong to the range: 200 comes down to 96, 0 and -3 go up to 6, and 96, 6 and 13
    // stay as they are.
    struct Case {
        int asked;
        int zoomed;
    };
    for (Case const c : {Case {200, 96}, Case {0, 6}, Case {-3, 6}, Case {13, 13}, Case {96, 96}, Case {6, 6}})
        EXPECT_EQ(clampedZoomPoints(c.asked), c.zoomed) << c.asked;
}

} // namespace
} // namespace Halcyrune::Linux
