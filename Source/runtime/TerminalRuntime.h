#pragma once

#include "platform/Clock.h"
#include "platform/ProcessRecord.h"
#include "media/Sound.h"
#include "runtime/Command.h"
#include "runtime/DrainPass.h"
#include "runtime/DoubleBuffer.h"
#include "runtime/Events.h"
#include "runtime/FrameCoherence.h"
#include "runtime/LaunchCommand.h"
#include "runtime/ProcessSampleTexts.h"
#include "runtime/ProcessTreeSignal.h"
#include "runtime/Snapshot.h"
#include "runtime/SoundSink.h"
#include "runtime/TransferDetector.h"
#include "screen/Resize.h"
#include "text/CellGrid.h"
#include "vt/Clients.h"
#include "vt/UserDefinedKeys.h"
#include "workspace/PaneFacts.h"
#include "workspace/ProcessState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune {

struct Terminal;

namespace PAL {
class ProcessFacts;
class PTYStream;
class Stream;
struct TerminalIdentity;
} // namespace PAL

namespace Runtime {

struct RuntimeInitParameters {
    std::uint32_t columns = 80;
    std::uint32_t rows = 24;
    Modes::ReflowMode reflow = Modes::ReflowMode::keepLines;
    bool scrollLanes = false; // line feeds at the bottom are deferred while output streams
    // The two text-sizing capabilities: placing proportional and sized runs natively, and offering
    // proportional face facts. Kept for the terminal's text-sizing handlers.
    bool nativeProportionalRuns = false;
    bool proportionalFaceFacts = false;
};

// What one drain pass (or an off-drain sampler) did and what the pane looks like afterwards.
struct DrainOutcome {
    std::int32_t bytes = 0; // taken from the stream; a chunk cut short counts whole
    DrainPassEnd end = DrainPassEnd::streamIdle;
    bool closed = false;
    bool failed = false;
    bool drained = false;
    std::uint32_t error = 0;
    std::uint8_t bell = 0; // the bell setting when a bell is to sound now
    bool bellUnfocused = false;
    bool bellUrgent = false;
    bool bellRaise = false;
    std::uint32_t routedBells = 0;
    bool titleChanged = false;
    bool fontChanged = false;
    bool directoryChanged = false;
    bool factsChanged = false;
    bool gridReplaced = false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::uint32_t historyRows = 0;
    std::uint32_t historyRowsVisible = 0;
    std::uint64_t historyLineCount = 0;
    std::uint64_t historyAppendedTotal = 0;
    std::int32_t bufferRowEpoch = 0;
    std::uint32_t resetGeneration = 0;
    bool mouseTracking = false;
    bool mouseMotion = false;
    bool mouseAnyMotion = false;
    bool mouseHighlight = false;
    bool mouseSgrPixels = false;
    ModeSnapshot modes;
};

// Told of every publication of a runtime's snapshot, with the model held.
class ModelObserver {
public:
    virtual void modelChanged(Terminal& terminal) = 0;

protected:
    ~ModelObserver() = default;
};

// Told, on the draining thread, when a pass has parsed output and lingers for more.
class OutputWaitingListener {
public:
    virtual void outputWaiting() = 0;

protected:
    ~OutputWaitingListener() = default;
};

// The clock of frame coherence, in microseconds; a test moves its own.
class CoherenceClock {
public:
    virtual std::uint64_t nowMicroseconds() = 0;

protected:
    ~CoherenceClock() = default;
};

// Sees bytes on their way.
class ByteTap {
public:
    virtual void take(std::string_view bytes) = 0;

protected:
    ~ByteTap() = default;
};

// A window size in cells and pixels.
struct WindowSize {
    bool set = false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t widthPixels = 0;
    std::int32_t heightPixels = 0;
};

// What the caller of a settled-frame publication knows about the pass.
enum class SettleContext : std::uint8_t {
    drainedOrClosed = 0,
    byteBudget = 1,
    moreInputReady = 2,
    deferred = 3, // a held frame or a deferred snapshot is being settled
};

// The engine of one local pane: it owns the pane's Terminal and the pseudo-terminal stream of its
// child, and moves output, replies and commands between them. It takes no lock of its own around
// the terminal: callers hold the session's model lock, or the drain takes it through its host.
class TerminalRuntime {
public:
    // The terminal's time: when the chunk being parsed was read.
    class ReadClock final : public TerminalClock {
    public:
        Ticks now() override { return readTicks.load(std::memory_order_relaxed); }
        std::atomic<Ticks> readTicks {0};
    };

    // Counts the bells rung while parsing; the count saturates.
    class BellRoute final : public EffectRoute {
    public:
        void ringBell() override;
        std::atomic<std::uint32_t> routedBells {0};
    };

    static constexpr std::size_t commandSlots = 64;

    TerminalRuntime();
    ~TerminalRuntime();
    TerminalRuntime(const TerminalRuntime&) = delete;
    TerminalRuntime& operator=(const TerminalRuntime&) = delete;

    // Life (main thread, while no ingest thread runs) -----------------------------------------------
    void init(const RuntimeInitParameters& parameters);
    // Starts the child; true when the runtime has a stream afterwards (a second call starts nothing).
    bool launch(const LaunchCommand& command, const PAL::TerminalIdentity& identity);
    // A stream that launch did not open (a replayed capture, a scripted stream); replaces any stream.
    void adoptStream(std::unique_ptr<PAL::Stream> stream, PAL::ProcessFacts* facts = nullptr);
    // Drops the stream (hanging the child up), the terminal and the event sink.
    void close();
    void setEventSink(EventSink* sink);
    void emit(EventKind kind, std::uint32_t value);

    // Commands ----------------------------------------------------------------------------------------
    // The producer half of the ring (main thread): false when 64 commands wait, and the sender then
    // applies the command itself under the model lock.
    bool tryPostCommand(const Command& command);
    // Model lock held.
    void applyCommand(const Command& command);
    // Applies every posted command under one hold of the model lock; false without taking the lock
    // when none waits.
    bool applyPendingCommands(DrainHost& host);

    // The stream ----------------------------------------------------------------------------------------
    // Model lock held for as long as the caller uses the terminal.
    Terminal* borrowTermForRender() { return m_terminal.get(); }
    PAL::Stream* stream() { return m_stream.get(); }
    // The pseudo-terminal stream when the child was launched here.
    PAL::PTYStream* ptyStream() { return m_pty; }
    // The stream's process facts, handed to the parser with every bite; null without a stream.
    PAL::ProcessFacts* processFacts() const { return m_facts; }
    int streamFileDescriptor() const;
    bool hasPendingWrite() const;
    bool drainPendingWrite();
    // Input for the child from any thread that may write to the stream.
    // What the stream's writeAll answers: the bytes taken, or streamWouldBlock when its queue has no room
    // for them all (nothing was taken), or another error.
    std::int32_t sendInputBytes(std::span<const std::uint8_t> bytes);
    std::int32_t sendInputBytes(std::string_view bytes);

    // Draining ---------------------------------------------------------------------------------------------
    // One pass over what the stream holds, then the after-work. Called without the model lock.
    DrainOutcome drainAvailable(DrainHost& host);
    void finishDrainPass(DrainHost& host, DrainOutcome& outcome);
    // The after-work of a pass whose bytes were parsed elsewhere.
    DrainOutcome finishExternalDrainPass(DrainHost& host, std::int32_t bytes, DrainPassEnd end);
    static constexpr std::int32_t effectiveModelLockBite() { return 4096; }
    // Writes the terminal's queued replies to the stream, or without one to the input sink.
    void flushReplies();
    void flushRepliesToSink();

    struct FeedResult {
        std::uint32_t consumed = 0;
        bool syncCleared = false;
    };
    // Bytes that did not come from the stream; model lock held. Stops after a synchronized update
    // ended or where replies had to be written; the caller feeds the rest.
    FeedResult feedChunkUpToSyncClear(std::span<const std::uint8_t> bytes);
    FeedResult feedChunkUpToSyncClear(std::string_view bytes);
    bool foldColdScrollback(DrainHost& host, int blocks);
    std::uint32_t eraseGeneration() const;

    // The child's output while a file transfer starts -----------------------------------------------------
    void setTransferDetection(bool armed);
    // The front end handled (or declined) the transfer: the output kept from its start is parsed
    // before the next read.
    void resumeAfterTransfer();

    // Frame publication -----------------------------------------------------------------------------------
    void noteDrainInput();
    std::uint64_t coherenceNow() const;
    // Model lock held.
    void publishSettledFrameIfCoherent(DrainHost& host, SettleContext context);
    void publishMidReadBoundaryIfCoherent(DrainHost& host);
    // The ingest thread is leaving: a pending change is published whatever its state. Takes the lock.
    void releaseHeldFrame(DrainHost& host);
    // Publishes a held frame once it is due; the delay until the next ask, none when nothing is
    // pending. Takes the lock.
    std::optional<std::uint64_t> publishHeldFrameIfDue(DrainHost& host);
    struct DisplayIdleService {
        std::optional<Ticks> delay; // until the display-idle timer is due, none when it cannot fire
        bool published = false;     // the display went dark or woke, and a frame was published
    };
    // Advances the display-idle state (private mode 97). Takes the lock.
    DisplayIdleService serviceDisplayIdle(DrainHost& host);
    // Model lock held.
    void publishDisplayChange(DrainHost& host);
    // Whether the presenting side should keep the frame it has: inside a synchronized update, or while
    // reads keep arriving right after the screen was erased. now is the 32-bit microsecond clock.
    // Model lock held.
    bool shouldWithholdPresentation(Terminal* terminal, Ticks ticks, std::uint32_t now);

    // Snapshot ---------------------------------------------------------------------------------------------
    // Model lock held; one publishing thread at a time.
    void publishReads(const RuntimeSnapshot& snapshot, Terminal* terminal);
    // Captures the terminal with the runtime's grid generation, title generation and search status,
    // and publishes it.
    void republishSnapshot();
    void republishSnapshotForTerm(Terminal* terminal);
    // The full snapshot of a drain pass's end, and the light form of a flood: the latter publishes only
    // the DECUDK table, marks the full snapshot as owed and returns the modes it sampled.
    void publishFullSnapshot();
    ModeSnapshot publishLightSnapshot();
    // Any thread, without a lock.
    RuntimeSnapshot readSnapshot() const { return publishedSnapshot.read(); }
    VT::UserDefinedKeys readUserDefinedKeys() const { return publishedKeys.read(); }

    // Sizes ------------------------------------------------------------------------------------------------
    // Model lock held: resizes the grid, reports the size in band when it changed and asked for, and
    // publishes a snapshot in any case.
    void resizeGrid(int rows, int columns, Modes::ReflowMode reflow, Modes::ResizeUrgency urgency,
                    Modes::AnchorMode anchor);
    void resizeGrid(int rows, int columns, Modes::ReflowMode reflow);
    // Main thread, without the model lock: records the window size and hands it to the stream, or
    // leaves a change of pixels alone pending while sizes come faster than every 40 ms.
    void setWindowSize(int columns, int rows, int widthPixels, int heightPixels);
    // The times below are the 32-bit microsecond clock.
    std::uint32_t pendingWindowSizeDueInMillis(std::uint32_t now) const;
    void applyPendingWindowSizeIfDue(std::uint32_t now);
    // A new foreground process group was sampled: a program that is not the shell gets its window size
    // re-asserted during its first second.
    void noteForegroundGroup(std::uint32_t group, bool isShell, std::uint32_t now);
    void reassertWindowSizeIfDue(std::uint32_t now);
    std::optional<std::uint32_t> windowSizeReassertDueInMillis(std::uint32_t now);

    // Process facts ----------------------------------------------------------------------------------------
    // One foreground sample: the foreground's name, a tree walk when one is due, and the pane's
    // process state. Ingest thread, model lock not held.
    void sampleProcessState();
    // The sample at the end of a pass, when one is due; true when one was taken. Takes the lock for
    // the terminal's part.
    bool sampleAtPassEnd(DrainHost& host, const DrainOutcome& outcome);
    // The idle ingest thread's samplers: the foreground and its process tree, or only the
    // foreground's directory. Each takes the lock for the terminal's part.
    DrainOutcome sampleProcessStateOffDrain(DrainHost& host);
    DrainOutcome sampleCurrentDirectoryOffDrain(DrainHost& host);
    // How often the idle ingest thread samples at least (0: never): the tree walk where the platform
    // cannot tell of tree changes, the directory where it can. Ingest thread.
    std::uint32_t walkFallbackMilliseconds() const;
    std::uint32_t directorySampleMilliseconds() const;
    Session::ProcessState processStateCopy() const;
    // Main thread: the runtime's part of the pane's host facts; texts are copied only when they differ.
    void updatePaneHostFacts(Protocol::Sync::PaneHostFacts& facts) const;

    // The interfaces lent to the terminal come first: they outlive it.
    ReadClock readClock;
    BellRoute bellRoute;

    // The recorded window size and what was applied to the stream. The mutex guards the size, the
    // pending mark and the time of the last applied size.
    WindowSize recordedWindowSize;
    std::atomic<std::uint64_t> windowSizesApplied {0};
    std::mutex windowSizeMutex;
    std::atomic<bool> windowSizePending {false}; // also read without the mutex for a quick check
    std::atomic<std::uint32_t> lastWindowSizeMicroseconds {0}; // lowest bit set; 0 before the first
    // The re-assertion window of a new foreground program (process sampling's thread only).
    std::uint32_t reassertGroup = 0;
    std::uint32_t reassertStartMicroseconds = 0;
    std::uint32_t lastReassertMicroseconds = 0;
    bool reassertOpen = false;
    bool reasserted = false;

    std::uint32_t eraseGenerationSeen = 0;
    std::atomic<std::uint32_t> eraseMicroseconds {0}; // the main thread reads and clears it
    std::atomic<std::uint32_t> lastReadMicroseconds {0};
    std::atomic<bool> suspended {false}; // no pass runs while set

    std::atomic<bool> transferDetection {false};
    std::atomic<bool> transferPending {false};
    Network::Transfer::Detector transferDetector;
    std::uint16_t transferKind = 0;
    std::string transferRest; // the output from the transfer's start on, parsed on resumption

    ByteTap* outputTap = nullptr; // every chunk read from the child, before it is parsed
    ByteTap* inputTap = nullptr;  // every byte written to the child
    ByteTap* inputSink = nullptr; // the child's input when there is no stream
    std::atomic<bool> repliesPending {false};

    EventSink* eventSink = nullptr;
    std::uint32_t gridGeneration = 0;
    std::uint32_t titleGeneration = 0;
    std::uint32_t progressSeen = 0;
    std::uint32_t activitySeen = 0;

    // What readers see without the model lock.
    DoubleBuffer<RuntimeSnapshot> publishedSnapshot;
    DoubleBuffer<VT::UserDefinedKeys> publishedKeys;
    // Told of every publication (the session's search controller follows the model through it).
    ModelObserver* modelObserver = nullptr;
    // Takes the sound requests each drain pass queued, in order, with the model held (the front end's
    // player). Without one the requests stay queued until the queue is full.
    SoundSink* soundSink = nullptr;
    OutputWaitingListener* outputWaitingListener = nullptr;

    std::array<Command, commandSlots> commandRing {};
    std::atomic<std::uint64_t> commandWriteIndex {0}; // written by the main thread only
    std::atomic<std::uint64_t> commandReadIndex {0};  // written by the ingest thread only

    std::atomic<bool> inDrain {false};
    std::atomic<bool> morePending {false};
    std::uint8_t lingerFactor = 1;
    std::int32_t focusState = -1; // -1 unknown, 0 unfocused, 1 focused
    Search::Status searchStatus;  // as the session last stored it; snapshots carry it

    // The bell setting (bit 0 audible, bit 1 visual) and when a bell last sounded (0 never).
    std::uint8_t bellSetting = 1;
    Ticks lastBellTicks = 0;

    std::int32_t mouseOwnerGroup = 0;
    std::int32_t foregroundGroup = 0;
    bool foregroundIsShell = true;
    bool mouseTracking = false;

    double lastPassSeconds = 0.0;
    bool burstTracking = false; // set by the front end with framePeriodSeconds
    double framePeriodSeconds = 0.0;
    bool hugePass = false;
    std::optional<double> lastGridSwapSeconds;
    std::uint8_t gridSwapBurst = 0;

    mutable std::mutex processStateMutex; // after the model lock, never before it
    Session::ProcessState processState;
    std::string sampledDirectory;
    std::string shellCommand;
    std::string terminalDevice;
    bool shellInFront = true; // foregroundIsShell as of the last sample
    std::vector<PAL::Process::Record> processList; // of the last walk that found processes
    // Sampling's own state (ingest thread only).
    Ticks lastSampleTicks = 0;
    bool sampledOnce = false;
    std::string foregroundName; // empty while it is this program itself
    std::string foregroundChildren;
    bool childrenMoved = false; // the foreground's children changed since the last walk
    std::uint32_t walkGroup = 0;
    std::uint32_t foregroundCount = 0;
    Ticks lastWalkTicks = 0;
    bool walkedOnce = false;
    std::string reportedHost;
    std::atomic<bool> factsDirty {false};
    std::atomic<bool> exitNoted {false};
    std::atomic<bool> tmuxControlChild {false};
    std::shared_ptr<ProcessTreeSignal> processTreeSignal;

    std::atomic<bool> wakePending {false}; // the next finish does its full work
    bool syncClearSeen = false;
    std::uint64_t syncClears = 0;
    const void* gridRowsSeen = nullptr;
    std::uint32_t lastFullSnapshotMicroseconds = 0;
    bool snapshotDeferred = false;

    FrameCoherence coherence;
    std::atomic<bool> frameHeld {false}; // parsed input that no published frame shows
    std::array<std::uint64_t, 5> framesByReason {}; // per admission reason
    std::optional<AdmitReason> lastReason;
    std::uint64_t lastFrameLatencyMicroseconds = 0;
    std::uint64_t framesRefused = 0;
    CoherenceClock* coherenceClock = nullptr; // null: the steady clock

private:
    friend class RuntimeDrainOwner;

    // The owner's hook at each chunk: stamps the read, taps it and looks for a transfer.
    std::int32_t judgeRead(std::span<const std::uint8_t> chunk);
    void noteRead();
    void parseKeptTransferBytes(DrainHost& host, DrainPassOwner& owner);
    void noteChildExit(DrainHost& host, DrainOutcome& outcome);
    void watchErase();
    void takeBell(DrainOutcome& outcome);
    void takeSound();
    void takeChangeMarks(DrainOutcome& outcome);
    void trackMouse(DrainOutcome& outcome);
    void copySizes(DrainOutcome& outcome) const;
    void noteGridReplacement(DrainOutcome& outcome);
    void noteCoherencePass(DrainPassEnd end);
    void takeFrame(AdmitReason reason, std::uint64_t now);
    // The reason of a frame published whatever the terminal's state.
    AdmitReason unconditionalReason() const;
    void setPacing(const DrainHost& host);
    // Clears the bell and notification attention of a focused pane.
    void clearAttention();

    // Steps of other protocols that the drain and the commands call.
    void answerClipboardRead(std::string_view tag, bool allowed);
    void endTmuxControlMode();
    void endProgramActivityAtExit();

    // Process sampling's halves: what is read from the stream without the lock, and what the
    // terminal is told with it.
    struct ForegroundReading {
        bool wasShell = false;
        std::optional<std::string> newDirectory; // the foreground's directory when it changed
    };
    ForegroundReading readForeground();
    std::optional<ForegroundReading> takePassSample(const DrainOutcome& outcome);
    ReportedTextExpiry showForeground(const ForegroundReading& reading);
    void settleReportedTexts(const std::optional<ForegroundReading>& reading);
    // Copies the terminal's reported host; true when it changed.
    bool noteReportedHost();
    bool signalActive() const;

    std::unique_ptr<Terminal> m_terminal;
    std::unique_ptr<PAL::Stream> m_stream;
    PAL::PTYStream* m_pty = nullptr;          // m_stream when launch opened it
    PAL::ProcessFacts* m_facts = nullptr;     // the stream's process facts, handed to the parser
};

// The terminal's clock (a runtime's read clock), else the platform clock; none without either.
std::optional<Ticks> terminalNow(const Terminal& terminal);

// The runtime's tick clock: the platform clock hook when installed, else the monotonic clock.
Ticks ticksNow();

} // namespace Runtime
} // namespace Halcyrune
