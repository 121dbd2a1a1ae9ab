/*
 * Turns the bytes a plotting program sends into a list of vectors, points and characters on a
 * fixed page. tekEnter makes the state; until then tekByte drops its input and the accessors give
 * empty results. tekByte routes bytes by escape state first and by mode second, to readers that
 * move the shared beam or alpha cursor and append primitives. Coordinates gather in the address
 * registers over several bytes until the low x byte commits them. A form feed copies the current
 * list to the display list and starts an empty page.
 */
#include "media/Tektronix.h"

#include "platform/Diagnostics.h"
#include "vt/Bell.h"
#include "vt/Capabilities.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune::Tek {

namespace {

constexpr std::uint8_t BEL = 0x07, BS = 0x08, HT = 0x09, LF = 0x0A, FF = 0x0C, CR = 0x0D;
constexpr std::uint8_t ETX = 0x03, ENQ = 0x05, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;
constexpr std::uint8_t FS = 0x1C, GS = 0x1D, RS = 0x1E, US = 0x1F;

// Handed to StateOwner as its release function, so it has to match the new in tekEnter.
void freeState(State* state)
{
    delete state;
}

// Takes an int so that a sum past the edge, such as 4095 + 56, is cut to 4095 before it is
// narrowed.
std::int16_t clampX(int x)
{
    return std::int16_t(std::clamp(x, 0, deviceWidth - 1));
}

std::int16_t clampY(int y)
{
    return std::int16_t(std::clamp(y, 0, deviceHeight - 1));
}

// Keeps lookups in the four-entry size tables in range: a size of 4 or more counts as size 0.
std::int32_t sizeIndex(const State& state)
{
    return state.charSize < 4 ? state.charSize : 0;
}

// One line height below the top edge, so 3120 - 88 = 3032 for size 0.
std::int16_t topLine(const State& state)
{
    return std::int16_t(deviceHeight - charLineHeight[std::size_t(sizeIndex(state))]);
}

void clearAddressFlags(State& state)
{
    state.hiYSeen = state.extraSeen = state.loYSeen = state.hiXSeen = false;
}

// Loading the registers from the beam lets a shortened address keep the parts it leaves out;
// clearing the flags forgets a half-read one.
void addressToBeam(State& state)
{
    state.addressX = state.beam.x;
    state.addressY = state.beam.y;
    clearAddressFlags(state);
}

void append(State& state, Primitive primitive)
{
    // A full page drops further primitives, while the callers still move the beam or cursor. The
    // flag makes tekByte log it.
    if (state.primitiveCount >= pageCapacity) {
        state.listFull = true;
        return;
    }
    state.primitives[std::size_t(state.primitiveCount++)] = primitive;
}

void appendVector(State& state, DevicePoint from, DevicePoint to)
{
    append(state, {PrimitiveKind::vector, state.lineStyle, 0, 0, from, to, 0});
}

void appendPoint(State& state, DevicePoint at)
{
    append(state, {PrimitiveKind::point, state.lineStyle, 0, 0, at, {}, 0});
}

// Takes the alpha cursor along with the beam. Point and incremental plotting move the beam alone,
// and US brings the cursor to it afterwards.
void moveBeam(State& state, DevicePoint to)
{
    state.beam = to;
    state.alphaX = to.x;
    state.alphaY = to.y;
}

// Size 0 starts at 3032 and steps down by 88: after 34 feeds y is 40, and the 35th gives -48 and
// changes column. Without that change x stays where it was.
void lineFeed(State& state)
{
    state.alphaY = std::int16_t(state.alphaY - charLineHeight[std::size_t(sizeIndex(state))]);
    if (state.alphaY >= 0)
        return;
    // Off the bottom: the text goes on at the top of the other column.
    state.alphaMargin = state.alphaMargin == 0 ? std::int16_t(alphaColumnMargin) : std::int16_t(0);
    state.alphaX = state.alphaMargin;
    state.alphaY = topLine(state);
}

// Old entries stay in primitives, hidden by the zero count. The beam, character size and line
// style carry over to the new page.
void formFeed(State& state)
{
    state.displayPrimitives = state.primitives;
    state.displayCount = state.primitiveCount;
    state.primitiveCount = 0;
    state.listFull = state.listFullReported = false;
    state.mode = Mode::alpha;
    addressToBeam(state);
    state.alphaMargin = 0;
    state.alphaX = 0;
    state.alphaY = topLine(state);
}

// The beam's position as the 4014 reports it: 10-bit x and y, high and low byte each, then CR.
void addressBytes(DevicePoint point, char* out)
{
    // Dropping the two low bits leaves 10 of the 12: (2048, 1560) becomes 512 and 390, sent as
    // 0x30 0x20 0x2C 0x26. Both callers pass points on the page, which keeps each half within five
    // bits.
    const int x = point.x >> 2;
    const int y = point.y >> 2;
    out[0] = char(0x20 | (x >> 5));
    out[1] = char(0x20 | (x & 0x1F));
    out[2] = char(0x20 | (y >> 5));
    out[3] = char(0x20 | (y & 0x1F));
    out[4] = char(CR);
}

void reportPosition(Terminal& terminal, State& state)
{
    char reply[6] = {0x20};
    addressBytes(state.beam, reply + 1);
    respond(terminal, Capability::reportTektronix, std::span<const char>(reply, sizeof reply));
    // From here tekByte discards printable bytes until some other byte arrives.
    state.bypass = true;
}

// The state is kept, not freed, so the lists stay readable and the reference tekByte holds remains
// valid when an exit sequence ends up here. The parser returns to the ground state that suits
// vt52Mode.
void leave(Terminal& terminal)
{
    terminal.tektronixMode = false;
    if (terminal.tek)
        terminal.tek->escape = Escape::none;
    terminal.mode7400 = VT::Mode7400State::untouched;
    terminal.parser.parserState = terminal.vt52Mode ? VT::Parser::State::VT52Ground : VT::Parser::State::Ground;
}

void bracketByte(Terminal& terminal, State& state, std::uint8_t byte)
{
    if (byte == CAN || byte == SUB) {
        state.escape = Escape::none;
    } else if (byte == ESC) {
        state.escape = Escape::afterEscape;
    } else if (byte >= 0x20 && byte <= 0x3F) {
        // Only the first four bytes are stored, but the count goes on, so "?3812l" counts 5 and
        // cannot pass for "?38l". Stopping at 255 keeps a long sequence from wrapping round to 3.
        if (state.csiCount < state.csiBytes.size())
            state.csiBytes[state.csiCount] = byte;
        if (state.csiCount < 255)
            ++state.csiCount;
    } else if (byte >= 0x40 && byte <= 0x7E) {
        state.escape = Escape::none;
        const bool exitSequence = byte == 'l' && state.csiCount == 3 && state.csiBytes[0] == '?'
            && state.csiBytes[1] == '3' && state.csiBytes[2] == '8';
        if (exitSequence)
            leave(terminal);
    }
}

void escapeByte(Terminal& terminal, State& state, std::uint8_t byte)
{
    // Cleared before the switch so that one byte ends the escape; '[' sets it again to collect a
    // longer sequence.
    state.escape = Escape::none;
    switch (byte) {
    case ETX:
    case CAN: leave(terminal); return;
    case ENQ: reportPosition(terminal, state); return;
    case FF: formFeed(state); return;
    case SUB: state.ginActive = true; return;
    case '[':
        state.escape = Escape::bracket;
        state.csiCount = 0;
        return;
    case '8':
    case '9':
    case ':':
    case ';': state.charSize = std::uint8_t(byte - '8'); return;
    default: break;
    }
    if (byte >= 0x60 && byte <= 0x6F) {
        // The low three bits pick the style: 'a' (0x61) gives 1 and 'd' gives 4, while 'e' gives 5
        // and falls back to solid.
        const std::uint8_t style = byte & 0x07;
        state.lineStyle = style >= 1 && style <= 4 ? style : 0;
    }
}

void enterPlotMode(State& state, Mode mode)
{
    state.mode = mode;
    addressToBeam(state);
}

void plainByte(Terminal& terminal, State& state, std::uint8_t byte)
{
    switch (byte) {
    case BEL:
        // In graph mode BEL rings nothing: it cancels the dark move, so the next address draws
        // from the current beam.
        if (state.mode == Mode::graph)
            state.darkVector = false;
        else
            ringBell(terminal);
        return;
    case ESC: state.escape = Escape::afterEscape; return;
    case FS: enterPlotMode(state, Mode::pointPlot); return;
    case GS:
        enterPlotMode(state, Mode::graph);
        // The first address after GS moves the beam without drawing, unless BEL comes before it;
        // the ones that follow draw.
        state.darkVector = true;
        return;
    case RS:
        enterPlotMode(state, Mode::incrementalPlot);
        state.penDown = false;
        return;
    case US:
        enterPlotMode(state, Mode::alpha);
        state.alphaX = state.beam.x;
        state.alphaY = state.beam.y;
        return;
    default: break;
    }
    if (byte >= 0x20 && (state.mode == Mode::graph || state.mode == Mode::pointPlot))
        coordByte(state, byte);
    else if (byte >= 0x20 && state.mode == Mode::incrementalPlot)
        incrByte(state, byte);
    else
        alphaByte(state, byte);
}

// The registers can hold a y up to 4095 on a page 3120 high, hence the clamping. The vector is
// appended before moveBeam because the old beam is its start. The clamped point goes back into the
// registers so that a shortened next address builds on where the beam really is.
void completeAddress(State& state)
{
    const DevicePoint point {clampX(state.addressX), clampY(state.addressY)};
    if (state.mode == Mode::graph) {
        if (state.darkVector)
            state.darkVector = false;
        else
            appendVector(state, state.beam, point);
        moveBeam(state, point);
    } else {
        appendPoint(state, point);
        state.beam = point;
    }
    state.addressX = point.x;
    state.addressY = point.y;
    clearAddressFlags(state);
}

} // namespace

// Sets every field but the two primitive arrays, whose contents the zero counts hide. charSize has
// to be reset before topLine reads it.
void tekInit(State& state)
{
    state.primitiveCount = 0;
    state.displayCount = 0;
    state.mode = Mode::alpha;
    state.escape = Escape::none;
    state.lineStyle = 0;
    state.charSize = 0;
    state.csiBytes = {};
    state.csiCount = 0;
    state.listFull = state.listFullReported = false;
    state.beam = {};
    state.alphaMargin = 0;
    state.alphaX = 0;
    state.alphaY = topLine(state);
    state.addressX = state.addressY = 0;
    clearAddressFlags(state);
    state.darkVector = state.penDown = state.ginActive = state.bypass = false;
}

void tekEnter(Terminal& terminal)
{
    if (!terminal.tek) {
        // The two page lists are 128 KiB: only terminals that plot pay for them.
        terminal.tek = StateOwner(new (std::nothrow) State, StateRelease {freeState});
        if (!terminal.tek)
            return;
        tekInit(*terminal.tek);
    }
    State& state = *terminal.tek;
    terminal.tektronixMode = true;
    state.mode = Mode::alpha;
    state.escape = Escape::none;
    state.bypass = false;
    // Entering again empties both pages but keeps the beam, character size and line style from
    // before.
    state.primitiveCount = state.displayCount = 0;
    state.listFull = state.listFullReported = false;
    addressToBeam(state);
}

void tekExit(Terminal& terminal)
{
    leave(terminal);
}

void tekByte(Terminal& terminal, std::uint8_t byte)
{
    if (!terminal.tek)
        return;
    State& state = *terminal.tek;
    if (state.bypass) {
        if (byte >= 0x20 && byte <= 0x7E)
            return;
        // The byte that ends the bypass is not lost: it goes on to the readers below.
        state.bypass = false;
    }
    if (state.escape == Escape::bracket)
        bracketByte(terminal, state, byte);
    else if (state.escape == Escape::afterEscape)
        escapeByte(terminal, state, byte);
    else
        plainByte(terminal, state, byte);
    // Checked after the byte is handled, since that is when the list can fill. It logs once per
    // page, because formFeed and tekEnter clear both flags.
    if (state.listFull && !state.listFullReported) {
        state.listFullReported = true;
        Diagnostics::diagLog(terminal, "tek-list-full", pageCapacity);
    }
}

// Bits 5 and 6 give the kind of byte and the low five bits its payload. A high byte belongs to y
// until a low y byte has come, and to x after that. Each step replaces just its own bits, so parts
// that are not sent keep their last value.
void coordByte(State& state, std::uint8_t byte)
{
    const int payload = byte & 0x1F;
    switch (byte & 0x60) {
    case 0x20:
        if (state.loYSeen) {
            state.addressX = std::int16_t((state.addressX & 0x7F) | (payload << 7));
            state.hiXSeen = true;
        } else {
            state.addressY = std::int16_t((state.addressY & 0x7F) | (payload << 7));
            state.hiYSeen = true;
        }
        return;
    case 0x60:
        // Two low y bytes have already come, the extra one and the real one; a third is ignored.
        if (state.loYSeen && state.extraSeen)
            return;
        // The extra byte looks like a low y byte, so it is stored as one until a second shows what
        // it was. With 0x66 then 0x7D, the stored 6 is read back and split into 2 for y and 1 for
        // x, before 0x7D fills y's middle bits.
        if (state.loYSeen) {
            // The first was the extra byte: its bits are the two low bits of y and x.
            const int extra = (state.addressY >> 2) & 0x1F;
            state.addressY = std::int16_t((state.addressY & ~0x03) | (extra & 0x03));
            state.addressX = std::int16_t((state.addressX & ~0x03) | ((extra >> 2) & 0x03));
            state.extraSeen = true;
        }
        state.addressY = std::int16_t((state.addressY & ~0x7C) | (payload << 2));
        state.loYSeen = true;
        return;
    case 0x40:
        state.addressX = std::int16_t((state.addressX & ~0x7C) | (payload << 2));
        completeAddress(state);
        return;
    default: return;
    }
}

void alphaByte(State& state, std::uint8_t byte)
{
    const std::int16_t advance = charAdvance[std::size_t(sizeIndex(state))];
    switch (byte) {
    // Backspace stops at the margin of the current column, not at the page edge.
    case BS: state.alphaX = std::max(state.alphaMargin, std::int16_t(state.alphaX - advance)); return;
    case HT: state.alphaX = clampX(state.alphaX + advance); return;
    case CR: state.alphaX = state.alphaMargin; return;
    case LF: lineFeed(state); return;
    default: break;
    }
    if (byte < 0x20 || byte > 0x7E)
        return;
    append(state, {PrimitiveKind::character, 0, state.charSize, 0, {state.alphaX, state.alphaY}, {}, byte});
    const int next = state.alphaX + advance;
    // From margin 0, size 0 fits 74 characters: the last stands at 4088, and 4088 + 56 = 4144
    // wraps.
    if (next < deviceWidth) {
        state.alphaX = std::int16_t(next);
        return;
    }
    // Set before lineFeed, which may change the column and then puts x at the new margin.
    state.alphaX = state.alphaMargin;
    lineFeed(state);
}

// Bits 0 to 3 step the beam right, left, up and down by one address, and opposite bits cancel. 'E'
// (0x45) has bits 0 and 2, so (100, 100) becomes (101, 101). The beam moves with the pen up too,
// but leaves no point.
void incrByte(State& state, std::uint8_t byte)
{
    if (byte == ' ') {
        state.penDown = false;
        return;
    }
    if (byte == 'P') {
        state.penDown = true;
        return;
    }
    int x = state.beam.x;
    int y = state.beam.y;
    x += (byte & 0x01) ? 1 : 0;
    x -= (byte & 0x02) ? 1 : 0;
    y += (byte & 0x04) ? 1 : 0;
    y -= (byte & 0x08) ? 1 : 0;
    state.beam = {clampX(x), clampY(y)};
    if (state.penDown)
        appendPoint(state, state.beam);
}

std::int32_t tekPrimitiveCount(const Terminal& terminal)
{
    return terminal.tek ? terminal.tek->primitiveCount : 0;
}

// Points into the state, where tekByte goes on writing. Only the first tekPrimitiveCount entries
// belong to the page.
const Primitive* tekPrimitives(const Terminal& terminal)
{
    return terminal.tek ? terminal.tek->primitives.data() : nullptr;
}

std::int32_t tekDisplayCount(const Terminal& terminal)
{
    return terminal.tek ? terminal.tek->displayCount : 0;
}

const Primitive* tekDisplayPrimitives(const Terminal& terminal)
{
    return terminal.tek ? terminal.tek->displayPrimitives.data() : nullptr;
}

bool tekGINActive(const Terminal& terminal)
{
    return terminal.tek && terminal.tek->ginActive;
}

Mode tekMode(const Terminal& terminal)
{
    return terminal.tek ? terminal.tek->mode : Mode::alpha;
}

bool tekGINReport(Terminal& terminal, char key, DevicePoint point)
{
    if (!tekGINActive(terminal))
        return false;
    char reply[6] = {key};
    addressBytes({clampX(point.x), clampY(point.y)}, reply + 1);
    respond(terminal, Capability::reportTektronix, std::span<const char>(reply, sizeof reply));
    // Each ESC SUB gets one report; a further call returns false until the program asks again.
    terminal.tek->ginActive = false;
    return true;
}

// The point (1001, 502) gives 0x23 0x66 0x7D 0x27 0x5A, which coordByte reads back as the same
// point. Bits above the twelfth are masked off.
std::array<char, 5> encodeAddress(DevicePoint point)
{
    const int x = point.x;
    const int y = point.y;
    return {char(0x20 | ((y >> 7) & 0x1F)), char(0x60 | ((x & 3) << 2) | (y & 3)), char(0x60 | ((y >> 2) & 0x1F)),
            char(0x20 | ((x >> 7) & 0x1F)), char(0x40 | ((x >> 2) & 0x1F))};
}

void installServices(VT::Services& services)
{
    services.tektronixEnter = tekEnter;
    services.tektronixByte = tekByte;
    services.tektronixExit = tekExit;
}

} // namespace Halcyrune::Tek
