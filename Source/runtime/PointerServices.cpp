/*
 * Feeds pointer, key and wheel events to the routing functions in Input and delivers what they
 * decide: bytes for the child through the pane link, replies and snapshots through the runtime,
 * selected text through the clipboard writer. The entry points share m_pointerLadder and touch it
 * under a ModelReadScope. Bytes for the link and text for the clipboard go out only after that
 * scope has closed. A wheel route is handed back to the caller instead of being sent here.
 */
#include "runtime/TerminalSession.h"

#include "preferences/Effective.h"
#include "runtime/LocalPaneLink.h"
#include "selection/Session.h"
#include "vt/Modes.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Halcyrune::Runtime {

namespace {

// The chord and hint clocks: HALCYRUNE_FAKE_TICKS when set, so that tests and recordings can hold
// time still, else the monotonic clock.
Ticks pointerTicks()
{
    if (const char* fake = std::getenv("HALCYRUNE_FAKE_TICKS")) {
        Ticks value = 0;
        const char* end = fake + std::strlen(fake);
        // Only the error code counts: "120x" holds the clock at 120, while text with no leading
        // number, or a number too large for Ticks, falls through to the real clock.
        if (std::from_chars(fake, end, value).ec == std::errc())
            return value;
    }
    return PAL::monotonicTicks();
}

// The flag sits just above the character's byte: 0x17F means that 0x7F erases, while 0x7F without
// the flag turns the right double click's delete off.
constexpr std::uint16_t lineEraseDefined = 0x100;

template <typename Link>
void sendPlain(Link& link, std::string_view bytes)
{
    if (bytes.empty())
        return;
    Session::PaneInput input;
    // The span borrows the caller's bytes, so they must stay alive until send returns.
    input.bytes = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    link.send(input);
}

// A mouse report goes as a pointer event when the route says which event it reports, so that a link
// whose far side encodes reports itself can do so.
template <typename Link>
void sendReport(Link& link, const Input::PointerRoute& route)
{
    const std::string_view bytes = route.reportBytes();
    if (bytes.empty())
        return;
    Session::PaneInput input;
    input.bytes = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (route.last.set) {
        input.kind = Session::PaneInput::Kind::pointer;
        input.pointer = pointerEventDetails(route.last);
    }
    link.send(input);
}

} // namespace

// Narrows a report to 16 bits. Pixel 65535 is kept for "not known", so real values stop at 65534:
// a pixel of -1 becomes 65535 and one of 70000 becomes 65534, while a row of -3 becomes 0.
Session::PointerEventDetails pointerEventDetails(const Input::PointerRoute::LastReport& report)
{
    static constexpr std::int64_t largest = 65534;
    const auto cell = [](std::int64_t value) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, largest)); };
    const auto pixel = [](std::int64_t value) {
        return value < 0 ? std::uint16_t {65535} : static_cast<std::uint16_t>(std::min(value, largest));
    };
    Session::PointerEventDetails details;
    details.eventType = report.eventType;
    details.buttonCode = report.buttonCode;
    details.modifiers = report.modifiers;
    details.row = cell(report.row);
    details.column = cell(report.column);
    details.pixelX = pixel(report.pixelX);
    details.pixelY = pixel(report.pixelY);
    return details;
}

std::uint64_t TerminalSession::pointerFact(const Input::PointerFact& fact, Selection::Session* selection)
{
    Input::PointerRoute route;
    {
        ModelReadScope hold(*this);
        Terminal* t = terminal();
        if (!t)
            return 0;
        // Cleared before routing, for a press of any button, whether or not the route then handles
        // it.
        if (fact.kind == Input::PointerFact::Kind::press)
            m_pointerLadder.lockRefused = false;
        Input::PointerPolicy policy = Input::pointerPolicyFromPreferences(m_values);
        // Other buttons, and panes without readlineButton3, keep the delete byte and switch that
        // came from the preferences.
        if (t->readlineButton3 && fact.button == Input::PointerButton::right) {
            // The delete of a right double click is the character the pane's line discipline erases with.
            const std::uint16_t erase = paneLink().lineEraseCharacter();
            policy.deleteByte = static_cast<std::uint8_t>(erase & 0xFF);
            policy.rightDoubleClickDeletes = (erase & lineEraseDefined) != 0;
        }
        route = Input::routePointer(m_pointerLadder, *t, selection, fact, policy, pointerTicks());
        if (route.highlightTracking)
            m_runtime->republishSnapshot();
        // The crosshair's answer is a reply, which the child may be waiting for with nothing to say.
        if (route.tektronixInput)
            m_runtime->flushReplies();
    }
    // The order on the wire is locator, mouse report, keys; whichever is empty sends nothing.
    sendPlain(paneLink(), {route.locator, route.locatorLength});
    sendReport(paneLink(), route);
    sendPlain(paneLink(), route.keyBytes());

    if (route.hasSelectionAtRelease && selection && m_clipboardWriter) {
        std::string text;
        {
            // The first hold has ended, so the terminal is looked up again and may be gone. The
            // text is copied out under this hold and written after it; an empty copy leaves the
            // clipboard as it was.
            ModelReadScope hold(*this);
            Terminal* t = terminal();
            if (t && (Preferences::Effective::copyOnSelect(m_values) || t->keepClipboard))
                text = Selection::copiedText(*selection, *t);
        }
        if (!text.empty())
            m_clipboardWriter->writeClipboard(text);
    }
    // One byte per flag from the bottom, with the hint from bit 32 up: repaint, handled and hint 2
    // together give 0x200010001. A pane without a terminal gives 0.
    return std::uint64_t {route.repaint} | std::uint64_t {route.selectionChanged} << 8
           | std::uint64_t {route.handled} << 16 | std::uint64_t {route.gestureActive} << 24
           | std::uint64_t {route.hint} << 32;
}

bool TerminalSession::tektronixKey(std::uint32_t codePoint)
{
    ModelReadScope hold(*this);
    Terminal* t = terminal();
    if (!t || !Input::tektronixKeyReport(m_pointerLadder, *t, codePoint))
        return false;
    m_runtime->flushReplies();
    return true;
}

Input::ScrollRoute TerminalSession::scrollFact(const Input::ScrollFact& fact, const Screen::ScrollTuning::Policy& tuning)
{
    ModelReadScope hold(*this);
    Terminal* t = terminal();
    if (!t)
        return {};
    return Input::routeScroll(m_pointerLadder, *t, fact, tuning);
}

void TerminalSession::notePointerLockGrab(bool grab)
{
    ModelReadScope hold(*this);
    Input::notePointerLockGrab(m_pointerLadder, grab);
}

void TerminalSession::notePointerLockChord(const Input::PointerLockKeyState& keys)
{
    ModelReadScope hold(*this);
    Input::notePointerLockChord(m_pointerLadder, keys, pointerTicks());
}

bool TerminalSession::tickPointerLockChord(const Input::PointerLockKeyState& keys)
{
    bool released = false;
    {
        ModelReadScope hold(*this);
        // True from here on means that the chord ran its time, even when the program had no
        // pointer lock to lose; only a lock that was really reset is reported to the child.
        if (!Input::tickPointerLockChord(m_pointerLadder, keys, pointerTicks()))
            return false;
        Terminal* t = terminal();
        if (t && t->pointer.mode7403) {
            VT::setPrivateMode(*t, VT::PrivateMode::RelativePointer, Modes::ModeChange::reset);
            m_runtime->republishSnapshot();
            released = true;
        }
    }
    // An unasked mode report (DECRPM): the 2 says that private mode 7403 is now reset.
    if (released)
        sendPlain(paneLink(), "\x1b[?7403;2$y");
    return true;
}

} // namespace Halcyrune::Runtime
