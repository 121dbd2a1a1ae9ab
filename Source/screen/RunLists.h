#pragma once

// Compact per-character attribute lists of the row forms: run lists (one value per position,
// as runs of equal values) and gap lists (the few positions that carry a property, as
// distances from the previous one). All numbers are minimal LEB128 varints.

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/Wire.h"

namespace Halcyrune::Screen {

enum class EntryValue : std::uint8_t { none = 0, present = 1 };

struct RunList {
    struct Run {
        std::uint64_t count = 0;
        std::uint64_t value = 0;
    };
    std::vector<Run> runs;

    void add(std::uint64_t value)
    {
        if (!runs.empty() && runs.back().value == value)
            ++runs.back().count;
        else
            runs.push_back({1, value});
    }
    void write(Protocol::Sync::WireWriter& writer) const;
    void clear() { runs.clear(); }
};

struct GapList {
    struct Entry {
        std::uint64_t position = 0;
        std::uint64_t value = 0;
    };
    std::vector<Entry> entries;

    void add(std::uint64_t position) { entries.push_back({position, 0}); }
    void add(std::uint64_t position, std::uint64_t value) { entries.push_back({position, value}); }
    void write(Protocol::Sync::WireWriter& writer, EntryValue withValues) const;
    void clear() { entries.clear(); }
};

// Reads a run list back. The whole list is validated by read(); next() then walks the
// validated bytes again, so reading allocates nothing.
struct RunCursor {
    Protocol::Sync::WireReader runs;
    std::uint64_t runsLeft = 0;
    std::uint64_t offsetLeft = 0;
    std::uint64_t value = 0;

    std::uint64_t read(Protocol::Sync::WireReader& reader, std::uint64_t maxTotal, std::uint64_t maxValue);

    std::uint64_t next()
    {
        if (offsetLeft == 0) {
            if (runsLeft == 0)
                return 0;
            --runsLeft;
            offsetLeft = runs.varint();
            value = runs.varint();
        }
        --offsetLeft;
        return value;
    }
};

// Reads a gap list back with absolute positions; like RunCursor it validates first and then
// walks the validated bytes.
struct GapCursor {
    Protocol::Sync::WireReader entries;
    EntryValue withValues = EntryValue::none;
    std::uint64_t entriesLeft = 0;
    bool pending = false;
    std::uint64_t nextPosition = 0;
    std::uint64_t nextValue = 0;

    bool read(Protocol::Sync::WireReader& reader, std::uint64_t length, EntryValue values, std::uint64_t maxValue);

    std::optional<std::uint64_t> valueAt(std::uint64_t position)
    {
        if (!pending || nextPosition != position)
            return std::nullopt;
        const std::uint64_t found = nextValue;
        advance();
        return found;
    }

private:
    void advance()
    {
        if (entriesLeft == 0) {
            pending = false;
            return;
        }
        --entriesLeft;
        const std::uint64_t d = entries.varint();
        nextPosition = pending ? nextPosition + d : d;
        nextValue = withValues == EntryValue::present ? entries.varint() : 0;
        pending = true;
    }
};

} // namespace Halcyrune::Screen
