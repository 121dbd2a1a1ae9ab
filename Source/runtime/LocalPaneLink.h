#pragma once

// The link of a local pane: it lives inside the pane's session and works directly on the session's
// runtime, terminal and pseudo-terminal. Its polls rebuild the pane's facts only when something they
// are made of changed.

#include "runtime/TerminalSession.h"
#include "workspace/PaneFacts.h"
#include "workspace/PaneLink.h"

#include <cstdint>

namespace Halcyrune::Runtime {

class TerminalSession::LocalPaneLink final : public Session::PaneLink {
public:
    explicit LocalPaneLink(TerminalSession& session);
    ~LocalPaneLink() override;
    LocalPaneLink(const LocalPaneLink&) = delete;
    LocalPaneLink& operator=(const LocalPaneLink&) = delete;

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

    // The erase character when it cannot be read: DEL, defined.
    static constexpr std::uint16_t defaultEraseCharacter = 0x17F;

    // The host-side facts that only the front end knows (home directory, host name, activity stamps);
    // every poll adds the runtime's part and the pixel sizes to them.
    Protocol::Sync::PaneHostFacts& hostFacts() { return m_workingHostFacts; }
    const Protocol::Sync::PaneFacts& facts() const { return m_facts; }
    std::uint64_t factsSerial() const { return m_factsSerial; }
    Protocol::Sync::ViewState viewState() const { return m_viewState; }

private:
    // What the cached facts were built from, beyond their texts and host facts.
    struct FactsKey {
        const Terminal* terminal = nullptr;
        std::int32_t rows = 0;
        std::int32_t columns = 0;
        std::uint32_t progressGeneration = 0;
        std::uint32_t activityGeneration = 0;
        std::uint32_t attentionGeneration = 0;
        std::uint32_t statusGeneration = 0; // tab status, tab colour and badge
        std::int32_t lastCommandStatus = 0;
        bool prompt = false;

        friend bool operator==(const FactsKey&, const FactsKey&) = default;
    };

    static FactsKey keyOf(const Terminal& terminal);
    // Model lock held.
    void fillHostFacts(const Terminal& terminal);
    bool factsCurrent(const Terminal& terminal, const FactsKey& key) const;
    void refreshFacts(Terminal& terminal);
    std::optional<Session::FrameReady> publishedFrame() const;

    TerminalSession& m_session;
    Session::PaneLinkEvents m_events;
    FactsKey m_factsKey;
    Protocol::Sync::PaneHostFacts m_cachedHostFacts;
    Protocol::Sync::PaneFacts m_facts;
    std::uint64_t m_factsSerial = 0;
    Protocol::Sync::PaneHostFacts m_workingHostFacts;
    std::uint64_t m_reportedFactsSerial = 0;
    Protocol::Sync::ViewState m_viewState = Protocol::Sync::ViewState::live;
};

// The session's own observer of its link: it keeps a ready frame for the main thread.
class TerminalSession::PaneEventObserver final : public Session::PaneLinkObserver {
public:
    explicit PaneEventObserver(TerminalSession& session) : m_session(session) {}

    void frameReady(const Session::FrameReady& frame) override;
    // A local session holds no remote parts, so a change of the link's state raises nothing.
    void linkStateChanged(const Session::LinkState&) override {}

private:
    TerminalSession& m_session;
};

} // namespace Halcyrune::Runtime
