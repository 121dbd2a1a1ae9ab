/*
 * Sends output to a print sink, either as text rendered from the grid or as the host's raw bytes.
 * The media copy handlers print rows and switch auto print and the printer controller mode. While
 * the controller mode is on, consumePrinterBytes diverts incoming bytes to the sink and watches
 * for the sequence that ends it, holding a partial match in the terminal between calls so that a
 * split sequence is still found. With no sink nothing is printed and the controller mode is not
 * entered.
 */
#include "vt/Printer.h"

#include "text/UTF8.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

#include <string>

namespace Halcyrune::VT {

namespace {

// Continuations of wide characters and the cells of a sized run other than its top band print
// nothing of their own.
bool isContinuationCell(const Cell& cell)
{
    return cell.pen.flags.contains(Attribute::multicellContinuation)
        || (PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && PenFields::blockRow.get(cell.pen.face) != 0);
}

constexpr std::uint8_t escape = 0x1B;
constexpr std::uint8_t controlSequenceIntroducer = 0x9B;
constexpr std::uint8_t xon = 0x11;
constexpr std::uint8_t xoff = 0x13;
constexpr std::uint8_t formFeed = 0x0C;

// Bytes the printer controller never passes on: flow control, and NUL while mode 102 is set.
bool dropsPrinterByte(const Terminal& terminal, std::uint8_t byte)
{
    return byte == xon || byte == xoff || (byte == 0 && terminal.alternateTextColorUnderline);
}

void writeToSink(Terminal& terminal, const std::uint8_t* data, std::size_t length)
{
    // Callers may pass an empty range or have no sink; both write nothing.
    if (terminal.printSink && length > 0)
        std::fwrite(data, 1, length, terminal.printSink);
}

void writeFormFeed(Terminal& terminal)
{
    writeToSink(terminal, &formFeed, 1);
}

void printRows(Terminal& terminal, std::int32_t first, std::int32_t last)
{
    for (std::int32_t row = first; row <= last; ++row)
        printSinkWriteRow(terminal, row);
}

// A prefix keeps the bytes held back. Both complete matches swallow them, but only endsMode leaves
// the controller mode; none releases them to the sink.
enum class TerminatorMatch : std::uint8_t { none, prefix, endsMode, continuesMode };

// The bytes collected so far against ESC [ 4 i, ESC [ 5 i, CSI 4 i and CSI 5 i.
TerminatorMatch matchTerminator(const std::uint8_t* bytes, int length)
{
    // The zero marks the digit's place and is never compared, because the loop below accepts '4'
    // or '5' there.
    static constexpr std::uint8_t escapeForm[] = {escape, '[', 0, 'i'};
    static constexpr std::uint8_t csiForm[] = {controlSequenceIntroducer, 0, 'i'};
    // Reads the first byte unconditionally, so length must be at least 1. ESC [ 4 stays a prefix
    // at length 3 and is decided by the fourth byte; ESC [ 6 fails at the third.
    const bool viaEscape = bytes[0] == escape;
    const std::uint8_t* form = viaEscape ? escapeForm : csiForm;
    const int formLength = viaEscape ? 4 : 3;
    const int digitAt = viaEscape ? 2 : 1;
    if (length > formLength)
        return TerminatorMatch::none;
    for (int i = 0; i < length; ++i) {
        const bool matches = i == digitAt ? bytes[i] == '4' || bytes[i] == '5' : bytes[i] == form[i];
        if (!matches)
            return TerminatorMatch::none;
    }
    if (length < formLength)
        return TerminatorMatch::prefix;
    return bytes[digitAt] == '4' ? TerminatorMatch::endsMode : TerminatorMatch::continuesMode;
}

// One byte of a possible terminator.
void matchPrinterByte(Terminal& terminal, std::uint8_t byte)
{
    std::uint8_t* match = terminal.printerMatch;
    int length = terminal.printerTransferPending;
    // At most four bytes are ever held: a match of full length is decided at once and the pending
    // count reset.
    match[length++] = byte;
    switch (matchTerminator(match, length)) {
    case TerminatorMatch::prefix: terminal.printerTransferPending = static_cast<std::uint8_t>(length); return;
    case TerminatorMatch::endsMode:
        terminal.printerTransferPending = 0;
        terminal.printerControllerState = 0;
        // The job ends here, so buffered output is pushed out; the terminator itself is not
        // written.
        if (terminal.printSink)
            std::fflush(terminal.printSink);
        return;
    case TerminatorMatch::continuesMode: terminal.printerTransferPending = 0; return;
    case TerminatorMatch::none: break;
    }
    // Not a terminator after all: what was held goes to the printer, and an ESC or CSI that broke
    // the match may begin the next one.
    const bool restarts = length > 1 && (byte == escape || byte == controlSequenceIntroducer);
    // After ESC [ ESC, the first two bytes are written and the second ESC is kept as a new match
    // of length 1. A breaking byte that cannot start a match is written with the rest.
    writeToSink(terminal, match, static_cast<std::size_t>(restarts ? length - 1 : length));
    terminal.printerTransferPending = 0;
    if (restarts) {
        match[0] = byte;
        terminal.printerTransferPending = 1;
    }
}

} // namespace

void mediaCopyPrintScreen(Terminal& terminal)
{
    if (!terminal.printSink)
        return;
    const Screen::State& state = *terminal.activeScreen();
    if (terminal.printExtentScreen)
        printRows(terminal, 0, terminal.rows - 1);
    else
        printRows(terminal, state.marginTop, state.marginBottom);
    if (terminal.printFormFeed)
        writeFormFeed(terminal);
}

// A trigger engine is enough by itself, while auto print counts only when there is a sink to print
// to.
bool linesAreEvaluated(const Terminal& terminal)
{
    return terminal.triggerEngine || (terminal.autoPrintMode && terminal.printSink);
}

void csiH_mc(Terminal& terminal, std::uint8_t)
{
    // A missing parameter reads as 0 and prints the screen, unlike the DEC form, which ignores a
    // sequence without parameters.
    switch (parameterOr(terminal, 0, 0)) {
    case 0: mediaCopyPrintScreen(terminal); return;
    case 4: terminal.printerControllerState = 0; return;
    case 5:
        // Without a printer the mode would swallow the rest of the output for good.
        if (!terminal.printSink)
            return;
        terminal.printerControllerState = printerControllerOn;
        // Clears any held bytes so that matching starts afresh with the first byte of the new
        // transfer.
        terminal.printerTransferPending = 0;
        terminal.autoPrintMode = false;
        return;
    default: return;
    }
}

void csiH_mc_dec(Terminal& terminal, std::uint8_t)
{
    // An explicit 0 is not the same case: it passes this test and then falls to the default, which
    // also does nothing.
    if (terminal.parser.csiParameters.count == 0)
        return;
    switch (parameterOr(terminal, 0, 0)) {
    case 1: printSinkWriteRow(terminal, terminal.activeScreen()->cursorRow); return;
    case 4: terminal.autoPrintMode = false; return;
    case 5: terminal.autoPrintMode = true; return;
    case 10:
        if (!terminal.printSink)
            return;
        // Prints all rows whatever printExtentScreen says, where mediaCopyPrintScreen would follow
        // it.
        printRows(terminal, 0, terminal.rows - 1);
        if (terminal.printFormFeed)
            writeFormFeed(terminal);
        return;
    case 11: mediaCopyPrintScreen(terminal); return;
    default: return;
    }
}

std::size_t consumePrinterBytes(Terminal& terminal, std::span<const std::uint8_t> bytes)
{
    std::size_t index = 0;
    // The state is tested again on each pass because matchPrinterByte can end the mode midway. For
    // "ab", ESC [ 4 i, "cd" the result is 6, and "cd" is left to the parser.
    while (index < bytes.size() && terminal.printerControllerState == printerControllerOn) {
        const std::uint8_t byte = bytes[index];
        // Tested before the match, so a flow control byte in the middle of a terminator is
        // discarded without breaking it.
        if (dropsPrinterByte(terminal, byte)) {
            ++index;
        } else if (terminal.printerTransferPending != 0 || byte == escape || byte == controlSequenceIntroducer) {
            // Once a match is open, each byte goes through it, even plain text, so that held bytes
            // reach the sink in order.
            matchPrinterByte(terminal, byte);
            ++index;
        } else {
            // Plain bytes are gathered into one write, stopping before a byte that needs a
            // decision of its own.
            std::size_t end = index + 1;
            while (end < bytes.size() && bytes[end] != escape && bytes[end] != controlSequenceIntroducer
                   && !dropsPrinterByte(terminal, bytes[end]))
                ++end;
            writeToSink(terminal, bytes.data() + index, end - index);
            index = end;
        }
    }
    return index;
}

void printSinkWriteRow(Terminal& terminal, std::int32_t row)
{
    if (!terminal.printSink || !terminal.grid || row < 0 || row >= terminal.rows)
        return;
    const CellGrid& grid = *terminal.grid;
    // Finds the last column with visible text. A blank row leaves -1, so the second loop adds
    // nothing and only the newline is written.
    int last = -1;
    for (int column = 0; column < terminal.columns; ++column) {
        const std::optional<Cell> cell = grid.logicalCellValueAt(row, column);
        if (cell && cell->codePoint != 0 && cell->codePoint != ' ' && !isContinuationCell(*cell))
            last = column;
    }
    std::string text;
    for (int column = 0; column <= last; ++column) {
        const std::optional<Cell> cell = grid.logicalCellValueAt(row, column);
        // Skipped rather than written as a space, so a wide character takes one character in the
        // text and what follows it is not pushed apart.
        if (cell && isContinuationCell(*cell))
            continue;
        if (!cell || cell->codePoint == 0)
            text.push_back(' ');
        else
            Unicode::appendUTF8(text, cell->codePoint);
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), terminal.printSink);
}

} // namespace Halcyrune::VT
