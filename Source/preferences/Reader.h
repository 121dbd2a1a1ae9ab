#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "preferences/Values.h"

// The reader of config.toml: a line-oriented subset of TOML read into a Values record. It never stops
// at a bad line; every line it cannot use becomes a SkippedKey and the rest is applied.

namespace Halcyrune::Preferences {

enum class ParseMode : std::int32_t {
    ApplyReadable = 0, // apply whatever can be used
    WholeDocument = 1, // the caller refuses the text when anything was skipped
};

// Reads `in` into `values` with no previous placements; the result is false when the text had lines
// it could not read (ApplyReadable) or anything was skipped (WholeDocument).
bool parse(std::istream& in, Values& values, ParseMode mode);

// The value of one key = value line, as read from the text.
struct TomlValue {
    enum class Kind : std::int32_t { None = 0, String = 1, Integer = 2, Double = 3, Boolean = 4, List = 5 };

    Kind kind = Kind::None;
    std::string text;
    std::int64_t integer = 0;
    double number = 0;
    bool flag = false;
    std::vector<std::string> list;

    bool operator==(TomlValue const&) const = default;
};

// A value that the top-level placement took from a text, kept so that the next reading of a new
// text can put it back when that text refuses the setting's new value.
struct Placement {
    std::string section;
    std::string key;
    TomlValue value;

    bool operator==(Placement const&) const = default;
};

namespace Internal {

enum class AssignmentResult : std::uint8_t { NotASetting = 0, Placed = 1, Refused = 2 };

// Reads `in` into `values` (normally a fresh record; only its skipped list and `placed` are cleared).
// `previous` holds the placements of the last applied reading; a setting whose new value is refused
// keeps its previous value. On return `placed` holds this reading's placements.
bool parseKeepingRefusedValues(std::istream& in, Values& values, ParseMode mode, std::span<Placement const> previous,
    std::vector<Placement>& placed);

// Reads the value text of a key = value line that fits on the line (lists included).
TomlValue readValueText(std::string_view text);

// Places one key of an ordinary section into the record: checks the value, clamps numbers, and
// collects key bindings, triggers, macros, link handlers, character classes and capability decisions.
AssignmentResult placeTopLevel(Values& values, std::string const& section, std::string const& key, TomlValue const& value);

// "a string", "true or false" or "a number" for a setting of the placement tables, else null.
char const* declaredValueKindForKey(std::string_view section, std::string_view key);

// Applies one key of a [[themes]], [[tags]], [[font.range_map]] or [[font.language_fallbacks]] entry;
// keys the entry does not know, and values of another kind, are ignored.
void assignTheme(ThemeEntry& theme, std::string const& key, TomlValue const& value);
void assignTag(TagEntry& tag, std::string const& key, TomlValue const& value);
void assignRangeMap(RangeMapEntry& entry, std::string const& key, TomlValue const& value);
void assignLanguageFallback(LanguageFallbackEntry& entry, std::string const& key, TomlValue const& value);

// The font-route modes of range maps and language fallbacks: auto, system, regional, or custom with a family.
bool isKnownRouteMode(std::string_view mode, std::string_view family);

} // namespace Internal

// Applies one key of a [[profiles]] entry or of a platform section's overrides.
void assignProfile(Profile& profile, std::string const& key, TomlValue const& value);

// A binding from the key of a [keys] line (unquoted when it is a quoted string) and its action.
KeyBindingEntry makeKeyBinding(std::string const& chord, std::string const& action);

// 1 for exactly "synced", 2 for exactly "ephemeral", 0 for anything else.
ProfileScope profileScopeFromString(std::string const& text);

} // namespace Halcyrune::Preferences
