/*
 * Parses the font and font-size escape sequences and turns each into a font request, a reply or a
 * new cursor style. handleFont tells its forms apart by prefix, while the two size handlers share
 * applyMinttyFontSize and differ just in the number a reply carries. A change takes one of two
 * routes: with a window client present only that client is asked, and nothing is queued even when
 * it declines; otherwise queueAllowed decides, the request is appended and fontRequestsPending is
 * raised. A request carries a size or a step, with 0 standing for the one not given.
 */
#include "osc/FontRequests.h"

#include "osc/Characters.h"
#include "vt/Capabilities.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <charconv>
#include <cmath>
#include <string>

namespace Halcyrune::OSC {

namespace {

constexpr std::size_t faceLimit = 256;
constexpr std::size_t longestMinttySize = 16;
constexpr std::uint64_t largestAccumulated = 99999999999999999ull;
constexpr std::string_view cursorShapePrefix = "CursorShape=";
constexpr std::string_view sizeMarker = ":size=";

// Without a window the terminal's own policy decides, and only the terminal's and prompted origins
// may change fonts by default.
bool queueAllowed(const Terminal& terminal, std::string_view detail)
{
    if (terminal.capabilityPolicy.get())
        return decideCapability(terminal, Capability::changeFonts, detail) == CapabilityDecision::allow;
    return terminal.capabilityOrigin < 3;
}

// The pending flag is raised only for a request the queue took; a refused one leaves a flag raised
// earlier as it is.
bool queueAdmitted(Terminal& terminal, bool admitted)
{
    if (admitted)
        terminal.fontRequestsPending = true;
    return admitted;
}

std::string_view terminatorOf(const Terminal& terminal)
{
    return terminal.replies.oscTerminatedByBell ? "\a" : "\x1b\\";
}

// The face cut to the limit, never inside a UTF-8 sequence.
std::string_view boundedFace(std::string_view face)
{
    if (face.size() <= faceLimit)
        return face;
    std::size_t end = faceLimit;
    // face[end] is the first byte to be cut. While it is a continuation byte the cut would split a
    // character, so end moves back to the lead byte: a three-byte character at 255 to 257 makes
    // end 255.
    while (end > 0 && (static_cast<std::uint8_t>(face[end]) & 0xC0) == 0x80)
        --end;
    return face.substr(0, end);
}

void applyCursorShapeRequest(Terminal& terminal, std::string_view text)
{
    // Exactly one character may follow the prefix, so "CursorShape=12" is ignored rather than read
    // as 1.
    if (text.size() != cursorShapePrefix.size() + 1)
        return;
    const char shape = text.back();
    if (shape < '0' || shape > '2')
        return;
    const bool allowed = terminal.capabilityPolicy.get()
        ? decideCapability(terminal, Capability::setCursorShape) == CapabilityDecision::allow
        : defaultDecision(Capability::setCursorShape, static_cast<CapabilityOrigin>(terminal.capabilityOrigin))
            == CapabilityDecision::allow;
    if (!allowed)
        return;
    static constexpr std::uint8_t steadyStyles[] = {2, 6, 4}; // block, bar, underline
    // Odd styles blink and each is one below its steady twin, so blinking survives the change:
    // shape 1 gives 6 for a steady cursor and 5 for a blinking one.
    const bool blinking = terminal.cursorStyle % 2 == 1;
    terminal.cursorStyle = static_cast<std::uint8_t>(steadyStyles[shape - '0'] - (blinking ? 1 : 0));
}

void answerFontQuery(Terminal& terminal)
{
    const OSC::FontRequestQueue& queue = terminal.fontRequests;
    // The name changeFace stored is only the fallback, used while the queue knows no face in
    // effect.
    const std::string_view face = !queue.faceInEffect.empty() ? std::string_view(queue.faceInEffect)
                                                               : terminal.oscFontName.view();
    std::string reply = "\x1b]50;";
    appendWithoutControls(reply, face);
    reply += terminatorOf(terminal);
    respond(terminal, Capability::reportState, std::span<const char>(reply.data(), reply.size()));
}

// "Mono:size=12" asks for face "Mono" at 12. Without the marker, or with an unreadable or negative
// size, the size stays 0 and only the face is requested. The name is stored after the request was
// taken, so a refused one leaves the old name in place.
void changeFace(Terminal& terminal, std::string_view text)
{
    std::string_view face = text;
    double size = 0;
    if (const std::size_t marker = text.find(sizeMarker); marker != std::string_view::npos) {
        face = text.substr(0, marker);
        double read = 0;
        if (readPointSize(text.substr(marker + sizeMarker.size()), read))
            size = std::max(read, 0.0);
    }
    if (!requestFontChange(terminal, face, size, 0))
        return;
    (void)terminal.oscFontName.tryAssign(boundedFace(face));
    // Read after the request, which may have appended to the queue.
    terminal.fontRequests.nameSequence = terminal.fontRequests.lastSequence;
}

// The shortest decimal that reads back as the value: 12, 10.5.
void putSize(ReplyBuilder& reply, double size)
{
    char text[32];
    // to_chars writes no terminating null, so the length comes from the returned pointer. A
    // failure sets overflow, which makes answerSizeQuery send nothing rather than a reply with a
    // gap.
    const auto written = std::to_chars(text, text + sizeof text, size);
    if (written.ec == std::errc())
        reply.put(std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
    else
        reply.overflow = true;
}

void answerSizeQuery(Terminal& terminal, std::int32_t number)
{
    const double size = terminal.fontRequests.sizeInEffect;
    // The negated comparison also catches NaN, and isfinite infinity; in these cases the query
    // goes unanswered.
    if (!(size > 0) || !std::isfinite(size))
        return;
    ReplyBuilder reply;
    reply.put("\x1b]");
    reply.putDecimal(number);
    reply.put(";");
    putSize(reply, size);
    reply.put(terminatorOf(terminal));
    if (!reply.overflow)
        respond(terminal, Capability::reportState, reply.text());
}

void resetSize(Terminal& terminal)
{
    if (terminal.windowClient.get()) {
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeFonts))
            window->resetFontSize();
        return;
    }
    if (queueAllowed(terminal, {}))
        queueAdmitted(terminal, terminal.fontRequests.appendConfiguredSize());
}

// "1" to "16" characters of digits with at most one ".", starting with a digit.
bool isMinttyNumber(std::string_view digits)
{
    // The length limit counts the point as well. "12." passes, ".5" and a signed number do not;
    // applyMinttyFontSize takes the sign off first.
    if (digits.empty() || digits.size() > longestMinttySize || !isDigit(digits.front()))
        return false;
    int points = 0;
    for (const char c : digits) {
        if (c == '.')
            ++points;
        else if (!isDigit(c))
            return false;
    }
    return points <= 1;
}

} // namespace

// Gathers the digits in an integer and the point's position in a decimal exponent: "10.5" becomes
// 105 with exponent -1. out is written only on success, so a caller's default survives a failure.
bool readPointSize(std::string_view text, double& out)
{
    if (text.empty())
        return false;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t accumulated = 0;
    int exponent = 0;
    bool digits = false;
    bool fraction = false;
    for (const char c : text) {
        // A second point fails this test, is no digit either, and so ends the number.
        if (c == '.' && !fraction) {
            fraction = true;
            continue;
        }
        if (!isDigit(c))
            break;
        digits = true;
        // The bound keeps the integer to 17 digits, which cannot overflow 64 bits. Past it a
        // whole-number digit still raises the exponent, keeping the magnitude, and a fraction
        // digit is dropped.
        if (accumulated <= largestAccumulated / 10) {
            accumulated = accumulated * 10 + static_cast<std::uint64_t>(c - '0');
            if (fraction)
                --exponent;
        } else if (!fraction) {
            ++exponent;
        }
    }
    if (!digits)
        return false;
    const double value = static_cast<double>(accumulated) * std::pow(10.0, exponent);
    if (!std::isfinite(value))
        return false;
    out = negative ? -value : value;
    return true;
}

bool requestFontChange(Terminal& terminal, std::string_view face, double size, double step)
{
    if (terminal.windowClient.get()) {
        WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeFonts, face);
        return window && window->setFont(face, size, step);
    }
    // The queue refuses a face that is too long instead of cutting it; only a face a window took
    // can reach boundedFace over the limit.
    if (!queueAllowed(terminal, face) || face.size() > faceLimit)
        return false;
    return queueAdmitted(terminal, terminal.fontRequests.append(std::string(face), size, step));
}

void handleFont(Terminal& terminal, std::string_view text)
{
    // Tested first, so that a malformed cursor shape request is dropped and not taken for a face
    // name.
    if (text.starts_with(cursorShapePrefix))
        return applyCursorShapeRequest(terminal, text);
    if (text.starts_with('#')) {
        double value = 0;
        const std::string_view number = text.substr(1);
        if (!readPointSize(number, value))
            return;
        // A sign makes the number relative: "#14" sets size 14, "#-2" steps down by 2.
        const bool step = number.front() == '+' || number.front() == '-';
        (void)requestFontChange(terminal, {}, step ? 0 : value, step ? value : 0);
        return;
    }
    if (text == "?" || text.starts_with("?;"))
        return answerFontQuery(terminal);
    changeFace(terminal, text);
}

void handleFontSize(Terminal& terminal, std::string_view text)
{
    applyMinttyFontSize(terminal, 7770, text);
}

void handleFontAndWindowSize(Terminal& terminal, std::string_view text)
{
    applyMinttyFontSize(terminal, 7777, text);
}

void applyMinttyFontSize(Terminal& terminal, std::int32_t number, std::string_view text)
{
    if (text.empty())
        return resetSize(terminal);
    if (text == "?")
        return answerSizeQuery(terminal, number);
    // The sign is split off here and applied to the step below: "-2" gives size 0 and step -2,
    // "14" gives size 14 and step 0.
    const bool signed_ = text.front() == '+' || text.front() == '-';
    const std::string_view digits = signed_ ? text.substr(1) : text;
    if (!isMinttyNumber(digits))
        return;
    double value = 0;
    if (!readPointSize(digits, value))
        return;
    const double step = signed_ ? (text.front() == '-' ? -value : value) : 0;
    const double size = signed_ ? 0 : value;
    if (!signed_ && !(size > 0))
        return;
    // Reached with both at 0 only by a signed zero such as "+0", which would change nothing.
    if (size == 0 && step == 0)
        return;
    if (terminal.windowClient.get()) {
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeFonts))
            window->setFont({}, size, step);
        return;
    }
    if (queueAllowed(terminal, {}))
        queueAdmitted(terminal, terminal.fontRequests.append({}, size, step));
}

} // namespace Halcyrune::OSC
