#pragma once

// The ingest thread of a local pane: it waits for the child's output, drains it into the terminal in
// passes under the model lock, applies the commands the main thread posted, keeps the runtime's timed
// duties, and, while output arrives faster than a pass takes it, runs the flood pipeline: a reader
// thread fills a ring ahead of the parser so that reading and parsing overlap.

#include "runtime/DrainPass.h"
#include "runtime/IngestDuties.h"
#include "runtime/TerminalRuntime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace Halcyrune {

namespace PAL {
class ByteStream;
class Waker;
} // namespace PAL

namespace Runtime {

// What the ingest thread tells the session it works for; called on that thread.
class IngestListener {
public:
    // The results of one or more passes, within the observer's spacing or at once when urgent.
    virtual void passOutcome(const DrainOutcome& outcome, std::uint32_t parseMicroseconds) = 0;
    // Parsed output waits for the main loop.
    virtual void outputArrived() = 0;

protected:
    ~IngestListener() = default;
};

class IngestLoop final : public OutputWaitingListener {
public:
    static constexpr std::uint64_t floodRingBytes = 4194304;
    static constexpr std::uint64_t floodMark = std::uint64_t {1} << 63;

    IngestLoop() = default;
    IngestLoop(const IngestLoop&) = delete;
    IngestLoop& operator=(const IngestLoop&) = delete;
    ~IngestLoop();

    // Main thread. False when the thread runs already, the runtime has no pseudo-terminal stream or
    // it cannot be duplicated.
    bool start();
    // Main thread: asks the thread to end, wakes it, joins it and lets go of the streams. Nothing
    // happens when no thread runs.
    void stop();
    bool running() const { return thread.joinable(); }

    // Ingest thread: one flood pipeline; returns when the output stopped (or a stop was asked) with
    // the caller's pending pass results updated.
    void runFloodPipeline(DrainOutcome& accumulator, bool& pending, std::uint32_t& parseMicroseconds,
                          std::uint32_t& lastObserverMicroseconds);
    // Ingest thread: parses one bite of the ring; parsed is how much reached the parser (less than
    // length when a file transfer starts inside it).
    void parseFloodBite(std::uint64_t offset, std::int32_t length, std::int32_t& parsed);

    TerminalRuntime* runtime = nullptr;
    DrainHost* host = nullptr;
    std::uint32_t observerIntervalMicroseconds = 4166;
    IngestListener* listener = nullptr;
    std::atomic<bool> stopRequested {false};
    std::shared_ptr<PAL::Waker> waker;
    std::unique_ptr<PAL::ByteStream> floodStream;
    std::unique_ptr<std::uint8_t[]> floodRing;
    // The reader's write position and the parser's read position, each on a line of its own.
    struct alignas(128) FloodPosition {
        std::atomic<std::uint64_t> value {0};
    };
    struct FloodCursors {
        FloodPosition write;
        FloodPosition read;
    };
    std::unique_ptr<FloodCursors> floodCursors;
    std::unique_ptr<PAL::ByteStream> ingestStream;
    std::thread thread;

    // How many flood pipelines ran (for tests and statistics).
    std::atomic<std::uint64_t> floodPipelines {0};
    // How often a flood pass woke the main loop before it ended.
    std::atomic<std::uint64_t> floodOffers {0};

private:
    // The results of passes not yet reported to the observer: the caller's locals, by reference.
    struct PassAccumulator {
        DrainOutcome& outcome;
        bool& pending;
        std::uint32_t& parseMicroseconds;
        std::uint32_t& lastObserverMicroseconds;
    };

    // Set by parseFloodBite when a file transfer starts inside the bite.
    bool transferInBite = false;
    // The running loop's pending results, for the output offered in the middle of a pass.
    PassAccumulator* runningResults = nullptr;

    // What a drain pass left: the thread drains again, looks after its duties, or ends.
    enum class PassEnd : std::uint8_t { more, rested, closed };
    // How a wait ended: output to drain, nothing (the idle samples may be due), a sleep without
    // anything to watch, or the stream closed.
    enum class Wake : std::uint8_t { output, idle, slept, closed };
    // The duties' nearest deadline, and whether the stream stays unread meanwhile.
    struct DutyRound {
        std::int32_t timeout;
        bool quiet;
    };

    // Drain, due duties, wait: until the stream closes or a stop is asked.
    void run();
    PassEnd drainPass(PassAccumulator& pending, IdleSampling& sampling);
    void runWindowSizeDuty();
    bool heldFrameInputWaiting();
    // Runs each duty that is due, in a fixed order, and gathers when the next ones are.
    DutyRound runDueDuties(PassAccumulator& pending, IdleSampling& sampling);
    DutyDue runHeldFrameDuty(PassAccumulator& pending);
    DutyDue runDisplayIdleDuty();
    DutyDue runObserverReportDuty(PassAccumulator& pending, std::uint32_t now);
    Wake waitForWork(DutyRound round, PassAccumulator& pending);
    void takeIdleSample(IdleSampling& sampling);
    void floodReader();
    void stopFloodReader(std::thread& reader);
    // Merges a pass into the pending results and calls the observer when it is due or urgent.
    void mergePass(PassAccumulator& pending, const DrainOutcome& outcome, std::uint32_t duration, bool urgent);
    void reportPending(PassAccumulator& pending, std::uint32_t now);
    void observe(const DrainOutcome& outcome, std::uint32_t parseMicroseconds);
    void signal();
    // A pass parsed output and lingers: the main loop hears of it now, within the observer's spacing.
    void offerParsedOutput();
    void outputWaiting() override { offerParsedOutput(); }
    // A flood pass still running: the main loop hears of its output when neither a report (the last
    // at `lastReport`) nor an offer reached it within the observer's spacing.
    void offerFloodOutput(std::uint32_t& lastOffer, std::uint32_t lastReport);
    bool quiet() const;
    // The process and directory samples the idle thread takes off the drain pass.
    enum class OffDrainSample : std::uint8_t { processes, directory };
    DrainOutcome takeOffDrainSample(OffDrainSample sample);
};

} // namespace Runtime
} // namespace Halcyrune
