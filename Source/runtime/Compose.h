#pragma once

// Compose sequences: after the compose key, two to four typed characters make one, such as ' e for é.

#include "runtime/KeyBindings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Halcyrune::Input {

enum class ComposeResult : std::uint8_t {
    notComposing = 0, // the key is not for compose
    waiting = 1,      // the characters so far begin a sequence
    composed = 2,     // a sequence completed; its character is the engine's composed code point
    noMatch = 3,      // no sequence begins so; the engine stopped
};

struct ComposeEngine {
    static constexpr int longestSequence = 4;

    bool active = false;
    int count = 0;
    std::uint32_t composed = 0;
    std::array<std::uint32_t, longestSequence> collected {};

    void begin();
    void reset();
    ComposeResult feed(std::uint32_t codePoint);
};

// The chord that starts a compose sequence, from the compose-key setting: none unless the setting is
// exactly one chord.
std::optional<KeyChord> composeKeyChord(std::string_view setting);

} // namespace Halcyrune::Input
