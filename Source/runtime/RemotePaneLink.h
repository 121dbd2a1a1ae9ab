#pragma once

// The link of a remote pane. Its session runs no program of its own: it holds the remote session core
// it was given, lends its terminal to the core's connection as the replica of the host pane, and sends
// what the front end types, pastes and points, its focus, its size and its view to the host through
// the core. Drawing, keys, selection and search then work on the replica as on any terminal.
//
// Main thread only, like every link. What the host sends is read through `receive`, which holds the
// model lock while pictures apply and republishes the snapshot after each.
//
// Another host pane of the same workspace is shown by a follower: a link made on another session with
// the link that holds the core, showing the host pane it names through that core's connection. The
// holder lends the follower's terminal and republishes it after each read; a follower outliving its
// holder shows what it had and sends nothing.

#include "protocol/ClientConnection.h"
#include "protocol/ID128.h"
#include "protocol/RemoteSession.h"
#include "protocol/WorkspaceMirror.h"
#include "runtime/TerminalSession.h"
#include "workspace/PaneLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Halcyrune::Runtime {

// Told after each pump of a remote pane's link: the owner looks at the channel, which may want its
// descriptor watched for writing now.
class LinkPumpListener {
public:
    virtual void pumped() = 0;

protected:
    ~LinkPumpListener() = default;
};

class TerminalSession::RemotePaneLink final : public Session::PaneLink {
public:
    // `parts` are the core's outside objects (services, listener, scheduler): they go after the core.
    RemotePaneLink(TerminalSession& session, std::unique_ptr<Session::RemoteSessionCore> core,
                   std::shared_ptr<void> parts);
    RemotePaneLink(TerminalSession& session, RemotePaneLink& holder, Protocol::Sync::ID128 hostPane);
    ~RemotePaneLink() override;
    RemotePaneLink(const RemotePaneLink&) = delete;
    RemotePaneLink& operator=(const RemotePaneLink&) = delete;

    bool send(const Session::PaneInput& input) override;
    Session::PaneView view() override;
    std::uint16_t lineEraseCharacter() const override;
    void setView(Protocol::Sync::ViewState state) override;
    void setFocus(Modes::FocusState state) override;
    void setViewport(const Session::PaneViewport& viewport) override;
    void setPixelGeometry(const PixelGeometry& geometry) override;
    void setWindowSize(int columns, int rows, int widthPixels, int heightPixels) override;
    bool wantHistory(Protocol::Sync::HistoryPriority priority,
                     std::span<const Protocol::Sync::LineRange> ranges) override;
    void setViewOffset(int lines) override;
    Session::LinkState linkState(std::uint64_t nowMicroseconds) override;
    std::uint64_t clockMicroseconds() const override;
    void observe(Session::PaneLinkObserver& observer) override;
    void pollEvents(std::uint64_t nowMicroseconds) override;

    // The core this link sends through: its own, or its holder's. A follower whose holder went has none.
    Session::RemoteSessionCore& core() { return m_core ? *m_core : m_holder->core(); }
    bool hasCore() const { return m_core || m_holder; }
    bool isFollower() const { return !m_core; }
    // The host pane this link shows, once known.
    std::optional<Protocol::Sync::ID128> shownHostPane() { return hasCore() ? hostPane() : m_hostPane; }
    // The host workspace as its latest structure record shows it.
    const Session::WorkspaceMirror& mirror() const { return m_mirror; }
    // Where the host's structure places a host pane of this link's workspace; none when unknown.
    std::optional<Session::MirroredPane> placement(const Protocol::Sync::ID128& pane) const
    {
        return (isFollower() && m_holder ? m_holder->m_mirror : m_mirror).find(pane);
    }
    // The intent asking the host for a verb on the bound pane; none while the pane is not placed yet.
    std::optional<Session::WorkspaceIntent> verbIntent(PaneVerb verb);

    // The pane's typography for the host: kept by the core, sent while a host pane is bound and again
    // to each pane bound later.
    void publishTypography(const RichText::TypographyFacts& facts);

    // Runs `read` (which hands the channel's bytes to the core) under the model lock, lends the
    // terminal to a pane the host bound meanwhile, pumps the core and republishes what changed.
    void receive(const std::function<void()>& read);
    // Sends what the core queued and tells the front end of a new picture.
    void pump();
    LinkPumpListener* pumpListener = nullptr;

private:
    // Model lock held: the session's terminal becomes the replica of a newly bound host pane.
    void lendTerminal();
    void sendGeometry();
    // Outside the model lock: what waited for a bound pane or a connection goes to the host.
    void sendWaitingFacts();
    // After a read (`applied`), or when the shown picture changed: the snapshot and a frame.
    void republish(bool applied);
    std::optional<Protocol::Sync::ID128> hostPane();
    // The replica of the pane this link shows: a follower's named pane, else the first bound one.
    Protocol::Sync::ClientConnection::PaneReplica* replica() const;
    Protocol::Sync::ClientConnection* connection() const;
    std::uint32_t boundChannel() const;

    TerminalSession& m_session;
    std::unique_ptr<Session::RemoteSessionCore> m_core;
    std::shared_ptr<void> m_parts;
    Session::PaneLinkEvents m_events;
    Protocol::Sync::ViewState m_viewState = Protocol::Sync::ViewState::live;
    std::optional<Protocol::Sync::ClientGeometry> m_geometry;
    std::optional<Protocol::Sync::ID128> m_hostPane; // kept across reconnects: input typed meanwhile waits
    std::uint64_t m_shownPicture = 0;
    std::optional<Protocol::Sync::PaneFacts> m_facts; // the host pane's, as the titles were last told them
    // The channel and host pane the typography last went to: each new one is told it.
    std::pair<std::uint64_t, std::uint32_t> m_typographySentTo {0, 0};
    std::uint64_t m_frames = 0;
    std::optional<Session::FrameReady> m_frame;
    Session::WorkspaceMirror m_mirror;
    RemotePaneLink* m_holder = nullptr;         // a follower's
    std::vector<RemotePaneLink*> m_followers; // a holder's
};

} // namespace Halcyrune::Runtime
