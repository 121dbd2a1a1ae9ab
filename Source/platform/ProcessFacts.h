#pragma once

#include <cstdint>
#include <optional>

namespace Halcyrune::PAL {

// The terminal settings of a pseudo-terminal as far as the input encoders and the parser need them.
struct LineDiscipline {
    bool echo = false;          // ECHO
    bool canonical = false;     // ICANON
    bool signals = false;       // ISIG
    bool flushOnSignal = false; // NOFLSH is clear
    std::optional<std::uint8_t> interrupt;
    std::optional<std::uint8_t> quit;
    std::optional<std::uint8_t> suspend;
    std::optional<std::uint8_t> erase;
};

// What the parser and the runtime may ask about the programs running in a pane.
class ProcessFacts {
public:
    virtual ~ProcessFacts() = default;

    virtual bool hasCheapProcessWalk() const { return false; }
    // Absent when the terminal's settings cannot be read.
    virtual std::optional<LineDiscipline> lineDiscipline() = 0;
};

} // namespace Halcyrune::PAL
