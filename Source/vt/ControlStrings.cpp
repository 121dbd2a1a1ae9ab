/*
 * Collects the text of OSC, DCS and APC strings as the parser delivers it and hands the finished
 * string to its handler. An enter action clears the state, put actions or the bulk appenders add
 * bytes, and an end action dispatches and trims the storage. OSC and ordinary DCS text share one
 * string buffer, while sixel data and APC text have their own; sample uploads are streamed to a
 * hook instead. Each kind has a size limit, and bytes beyond it are consumed without being stored,
 * so the parser keeps its place in the input.
 */
#include "vt/ControlStrings.h"

#include "vt/DeviceControl.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Halcyrune::VT {

using Parser::State;

namespace {

constexpr std::int32_t stringShrinkThreshold = 65536;
constexpr std::int32_t largestStringBuffer = 67108864;
constexpr std::int32_t dcsTextLimit = 65536;
constexpr std::int32_t oscTextLimit = 65536;
constexpr std::int32_t sixelPayloadLimit = 16777216;
constexpr std::int32_t sixelInitialCapacity = 65536;
constexpr std::int32_t apcLimit = 67108864;

// Gives a payload buffer a new size; on failure the buffer stays as it was.
bool resizeBuffer(char*& buffer, std::int32_t& capacity, std::int64_t size)
{
    // The result goes into a separate pointer first, since realloc leaves the old block alive on
    // failure and overwriting buffer would lose it. Callers pass sizes of at most 64 MiB, so the
    // capacity fits 32 bits.
    void* block = std::realloc(buffer, static_cast<std::size_t>(size));
    if (!block)
        return false;
    buffer = static_cast<char*>(block);
    capacity = static_cast<std::int32_t>(size);
    return true;
}

// Gives a payload buffer's memory back.
void freeBuffer(char*& buffer, std::int32_t& capacity)
{
    std::free(buffer);
    buffer = nullptr;
    capacity = 0;
}

// Makes room for needed bytes in the string buffer by doubling; new bytes are zeroed.
bool growStringBuffer(Terminal& terminal, std::int64_t needed)
{
    if (needed <= terminal.strings.stringCapacity)
        return true;
    // A capacity of 0 means there is no buffer yet, so growth starts from the initial size and
    // realloc of a null pointer allocates it.
    std::int64_t capacity = terminal.strings.stringCapacity > 0 ? terminal.strings.stringCapacity : Terminal::initialStringCapacity;
    while (capacity < needed && capacity < largestStringBuffer)
        capacity = std::min<std::int64_t>(capacity * 2, largestStringBuffer);
    if (capacity < needed)
        return false;
    // Read before the resize, which overwrites the capacity; the memset needs the old value to
    // clear just the added bytes.
    const std::int32_t previous = terminal.strings.stringCapacity;
    if (!resizeBuffer(terminal.strings.stringBuffer, terminal.strings.stringCapacity, capacity))
        return false;
    std::memset(terminal.strings.stringBuffer + previous, 0, static_cast<std::size_t>(capacity - previous));
    return true;
}

// Appends one byte, keeping room for the NUL the hand-off writes; false when the buffer cannot grow.
bool appendStringByte(Terminal& terminal, std::uint8_t byte)
{
    // One byte for the data and one for the NUL: at length 1023 the buffer must hold 1025 bytes.
    if (!growStringBuffer(terminal, static_cast<std::int64_t>(terminal.strings.stringLength) + 2))
        return false;
    terminal.strings.stringBuffer[terminal.strings.stringLength++] = static_cast<char>(byte);
    return true;
}

// After a large transfer the buffer goes back to its usual size; if that fails the large one stays.
void shrinkStringBuffer(Terminal& terminal)
{
    if (terminal.strings.stringCapacity <= stringShrinkThreshold)
        return;
    if (!resizeBuffer(terminal.strings.stringBuffer, terminal.strings.stringCapacity, Terminal::initialStringCapacity))
        return;
    // The smaller block may have cut the text, so the length is brought back inside it with one
    // byte left for the NUL. Shrinking therefore has to wait until the text has been dispatched or
    // dropped.
    terminal.strings.stringLength = std::min(terminal.strings.stringLength, Terminal::initialStringCapacity - 1);
}

void terminateString(Terminal& terminal)
{
    // The check also covers a buffer that could not be allocated, where capacity and length are
    // both 0.
    if (terminal.strings.stringCapacity > terminal.strings.stringLength)
        terminal.strings.stringBuffer[terminal.strings.stringLength] = '\0';
}

bool isPaletteForm(const Terminal& terminal, std::uint8_t byte)
{
    // With nothing stored yet the incoming byte decides; afterwards the first stored byte does.
    // The buffer is thus not read while the string is empty.
    if (terminal.strings.stringLength == 0)
        return byte == 'P' || byte == 'R';
    return terminal.strings.stringBuffer[0] == 'P' || terminal.strings.stringBuffer[0] == 'R';
}

// ESC ] R and ESC ] P n rrggbb take effect without a terminator.
void putPaletteByte(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.strings.stringLength > 8 || !appendStringByte(terminal, byte))
        return;
    const char kind = terminal.strings.stringBuffer[0];
    // R is complete by itself. P needs eight bytes, as in P1ff8000: the letter, one index
    // character and six colour digits. An index character from g to m does not complete here, so
    // such a string stays open for its terminator.
    const bool complete = kind == 'R'
        || (terminal.strings.stringLength == 8 && !(terminal.strings.stringBuffer[1] >= 'g' && terminal.strings.stringBuffer[1] <= 'm'));
    if (!complete)
        return;
    terminateString(terminal);
    if (auto dispatch = terminal.services().dispatchFixedPalette)
        dispatch(terminal, std::string_view(terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength)));
    terminal.strings.stringLength = 0;
    // No terminator is awaited, so the parser state is set here and the next byte is read as
    // ordinary input.
    terminal.parser.parserState = State::Ground;
}

// A block of up to 65,536 bytes is kept for the next image, and a larger one is freed. Length and
// overflow flag are reset in both cases, so any data still held is lost.
void releaseSixelPayloadIfLarge(Terminal& terminal)
{
    if (terminal.strings.sixelPayloadCapacity > sixelInitialCapacity)
        freeBuffer(terminal.strings.sixelPayload, terminal.strings.sixelPayloadCapacity);
    terminal.strings.sixelPayloadLength = 0;
    terminal.strings.sixelPayloadOverflow = false;
}

// Room for needed bytes of sixel data: from 65,536 bytes doubling up to 16 MiB; false when that is
// not enough or memory is refused.
bool growSixelPayload(Terminal& terminal, std::int64_t needed)
{
    if (needed <= terminal.strings.sixelPayloadCapacity)
        return true;
    if (needed > sixelPayloadLimit)
        return false;
    std::int64_t capacity = terminal.strings.sixelPayloadCapacity > 0 ? terminal.strings.sixelPayloadCapacity : sixelInitialCapacity;
    while (capacity < needed)
        capacity = std::min<std::int64_t>(capacity * 2, sixelPayloadLimit);
    return resizeBuffer(terminal.strings.sixelPayload, terminal.strings.sixelPayloadCapacity, capacity);
}

void putSixelByte(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.strings.sixelPayloadOverflow)
        return;
    // The first byte that finds no room sets the flag, and later bytes are dropped even if memory
    // returns. What is stored is therefore an unbroken start of the data.
    if (!growSixelPayload(terminal, std::int64_t {terminal.strings.sixelPayloadLength} + 1)) {
        terminal.strings.sixelPayloadOverflow = true;
        return;
    }
    terminal.strings.sixelPayload[terminal.strings.sixelPayloadLength++] = static_cast<char>(byte);
}

void releaseAPCBufferIfLarge(Terminal& terminal)
{
    if (terminal.strings.apcBuffer.capacity > stringShrinkThreshold)
        terminal.strings.apcBuffer = ByteBuffer {};
    terminal.strings.apcBuffer.clear();
}

// Appends bytes with the NUL after them, the block growing from 1,024 bytes by doubling and in one
// step to the largest size once doubling would pass it.
bool appendAPC(Terminal& terminal, std::string_view bytes)
{
    return terminal.strings.apcBuffer.append(bytes, apcLimit);
}

// The rest of an APC that outgrew its limit is dropped, and the APC is not dispatched.
void overflowAPC(Terminal& terminal)
{
    terminal.strings.apcOverflow = true;
    terminal.strings.apcBuffer.clear();
}

} // namespace

// Chooses the limit from the number that leads the text, with next counted as the byte after it.
// "52;" and "0052;" both give the large limit, while "520;" gives 65,536. The large limit is one
// byte less than the largest string buffer, which leaves room for the NUL.
std::int32_t maxOSCBufferBytes(std::string_view text, std::uint8_t next)
{
    std::uint32_t number = 0;
    int digits = 0;
    bool followedByDigit = false;
    const std::size_t total = text.size() + 1;
    for (std::size_t i = 0; i < total; ++i) {
        const char c = i < text.size() ? text[i] : static_cast<char>(next);
        if (c < '0' || c > '9')
            break;
        // A ninth digit ends the scan and rules out the large limit, which also keeps the number
        // below 100,000,000 and so within 32 bits.
        if (digits == 8) {
            followedByDigit = true;
            break;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        ++digits;
    }
    if (digits > 0 && !followedByDigit && (number == 52 || number == 1337))
        return 0x3FFFFFF;
    return 65536;
}

// OSC --------------------------------------------------------------------------------------------------

void actEnterOSC(Terminal& terminal, std::uint8_t)
{
    cancelRepeat(terminal);
    terminal.strings.stringLength = 0;
}

// The decoder is reset before the common entry, so that no half-read UTF-8 sequence is carried
// past the start of the string.
void actC1EnterOSC(Terminal& terminal, std::uint8_t byte)
{
    resetUTF8Decoder(terminal);
    actEnterOSC(terminal, byte);
}

void actOSCPut(Terminal& terminal, std::uint8_t byte)
{
    if (isPaletteForm(terminal, byte)) {
        putPaletteByte(terminal, byte);
        return;
    }
    const std::string_view text(terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength));
    // The fixed limit is compared first, so the number is parsed again only once the text is
    // already long. A byte over the limit is dropped without a flag, and the shortened text is
    // still dispatched at the end.
    if (terminal.strings.stringLength >= oscTextLimit && terminal.strings.stringLength >= maxOSCBufferBytes(text, byte))
        return;
    appendStringByte(terminal, byte);
}

void endOSC(Terminal& terminal, bool terminatedByBell)
{
    // Without a buffer nothing could be collected, and no dispatch takes place.
    if (terminal.strings.stringCapacity > 0) {
        terminateString(terminal);
        // The flag holds only while the dispatch runs, so the handler can tell which terminator
        // was used and later replies do not inherit it.
        terminal.replies.oscTerminatedByBell = terminatedByBell;
        if (auto dispatch = terminal.services().dispatchOSC)
            dispatch(terminal);
        terminal.replies.oscTerminatedByBell = false;
        shrinkStringBuffer(terminal);
    }
}

void actOSCEnd(Terminal& terminal, std::uint8_t byte)
{
    endOSC(terminal, byte == 0x07);
}

// An escape that does not end the string abandons it: the text is dropped without a dispatch, and
// the byte is processed afresh.
void actOSCEscapeOther(Terminal& terminal, std::uint8_t byte)
{
    terminal.strings.stringLength = 0;
    shrinkStringBuffer(terminal);
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// DCS --------------------------------------------------------------------------------------------------

void clearDCSHeader(Terminal& terminal)
{
    terminal.parser.dcsParameters.clear();
    terminal.parser.dcsIntermediate = 0;
    terminal.parser.dcsFinal = 0;
    terminal.parser.dcsHeaderDone = false;
    terminal.parser.dcsToSixelBuffer = false;
    terminal.parser.dcsToSampleUpload = false;
    terminal.parser.dcsPayloadOverflow = false;
}

void actEnterDCS(Terminal& terminal, std::uint8_t)
{
    cancelRepeat(terminal);
    terminal.strings.stringLength = 0;
    terminal.strings.sixelPayloadLength = 0;
    terminal.strings.sixelPayloadOverflow = false;
    clearDCSHeader(terminal);
}

void actC1EnterDCS(Terminal& terminal, std::uint8_t byte)
{
    resetUTF8Decoder(terminal);
    actEnterDCS(terminal, byte);
}

void actDCSHeaderIntermediate(Terminal& terminal, std::uint8_t byte)
{
    // Private markers, ':' and a second intermediate make the DCS invalid.
    if (byte < 0x20 || byte > 0x2F || terminal.parser.dcsIntermediate != 0)
        terminal.parser.dcsIntermediate = invalidPrefix;
    else
        terminal.parser.dcsIntermediate = byte;
}

// Parameters have to come before the intermediate, so a digit after one marks the whole header
// invalid.
void actDCSParameterDigit(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.parser.dcsIntermediate != 0) {
        terminal.parser.dcsIntermediate = invalidPrefix;
        return;
    }
    terminal.parser.dcsParameters.digit(byte, maximumDCSParameterValue);
}

void actDCSParameterSemicolon(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.parser.dcsIntermediate != 0) {
        terminal.parser.dcsIntermediate = invalidPrefix;
        return;
    }
    terminal.parser.dcsParameters.separator(byte);
}

// A binary search, so dcsHandlers must stay sorted by ascending dcsKey; an entry out of order
// could be missed. The header and the terminator both look up through here, so they agree on
// whether a handler exists.
const DCSEntry* dcsEntryFor(std::uint8_t intermediate, std::uint8_t final)
{
    const std::uint32_t key = dcsKey(intermediate, final);
    const auto found = std::lower_bound(dcsHandlers.begin(), dcsHandlers.end(), key,
                                        [](const DCSEntry& entry, std::uint32_t wanted) {
                                            return dcsKey(entry.intermediate, entry.final) < wanted;
                                        });
    if (found == dcsHandlers.end() || dcsKey(found->intermediate, found->final) != key)
        return nullptr;
    return &*found;
}

void actDCSHeaderFinal(Terminal& terminal, std::uint8_t final)
{
    terminal.parser.dcsHeaderDone = true;
    terminal.parser.dcsFinal = final;
    // DECRQSS, XTGETXRES, XTSETTCAP and XTGETTCAP take no parameters.
    const bool parameterless = (terminal.parser.dcsIntermediate == '$' && final == 'q')
        || (terminal.parser.dcsIntermediate == '+' && (final == 'Q' || final == 'p' || final == 'q'));
    // Marked before the lookup, so that the invalid header is what gets looked up; dcsTerminate
    // later refuses to dispatch it.
    if (terminal.parser.dcsParameters.count > 0 && parameterless)
        terminal.parser.dcsIntermediate = invalidPrefix;

    const DCSEntry* entry = dcsEntryFor(terminal.parser.dcsIntermediate, final);
    if (entry && terminal.parser.dcsIntermediate == 0 && final == 'q') {
        terminal.parser.dcsToSixelBuffer = true;
        releaseSixelPayloadIfLarge(terminal);
        terminal.strings.stringLength = 0;
        const Screen::State& screen = *terminal.activeScreen();
        // The cursor cell is noted now, before any payload arrives, and clamped to fit the 16-bit
        // fields.
        terminal.parser.sixelStartRow = static_cast<std::uint16_t>(std::clamp(screen.cursorRow, 0, 65535));
        terminal.parser.sixelStartColumn = static_cast<std::uint16_t>(std::clamp(screen.cursorColumn, 0, 65535));
        return;
    }
    terminal.strings.stringLength = 0;
    // A sound sample may be far longer than any other DCS text: it is decoded as it arrives.
    const Services& hooks = terminal.services();
    // Streaming needs the text hook. Without it the sample is collected in the string buffer like
    // any other DCS text, under the same limit.
    if (entry && terminal.parser.dcsIntermediate == '+' && final == 's' && hooks.sampleUploadText) {
        terminal.parser.dcsToSampleUpload = true;
        if (hooks.beginSampleUpload)
            hooks.beginSampleUpload(terminal);
        return;
    }
    // Without a handler the final byte leads the text, for the pass-through to read.
    if (!entry)
        appendStringByte(terminal, final);
}

namespace {

void putSampleUploadText(Terminal& terminal, std::span<const std::uint8_t> text)
{
    terminal.services().sampleUploadText(terminal, text);
}

} // namespace

// The flags set at the header choose one of three destinations: the sixel payload, the sample hook
// or the string buffer. Just the last one reports lost bytes through dcsPayloadOverflow.
void actDCSPayloadPut(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.parser.dcsToSixelBuffer) {
        putSixelByte(terminal, byte);
        return;
    }
    if (terminal.parser.dcsToSampleUpload) {
        putSampleUploadText(terminal, std::span(&byte, 1));
        return;
    }
    if (terminal.strings.stringLength >= dcsTextLimit || !appendStringByte(terminal, byte))
        terminal.parser.dcsPayloadOverflow = true;
}

// A string that ends inside its header, or whose header is invalid, is dropped. A missing
// dcsAllowed hook counts as permission.
void dcsTerminate(Terminal& terminal)
{
    terminateString(terminal);
    const auto dcsAllowed = terminal.services().dcsAllowed;
    const Terminal::Parser& parser = terminal.parser;
    if (parser.dcsHeaderDone && parser.dcsIntermediate != invalidPrefix
        && (!dcsAllowed || dcsAllowed(terminal, dcsKindOf(parser.dcsIntermediate, parser.dcsFinal)))) {
        if (const DCSEntry* entry = dcsEntryFor(parser.dcsIntermediate, parser.dcsFinal))
            entry->handler(terminal);
        else
            dcsPassthrough(terminal);
    }
    // Cleared after the handler, which may still need the parameters and the overflow flag. A
    // second call then finds no finished header and dispatches nothing.
    clearDCSHeader(terminal);
}

void actDCSTerminate(Terminal& terminal, std::uint8_t)
{
    dcsTerminate(terminal);
}

void actDCSEscapeOther(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.parser.parserState == State::DCSPayload) {
        // ESC ESC: the pass-through turns the pair back into one ESC; sixel data has no use for it, and
        // in a sample's text it is a fault the upload is refused for.
        if (terminal.parser.dcsToSampleUpload) {
            constexpr std::uint8_t escapes[] = {0x1B, 0x1B};
            putSampleUploadText(terminal, escapes);
            return;
        }
        // Leaving two bytes free means the limit cannot split the pair: at length 65,534 both
        // still fit, at 65,535 neither is stored.
        if (!terminal.parser.dcsToSixelBuffer && terminal.strings.stringLength <= dcsTextLimit - 2) {
            appendStringByte(terminal, 0x1B);
            appendStringByte(terminal, 0x1B);
        }
        return;
    }
    // Any other state means the string was broken off, so its data and header are dropped without
    // a dispatch before the byte is processed afresh.
    if (terminal.parser.dcsToSixelBuffer)
        releaseSixelPayloadIfLarge(terminal);
    terminal.strings.stringLength = 0;
    clearDCSHeader(terminal);
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// APC --------------------------------------------------------------------------------------------------

void actEnterAPC(Terminal& terminal, std::uint8_t)
{
    cancelRepeat(terminal);
    terminal.strings.apcBuffer.clear();
    terminal.strings.apcOverflow = false;
}

void actC1EnterAPC(Terminal& terminal, std::uint8_t byte)
{
    resetUTF8Decoder(terminal);
    actEnterAPC(terminal, byte);
}

// After an overflow the remaining bytes are ignored here until the next APC begins and clears the
// flag.
void actAPCPut(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.strings.apcOverflow)
        return;
    const char text = static_cast<char>(byte);
    if (!appendAPC(terminal, std::string_view(&text, 1)))
        overflowAPC(terminal);
}

void actAPCEnd(Terminal& terminal, std::uint8_t)
{
    if (!terminal.strings.apcOverflow) {
        const ByteBuffer& text = terminal.strings.apcBuffer;
        // The first byte names the command; an empty APC is offered to the hook as command 0.
        const std::uint8_t command = text.length > 0 ? static_cast<std::uint8_t>(text.data[0]) : 0;
        const Services& hooks = terminal.services();
        if (!hooks.apcAllowed || hooks.apcAllowed(terminal, command)) {
            // A refused G command still resets the chunk state, so chunks gathered earlier are not
            // left waiting for it.
            if (hooks.dispatchAPC)
                hooks.dispatchAPC(terminal);
        } else if (command == 'G' && hooks.resetKittyChunks) {
            hooks.resetKittyChunks(terminal);
        }
    }
    releaseAPCBufferIfLarge(terminal);
}

// Unlike an OSC or DCS, an APC broken off by an escape is still dispatched with the text received
// so far.
void actAPCEscapeOther(Terminal& terminal, std::uint8_t byte)
{
    actAPCEnd(terminal, byte);
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// Bulk appenders ------------------------------------------------------------------------------------

namespace {

constexpr std::uint64_t everyByte = 0x0101010101010101ull;
constexpr std::uint64_t highBits = 0x8080808080808080ull;

// Tests eight bytes with one subtraction. For limit 0x20, byte 0x07 becomes 0xE7 and its high bit
// marks a hit, while 0x41 becomes 0x21 and does not. The ~word term excludes bytes from 0x80 up. A
// borrow into a neighbour starts only at a byte that is really below the limit, so the yes or no
// answer holds for limits up to 0x80.
bool wordHasByteBelow(std::uint64_t word, std::uint8_t limit)
{
    return ((word - everyByte * limit) & ~word & highBits) != 0;
}

bool wordHasByte(std::uint64_t word, std::uint8_t value)
{
    // The XOR turns a matching byte into zero, and the next line is the same test with a limit of
    // 1.
    const std::uint64_t matched = word ^ (everyByte * value);
    return ((matched - everyByte) & ~matched & highBits) != 0;
}

bool isStringStop(std::uint8_t byte, bool stringTerminatorByte)
{
    return byte == 0x07 || byte == 0x18 || byte == 0x1A || byte == 0x1B || (stringTerminatorByte && byte == 0x9C);
}

// The end of the payload run from start: the first byte that ends or interrupts the string (BEL,
// CAN, SUB, ESC, and 0x9C where the input makes it ST). Eight bytes are tested at a time.
std::int32_t payloadRunEnd(const Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    // In UTF-8 input 0x9C can be a continuation byte, as in C3 9C for U+00DC, so there it must not
    // end the string.
    const bool stringTerminatorByte = !terminal.utf8Mode && terminal.inputDecoder.encoding != Unicode::Encoding::UTF8;
    std::int32_t index = start;
    while (end - index >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + index, sizeof word);
        // This test is wider than the real stop set: a tab or line feed also leaves the fast loop.
        // The byte loop below then steps over it and carries on to the true end.
        if (wordHasByteBelow(word, 0x20) || (stringTerminatorByte && wordHasByte(word, 0x9C)))
            break;
        index += 8;
    }
    while (index < end && !isStringStop(data[index], stringTerminatorByte))
        ++index;
    return index;
}

} // namespace

// Returns how many bytes were consumed, which can be more than were stored. A result of 0 leaves
// them to actOSCPut, as palette forms require, because they can finish in the middle of a run.
std::int32_t appendOSCPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    const std::int32_t runEnd = payloadRunEnd(terminal, data, start, end);
    const std::int32_t run = runEnd - start;
    // The run is checked first, since data[start] may be read only when there is at least one
    // byte.
    if (run <= 0 || isPaletteForm(terminal, data[start]))
        return 0;
    const std::int64_t length = terminal.strings.stringLength;
    std::int64_t kept = run;
    // Nine bytes are enough for the eight digits that are read and the one that shows whether more
    // follow.
    if (length + run >= oscTextLimit) {
        // The limit depends only on the text's leading digits, which the first bytes hold.
        char prefix[9];
        std::size_t prefixLength = 0;
        for (std::int64_t i = 0; i < length && prefixLength < sizeof prefix; ++i)
            prefix[prefixLength++] = terminal.strings.stringBuffer[i];
        for (std::int32_t i = start; i < runEnd && prefixLength < sizeof prefix; ++i)
            prefix[prefixLength++] = static_cast<char>(data[i]);
        const std::int64_t limit = maxOSCBufferBytes(std::string_view(prefix, prefixLength), 0);
        // With length 65,530, a run of 20 and the ordinary limit, 6 bytes are kept and 20 are
        // reported as consumed.
        kept = std::clamp<std::int64_t>(limit - length, 0, run);
    }
    if (kept == 0)
        return run;
    if (!growStringBuffer(terminal, length + kept + 1))
        return 0;
    std::memcpy(terminal.strings.stringBuffer + length, data + start, static_cast<std::size_t>(kept));
    terminal.strings.stringLength = static_cast<std::int32_t>(length + kept);
    return run;
}

std::int32_t appendDCSPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    const std::int32_t runEnd = payloadRunEnd(terminal, data, start, end);
    const std::int32_t run = runEnd - start;
    if (run <= 0)
        return 0;
    if (terminal.parser.dcsToSixelBuffer) {
        if (terminal.strings.sixelPayloadOverflow)
            return run;
        const std::int64_t length = terminal.strings.sixelPayloadLength;
        // At length 16,777,210 a run of 10 keeps 6 bytes; the overflow flag is then set and the
        // whole run counts as consumed.
        const std::int64_t kept = std::min<std::int64_t>(run, sixelPayloadLimit - length);
        if (kept > 0 && growSixelPayload(terminal, length + kept)) {
            std::memcpy(terminal.strings.sixelPayload + length, data + start, static_cast<std::size_t>(kept));
            terminal.strings.sixelPayloadLength = static_cast<std::int32_t>(length + kept);
            if (kept == run)
                return run;
        }
        terminal.strings.sixelPayloadOverflow = true;
        return run;
    }
    if (terminal.parser.dcsToSampleUpload) {
        putSampleUploadText(terminal, std::span(data + start, static_cast<std::size_t>(run)));
        return run;
    }
    const std::int64_t length = terminal.strings.stringLength;
    // Text already at the limit gives 0 here, so nothing is copied and the run is merely consumed.
    const std::int64_t kept = std::clamp<std::int64_t>(dcsTextLimit - length, 0, run);
    if (kept > 0 && growStringBuffer(terminal, length + kept + 1)) {
        std::memcpy(terminal.strings.stringBuffer + length, data + start, static_cast<std::size_t>(kept));
        terminal.strings.stringLength = static_cast<std::int32_t>(length + kept);
    } else if (kept > 0) {
        terminal.parser.dcsPayloadOverflow = true;
    }
    if (terminal.strings.stringLength >= dcsTextLimit)
        terminal.parser.dcsPayloadOverflow = true;
    return run;
}

std::int32_t appendAPCPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    // Nothing is taken after an overflow; actAPCPut then drops the bytes one at a time.
    if (terminal.strings.apcOverflow)
        return 0;
    const std::int32_t runEnd = payloadRunEnd(terminal, data, start, end);
    const std::int32_t run = runEnd - start;
    if (run <= 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(run));
    // When the run does not fit, the text gathered so far goes too, yet the run still counts as
    // consumed.
    if (!appendAPC(terminal, text))
        overflowAPC(terminal);
    return run;
}

// PM and SOS ---------------------------------------------------------------------------------------

void actStringEscapeOther(Terminal& terminal, std::uint8_t byte)
{
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// Buffers ------------------------------------------------------------------------------------------

void allocateStringBuffer(Terminal& terminal)
{
    // If this fails, the capacity of 0 makes the first append try again. A buffer already held is
    // not freed here, so it has to be released first.
    terminal.strings.stringBuffer = static_cast<char*>(std::calloc(Terminal::initialStringCapacity, 1));
    terminal.strings.stringCapacity = terminal.strings.stringBuffer ? Terminal::initialStringCapacity : 0;
    terminal.strings.stringLength = 0;
}

// Pointers and capacities end at null and 0, so a second call has nothing to free and a later
// append allocates anew.
void freeStringBuffers(Terminal& terminal)
{
    freeBuffer(terminal.strings.stringBuffer, terminal.strings.stringCapacity);
    terminal.strings.apcBuffer = ByteBuffer {};
    freeBuffer(terminal.strings.sixelPayload, terminal.strings.sixelPayloadCapacity);
    terminal.strings.stringLength = terminal.strings.sixelPayloadLength = 0;
}

} // namespace Halcyrune::VT
