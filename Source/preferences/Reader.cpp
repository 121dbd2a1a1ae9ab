/*
 * Turns configuration text into a Values record in one forward pass. Reading::run pulls trimmed
 * lines from nextLine; a header chooses the current target (ordinary section, platform or array
 * entry), and a key = value line becomes a TomlValue that dispatch sends to that target. Lines
 * that cannot be used are appended to values.skipped. After the last line, run puts back earlier
 * values of refused settings, checks the route entries and sorts the reports. Only ordinary
 * settings are recorded as placements, so only they can be carried into a later reading.
 */
#include "preferences/Reader.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <unordered_set>

#include "preferences/Catalogue.h"
#include "preferences/LineShapes.h"
#include "preferences/ScalarParsers.h"

namespace Halcyrune::Preferences {

namespace {

using Internal::AssignmentResult;

constexpr std::size_t unreadableKeyLimit = 120;

// Returns text.size() when only whitespace is left, so callers compare the result with the size
// before they index text themselves.
std::size_t skipWhitespace(std::string const& text, std::size_t i)
{
    while (i < text.size() && isWhitespace(text[i]))
        ++i;
    return i;
}

// The text must begin with its opening bracket, because scanning starts at index 1. One bad
// element or separator gives a value of kind None and drops the elements already read. Reading
// ends at the closing bracket, so what follows it is not examined.
TomlValue readList(std::string const& text)
{
    TomlValue value;
    std::size_t i = skipWhitespace(text, 1);
    if (i < text.size() && text[i] == ']') {
        value.kind = TomlValue::Kind::List;
        return value;
    }
    while (true) {
        QuotedString element = parseQuotedString(text, i);
        if (!element.ok)
            return TomlValue {};
        value.list.push_back(std::move(element.text));
        i = skipWhitespace(text, element.end);
        if (i >= text.size())
            return TomlValue {};
        if (text[i] == ']') {
            value.kind = TomlValue::Kind::List;
            return value;
        }
        if (text[i] != ',')
            return TomlValue {};
        // After a comma another element is required: in ["a",] the bracket goes to
        // parseQuotedString as if it were the next element.
        i = skipWhitespace(text, i + 1);
    }
}

// The decimal grammar of a floating-point value: no hexadecimal forms, no words such as nan or inf.
bool isDecimalNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // Digits before and after the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t const exponentStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == exponentStart)
            return false;
    }
    return i == text.size();
}

// Reads an unquoted value: a boolean, a floating-point number or an integer, tried in that order.
// A result of kind None means that the text is empty or fits none of them.
TomlValue readBareValue(std::string_view text)
{
    TomlValue value;
    text = trimmed(text.substr(0, text.find('#')));
    if (text.empty())
        return value;
    // Both words contain an e, so they have to be recognised before the floating-point test below,
    // which would refuse them.
    if (equalsIgnoringASCIICase(text, "true") || equalsIgnoringASCIICase(text, "false")) {
        value.kind = TomlValue::Kind::Boolean;
        value.flag = equalsIgnoringASCIICase(text, "true");
        return value;
    }
    if (text.find_first_of(".eE") != std::string_view::npos) {
        if (!isDecimalNumber(text))
            return value;
        // Read in the C locale: the process locale may use a decimal comma.
        static locale_t const cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t {});
        std::string const owned(text);
        char* end = nullptr;
        double const number = strtod_l(owned.c_str(), &end, cLocale);
        // "1e400" passes the grammar but overflows to infinity and is refused here, whereas an
        // integer out of range is saturated below.
        if (end != owned.c_str() + owned.size() || !std::isfinite(number))
            return value;
        value.kind = TomlValue::Kind::Double;
        value.number = number;
        return value;
    }
    // from_chars accepts a leading minus but no plus. The plus is removed only in front of a
    // digit, so "+5" reads as 5 and "+-5" stays unreadable.
    std::string_view digits = text;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9')
        digits.remove_prefix(1);
    std::int64_t integer = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), integer);
    // The whole text must be consumed: "0x10" stops after the 0 and "1_000" after the 1, so both
    // are refused.
    if (end != digits.data() + digits.size())
        return value;
    // from_chars leaves the integer unchanged on overflow but still moves past all the digits.
    // 99999999999999999999 therefore passes the check above and becomes the largest 64-bit value,
    // or the smallest with a minus sign.
    if (error == std::errc::result_out_of_range) {
        integer = digits[0] == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    } else if (error != std::errc {}) {
        return value;
    }
    value.kind = TomlValue::Kind::Integer;
    value.integer = integer;
    return value;
}

// The list whose last entry receives the keys being read; None sends them to a platform or an
// ordinary section.
enum class EntryMode : std::uint8_t { None, Tags, Themes, Profiles, RangeMaps, LanguageFallbacks };

// The state of one reading of one text. It keeps references to the stream, the record and the
// placements, so all three must outlive it, and it serves a single run because nothing resets its
// other members.
class Reading {
public:
    Reading(std::istream& in, Values& values, ParseMode mode, std::vector<Placement>& placed)
        : m_in(in)
        , m_values(values)
        , m_mode(mode)
        , m_placed(placed)
    {
    }

    bool run(std::span<Placement const> previous);

private:
    // A setting whose new value was not accepted. Without a section, which happens under an
    // unreadable header, the key matches previous placements in every section.
    struct Refusal {
        std::optional<std::string> section;
        std::string key;
    };

    std::optional<std::string> nextLine();
    void readHeaderOrStatement(std::string const& line);
    void beginEntry(std::string_view name);
    void readKeyValue(std::string const& line);
    TomlValue readValue(std::string const& text);
    void dispatch(std::int32_t line, std::string const& trimmedLine, std::string const& key, TomlValue const& value);
    void placeEntryKey(std::string const& key, TomlValue const& value);
    void keepRefusedValues(std::span<Placement const> previous);
    // Removes the entries that fail their check after the whole text is read, reporting each on its header's line.
    template <typename Entry, typename Usable>
    void checkEntries(std::vector<Entry>& entries, std::vector<std::int32_t> const& headerLines, Usable usable,
        char const* header, char const* requirement);
    void checkRouteEntries();

    void recordUnreadable(std::int32_t line, std::string_view trimmedLine);
    void recordSkipped(std::int32_t line, std::string key, SkippedKey::Reason reason, std::string detail);

    std::istream& m_in;
    Values& m_values;
    ParseMode m_mode;
    std::vector<Placement>& m_placed;

    std::int32_t m_lineNumber = 0;
    // One line handed back by readValue, which nextLine returns before it reads the stream again.
    std::optional<std::string> m_pending;
    std::string m_section;
    bool m_refusedHeader = false;
    EntryMode m_entryMode = EntryMode::None;
    std::optional<Platform> m_platform;
    // Set when a line or a value could not be read, but not for an unknown key or a readable value
    // that was refused; it decides the ApplyReadable result.
    bool m_unreadable = false;
    std::vector<Refusal> m_refusals;
    // Header line numbers, index for index with the record's entries. They match only when the
    // record's lists are empty at the start of the reading.
    std::vector<std::int32_t> m_rangeMapHeaderLines;
    std::vector<std::int32_t> m_languageFallbackHeaderLines;
};

std::optional<std::string> Reading::nextLine()
{
    std::string line;
    if (m_pending) {
        line = std::move(*m_pending);
        m_pending.reset();
    } else if (!std::getline(m_in, line)) {
        return std::nullopt;
    } else if (m_lineNumber == 0 && line.starts_with(Internal::byteOrderMark)) {
        // Editors on some systems start UTF-8 files with the mark; it is not part of the first line.
        line.erase(0, Internal::byteOrderMark.size());
    }
    // Counts a handed-back line too, which is why readValue takes one off the number when it sets
    // m_pending.
    ++m_lineNumber;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return std::string(trimmed(line));
}

// The steps after the loop depend on the whole text: whether an old value must return is known
// only once every line has had its chance to place a new one.
bool Reading::run(std::span<Placement const> previous)
{
    // previous must not view the vector behind m_placed, which is emptied here before previous is
    // read.
    m_placed.clear();
    m_values.skipped.clear();
    while (std::optional<std::string> line = nextLine()) {
        if (line->empty() || (*line)[0] == '#')
            continue;
        readHeaderOrStatement(*line);
    }
    keepRefusedValues(previous);
    // Ephemeral profiles are removed without a report. This waits for the end of the text because
    // the scope key may stand anywhere in its entry.
    std::erase_if(m_values.profiles,
        [](Profile const& profile) { return profile.scope && *profile.scope == ProfileScope::Ephemeral; });
    checkRouteEntries();
    // The route checks add their reports last but with the header's line number, so sorting puts
    // them back in text order. A stable sort keeps reports of the same line in the order they were
    // made.
    std::stable_sort(m_values.skipped.begin(), m_values.skipped.end(),
        [](SkippedKey const& a, SkippedKey const& b) { return a.line < b.line; });
    // An unknown key alone makes a WholeDocument reading fail but leaves an ApplyReadable reading
    // successful.
    return m_mode == ParseMode::WholeDocument ? m_values.skipped.empty() : !m_unreadable;
}

void Reading::readHeaderOrStatement(std::string const& line)
{
    if (line[0] != '[') {
        readKeyValue(line);
        return;
    }
    Internal::HeaderLine const header = Internal::readHeaderLine(line);
    switch (header.kind) {
    case Internal::HeaderLine::Kind::Unreadable:
        recordUnreadable(m_lineNumber, line);
        // The section, platform and entry mode keep their old values, but readKeyValue drops every
        // key while this flag is set, so none lands in the earlier target. The next readable
        // header clears it.
        m_refusedHeader = true;
        return;
    case Internal::HeaderLine::Kind::ArrayOfTables:
        beginEntry(header.name);
        m_section.clear();
        m_platform.reset();
        break;
    case Internal::HeaderLine::Kind::Table:
        m_platform = header.platform;
        if (m_platform)
            m_values.platforms[static_cast<std::size_t>(*m_platform)].present = true;
        m_section = header.section;
        m_entryMode = EntryMode::None;
        break;
    }
    m_refusedHeader = false;
}

void Reading::beginEntry(std::string_view name)
{
    m_entryMode = EntryMode::None;
    if (name == "tags") {
        m_values.tags.emplace_back();
        m_entryMode = EntryMode::Tags;
    } else if (name == "themes") {
        m_values.themes.emplace_back();
        m_entryMode = EntryMode::Themes;
    } else if (name == "profiles") {
        m_values.profiles.emplace_back();
        m_entryMode = EntryMode::Profiles;
    } else if (name == "font.range_map") {
        m_values.rangeMaps.emplace_back();
        // Pushed together with the new entry, so that checkEntries can find the header line by the
        // entry's index.
        m_rangeMapHeaderLines.push_back(m_lineNumber);
        m_entryMode = EntryMode::RangeMaps;
    } else if (name == "font.language_fallbacks") {
        m_values.languageFallbacks.emplace_back();
        m_languageFallbackHeaderLines.push_back(m_lineNumber);
        m_entryMode = EntryMode::LanguageFallbacks;
    }
}

void Reading::readKeyValue(std::string const& line)
{
    std::size_t const equals = line.find('=');
    if (m_refusedHeader) {
        // Keys under a header that could not be read are dropped; they keep their previous values.
        if (equals != std::string::npos) {
            std::string_view const key = trimmed(std::string_view(line).substr(0, equals));
            if (!key.empty())
                m_refusals.push_back({std::nullopt, std::string(key)});
        }
        return;
    }
    if (equals == std::string::npos) {
        recordUnreadable(m_lineNumber, line);
        return;
    }
    std::string const key(trimmed(std::string_view(line).substr(0, equals)));
    if (key.empty()) {
        recordUnreadable(m_lineNumber, line);
        return;
    }
    std::int32_t const keyLine = m_lineNumber;
    TomlValue const value = readValue(std::string(trimmed(std::string_view(line).substr(equals + 1))));
    dispatch(keyLine, line, key, value);
}

// A list may span lines, which are joined with spaces until its brackets balance. The text ending
// first gives kind None.
TomlValue Reading::readValue(std::string const& text)
{
    if (text.empty())
        return TomlValue {};
    if (text[0] != '[')
        return Internal::readValueText(text);
    std::string joined = text;
    Internal::ListDepth depth;
    depth.feed(joined);
    while (depth.depth > 0) {
        std::optional<std::string> line = nextLine();
        if (!line)
            return TomlValue {};
        if (line->empty())
            continue;
        if (Internal::startsNewStatement(*line)) {
            m_pending = std::move(*line);
            --m_lineNumber;
            return TomlValue {};
        }
        joined += ' ';
        joined += *line;
        depth.feed(*line);
    }
    return readList(joined);
}

// Sends one value to the current target and records the outcome. The platform is tested before the
// entry mode; a header sets one and clears the other, so both are not active at once.
void Reading::dispatch(std::int32_t line, std::string const& trimmedLine, std::string const& key, TomlValue const& value)
{
    if (value.kind == TomlValue::Kind::None) {
        char const* declared = nullptr;
        // The setting tables are asked only about ordinary sections; elsewhere the whole line is
        // reported as unreadable.
        if (!m_platform && m_entryMode == EntryMode::None)
            declared = Internal::declaredValueKindForKey(m_section, key);
        if (declared)
            recordSkipped(line, key, SkippedKey::Reason::RefusedValue, declared);
        else
            recordUnreadable(line, trimmedLine);
        // Needed for the recordSkipped branch, since recordUnreadable sets the flag itself.
        m_unreadable = true;
        if (!m_platform && m_entryMode == EntryMode::None)
            m_refusals.push_back({m_section, key});
        return;
    }
    if (m_platform) {
        // Platform keys are not added to m_placed, so they are not carried over to a later
        // reading.
        PlatformSection& platform = m_values.platforms[static_cast<std::size_t>(*m_platform)];
        if (m_section == "keys" && value.kind == TomlValue::Kind::String)
            platform.keyBindings.push_back(makeKeyBinding(key, value.text));
        else
            assignProfile(platform.overrides, key, value);
        return;
    }
    if (m_entryMode != EntryMode::None) {
        placeEntryKey(key, value);
        return;
    }
    switch (Internal::placeTopLevel(m_values, m_section, key, value)) {
    case AssignmentResult::Placed:
        m_placed.push_back({m_section, key, value});
        return;
    case AssignmentResult::NotASetting:
        recordSkipped(line, key, SkippedKey::Reason::UnknownKey, {});
        return;
    // The value was readable, so m_unreadable stays as it is, but the refusal lets the previous
    // value return.
    case AssignmentResult::Refused: {
        char const* declared = Internal::declaredValueKindForKey(m_section, key);
        recordSkipped(line, key, SkippedKey::Reason::RefusedValue, declared ? declared : "");
        m_refusals.push_back({m_section, key});
        return;
    }
    }
}

// back() is valid here because beginEntry appends an entry before it sets the matching mode.
void Reading::placeEntryKey(std::string const& key, TomlValue const& value)
{
    switch (m_entryMode) {
    case EntryMode::Tags:
        Internal::assignTag(m_values.tags.back(), key, value);
        break;
    case EntryMode::Themes:
        Internal::assignTheme(m_values.themes.back(), key, value);
        break;
    case EntryMode::Profiles:
        assignProfile(m_values.profiles.back(), key, value);
        break;
    case EntryMode::RangeMaps:
        Internal::assignRangeMap(m_values.rangeMaps.back(), key, value);
        break;
    case EntryMode::LanguageFallbacks:
        Internal::assignLanguageFallback(m_values.languageFallbacks.back(), key, value);
        break;
    case EntryMode::None:
        break;
    }
}

// Replays old placements whose key was refused this time. If the last text gave a setting 12 and
// the new one gives it an unusable value, 12 returns; if the new text just omits the key, there is
// no refusal and nothing is restored.
void Reading::keepRefusedValues(std::span<Placement const> previous)
{
    if (m_refusals.empty() || previous.empty())
        return;
    // The texts are split at line ends, so a newline cannot occur in either part and two different
    // pairs cannot join into the same string.
    auto pair = [](std::string const& section, std::string const& key) { return section + '\n' + key; };
    std::unordered_set<std::string> placedNow;
    for (Placement const& placement : m_placed)
        placedNow.insert(pair(placement.section, placement.key));
    std::unordered_set<std::string> refused;
    std::unordered_set<std::string> refusedAnywhere;
    for (Refusal const& refusal : m_refusals) {
        if (refusal.section)
            refused.insert(pair(*refusal.section, refusal.key));
        else
            refusedAnywhere.insert(refusal.key);
    }
    for (Placement const& old : previous) {
        std::string const oldPair = pair(old.section, old.key);
        // A key that appears twice, once refused and once placed, keeps the value from the new
        // text. placedNow is not extended in this loop, so repeated old placements of one key are
        // all replayed, in their order.
        if (placedNow.count(oldPair))
            continue;
        if (!refused.count(oldPair) && !refusedAnywhere.count(old.key))
            continue;
        if (Internal::placeTopLevel(m_values, old.section, old.key, old.value) == AssignmentResult::Placed)
            m_placed.push_back(old);
    }
}

template <typename Entry, typename Usable>
void Reading::checkEntries(std::vector<Entry>& entries, std::vector<std::int32_t> const& headerLines, Usable usable,
    char const* header, char const* requirement)
{
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (usable(entries[i])) {
            kept.push_back(std::move(entries[i]));
            continue;
        }
        std::int32_t const line = i < headerLines.size() ? headerLines[i] : 0;
        m_values.skipped.push_back({line, {}, header, SkippedKey::Reason::RefusedValue, requirement});
    }
    entries = std::move(kept);
}

// Runs after the text because an entry's keys come in any order: a custom mode may be read before
// its family. An entry that fails is dropped whole, and its report does not set m_unreadable.
void Reading::checkRouteEntries()
{
    checkEntries(
        m_values.languageFallbacks, m_languageFallbackHeaderLines,
        [](LanguageFallbackEntry const& entry) {
            return isValidFontScript(entry.script) && Internal::isKnownRouteMode(entry.mode, entry.family);
        },
        "[[font.language_fallbacks]]", "a known script, a known mode and, for a custom mode, a family");
    checkEntries(
        m_values.rangeMaps, m_rangeMapHeaderLines,
        [](RangeMapEntry const& entry) {
            return !entry.range.empty() && !entry.mode.empty() && Internal::isKnownRouteMode(entry.mode, entry.family)
                && parseCodePointRange(entry.range);
        },
        "[[font.range_map]]", "a code-point range, a known mode and, for a custom mode, a family");
}

// No key can be named, so the line itself stands in the key field, cut to its first 120 bytes.
void Reading::recordUnreadable(std::int32_t line, std::string_view trimmedLine)
{
    m_values.skipped.push_back({line, m_section, std::string(trimmedLine.substr(0, unreadableKeyLimit)),
        SkippedKey::Reason::UnreadableLine, {}});
    m_unreadable = true;
}

void Reading::recordSkipped(std::int32_t line, std::string key, SkippedKey::Reason reason, std::string detail)
{
    m_values.skipped.push_back({line, m_section, std::move(key), reason, std::move(detail)});
}

} // namespace

// Reads a value from this text alone, with no access to further lines. Kind None is the answer for
// anything unreadable.
TomlValue Internal::readValueText(std::string_view text)
{
    text = trimmed(text);
    if (text.empty())
        return TomlValue {};
    if (text[0] == '"') {
        std::string const owned(text);
        QuotedString quoted = parseQuotedString(owned, 0);
        if (!quoted.ok)
            return TomlValue {};
        std::size_t const rest = skipWhitespace(owned, quoted.end);
        // Only a comment may follow the closing quote: "a" # note is read, "a" b is refused. A #
        // inside the quotes is already part of the string.
        if (rest < owned.size() && owned[rest] != '#')
            return TomlValue {};
        TomlValue value;
        value.kind = TomlValue::Kind::String;
        value.text = std::move(quoted.text);
        return value;
    }
    if (text[0] == '[') {
        Internal::ListDepth depth;
        depth.feed(text);
        // An open bracket at the end means the list continues elsewhere, which cannot be followed
        // from here.
        return depth.depth > 0 ? TomlValue {} : readList(std::string(text));
    }
    return readBareValue(text);
}

bool Internal::parseKeepingRefusedValues(std::istream& in, Values& values, ParseMode mode,
    std::span<Placement const> previous, std::vector<Placement>& placed)
{
    Reading reading(in, values, mode, placed);
    return reading.run(previous);
}

// With no previous placements a refused setting keeps whatever the record already held, and this
// reading's own placements are discarded.
bool parse(std::istream& in, Values& values, ParseMode mode)
{
    std::vector<Placement> placed;
    return Internal::parseKeepingRefusedValues(in, values, mode, {}, placed);
}

} // namespace Halcyrune::Preferences
