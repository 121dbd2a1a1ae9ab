#pragma once

// Properties that every reading and every rewrite of config.toml must have, whatever the text; shared
// by the fixed-seed robustness tests and the fuzz targets.

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "preferences/Diagnostics.h"
#include "preferences/Reader.h"
#include "preferences/Writer.h"

namespace Halcyrune::Preferences::Testing {

struct Reading {
    Values values;
    std::vector<Placement> placed;
    bool result = false;
};

inline Reading readText(std::string const& text, ParseMode mode, std::span<Placement const> previous = {})
{
    Reading reading;
    std::istringstream in(text);
    reading.result = Internal::parseKeepingRefusedValues(in, reading.values, mode, previous, reading.placed);
    return reading;
}

inline bool hasSkipped(Values const& values, std::int32_t line, SkippedKey::Reason reason, std::string const& key)
{
    return std::any_of(values.skipped.begin(), values.skipped.end(), [&](SkippedKey const& skipped) {
        return skipped.line == line && skipped.reason == reason && skipped.key == key;
    });
}

// An empty text when every property holds, else what went wrong.
inline std::string readerInvariantViolation(std::string const& prefix)
{
    // Whatever the prefix leaves open (a list, a refused header, an entry), a fresh header must be
    // read as one, and the lines after it reported with their own numbers.
    std::int32_t const prefixLines = static_cast<std::int32_t>(std::count(prefix.begin(), prefix.end(), '\n')) + 1;
    std::string const text = prefix + "\n[cursor]\nshape = \"triangle\"\nbogus line\n";
    std::int32_t const shapeLine = prefixLines + 2;

    for (ParseMode mode : {ParseMode::ApplyReadable, ParseMode::WholeDocument}) {
        Reading reading = readText(text, mode);
        std::vector<SkippedKey> const& skipped = reading.values.skipped;
        if (!std::is_sorted(skipped.begin(), skipped.end(),
                [](SkippedKey const& a, SkippedKey const& b) { return a.line < b.line; }))
            return "skipped keys are not ordered by line";
        for (SkippedKey const& key : skipped) {
            if (key.line < 0 || key.line > shapeLine + 1)
                return "a skipped key carries line " + std::to_string(key.line);
            if (key.reason == SkippedKey::Reason::UnreadableLine && key.key.size() > 120)
                return "an unreadable line is quoted beyond 120 bytes";
            if (diagnosticSentence(key).empty())
                return "an empty diagnostic";
        }
        if (!hasSkipped(reading.values, shapeLine, SkippedKey::Reason::RefusedValue, "shape"))
            return "the refused cursor.shape after the text is not reported on line " + std::to_string(shapeLine);
        if (!hasSkipped(reading.values, shapeLine + 1, SkippedKey::Reason::UnreadableLine, "bogus line"))
            return "the unreadable line after the text is not reported on line " + std::to_string(shapeLine + 1);
        if (mode == ParseMode::WholeDocument && reading.result)
            return "a whole document with skipped keys reads as accepted";
        if (mode == ParseMode::ApplyReadable && reading.result)
            return "a text with an unreadable line reads as clean";

        // Reading the same text again with its own placements as the previous ones changes nothing.
        Reading again = readText(text, mode, reading.placed);
        if (!(again.values == reading.values))
            return "re-reading with the previous placements gives another record";
    }
    return {};
}

// An empty text when the writer's rewrite of the text with font.size = 14.0 keeps every property,
// else what went wrong.
inline std::string writerInvariantViolation(std::string const& text)
{
    std::string const written = setSectionKey(text, "font", "size", "14.0");
    if (readText(written, ParseMode::ApplyReadable).values.fontSize != 14.0)
        return "font.size does not read back";
    std::string_view const mark = "\xEF\xBB\xBF";
    if (text.starts_with(mark) && !written.starts_with(mark))
        return "the byte-order mark is lost";
    // A document whose every line ends in a carriage return and a line feed is written back so.
    auto onlyCarriageReturnLineFeeds = [](std::string const& body) {
        for (std::size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at + 1)) {
            if (at == 0 || body[at - 1] != '\r')
                return false;
        }
        return true;
    };
    if (text.find('\n') != std::string::npos && onlyCarriageReturnLineFeeds(text) && !onlyCarriageReturnLineFeeds(written))
        return "carriage returns are lost";
    return {};
}

} // namespace Halcyrune::Preferences::Testing
