#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/PreferencesDirectory.h"
#include "preferences/Catalogue.h"

// Rewrites config.toml one setting at a time, the way a person would edit it by hand: only the
// setting's line changes, and every other line, comment and unknown key stays as it was.

namespace Halcyrune::Preferences {

// The last document that the program itself wrote to config.toml, so that the file watcher can
// tell its own write from the user's.
struct SelfWriteGuard {
    std::optional<std::string> text;
};

SelfWriteGuard& selfWriteGuard();

// The body with `key = value` set in the section; `value` is already TOML text. The line rewritten
// is the one the reader takes the setting from (its last active line), else a commented-out line,
// else a new line at the end of the section's first table, else a new table at the end. Every line
// keeps its line ending and new lines take the first line's; a leading byte-order mark stays; the
// comments on the other lines of a replaced multi-line value stay after the rewritten line.
std::string setSectionKey(std::string body, std::string const& section, std::string const& key,
    std::string const& value);

// Renders the value by the Key's kind and sets it; none for an unknown Key or a value of another kind.
std::optional<std::string> writeValueIntoBody(Key key, Value const& value, std::string body);

// Rewrites the document in force and applies it; returns the new text, none when nothing changed.
std::optional<std::string> configureKey(Key key, Value const& value);

struct OwnKeyWrite {
    std::optional<std::string> text; // the document now in force; none when the key or value was refused
    bool saved = false; // the document was written to config.toml
};

// Sets the key in config.toml as the file is now (read again, not the document in force; a missing
// file is an empty one), applies the result and saves it atomically; through a symbolic link the file
// it leads to is replaced, in that file's directory. A file that exists but cannot be read (or is over
// the size limit) is left as it is: the key is set in the document in force instead, and the reason
// logged. A failed save is logged and reported through `saved`; the new document stays in force for
// this run.
OwnKeyWrite configureOwnKey(Key key, Value const& value);

std::string tomlBool(bool value);
std::string tomlInt(long long value);
// Six significant digits, always with a point or an exponent; infinities and NaN are written as 0.0.
std::string tomlDouble(double value);
std::string tomlString(std::string_view text);

// config.toml in the configuration directory; none when there is no directory.
std::optional<std::string> filePath();

// "mac" or "linux", case included; any other text leaves `out` unchanged and gives false.
bool platformFromString(std::string const& text, Platform& out);

} // namespace Halcyrune::Preferences
