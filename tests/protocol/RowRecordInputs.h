#pragma once

// Row records from real terminals and from hostile bytes. The round trip of a terminal's rows (cells
// to records and back, and the row cache against records written afresh) and the decoder's
// properties on arbitrary records; the libFuzzer target fuzz/protocol/RowRecordFuzz and the suite's
// tests both go through here. Each check returns an empty text when every property held.

#include "protocol/ContentHashes.h"
#include "protocol/PaneDictionaries.h"
#include "protocol/RowEncodingCache.h"
#include "protocol/RowRecords.h"
#include "osc/Dispatch.h"
#include "vt/TerminalFuzzInput.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

using RowBytes = std::vector<std::uint8_t>;

// The cells a row record carries: the underline word's bits 13-15 do not travel.
inline Cell withWireUnderline(Cell cell)
{
    cell.pen.underline = static_cast<std::uint16_t>(cell.pen.underline & 0x1FFF);
    return cell;
}

inline std::vector<Cell> gridRow(const Terminal& terminal, ScreenMode screen, int row)
{
    const Cell* cells = terminal.grid->rowPtrAt(screenIndex(screen), row);
    return {cells, cells + terminal.grid->columnCount};
}

inline Protocol::Sync::RowAttributes gridRowAttributes(const Terminal& terminal, ScreenMode screen, int row)
{
    const int s = screenIndex(screen);
    return Protocol::Sync::rowAttributesOf(terminal.grid->rowStates[s][terminal.grid->physicalRowSlot(s, row)].meta);
}

// A pool rebuilt by a hard reset holds other clusters under the ids the dictionaries hashed: as the
// publisher does, the dictionaries roll and the row is encoded again.
inline bool encodeRowRecordRolling(const Terminal& terminal, std::span<const Cell> cells,
                                   Protocol::Sync::RowAttributes attributes,
                                   Protocol::Sync::PaneDictionaries& dictionaries, RowBytes& out)
{
    using namespace Protocol::Sync;
    if (encodeRowRecord(terminal, cells, attributes, dictionaries, RunTextDefinitions::carried, out))
        return true;
    dictionaries.roll();
    return encodeRowRecord(terminal, cells, attributes, dictionaries, RunTextDefinitions::carried, out);
}

// Every row of one screen: its record decodes back to its cells and attributes, and the decoded row
// encodes to a record of the same hash.
inline std::string screenRoundTripViolation(const Terminal& terminal, ScreenMode screen,
                                            Protocol::Sync::PaneDictionaries& dictionaries)
{
    using namespace Protocol::Sync;
    if (!terminal.grid || !terminal.grid->hasStorage())
        return {};
    const std::string where = screen == ScreenMode::primary ? "primary row " : "alternate row ";
    for (int row = 0; row < terminal.grid->rowCount; ++row) {
        const std::vector<Cell> cells = gridRow(terminal, screen, row);
        const RowAttributes attributes = gridRowAttributes(terminal, screen, row);
        RowBytes record;
        if (!encodeRowRecordRolling(terminal, cells, attributes, dictionaries, record))
            return where + std::to_string(row) + " does not encode";
        std::vector<Cell> back(cells.size());
        const std::optional<RowAttributes> read = decodeRowRecord(record, dictionaries.pens, back);
        if (!read)
            return where + std::to_string(row) + " does not decode";
        if (*read != attributes)
            return where + std::to_string(row) + " lost its attributes";
        for (std::size_t column = 0; column < cells.size(); ++column) {
            if (withWireUnderline(back[column]) != withWireUnderline(cells[column]))
                return where + std::to_string(row) + " column " + std::to_string(column) + " differs";
        }
        RowBytes again;
        if (!encodeRowRecord(terminal, back, *read, dictionaries, RunTextDefinitions::carried, again)
            || rowHash(again) != rowHash(record))
            return where + std::to_string(row) + " encodes differently once read back";
    }
    return {};
}

// Both screens round trip, and a cache refreshed along the way holds the records written afresh.
inline std::string terminalRoundTripViolation(const Terminal& terminal, Protocol::Sync::PaneDictionaries& dictionaries,
                                              Protocol::Sync::RowEncodingCache (&caches)[2])
{
    using namespace Protocol::Sync;
    if (dictionaries.isPastEpochLimits())
        dictionaries.roll();
    for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate}) {
        if (std::string violation = screenRoundTripViolation(terminal, screen, dictionaries); !violation.empty())
            return violation;
        RowEncodingCache& cache = caches[screenIndex(screen)];
        if (!cache.refresh(terminal, screen, dictionaries)) {
            dictionaries.roll();
            if (!cache.refresh(terminal, screen, dictionaries))
                return "the cache did not refresh";
        }
        if (cache.rows.size() != static_cast<std::size_t>(terminal.rows))
            return "the cache does not hold every row";
        for (int row = 0; row < terminal.rows && row < terminal.grid->rowCount; ++row) {
            RowBytes record;
            if (terminal.grid->columnCount == terminal.columns
                && (!encodeRowRecord(terminal, gridRow(terminal, screen, row), gridRowAttributes(terminal, screen, row),
                                     dictionaries, RunTextDefinitions::carried, record)
                    || record != cache.rows[static_cast<std::size_t>(row)].bytes
                    || rowHash(record) != cache.rows[static_cast<std::size_t>(row)].hash))
                return "cached row " + std::to_string(row) + " differs from its record";
        }
    }
    return {};
}

// The first byte picks the terminal's size and how often the rows are checked while the rest, host
// output, is fed.
inline std::string terminalRowsViolation(std::span<const std::uint8_t> input)
{
    static constexpr int sizes[4][2] = {{24, 80}, {3, 5}, {6, 132}, {2, 240}};
    const std::uint8_t setup = input.empty() ? 0 : input[0];
    input = input.empty() ? input : input.subspan(1);
    static std::unique_ptr<Testing::TestTerminal> reused;
    const int rows = sizes[setup & 3][0];
    const int columns = sizes[setup & 3][1];
    if (!reused)
        reused = std::make_unique<Testing::TestTerminal>(OSC::services(), rows, columns);
    else
        Testing::resetForNextInput(*reused, rows, columns);
    Testing::TestTerminal& t = *reused;
    Protocol::Sync::PaneDictionaries dictionaries;
    Protocol::Sync::RowEncodingCache caches[2];
    const std::size_t chunk = 16 + (setup >> 2) * 64;
    const auto* bytes = reinterpret_cast<const char*>(input.data());
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        t.feed(std::string_view(bytes + at, std::min(chunk, input.size() - at)));
        if (std::string violation = terminalRoundTripViolation(*t, dictionaries, caches); !violation.empty())
            return violation;
    }
    t.replies();
    return terminalRoundTripViolation(*t, dictionaries, caches);
}

// The pens hostile records are read with: distinct keys, a multicell lead's and a continuation's among them.
inline const std::vector<Pen>& hostileRecordPens()
{
    static const std::vector<Pen> pens = [] {
        std::vector<Pen> list(6, defaultPen);
        list[1].flags = AttributeSet::fromRaw(0x0001);
        list[2].flags = AttributeSet::fromRaw(0x0100);
        list[3].flags = AttributeSet::fromRaw(0x0200);
        list[4].foreground = 3;
        list[5].underline = 0x0101;
        return list;
    }();
    return pens;
}

// The first byte is the row's width (1 to 256 columns), the rest a record. A refused record leaves
// the row blank; an accepted one holds only the list's pens and, when it names no cluster or run text,
// reads back the same once written again.
inline std::string hostileRecordViolation(std::span<const std::uint8_t> input)
{
    using namespace Protocol::Sync;
    if (input.empty())
        return {};
    const std::vector<Pen>& pens = hostileRecordPens();
    std::vector<Cell> cells(1 + input[0], Cell {0x41, defaultPen, 0, 0, 0});
    const std::span<const std::uint8_t> record = input.subspan(1);
    const std::optional<RowAttributes> attributes = decodeRowRecord(record, pens, cells);
    if (!attributes) {
        return std::all_of(cells.begin(), cells.end(), [](const Cell& cell) { return cell == defaultBlankCell; })
                   ? ""
                   : "a refused record left cells behind";
    }
    bool references = false;
    for (const Cell& cell : cells) {
        if (std::none_of(pens.begin(), pens.end(), [&](const Pen& pen) { return std::memcmp(&pen, &cell.pen, sizeof(Pen)) == 0; }))
            return "a cell holds a pen from outside the list";
        references = references || textRefID(cell) != 0;
    }
    if (references)
        return {};
    static const std::unique_ptr<Terminal> plain = std::make_unique<Terminal>();
    PaneDictionaries dictionaries;
    for (const Pen& pen : pens)
        dictionaries.penIndexOf(pen);
    RowBytes again;
    if (!encodeRowRecord(*plain, cells, *attributes, dictionaries, RunTextDefinitions::carried, again))
        return "an accepted record's cells do not encode";
    std::vector<Cell> back(cells.size());
    if (decodeRowRecord(again, dictionaries.pens, back) != attributes || back != cells)
        return "an accepted record's cells do not read back the same";
    return {};
}

// One piece of host output that fills rows with what records carry: pens of every kind, wide and
// sized characters, clusters, links, line attributes and marks, and the edits that tear them apart.
inline void appendHostOutputPiece(std::string& out, std::mt19937& random)
{
    static constexpr std::string_view pieces[] = {
        "\x1b[1;3;4m", "\x1b[0m", "\x1b[38;5;196m", "\x1b[48;2;10;20;30m", "\x1b[4:3m\x1b[58;5;33m", "\x1b[7;9m",
        "\x1b[53;73m", "\x1b]8;id=a;http://a/\x1b\\", "\x1b]8;;http://b/\x1b\\", "\x1b]8;;\x1b\\",
        "\xe4\xb8\x80\xe4\xba\x8c", "\xf0\x9f\x98\x80", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
        "e\xcc\x81\xcc\x82", "a\xcc\x81", "\xe2\x9d\xa4\xef\xb8\x8f", "\x1b]66;s=2;AB\x07", "\x1b]66;w=1;x\x07",
        "\x1b]66;s=3:w=2;wide\x07", "\x1b#6", "\x1b#3", "\x1b#5", "\x1b]133;A\x07", "\x1b]133;C\x07",
        "\x1b]133;D;1\x07", "\x1b[H", "\x1b[5;3H", "\x1b[2K", "\x1b[J", "\x1b[3@", "\x1b[2P", "\x1b[2L", "\x1b[M",
        "\x1b[?1049h", "\x1b[?1049l", "\x1b[S", "\x1b[T", "\x1b[44m\x1b[K", "\r\n", "\t", "\b\b", "\x1b[?7l",
        "\x1b[?7h", "\x1b[3;7r", "\x1b[r", "\x1b[2\"q", "\x1b[0\"q", "\x1b[10X", "\x1b[5b",
    };
    if (random() % 500 == 0) {
        out += "\x1b" "c";
        return;
    }
    if (random() % 2 == 0) {
        out += pieces[random() % std::size(pieces)];
        return;
    }
    for (int n = static_cast<int>(1 + random() % 40); n > 0; --n)
        out += static_cast<char>(0x20 + random() % 0x5F);
}

// The first byte chooses: even, host output for a terminal whose rows round trip; odd, a hostile record.
inline std::string rowRecordViolation(std::span<const std::uint8_t> input)
{
    if (input.empty())
        return {};
    return input[0] & 1 ? hostileRecordViolation(input.subspan(1)) : terminalRowsViolation(input.subspan(1));
}

} // namespace Halcyrune::ProtocolTest
