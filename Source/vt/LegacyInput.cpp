#include "vt/BytePipelineDetail.h"

#include "vt/Parser.h"
#include "vt/Printer.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT::PipelineDetail {

using Parser::State;
using Unicode::Encoding;

namespace {

constexpr std::uint8_t legacyEscape = 0x1B;
constexpr std::uint8_t stringTerminator = 0x9C;
constexpr std::size_t chunkBytes = 1024;
// Every legacy byte becomes at most four bytes of UTF-8.
constexpr std::size_t convertedBytes = 4 * chunkBytes;

bool isSingleByteEncoding(Encoding encoding)
{
    return encoding >= Encoding::Latin1 && encoding <= Encoding::Windows1252;
}

// A C1 control of a single-byte set, which the parser receives raw. Windows-1252 (the euro sign,
// quotation marks, dashes) and KOI8-R (box drawing, shades, the degree sign) print those bytes and
// have no C1 controls.
bool isRawC1(Encoding encoding, std::uint8_t byte)
{
    return byte >= 0x80 && byte <= 0x9F && encoding != Encoding::Windows1252 && encoding != Encoding::KOI8R;
}

// A set invoked into GR, or a single shift, translates the bytes from 0xA0 up itself.
bool characterSetsTakeGR(const Terminal& terminal)
{
    return terminal.singleShift != 0 || terminal.grSet != 0;
}

// Inside an escape or control sequence's header bytes are converted one at a time, so that a final
// byte which switches the coding system leaves the bytes after it unconverted.
bool inSequenceHeader(State state)
{
    return (state >= State::Escape && state <= State::CSISequence) || state == State::DCSHeader
        || state == State::EscapePercent;
}

bool goesToParserRaw(const Terminal& terminal, std::uint8_t byte)
{
    const Encoding encoding = terminal.inputDecoder.encoding;
    if (isSingleByteEncoding(encoding)) {
        if (isRawC1(encoding, byte))
            return true;
        return byte >= 0xA0 && characterSetsTakeGR(terminal) && terminal.parser.parserState == State::Ground;
    }
    // In the multibyte sets 0x9C is also a lead or trail byte: it ends a string only between characters.
    return byte == stringTerminator && isStringState(terminal.parser.parserState) && terminal.inputDecoder.stage == 0;
}

// The bytes converted together, from the first: up to the next byte that must reach the parser on
// its own or start a run of its own.
std::size_t runLength(const Terminal& terminal, std::span<const std::uint8_t> bytes)
{
    if (bytes[0] == legacyEscape || inSequenceHeader(terminal.parser.parserState))
        return 1;
    const std::size_t limit = std::min(bytes.size(), chunkBytes);
    const Encoding encoding = terminal.inputDecoder.encoding;
    std::size_t length = 1;
    if (isSingleByteEncoding(encoding)) {
        const bool gr = characterSetsTakeGR(terminal);
        while (length < limit) {
            const std::uint8_t byte = bytes[length];
            if (byte == legacyEscape || isRawC1(encoding, byte) || (gr && byte >= 0xA0))
                break;
            ++length;
        }
    } else {
        while (length < limit && bytes[length] != legacyEscape && bytes[length] != stringTerminator)
            ++length;
    }
    return length;
}

} // namespace

std::size_t convertLegacyChunk(Terminal& terminal, std::span<const std::uint8_t> chunk, std::span<std::uint8_t> scratch)
{
    if (chunk.empty())
        return 0;
    std::size_t consumed = 0;
    const std::size_t written = Unicode::encDecodeToUTF8(terminal.inputDecoder, chunk, scratch, consumed);
    if (consumed == 0) {
        // A decoder that takes nothing would stall the call: the byte shows as U+FFFD and the call goes on.
        Unicode::encReset(terminal.inputDecoder, terminal.inputDecoder.encoding);
        static constexpr std::uint8_t replacement[] = {0xEF, 0xBF, 0xBD};
        StopRule never;
        runUTF8(terminal, replacement, never);
        return 1;
    }
    if (written > 0) {
        StopRule never;
        runUTF8(terminal, scratch.first(written), never);
    }
    return consumed;
}

std::size_t processLegacyInput(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule)
{
    std::uint8_t converted[convertedBytes];
    std::size_t position = 0;
    while (position < bytes.size() && terminal.inputDecoder.encoding != Encoding::UTF8
           && terminal.printerControllerState != printerControllerOn) {
        const std::span<const std::uint8_t> rest = bytes.subspan(position);
        const std::uint8_t synchronizedBefore = terminal.synchronizedOutput;
        if (goesToParserRaw(terminal, rest[0])) {
            feedParser(terminal, rest[0], GraphicCapture::Capture);
            ++position;
        } else {
            // Stopping after any byte needs the bytes converted one at a time.
            const std::size_t length = rule.atSyncClear ? 1 : runLength(terminal, rest);
            position += convertLegacyChunk(terminal, rest.first(length), converted);
        }
        if (stopsAfterParserStep(terminal, synchronizedBefore, rule))
            break;
    }
    return position;
}

} // namespace Halcyrune::VT::PipelineDetail
