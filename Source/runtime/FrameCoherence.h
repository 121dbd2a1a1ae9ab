#pragma once

// Whether the screen is coherent enough to show: not inside an escape sequence, a synchronized
// update or a redraw done with the cursor hidden. Every hold has a time limit.

#include "platform/Clock.h"

#include <cstdint>
#include <optional>

namespace Halcyrune {

struct Terminal;

namespace Runtime {

// What kind of drain pass was noted.
enum class PassEnd : std::uint8_t {
    drainedOrClosed = 0,
    byteBudget = 1,
    timeBudget = 2,
    otherStop = 3, // a transfer cut, a stream status without data
};

enum class ReadReadiness : std::uint8_t {
    nothingReady = 0,
    moreReady = 1,
};

// Why a frame was admitted (or, when refused, 1).
enum class AdmitReason : std::uint8_t {
    syncUpdateEnded = 0,
    quiet = 1,
    intervalOrFlood = 2, // the frame interval elapsed, or a flood pass left the parser at a boundary
    forced = 3,
    sizeChanged = 4,
};

// Whether frames wait for a cursor a program hid while it redraws.
enum class HiddenCursorHold : std::uint8_t {
    none = 0,
    hidden = 1,  // hidden, and the program may still be redrawing
    ranOut = 2,  // the hold ran out before the cursor came back
};

struct Admission {
    bool admitted = false;
    AdmitReason reason = AdmitReason::quiet;

    friend bool operator==(const Admission&, const Admission&) = default;
};

// Times are microseconds of the runtime's coherence clock. Every operation runs under the model
// lock and reads stored counters only, never a cell.
struct FrameCoherence {
    std::uint64_t maxHoldMicroseconds = 33334;
    std::uint64_t quietMicroseconds = 2000;
    std::uint64_t frameIntervalMicroseconds = 16667;
    bool paced = false;
    bool holdHiddenCursor = true;
    std::uint64_t firstChangeMicroseconds = 0;
    std::uint64_t lastPassMicroseconds = 0;
    std::uint64_t frameTakenMicroseconds = 0;
    std::uint64_t hiddenSinceMicroseconds = 0;
    std::uint32_t hideCountAtHold = 0;
    std::uint32_t hideCountAtFrame = 0;
    std::uint32_t syncEndCountAtFrame = 0;
    std::uint32_t syncEndCountSeen = 0;
    std::int32_t rowsAtFrame = 0;
    std::int32_t columnsAtFrame = 0;
    HiddenCursorHold hiddenState = HiddenCursorHold::none;
    PassEnd lastPassEnd = PassEnd::drainedOrClosed;
    bool pending = false;
    bool frameTaken = false;
    bool passNoted = false;
    bool cursorVisibleAtFrame = true;
    bool syncActiveSeen = false;
    bool forced = false;

    // A change that no published frame shows, from now on.
    void noteChange(std::uint64_t now);
    void noteDrainPass(const Terminal& terminal, std::uint64_t now, PassEnd end);
    void noteMidReadClose(const Terminal& terminal, std::uint64_t now);
    void noteHostChange(std::uint64_t now);
    // May end a synchronized update that outlived its limit (and then asks the grid for a full redraw).
    Admission admit(Terminal& terminal, std::uint64_t now, Ticks ticks, ReadReadiness readiness);
    void noteFrameTaken(const Terminal& terminal, std::uint64_t now);
    // When to ask again; none while nothing is pending.
    std::optional<std::uint64_t> microsecondsUntilAsk(const Terminal& terminal, std::uint64_t now, Ticks ticks) const;
    void watchHiddenCursor(const Terminal& terminal, std::uint64_t now);
};

// Whether the terminal's parser sits between sequences (and no printer controller takes the output).
bool atBoundary(const Terminal& terminal);

} // namespace Runtime
} // namespace Halcyrune
