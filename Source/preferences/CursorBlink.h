#pragma once

#include <atomic>
#include <cstdint>

namespace Halcyrune::Cursor {

// Whether a blinking cursor snaps between shown and hidden (1) or fades (0). Written when a
// configuration is applied, read by the cursor drawing and the blink tick.
struct Blink {
    static inline std::atomic<std::uint8_t> s_animation {0};

    // The opacity at one of the 60 steps of a blink cycle: full for 32 steps, then down through 0.75,
    // 0.5 and 0.25 (two steps each), hidden for 16 and back up the same way.
    static constexpr float alphaAt(std::uint32_t phase)
    {
        constexpr struct {
            float opacity;
            std::uint32_t steps;
        } runs[] = {{1.0f, 32}, {0.75f, 2}, {0.5f, 2}, {0.25f, 2}, {0.0f, 16}, {0.25f, 2}, {0.5f, 2}, {0.75f, 2}};
        phase %= 60;
        for (const auto& run : runs) {
            if (phase < run.steps)
                return run.opacity;
            phase -= run.steps;
        }
        return 1.0f;
    }
};

} // namespace Halcyrune::Cursor
