/*
 * Turns GTK key, input method and focus events into application actions or into bytes for the
 * active terminal pane. A press passes through a fixed chain in onKeyPressed, and the first step
 * that takes it ends the chain; what is left is encoded by sendKey, while text finished by the
 * input method arrives separately through onIMCommit. Both routes end in queueBytesForPane. The
 * steps share state kept on the pane (held modifiers, keys the child saw go down, the compose
 * sequence) and on the application (the preedit flag, the chord resolver). The held modifiers must
 * be updated for an event before that event is encoded.
 */
#include "linux/KeyInput.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "linux/App.h"
#include "linux/ClipboardReads.h"
#include "linux/CursorPresentation.h"
#include "linux/OutputLoop.h"
#include "linux/Palette.h"
#include "linux/PointerInput.h"
#include "linux/PointerLock.h"
#include "linux/ProcessWindow.h"
#include "linux/SearchBar.h"
#include "linux/VisiblePanes.h"
#include "linux/Window.h"
#include "preferences/KeyBindings.h"
#include "preferences/LiveStore.h"
#include "runtime/KeyEncoding.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/Snapshot.h"
#include "runtime/TerminalSession.h"
#include "vt/Modes.h"
#include "vt/Terminal.h"
#include "vt/UserDefinedKeys.h"

namespace Halcyrune::Linux {

namespace {

using Keys::KeyEventType;
using Keys::VirtualKey;

// True when at least one bit of the mask is set, so a combined mask asks for any of its modifiers
// and not for all of them.
bool has(unsigned state, unsigned mask)
{
    return (state & mask) != 0;
}

// Shift, Alt and Control as the bindings and the encoder count them.
std::uint32_t chordModifiers(unsigned state)
{
    // The lock bits are left out, so a chord compares equal whether Caps Lock is on or off.
    return (has(state, GDK_SHIFT_MASK) ? Keys::Modifier::shift : 0) | (has(state, GDK_ALT_MASK) ? Keys::Modifier::alt : 0)
           | (has(state, GDK_CONTROL_MASK) ? Keys::Modifier::control : 0)
           | (has(state, GDK_SUPER_MASK) ? Keys::Modifier::super : 0);
}

// A key that a chord names by a fixed code instead of by the character it types.
struct NamedChord {
    unsigned keyval;
    std::uint32_t code;
};

// chordForKey searches this table before it asks for a character. Return and keypad Enter share
// 0x0D and the two Tab key values share 0x09, so a binding cannot tell them apart; Shift+Tab,
// which commonly arrives as ISO_Left_Tab, still matches as Tab plus Shift.
constexpr NamedChord namedChords[] = {
    {GDK_KEY_Return, 0x0D}, {GDK_KEY_KP_Enter, 0x0D}, {GDK_KEY_Tab, 0x09}, {GDK_KEY_ISO_Left_Tab, 0x09},
    {GDK_KEY_BackSpace, 0x7F}, {GDK_KEY_Escape, 0x1B}, {GDK_KEY_Insert, 0xE004}, {GDK_KEY_Delete, 0xE005},
    {GDK_KEY_Left, 0xE006}, {GDK_KEY_Right, 0xE007}, {GDK_KEY_Up, 0xE008}, {GDK_KEY_Down, 0xE009},
    {GDK_KEY_Page_Up, 0xE00A}, {GDK_KEY_Page_Down, 0xE00B}, {GDK_KEY_Home, 0xE00C}, {GDK_KEY_End, 0xE00D},
};

// Ties a GDK key value to the key the encoder knows; several key values may name the same key.
struct NamedKey {
    unsigned keyval;
    VirtualKey key;
};

// Unlike namedChords, this table keeps keypad Enter apart from Return, because the encoder may
// have to send different bytes for the two. The modifier keys must stay listed here:
// forwardModifierKeyEvent looks them up without a key code, so no other path would find them.
constexpr NamedKey namedKeys[] = {
    {GDK_KEY_Return, VirtualKey::enter}, {GDK_KEY_KP_Enter, VirtualKey::keypadEnter},
    {GDK_KEY_Tab, VirtualKey::tab}, {GDK_KEY_ISO_Left_Tab, VirtualKey::tab},
    {GDK_KEY_BackSpace, VirtualKey::backspace}, {GDK_KEY_Delete, VirtualKey::deleteKey},
    {GDK_KEY_Escape, VirtualKey::escape}, {GDK_KEY_Insert, VirtualKey::insert}, {GDK_KEY_Left, VirtualKey::left},
    {GDK_KEY_Right, VirtualKey::right}, {GDK_KEY_Up, VirtualKey::up}, {GDK_KEY_Down, VirtualKey::down},
    {GDK_KEY_Home, VirtualKey::home}, {GDK_KEY_End, VirtualKey::end}, {GDK_KEY_Page_Up, VirtualKey::pageUp},
    {GDK_KEY_Page_Down, VirtualKey::pageDown}, {GDK_KEY_KP_Decimal, VirtualKey::keypadDecimal},
    {GDK_KEY_KP_Divide, VirtualKey::keypadDivide}, {GDK_KEY_KP_Multiply, VirtualKey::keypadMultiply},
    {GDK_KEY_KP_Subtract, VirtualKey::keypadSubtract}, {GDK_KEY_KP_Add, VirtualKey::keypadAdd},
    {GDK_KEY_KP_Equal, VirtualKey::keypadEquals}, {GDK_KEY_KP_Separator, VirtualKey::keypadEquals},
    {GDK_KEY_Shift_L, VirtualKey::leftShift}, {GDK_KEY_Shift_R, VirtualKey::rightShift},
    {GDK_KEY_Control_L, VirtualKey::leftControl}, {GDK_KEY_Control_R, VirtualKey::rightControl},
    {GDK_KEY_Alt_L, VirtualKey::leftAlt}, {GDK_KEY_Meta_L, VirtualKey::leftAlt}, {GDK_KEY_Alt_R, VirtualKey::rightAlt},
    {GDK_KEY_Meta_R, VirtualKey::rightAlt}, {GDK_KEY_Super_L, VirtualKey::leftSuper},
    {GDK_KEY_Super_R, VirtualKey::rightSuper}, {GDK_KEY_Caps_Lock, VirtualKey::capsLock},
    // The keypad with Num Lock off sends what the keys it stands for send.
    {GDK_KEY_KP_Home, VirtualKey::home}, {GDK_KEY_KP_End, VirtualKey::end}, {GDK_KEY_KP_Left, VirtualKey::left},
    {GDK_KEY_KP_Right, VirtualKey::right}, {GDK_KEY_KP_Up, VirtualKey::up}, {GDK_KEY_KP_Down, VirtualKey::down},
    {GDK_KEY_KP_Page_Up, VirtualKey::pageUp}, {GDK_KEY_KP_Page_Down, VirtualKey::pageDown},
    {GDK_KEY_KP_Insert, VirtualKey::insert}, {GDK_KEY_KP_Delete, VirtualKey::deleteKey},
    {GDK_KEY_KP_Begin, VirtualKey::keypadBegin},
};

// X11 key codes 10 to 61 of the main typing block (evdev + 8) to USB HID usages; 0 where none.
constexpr std::array<std::uint8_t, 52> typingBlockUsages = {
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 45, 46, // 10-21: 1 to 0, minus, equals
    0,  0,                                          // 22-23: BackSpace, Tab
    20, 26, 8,  21, 23, 28, 24, 12, 18, 19,         // 24-33: Q to P
    47, 48, 0,  0,                                  // 34-37: brackets, Return, Control
    4,  22, 7,  9,  10, 11, 13, 14, 15,             // 38-46: A to L
    51, 52, 53, 0,  49,                             // 47-51: semicolon, quote, grave, Shift, backslash
    29, 27, 6,  25, 5,  17, 16, 54, 55, 56,         // 52-61: Z to slash
};

// The modifier key's own bit in the held byte; Caps Lock and Shift Lock have none.
std::uint8_t heldBitOf(unsigned keyval)
{
    // Shift, Alt and Super keep left and right apart, while both Control keys share one bit. Meta
    // counts as the Alt of the same side.
    switch (keyval) {
    case GDK_KEY_Shift_L: return HeldModifier::leftShift;
    case GDK_KEY_Shift_R: return HeldModifier::rightShift;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return HeldModifier::control;
    case GDK_KEY_Meta_L:
    case GDK_KEY_Alt_L: return HeldModifier::leftAlt;
    case GDK_KEY_Meta_R:
    case GDK_KEY_Alt_R: return HeldModifier::rightAlt;
    case GDK_KEY_Super_L: return HeldModifier::leftSuper;
    case GDK_KEY_Super_R: return HeldModifier::rightSuper;
    default: return 0;
    }
}

// Caps Lock has to be named here because heldBitOf gives 0 for it.
bool isReportedModifierKey(unsigned keyval)
{
    return heldBitOf(keyval) != 0 || keyval == GDK_KEY_Caps_Lock;
}

// Keys that only change what other keys type: Shift to Hyper with the locks, and the ISO level and
// group shifts, latches and locks.
bool isModifierOnlyKey(unsigned keyval)
{
    // The key values from Shift_L to Hyper_R are contiguous, so the first range also covers
    // Control, Caps Lock, Shift Lock, Meta, Alt and Super.
    return (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) || keyval == GDK_KEY_Num_Lock
           || keyval == GDK_KEY_Mode_switch || (keyval >= GDK_KEY_ISO_Lock && keyval <= GDK_KEY_ISO_Level5_Lock);
}

// A pane without a session yields default modes, so callers need no session check of their own
// before they test a mode.
Runtime::ModeSnapshot paneModes(LinuxPane const& pane)
{
    return pane.session ? pane.session->runtime().readSnapshot().modes : Runtime::ModeSnapshot {};
}

// The base character of the key in the layout group the pressed key value lies in.
std::uint32_t baseCodePoint(unsigned keyval, unsigned keycode, std::uint32_t codePoint)
{
    // The keymap lists an entry for each group and level of the key. The first pass finds the
    // group that holds the pressed value, the second takes that group's level 0. With Shift+A on a
    // Latin layout the value 'A' is found at level 1, and level 0 of the same group gives 'a',
    // 0x61.
    std::uint32_t base = 0;
    GdkDisplay* const display = gdk_display_get_default();
    GdkKeymapKey* keys = nullptr;
    unsigned* keyvals = nullptr;
    int count = 0;
    if (keycode && display && gdk_display_map_keycode(display, keycode, &keys, &keyvals, &count)) {
        // Group 0 stands when the pressed value is not among the key's entries.
        int group = 0;
        for (int i = 0; i < count; ++i)
            if (keyvals[i] == keyval) {
                group = keys[i].group;
                break;
            }
        for (int i = 0; i < count; ++i)
            if (keys[i].group == group && keys[i].level == 0) {
                base = gdk_keyval_to_unicode(keyvals[i]);
                break;
            }
        // GDK allocates both arrays for the caller, so each has to be freed once the base
        // character is read.
        g_free(keys);
        g_free(keyvals);
    } else {
        // Without a key code, a display or a keymap entry, the pressed value itself is the best
        // base there is.
        base = gdk_keyval_to_unicode(keyval);
    }
    // A level 0 value that types no character gives 0, and then the typed code point serves as the
    // base.
    return base ? base : codePoint;
}

// Encodes the press for the pane with its published modes and user-defined keys, and queues the bytes.
bool encodeAndQueue(LinuxPane& pane, Runtime::KeyPress const& press)
{
    // False means that nothing was encoded, and the callers then let the key go on to the next
    // step. True means the bytes were handed over; the result of queueBytesForPane is not looked
    // at.
    if (!pane.session)
        return false;
    Runtime::TerminalRuntime& runtime = pane.session->runtime();
    Runtime::ModeSnapshot const modes = runtime.readSnapshot().modes;
    // The user-defined keys are read only when the modes say that some exist. The optional lives
    // to the end of the function because the encoder is given a pointer into it.
    std::optional<VT::UserDefinedKeys> userKeys;
    if (modes.userDefinedKeyCount != 0)
        userKeys = runtime.readUserDefinedKeys();
    std::array<char, 64> out {};
    Runtime::EncodedKey const encoded = Runtime::encodeKey(modes, press, out, userKeys ? &*userKeys : nullptr);
    // Keys that have no encoding in the current modes end here.
    if (encoded.length < 1)
        return false;
    queueBytesForPane(pane, std::string_view(out.data(), static_cast<std::size_t>(encoded.length)));
    return true;
}

// Remembers up to eight keys whose press was sent to the child, so that onKeyReleased encodes a
// release only for those. Key code 0 marks a free slot and therefore cannot be stored. Auto-repeat
// presses find their code already present and change nothing.
void noteKeyDownForChild(LinuxPane& pane, unsigned keycode)
{
    if (keycode == 0)
        return;
    std::array<unsigned, 8>& down = pane.keysDownForChild;
    if (std::find(down.begin(), down.end(), keycode) != down.end())
        return;
    // With all eight slots taken, a ninth key overwrites the first slot, and the key that was
    // there gets no release report.
    auto const slot = std::find(down.begin(), down.end(), 0u);
    *(slot != down.end() ? slot : down.begin()) = keycode;
}

// Whether the key's press went to the child; forgets it either way.
bool takeKeyDownForChild(LinuxPane& pane, unsigned keycode)
{
    // A search for 0 would find a free slot, which is why the test below turns key code 0 away
    // even when the search succeeds.
    auto const found = std::find(pane.keysDownForChild.begin(), pane.keysDownForChild.end(), keycode);
    if (keycode == 0 || found == pane.keysDownForChild.end())
        return false;
    *found = 0;
    return true;
}

// A key makes a blinking caret solid. A frame is asked for only when that changes how the caret looks:
// a frame drawn for nothing as the key goes out would take the frame slot its echo is to be drawn in.
void stampActivity(App& application)
{
    // The monotonic clock counts microseconds and the blink time is in milliseconds, so
    // multiplying by 500 gives half a period: a blink time of 1200 puts the epoch 600,000
    // microseconds ahead.
    std::int64_t const now = g_get_monotonic_time();
    application.lastCaretActivity = now;
    // Half a blink period ahead: the caret stays solid while keys arrive.
    application.caretBlinkEpoch = now + static_cast<std::int64_t>(application.caretBlinkTime) * 500;
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return;
    // The terminal pointer comes from this read object, so the object has to outlive the opacity
    // comparison below.
    PaneTerminalRead const read(*pane);
    Terminal const* const terminal = read.terminal();
    // Without a terminal there is no opacity to compare, and a frame is asked for in any case.
    if (!terminal || caretBlinkPhase(terminal, now).opacity != pane->presentedCaretOpacity)
        requestRepaint(repaintForContent);
}

// The echo of the bytes brings their frame; the view only needs one of its own when it moves back to the
// live screen or a composition in progress goes away.
void queueAndSnap(LinuxPane& pane, std::string_view bytes)
{
    // This has to be worked out before viewOffset is cleared on the next line, or a scrolled-back
    // view would look as if it had not moved and would get no frame.
    bool const viewMoves = pane.viewOffset != 0 || app().imPreeditShown;
    pane.viewOffset = 0;
    queueBytesForPane(pane, bytes);
    if (viewMoves)
        requestRepaint(repaintForContent);
}

void queueCodePoint(LinuxPane& pane, std::uint32_t codePoint)
{
    // Six bytes is the most g_unichar_to_utf8 may write. It adds no terminating zero, so the view
    // is built from the returned length.
    char utf8[6];
    int const length = g_unichar_to_utf8(codePoint, utf8);
    queueAndSnap(pane, std::string_view(utf8, static_cast<std::size_t>(length)));
}

// Feeds the chord to the resolver and reports whether the key is used up. Nothing is taken before
// loadKeyBindings has created the resolver, nor for a key that has no chord.
bool runBindings(App& application, std::optional<Input::KeyChord> const& chord)
{
    if (!application.chordResolver || !chord)
        return false;
    Input::BindingAction action;
    switch (application.chordResolver->feed(*chord, action)) {
    // The opening chord of a longer binding is used up too, so it is not typed into the terminal
    // while the rest is awaited.
    case Input::ChordResult::pending: return true;
    case Input::ChordResult::complete: executeBindingAction(action); return true;
    default: return false;
    }
}

// Whether the compose step took the key; a cancelled sequence lets the key go on.
bool runCompose(LinuxPane& pane, unsigned keyval, std::optional<Input::KeyChord> const& chord)
{
    // Compose stands aside while the program has the key position mode on, as
    // filteredByInputMethod does, so that the program gets the keys themselves.
    if (!pane.composeKey || paneModes(pane).keyPositions != 0)
        return false;
    // Tested before the active check, so pressing the compose key in the middle of a sequence
    // begins a new one.
    if (chord && *chord == *pane.composeKey) {
        pane.compose.begin();
        return true;
    }
    // Shift for the next character of the sequence neither ends it nor joins it.
    if (!pane.compose.active || isModifierOnlyKey(keyval))
        return false;
    std::uint32_t const codePoint = gdk_keyval_to_unicode(keyval);
    // A key without a character, such as an arrow, drops the sequence and then does its normal
    // work.
    if (codePoint == 0) {
        pane.compose.reset();
        return false;
    }
    // A character that matches no sequence is swallowed, not typed. The composed character goes
    // straight to the pane and passes neither the encoder nor the input method.
    switch (pane.compose.feed(codePoint)) {
    case Input::ComposeResult::waiting:
    case Input::ComposeResult::noMatch: return true;
    case Input::ComposeResult::composed: queueCodePoint(pane, pane.compose.composed); return true;
    default: return false;
    }
}

void scrollByScreen(LinuxPane& pane, int direction)
{
    // A step is one row less than the pane, so one row stays in sight as a guide: 24 rows scroll
    // by 23. Panes of fewer than 3 rows count as 2, so the step is at least 1.
    int const rows = pane.rows < 3 ? 2 : pane.rows;
    // A positive direction moves further back into the scrollback. The sum may leave the valid
    // range until clampViewOffset brings it back.
    pane.viewOffset += direction * (rows - 1);
    clampViewOffset(pane);
    requestRepaint(repaintForContent);
}

// Rebuilding the tab strip or the split widgets can leave the keyboard focus on the menu button, which
// would then own the keys: the pane that is now active takes it back.
void focusActivePicture()
{
    App& application = app();
    if (application.window && application.activePicture)
        gtk_widget_grab_focus(application.activePicture);
}

bool runPaneShortcut(unsigned keyval, unsigned state);

// The shortcuts that hold Control; false when none matched.
bool runControlShortcuts(unsigned keyval, unsigned state)
{
    // Focus is restored only after a match, so a key that goes on through the chain leaves the
    // focus where it was.
    if (!runPaneShortcut(keyval, state))
        return false;
    focusActivePicture();
    return true;
}

// The caller has already checked Control. The zoom keys are tested first and without regard to
// Shift or Alt, so both plus and equal enlarge the font, whichever of them the layout puts behind
// Shift.
bool runPaneShortcut(unsigned keyval, unsigned state)
{
    App& application = app();
    switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: applyFontZoom(application.fontSize + 1); return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: applyFontZoom(application.fontSize - 1); return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: applyFontZoom(application.configuredFontSize); return true;
    default: break;
    }
    if (has(state, GDK_SHIFT_MASK)) {
        if (isControlShiftLetter(keyval, state, 'T')) {
            newTab();
            return true;
        }
        if (isControlShiftLetter(keyval, state, 'W')) {
            closeFocusedPaneUX();
            return true;
        }
        // The vertical divider puts the new pane beside the focused one; the horizontal stacks them.
        if (isControlShiftLetter(keyval, state, 'E')) {
            splitFocusedPaneUX(Panes::Orientation::vertical);
            return true;
        }
        if (isControlShiftLetter(keyval, state, 'D')) {
            splitFocusedPaneUX(Panes::Orientation::horizontal);
            return true;
        }
        if (isControlShiftLetter(keyval, state, 'Z')) {
            toggleZoomUX();
            return true;
        }
    }
    // Control+Shift with Up or Down never gets here, even with Alt held, because
    // runBuiltInShortcuts takes it for prompt jumps first.
    if (has(state, GDK_ALT_MASK)) {
        switch (keyval) {
        case GDK_KEY_Left: moveFocusUX(Panes::Direction::left); return true;
        case GDK_KEY_Right: moveFocusUX(Panes::Direction::right); return true;
        case GDK_KEY_Up: moveFocusUX(Panes::Direction::up); return true;
        case GDK_KEY_Down: moveFocusUX(Panes::Direction::down); return true;
        default: break;
        }
    }
    // Shift is excluded so that Control+Shift+Page Up and Page Down fall through to the scrolling
    // in runBuiltInShortcuts.
    if (!has(state, GDK_SHIFT_MASK) && (keyval == GDK_KEY_Page_Up || keyval == GDK_KEY_Page_Down)) {
        switchTabRelative(keyval == GDK_KEY_Page_Up ? -1 : 1);
        return true;
    }
    return false;
}

// The pane may be null; only the scrolling at the end needs one. User bindings run earlier in
// onKeyPressed, so a chord that the user has bound hides the shortcut given here.
bool runBuiltInShortcuts(LinuxPane* pane, unsigned keyval, unsigned state)
{
    App& application = app();
    if (isControlShiftLetter(keyval, state, 'V')) {
        // The chord is used up even without a window, so it does not reach the child as a typed
        // key.
        if (application.window)
            pasteClipboard(gtk_widget_get_clipboard(application.window), ClipboardBuffer::clipboard);
        return true;
    }
    if (isControlShiftLetter(keyval, state, 'C')) {
        PAL::clipboardSetText(selectionText());
        return true;
    }
    if (isControlShiftLetter(keyval, state, 'F')) {
        // The window's "find" action opens the search bar, as the menu's "Find…" does.
        if (application.application)
            g_action_group_activate_action(G_ACTION_GROUP(application.application), "find", nullptr);
        return true;
    }
    if (isControlShiftLetter(keyval, state, 'I')) {
        toggleProcessInspector();
        return true;
    }
    if (isControlShiftLetter(keyval, state, 'A')) {
        selectAll();
        return true;
    }
    if (keyval == GDK_KEY_F11) {
        toggleFullscreen();
        return true;
    }
    if (isControlShiftLetter(keyval, state, 'K')) {
        clearBufferAction();
        return true;
    }
    if (isControlShiftLetter(keyval, state, 'L')) {
        clearToPreviousPrompt();
        return true;
    }
    bool const controlShift = has(state, GDK_CONTROL_MASK) && has(state, GDK_SHIFT_MASK);
    if (controlShift && (keyval == GDK_KEY_Up || keyval == GDK_KEY_Down)) {
        jumpToPrompt(keyval == GDK_KEY_Up ? -1 : 1);
        return true;
    }
    if (has(state, GDK_CONTROL_MASK) && runControlShortcuts(keyval, state))
        return true;
    // Page Up passes 1 because a larger view offset lies further back in the scrollback.
    if (pane && has(state, GDK_SHIFT_MASK) && (keyval == GDK_KEY_Page_Up || keyval == GDK_KEY_Page_Down)) {
        scrollByScreen(*pane, keyval == GDK_KEY_Page_Up ? 1 : -1);
        return true;
    }
    return false;
}

// Mode 1011: a key press brings a scrolled-back view to the live screen.
void snapToLiveScreenOnKey(LinuxPane& pane)
{
    if (!pane.session)
        return;
    // The scope must stay open for as long as the terminal pointer taken from the link is in use.
    Runtime::TerminalSession::ModelReadScope scope(*pane.session);
    Terminal* const terminal = pane.session->paneLink().view().terminal;
    if (terminal && terminal->snapOnKey)
        pane.viewOffset = 0;
}

// A key that the program's modes want encoded (every key reported, modifyOtherKeys, the application
// keypad) goes to the encoder before the input method sees it; while the input method shows a sequence
// in progress (a dead key, its own compose) the key is the sequence's and goes on to the input method.
bool sendClaimedKey(App const& application, LinuxPane& pane, unsigned keyval, unsigned keycode, unsigned state)
{
    // This test comes first so that a key belonging to a composition is never encoded as well as
    // composed.
    if (application.imPreeditShown)
        return false;
    Runtime::KeyPress const press = keyPressFor(pane.heldModifiers, keyval, keycode, state, KeyEventType::press);
    if (!Runtime::encoderClaimsTypedKey(paneModes(pane), press))
        return false;
    snapToLiveScreenOnKey(pane);
    if (!encodeAndQueue(pane, press))
        return false;
    // Noted only after the press was encoded, so the child is not sent the release of a key it
    // never saw pressed.
    noteKeyDownForChild(pane, keycode);
    return true;
}

// True means the input method has the key, and any text it makes of it comes back later through
// onIMCommit. Keys with Alt but not Super skip it and reach the encoder through sendKey instead.
bool filteredByInputMethod(App& application, LinuxPane* pane, GtkEventControllerKey* controller, unsigned state)
{
    bool const altWithoutSuper = has(state, GDK_ALT_MASK) && !has(state, GDK_SUPER_MASK);
    if (altWithoutSuper || !application.imContext || !controller)
        return false;
    if (pane && paneModes(*pane).keyPositions != 0)
        return false;
    // The filter needs the GDK event itself, not the key value. Without a current event the key
    // counts as not filtered.
    GdkEvent* const event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    return event && gtk_im_context_filter_keypress(application.imContext, event);
}

// A printable key without Control, Alt or Super while the pane's Tektronix crosshair is up answers it.
bool answersGraphicInput(LinuxPane& pane, unsigned keyval, unsigned state)
{
    // One bit out of the three is enough to rule the key out.
    if (!pane.session || has(state, GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))
        return false;
    // The published snapshot spares every other key the model lock.
    if (!pane.session->runtime().readSnapshot().tektronixActive)
        return false;
    return pane.session->tektronixKey(gdk_keyval_to_unicode(keyval));
}

void reportFocus(LinuxPane& pane, bool focused)
{
    if (!pane.session)
        return;
    // The new focus state is set before the flush, so replies that the change gives rise to can
    // leave at once.
    pane.session->paneLink().setFocus(focused ? Modes::FocusState::focused : Modes::FocusState::unfocused);
    Runtime::TerminalSession::ModelReadScope scope(*pane.session);
    pane.session->runtime().flushReplies();
}

} // namespace

// Builds the form in which keys are compared with bindings. Named keys come first, then function
// keys, then the lowercase character. Letter case is dropped while Shift stays in the modifiers:
// Control+Shift+T arrives as 'T' and becomes 't', 0x74, with control and shift set.
std::optional<Input::KeyChord> chordForKey(unsigned keyval, unsigned state)
{
    std::uint32_t const modifiers = chordModifiers(state);
    for (NamedChord const& named : namedChords)
        if (named.keyval == keyval)
            return Input::KeyChord {named.code, modifiers};
    // The function key values are contiguous, so F5 becomes 0xE014 + 4 = 0xE018.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
        return Input::KeyChord {0xE014 + (keyval - GDK_KEY_F1), modifiers};
    std::uint32_t code = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    if (code >= 'A' && code <= 'Z')
        code += 'a' - 'A';
    // Bare modifier keys end here. Without a chord they are not fed to the resolver, so pressing
    // Shift between two chords does not disturb a pending binding.
    if (code == 0)
        return std::nullopt;
    return Input::KeyChord {code, modifiers};
}

// Gives the USB HID usage of a key by its place on the keyboard, whatever the layout types there,
// or 0 for keys outside the set. Key code 38 reads entry 28 of the table and gives 4, the usage of
// the A key.
std::uint16_t physicalPrintableKey(unsigned keycode)
{
    std::uint16_t usage = 0;
    if (keycode >= 10 && keycode < 10 + typingBlockUsages.size())
        usage = typingBlockUsages[keycode - 10];
    else if (keycode == 65)
        usage = 44;
    else if (keycode == 66)
        usage = 57;
    else if (keycode == 94)
        usage = 100;
    // Usages 40 to 43 are Return, Escape, Backspace and Tab, which virtualKeyFor finds by key
    // value instead. Usage 100 lies outside both ranges, so key code 94 is let through by name.
    bool const accepted = (usage >= 4 && usage <= 39) || (usage >= 44 && usage <= 57) || keycode == 94;
    return accepted ? usage : 0;
}

// Keys with a function of their own are found by key value, and the rest by position. On a French
// layout the key at code 24 types 'a' but still yields mainBlock + 20, the position of Q.
Keys::VirtualKey virtualKeyFor(unsigned keyval, unsigned keycode)
{
    for (NamedKey const& named : namedKeys)
        if (named.keyval == keyval)
            return named.key;
    // This counts on f1 to f12 being consecutive in VirtualKey: F3 becomes f1 + 2. The keypad
    // digits below need the same of keypad0 to keypad9.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
        return static_cast<VirtualKey>(static_cast<unsigned>(VirtualKey::f1) + (keyval - GDK_KEY_F1));
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return static_cast<VirtualKey>(static_cast<unsigned>(VirtualKey::keypad0) + (keyval - GDK_KEY_KP_0));
    // Where Shift Lock sits on key code 66, the position lookup below would report it as Caps
    // Lock.
    if (keyval == GDK_KEY_Shift_Lock)
        return VirtualKey::none;
    std::uint16_t const usage = physicalPrintableKey(keycode);
    return usage ? static_cast<VirtualKey>(static_cast<unsigned>(VirtualKey::mainBlock) + usage) : VirtualKey::none;
}

// GDK's state describes the modifiers just before the event, so the byte is first trimmed to what
// the state still shows and the key of this event is applied afterwards. Pressing left Shift alone
// arrives without the Shift bit: both Shift bits are cleared, then leftShift is set. The trimming
// also drops a modifier whose release went unseen.
std::uint8_t heldModifiersAfter(std::uint8_t held, unsigned keyval, unsigned state, KeyEventType type)
{
    if (!has(state, GDK_SHIFT_MASK))
        held &= ~(HeldModifier::leftShift | HeldModifier::rightShift);
    if (!has(state, GDK_CONTROL_MASK))
        held &= ~HeldModifier::control;
    if (!has(state, GDK_ALT_MASK))
        held &= ~(HeldModifier::leftAlt | HeldModifier::rightAlt);
    if (!has(state, GDK_SUPER_MASK))
        held &= ~(HeldModifier::leftSuper | HeldModifier::rightSuper);
    // Caps Lock follows the state in both directions, since heldBitOf has no bit for it.
    held = has(state, GDK_LOCK_MASK) ? held | HeldModifier::capsLock : held & ~HeldModifier::capsLock;
    if (type == KeyEventType::release)
        return static_cast<std::uint8_t>(held & ~heldBitOf(keyval));
    // The state still shows the lock as it was before this press, so the bit is flipped to what
    // the press makes of it.
    if (keyval == GDK_KEY_Caps_Lock)
        held ^= HeldModifier::capsLock;
    return static_cast<std::uint8_t>(held | heldBitOf(keyval));
}

// Clearing bit 0x20 folds lowercase to uppercase, 'v' 0x76 to 'V' 0x56, so Caps Lock makes no
// difference. The letter passed in must be a capital. Alt and Super are not ruled out.
bool isControlShiftLetter(unsigned keyval, unsigned state, char upperLetter)
{
    return has(state, GDK_CONTROL_MASK) && has(state, GDK_SHIFT_MASK)
           && (keyval & ~0x20u) == static_cast<unsigned>(upperLetter);
}

// The menu has the keys while its popover is showing, and also while the focus is on the button or
// on a widget inside it.
bool doesMenuOwnKeys()
{
    App& application = app();
    GtkWidget* const button = application.menuButton;
    if (!button)
        return false;
    GtkPopover* const popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(button));
    if (popover && gtk_widget_get_visible(GTK_WIDGET(popover)))
        return true;
    GtkWidget* const focus = application.window ? gtk_root_get_focus(GTK_ROOT(application.window)) : nullptr;
    return focus && (focus == button || gtk_widget_is_ancestor(focus, button));
}

// TRUE stops the event here and FALSE lets it travel on to the focused widget. The order of the
// steps is their precedence, so moving one changes which feature wins a key that two of them want.
int onKeyPressed(GtkEventControllerKey* controller, unsigned keyval, unsigned keycode, unsigned state, void*)
{
    // The window's controller runs before the focused widget's: the menu and the search entry keep theirs.
    if (doesMenuOwnKeys() || isFocusInSearchEntry(app()))
        return FALSE;
    App& application = app();
    stampActivity(application);
    LinuxPane* const pane = activePane();
    // Done before any step that encodes, because keyPressFor and forwardModifierKeyEvent read the
    // byte from the pane.
    if (pane)
        pane->heldModifiers = heldModifiersAfter(pane->heldModifiers, keyval, state, KeyEventType::press);
    updateHoverCursorForControl(keyval, state, true);
    notePointerLockChordFromKeyEvent(keyval, state, KeyEventType::press);
    // A pane kept open after its child ended waits for any key but a bare modifier to close.
    if (pane && !isReportedModifierKey(keyval) && closeHeldPane(*pane))
        return TRUE;

    std::optional<Input::KeyChord> const chord = chordForKey(keyval, state);
    if (chord && offerKeyToBeam(chord->key, chord->modifiers, gdk_keyval_to_unicode(keyval)))
        return TRUE;
    if (runBindings(application, chord))
        return TRUE;
    if (pane && runCompose(*pane, keyval, chord))
        return TRUE;
    if (runBuiltInShortcuts(pane, keyval, state))
        return TRUE;
    // False when the encoder has nothing to send for the bare modifier, which then goes on to the
    // input method like other keys.
    if (forwardModifierKeyEvent(keyval, state, KeyEventType::press))
        return TRUE;
    if (pane && answersGraphicInput(*pane, keyval, state))
        return TRUE;
    // This has to come before the input method, which could otherwise turn the key into plain text
    // that the program asked to have encoded.
    if (pane && sendClaimedKey(application, *pane, keyval, keycode, state))
        return TRUE;
    if (filteredByInputMethod(application, pane, controller, state))
        return TRUE;
    // With no pane to type into, the key is left to the focused widget.
    if (!pane)
        return FALSE;
    snapToLiveScreenOnKey(*pane);
    return sendKey(keyval, keycode, state);
}

void onKeyReleased(GtkEventControllerKey*, unsigned keyval, unsigned keycode, unsigned state, void*)
{
    LinuxPane* const pane = activePane();
    // Unlike a press, a release updates the byte before the menu check, so a modifier let go while
    // the menu is open does not stay marked as held.
    if (pane)
        pane->heldModifiers = heldModifiersAfter(pane->heldModifiers, keyval, state, KeyEventType::release);
    updateHoverCursorForControl(keyval, state, false);
    notePointerLockChordFromKeyEvent(keyval, state, KeyEventType::release);
    if (doesMenuOwnKeys())
        return;
    if (forwardModifierKeyEvent(keyval, state, KeyEventType::release))
        return;
    // The release of a key whose press the child had; the encoder decides whether its protocol reports it.
    if (pane && takeKeyDownForChild(*pane, keycode))
        encodeAndQueue(*pane, keyPressFor(pane->heldModifiers, keyval, keycode, state, KeyEventType::release));
}

// Gathers all the encoder needs to know about one event. The held byte must already include this
// event.
Runtime::KeyPress keyPressFor(std::uint8_t held, unsigned keyval, unsigned keycode, unsigned state, KeyEventType type)
{
    Runtime::KeyPress press;
    // The chord modifiers fill the low bits and the held byte is shifted to bits 8 to 15, so a
    // held value of 0x01 adds 0x0100. Super is taken out of the low bits and shows only through
    // its left and right held bits, yet it still counts for hasModifiers.
    press.modifiers = (chordModifiers(state) & ~Keys::Modifier::super) | (std::uint32_t(held) << 8);
    press.hasModifiers = chordModifiers(state) != 0;
    press.key = virtualKeyFor(keyval, keycode);
    press.codePoint = gdk_keyval_to_unicode(keyval);
    // With Control the key types a control character, not text; a release types nothing.
    if (press.codePoint != 0 && !has(state, GDK_CONTROL_MASK) && type == KeyEventType::press) {
        press.text[0] = press.codePoint;
        press.textCount = 1;
    }
    press.baseCodePoint = baseCodePoint(keyval, keycode, press.codePoint);
    press.eventType = type;
    return press;
}

// The last step for a press: it encodes for the active pane and notes the key for its later
// release. False tells GTK that the key was not used.
bool sendKey(unsigned keyval, unsigned keycode, unsigned state)
{
    LinuxPane* const pane = activePane();
    if (!pane || !encodeAndQueue(*pane, keyPressFor(pane->heldModifiers, keyval, keycode, state, KeyEventType::press)))
        return false;
    noteKeyDownForChild(*pane, keycode);
    return true;
}

// Reports a modifier key as an event of its own. False covers other keys, a missing pane and modes
// in which the encoder sends nothing for a modifier.
bool forwardModifierKeyEvent(unsigned keyval, unsigned state, KeyEventType type)
{
    if (!isReportedModifierKey(keyval))
        return false;
    LinuxPane* const pane = activePane();
    if (!pane)
        return false;
    Runtime::KeyPress press;
    // Key code 0 is enough, since every key that passes the test above is listed in namedKeys.
    press.key = virtualKeyFor(keyval, 0);
    // Super and Caps Lock stay in the low bits here, unlike in keyPressFor. On a first Shift press
    // the state does not show Shift yet, so only the held byte carries it and makes hasModifiers
    // true.
    press.modifiers = chordModifiers(state) | (has(state, GDK_LOCK_MASK) ? Keys::Modifier::capsLock : 0)
                      | (std::uint32_t(pane->heldModifiers) << 8);
    press.hasModifiers = press.modifiers != 0;
    press.eventType = type;
    return encodeAndQueue(*pane, press);
}

void onIMCommit(GtkIMContext*, char const* text, void*)
{
    if (!text || !*text)
        return;
    LinuxPane* const pane = activePane();
    if (!pane)
        return;
    // The text is queued before the preedit flag is cleared, because queueAndSnap reads that flag
    // to decide whether the vanishing composition needs a frame.
    queueAndSnap(*pane, text);
    app().rasterContext.setPreedit(nullptr, 0);
    app().imPreeditShown = false;
}

// Decodes the UTF-8 preedit into code points for the renderer. An empty string gives no code
// points and so also lowers the flag that keeps sendClaimedKey away from keys in a composition.
void onIMPreeditChanged(GtkIMContext* context, void*)
{
    char* text = nullptr;
    gtk_im_context_get_preedit_string(context, &text, nullptr, nullptr);
    std::vector<std::uint32_t> codePoints;
    for (char const* at = text; at && *at; at = g_utf8_next_char(at))
        codePoints.push_back(g_utf8_get_char(at));
    // The input method hands over ownership of the string, so it is freed once it is decoded.
    g_free(text);
    app().rasterContext.setPreedit(codePoints.data(), static_cast<int>(codePoints.size()));
    app().imPreeditShown = !codePoints.empty();
    if (LinuxPane* const pane = activePane())
        pane->viewOffset = 0;
    requestRepaint(repaintForContent);
}

void onIMPreeditEnd(GtkIMContext*, void*)
{
    app().rasterContext.setPreedit(nullptr, 0);
    app().imPreeditShown = false;
    requestRepaint(repaintForContent);
}

void onFocusEnter(GtkEventControllerFocus*, void*)
{
    App& application = app();
    std::int64_t const now = g_get_monotonic_time();
    application.lastCaretActivity = now;
    // The blink starts afresh at this moment, without the half period of lead that a key press
    // gives it.
    application.caretBlinkEpoch = now;
    requestRepaint(repaintForContent);
    LinuxPane* const pane = activePane();
    // Cleared before the title and the tab strip are rebuilt, so neither is made from the old
    // value.
    if (pane)
        pane->bellUnseen = false;
    updateWindowTitle();
    rebuildTabStrip();
    if (pane)
        reportFocus(*pane, true);
    if (application.imContext)
        gtk_im_context_focus_in(application.imContext);
    updatePointerLock();
}

void onFocusLeave(GtkEventControllerFocus*, void*)
{
    App& application = app();
    if (application.caretBlinkTimer) {
        guint const timer = application.caretBlinkTimer;
        // The stored id is cleared along with the source, since removing an id that is already
        // gone makes GLib complain.
        application.caretBlinkTimer = 0;
        g_source_remove(timer);
    }
    // Releases that happen while the focus is elsewhere do not arrive here, so modifiers, noted
    // keys and a half-typed sequence are all forgotten. A key still down when the focus returns
    // therefore gets no release report.
    if (LinuxPane* const pane = activePane()) {
        pane->compose.reset();
        pane->heldModifiers = 0;
        pane->keysDownForChild = {};
        reportFocus(*pane, false);
    }
    if (application.imContext)
        gtk_im_context_focus_out(application.imContext);
    updatePointerLock();
    requestRepaint(repaintForContent);
}

// The common way out for typed, composed and committed bytes. False means that there was no
// session, nothing to send, or that the link did not take the bytes.
bool queueBytesForPane(LinuxPane& pane, std::string_view bytes)
{
    if (!pane.session || bytes.empty())
        return false;
    Session::PaneInput input;
    // The span refers to the caller's memory, which must stay valid for the call to send.
    input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
    bool const sent = pane.session->paneLink().send(input);
    // Kept in seconds: 2,500,000 microseconds become 2.5. It is set whether or not the send
    // succeeded, and before watchPendingInput is called.
    pane.inputSentAt = double(g_get_monotonic_time()) / 1'000'000.0;
    watchPendingInput(pane);
    return sent;
}

// Rebuilds the bindings from the current preferences and can be run again after they change.
void loadKeyBindings(App& application)
{
    // The resolver holds a pointer to application.keyBindings, so it is dropped before the table
    // is emptied and made again only once the table is full. A binding that was half entered is
    // lost with it.
    application.chordResolver.reset();
    application.keyBindings = {};
    Preferences::Values const& values = Preferences::values();
    for (Preferences::KeyBindingEntry const& entry : Preferences::resolveCurrentKeyBindings(values))
        application.keyBindings.add(entry.chord, entry.action);
    std::optional<Input::KeyChord> composeKey;
    if (values.keysComposeKey)
        composeKey = Input::composeKeyChord(*values.keysComposeKey);
    // Sequences in progress are dropped as the compose key may have changed. An empty key turns
    // compose off, since runCompose tests it first.
    for (std::unique_ptr<LinuxPane> const& pane : application.panes) {
        pane->compose.reset();
        pane->composeKey = composeKey;
    }
    application.chordResolver.emplace(Input::ChordResolver {&application.keyBindings, {}});
}

// Needs application.window to exist already. The window takes ownership of the controllers added
// to it, while the input method context stays with the application.
void installKeyboardControllers(App& application)
{
    GtkEventController* const keys = gtk_event_controller_key_new();
    // In the capture phase the window sees a key before the focused widget does, which lets
    // shortcuts win and obliges onKeyPressed to leave the menu and the search entry their keys.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), nullptr);
    g_signal_connect(keys, "key-released", G_CALLBACK(onKeyReleased), nullptr);
    gtk_widget_add_controller(application.window, keys);

    application.imContext = gtk_im_multicontext_new();
    gtk_im_context_set_client_widget(application.imContext, application.window);
    g_signal_connect(application.imContext, "commit", G_CALLBACK(onIMCommit), nullptr);
    g_signal_connect(application.imContext, "preedit-changed", G_CALLBACK(onIMPreeditChanged), nullptr);
    g_signal_connect(application.imContext, "preedit-end", G_CALLBACK(onIMPreeditEnd), nullptr);

    // Kept apart from the key controller, which runs in the capture phase; this one reports the
    // focus entering and leaving the window as a whole.
    GtkEventController* const focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(onFocusEnter), nullptr);
    g_signal_connect(focus, "leave", G_CALLBACK(onFocusLeave), nullptr);
    gtk_widget_add_controller(application.window, focus);
    g_signal_connect(application.window, "notify::is-active", G_CALLBACK(onPointerLockWindowActiveNotify), nullptr);
}

} // namespace Halcyrune::Linux
