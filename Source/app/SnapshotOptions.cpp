/*
 * Turns command-line arguments into a SnapshotOptions and writes the overrides it holds into a
 * configuration text. parseSnapshotOptions looks each argument up in two constant tables, one of
 * flags and one of options that take a value; a value's setter reads the text and may refuse it,
 * which ends the parse with no result. Checks that involve several fields wait in drawable until
 * the last argument has been read, so options may come in any order. composeSnapshotDocument takes
 * a filled SnapshotOptions and passes the document through one write after another.
 */
#include "app/SnapshotOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codec/Hex.h"
#include "preferences/Catalogue.h"
#include "preferences/ScalarParsers.h"
#include "preferences/Writer.h"

namespace Halcyrune::App {

namespace {

// Shared upper bound for the columns, the rows and the reflow width; inGrid accepts the bound
// itself.
constexpr std::int32_t gridLimit = 1024;

// The whole text as a decimal integer; none for an empty text, trailing characters or a value that
// does not fit, so that "4294967376" cannot wrap around to a small size.
std::optional<std::int32_t> wholeInteger(std::string_view text)
{
    std::int32_t value = 0;
    // from_chars takes a minus sign but neither a plus sign nor leading blanks, so "-5" reads
    // while "+5" and " 5" fail. Negative numbers therefore get through, and any range is checked
    // elsewhere.
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The whole text as a finite number.
std::optional<double> wholeNumber(std::string_view text)
{
    // For an empty text strtod stops at the start, which is also the end, so without this test it
    // would pass as 0. strtod also skips leading blanks, which would let "1, 2,3,4" through as
    // four numbers.
    if (text.empty() || text.front() == ' ' || text.front() == '\t')
        return std::nullopt;
    // strtod needs a terminating null, and the view may be a slice of a longer argument, as it is
    // when fourFields calls.
    std::string const copy(text);
    char* end = nullptr;
    double const value = std::strtod(copy.c_str(), &end);
    // The end test catches a tail as in "1.5x". isfinite is needed as well, since strtod reads
    // "inf" and "nan" and returns infinity for "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads six hexadecimal digits as 0xRRGGBB, with or without one leading '#': "#33ff66" and
// "33ff66" both give 0x33ff66. The short form "#fff" is refused.
std::optional<std::uint32_t> hexColor(std::string_view text)
{
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t value = 0;
    // Six characters need not be six digits: "0x33ff" passes the size test, but from_chars knows
    // no prefix and stops at the x, so the end test refuses it.
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Exactly four comma-separated fields, each read whole by `read`.
template <typename T, typename Reader> std::optional<std::array<T, 4>> fourFields(std::string_view text, Reader read)
{
    std::array<T, 4> fields {};
    for (size_t index = 0; index < fields.size(); ++index) {
        size_t const comma = text.find(',');
        bool const last = index + 1 == fields.size();
        // The first three fields must be followed by a comma and the fourth must not. "1,2,3"
        // fails at index 2, where no comma is left; "1,2,3,4,5" fails at index 3, where "4,5"
        // still has one.
        if (last != (comma == std::string_view::npos))
            return std::nullopt;
        std::optional<T> const field = read(last ? text : text.substr(0, comma));
        if (!field)
            return std::nullopt;
        fields[index] = *field;
        if (!last)
            text.remove_prefix(comma + 1);
    }
    return fields;
}

bool inGrid(std::int32_t value)
{
    return value >= 2 && value <= gridLimit;
}

// What one option does with its value; false refuses the value.
using ValueSetter = std::function<bool(SnapshotOptions&, std::string_view)>;
using FlagSetter = void (*)(SnapshotOptions&);

// Matters at the end of the command line alone; anywhere else the next argument is taken as the
// value, whatever it looks like.
enum class MissingValue : std::uint8_t {
    refused, // the option is the last argument: the arguments are incomplete
    leavesNone, // the option is the last argument: its field is left empty
};

struct ValueOption {
    std::string_view name;
    MissingValue missing;
    ValueSetter set;
};

// These setters capture nothing, so a plain function pointer holds them and the table can be
// constexpr. The setters of ValueOption may capture a member pointer and need std::function.
struct FlagOption {
    std::string_view name;
    FlagSetter set;
};

// The setter keeps a pointer to a member and writes through it into whichever SnapshotOptions it
// is handed. It assigns after the whole text has been read, so a refused text leaves the field
// untouched.
template <typename Field> ValueSetter integerInto(Field field)
{
    return [field](SnapshotOptions& options, std::string_view text) {
        std::optional<std::int32_t> const value = wholeInteger(text);
        if (value)
            options.*field = *value;
        return value.has_value();
    };
}

// Field stays generic because the targets differ: backgroundImageOpacity is a plain double, while
// the background opacity and the paddings are optional and become set by the assignment.
template <typename Field> ValueSetter numberInto(Field field)
{
    return [field](SnapshotOptions& options, std::string_view text) {
        std::optional<double> const value = wholeNumber(text);
        if (value)
            options.*field = *value;
        return value.has_value();
    };
}

template <typename Field> ValueSetter colorInto(Field field)
{
    return [field](SnapshotOptions& options, std::string_view text) {
        std::optional<std::uint32_t> const value = hexColor(text);
        if (value)
            options.*field = *value;
        return value.has_value();
    };
}

// Takes any text, the empty one included. In an optional field that still counts as a value, so an
// empty --search gives an empty query rather than none; an empty output or configuration path is
// refused later by drawable.
template <typename Field> ValueSetter textInto(Field field)
{
    return [field](SnapshotOptions& options, std::string_view text) {
        options.*field = std::string(text);
        return true;
    };
}

// Built on the first call and kept until the program ends, so references and iterators into it
// stay valid. An entry marked leavesNone also needs a branch in leaveNone, which finds the field
// by name.
std::vector<ValueOption> const& valueOptions()
{
    static std::vector<ValueOption> const table = {
        {"--snapshot", MissingValue::leavesNone, textInto(&SnapshotOptions::outputPath)},
        {"--config", MissingValue::leavesNone, textInto(&SnapshotOptions::configPath)},
        {"--feed", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                // Decoded here, so the field holds raw bytes, possibly nulls among them.
                // decodeFeed has no failing input, hence the unconditional true.
                options.feed = decodeFeed(text);
                return true;
            }},
        {"--feed-file", MissingValue::leavesNone, textInto(&SnapshotOptions::feedFilePath)},
        {"--columns", MissingValue::refused, integerInto(&SnapshotOptions::columns)},
        {"--rows", MissingValue::refused, integerInto(&SnapshotOptions::rows)},
        {"--scale", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                // Kept for old command lines: any text reads, and the value is never used.
                options.scale = std::strtod(std::string(text).c_str(), nullptr);
                return true;
            }},
        {"--device-scale", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                // An integer out of range moves to the nearest bound instead of being refused: "9"
                // becomes 4 and "0" becomes 1. "2.5" is no integer and fails.
                std::optional<std::int32_t> const value = wholeInteger(text);
                if (value)
                    options.deviceScale = std::clamp(*value, 1, 4);
                return value.has_value();
            }},
        {"--view-offset", MissingValue::refused, integerInto(&SnapshotOptions::viewOffset)},
        {"--select-rect", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                // The order is row, column, row, column. The bounds are left to drawable, because
                // --rows and --columns may still follow.
                auto const fields = fourFields<std::int32_t>(text, wholeInteger);
                if (fields)
                    options.selectRect = SnapshotSelectRect {(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]};
                return fields.has_value();
            }},
        {"--select-points", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                // Here x precedes y, the reverse of --select-rect, and fractions are allowed:
                // "0.5,2,10.5,3" runs from column 0.5 in row 2 to column 10.5 in row 3.
                auto const fields = fourFields<double>(text, wholeNumber);
                if (fields)
                    options.selectPoints
                        = SnapshotSelectPoints {(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]};
                return fields.has_value();
            }},
        {"--reflow-from-columns", MissingValue::refused, integerInto(&SnapshotOptions::reflowFromColumns)},
        {"--bg-opacity", MissingValue::refused, numberInto(&SnapshotOptions::backgroundOpacity)},
        {"--bg-image", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                // An empty path is refused because composeSnapshotDocument goes by whether the
                // path is set, not by what it holds.
                if (!text.empty())
                    options.backgroundImagePath = std::string(text);
                return !text.empty();
            }},
        {"--bg-image-opacity", MissingValue::refused, numberInto(&SnapshotOptions::backgroundImageOpacity)},
        {"--bg-image-mode", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                auto const mode = Preferences::backgroundImageModeFromString(std::string(text));
                if (mode)
                    options.backgroundImageMode = *mode;
                return mode.has_value();
            }},
        {"--padding-x", MissingValue::refused, numberInto(&SnapshotOptions::horizontalPadding)},
        {"--padding-y", MissingValue::refused, numberInto(&SnapshotOptions::verticalPadding)},
        {"--tek-beam", MissingValue::refused, colorInto(&SnapshotOptions::tekBeamColor)},
        {"--tek-bg", MissingValue::refused, colorInto(&SnapshotOptions::tekBackgroundColor)},
        {"--tek-color-mode", MissingValue::refused,
            [](SnapshotOptions& options, std::string_view text) {
                // Compared as text, so "01" and "true" are refused too.
                if (text != "0" && text != "1")
                    return false;
                options.tekColorMode = text == "1";
                return true;
            }},
        {"--search", MissingValue::leavesNone, textInto(&SnapshotOptions::searchQuery)},
        {"--snapshot-backend", MissingValue::refused,
            [](SnapshotOptions&, std::string_view text) { return text == "linux"; }},
    };
    return table;
}

constexpr FlagOption flagOptions[] = {
    {"--unfocused", [](SnapshotOptions& options) { options.unfocused = true; }},
    {"--clear-to-mark", [](SnapshotOptions& options) { options.clearToMark = true; }},
    {"--clear-preserve-input", [](SnapshotOptions& options) { options.clearPreserveInput = true; }},
    {"--tek-glow", [](SnapshotOptions& options) { options.tekGlow = true; }},
    {"--draws-sized-text", [](SnapshotOptions& options) { options.drawsSizedText = true; }},
};

// Clears the field an option with a missing value leaves empty.
void leaveNone(SnapshotOptions& options, std::string_view name)
{
    // Also drops what an earlier occurrence set: "--search abc --search" ends with no query. An
    // emptied output or configuration path then fails in drawable, whereas a missing feed file or
    // query is accepted.
    if (name == "--snapshot")
        options.outputPath.clear();
    else if (name == "--config")
        options.configPath.clear();
    else if (name == "--feed-file")
        options.feedFilePath.reset();
    else if (name == "--search")
        options.searchQuery.reset();
}

bool drawable(SnapshotOptions const& options)
{
    if (options.outputPath.empty() || options.configPath.empty())
        return false;
    if (!inGrid(options.columns) || !inGrid(options.rows))
        return false;
    // 0 stands for no reflow and lies outside what inGrid accepts, so it has to be let through
    // first.
    if (options.reflowFromColumns != 0 && !inGrid(options.reflowFromColumns))
        return false;
    if (options.viewOffset < 0)
        return false;
    if (options.selectRect) {
        SnapshotSelectRect const& rect = *options.selectRect;
        // Rows and columns count from 0: in a grid of 24 rows and 80 columns "0,0,23,79" passes
        // and "0,0,24,0" fails. The start need not come before the end.
        auto const row = [&](std::int32_t value) { return value >= 0 && value < options.rows; };
        auto const column = [&](std::int32_t value) { return value >= 0 && value < options.columns; };
        if (!row(rect.startRow) || !row(rect.endRow) || !column(rect.startColumn) || !column(rect.endColumn))
            return false;
    }
    return true;
}

// The byte of a one-letter escape of "--feed".
std::optional<char> simpleEscape(char letter)
{
    // Octal is not read: "\033" gives a null byte and then the characters 33, so the escape byte
    // is written \e or \x1b.
    constexpr std::pair<char, char> escapes[] = {
        {'0', 0x00},
        {'a', 0x07},
        {'b', 0x08},
        {'t', 0x09},
        {'n', 0x0A},
        {'v', 0x0B},
        {'f', 0x0C},
        {'r', 0x0D},
        {'e', 0x1B},
        {'\\', '\\'},
    };
    for (auto const& [name, byte] : escapes) {
        if (name == letter)
            return byte;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string_view> snapshotOptionNames()
{
    // The views point at string literals in the tables and stay valid after the vector is gone.
    std::vector<std::string_view> names;
    for (ValueOption const& option : valueOptions())
        names.push_back(option.name);
    for (FlagOption const& option : flagOptions)
        names.push_back(option.name);
    return names;
}

std::optional<SnapshotOptions> parseSnapshotOptions(std::span<char const* const> arguments)
{
    SnapshotOptions options;
    for (size_t index = 0; index < arguments.size(); ++index) {
        std::string_view const argument = arguments[index];
        auto const flag = std::find_if(std::begin(flagOptions), std::end(flagOptions),
            [&](FlagOption const& option) { return option.name == argument; });
        if (flag != std::end(flagOptions)) {
            flag->set(options);
            continue;
        }
        auto const& table = valueOptions();
        auto const valued = std::find_if(
            table.begin(), table.end(), [&](ValueOption const& option) { return option.name == argument; });
        if (valued == table.end())
            return std::nullopt;
        if (index + 1 >= arguments.size()) {
            if (valued->missing == MissingValue::refused)
                return std::nullopt;
            leaveNone(options, valued->name);
            continue;
        }
        // The value is consumed without a look at its form, so "--search --rows" searches for
        // "--rows". A repeated option overwrites the earlier value.
        ++index;
        if (!valued->set(options, arguments[index]))
            return std::nullopt;
    }
    if (!drawable(options))
        return std::nullopt;
    return options;
}

std::string decodeFeed(std::string_view text)
{
    std::string bytes;
    // No escape yields more bytes than it has characters, so the input's size is enough.
    bytes.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        char const c = text[index++];
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (c != '\\' || index >= text.size()) {
            bytes.push_back(c);
            continue;
        }
        char const escape = text[index];
        // The condition tests whether a byte was found, not its value; \0 yields a zero byte that
        // must still be appended.
        if (std::optional<char> const simple = simpleEscape(escape)) {
            bytes.push_back(*simple);
            ++index;
            continue;
        }
        // The digit is looked up just when the letter is x and a character follows it; -1 covers
        // every other case, as a character that is no digit does.
        int const high = escape == 'x' && index + 1 < text.size() ? Codec::hexDigitValue(text[index + 1]) : -1;
        if (high < 0) {
            // Not an escape: the backslash stands for itself and what follows is read as usual.
            bytes.push_back('\\');
            continue;
        }
        // Steps over the x and the first digit. In "\x4g" the g is no digit, so byte 4 is appended
        // and the g is read next as ordinary text.
        index += 2;
        int const low = index < text.size() ? Codec::hexDigitValue(text[index]) : -1;
        if (low < 0) {
            bytes.push_back(static_cast<char>(high));
            continue;
        }
        // "\x41" gives 4 * 16 + 1 = 65, the letter A. At most two digits are taken, so "\x414"
        // gives A followed by 4.
        bytes.push_back(static_cast<char>(high * 16 + low));
        ++index;
    }
    return bytes;
}

} // namespace Halcyrune::App

namespace Halcyrune::App {

namespace {

Preferences::Value doubleValue(double number)
{
    Preferences::Value value;
    value.kind = Preferences::ValueKind::Double;
    value.number = number;
    return value;
}

// String and Term values share the text field, so the caller's kind is what tells them apart.
Preferences::Value textValue(Preferences::ValueKind kind, std::string text)
{
    Preferences::Value value;
    value.kind = kind;
    value.text = std::move(text);
    return value;
}

} // namespace

std::optional<std::string> composeSnapshotDocument(SnapshotOptions const& options, std::string document)
{
    bool failed = false;
    // A write that fails leaves the document as it was; the others still go in, and the caller
    // refuses the result as a whole.
    auto const write = [&](Preferences::Key key, Preferences::Value const& value) {
        // Starts from the document the previous write produced, so the overrides accumulate.
        std::optional<std::string> written = Preferences::writeValueIntoBody(key, value, document);
        if (written)
            document = std::move(*written);
        else
            failed = true;
    };
    using Preferences::Key;
    if (options.backgroundOpacity)
        write(Key::AppearanceBackgroundOpacity, doubleValue(*options.backgroundOpacity));
    // The three image settings go in together: without --bg-image the opacity and mode options
    // write nothing, and with it their defaults, 1.0 and Fill, replace what the document says.
    if (options.backgroundImagePath) {
        write(Key::AppearanceBackgroundImage, textValue(Preferences::ValueKind::String, *options.backgroundImagePath));
        write(Key::AppearanceBackgroundImageOpacity, doubleValue(options.backgroundImageOpacity));
        write(Key::AppearanceBackgroundImageMode,
            textValue(
                Preferences::ValueKind::Term, Preferences::backgroundImageModeToString(options.backgroundImageMode)));
    }
    if (options.tekGlow) {
        Preferences::Value on;
        on.kind = Preferences::ValueKind::Bool;
        on.flag = true;
        write(Key::TekGlowVectors, on);
    }
    if (options.tekColorMode) {
        Preferences::Value one;
        one.kind = Preferences::ValueKind::Integer;
        one.integer = 1;
        write(Key::TekColorMode, one);
    }
    // The padding to six digits keeps leading zeros: 0x0a0a0a becomes "#0a0a0a", where plain
    // hexadecimal would give "#a0a0a".
    write(Key::TekBeamColor, textValue(Preferences::ValueKind::String, fmt::format("#{:06x}", options.tekBeamColor)));
    write(Key::TekBackgroundColor,
        textValue(Preferences::ValueKind::String, fmt::format("#{:06x}", options.tekBackgroundColor)));
    // One option sets two margins, so left and right always get the same number.
    if (options.horizontalPadding) {
        write(Key::AppearancePaddingLeft, doubleValue(*options.horizontalPadding));
        write(Key::AppearancePaddingRight, doubleValue(*options.horizontalPadding));
    }
    if (options.verticalPadding) {
        write(Key::AppearancePaddingTop, doubleValue(*options.verticalPadding));
        write(Key::AppearancePaddingBottom, doubleValue(*options.verticalPadding));
    }
    if (failed)
        return std::nullopt;
    return document;
}

} // namespace Halcyrune::App
