#pragma once

// Stable positions in the text of a terminal. A position names its logical line and counts the
// written cells before it, so it can be found again after output scrolled it into history,
// history was trimmed or renumbered, or a resize rewrapped it. Lines wholly in history are named
// by arithmetic on their line numbers; lines on the screen are named by pins that the screen
// operations move along as rows shift.

#include <cstdint>
#include <optional>

#include "platform/Expected.h"
#include "text/FallibleVector.h"
#include "text/RowMeta.h"

namespace Halcyrune {
namespace Screen {
struct Model;
} // namespace Screen
}

namespace Halcyrune::Screen {

// Names below 2^63 are derived from line numbers; names with the top bit set belong to pins.
using LineID = std::uint64_t;
inline constexpr LineID anonymousNameBit = std::uint64_t(1) << 63;

// Which screen a position belongs to: the grid's own screen selector.
using Buffer = ScreenMode;

struct NameSegment {
    std::uint64_t start = 0; // first line number the segment names
    std::int64_t offset = 0; // name = number + offset
};

enum class PinState : std::uint8_t {
    live = 0,
    carried = 1, // names a numbered line whose number is about to change
    forgotten = 2,
};

struct LinePin {
    LineID name = 0;
    std::uint64_t row = 0;         // row index of the pinned row
    std::uint32_t startOffset = 0; // written cells of the line before the pinned row
    std::uint32_t revision = 0;    // changes whenever the pinned line's content changes
    LineID parent = 0;             // for a piece: the pin it was split from
    std::uint16_t firstColumn = 0;
    std::uint16_t lastColumn = 0xFFFF;
    std::uint16_t cellCount = 0; // written cells a piece carries
    PinState state = PinState::live;
};

struct BufferPins {
    FallibleVector<LinePin> pins;
    std::uint64_t nextAnonymous = 1;
    std::uint32_t revisionCounter = 1;
};

struct LineIdentity {
    static constexpr std::uint64_t pinLimit = 2048;
    static constexpr std::uint64_t segmentLimit = 1024;

    BufferPins primaryPins;
    BufferPins alternatePins;
    FallibleVector<NameSegment> segments;
    std::uint64_t nameFloor = 0; // line numbers below it have no name any more
    std::uint64_t nextName = 0;  // above every numbered name handed out

    BufferPins& pinsOf(Buffer buffer) { return buffer == Buffer::primary ? primaryPins : alternatePins; }
    const BufferPins& pinsOf(Buffer buffer) const
    {
        return buffer == Buffer::primary ? primaryPins : alternatePins;
    }
};

struct LogicalPosition {
    LineID line = 0;
    std::uint32_t offset = 0;   // written cells of the logical line before the position
    std::uint32_t revision = 0; // the pin's stamp at capture; 0 for numbered names
    std::uint16_t tag = 0;      // the caller's, returned unchanged
    std::uint16_t excess = 0;   // columns past the written text before the position
    Buffer buffer = Buffer::primary;

    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

enum class RevisionCheck : std::uint8_t {
    exact = 0,  // the line must be unchanged since capture
    ignore = 1, // used by resize
};

enum class PositionError : std::uint8_t {
    gone = 0,        // scrolled out of held history, or older than the names kept
    revised = 1,     // the line's content changed since capture
    unavailable = 2, // no such row, no grid, a forgotten pin, or storage refused
    otherBuffer = 3, // the position belongs to the screen that is not active
};

struct CellLocation {
    std::int32_t row = 0; // row-space row: history rows first, then the screen
    std::int32_t column = 0;

    friend bool operator==(const CellLocation&, const CellLocation&) = default;
};

using PositionResult = Expected<LogicalPosition, PositionError>;
using LocationResult = Expected<CellLocation, PositionError>;

PositionResult capturePosition(const Screen::Model& terminal, int row, int column, std::uint16_t tag);
PositionResult historyPosition(const Screen::Model& terminal, std::uint64_t lineNumber, std::uint32_t offset);
LocationResult resolvePosition(const Screen::Model& terminal, const LogicalPosition& position, RevisionCheck check);
std::optional<std::uint64_t> lineNumberOf(const Screen::Model& terminal, LineID name);
PositionResult captureAlternateRow(const Screen::Model& terminal, int row);
Expected<int, PositionError> resolveAlternateRow(const Screen::Model& terminal, const LogicalPosition& position,
                                                 int column);
bool hasActivePins(const Screen::Model& terminal);
Buffer activeBuffer(const Screen::Model& terminal);

} // namespace Halcyrune::Screen
