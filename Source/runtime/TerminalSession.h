#pragma once

// The session of one local pane: it owns the pane's runtime (and through it the terminal and the
// child's pseudo-terminal), the model lock that guards the terminal, the event word and the drain
// signal through which the pane's threads reach the main thread, the ingest thread, and the clients
// that queue what the terminal asks of the window, the desktop and the user.

#include "media/DragDropQueue.h"
#include "media/RichTextTypography.h"
#include "runtime/Command.h"
#include "runtime/Events.h"
#include "runtime/IngestLoop.h"
#include "runtime/PacedDrainHost.h"
#include "runtime/PointerRouting.h"
#include "runtime/TerminalRuntime.h"
#include "runtime/Triggers.h"
#include "selection/PaletteAdaptation.h"
#include "selection/SearchRequest.h"
#include "selection/SearchStatus.h"
#include "vt/Clients.h"
#include "vt/TermPalette.h"
#include "workspace/LifeCell.h"
#include "workspace/PaneLink.h"
#include "protocol/ID128.h"
#include "workspace/WorkspaceIntent.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune {

namespace Preferences {
struct Values;
}
namespace OSC {
enum class ClipboardReadDecision : std::uint8_t;
}
namespace Search {
class SearchController;
}
namespace Session {
class RemoteSessionCore;
}

namespace Runtime {

class DropBridge;

// The event behind a report, its cells and pixels limited to what a pointer input carries.
Session::PointerEventDetails pointerEventDetails(const Input::PointerRoute::LastReport& report);

// The theme a session starts with: the configured one when a theme of that name exists, else "Noir",
// else the first theme; empty when there are no themes.
struct ThemeTable {
    int count = 0;
    int (*indexForName)(const char* name) = nullptr; // -1 when none matches
    const char* (*nameAt)(int index) = nullptr;
};
std::string chooseThemeName(const std::optional<std::string>& configured, const ThemeTable& themes);
ThemeTable installedThemes();

class TerminalSession final : private IngestListener, private FrameListener, private DragDrop::QueueListener {
public:
    // The event word's bits.
    static constexpr std::uint32_t outputBit = 1u << 0;
    static constexpr std::uint32_t closedBit = 1u << 1;
    static constexpr std::uint32_t bellBit = 1u << 2;
    static constexpr std::uint32_t titleBit = 1u << 3;
    static constexpr std::uint32_t transferBit = 1u << 4;
    static constexpr std::uint32_t directoryBit = 1u << 11;
    static constexpr std::uint32_t processBit = 1u << 15;
    static constexpr std::uint32_t progressBit = 1u << 16;
    static constexpr std::uint32_t fontBit = 1u << 17;
    static constexpr std::uint32_t windowRequestBit = 1u << 18;
    static constexpr std::uint32_t notificationBit = 1u << 19;
    static constexpr std::uint32_t activityBit = 1u << 20;
    static constexpr std::uint32_t triggerBit = 1u << 21;
    static constexpr std::uint32_t dragDropBit = 1u << 28;
    static constexpr std::uint32_t searchBit = 1u << 29;

    static constexpr std::size_t windowRequestLimit = 8;
    static constexpr std::size_t notificationLimit = 8;
    static constexpr std::size_t triggerReportLimit = 64;
    static constexpr std::size_t fontFamilyLimit = 256;

    // The bell setting that sounded and how the window is to show it.
    struct BellDetails {
        std::uint8_t value = 0;
        bool raise = false;
        bool urgent = false;
        bool unfocused = false;
    };

    // The runtime's events become bits of the event word; the last bell's value and details are kept
    // beside it, packed into one word because the ingest thread writes them while the main loop reads.
    class FlagSink final : public EventSink {
    public:
        void onRuntimeEvent(const Event& event) override;
        void publishBell(BellDetails details);
        BellDetails lastBell() const;

        std::atomic<std::uint32_t> word {0};
        std::atomic<std::uint32_t> bell {0};
        std::atomic<std::uint32_t> bellsRung {0};
        std::uint32_t lastKind6Value = 0;
        std::uint32_t lastKind13Value = 0;
    };

    enum class WindowRequestKind : std::uint8_t {
        windowOperation = 1,
        columnMode = 2,
        stealFocus = 3,
        attention = 4,
        colorPreset = 5,
    };

    struct WindowRequest {
        WindowRequestKind kind = WindowRequestKind::windowOperation;
        std::int32_t value = 0;
        std::int32_t argument1 = 0;
        std::int32_t argument2 = 0;
        std::string text;
    };

    struct QueuedNotification {
        std::string title;
        std::string body;
        std::string identifier;
        NotificationOccasion occasion = NotificationOccasion::always;
    };

    struct TriggerReport {
        Triggers::Action action = Triggers::Action::none;
        std::string argument;
        std::string matchedText;
    };

    class BufferingWindowClient final : public WindowClient {
    public:
        void resize(std::int32_t rows, std::int32_t columns) override;
        void setColumnMode(bool columns132) override;
        void performWindowOperation(std::int32_t operation, std::int32_t first, std::int32_t second) override;
        void requestAttention(AttentionRequest request) override;
        void stealFocus() override;
        bool setFont(std::string_view face, double size, double relativeStep) override;
        bool resetFontSize() override;
        void selectColorPreset(std::string_view preset) override;

        TerminalSession* owner = nullptr;

    private:
        void push(WindowRequest request);
    };

    class BufferingShellClient final : public ShellClient {
    public:
        void postNotificationRequest(const NotificationRequest& request) override;

        TerminalSession* owner = nullptr;
    };

    class BufferingTriggerClient final : public TriggerClient {
    public:
        void onTrigger(std::uint8_t kind, std::string_view argument, std::string_view matchedText,
                       std::int32_t firstColumn, std::int32_t lastColumn) override;

        TerminalSession* owner = nullptr;
    };

    // A hold of the model lock by the main thread; holds nest. The try form does not wait for the
    // ingest thread: it holds only when the lock is free or already held.
    class ModelReadScope {
    public:
        explicit ModelReadScope(TerminalSession& session);
        ModelReadScope(TerminalSession& session, std::try_to_lock_t);
        ~ModelReadScope();
        ModelReadScope(const ModelReadScope&) = delete;
        ModelReadScope& operator=(const ModelReadScope&) = delete;

        bool held() const { return m_held; }

    private:
        TerminalSession& m_session;
        bool m_held = true;
    };

    // What callbacks that may outlive the session hold: the session, or null once it is gone.
    struct LifetimeToken {
        std::atomic<TerminalSession*> session {nullptr};
    };


    class LocalPaneLink;
    class RemotePaneLink;
    class PaneEventObserver;

    // Workspace changes the front end may ask of the program on the far side of a pane.
    enum class PaneVerb : std::uint8_t {
        splitFirstOrientation = 0,
        splitSecondOrientation = 1,
        close = 2,
        zoom = 3,
        focus = 4,
    };
    enum class VerbRequest : std::uint8_t {
        sent = 0,
        notSent = 2, // no far side: the front end does the work on its own workspace
    };

    // A session with one reference, held by the caller; release() drops it.
    static TerminalSession* create(const Preferences::Values& values);
    explicit TerminalSession(const Preferences::Values& values);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    void retain();
    // Drops one reference; the last destroys the session.
    void release();

    void start(const RuntimeInitParameters& parameters);
    bool startIngest();
    void postCommand(const Command& command);
    // Parses bytes straight into the terminal (no pseudo-terminal); main thread.
    void feedBytes(std::span<const std::uint8_t> bytes);
    void feedBytes(std::string_view bytes);
    std::uint32_t takeEventFlags();
    // Any thread: wakes the main thread once until it takes the event word.
    void signalDrain();
    // A bell or a notification of the program behind a remote pane (main thread): the window shows it
    // as it shows a local program's.
    void ringRemoteBell();
    void postRemoteNotification(const NotificationRequest& request);
    // A sound of the program behind a remote pane (main thread): played by the pane's player when the
    // pane's terminal would let its own program play it.
    void playRemoteSound(const PAL::PlayTonesRequest& request);
    // Pointer events (main thread). pointerFact routes one event, sends what it produced to the child
    // and returns, a byte each from the lowest: repaint, selectionChanged, handled, gestureActive and
    // hint; 0 without a terminal.
    std::uint64_t pointerFact(const Input::PointerFact& fact, Selection::Session* selection);
    // A typed character while the Tektronix crosshair is up: answered and sent at once; false when
    // the key is not graphic input's and goes on as usual.
    bool tektronixKey(std::uint32_t codePoint);
    // Routes one scroll event under the model lock; the caller sends its bytes and moves its view.
    // Nothing is routed without a terminal.
    Input::ScrollRoute scrollFact(const Input::ScrollFact& fact, const Screen::ScrollTuning::Policy& tuning);
    // The front end grabbed or released the pointer.
    void notePointerLockGrab(bool grab);
    // The pointer-lock release chord: note on every key press and release, tick on a timer; true once
    // the chord was held long enough and the lock was released.
    void notePointerLockChord(const Input::PointerLockKeyState& keys);
    bool tickPointerLockChord(const Input::PointerLockKeyState& keys);
    const Input::PointerLadder& pointerLadder() const { return m_pointerLadder; }
    // Tells a program that asked for paste events (mode 5522) that text was pasted, or that it may not
    // read it while the read policy denies reads. False when there is no terminal or nothing was asked.
    bool sendPasteNotification(std::string_view pastedText, ClipboardBuffer buffer);
    // Where copy-on-select writes; the front end passes the system clipboard.
    class ClipboardWriter {
    public:
        virtual void writeClipboard(std::string_view text) = 0;

    protected:
        ~ClipboardWriter() = default;
    };
    void setClipboardWriter(ClipboardWriter* writer) { m_clipboardWriter = writer; }

    // Search (main thread). The pane's search controller comes with the scrollback search; until then
    // a session has none, and the entry points answer from the published status.
    enum class SearchStep : std::uint8_t { next = 0, previous = 1 };
    struct SearchStepResult {
        std::int64_t matchCount = 0;
        std::int64_t activeOrdinal = -1;
        std::int64_t activeMatchEpoch = -1;
        bool invalidPattern = false;
    };
    std::shared_ptr<Search::SearchController> searchController();
    void setSearchQuery(const Search::Request& request);
    Search::Status searchStatus() const;
    SearchStepResult stepSearchMatch(SearchStep step);
    Search::Status searchScrollbackAndWait(const Search::Request& request);
    void clearScrollbackSearch();
    void detachSearch();

    // Answers the program's held clipboard read on the ingest thread; the request text is cut to 15
    // bytes on the way.
    void resolveClipboardRead(std::string_view requestText, OSC::ClipboardReadDecision decision);

    // The front end's shaper of proportional runs: it writes at most glyphs.size() glyphs, stores the
    // cell advance in pixels and returns the count written (0 or less: the run cannot be shaped).
    using TextMeasurer = std::int32_t (*)(void* context, std::span<const std::uint32_t> codePoints,
                                          std::uint8_t styleFlags, std::uint32_t styleWeight,
                                          std::span<ProportionalShapedGlyph> glyphs, float* cellAdvance);
    class CallbackTextMeasureClient final : public TextMeasureClient {
    public:
        CallbackTextMeasureClient() = default;
        CallbackTextMeasureClient(TextMeasurer callback, void* context) : callback(callback), context(context) {}
        std::int32_t shapeProportionalRun(std::span<const std::uint32_t> codePoints, ProportionalRunStyle style,
                                          std::span<ProportionalShapedGlyph> glyphs) override;
        float proportionalCellAdvanceInPixels() override { return cellAdvance; }

        TextMeasurer callback = nullptr;
        void* context = nullptr;
        float cellAdvance = 0; // the last advance a successful shaping reported
    };
    // Installs the shaper (null removes it) as the terminal's text measurer.
    void setTextMeasurer(TextMeasurer callback, void* context);

    // What the front end publishes with a pane's typography for laying out rich text; the terminal
    // holds copies, which the session renews whenever it gives the terminal its measuring clients.
    struct RichTextHooks {
        RichText::ShaperBinding shaper;
        RichText::FontCatalogBinding fontCatalog;
    };
    const RichTextHooks& richTextHooks() const { return m_richTextHooks; }
    // Each takes the model lock and copies the hooks into the terminal.
    void setRichTextShaper(RichText::ShaperBinding shaper);
    void setFontCatalog(RichText::FontCatalogBinding catalog);
    // The pane's typography facts, which new terminals adopt too: false, and nothing done, when the
    // session holds equal facts already (or the facts cannot be adopted). The caller publishes the
    // proportional faces after it.
    bool publishTypography(const RichText::TypographyFacts& facts);
    std::shared_ptr<const RichText::TypographyFacts> typographyFacts() const { return m_typographyFacts; }
    // Installs (null removes) what plays the sound requests the program queues; called on the ingest
    // thread after each pass, with the model held.
    void setSoundSink(SoundSink* sink);
    // A remote pane's host learns the faces measured through the shaper for the adopted typography.
    // Measuring is costly: a local pane skips it (its terminal measures through its own client), and
    // the same shaper and typography are measured once. Faces the host cannot take yet (not connected,
    // or the terminal offers no proportional text) stay pending and go once it can. Main thread.
    void publishProportionalFaces();
    bool proportionalFacesPending() const { return m_facesPending; }

    // Colours for the pane's status elements: the status colours of the theme the palette shows, or
    // colours of the palette itself. Each is RGBA with red in the low byte.
    struct StatusColors {
        std::array<std::uint32_t, 7> colors {};
        std::uint8_t overridden = 0; // bit k: colors[k] is the theme's own status colour k
    };
    StatusColors statusColors();

    // Installs, replaces or (with null) removes the drain listener; main thread. Returns once no call
    // of the old listener runs any more.
    void setDrainListener(DrainListener* listener);
    // Stops the ingest thread and ends the child; the caller's reference stays.
    void tryClose();

    // The pane's link in force (the remote link when the session holds one, else the local link), and
    // the observer that takeEventFlags polls it for (the session's own unless the front end registers
    // another). Main thread.
    Session::PaneLink& paneLink();
    LocalPaneLink& localLink() { return *m_link; }
    void registerLinkObserver(Session::PaneLinkObserver& observer);

    // Makes the session a remote pane's: started without a pseudo-terminal, it holds the core (made by
    // its owner) and shows the host pane in its own terminal from now on. `parts` are the core's
    // outside objects, kept until the core is gone. Main thread.
    void attachRemote(std::unique_ptr<Session::RemoteSessionCore> core, std::shared_ptr<void> parts);
    // Shows another host pane of the workspace whose connection `holder` holds.
    void attachRemoteFollower(RemotePaneLink& holder, Protocol::Sync::ID128 hostPane);
    RemotePaneLink* remoteLink() { return m_remoteLink.get(); }

    // The far side of a pane. A local session has none: nothing is sent.
    void sendTmuxCommandLine(std::string_view line);
    VerbRequest requestRemoteWorkspaceVerb(PaneVerb verb);
    bool sendRemoteWorkspaceVerb(Session::WorkspaceIntent intent);

    // The drag-and-drop commands the terminal queued (taken under the model lock), and the window side
    // of drops into the pane that takes them.
    DragDrop::Queue& dragDropQueue() { return m_dragDropQueue; }
    DropBridge& dropBridge();

    TerminalRuntime& runtime() { return *m_runtime; }
    // The model lock as the runtime takes it; also for the front end's own drains.
    PacedDrainHost& drainHost() { return m_host; }
    Terminal* terminal() { return m_runtime ? m_runtime->borrowTermForRender() : nullptr; }
    const std::string& themeName() const { return m_themeName; }
    std::shared_ptr<LifetimeToken> lifetimeToken() const { return m_token; }
    std::uint64_t bytesParsed() const { return m_bytesParsed.load(); }
    bool ingestRunning() const { return m_ingest.running(); }
    const IngestLoop& ingest() const { return m_ingest; }

    // The front end takes entries under the model lock, the oldest first.
    std::vector<WindowRequest> windowRequests;
    std::vector<QueuedNotification> notificationRequests;
    std::vector<TriggerReport> triggerReports;

    FlagSink sink;
    // Frames offered by the runtime, and of those the ends of synchronized updates.
    std::atomic<std::uint64_t> framesReady {0};
    std::atomic<std::uint64_t> syncUpdateFrames {0};
    std::atomic<std::uint32_t> frameReadyMicroseconds {0}; // when the last frame was offered
    // The last frame the pane link reported, until the front end takes it (main thread).
    std::optional<Session::FrameReady> pendingFrameReady;

    struct Statistics {
        // Switched on by the front end once the ingest thread may already run.
        std::atomic<bool> enabled {false};
        std::atomic<std::uint64_t> bytes {0};
        std::atomic<std::uint64_t> parseMicroseconds {0};
        std::atomic<std::uint64_t> calls {0};
        std::atomic<std::uint32_t> longestParseMicroseconds {0};
    } statistics;

private:
    friend class ModelReadScope;

    void passOutcome(const DrainOutcome& outcome, std::uint32_t parseMicroseconds) override;
    void outputArrived() override;
    void syncFrameReady(SyncFrameReason reason) override;
    // A drag-and-drop command waits in the pane's queue.
    void commandQueued() override;
    void raise(std::uint32_t bits);
    // Model lock held: the bell the terminal saw (spaced as bells are) for the window; its event bits.
    std::uint32_t publishBellSeen(Terminal& terminal);
    void installClients();
    // Resets the terminal's drag-and-drop state and detaches the queue, before the terminal goes; the
    // model lock is held.
    void releaseDragDrop();
    void lockModelWaiting();
    void stopIngest();

    std::shared_ptr<LifetimeToken> m_token;
    std::atomic<std::uint32_t> m_references {1};

    // The clients come before the runtime: the terminal they are installed in goes first.
    BufferingWindowClient m_windowClient;
    BufferingShellClient m_shellClient;
    BufferingTriggerClient m_triggerClient;
    DragDrop::Queue m_dragDropQueue;
    std::unique_ptr<DropBridge> m_dropBridge;

    struct DrainSignalState {
        std::mutex mutex;
        std::condition_variable idle;
        std::uint64_t callsInFlight = 0;
        DrainListener* listener = nullptr;
        std::atomic<std::uint8_t> pending {0};
    } m_drainSignal;

    std::mutex m_modelMutex;
    std::atomic<std::uint8_t> m_waiting {0};
    std::uint32_t m_holdDepth = 0;

    PacedDrainHost m_host {m_modelMutex};
    std::unique_ptr<TerminalRuntime> m_runtime;
    IngestLoop m_ingest;

    const Preferences::Values& m_values;
    std::string m_themeName;
    std::atomic<std::uint64_t> m_bytesParsed {0};

    // Which theme the palette showed when it was last compared, and what that answer depended on.
    struct StatusColorCache {
        std::mutex mutex; // taken before the model lock
        bool statusCacheValid = false;
        TermPalette cachedPalette;
        int cachedCustomThemeCount = 0;
        std::uint64_t cachedThemeGeneration = 0; // also catches themes replaced by as many others
        std::uint64_t cachedPaletteGeneration = 0;
        Accessibility::PaletteAdaptation cachedAdaptation;
        int cachedThemeIndex = -1;
    } m_statusCache;
    int findShownTheme(const TermPalette& palette, const Accessibility::PaletteAdaptation& adaptation) const;

    std::shared_ptr<Search::SearchController> m_searchController;
    Terminal* m_searchTerminal = nullptr; // the terminal the controller was made for
    // Publishes the statuses of the session's search and hands its controller each publication.
    class SearchFollower final : public Search::SearchListener, public ModelObserver {
    public:
        explicit SearchFollower(TerminalSession& session) : m_session(session) {}
        // On the search worker, the controller mutex held: publishes a status of the current query.
        void searchChanged() override;
        // At each publication, the model lock held.
        void modelChanged(Terminal& terminal) override;

        Search::SearchController* controller = nullptr; // the one the runtime's publications go to

    private:
        TerminalSession& m_session;
    } m_searchFollower {*this};
    TextMeasurer m_textMeasurer = nullptr;
    void* m_textMeasurerContext = nullptr;
    CallbackTextMeasureClient m_measureClient;
    RichTextHooks m_richTextHooks;
    std::shared_ptr<const RichText::TypographyFacts> m_typographyFacts;
    // What the faces the host holds were measured with, and whether that measuring failed.
    struct PublishedFaces {
        TextMeasurer callback = nullptr;
        void* context = nullptr;
        std::shared_ptr<const RichText::TypographyFacts> typography;
        bool failed = false;
    } m_publishedFaces;
    bool m_facesPending = false;
    // The model lock held: gives the terminal the measure client, the facts and the rich-text hooks.
    void equipMeasuring(Terminal& terminal);

    Input::PointerLadder m_pointerLadder;
    ClipboardWriter* m_clipboardWriter = nullptr;
    std::unique_ptr<LocalPaneLink> m_link;
    std::unique_ptr<RemotePaneLink> m_remoteLink; // goes first: it lends the runtime's terminal
    std::unique_ptr<PaneEventObserver> m_paneObserver;
    Session::LifeRef m_observerRegistration;
};

// The status colours of the default palette, for a pane without a terminal; computed once.
const TerminalSession::StatusColors& defaultStatusColorSlots();

} // namespace Runtime
} // namespace Halcyrune
