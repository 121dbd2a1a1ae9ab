#pragma once

#include "screen/Hooks.h"
#include "vt/SequenceGate.h"

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace Triggers {
struct Engine;
}

namespace VT {

struct TriggerMatch;

// Work that components built above the terminal core do for it: the OSC dispatcher, APC, drag and
// drop, Tektronix, tmux and trigger rules, and as the screen's hooks images, rich text and pointer
// shapes. Each terminal holds its own table, which whoever builds the terminal hands it; a null hook
// means the service is absent and the terminal goes on without it.
struct Services : Screen::Hooks {
    // The OSC in the string buffer (NUL-terminated) has ended.
    void (*dispatchOSC)(Terminal& terminal) = nullptr;
    // A Linux palette form (ESC ] P..., ESC ] R) complete in the string buffer.
    void (*dispatchFixedPalette)(Terminal& terminal, std::string_view text) = nullptr;
    // The APC in the APC buffer (NUL-terminated) has ended and passed the gate.
    void (*dispatchAPC)(Terminal& terminal) = nullptr;
    // The sequence gate's word on an APC command (its first byte, NUL when empty); absent: allowed.
    bool (*apcAllowed)(const Terminal& terminal, std::uint8_t command) = nullptr;
    // The sequence gate's word on a DCS of this kind; absent: allowed.
    bool (*dcsAllowed)(const Terminal& terminal, OSC::DCSKind kind) = nullptr;
    // The ascent and line height (pixels, 16-bit) of the first face of the typography the terminal
    // adopted for rich text; false when there is none, and the cell-size report uses its default.
    bool (*typographyFaceMetrics)(const Terminal& terminal, std::uint16_t& ascent, std::uint16_t& lineHeight) = nullptr;
    // Forgets a kitty graphics transmission in chunks, after its APC was refused.
    void (*resetKittyChunks)(Terminal& terminal) = nullptr;
    void (*resetDragDrop)(Terminal& terminal) = nullptr;
    void (*tektronixByte)(Terminal& terminal, std::uint8_t byte) = nullptr;
    // One host byte for the tmux control-mode client; pane output comes back through processByteInner.
    void (*feedTmuxInput)(Terminal& terminal, std::uint8_t byte) = nullptr;
    void (*destroyTriggerEngine)(Triggers::Engine* engine) = nullptr;
    // The terminal's sound samples: bit i set when slot i (0-24) holds data; the first slot holding
    // data under a sample id, -1 when none does.
    std::uint32_t (*soundSampleSlots)(Terminal& terminal) = nullptr;
    std::int32_t (*soundSampleSlotOf)(Terminal& terminal, std::uint16_t id) = nullptr;
    // The engine's rule count; without the hook an installed engine counts as holding rules.
    int (*triggerRuleCount)(const Triggers::Engine& engine) = nullptr;
    // Matches one finished line against the trigger rules: at most capacity matches, their count.
    int (*evaluateTriggerLine)(Triggers::Engine& engine, std::string_view line, TriggerMatch* matches,
                               int capacity) = nullptr;
    // Tektronix 4014 mode: entered by DECSET 38, left by a soft reset.
    void (*tektronixEnter)(Terminal& terminal) = nullptr;
    void (*tektronixExit)(Terminal& terminal) = nullptr;
    // The kitty keyboard protocol's own handling of its flags; without these the terminal keeps the
    // flags and their stacks itself.
    void (*kittyKeyboardSetFlags)(Terminal& terminal, int flags, int mode) = nullptr;
    void (*kittyKeyboardPushFlags)(Terminal& terminal, int flags) = nullptr;
    void (*kittyKeyboardPopFlags)(Terminal& terminal, int count) = nullptr;
    // Returns the 256 indexed colours to the reset palette (soft reset).
    void (*resetIndexedColors)(Terminal& terminal) = nullptr;

    // The context handed to the two hooks below.
    void* hookContext = nullptr;
    // Runs after every call that fed the terminal bytes.
    void (*afterProcessHook)(void* context) = nullptr;
    // The terminal that shows a tmux pane, null when none does.
    Terminal* (*tmuxPaneResolver)(void* context, std::int32_t pane) = nullptr;
};

// The table a terminal starts with: every service absent.
const Services& inertServices();

// Hands the terminal a table of its own, which must outlive the terminal (or the next call).
void useServices(Terminal& terminal, const Services& services);

} // namespace VT
} // namespace Halcyrune
