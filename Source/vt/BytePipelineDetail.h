#pragma once

// Shared by the byte pipeline's files: the drivers, their stop rule and the pieces that feed the
// parser.

#include "vt/ParserState.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Halcyrune {

struct Terminal;

namespace VT::PipelineDetail {

// Reply bytes waiting from which processBytesUpToSyncClear stops so that the caller writes them first.
inline constexpr std::int32_t replyStopBytes = 128;

// processBytesUpToSyncClear stops a driver once synchronized output ends or replies pile up;
// processBytes never stops it. stopped records that a driver stopped early for this rule.
struct StopRule {
    bool atSyncClear = false;
    bool* syncCleared = nullptr;
    bool stopped = false;
};

// After a byte went through the parser or a CSI was dispatched: whether the rule stops the driver
// here (setting *syncCleared when synchronized output was switched off by it).
bool stopsAfterParserStep(Terminal& terminal, std::uint8_t synchronizedBefore, StopRule& rule);

// One byte through the tmux control-mode client while it is engaged, else through the parser.
void feedParser(Terminal& terminal, std::uint8_t byte, GraphicCapture capture);

// The UTF-8 driver: consumes the span through the fast loop, or until the input encoding changes
// or the rule stops it. Returns the bytes consumed; pending lanes are flushed when it returns.
std::int32_t processBytesWithGraphicCapture(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule);
// The same driver for the part of a span in which printed characters may need a CCH snapshot, and
// for tmux control mode and the legacy emulations, which take every byte on its own.
std::int32_t processBytesImpl(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule);

// The UTF-8 driver with utf8Mode set for its duration.
std::int32_t runUTF8(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule);

// The fast loop over the span: printable runs, CR, LF, CSI parameters and string payloads in bulk,
// everything else through the parser. form is the form of the run emitters (and of single
// characters: under Capture each decides by what follows it). Returns the bytes consumed; it stops
// early when the input encoding changes or the rule stops it.
std::size_t runFastLoop(Terminal& terminal, std::span<const std::uint8_t> bytes, GraphicCapture form, StopRule& rule);

// Legacy input from the start of bytes, until the encoding becomes UTF-8 again or the rule stops
// the call. Returns the bytes consumed.
std::size_t processLegacyInput(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule);

// Converts the chunk through the input decoder into scratch and runs the UTF-8 driver over the
// result; returns the input consumed, at least one byte for a non-empty chunk.
std::size_t convertLegacyChunk(Terminal& terminal, std::span<const std::uint8_t> chunk,
                               std::span<std::uint8_t> scratch);

} // namespace VT::PipelineDetail
} // namespace Halcyrune
