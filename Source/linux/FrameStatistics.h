#pragma once

// The output loop's counters, read and reset by the statistics line of the pane drawing.

#include <cstdint>

namespace Halcyrune::Linux {

struct FrameStatistics {
    std::uint64_t tickCount = 0;
    std::uint64_t withheldCount = 0; // ticks whose active frame frame coherence withheld
    std::uint64_t hopCount = 0;      // ingest wake-ups handled
    // Seconds spent: on whole wake-ups, taking the event word, following output with the selection,
    // servicing the queues, updating the pointer lock and the title after a delivery.
    double hopSeconds = 0;
    double flagsSeconds = 0;
    double followSeconds = 0;
    double queuesSeconds = 0;
    double pointerSeconds = 0;
    double titleSeconds = 0;
    // Waiting for the active pane's model read scope in the tick: in total and the longest wait.
    double holdSeconds = 0;
    double holdMaxSeconds = 0;
};

} // namespace Halcyrune::Linux
