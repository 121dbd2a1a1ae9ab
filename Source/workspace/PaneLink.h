#pragma once

// A pane link: the one interface through which the front end talks to a pane without knowing where
// the pane's terminal lives. It sends input to the pane's program, lends the pane's terminal (its
// view), passes focus, size and pixel geometry on, and polls for news (a frame is ready, the pane's
// facts changed, the link's state changed) that it hands to one observer through its mailbox.
//
// Links and observers may destroy each other (or themselves) from inside a callback: each side
// reaches the other only through a life cell, and delivery checks the cells again after every call.

#include "screen/Resize.h"
#include "vt/Modes.h"
#include "vt/WindowOperations.h"
#include "workspace/LifeCell.h"
#include "workspace/PaneFacts.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace Protocol::Sync {

// What the viewer shows of a pane. 0 is the pane's live screen; other values are views that only
// links to remote panes give a meaning to, and a local link publishes no frames for them.
enum class ViewState : std::uint8_t {
    live = 0,
};

// History lines [start, end).
struct LineRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    friend bool operator==(const LineRange&, const LineRange&) = default;
};

// How soon requested history lines are wanted; levels 0 to 2.
enum class HistoryPriority : std::uint8_t {};
inline constexpr std::uint8_t historyPriorityLevels = 3;
inline constexpr std::size_t historyRangeLimit = 64;

// A history request is well formed when its priority is a known level, it names at most 64 ranges,
// and the ranges are non-empty, in order and do not overlap.
bool historyRequestWellFormed(HistoryPriority priority, std::span<const LineRange> ranges);

} // namespace Protocol::Sync

namespace Session {

struct FrameReady {
    std::uint8_t reason = 0;               // why the last frame was published, 0 to 4
    std::uint64_t frames = 0;              // frames published so far
    std::uint64_t latencyMicroseconds = 0; // how long the last frame's first change waited
    std::uint8_t replica = 0;              // the frame is a remote pane's replica; 0 for a local pane

    friend bool operator==(const FrameReady&, const FrameReady&) = default;
};

// The state of the link to the pane. A local link is always connected and current.
struct LinkState {
    std::uint8_t connected = 0;
    std::uint64_t microseconds = 0; // when the state was taken, on the link's clock
    std::uint8_t current = 0;
    std::uint8_t stalled = 0;
    std::uint16_t detail = 0;

    friend bool operator==(const LinkState&, const LinkState&) = default;
};

// Receives a link's news: in one delivery a ready frame first, then changed facts, then a changed link
// state. An observer may destroy itself, or the link, in any of the calls.
class PaneLinkObserver {
public:
    PaneLinkObserver();
    virtual ~PaneLinkObserver();
    PaneLinkObserver(const PaneLinkObserver&) = delete;
    PaneLinkObserver& operator=(const PaneLinkObserver&) = delete;

    virtual void frameReady(const FrameReady&) {}
    virtual void factsChanged() {}
    virtual void linkStateChanged(const LinkState&) {}

    // The cell that names this observer while it lives.
    const LifeRef& lifeCell() const { return m_life; }

private:
    LifeRef m_life;
};

// The mailbox inside a link: the news gathered between two polls, handed over in one delivery.
struct PaneLinkEvents {
    LifeRef link;     // names the link that holds this mailbox
    LifeRef observer; // the attached observer's cell, empty without one
    std::optional<FrameReady> lastFrame;
    std::optional<FrameReady> pendingFrame;
    std::optional<LinkState> lastLinkState;
    std::optional<LinkState> pendingLinkState;
    bool factsPending = false;
    bool delivering = false;

    // Attaches the observer; false when it is attached already. A new observer is owed everything
    // again, so the last frame and link state are forgotten; pending news stays pending.
    bool attach(PaneLinkObserver& newObserver);
    // Queues a frame unless it equals the last one queued; a newer frame replaces a pending one.
    void queueFrame(const FrameReady& frame);
    // Queues a link state unless the last one queued has the same connection and detail (the time
    // alone is no news).
    void queueLinkState(const LinkState& state);
    // Hands the pending news to the observer, frame, facts, link state. Does nothing during a delivery
    // or without a live observer. When the link dies in a callback, the mailbox is not touched again.
    void deliver();
};

// The event behind a mouse report, for links whose far side re-encodes pointer events itself.
struct PointerEventDetails {
    std::uint8_t eventType = 0; // 0 press, 1 release, 2 motion
    std::int32_t buttonCode = 0;
    std::int32_t modifiers = 0;
    std::uint16_t row = 0; // 0-based, at most 65,534
    std::uint16_t column = 0;
    std::uint16_t pixelX = 65535; // at most 65,534; 65,535 when not known
    std::uint16_t pixelY = 65535;

    friend bool operator==(const PointerEventDetails&, const PointerEventDetails&) = default;
};

// What the front end sends to a pane's program.
struct PaneInput {
    enum class Kind : std::uint8_t {
        plain = 0,
        paste = 2,
        pointer = 3,
    };
    Kind kind = Kind::plain;
    std::span<const std::uint8_t> bytes;
    std::string_view pastedText; // a paste as it was pasted, before it was wrapped for the program
    PointerEventDetails pointer;  // kind pointer only: the event the bytes report
};

struct PaneViewport {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t widthPixels = 0;
    std::int32_t heightPixels = 0;
    Modes::ResizeUrgency urgency = Modes::ResizeUrgency::complete;
    Modes::AnchorMode anchor = Modes::AnchorMode::plain;
};

// The pane as the front end draws it. Use it only under the pane's model lock.
struct PaneView {
    Terminal* terminal = nullptr;
    std::uint64_t shownPicture = 0;                  // the picture a remote view shows; 0 for a local pane
    const Protocol::Sync::PaneFacts* facts = nullptr; // the pane's facts when they describe this terminal
    bool authoritative = false;                      // the terminal is the pane's own, not a replica
};

// The operations of a pane link, main thread only.
class PaneLink {
public:
    virtual ~PaneLink() = default;

    // Delivers the input's bytes to the pane's program; false when there was nothing to deliver,
    // nowhere to deliver it, or no room to take it whole just now (then none of it was taken).
    virtual bool send(const PaneInput& input) = 0;
    virtual PaneView view() = 0;
    // The erase character of the pane's line discipline: the character in the low 8 bits, bit 8 set
    // when it is defined.
    virtual std::uint16_t lineEraseCharacter() const = 0;
    virtual void setView(Protocol::Sync::ViewState state) = 0;
    virtual void setFocus(Modes::FocusState state) = 0;
    virtual void setViewport(const PaneViewport& viewport) = 0;
    virtual void setPixelGeometry(const PixelGeometry& geometry) = 0;
    virtual void setWindowSize(int columns, int rows, int widthPixels, int heightPixels) = 0;
    virtual bool wantHistory(Protocol::Sync::HistoryPriority priority,
                             std::span<const Protocol::Sync::LineRange> ranges) = 0;
    virtual void setViewOffset(int lines) = 0;
    virtual LinkState linkState(std::uint64_t nowMicroseconds) = 0;
    virtual std::uint64_t clockMicroseconds() const = 0;
    virtual void observe(PaneLinkObserver& observer) = 0;
    // Gathers news and delivers it to the observer. The link (and whatever owns it) may be gone
    // when this returns.
    virtual void pollEvents(std::uint64_t nowMicroseconds) = 0;
};

} // namespace Session
} // namespace Halcyrune
