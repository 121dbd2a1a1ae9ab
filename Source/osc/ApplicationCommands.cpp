/*
 * Carries out OSC 1337 commands for a terminal. handleOSC1337 compares the text with the known
 * commands in turn and passes the argument to a helper here, to another OSC module or to a client
 * object of the terminal. The two reports build an escape sequence and send it through respond()
 * under a capability that fits what they reveal. User variables live in a fixed set of slots in
 * the terminal, written by setUserVariable and read back by reportVariable. Text that is unknown,
 * malformed or not permitted is dropped without an error reply.
 */
#include "osc/ApplicationCommands.h"

#include "codec/Base64.h"
#include "osc/Clipboard.h"
#include "osc/ShellIntegration.h"
#include "osc/TabStatus.h"
#include "osc/WorkingDirectory.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace Halcyrune::OSC {

namespace {

// A reported variable's name decodes into this many bytes at most.
constexpr std::size_t variableNameRoom = 133;
// The longest base64 text a variable report carries.
constexpr std::size_t reportedValueRoom = 5464;
// Copy arguments up to this many characters decode on the stack.
constexpr std::size_t shortCopyText = 341;
// Counted in base64 characters, before decoding; that is about 786,432 decoded bytes.
constexpr std::size_t longestCopyText = 1048576;

// Reinterprets the characters without copying them, so the result lasts as long as the text behind
// it.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view textOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A number of 1/64 pixels as decimal pixels: the whole part and, when there is a remainder, its
// exact fraction (32 -> ".5", 1 -> ".015625").
void putSixtyFourths(ReplyBuilder& reply, std::uint32_t value)
{
    reply.putDecimal(static_cast<std::int32_t>(std::min<std::uint32_t>(value / 64, 0x7FFFFFFF)));
    // One sixty-fourth is 0.015625, which is 15625 millionths, so six digits hold any remainder
    // exactly. For 544 the whole part is 8 and the remainder 32 gives 500000.
    std::uint32_t millionths = (value % 64) * 15625;
    if (millionths == 0)
        return;
    char digits[8] = {'.'};
    std::size_t length = 7;
    // Filling from the right keeps leading zeros: 15625 becomes ".015625".
    for (std::size_t at = 6; at >= 1; --at) {
        digits[at] = static_cast<char>('0' + millionths % 10);
        millionths /= 10;
    }
    // Trailing zeros go, so ".500000" becomes ".5". The loop stops before the point because a
    // remainder of zero has already returned.
    while (digits[length - 1] == '0')
        --length;
    reply.put(std::string_view(digits, length));
}

void reportCellSize(Terminal& terminal)
{
    if (!terminal.permissions.allowWindowOps)
        return;
    // Without a published size the cell counts as 8 by 16 pixels, held in 64ths. Width and height
    // are replaced separately, so a published zero keeps its default.
    std::uint32_t width = 8 * 64;
    std::uint32_t height = 16 * 64;
    std::uint32_t publishedWidth = 0;
    std::uint32_t publishedHeight = 0;
    if (auto cellSize = terminal.services().typographyCellSize;
        cellSize && cellSize(terminal, publishedWidth, publishedHeight)) {
        if (publishedWidth)
            width = publishedWidth;
        if (publishedHeight)
            height = publishedHeight;
    }
    ReplyBuilder reply;
    reply.put("\x1b]1337;ReportCellSize=");
    // Height goes before width in this report.
    putSixtyFourths(reply, height);
    reply.put(";");
    putSixtyFourths(reply, width);
    reply.put(oscReplyTerminator(terminal));
    // A reply that did not fit is dropped whole, since a cut sequence would lack its terminator.
    if (!reply.overflow)
        respond(terminal, Capability::reportGeometry, reply.text());
}

// Names must match exactly, including case. The result points into the terminal's own slots, so it
// is good only until that slot changes.
const UserVariableSlot* findVariable(const Terminal& terminal, std::string_view name)
{
    for (const UserVariableSlot& slot : terminal.userVariables)
        if (slot.used && slot.nameView() == name)
            return &slot;
    return nullptr;
}

// Answers with the variable's value in base64. A name that is not known still gets a reply, with
// an empty value; a name that does not decode, or decodes to nothing, gets none.
void reportVariable(Terminal& terminal, std::string_view encoded)
{
    std::array<std::uint8_t, variableNameRoom> nameBytes;
    const auto decoded = Codec::base64Decode(encoded, nameBytes);
    if (!decoded || decoded->empty())
        return;
    std::string_view name = textOf(*decoded);
    // "session.columns" and "columns" ask for the same thing.
    if (name.starts_with("session."))
        name.remove_prefix(8);

    // Declared outside the branches because `value` may view it until the reply has been encoded.
    char number[16];
    std::string_view value;
    // Each group of names is sent under its own capability; the directory, user variables and
    // unknown names keep this one.
    Capability capability = Capability::reportState;
    bool needsWindowOps = false;
    if (name == "rows" || name == "columns") {
        const int count = name == "rows" ? terminal.rows : terminal.columns;
        const auto written = std::snprintf(number, sizeof number, "%d", count);
        value = std::string_view(number, static_cast<std::size_t>(std::max(written, 0)));
        capability = Capability::reportSize;
        needsWindowOps = true;
    } else if (name == "name" || name == "terminalWindowName" || name == "terminalIconName") {
        value = name == "terminalIconName" ? terminal.titles.iconName.view() : terminal.titles.windowTitle.view();
        // Only "name" has a stand-by text; the two window names are reported empty when unset.
        if (name == "name" && value.empty())
            value = "Halcyrune";
        capability = Capability::reportTitle;
        needsWindowOps = true;
    } else if (name == "path") {
        value = terminal.paneDirectory.view();
    } else if (name.starts_with("user.")) {
        if (const UserVariableSlot* slot = findVariable(terminal, name.substr(5)))
            value = slot->valueView();
    }
    if (needsWindowOps && !terminal.permissions.allowWindowOps)
        return;

    constexpr std::string_view head = "\x1b]1337;ReportVariable=";
    // Room for the head, the longest encoded value and a terminator of two bytes. 5464 base64
    // characters carry 4098 bytes.
    std::array<char, head.size() + reportedValueRoom + 2> reply;
    std::memcpy(reply.data(), head.data(), head.size());
    // Encoding straight into the reply, behind the head, saves a second buffer. If it gives no
    // result, nothing is sent.
    const auto body = Codec::base64Encode(bytesOf(value), std::span<char>(reply.data() + head.size(), reportedValueRoom));
    if (!body)
        return;
    std::size_t length = head.size() + body->size();
    const std::string_view terminator = oscReplyTerminator(terminal);
    std::memcpy(reply.data() + length, terminator.data(), terminator.size());
    length += terminator.size();
    respond(terminal, capability, std::span<const char>(reply.data(), length));
}

void changeCursorShape(Terminal& terminal, std::string_view argument)
{
    if (argument.empty())
        return;
    static constexpr std::uint8_t steadyStyles[] = {2, 6, 4}; // block, bar, underline
    const char shape = argument.front();
    // Only the first character is read, and anything outside '0' to '2' leaves the cursor as it
    // is.
    if (shape < '0' || shape > '2')
        return;
    // Style 0 and the odd styles blink, the even ones are steady. The new shape keeps that
    // property: argument "1" turns style 4 into 6, but style 0 into 5.
    const bool blinking = terminal.cursorStyle == 0 || terminal.cursorStyle % 2 == 1;
    terminal.cursorStyle = static_cast<std::uint8_t>(steadyStyles[shape - '0'] - (blinking ? 1 : 0));
}

void copyToClipboard(Terminal& terminal, std::string_view encoded)
{
    // Both permissions are tested before any memory is spent on decoding.
    if (!osc52WriteAllowed(terminal) || !capabilityAllowed(terminal, Capability::writeClipboard))
        return;
    ClipboardClient* clipboard = terminal.clipboardClient.get();
    if (!clipboard || encoded.size() > longestCopyText)
        return;
    std::array<std::uint8_t, 256> shortBuffer;
    std::unique_ptr<std::uint8_t[]> longBuffer;
    std::span<std::uint8_t> room = shortBuffer;
    // 341 characters hold at most 255 whole bytes, so they fit the 256-byte stack buffer.
    if (encoded.size() > shortCopyText) {
        const std::size_t length = Codec::base64DecodedLength(encoded);
        // The nothrow form turns a lack of memory into a dropped copy instead of an exception.
        longBuffer.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(length, 1)]);
        if (!longBuffer)
            return;
        room = std::span<std::uint8_t>(longBuffer.get(), length);
    }
    const auto decoded = Codec::base64Decode(encoded, room);
    // Invalid base64 leaves the clipboard untouched, unlike an OSC 52 write, which passes on an
    // empty text.
    if (!decoded)
        return;
    clipboard->writeClipboard(ClipboardBuffer::clipboard, std::span<const char>(textOf(*decoded)));
}

AttentionRequest attentionFor(std::string_view argument)
{
    if (argument == "once")
        return AttentionRequest::once;
    if (argument == "no")
        return AttentionRequest::stop;
    // Any other argument starts the request, an empty one included.
    return AttentionRequest::start;
}

// The argument after a prefix command, when the text begins with it and is at least `least` bytes long.
std::optional<std::string_view> argumentOf(std::string_view text, std::string_view command, std::size_t least = 0)
{
    if (text.size() < least || !text.starts_with(command))
        return std::nullopt;
    // A command with nothing after it yields an empty argument, which differs from no match at
    // all.
    return text.substr(command.size());
}

} // namespace

void setUserVariable(Terminal& terminal, std::string_view text)
{
    // The first '=' ends the name, so padding in the value survives: "a=Yg==" stores "b" under
    // "a".
    const std::size_t equals = text.find('=');
    if (text.empty() || equals == std::string_view::npos || equals == 0)
        return;
    // Cut before the lookup, so that an overlong name finds the slot its shortened form was stored
    // in.
    const std::string_view name = VT::cutAtCharacterBoundary(text.substr(0, equals), UserVariableSlot::nameCapacity);
    const std::string_view valueText = text.substr(equals + 1);
    if (valueText.empty()) {
        for (UserVariableSlot& slot : terminal.userVariables)
            if (slot.used && slot.nameView() == name)
                slot = UserVariableSlot {};
        return;
    }
    // Base64 text is longer than what it decodes to, so its own length is room enough.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[valueText.size()]);
    if (!buffer)
        return;
    const auto decoded = Codec::base64Decode(valueText, std::span<std::uint8_t>(buffer.get(), valueText.size()));
    // Decoding is finished before any slot is touched, so a bad value leaves the earlier one in
    // place.
    if (!decoded)
        return;
    const std::string_view value = VT::cutAtCharacterBoundary(textOf(*decoded), UserVariableSlot::valueCapacity);

    UserVariableSlot* target = nullptr;
    for (UserVariableSlot& slot : terminal.userVariables)
        if (slot.used && slot.nameView() == name)
            target = &slot;
    // A new name takes the first free slot. When all are taken it is dropped, while names already
    // stored can still be changed.
    if (!target) {
        for (UserVariableSlot& slot : terminal.userVariables) {
            if (!slot.used) {
                target = &slot;
                break;
            }
        }
        if (!target)
            return;
        target->used = true;
        target->nameLength = static_cast<std::uint8_t>(name.size());
        std::memcpy(target->name, name.data(), name.size());
    }
    // The length alone marks where the value ends; bytes of a longer earlier value may remain
    // behind it.
    target->valueLength = static_cast<std::uint16_t>(value.size());
    std::memcpy(target->value, value.data(), value.size());
}

// Commands without an argument must match the whole text, the others by their prefix. Text that
// matches none of them has no effect.
void handleOSC1337(Terminal& terminal, std::string_view text)
{
    if (text == "ReportCellSize") {
        reportCellSize(terminal);
    } else if (const auto name = argumentOf(text, "ReportVariable=", 15)) {
        reportVariable(terminal, *name);
    } else if (const auto directory = argumentOf(text, "CurrentDir=")) {
        if (!capabilityAllowed(terminal, Capability::setWorkingDirectory))
            return;
        setCurrentDirectory(terminal, *directory);
        // The shell client is told the directory as the terminal now holds it, not the raw
        // argument, so the terminal has to be updated first.
        if (ShellClient* shell = terminal.shellClient.get())
            shell->setCurrentDirectory(terminal.paneDirectory.view());
    } else if (const auto host = argumentOf(text, "RemoteHost=")) {
        if (capabilityAllowed(terminal, Capability::setRemoteHost))
            setRemoteHostString(terminal, *host);
    } else if (const auto badge = argumentOf(text, "SetBadgeFormat=", 15)) {
        handleBadgeFormat(terminal, *badge);
    } else if (const auto variable = argumentOf(text, "SetUserVar=")) {
        if (capabilityAllowed(terminal, Capability::setUserVariable))
            setUserVariable(terminal, *variable);
    } else if (const auto file = argumentOf(text, "File=")) {
        if (auto inlineImage = terminal.services().inlineImage)
            inlineImage(terminal, *file);
    } else if (text == "SetMark") {
        setPromptMark(terminal, 0x01);
    } else if (text == "StealFocus") {
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::stealFocus))
            window->stealFocus();
    } else if (const auto attention = argumentOf(text, "RequestAttention=", 17)) {
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::requestAttention))
            window->requestAttention(attentionFor(*attention));
    } else if (const auto shape = argumentOf(text, "CursorShape=", 12)) {
        if (capabilityAllowed(terminal, Capability::setCursorShape))
            changeCursorShape(terminal, *shape);
    } else if (const auto preset = argumentOf(text, "SetColors=preset=", 17)) {
        // The colour permission is needed in addition to the capability.
        if (!terminal.permissions.allowColorOps)
            return;
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::selectColorPreset))
            window->selectColorPreset(*preset);
    } else if (const auto copied = argumentOf(text, "Copy=:", 6)) {
        copyToClipboard(terminal, *copied);
    }
}

void oscH_iTerm2(Terminal& terminal, std::string_view text)
{
    handleOSC1337(terminal, text);
}

} // namespace Halcyrune::OSC
