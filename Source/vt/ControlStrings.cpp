#include "vt/ControlStrings.h"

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
    if (needed <= terminal.stringCapacity)
        return true;
    std::int64_t capacity = terminal.stringCapacity > 0 ? terminal.stringCapacity : Terminal::initialStringCapacity;
    while (capacity < needed && capacity < largestStringBuffer)
        capacity = std::min<std::int64_t>(capacity * 2, largestStringBuffer);
    if (capacity < needed)
        return false;
    const std::int32_t previous = terminal.stringCapacity;
    if (!resizeBuffer(terminal.stringBuffer, terminal.stringCapacity, capacity))
        return false;
    std::memset(terminal.stringBuffer + previous, 0, static_cast<std::size_t>(capacity - previous));
    return true;
}

// Appends one byte, keeping room for the NUL the hand-off writes; false when the buffer cannot grow.
bool appendStringByte(Terminal& terminal, std::uint8_t byte)
{
    if (!growStringBuffer(terminal, static_cast<std::int64_t>(terminal.stringLength) + 2))
        return false;
    terminal.stringBuffer[terminal.stringLength++] = static_cast<char>(byte);
    return true;
}

// After a large transfer the buffer goes back to its usual size; if that fails the large one stays.
void shrinkStringBuffer(Terminal& terminal)
{
    if (terminal.stringCapacity <= stringShrinkThreshold)
        return;
    if (!resizeBuffer(terminal.stringBuffer, terminal.stringCapacity, Terminal::initialStringCapacity))
        return;
    terminal.stringLength = std::min(terminal.stringLength, Terminal::initialStringCapacity - 1);
}

void terminateString(Terminal& terminal)
{
    if (terminal.stringCapacity > terminal.stringLength)
        terminal.stringBuffer[terminal.stringLength] = '\0';
}

bool isPaletteForm(const Terminal& terminal, std::uint8_t byte)
{
    if (terminal.stringLength == 0)
        return byte == 'P' || byte == 'R';
    return terminal.stringBuffer[0] == 'P' || terminal.stringBuffer[0] == 'R';
}

// ESC ] R and ESC ] P n rrggbb take effect without a terminator.
void putPaletteByte(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.stringLength > 8 || !appendStringByte(terminal, byte))
        return;
    const char kind = terminal.stringBuffer[0];
    const bool complete = kind == 'R'
        || (terminal.stringLength == 8 && !(terminal.stringBuffer[1] >= 'g' && terminal.stringBuffer[1] <= 'm'));
    if (!complete)
        return;
    terminateString(terminal);
    if (auto dispatch = terminal.services().dispatchFixedPalette)
        dispatch(terminal, std::string_view(terminal.stringBuffer, static_cast<std::size_t>(terminal.stringLength)));
    terminal.stringLength = 0;
    terminal.parserState = State::Ground;
}

void releaseSixelPayloadIfLarge(Terminal& terminal)
{
    if (terminal.sixelPayloadCapacity > sixelInitialCapacity)
        freeBuffer(terminal.sixelPayload, terminal.sixelPayloadCapacity);
    terminal.sixelPayloadLength = 0;
    terminal.sixelPayloadOverflow = 0;
}

// Room for needed bytes of sixel data: from 65,536 bytes doubling up to 16 MiB; false when that is
// not enough or memory is refused.
bool growSixelPayload(Terminal& terminal, std::int64_t needed)
{
    if (needed <= terminal.sixelPayloadCapacity)
        return true;
    if (needed > sixelPayloadLimit)
        return false;
    std::int64_t capacity = terminal.sixelPayloadCapacity > 0 ? terminal.sixelPayloadCapacity : sixelInitialCapacity;
    while (capacity < needed)
        capacity = std::min<std::int64_t>(capacity * 2, sixelPayloadLimit);
    return resizeBuffer(terminal.sixelPayload, terminal.sixelPayloadCapacity, capacity);
}

void putSixelByte(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.sixelPayloadOverflow)
        return;
    if (!growSixelPayload(terminal, std::int64_t {terminal.sixelPayloadLength} + 1)) {
        terminal.sixelPayloadOverflow = 1;
        return;
    }
    terminal.sixelPayload[terminal.sixelPayloadLength++] = static_cast<char>(byte);
}

void releaseAPCBufferIfLarge(Terminal& terminal)
{
    if (terminal.apcCapacity > stringShrinkThreshold)
        freeBuffer(terminal.apcBuffer, terminal.apcCapacity);
    terminal.apcLength = 0;
}

// Room for needed bytes and the NUL after them: from 1,024 bytes doubling, and one step to the
// largest size once doubling would pass it.
bool growAPCBuffer(Terminal& terminal, std::int64_t needed)
{
    if (needed < terminal.apcCapacity)
        return true;
    std::int64_t capacity = terminal.apcCapacity > 0 ? terminal.apcCapacity : 1024;
    while (capacity <= needed)
        capacity = capacity > apcLimit / 2 ? apcLimit + 1 : capacity * 2;
    return resizeBuffer(terminal.apcBuffer, terminal.apcCapacity, capacity);
}

// The rest of an APC that outgrew its limit is dropped, and the APC is not dispatched.
void overflowAPC(Terminal& terminal)
{
    terminal.apcOverflow = 1;
    terminal.apcLength = 0;
}

} // namespace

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
    terminal.stringLength = 0;
}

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
    const std::string_view text(terminal.stringBuffer, static_cast<std::size_t>(terminal.stringLength));
    if (terminal.stringLength >= oscTextLimit && terminal.stringLength >= maxOSCBufferBytes(text, byte))
        return;
    appendStringByte(terminal, byte);
}

void endOSC(Terminal& terminal, bool terminatedByBell)
{
    if (terminal.stringCapacity > 0) {
        terminateString(terminal);
        terminal.oscTerminatedByBell = terminatedByBell ? 1 : 0;
        if (auto dispatch = terminal.services().dispatchOSC)
            dispatch(terminal);
        terminal.oscTerminatedByBell = 0;
        shrinkStringBuffer(terminal);
    }
}

void actOSCEnd(Terminal& terminal, std::uint8_t byte)
{
    endOSC(terminal, byte == 0x07);
}

void actOSCEscapeOther(Terminal& terminal, std::uint8_t byte)
{
    terminal.stringLength = 0;
    shrinkStringBuffer(terminal);
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// DCS --------------------------------------------------------------------------------------------------

void clearDCSHeader(Terminal& terminal)
{
    terminal.dcsParameters.clear();
    terminal.dcsIntermediate = 0;
    terminal.dcsFinal = 0;
    terminal.dcsHeaderDone = 0;
    terminal.dcsToSixelBuffer = 0;
    terminal.dcsPayloadOverflow = 0;
}

void actEnterDCS(Terminal& terminal, std::uint8_t)
{
    cancelRepeat(terminal);
    terminal.stringLength = 0;
    terminal.sixelPayloadLength = 0;
    terminal.sixelPayloadOverflow = 0;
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
    if (byte < 0x20 || byte > 0x2F || terminal.dcsIntermediate != 0)
        terminal.dcsIntermediate = invalidPrefix;
    else
        terminal.dcsIntermediate = byte;
}

void actDCSParameterDigit(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.dcsIntermediate != 0) {
        terminal.dcsIntermediate = invalidPrefix;
        return;
    }
    terminal.dcsParameters.digit(byte, maximumDCSParameterValue);
}

void actDCSParameterSemicolon(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.dcsIntermediate != 0) {
        terminal.dcsIntermediate = invalidPrefix;
        return;
    }
    terminal.dcsParameters.separator(byte);
}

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
    terminal.dcsHeaderDone = 1;
    terminal.dcsFinal = final;
    // DECRQSS, XTGETXRES, XTSETTCAP and XTGETTCAP take no parameters.
    const bool parameterless = (terminal.dcsIntermediate == '$' && final == 'q')
        || (terminal.dcsIntermediate == '+' && (final == 'Q' || final == 'p' || final == 'q'));
    if (terminal.dcsParameters.count > 0 && parameterless)
        terminal.dcsIntermediate = invalidPrefix;

    const DCSEntry* entry = dcsEntryFor(terminal.dcsIntermediate, final);
    if (entry && terminal.dcsIntermediate == 0 && final == 'q') {
        terminal.dcsToSixelBuffer = 1;
        releaseSixelPayloadIfLarge(terminal);
        terminal.stringLength = 0;
        const Screen::State& screen = *terminal.activeScreen();
        terminal.sixelStartRow = static_cast<std::uint16_t>(std::clamp(screen.cursorRow, 0, 65535));
        terminal.sixelStartColumn = static_cast<std::uint16_t>(std::clamp(screen.cursorColumn, 0, 65535));
        return;
    }
    terminal.stringLength = 0;
    // Without a handler the final byte leads the text, for the pass-through to read.
    if (!entry)
        appendStringByte(terminal, final);
}

void actDCSPayloadPut(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.dcsToSixelBuffer) {
        putSixelByte(terminal, byte);
        return;
    }
    if (terminal.stringLength >= dcsTextLimit || !appendStringByte(terminal, byte))
        terminal.dcsPayloadOverflow = 1;
}

void dcsTerminate(Terminal& terminal)
{
    terminateString(terminal);
    const auto dcsAllowed = terminal.services().dcsAllowed;
    if (terminal.dcsHeaderDone && terminal.dcsIntermediate != invalidPrefix
        && (!dcsAllowed || dcsAllowed(terminal, dcsKindOf(terminal.dcsIntermediate, terminal.dcsFinal)))) {
        if (const DCSEntry* entry = dcsEntryFor(terminal.dcsIntermediate, terminal.dcsFinal))
            entry->handler(terminal);
    }
    clearDCSHeader(terminal);
}

void actDCSTerminate(Terminal& terminal, std::uint8_t)
{
    dcsTerminate(terminal);
}

void actDCSEscapeOther(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.parserState == State::DCSPayload) {
        // ESC ESC: the pass-through turns the pair back into one ESC; sixel data has no use for it.
        if (!terminal.dcsToSixelBuffer && terminal.stringLength <= dcsTextLimit - 2) {
            appendStringByte(terminal, 0x1B);
            appendStringByte(terminal, 0x1B);
        }
        return;
    }
    if (terminal.dcsToSixelBuffer)
        releaseSixelPayloadIfLarge(terminal);
    terminal.stringLength = 0;
    clearDCSHeader(terminal);
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// APC --------------------------------------------------------------------------------------------------

void actEnterAPC(Terminal& terminal, std::uint8_t)
{
    cancelRepeat(terminal);
    terminal.apcLength = 0;
    terminal.apcOverflow = 0;
}

void actC1EnterAPC(Terminal& terminal, std::uint8_t byte)
{
    resetUTF8Decoder(terminal);
    actEnterAPC(terminal, byte);
}

void actAPCPut(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.apcOverflow)
        return;
    if (terminal.apcLength >= apcLimit || !growAPCBuffer(terminal, std::int64_t {terminal.apcLength} + 1)) {
        overflowAPC(terminal);
        return;
    }
    terminal.apcBuffer[terminal.apcLength++] = static_cast<char>(byte);
    terminal.apcBuffer[terminal.apcLength] = '\0';
}

void actAPCEnd(Terminal& terminal, std::uint8_t)
{
    if (!terminal.apcOverflow) {
        const std::uint8_t command = terminal.apcLength > 0 ? static_cast<std::uint8_t>(terminal.apcBuffer[0]) : 0;
        const Services& hooks = terminal.services();
        if (!hooks.apcAllowed || hooks.apcAllowed(terminal, command)) {
            if (terminal.apcBuffer)
                terminal.apcBuffer[terminal.apcLength] = '\0';
            if (hooks.dispatchAPC)
                hooks.dispatchAPC(terminal);
        } else if (command == 'G' && hooks.resetKittyChunks) {
            hooks.resetKittyChunks(terminal);
        }
    }
    releaseAPCBufferIfLarge(terminal);
}

void actAPCEscapeOther(Terminal& terminal, std::uint8_t byte)
{
    actAPCEnd(terminal, byte);
    processByteInner(terminal, byte, GraphicCapture::Capture);
}

// Bulk appenders ------------------------------------------------------------------------------------

namespace {

constexpr std::uint64_t everyByte = 0x0101010101010101ull;
constexpr std::uint64_t highBits = 0x8080808080808080ull;

bool wordHasByteBelow(std::uint64_t word, std::uint8_t limit)
{
    return ((word - everyByte * limit) & ~word & highBits) != 0;
}

bool wordHasByte(std::uint64_t word, std::uint8_t value)
{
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
    const bool stringTerminatorByte = !terminal.utf8Mode && terminal.inputDecoder.encoding != Unicode::Encoding::UTF8;
    std::int32_t index = start;
    while (end - index >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + index, sizeof word);
        if (wordHasByteBelow(word, 0x20) || (stringTerminatorByte && wordHasByte(word, 0x9C)))
            break;
        index += 8;
    }
    while (index < end && !isStringStop(data[index], stringTerminatorByte))
        ++index;
    return index;
}

} // namespace

std::int32_t appendOSCPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    const std::int32_t runEnd = payloadRunEnd(terminal, data, start, end);
    const std::int32_t run = runEnd - start;
    if (run <= 0 || isPaletteForm(terminal, data[start]))
        return 0;
    const std::int64_t length = terminal.stringLength;
    std::int64_t kept = run;
    if (length + run >= oscTextLimit) {
        // The limit depends only on the text's leading digits, which the first bytes hold.
        char prefix[9];
        std::size_t prefixLength = 0;
        for (std::int64_t i = 0; i < length && prefixLength < sizeof prefix; ++i)
            prefix[prefixLength++] = terminal.stringBuffer[i];
        for (std::int32_t i = start; i < runEnd && prefixLength < sizeof prefix; ++i)
            prefix[prefixLength++] = static_cast<char>(data[i]);
        const std::int64_t limit = maxOSCBufferBytes(std::string_view(prefix, prefixLength), 0);
        kept = std::clamp<std::int64_t>(limit - length, 0, run);
    }
    if (kept == 0)
        return run;
    if (!growStringBuffer(terminal, length + kept + 1))
        return 0;
    std::memcpy(terminal.stringBuffer + length, data + start, static_cast<std::size_t>(kept));
    terminal.stringLength = static_cast<std::int32_t>(length + kept);
    return run;
}

std::int32_t appendDCSPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    const std::int32_t runEnd = payloadRunEnd(terminal, data, start, end);
    const std::int32_t run = runEnd - start;
    if (run <= 0)
        return 0;
    if (terminal.dcsToSixelBuffer) {
        if (terminal.sixelPayloadOverflow)
            return run;
        const std::int64_t length = terminal.sixelPayloadLength;
        const std::int64_t kept = std::min<std::int64_t>(run, sixelPayloadLimit - length);
        if (kept > 0 && growSixelPayload(terminal, length + kept)) {
            std::memcpy(terminal.sixelPayload + length, data + start, static_cast<std::size_t>(kept));
            terminal.sixelPayloadLength = static_cast<std::int32_t>(length + kept);
            if (kept == run)
                return run;
        }
        terminal.sixelPayloadOverflow = 1;
        return run;
    }
    const std::int64_t length = terminal.stringLength;
    const std::int64_t kept = std::clamp<std::int64_t>(dcsTextLimit - length, 0, run);
    if (kept > 0 && growStringBuffer(terminal, length + kept + 1)) {
        std::memcpy(terminal.stringBuffer + length, data + start, static_cast<std::size_t>(kept));
        terminal.stringLength = static_cast<std::int32_t>(length + kept);
    } else if (kept > 0) {
        terminal.dcsPayloadOverflow = 1;
    }
    if (terminal.stringLength >= dcsTextLimit)
        terminal.dcsPayloadOverflow = 1;
    return run;
}

std::int32_t appendAPCPayloadRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end)
{
    if (terminal.apcOverflow)
        return 0;
    const std::int32_t runEnd = payloadRunEnd(terminal, data, start, end);
    const std::int32_t run = runEnd - start;
    if (run <= 0)
        return 0;
    const std::int64_t total = std::int64_t {terminal.apcLength} + run;
    if (total > apcLimit || !growAPCBuffer(terminal, total)) {
        overflowAPC(terminal);
        return run;
    }
    std::memcpy(terminal.apcBuffer + terminal.apcLength, data + start, static_cast<std::size_t>(run));
    terminal.apcLength = static_cast<std::int32_t>(total);
    terminal.apcBuffer[terminal.apcLength] = '\0';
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
    terminal.stringBuffer = static_cast<char*>(std::calloc(Terminal::initialStringCapacity, 1));
    terminal.stringCapacity = terminal.stringBuffer ? Terminal::initialStringCapacity : 0;
    terminal.stringLength = 0;
}

void freeStringBuffers(Terminal& terminal)
{
    freeBuffer(terminal.stringBuffer, terminal.stringCapacity);
    freeBuffer(terminal.apcBuffer, terminal.apcCapacity);
    freeBuffer(terminal.sixelPayload, terminal.sixelPayloadCapacity);
    terminal.stringLength = terminal.apcLength = terminal.sixelPayloadLength = 0;
}

} // namespace Halcyrune::VT
