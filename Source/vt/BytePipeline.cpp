#include "vt/BytePipeline.h"

#include "screen/Hooks.h"
#include "vt/Bell.h"
#include "vt/ControlStrings.h"
#include "vt/Modes.h"
#include "vt/Parser.h"
#include "vt/Reports.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <cstdio>

namespace Halcyrune::VT {

using Unicode::Encoding;

namespace {

// terminalNow sets this bit when it could tell the time.
constexpr std::uint64_t timeAvailableBit = std::uint64_t {1} << 32;

bool isUTF8Input(const Terminal& terminal)
{
    return terminal.inputDecoder.encoding == Encoding::UTF8;
}

bool isSingleByteEncoding(Encoding encoding)
{
    return encoding >= Encoding::Latin1 && encoding <= Encoding::Windows1252;
}

void feedParser(Terminal& terminal, std::uint8_t byte)
{
    if (Protocol::Tmux::engaged(terminal.tmuxClient)) {
        if (auto feedTmux = services().feedTmuxInput) {
            feedTmux(terminal, byte);
            return;
        }
    }
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// Runs the UTF-8 driver over converted text with utf8Mode set, restoring it afterwards.
std::int32_t runUTF8(Terminal& terminal, std::span<const std::uint8_t> bytes)
{
    const std::uint8_t saved = terminal.utf8Mode;
    terminal.utf8Mode = 1;
    const std::int32_t consumed = processBytesWithGraphicCapture(terminal, bytes);
    terminal.utf8Mode = saved;
    return consumed;
}

// One byte of legacy input. C1 controls of single-byte sets, and ST inside a string where the
// multibyte sets use it, reach the parser raw; everything else is converted to UTF-8 first.
void processLegacyByte(Terminal& terminal, std::uint8_t byte)
{
    const Encoding encoding = terminal.inputDecoder.encoding;
    const bool rawControl = isSingleByteEncoding(encoding) ? (byte >= 0x80 && byte <= 0x9F)
                                                            : (byte == 0x9C && isStringState(terminal.parserState)
                                                               && terminal.inputDecoder.stage == 0);
    // While a set is invoked into GR or a single shift waits, the character sets translate the byte.
    const bool rawGraphic = isSingleByteEncoding(encoding) && byte >= 0xA0
        && (terminal.singleShift != 0 || terminal.grSet != 0) && terminal.parserState == Parser::State::Ground;
    if (rawControl || rawGraphic) {
        feedParser(terminal, byte);
        return;
    }
    std::uint8_t converted[16];
    std::size_t consumed = 0;
    const std::size_t length = Unicode::encDecodeToUTF8(terminal.inputDecoder, std::span(&byte, 1), converted, consumed);
    runUTF8(terminal, std::span<const std::uint8_t>(converted, length));
}

// Copies a run of string payload at once where the parser would only append it byte by byte.
std::int32_t appendPayloadRun(Terminal& terminal, std::span<const std::uint8_t> bytes, std::size_t index)
{
    if (Protocol::Tmux::engaged(terminal.tmuxClient))
        return 0;
    const auto start = static_cast<std::int32_t>(index);
    const auto end = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    switch (terminal.parserState) {
    case Parser::State::OSCString: return appendOSCPayloadRun(terminal, bytes.data(), start, end);
    case Parser::State::DCSPayload: return appendDCSPayloadRun(terminal, bytes.data(), start, end);
    case Parser::State::APCString: return appendAPCPayloadRun(terminal, bytes.data(), start, end);
    default: return 0;
    }
}

} // namespace

std::int32_t processBytesWithGraphicCapture(Terminal& terminal, std::span<const std::uint8_t> bytes)
{
    const Encoding encoding = terminal.inputDecoder.encoding;
    std::size_t index = 0;
    while (index < bytes.size()) {
        if (const std::int32_t appended = appendPayloadRun(terminal, bytes, index); appended > 0) {
            index += static_cast<std::size_t>(appended);
            continue;
        }
        feedParser(terminal, bytes[index++]);
        if (terminal.inputDecoder.encoding != encoding)
            break;
    }
    return static_cast<std::int32_t>(index);
}

void processBytes(Terminal* terminal, std::string_view text, PAL::ProcessFacts* facts)
{
    if (!terminal)
        return;
    Terminal& t = *terminal;
    if ((t.logAlways || t.logging) && t.logStream && !text.empty())
        std::fwrite(text.data(), 1, text.size(), t.logStream);
    if (t.announceAmbiguousWidth)
        announceAmbiguousWidthIfMoved(t);

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        if (isUTF8Input(t)) {
            const std::int32_t consumed = runUTF8(t, bytes.subspan(position));
            position += static_cast<std::size_t>(consumed);
            if (consumed == 0 || isUTF8Input(t))
                break;
            continue;
        }
        processLegacyByte(t, bytes[position++]);
    }

    flushPendingLanes(t);
    if (position > 0) {
        // Output counts as activity: it keeps the display awake and wakes an idle one.
        if (t.displayIdleEnabled || t.displayIdle) {
            const std::uint64_t now = terminalNow(t);
            if (now & timeAvailableBit)
                Modes::DisplayIdle::noteInput(&t, static_cast<Ticks>(now));
        }
        ++t.processedGeneration;
    }
    Screen::reconcileRichTextBlocks(t);
    t.tmuxTargetPane = -1;
    t.tmuxTargetTerminal = nullptr;
    if (t.afterProcessHook)
        t.afterProcessHook(t.hookContext);
    settlePasswordPrompt(t, facts);
}

void drainAsyncDecodes(Terminal&) {}

} // namespace Halcyrune::VT
