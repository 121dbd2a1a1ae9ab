/*
 * Splits a child's byte stream into what the parser should see and what belongs to tmux control
 * mode. While inactive, bytes go through detect, which holds back a possible start of control
 * mode; once active, controlByte collects lines for processLine until an output prefix appears,
 * then decodes the rest of that line straight to the sink. The state lives in TmuxClient between
 * calls, so a sequence may be split across them. In the other direction, wrapKeyForPane turns keys
 * and replies into hexadecimal send-keys lines.
 */
#include "runtime/TmuxControl.h"

#include "platform/Stream.h"
#include "vt/Replies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace Halcyrune::Protocol::Tmux {

namespace {

constexpr std::string_view introducer = "\x1bP1000p";
constexpr std::string_view beginLine = "%begin ";
// Parsed numbers stop here, which keeps the next value * 10 + 9 at 167772169 at most, inside an
// int32.
constexpr std::int32_t largestNumber = 16777216;
constexpr std::size_t keyPiece = 256;
constexpr std::size_t replyPiece = 128;
// Room for one wrapped piece of replyPiece bytes: a header of at most 28 characters, 128 * 3 for
// the hex and a line feed make 413.
constexpr std::size_t replyArea = 4096;

void passOn(TmuxClient& client, std::uint8_t byte, void* context, ByteSink sink)
{
    sink(context, byte);
    // lineStart is what lets detect take a '%' as the start of a begin line; a '%' in mid-line
    // does not open a match.
    client.lineStart = byte == '\n';
}

// Resets the payload decoder along with the text, so the next byte is collected as the start of a
// new line. currentPane is kept.
void clearLine(TmuxClient& client)
{
    client.lineLength = 0;
    client.line[0] = '\0';
    client.payloadState = PayloadState::none;
    client.extendedOutput = false;
    client.octalDigits = 0;
    client.octalValue = 0;
}

void appendLine(TmuxClient& client, std::uint8_t byte)
{
    // Excess bytes are dropped and the line is still processed, cut short; the buffer needs one
    // char beyond lineCapacity for the terminator.
    if (client.lineLength < TmuxClient::lineCapacity) {
        client.line[client.lineLength++] = static_cast<char>(byte);
        client.line[client.lineLength] = '\0';
    }
}

void enterControlMode(TmuxClient& client)
{
    client.mode = Mode::control;
    client.blockDepth = 0;
    client.escapePending = false;
    client.exiting = false;
    clearLine(client);
}

// exiting is left as it is, so the flag set by "%exit" can still be read after control mode has
// ended.
void leaveControlMode(TmuxClient& client)
{
    client.mode = Mode::inactive;
    client.blockDepth = 0;
    client.escapePending = false;
    clearLine(client);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "%word " followed by a digit.
bool isNumberedLine(std::string_view line, std::string_view word)
{
    return startsWith(line, word) && line.size() > word.size() && isDigit(line[word.size()]);
}

// A decimal number at the start of the text, limited; advances past it. Nothing without a digit.
std::optional<std::int32_t> takeNumber(std::string_view& text)
{
    if (text.empty() || !isDigit(text[0]))
        return std::nullopt;
    std::int32_t value = 0;
    while (!text.empty() && isDigit(text[0])) {
        // Saturates instead of overflowing: "99999999" gives 16777216, and its digits are still
        // consumed.
        value = std::min(value * 10 + (text[0] - '0'), largestNumber);
        text.remove_prefix(1);
    }
    return value;
}

// "%window-pane-changed @W %P" makes P the current pane.
void paneChanged(TmuxClient& client, std::string_view rest)
{
    if (!startsWith(rest, "@"))
        return;
    rest.remove_prefix(1);
    // The window number is parsed just to get past it: "@3 %12" sets currentPane to 12, and a text
    // without both numbers changes nothing.
    if (!takeNumber(rest) || !startsWith(rest, " %"))
        return;
    rest.remove_prefix(2);
    if (const std::optional<std::int32_t> pane = takeNumber(rest))
        client.currentPane = *pane;
}

// The held bytes of a partial match go to the parser after all.
void releaseHeld(TmuxClient& client, std::string_view held, void* context, ByteSink sink)
{
    for (char byte : held)
        passOn(client, static_cast<std::uint8_t>(byte), context, sink);
}

// Matching bytes are held back by counting them, not by storing them, since the constant text
// itself can be replayed. On a mismatch the held prefix goes to the sink and the byte that broke
// it is tested again.
void detect(TmuxClient& client, std::uint8_t byte, void* context, ByteSink sink)
{
    if (!(client.enabled && client.detect)) {
        passOn(client, byte, context, sink);
        return;
    }
    if (client.introducerMatch > 0 || byte == 0x1B) {
        if (static_cast<char>(byte) == introducer[client.introducerMatch]) {
            if (++client.introducerMatch == introducer.size()) {
                client.introducerMatch = 0;
                enterControlMode(client);
            }
            return;
        }
        // The count is zeroed before the recursive call so that the byte can begin a new match:
        // for ESC ESC P, the first ESC is released and the second starts over.
        const std::uint8_t held = std::exchange(client.introducerMatch, 0);
        releaseHeld(client, introducer.substr(0, held), context, sink);
        detect(client, byte, context, sink);
        return;
    }
    if (client.beginMatch > 0 || (client.lineStart && byte == '%')) {
        if (static_cast<char>(byte) == beginLine[client.beginMatch]) {
            if (++client.beginMatch == beginLine.size()) {
                client.beginMatch = 0;
                enterControlMode(client);
                // Unlike the introducer, this prefix belongs to a line that processLine must see,
                // so it is put into the buffer after enterControlMode has emptied it.
                for (char c : beginLine)
                    appendLine(client, static_cast<std::uint8_t>(c));
            }
            return;
        }
        const std::uint8_t held = std::exchange(client.beginMatch, 0);
        releaseHeld(client, beginLine.substr(0, held), context, sink);
        detect(client, byte, context, sink);
        return;
    }
    passOn(client, byte, context, sink);
}

void endLine(TmuxClient& client)
{
    // In a payload state the line's output has already gone to the sink, so there is nothing left
    // to interpret.
    if (client.payloadState == PayloadState::none)
        processLine(client, std::string_view(client.line, static_cast<std::size_t>(client.lineLength)));
    clearLine(client);
}

void collect(TmuxClient& client, std::uint8_t byte)
{
    if (byte == '\n') {
        endLine(client);
        return;
    }
    appendLine(client, byte);
    const std::string_view line(client.line, static_cast<std::size_t>(client.lineLength));
    // The whole buffer is compared, so the prefix matches just at the start of a line, at the
    // moment its trailing space arrives. Length 17 is that of "%extended-output "; "%output " has
    // 8.
    if (line == "%output " || line == "%extended-output ") {
        client.payloadState = PayloadState::expectPane;
        client.extendedOutput = line.size() == 17;
    }
}

void beginEscape(TmuxClient& client, PayloadState returnTo)
{
    client.payloadState = PayloadState::escape;
    client.escapeReturn = returnTo;
    client.octalDigits = 0;
    client.octalValue = 0;
}

// Declared early because escapedByte and controlByte call each other.
void controlByte(TmuxClient& client, std::uint8_t byte, void* context, ByteSink sink);

// The byte after a backslash in the payload.
void escapedByte(TmuxClient& client, std::uint8_t byte, void* context, ByteSink sink)
{
    if (byte == '\\' && client.octalDigits == 0) {
        client.payloadState = client.escapeReturn;
        sink(context, byte);
        return;
    }
    if (byte >= '0' && byte <= '7' && client.octalDigits < 3) {
        client.octalValue = static_cast<std::uint16_t>(client.octalValue * 8 + (byte - '0'));
        if (++client.octalDigits == 3) {
            client.payloadState = client.escapeReturn;
            // "\033" gives 0 * 64 + 3 * 8 + 3 = 27, an ESC for the parser. Three digits can reach
            // 511, and % 256 keeps the low byte.
            sink(context, static_cast<std::uint8_t>(client.octalValue % 256));
        }
        return;
    }
    client.payloadState = client.escapeReturn;
    if (client.octalDigits > 0) {
        // Broken off: the backslash and the digits as they came, then the byte anew.
        sink(context, '\\');
        // Counting the digits keeps leading zeros: "\01x" has two digits and value 1, so '0' and
        // '1' are written before the x.
        for (int shift = 3 * (client.octalDigits - 1); shift >= 0; shift -= 3)
            sink(context, static_cast<std::uint8_t>('0' + (client.octalValue >> shift & 7)));
        controlByte(client, byte, context, sink);
        return;
    }
    sink(context, '\\');
    if (byte == '\n')
        endLine(client);
    else
        sink(context, byte);
}

// Runs one byte through the payload states. "%output %5 hi" goes from none to expectPane at the
// first space, to paneId at '%' and to payload at the next space, after which "hi" reaches the
// sink. A line feed ends the line in every state, so a malformed line cannot swallow the next one.
void controlByte(TmuxClient& client, std::uint8_t byte, void* context, ByteSink sink)
{
    switch (client.payloadState) {
    case PayloadState::none:
        collect(client, byte);
        return;
    case PayloadState::expectPane:
        if (byte == '%') {
            client.payloadState = PayloadState::paneId;
            client.payloadPane = 0;
        } else if (byte == '\n') {
            clearLine(client);
        }
        return;
    case PayloadState::paneId:
        if (isDigit(static_cast<char>(byte))) {
            client.payloadPane = std::min(client.payloadPane * 10 + (byte - '0'), largestNumber);
        } else if (byte == ' ') {
            // Set before the first payload byte, so currentPane already names the source when the
            // sink is called.
            client.currentPane = client.payloadPane;
            client.payloadState = client.extendedOutput ? PayloadState::skipping : PayloadState::payload;
        } else if (byte == '\n') {
            clearLine(client);
        }
        return;
    // Extended output has further fields before its text, as in "%extended-output %1 20 : hi";
    // they are passed over up to the colon.
    case PayloadState::skipping:
        if (byte == ':')
            client.payloadState = PayloadState::afterColon;
        else if (byte == '\n')
            clearLine(client);
        return;
    case PayloadState::afterColon:
        // One separator after the colon is dropped; another byte is already payload and is run
        // again in the new state, so a backslash or line feed there keeps its meaning.
        client.payloadState = PayloadState::payload;
        if (byte == ' ' || byte == '\r')
            return;
        controlByte(client, byte, context, sink);
        return;
    // tmux sends control characters of the pane as octal escapes, so a raw CR is not pane output
    // and is dropped.
    case PayloadState::payload:
        if (byte == '\n')
            clearLine(client);
        else if (byte == '\\')
            beginEscape(client, PayloadState::payload);
        else if (byte != '\r')
            sink(context, byte);
        return;
    case PayloadState::escape:
        escapedByte(client, byte, context, sink);
        return;
    }
}

// Must stay in step with the payload case of controlByte and the ESC test in feedInput: a byte
// accepted here can bypass both.
bool plainPayloadByte(std::uint8_t byte)
{
    return byte != '\n' && byte != '\r' && byte != '\\' && byte != 0x1B;
}

} // namespace

void feedInput(TmuxClient& client, std::uint8_t byte, void* context, ByteSink sink)
{
    if (!isActive(client)) {
        detect(client, byte, context, sink);
        return;
    }
    // ESC and backslash together end control mode, and may arrive in separate calls. This is
    // tested ahead of controlByte, which would take the backslash for a payload escape. An ESC
    // followed by something else goes to the line buffer, not to the sink.
    if (client.escapePending) {
        client.escapePending = false;
        if (byte == '\\') {
            leaveControlMode(client);
            return;
        }
        appendLine(client, 0x1B);
    }
    if (byte == 0x1B) {
        client.escapePending = true;
        return;
    }
    controlByte(client, byte, context, sink);
}

void feedInputBytes(TmuxClient& client, std::span<const std::uint8_t> bytes, void* context, ByteSink sink,
                    RunSink runSink)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Runs of plain payload skip the state machine, since such bytes change no state. Without
        // a runSink, or in another state, bytes go through feedInput one at a time.
        if (runSink && isActive(client) && !client.escapePending && client.payloadState == PayloadState::payload
            && plainPayloadByte(bytes[at])) {
            std::size_t end = at;
            while (end < bytes.size() && plainPayloadByte(bytes[end]))
                ++end;
            runSink(context, bytes.subspan(at, end - at));
            at = end;
            continue;
        }
        feedInput(client, bytes[at++], context, sink);
    }
}

void processLine(TmuxClient& client, std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Reply text is ignored apart from the lines that count nesting: a begin inside the block
    // raises blockDepth to 2, and two end or error lines then return to control. The digit
    // required by isNumberedLine keeps ordinary text such as "%end of file" from closing the
    // block.
    if (client.mode == Mode::replyBlock) {
        if (isNumberedLine(line, "%end ") || isNumberedLine(line, "%error ")) {
            if (--client.blockDepth <= 0) {
                client.blockDepth = 0;
                client.mode = Mode::control;
            }
        } else if (isNumberedLine(line, "%begin ")) {
            ++client.blockDepth;
        }
        return;
    }
    if (client.mode != Mode::control)
        return;
    if (isNumberedLine(line, "%begin ")) {
        client.mode = Mode::replyBlock;
        client.blockDepth = 1;
    } else if (line == "%exit" || startsWith(line, "%exit ")) {
        client.exiting = true;
        client.blockDepth = 0;
        // With keepAfterExit, control mode lasts until ST or the end of the stream.
        if (!client.keepAfterExit)
            leaveControlMode(client);
    } else if (startsWith(line, "%window-pane-changed ")) {
        paneChanged(client, line.substr(std::strlen("%window-pane-changed ")));
    }
}

void endOfStream(TmuxClient& client)
{
    // A line still being collected is discarded, not processed.
    if (isActive(client))
        leaveControlMode(client);
}

// For pane 3 the bytes 'a' and LF become "send-keys -t %3 -H 61 0a" and a line feed: 18 + 2 * 3 +
// 1 = 25 bytes. Longer input is cut into pieces of 256, one command each.
std::size_t wrapKeyForPane(const TmuxClient* client, std::int32_t pane, std::span<const char> bytes,
                           std::span<char> output)
{
    if (bytes.empty() || output.empty())
        return 0;
    if (!client || !isActive(*client)) {
        if (bytes.size() > output.size())
            return 0;
        std::memcpy(output.data(), bytes.data(), bytes.size());
        return bytes.size();
    }
    constexpr char hex[] = "0123456789abcdef";
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += keyPiece) {
        const std::span<const char> piece = bytes.subspan(at, std::min(keyPiece, bytes.size() - at));
        char header[40];
        const int headerLength = std::snprintf(header, sizeof header, "send-keys -t %%%d -H", pane);
        const std::size_t needed = static_cast<std::size_t>(headerLength) + piece.size() * 3 + 1;
        // Earlier pieces may already be in output when this returns 0, so callers must go by the
        // count. written never exceeds output.size(), so the subtraction cannot wrap.
        if (needed > output.size() - written)
            return 0;
        char* out = output.data() + written;
        std::memcpy(out, header, static_cast<std::size_t>(headerLength));
        out += headerLength;
        for (char c : piece) {
            // A plain char may be signed; without the cast a byte above 0x7F could index hex
            // negatively.
            const auto byte = static_cast<std::uint8_t>(c);
            *out++ = ' ';
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 0xF];
        }
        *out = '\n';
        written += needed;
    }
    return written;
}

void flushPaneReplies(Terminal& terminal, const TmuxClient& client, std::int32_t pane, PAL::Stream& stream)
{
    // Replies leave in pieces of at most 128 bytes, each as its own command, until drainOutput has
    // none.
    while (isActive(client)) {
        char replies[replyPiece];
        const std::int32_t taken = drainOutput(&terminal, replies);
        if (taken <= 0)
            return;
        char wrapped[replyArea];
        const std::size_t length =
            wrapKeyForPane(&client, pane, std::span<const char>(replies, static_cast<std::size_t>(taken)), wrapped);
        if (length == 0
            || stream.writeAll(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(wrapped), length)) != 0)
            return;
    }
}

std::string splitWindow(std::int32_t pane, SplitDirection direction)
{
    std::string command = "split-window ";
    command += direction == SplitDirection::horizontal ? "-h" : "-v";
    command += " -t %";
    command += std::to_string(pane);
    return command;
}

namespace {

// The verb must end in '%', because the number is appended directly.
std::string paneCommand(std::string_view verb, std::int32_t pane)
{
    std::string command(verb);
    command += std::to_string(pane);
    return command;
}

} // namespace

std::string selectPane(std::int32_t pane)
{
    return paneCommand("select-pane -t %", pane);
}

std::string killPane(std::int32_t pane)
{
    return paneCommand("kill-pane -t %", pane);
}

std::string zoomPane(std::int32_t pane)
{
    // In tmux, -Z toggles, so the same command also undoes the zoom.
    return paneCommand("resize-pane -Z -t %", pane);
}

} // namespace Halcyrune::Protocol::Tmux
