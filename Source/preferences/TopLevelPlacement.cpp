/*
 * Sorts one parsed assignment, given as section, key and value, into the member of Values it
 * belongs to. placeTopLevel tries the free-key sections first, where the key is a name or pattern
 * the user makes up, then the settings with a word list or check of their own, and last the
 * catalogue tables through placeFromCatalogue. The answer is Placed, Refused for a known key whose
 * value cannot be used, or NotASetting. Nothing is written before a value has passed its checks,
 * so a refused line leaves an earlier good value standing.
 */
#include <algorithm>
#include <array>
#include <initializer_list>

#include "preferences/Catalogue.h"
#include "preferences/Reader.h"
#include "preferences/ScalarParsers.h"

namespace Halcyrune::Preferences {

using Internal::AssignmentResult;

namespace {

constexpr AssignmentResult placed = AssignmentResult::Placed;
constexpr AssignmentResult refused = AssignmentResult::Refused;

bool isString(TomlValue const& value)
{
    return value.kind == TomlValue::Kind::String;
}

// The index of the word that a string value names (trimmed, ASCII case ignored), or nothing.
std::optional<std::uint8_t> wordOf(TomlValue const& value, std::initializer_list<char const*> words)
{
    return isString(value) ? wordIndex(value.text, words) : std::nullopt;
}

// The position of the matched word is cast straight to Stored, so the order of the word list is
// part of the stored format: it must follow the numbering of the enum or integer behind the
// member. With off, always, command the word command is stored as 2; putting a new word anywhere
// but at the end shifts the later ones.
template <typename Stored>
AssignmentResult storeWord(
    std::optional<Stored>& member, TomlValue const& value, std::initializer_list<char const*> words)
{
    std::optional<std::uint8_t> index = wordOf(value, words);
    if (!index)
        return refused;
    member = static_cast<Stored>(*index);
    return placed;
}

// A free key of [keys], [triggers], [macros], [link_handlers] or [characterClass], unquoted when quoted.
std::string freeKey(std::string const& key)
{
    // Only a key that starts with a quote is decoded. One that fails to decode is returned as
    // written, quote included, so the entry is still kept.
    if (!key.empty() && key[0] == '"') {
        QuotedString decoded = parseQuotedString(key, 0);
        if (decoded.ok)
            return std::move(decoded.text);
    }
    return key;
}

// Twenty different characters. The order has no effect, since the set is only searched and
// measured.
constexpr std::string_view accessorySymbolSet = "~/|-_\\`><*$&;='\"[]{}";

bool isAccessorySymbolText(std::string const& text)
{
    // Since no symbol may repeat, a text longer than the set must fail, and this settles it before
    // the loop. Empty text passes and is stored as an empty choice.
    if (text.size() > accessorySymbolSet.size())
        return false;
    std::array<bool, 256> seen {};
    for (char c : text) {
        // A plain char may be negative for bytes above 127, which would index outside the 256
        // flags; the unsigned copy stays within 0 to 255.
        auto const byte = static_cast<unsigned char>(c);
        if (accessorySymbolSet.find(c) == std::string_view::npos || seen[byte])
            return false;
        seen[byte] = true;
    }
    return true;
}

// Splits at each plus sign and accepts the text when all its parts, trimmed of spaces and tabs,
// are known modifiers. For "Cmd + shift" the parts are "Cmd", matched without regard to case, and
// "shift". An empty part counts as known, so empty text and "ctrl+" pass too.
bool isDragModifierText(std::string const& text)
{
    static constexpr std::array<std::string_view, 12> modifiers = {"cmd", "win", "alt", "opt", "ctrl", "meta", "none",
        "super", "shift", "option", "command", "control"};
    std::size_t start = 0;
    while (true) {
        std::size_t const plus = text.find('+', start);
        // Without a further plus sign the count is npos, which takes the rest of the text. After a
        // trailing plus, start equals the length, which substr still allows and answers with an
        // empty part.
        std::string_view part = std::string_view(text).substr(start, plus == std::string::npos ? plus : plus - start);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        bool const known = part.empty()
            || std::any_of(modifiers.begin(), modifiers.end(),
                [&](std::string_view modifier) { return equalsIgnoringASCIICase(part, modifier); });
        if (!known)
            return false;
        if (plus == std::string::npos)
            return true;
        start = plus + 1;
    }
}

// A false handled means that section and key are not a capability decision, and the caller goes on
// to the catalogue. It becomes true once the key is found, so a bad word is then reported as
// refused instead of being looked up again.
AssignmentResult placeCapability(Values& values, std::string const& section, std::string const& key,
    TomlValue const& value, bool& handled)
{
    static constexpr std::array<std::string_view, 3> scopes = {"capabilities.local", "capabilities.agent",
        "capabilities.remote"};
    handled = false;
    auto const scope = std::find(scopes.begin(), scopes.end(), section);
    if (scope == scopes.end())
        return AssignmentResult::NotASetting;
    // The position in scopes doubles as the index into capabilityDecisions: "capabilities.agent"
    // is found at 1, which is CapabilityScope::Agent. Both orders have to change together.
    CapabilityDecisions& decisions = values.capabilityDecisions[static_cast<std::size_t>(scope - scopes.begin())];
    std::optional<std::uint8_t>* decision = nullptr;
    if (key == "informational")
        decision = &decisions.informational;
    else if (key == "host_escaping")
        decision = &decisions.hostEscaping;
    else if (key == "read_exfiltration")
        decision = &decisions.readExfiltration;
    if (!decision)
        return AssignmentResult::NotASetting;
    handled = true;
    return storeWord(*decision, value, {"deny", "allow", "prompt"});
}

AssignmentResult placeAppearance(Values& values, std::string const& key, TomlValue const& value, bool& handled)
{
    // Set up front because each branch below returns its own result; only a key that matches none
    // of them reaches the end, where it is taken back.
    handled = true;
    if (key == "theme" || key == "system_light_theme" || key == "system_dark_theme") {
        if (!isString(value))
            return refused;
        auto member = key == "theme" ? &Values::appearanceTheme
            : key == "system_light_theme" ? &Values::appearanceSystemLightTheme
                                           : &Values::appearanceSystemDarkTheme;
        values.*member = value.text;
        return placed;
    }
    if (key == "color_space") {
        std::optional<ColorSpace> space = isString(value) ? colorSpaceFromString(value.text) : std::nullopt;
        if (!space)
            return refused;
        // Stores the spelling that colorSpaceToString gives for the recognised value, not the text
        // from the file.
        values.appearanceColorSpace = colorSpaceToString(*space);
        return placed;
    }
    if (key == "background_image_mode") {
        std::optional<Rendering::BackgroundImageMode> mode
            = isString(value) ? backgroundImageModeFromString(value.text) : std::nullopt;
        if (!mode)
            return refused;
        values.appearanceBackgroundImageMode = *mode;
        return placed;
    }
    if (key == "beam_surface") {
        std::optional<std::uint8_t> surface = wordOf(value, {"auto", "native", "terminal", "in-terminal", "in_terminal"});
        if (!surface)
            return refused;
        // The last three words mean the same surface. Their positions 2, 3 and 4 all become 2,
        // while auto stays 0 and native stays 1.
        values.beamSurface = std::min<std::uint8_t>(*surface, 2);
        return placed;
    }
    if (key == "titlebar_style")
        return storeWord(values.appearanceTitlebarStyle, value, {"themed", "native"});
    handled = false;
    return AssignmentResult::NotASetting;
}

AssignmentResult placeFromCatalogue(Values& values, std::string const& section, std::string const& key,
    TomlValue const& value)
{
    // Tells a known key with the wrong kind of value, which is refused, from a key that no table
    // declares, which is not a setting.
    auto wrongKind = [&] {
        return Internal::declaredValueKindForKey(section, key) ? refused : AssignmentResult::NotASetting;
    };
    switch (value.kind) {
    case TomlValue::Kind::None:
    case TomlValue::Kind::List:
        return wrongKind();
    case TomlValue::Kind::Integer:
        if (IntKeyPlacement const* row = Internal::intPlacementFor(section, key)) {
            // The number goes through clampedOnReading with its row first, so what is stored can
            // differ from what was written and the answer is still Placed.
            values.*(row->member) = Internal::clampedOnReading(*row, value.integer);
            return placed;
        }
        // A whole number is also good for a double setting: 13 finds no integer row, falls through
        // and is stored as 13.0. The reverse does not hold, so 2.5 for an integer key is refused.
        [[fallthrough]];
    case TomlValue::Kind::Double:
        if (DoubleKeyPlacement const* row = Internal::doublePlacementFor(section, key)) {
            double const number
                = value.kind == TomlValue::Kind::Integer ? static_cast<double>(value.integer) : value.number;
            values.*(row->member) = Internal::clampedOnReading(*row, number);
            return placed;
        }
        return wrongKind();
    case TomlValue::Kind::Boolean:
        if (KeyPlacement<bool> const* row = Internal::boolPlacementFor(section, key)) {
            values.*(row->member) = value.flag;
            return placed;
        }
        return wrongKind();
    case TomlValue::Kind::String:
        if (KeyPlacement<std::string> const* row = Internal::stringPlacementFor(section, key)) {
            // These two string settings have a limited vocabulary that their table row does not
            // check. The modifier ignores case, while the shade words are compared exactly, so
            // "Fill" is refused.
            if (section == "window" && key == "drag_modifier" && !isDragModifierText(value.text))
                return refused;
            if (section == "appearance" && key == "shade_blocks" && value.text != "fill" && value.text != "pattern")
                return refused;
            values.*(row->member) = value.text;
            return placed;
        }
        return wrongKind();
    }
    return AssignmentResult::NotASetting;
}

} // namespace

AssignmentResult Internal::placeTopLevel(
    Values& values, std::string const& section, std::string const& key, TomlValue const& value)
{
    // In [keys] a string under another key is a binding with the key as its chord. The three names
    // left out here are settings of that section and would otherwise turn into bindings.
    if (section == "keys" && isString(value) && key != "compose_key" && key != "option_as_alt"
        && key != "accessory_symbols") {
        values.keyBindings.push_back(makeKeyBinding(key, value.text));
        return placed;
    }
    // Entries are appended without a search for an earlier one, so repeated keys are all kept in
    // order. A value that is not a string goes on to the lookups below, which lets true or false
    // settings share a section with free keys.
    if (isString(value)) {
        if (section == "macros") {
            values.macros.push_back({freeKey(key), value.text});
            return placed;
        }
        if (section == "triggers") {
            values.triggers.push_back({freeKey(key), value.text});
            return placed;
        }
        if (section == "link_handlers") {
            values.linkHandlers.push_back({freeKey(key), value.text});
            return placed;
        }
        if (section == "characterClass") {
            values.characterClasses.push_back({freeKey(key), value.text});
            return placed;
        }
    }
    if (section == "keys" && key == "option_as_alt")
        return storeWord(values.optionAsAlt, value, {"none", "left", "right", "both"});
    if (section == "keys" && key == "accessory_symbols") {
        if (!isString(value) || !isAccessorySymbolText(value.text))
            return refused;
        values.keysAccessorySymbols = value.text;
        return placed;
    }
    if (section == "tabs" && key == "show_shortcuts")
        return storeWord(values.tabsShowShortcuts, value, {"off", "always", "command"});
    if (section == "cursor" && key == "motion")
        return storeWord(values.cursorMotion, value, {"off", "short", "long", "always"});
    if (section == "cursor" && key == "shape")
        return storeWord(values.cursorShape, value, {"block", "underline", "bar"});
    if (section == "clipboard" && key == "remote_tools") {
        if (value.kind == TomlValue::Kind::Boolean) {
            values.clipboardRemoteTools = value.flag;
            return placed;
        }
        if (!isString(value))
            return refused;
        // Unlike the other worded settings, these words are compared exactly.
        for (char const* on : {"on", "local", "client"}) {
            if (value.text == on) {
                values.clipboardRemoteTools = true;
                return placed;
            }
        }
        for (char const* off : {"off", "none", "host"}) {
            if (value.text == off) {
                values.clipboardRemoteTools = false;
                return placed;
            }
        }
        return refused;
    }
    bool handled = false;
    if (section == "appearance") {
        AssignmentResult result = placeAppearance(values, key, value, handled);
        if (handled)
            return result;
    }
    AssignmentResult capability = placeCapability(values, section, key, value, handled);
    if (handled)
        return capability;
    return placeFromCatalogue(values, section, key, value);
}

// Asks only the four catalogue tables, so a null answer does not cover the settings that
// placeTopLevel handles by name. The text is a literal that the caller must not free.
char const* Internal::declaredValueKindForKey(std::string_view section, std::string_view key)
{
    if (stringPlacementFor(section, key))
        return "a string";
    if (boolPlacementFor(section, key))
        return "true or false";
    if (intPlacementFor(section, key) || doublePlacementFor(section, key))
        return "a number";
    return nullptr;
}

KeyBindingEntry makeKeyBinding(std::string const& chord, std::string const& action)
{
    return {freeKey(chord), action};
}

} // namespace Halcyrune::Preferences
