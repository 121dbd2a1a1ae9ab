#pragma once

// Sample text and timing summaries for rendering runs: lines that fonts join into ligatures, and the
// mean and percentiles of a run's frame times.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Diagnostics {

struct RenderProfile {
    // Line n & 7 of a fixed list of source-like lines, then "  // " and n.
    static std::string ligatureCodeLine(int n);

    struct FrameTimes {
        double mean = 0;
        double p50 = 0;
        double p95 = 0;
    };
    // Times in milliseconds; p50 and p95 are the sorted times at n × 0.5 and n × 0.95 (capped at n - 1);
    // all 0 without times.
    static FrameTimes summarize(std::vector<double> times);
};

} // namespace Halcyrune::Diagnostics

namespace Halcyrune::App {

// The frame count of "--bench-gridcache-scroll": 600 without an argument; a whole decimal 0..100000,
// where 0 and 1 both time one frame; nothing for anything else.
std::optional<int> benchFrameCount(char const* argument);

// The processor named by a "model name" line of /proc/cpuinfo (at least 10 bytes long): its text after
// the first ":" and one more character, less a trailing newline; nothing for another line.
std::optional<std::string> cpuModelName(std::string_view line);

} // namespace Halcyrune::App
