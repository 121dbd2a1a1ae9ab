#pragma once

#include "screen/Hooks.h"
#include "vt/SequenceGate.h"
#include "vt/Sixel.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace Triggers {
struct Engine;
}

namespace VT {

struct TriggerMatch;

namespace detail {
// The screen's questions to the terminal core, answered by the core itself.
bool linesAreEvaluated(const Screen::Model& model);
void printedTextReplaced(Screen::Model& model);
void bufferCleared(Screen::Model& model);
} // namespace detail

// Work that components built above the terminal core do for it: the OSC dispatcher, APC, drag and
// drop, Tektronix, tmux and trigger rules, and as the screen's hooks images, rich text and pointer
// shapes. Each terminal holds its own table, which whoever builds the terminal hands it; a null hook
// means the service is absent and the terminal goes on without it.
struct Services : Screen::Hooks {
    constexpr Services()
    {
        linesAreEvaluated = &detail::linesAreEvaluated;
        printedTextReplaced = &detail::printedTextReplaced;
        bufferCleared = &detail::bufferCleared;
    }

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
    // OSC 7404: one rich-text command (the text after "7404;").
    void (*richTextCommand)(Terminal& terminal, std::string_view text) = nullptr;
    // A hard reset: the rich-text blocks, the waiting measurements and the typography subscription go;
    // the typography, its callbacks and the counters stay.
    void (*resetRichText)(Terminal& terminal) = nullptr;
    // Forgets a kitty graphics transmission in chunks, after its APC was refused.
    void (*resetKittyChunks)(Terminal& terminal) = nullptr;
    // Kitty graphics decode jobs: storing the finished ones (the end of each batch of output), and
    // dropping them unstored (the terminal's end).
    void (*drainKittyDecodes)(Terminal& terminal) = nullptr;
    void (*discardKittyDecodes)(Terminal& terminal) = nullptr;
    // OSC 72: one drag-and-drop packet (the text after "72;"), and a hard reset of the protocol's state.
    void (*dragDropPacket)(Terminal& terminal, std::string_view text) = nullptr;
    void (*resetDragDrop)(Terminal& terminal) = nullptr;
    void (*tektronixByte)(Terminal& terminal, std::uint8_t byte) = nullptr;
    // One host byte for the tmux control-mode client; pane output comes back through VT::tmuxDeliver.
    void (*feedTmuxInput)(Terminal& terminal, std::uint8_t byte) = nullptr;
    // The terminal's sound samples: bit i set when slot i (0-24) holds data; the first slot holding
    // data under a sample id, -1 when none does.
    std::uint32_t (*soundSampleSlots)(Terminal& terminal) = nullptr;
    std::int32_t (*soundSampleSlotOf)(Terminal& terminal, std::uint16_t id) = nullptr;
    // The engine's rule count; without the hook an installed engine counts as holding rules.
    int (*triggerRuleCount)(const Triggers::Engine& engine) = nullptr;
    // Matches one finished line against the trigger rules: at most capacity matches, their count.
    int (*evaluateTriggerLine)(Triggers::Engine& engine, std::string_view line, TriggerMatch* matches,
                               int capacity) = nullptr;
    // The first span (inclusive byte indexes) of the line that one of the engine's character
    // classes matches around the index; false when none does. Word selection asks it.
    bool (*expandTriggerWord)(const Triggers::Engine& engine, std::string_view line, std::int32_t index,
                              std::int32_t& first, std::int32_t& last) = nullptr;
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
    // Sixel images: measuring a payload (false when it cannot be measured), decoding it into a colour
    // register per pixel (0 on success; painted flags too when a plane is given; registers start from
    // the shared ones, or the decoder's defaults when those are null), and the image store, which
    // places RGBA pixels at the cursor and takes them when it returns true. Without them a sixel
    // image places nothing.
    bool (*measureSixel)(std::string_view payload, std::int32_t limit, SixelMeasurement& measurement) = nullptr;
    SixelDecoder decodeSixel = nullptr;
    bool (*storeRGBAImage)(Terminal& terminal, std::unique_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                           std::int32_t height) = nullptr;
    // DCS + s: a sound sample upload. Its text goes to the second hook as it arrives, never to the
    // string buffer, so its length is the hooks' to bound: the first runs when the header has ended,
    // the second with each run of text, the third at the end.
    void (*beginSampleUpload)(Terminal& terminal) = nullptr;
    void (*sampleUploadText)(Terminal& terminal, std::span<const std::uint8_t> text) = nullptr;
    void (*uploadSample)(Terminal& terminal) = nullptr;
    // DECPS (CSI ... , ~), its parameters in the parser's CSI parameters.
    void (*playSound)(Terminal& terminal) = nullptr;
    // A hard reset has put the pending sound queue back: what plays is to stop.
    void (*silenceAfterReset)(Terminal& terminal) = nullptr;
    // The bytes a press of the key (57350 left ... 57357 end, 57363 + n for Fn) with the modifier
    // parameter (1 none) sends under the terminal's key modes and user-defined keys; at most the
    // output's size, 0 for none. Absent: the capability queries build the common forms themselves.
    std::int32_t (*encodeKeyPress)(const Terminal& terminal, std::uint32_t key, std::uint8_t modifier,
                                   std::span<char> output) = nullptr;
    // OSC 1337 File=: an inline image (the text after "File=": arguments, ":" and the base64 file).
    void (*inlineImage)(Terminal& terminal, std::string_view text) = nullptr;
    // The cell width and height (1/64 pixel; 0 when unknown) of the typography the terminal adopted for
    // rich text; false when there is none, and the cell-size report of OSC 1337 uses its default.
    bool (*typographyCellSize)(const Terminal& terminal, std::uint32_t& width64, std::uint32_t& height64) = nullptr;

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
