#pragma once

// The timed duties of the ingest thread, apart from the thread: each tells how long until it is due
// (milliseconds; none when it waits for nothing), and the loop waits for the nearest one. The runtime
// runs the duties themselves; what lives here is their timing, so that it can be checked alone.

#include "platform/Clock.h"

#include <cstdint>
#include <optional>

namespace Halcyrune::Runtime {

// Milliseconds until a duty is due; none when it waits for nothing. 0 means due now.
using DutyDue = std::optional<std::int64_t>;

// The nearest of the duties' deadlines, as the timeout of a wait (milliseconds, -1 waits forever).
class DutyDeadline {
public:
    explicit DutyDeadline(std::int32_t initial) : millis(initial) {}
    // Any bound is below an infinite wait; bounds are clamped to 0 … 2^30.
    void lower(DutyDue bound);
    std::int32_t timeout() const { return millis; }

private:
    std::int32_t millis;
};

// Milliseconds left of a span of spanMillis after elapsedMicros, 0 when it passed.
std::int64_t millisLeftOf(std::uint32_t elapsedMicros, std::uint32_t spanMillis);

// Cold scrollback folding: a block per wake, and the next wake soon while more waits.
DutyDue coldFoldingDue(bool moreToFold);
// A held frame: due in dueMicros; the thread looks again at least every 25 ms, and never spins.
DutyDue heldFrameDue(std::optional<std::uint64_t> dueMicros);
// The display-idle timer (private mode 97), due in ticks of 1/60 s, rounded up to a millisecond.
DutyDue displayIdleDue(std::optional<Ticks> delay);
// The window size: the nearer of a pending size's and a re-assertion's deadlines.
DutyDue windowSizeDue(std::optional<std::uint32_t> pendingMillis, std::optional<std::uint32_t> reassertMillis);
// The pass observer's report of pending passes: due once the observer's spacing passed since the
// last report (0), otherwise a millisecond after it will have.
DutyDue observerReportDue(bool pending, std::uint32_t sinceReportMicros, std::uint32_t intervalMicros);
// While a transfer or a suspension keeps the stream unread, the thread looks again every 25 ms.
DutyDue quietDue(bool quiet);

// The samples an idle thread takes once the output rests: the process tree after a burst of changes
// settled, a periodic tree walk where the platform cannot tell of changes, and the directory once
// the output stopped for a while. Times are the 32-bit microsecond clock.
class IdleSampling {
public:
    // No sample sooner than this after the last one; a burst is sampled once the tree was still
    // this long or the burst lasted this long; the directory once the output rested this long.
    static constexpr std::uint32_t treeSampleSpacingMicros = 100000;
    static constexpr std::uint32_t treeSettleMillis = 120;
    static constexpr std::uint32_t treeBurstMillis = 500;
    static constexpr std::uint32_t directoryIdleMillis = 1000;

    enum class Sample : std::uint8_t { none, processes, directory };

    IdleSampling(std::uint32_t now, std::uint32_t treeGeneration)
        : lastActivity(now), lastSample(now), lastTreeChange(now), generationSeen(treeGeneration)
    {
    }

    // The child wrote output at `at`.
    void noteOutput(std::uint32_t at);
    // Before a wait: the tree signal's state, the walk's period (0: none) and whether the directory is
    // sampled at all.
    void prepare(std::uint32_t treeGeneration, bool treeChanging, std::uint32_t walkMillis, bool directorySampling,
                 std::uint32_t now);
    DutyDue treeSettleDue(std::uint32_t now) const;
    DutyDue walkFallbackDue(std::uint32_t now) const;
    DutyDue directoryIdleDue(std::uint32_t now) const;
    // After a wait that saw no output: the sample due, by the state prepare() recorded.
    Sample dueSample(std::uint32_t now) const;
    void processesSampled(std::uint32_t now);
    void directorySampled(bool changed) { active = changed; }

    bool outputSinceSample() const { return active; }

private:
    bool active = false; // output since the last sample
    std::uint32_t lastActivity;
    std::uint32_t lastSample;
    std::uint32_t lastTreeChange;
    std::uint32_t generationSeen;
    std::uint32_t burstStart = 0; // 0: no burst; otherwise odd, at or just before its start
    bool treeChanging = false;
    std::uint32_t walkMillis = 0;
    bool directoryArmed = false;
};

} // namespace Halcyrune::Runtime
