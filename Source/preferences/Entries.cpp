/*
 * Copies already parsed TOML values into theme, tag, range map, language fallback and profile
 * records, one key at a time. Each assign function picks the member by comparing the key exactly,
 * then passes the value to a small setter that first checks its kind. An unknown key or a value of
 * the wrong kind leaves the record as it was, and nothing is reported to the caller. No state is
 * kept between calls, so when a key is assigned twice the later usable value wins.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "preferences/Reader.h"
#include "preferences/ScalarParsers.h"

namespace Halcyrune::Preferences {

namespace {

using Kind = TomlValue::Kind;

bool isNumber(TomlValue const& value)
{
    return value.kind == Kind::Integer || value.kind == Kind::Double;
}

// Call this only after isNumber: for every kind other than Integer it reads the floating-point
// member, whatever the value really holds.
double numberOf(TomlValue const& value)
{
    return value.kind == Kind::Integer ? static_cast<double>(value.integer) : value.number;
}

void setString(std::string& member, TomlValue const& value)
{
    if (value.kind == Kind::String)
        member = value.text;
}

// A value of the wrong kind leaves the optional as it was, so a setting that was never given stays
// distinct from one given as an empty string.
void setString(std::optional<std::string>& member, TomlValue const& value)
{
    if (value.kind == Kind::String)
        member = value.text;
}

void setFlag(std::optional<bool>& member, TomlValue const& value)
{
    if (value.kind == Kind::Boolean)
        member = value.flag;
}

void setFlag(bool& member, TomlValue const& value)
{
    if (value.kind == Kind::Boolean)
        member = value.flag;
}

// Stores the number without a range check. Settings with limits go through setClampedNumber
// instead.
void setNumber(std::optional<double>& member, TomlValue const& value)
{
    if (isNumber(value))
        member = numberOf(value);
}

// Out-of-range numbers are pulled to the nearest bound rather than dropped. With a maximum of 1,
// an input of 1.7 is stored as 1 and -3 as 0, while 0.4 is kept.
void setClampedNumber(std::optional<double>& member, TomlValue const& value, double maximum)
{
    if (!isNumber(value))
        return;
    double number = numberOf(value);
    // This has to come before the bounds. NaN compares false with both of them and would be
    // stored, and an infinity would pass for a deliberate extreme.
    if (!std::isfinite(number))
        return;
    if (number < 0)
        number = 0;
    if (number > maximum)
        number = maximum;
    member = number;
}

void setColour(ColorEntry& colour, TomlValue const& value)
{
    if (value.kind == Kind::String)
        parseHexColor(value.text, colour);
}

// The N of "ansiN": the rest of the key read whole as a decimal number, 0 to 15.
std::optional<std::size_t> ansiIndex(std::string const& key)
{
    // The bare key "ansi" has size 4 and is turned away here, because it names the whole list and
    // not one slot.
    if (key.size() <= 4 || key.compare(0, 4, "ansi") != 0)
        return std::nullopt;
    char const* digits = key.c_str() + 4;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale value from an earlier call
    // would make a good index look bad.
    errno = 0;
    long const index = std::strtol(digits, &end, 10);
    // Rejects a key without digits, trailing text as in "ansi3x", overflow, and numbers outside
    // the palette. "ansi7" and "ansi07" both give 7, and "ansi16" gives nothing.
    if (end == digits || *end != '\0' || errno != 0 || index < 0 || index >= 16)
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

// A match list of a tag: its non-blank elements joined by ", ".
std::string joinedMatchList(std::vector<std::string> const& elements)
{
    std::string joined;
    for (std::string const& element : elements) {
        // Blank means empty or made of spaces and tabs only. Skipping such elements keeps stray
        // separators out: "web", " ", "db" becomes "web, db". Kept elements are not trimmed.
        if (element.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += element;
    }
    return joined;
}

// A string is taken as written, a list is flattened to the same comma-separated form. A list with
// no usable element yields an empty string, which replaces an earlier value.
void setMatchList(std::string& member, TomlValue const& value)
{
    if (value.kind == Kind::String)
        member = value.text;
    else if (value.kind == Kind::List)
        member = joinedMatchList(value.list);
}

} // namespace

// The fixed names are tried first and the numbered "ansiN" form last, so a key is only read as a
// number once no name has matched.
void Internal::assignTheme(ThemeEntry& theme, std::string const& key, TomlValue const& value)
{
    if (key == "name") {
        setString(theme.name, value);
    } else if (key == "is_dark") {
        setFlag(theme.isDark, value);
    } else if (key == "background_opacity") {
        setClampedNumber(theme.backgroundOpacity, value, 1);
    } else if (key == "default_background_opacity") {
        setClampedNumber(theme.defaultBackgroundOpacity, value, 1);
    } else if (key == "blur_radius") {
        setClampedNumber(theme.blurRadius, value, 50);
    } else if (key == "text_vibrancy") {
        setFlag(theme.textVibrancy, value);
    } else if (key == "text_contrast") {
        setFlag(theme.textContrast, value);
    } else if (key == "background_vibrancy") {
        setFlag(theme.backgroundVibrancy, value);
    } else if (key == "system_colors") {
        setFlag(theme.systemColors, value);
    } else if (key == "terminal_marks") {
        if (value.kind != Kind::String)
            return;
        static constexpr std::array<char const*, 4> marks = {"palette", "primary", "secondary", "tertiary"};
        // The position in the array is the number stored, so "secondary" becomes 2 and reordering
        // the words would change the meaning of stored themes. An unknown word leaves the member
        // alone.
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (value.text == marks[i])
                theme.terminalMarks = static_cast<std::int32_t>(i);
        }
    } else if (key == "ansi") {
        if (value.kind != Kind::List)
            return;
        // A short list sets only the leading slots and surplus elements are ignored. "ansi" and
        // "ansiN" write the same slots, so the one assigned later decides a shared colour.
        for (std::size_t i = 0; i < value.list.size() && i < theme.ansi.size(); ++i)
            parseHexColor(value.list[i], theme.ansi[i]);
    } else if (key == "fg") {
        setColour(theme.foreground, value);
    } else if (key == "bg") {
        setColour(theme.background, value);
    } else if (key == "cursor") {
        setColour(theme.cursor, value);
    } else if (key == "status_failed") {
        setColour(theme.statusFailed, value);
    } else if (key == "status_blocked") {
        setColour(theme.statusBlocked, value);
    } else if (key == "status_attention") {
        setColour(theme.statusAttention, value);
    } else if (key == "status_done") {
        setColour(theme.statusDone, value);
    } else if (key == "status_working") {
        setColour(theme.statusWorking, value);
    } else if (key == "status_neutral") {
        setColour(theme.statusNeutral, value);
    } else if (key == "status_progress") {
        setColour(theme.statusProgress, value);
    } else if (std::optional<std::size_t> index = ansiIndex(key)) {
        // The index is below 16 and is not checked again here, so the palette must have at least
        // 16 slots.
        setColour(theme.ansi[*index], value);
    }
}

// Only the two match keys accept either a string or a list; the others take a single kind.
void Internal::assignTag(TagEntry& tag, std::string const& key, TomlValue const& value)
{
    if (key == "name")
        setString(tag.name, value);
    else if (key == "color")
        setString(tag.color, value);
    else if (key == "match_host")
        setMatchList(tag.matchHost, value);
    else if (key == "match_profile")
        setMatchList(tag.matchProfile, value);
    else if (key == "prominence")
        setString(tag.prominence, value);
    else if (key == "icon")
        setString(tag.icon, value);
    else if (key == "icon_weight")
        setString(tag.iconWeight, value);
    else if (key == "show_name")
        setFlag(tag.showName, value);
    else if (key == "show_in_title_bar")
        setFlag(tag.showInTitleBar, value);
    else if (key == "show_in_tabs")
        setFlag(tag.showInTabs, value);
    else if (key == "show_in_pane_headers")
        setFlag(tag.showInPaneHeaders, value);
}

void Internal::assignRangeMap(RangeMapEntry& entry, std::string const& key, TomlValue const& value)
{
    if (key == "range") {
        if (value.kind != Kind::String)
            return;
        entry.range = value.text;
        // The text is kept even if it does not parse, in which case the numeric bounds retain
        // their former values.
        if (std::optional<CodePointRange> range = parseCodePointRange(value.text)) {
            entry.first = range->first;
            entry.last = range->last;
        }
    } else if (key == "mode") {
        setString(entry.mode, value);
    } else if (key == "family") {
        setString(entry.family, value);
    } else if (key == "match_size") {
        setFlag(entry.matchSize, value);
    }
}

// Words are stored as written. Whether a mode is acceptable depends on the family too, which
// isKnownRouteMode answers.
void Internal::assignLanguageFallback(LanguageFallbackEntry& entry, std::string const& key, TomlValue const& value)
{
    if (key == "script")
        setString(entry.script, value);
    else if (key == "language")
        setString(entry.language, value);
    else if (key == "mode")
        setString(entry.mode, value);
    else if (key == "family")
        setString(entry.family, value);
}

// "custom" is only meaningful with a family to route to, while the other modes ignore the family.
// "Custom" with no family is refused and "AUTO" with none is accepted. Ask once both keys have
// been read, since either may come first.
bool Internal::isKnownRouteMode(std::string_view mode, std::string_view family)
{
    if (equalsIgnoringASCIICase(mode, "custom"))
        return !family.empty();
    return equalsIgnoringASCIICase(mode, "auto") || equalsIgnoringASCIICase(mode, "system")
        || equalsIgnoringASCIICase(mode, "regional");
}

void assignProfile(Profile& profile, std::string const& key, TomlValue const& value)
{
    if (key == "name") {
        setString(profile.name, value);
    } else if (key == "scope") {
        // Unlike the other settings, an unrecognised word is not ignored: it sets the scope back
        // to Unspecified.
        if (value.kind == Kind::String)
            profile.scope = profileScopeFromString(value.text);
    } else if (key == "theme") {
        setString(profile.theme, value);
    } else if (key == "parent") {
        setString(profile.parent, value);
    } else if (key == "font_family") {
        setString(profile.fontFamily, value);
    } else if (key == "font_fallback") {
        setString(profile.fontFallback, value);
    } else if (key == "startup_host") {
        setString(profile.startupHost, value);
    } else if (key == "process_exit") {
        setString(profile.processExit, value);
    } else if (key == "font_size") {
        setNumber(profile.fontSize, value);
    } else if (key == "line_spacing") {
        setNumber(profile.lineSpacing, value);
    } else if (key == "padding_left") {
        setNumber(profile.paddingLeft, value);
    } else if (key == "padding_right") {
        setNumber(profile.paddingRight, value);
    } else if (key == "padding_top") {
        setNumber(profile.paddingTop, value);
    } else if (key == "padding_bottom") {
        setNumber(profile.paddingBottom, value);
    } else if (key == "titleless_padding_top") {
        setNumber(profile.titlelessPaddingTop, value);
    } else if (key == "hide_title_bar") {
        setFlag(profile.hideTitleBar, value);
    }
}

// The match is exact and case-sensitive, so "Synced" gives Unspecified.
ProfileScope profileScopeFromString(std::string const& text)
{
    if (text == "synced")
        return ProfileScope::Synced;
    if (text == "ephemeral")
        return ProfileScope::Ephemeral;
    return ProfileScope::Unspecified;
}

} // namespace Halcyrune::Preferences
