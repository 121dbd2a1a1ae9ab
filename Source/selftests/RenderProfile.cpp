/*
 * Supplies a rendering benchmark with its parts: text to draw, a frame count read from the command
 * line, a summary of the measured times and the processor's name. The functions share no state and
 * work from their arguments alone. Bad input is answered with an empty optional or zeros.
 */
#include "selftests/RenderProfile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace Halcyrune::Diagnostics {

std::string RenderProfile::ligatureCodeLine(int n)
{
    static constexpr std::array<std::string_view, 8> lines = {
        "fn parse(input: &str) -> Result<Token, Error> {",
        "    if lhs != rhs && depth >= limit { return Err(e); }",
        "    let next = tokens.iter().map(|t| t => t.kind).collect();",
        "    while cursor <= end || flag == !ready { cursor += 1; }",
        "    match state { State::Open => close(), _ => {} }",
        "    let ptr = node->next; assert!(ptr !== null);",
        "    total = total << 2 | mask >> 1; // shift === pack",
        "    // r\u00e9sum\u00e9 e\u0301\u0302\u0303 <=> keep",
    };
    std::string line(lines[std::size_t(n & 7)]);
    line += "  // ";
    line += std::to_string(n);
    return line;
}

RenderProfile::FrameTimes RenderProfile::summarize(std::vector<double> times)
{
    FrameTimes summary;
    if (times.empty())
        return summary;
    double sum = 0;
    for (double time : times)
        sum += time;
    std::size_t const n = times.size();
    summary.mean = sum / double(n);
    // Sorts the by-value copy, so the caller's times keep their order.
    std::sort(times.begin(), times.end());
    // The index is rounded down: of ten times, p50 is element 5 and p95 is element 9 (9.5 cut),
    // the slowest.
    auto at = [&](double share) { return times[std::min(std::size_t(double(n) * share), n - 1)]; };
    summary.p50 = at(0.5);
    summary.p95 = at(0.95);
    return summary;
}

} // namespace Halcyrune::Diagnostics

namespace Halcyrune::App {

std::optional<int> benchFrameCount(char const* argument)
{
    if (!argument)
        return 600;
    std::string_view const text(argument);
    int count = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole text has to be consumed, so "12x" is refused. The test for a leading minus is
    // needed for "-0", which parses to 0 and would pass the range check.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || text.front() == '-'
        || count < 0 || count > 100000)
        return std::nullopt;
    return std::max(count, 1);
}

std::optional<std::string> cpuModelName(std::string_view line)
{
    if (line.size() < 10 || !line.starts_with("model name"))
        return std::nullopt;
    std::size_t const colon = line.find(':');
    // The clamp keeps substr from throwing when the line ends at its colon: "model name:" has its
    // colon at 10 and a size of 11, so the start becomes 11 and the name is empty.
    std::string_view name = colon == std::string_view::npos ? line : line.substr(std::min(colon + 2, line.size()));
    if (name.ends_with('\n'))
        name.remove_suffix(1);
    return std::string(name);
}

} // namespace Halcyrune::App
