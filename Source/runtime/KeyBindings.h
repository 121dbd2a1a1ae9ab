#pragma once

// Key bindings from the configuration: the grammar of chord specifications and actions, the table
// that holds them, and the resolver that matches single chords and sequences of chords as keys
// arrive. Runs on the main thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Input {

// A key (a code point, or a functional key's number) with its modifiers (1 Shift, 2 Alt, 4 Control,
// 8 Super).
struct KeyChord {
    std::uint32_t key = 0;
    std::uint32_t modifiers = 0;

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

enum class ActionKind : std::uint16_t {
    none = 0,
    send = 1,
    copy = 2,
    paste = 3,
    scrollLineUp = 4,
    scrollLineDown = 5,
    scrollPageUp = 6,
    scrollPageDown = 7,
    scrollToTop = 8,
    scrollToBottom = 9,
    newTab = 10,
    newWindow = 11,
    closeTab = 12,
    nextTab = 13,
    previousTab = 14,
    increaseFontSize = 15,
    decreaseFontSize = 16,
    resetFontSize = 17,
    toggleFullscreen = 18,
    clearScrollback = 19,
    clearScreen = 20,
    clear = 21,
    selectAll = 22,
    toggleBeam = 23,
    macro = 24,
    command = 25,
    // The window's pane and host verbs, named apart from the catalogue below.
    zoomPane = 26,
    hostSessions = 27,
};

struct BindingAction {
    ActionKind kind = ActionKind::none;
    std::string payload; // the bytes of "send:"
    std::string name;    // the name of "macro:" and "command:"
};

struct NamedAction {
    std::string_view name;
    std::string_view title;
    ActionKind kind;
};

// The 22 actions a binding names.
std::span<const NamedAction> namedActionCatalog();
// The pane and host verbs a binding may also name: "zoom_pane" (the focused pane fills its tab, or
// goes back beside the others) and "host_sessions" (the host's sessions, listed in the palette).
std::span<const NamedAction> windowActionCatalog();

// The chords of key text such as "ctrl+shift+c" or "ctrl+a n"; false (and chords emptied)
// when any part of it does not parse.
bool parseKeySpec(std::string_view keys, std::vector<KeyChord>& chords);
BindingAction parseAction(std::string_view action);
// A "send:" payload with its backslash escapes; false when an escape is malformed.
bool decodeSendPayload(std::string_view payload, std::string& bytes);

struct Binding {
    std::vector<KeyChord> chords;
    BindingAction action;
};

struct BindingTable {
    std::vector<Binding> bindings;

    // Appends the binding when both parse and the action is one; false otherwise.
    bool add(std::string_view keys, std::string_view action);
};

enum class ChordResult : std::uint8_t {
    noBinding = 0,
    pending = 1,  // the chord continues a longer binding: wait for the next one
    complete = 2, // a binding completed; its action is the output
};

struct ChordResolver {
    const BindingTable* table = nullptr;
    std::vector<KeyChord> pending;

    ChordResult feed(KeyChord chord, BindingAction& action);
};

// The key of a chord for a key event, given the character it produced and its unshifted character.
std::uint32_t resolveChordKey(std::uint32_t produced, std::uint32_t base, bool preferBase);

} // namespace Halcyrune::Input
