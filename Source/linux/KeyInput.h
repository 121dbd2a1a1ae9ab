#pragma once

// The window's keys and input-method text on their way to the active pane's child, or to the actions
// that keys are bound to. One key controller in the capture phase sees every key first; a press is
// offered in a fixed order to the window menu, the key bindings, the compose key, the built-in
// shortcuts, the reporting of bare modifier keys, the input method and last the key encoder. Main
// thread only. GTK's own headers stay out: the handlers name the toolkit's types only.

#include <cstdint>
#include <optional>
#include <string_view>

#include "media/KittyKeyboard.h"
#include "runtime/KeyBindings.h"
#include "runtime/KeyEncoding.h"
#include "runtime/Keymap.h"

typedef struct _GtkEventControllerKey GtkEventControllerKey;
typedef struct _GtkEventControllerFocus GtkEventControllerFocus;
typedef struct _GtkEventController GtkEventController;
typedef struct _GtkIMContext GtkIMContext;

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;

// The bits of LinuxPane::heldModifiers: the physical modifier keys held down.
namespace HeldModifier {
inline constexpr std::uint8_t leftShift = 0x01;
inline constexpr std::uint8_t rightShift = 0x02;
inline constexpr std::uint8_t capsLock = 0x04;
inline constexpr std::uint8_t control = 0x08;
inline constexpr std::uint8_t leftAlt = 0x10;
inline constexpr std::uint8_t rightAlt = 0x20;
inline constexpr std::uint8_t leftSuper = 0x40;
inline constexpr std::uint8_t rightSuper = 0x80;
} // namespace HeldModifier

// Key values and modifier states are GDK's (guint key values, GdkModifierType bits).

// The chord bindings, compose and the palette compare: none for a key without a character that is
// not one of the named keys.
std::optional<Input::KeyChord> chordForKey(unsigned keyval, unsigned state);
// The USB HID usage of the main typing block key with this X11 key code; 0 for none.
std::uint16_t physicalPrintableKey(unsigned keycode);
Keys::VirtualKey virtualKeyFor(unsigned keyval, unsigned keycode);
// The held-key byte after a press or a release of keyval with the event's state.
std::uint8_t heldModifiersAfter(std::uint8_t held, unsigned keyval, unsigned state, Keys::KeyEventType type);
// Control and Shift held (whatever else is) and the key is the letter, in either case.
bool isControlShiftLetter(unsigned keyval, unsigned state, char upperLetter);

// The handlers, connected by installKeyboardControllers. A press answers true when it took the key.
int onKeyPressed(GtkEventControllerKey* controller, unsigned keyval, unsigned keycode, unsigned state, void* user);
void onKeyReleased(GtkEventControllerKey* controller, unsigned keyval, unsigned keycode, unsigned state, void* user);
bool doesMenuOwnKeys();
// The encoder's record of a key event; held is the pane's byte of held modifier keys.
Runtime::KeyPress keyPressFor(std::uint8_t held, unsigned keyval, unsigned keycode, unsigned state,
                              Keys::KeyEventType type);
// Encodes an ordinary key press for the active pane and queues the bytes; true when bytes were made.
bool sendKey(unsigned keyval, unsigned keycode, unsigned state);
// The press or release of a bare modifier key, when the pane's keyboard protocol reports those.
bool forwardModifierKeyEvent(unsigned keyval, unsigned state, Keys::KeyEventType type);
void onIMCommit(GtkIMContext* context, char const* text, void* user);
void onIMPreeditChanged(GtkIMContext* context, void* user);
void onIMPreeditEnd(GtkIMContext* context, void* user);
void onFocusEnter(GtkEventControllerFocus* controller, void* user);
void onFocusLeave(GtkEventControllerFocus* controller, void* user);

// Hands the bytes to the pane's link for its child; false when the link refused them.
bool queueBytesForPane(LinuxPane& pane, std::string_view bytes);

// Activation: the key bindings of the live configuration (with every pane's compose key), and the key
// controller, input method and focus controller of the window.
void loadKeyBindings(App& application);
void installKeyboardControllers(App& application);

// Key-bound actions (KeyActions.cpp) -----------------------------------------------------------------

// Performs one binding's action on the active pane.
void executeBindingAction(Input::BindingAction const& action);
void toggleFullscreen();
void selectAll();
// Clears screen and scrollback but keeps the line being typed.
void clearBufferAction();
// Clears back to the previous prompt mark (Ctrl+Shift+L).
void clearToPreviousPrompt();
// -1: to the previous shell prompt; +1: to the next.
void jumpToPrompt(int direction);
// The zoomed size in points: 6 to 96.
double clampedZoomPoints(double points);
// Sets the font size in points (6 to 96) and rebuilds the fonts, then tells every pane's terminal the
// size in effect; nothing while the built-in face is forced.
void applyFontZoom(double points);
// Moves the active pane's view into 0 to its terminal's history length.
void clampViewOffset(LinuxPane& pane);

} // namespace Halcyrune::Linux
