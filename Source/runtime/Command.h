#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Halcyrune::Runtime {

enum class CommandKind : std::uint8_t {
    focusChange = 0,     // reported to the child when it asked for focus events
    clipboardAnswer = 1, // the answer to a held clipboard read
    focusState = 2,      // the focus without a report
};

// A request the main thread posts to a pane's ingest thread; copied by value through the ring.
// Kinds other than the three above are ignored.
struct Command {
    static constexpr std::size_t textCapacity = 16;

    CommandKind kind = CommandKind::focusChange;
    std::uint8_t value = 0; // 1 focused or allowed, 0 not
    char text[textCapacity] = {}; // NUL-terminated, kind 1 only

    static Command focusChange(bool focused);
    static Command focusState(bool focused);
    // The tag is cut to 15 bytes, never inside a UTF-8 sequence.
    static Command clipboardAnswer(bool allowed, std::string_view tag);

    std::string_view tag() const;
};

} // namespace Halcyrune::Runtime
