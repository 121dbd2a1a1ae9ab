#pragma once

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {

// One match of an output trigger on a finished row.
struct TriggerMatch {
    std::uint8_t kind; // 4 highlight, 5 run a command, others for the trigger client
    std::string_view argument;
    std::int32_t first; // columns as the engine reported them
    std::int32_t last;
};
inline constexpr int maximumTriggerMatches = 64;

enum TriggerKind : std::uint8_t {
    triggerHighlight = 4,
    triggerRunCommand = 5,
};

// The rows and column spans that highlight triggers marked, newest last; the frame builder draws
// them. When full, a new span replaces the oldest.
struct TriggerHighlightRing {
    struct Span {
        std::int32_t absoluteRow;
        std::int32_t first;
        std::int32_t last;
    };
    static constexpr int capacity = 64;

    Span spans[capacity] = {};
    std::int32_t count = 0;
    std::int32_t head = 0; // slot of the oldest span

    void append(Span span);
    // The i-th span, oldest first.
    const Span& at(int i) const { return spans[(head + i) % capacity]; }
};

// Whether an engine with at least one rule is installed: finished rows are then evaluated.
bool rowTriggersInstalled(const Terminal& terminal);
// The trigger pass over one finished row of the active screen.
void evaluateRowTriggersMatch(Terminal& terminal, int row);

} // namespace VT
} // namespace Halcyrune
