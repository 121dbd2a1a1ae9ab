/*
 * Turns binding text into chords and actions, then matches typed chords against the stored
 * bindings. BindingTable::add sends the key text through parseKeySpec and the action text through
 * parseAction, and stores a binding only when both succeed. ChordResolver::feed reads that table
 * for each chord and keeps an unfinished sequence in pending between calls. Chords compare by
 * exact key and modifier bits, so parseKey and resolveChordKey must agree on key numbers, and both
 * fold letters to lower case.
 */
#include "runtime/KeyBindings.h"

#include "codec/Hex.h"

#include <algorithm>
#include <array>

namespace Halcyrune::Input {

namespace {

constexpr std::array<NamedAction, 22> namedActions {{
    {"copy", "Copy", ActionKind::copy},
    {"paste", "Paste", ActionKind::paste},
    {"scroll_line_up", "Scroll Line Up", ActionKind::scrollLineUp},
    {"scroll_line_down", "Scroll Line Down", ActionKind::scrollLineDown},
    {"scroll_page_up", "Scroll Page Up", ActionKind::scrollPageUp},
    {"scroll_page_down", "Scroll Page Down", ActionKind::scrollPageDown},
    {"scroll_to_top", "Scroll to Top", ActionKind::scrollToTop},
    {"scroll_to_bottom", "Scroll to Bottom", ActionKind::scrollToBottom},
    {"new_tab", "New Tab", ActionKind::newTab},
    {"new_window", "New Window", ActionKind::newWindow},
    {"close_tab", "Close Tab", ActionKind::closeTab},
    {"next_tab", "Next Tab", ActionKind::nextTab},
    {"prev_tab", "Previous Tab", ActionKind::previousTab},
    {"increase_font_size", "Increase Font Size", ActionKind::increaseFontSize},
    {"decrease_font_size", "Decrease Font Size", ActionKind::decreaseFontSize},
    {"reset_font_size", "Reset Font Size", ActionKind::resetFontSize},
    {"toggle_fullscreen", "Toggle Fullscreen", ActionKind::toggleFullscreen},
    {"clear_scrollback", "Clear Scrollback", ActionKind::clearScrollback},
    {"clear_screen", "Clear Screen", ActionKind::clearScreen},
    {"clear", "Clear", ActionKind::clear},
    {"select_all", "Select All", ActionKind::selectAll},
    {"toggle_beam", "Toggle Beam", ActionKind::toggleBeam},
}};

// Kept apart from namedActions because kinds 26 and 27 come after macro and command: appended
// there, at indexes 22 and 23, they would need kinds 24 and 25.
constexpr std::array<NamedAction, 2> windowActions {{
    {"zoom_pane", "Zoom Pane", ActionKind::zoomPane},
    {"host_sessions", "Host Sessions", ActionKind::hostSessions},
}};

// The kinds follow the catalogue's order: an entry out of place would give a name the wrong kind.
constexpr bool catalogueInOrder()
{
    for (std::size_t i = 0; i < namedActions.size(); ++i) {
        // The offset of 2 skips none and send, which have no catalogue entry: "copy" at index 0 is
        // kind 2, "toggle_beam" at index 21 is kind 23.
        if (static_cast<std::size_t>(namedActions[i].kind) != i + 2)
            return false;
    }
    return true;
}
static_assert(catalogueInOrder());

struct NamedKey {
    std::string_view name;
    std::uint32_t key;
};

// Several names may share a key, such as "enter" and "return". "menu" has the number of
// functionKeyBase itself, so F1 starts one above it, at 57364.
constexpr NamedKey namedKeys[] = {
    {"enter", 13},      {"return", 13},       {"tab", 9},         {"escape", 27},    {"esc", 27},
    {"space", 32},      {"backspace", 127},   {"delete", 57349},  {"insert", 57348}, {"left", 57350},
    {"right", 57351},   {"up", 57352},        {"down", 57353},    {"pageup", 57354}, {"pagedown", 57355},
    {"menu", 57363},    {"home", 57356},      {"end", 57357},
};

constexpr std::uint32_t functionKeyBase = 57363; // F n is this plus n

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Adds the bit with OR, so repeats and aliases do no harm: "ctrl+control+c" still has modifiers 4.
// An unknown word leaves modifiers unchanged.
bool parseModifier(std::string_view word, std::uint32_t& modifiers)
{
    static constexpr struct {
        std::string_view name;
        std::uint32_t bit;
    } names[] = {
        {"shift", 1}, {"alt", 2},     {"opt", 2},     {"option", 2}, {"meta", 2},
        {"ctrl", 4},  {"control", 4}, {"super", 8},   {"cmd", 8},    {"command", 8}, {"win", 8},
    };
    for (const auto& name : names) {
        if (equalsIgnoringCase(word, name.name)) {
            modifiers |= name.bit;
            return true;
        }
    }
    return false;
}

// The word must not be empty, since word[0] is read unchecked; parseChord tests that before the
// call.
bool parseKey(std::string_view word, std::uint32_t& key)
{
    if (word.size() == 1) {
        const char c = word[0];
        // Only printable ASCII is a key of its own. Bytes from 0x80 up fail whether char is signed
        // (negative, below space) or unsigned (above '~').
        if (c <= ' ' || c > '~')
            return false;
        // An upper-case letter does not imply Shift: "ctrl+C" is the same chord as "ctrl+c".
        key = static_cast<std::uint8_t>(lower(c));
        return true;
    }
    if ((word[0] == 'f' || word[0] == 'F') && word.size() <= 3) {
        std::uint32_t number = 0;
        bool digits = true;
        for (const char c : word.substr(1)) {
            digits = digits && c >= '0' && c <= '9';
            // A character that is no digit makes this value meaningless, but unsigned arithmetic
            // may wrap and the number is used only when digits holds.
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (digits) {
            // "f0", "f01" and "f36" are refused outright; "f12" gives 57363 + 12 = 57375.
            if (number < 1 || number > 35 || word[1] == '0')
                return false;
            key = functionKeyBase + number;
            return true;
        }
    }
    for (const NamedKey& named : namedKeys) {
        if (equalsIgnoringCase(word, named.name)) {
            key = named.key;
            return true;
        }
    }
    return false;
}

// Splits the word at each '+': the last part is the key and those before it are modifiers.
// "ctrl+shift+c" gives modifiers 4 | 1 = 5 and key 99.
bool parseChord(std::string_view word, KeyChord& chord)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = word.find('+', start);
        parts.push_back(word.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // "+" alone, or a chord ending in "++", binds the plus key.
    std::string_view keyWord = parts.back();
    std::size_t modifierCount = parts.size() - 1;
    // "ctrl++" splits into "ctrl", "" and "", so the two empty parts become the plus key and one
    // modifier remains. "ctrl+" has a single empty part and fails at the end.
    if (parts.size() >= 2 && parts[parts.size() - 1].empty() && parts[parts.size() - 2].empty()) {
        keyWord = "+";
        modifierCount = parts.size() - 2;
    }
    chord = {};
    for (std::size_t i = 0; i < modifierCount; ++i) {
        // An empty part among the modifiers, as in "+c" or "ctrl++c", makes the chord invalid.
        if (parts[i].empty() || !parseModifier(parts[i], chord.modifiers))
            return false;
    }
    return !keyWord.empty() && parseKey(keyWord, chord.key);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr shortens its count to what is there, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// Whether the binding's chords begin with the pending chords and then the new one.
bool beginsWith(const Binding& binding, std::span<const KeyChord> pending, KeyChord chord)
{
    // The binding must be longer than the pending chords; this keeps both the comparison and the
    // index below within its chords.
    if (binding.chords.size() <= pending.size())
        return false;
    return std::equal(pending.begin(), pending.end(), binding.chords.begin())
        && binding.chords[pending.size()] == chord;
}

} // namespace

std::span<const NamedAction> namedActionCatalog()
{
    return namedActions;
}

std::span<const NamedAction> windowActionCatalog()
{
    return windowActions;
}

bool parseKeySpec(std::string_view keys, std::vector<KeyChord>& chords)
{
    chords.clear();
    std::size_t at = 0;
    while (at < keys.size()) {
        while (at < keys.size() && isSpace(keys[at]))
            ++at;
        std::size_t end = at;
        while (end < keys.size() && !isSpace(keys[end]))
            ++end;
        // Reached when only whitespace was left after the last chord.
        if (end == at)
            break;
        KeyChord chord;
        if (!parseChord(keys.substr(at, end - at), chord)) {
            chords.clear();
            return false;
        }
        chords.push_back(chord);
        at = end;
    }
    // Empty or blank text parses to no chords and counts as a failure.
    return !chords.empty();
}

bool decodeSendPayload(std::string_view payload, std::string& bytes)
{
    bytes.clear();
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        // A backslash that ends the payload has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == payload.size()) {
            bytes.push_back(c);
            continue;
        }
        const char escape = payload[++i];
        switch (escape) {
        case '0': bytes.push_back('\0'); break;
        case 'e': bytes.push_back('\x1b'); break;
        case 'n': bytes.push_back('\n'); break;
        case 'r': bytes.push_back('\r'); break;
        case 't': bytes.push_back('\t'); break;
        case 'x': {
            // i stands on the 'x' here, so both digits must lie within the payload. On failure
            // bytes keeps what was decoded so far; parseAction clears it.
            if (i + 2 >= payload.size())
                return false;
            const int high = Codec::hexDigitValue(payload[i + 1]);
            const int low = Codec::hexDigitValue(payload[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // For example "\x1b" gives 1 * 16 + 11 = 27, the escape byte.
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
            break;
        }
        default: bytes.push_back(escape); break; // "\\" and any other character stand for themselves
        }
    }
    return true;
}

// Kind none is the answer for text that names no action. The prefixes are matched in exact case,
// catalogue names in either case.
BindingAction parseAction(std::string_view action)
{
    BindingAction result;
    if (action.empty())
        return result;
    // The minimum size asks for at least one character after the prefix; a bare "send:" goes on to
    // the catalogues, matches nothing and stays none. The two prefixes below work the same way.
    if (action.size() >= 6 && startsWith(action, "send:")) {
        if (decodeSendPayload(action.substr(5), result.payload))
            result.kind = ActionKind::send;
        else
            result.payload.clear();
        return result;
    }
    if (action.size() >= 9 && startsWith(action, "command:")) {
        result.kind = ActionKind::command;
        result.name = action.substr(8);
        return result;
    }
    if (action.size() >= 7 && startsWith(action, "macro:")) {
        result.kind = ActionKind::macro;
        result.name = action.substr(6);
        return result;
    }
    for (const std::span<const NamedAction> catalogue : {std::span<const NamedAction>(namedActions),
                                                         std::span<const NamedAction>(windowActions)}) {
        for (const NamedAction& named : catalogue) {
            if (equalsIgnoringCase(action, named.name)) {
                result.kind = named.kind;
                return result;
            }
        }
    }
    return result;
}

bool BindingTable::add(std::string_view keys, std::string_view action)
{
    Binding binding;
    if (!parseKeySpec(keys, binding.chords))
        return false;
    binding.action = parseAction(action);
    if (binding.action.kind == ActionKind::none)
        return false;
    // Duplicates are kept. feed searches from the back, so among bindings with equal chords the
    // last one added wins.
    bindings.push_back(std::move(binding));
    return true;
}

ChordResult ChordResolver::feed(KeyChord chord, BindingAction& action)
{
    // Cleared first, so the caller finds an action only when the result is complete.
    action = {};
    if (!table) {
        pending.clear();
        return ChordResult::noBinding;
    }
    const std::vector<Binding>& bindings = table->bindings;
    if (!pending.empty()) {
        const std::size_t length = pending.size() + 1;
        // An exact match is looked for before longer bindings, so a finished sequence runs at once
        // even if another binding continues it.
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
            if (it->chords.size() == length && beginsWith(*it, pending, chord)) {
                action = it->action;
                pending.clear();
                return ChordResult::complete;
            }
        }
        const bool longer = std::any_of(bindings.begin(), bindings.end(), [&](const Binding& binding) {
            return binding.chords.size() > length && beginsWith(binding, pending, chord);
        });
        if (longer) {
            pending.push_back(chord);
            return ChordResult::pending;
        }
        // The sequence is broken, but the chord itself is not lost: it is tried below as a fresh
        // start. With "ctrl+a n" and "ctrl+c" bound, Ctrl+A then Ctrl+C completes the second.
        pending.clear();
    }
    // A binding of one chord is preferred to any sequence that starts with it, whatever their
    // order in the table.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
        if (it->chords.size() == 1 && it->chords[0] == chord) {
            action = it->action;
            return ChordResult::complete;
        }
    }
    const bool starts = std::any_of(bindings.begin(), bindings.end(), [&](const Binding& binding) {
        return binding.chords.size() > 1 && binding.chords[0] == chord;
    });
    if (starts) {
        pending.assign(1, chord);
        return ChordResult::pending;
    }
    return ChordResult::noBinding;
}

std::uint32_t resolveChordKey(std::uint32_t produced, std::uint32_t base, bool preferBase)
{
    std::uint32_t key = produced;
    // Lets bindings written in ASCII match on other layouts: a produced 1089 with base 99 becomes
    // 99, "c". A base of 0 or beyond ASCII leaves the produced character in place.
    if (base >= 1 && base <= 127 && (produced >= 128 || preferBase))
        key = base;
    // Matches the folding in parseKey; without it a chord typed with Shift or Caps Lock would miss
    // its binding.
    if (key >= 'A' && key <= 'Z')
        key = key - 'A' + 'a';
    return key;
}

} // namespace Halcyrune::Input
