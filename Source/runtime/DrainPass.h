#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace PAL {
class ProcessFacts;
class Stream;
} // namespace PAL

namespace Runtime {

// How one drain pass reads and parses.
struct DrainPassPolicy {
    // How long the pass keeps reading once the stream would block: up to 4 x lingerFactor busy-waits
    // of 100 ns and 28 x lingerFactor yields between reads. 0 ends the pass at the first would-block.
    // Parsed output is offered to the owner as the linger starts, not when it ends.
    std::uint8_t lingerFactor = 1;
    // The most bytes parsed per hold of the model lock; below 2 counts as 1.
    std::int32_t biteBytes = 4096;
    // The most bytes one pass reads; 0 or less reads nothing.
    std::int32_t maxBytes = std::numeric_limits<std::int32_t>::max();
    std::uint32_t timeBudgetMicroseconds = 0; // 0: none
};

// Why a pass ended.
enum class DrainPassEnd : std::uint8_t {
    streamIdle = 0,    // the stream returned 0 or a status without a meaning here
    wouldBlock = 1,    // everything available was read
    byteBudget = 2,
    timeBudget = 3,
    cutByOwner = 4,    // the owner kept the rest of a chunk from the parser (a file transfer)
    streamClosed = 5,  // end of file, hang-up, not open, child reaped, or a read error
};

// How a pass waits before reading again after a would-block.
enum class LingerPause : std::uint8_t {
    busyWait = 0, // 100 ns on the steady clock
    yield = 1,    // the processor, once
};

// Why a frame became publishable.
enum class SyncFrameReason : std::uint32_t {
    syncUpdateEnded = 0,
    outputQuiet = 1,
    byteBudget = 2,
    settled = 3,
    forced = 4,
};

// What runDrainPass did.
struct DrainPassResult {
    std::uint32_t bytes = 0; // taken from the stream; a chunk the owner cut counts whole
    DrainPassEnd end = DrainPassEnd::streamIdle;
    bool drained = false;
    bool closed = false;
    bool failed = false;
    std::uint32_t error = 0; // the stream's error number after a read error
    std::int32_t lastStatus = 0;
};

// The pass's hold on the model: the lock, frame pacing and the pass's time budget.
class DrainHost {
public:
    virtual ~DrainHost() = default;
    virtual void lockModel() = 0;
    virtual void unlockModel() = 0;
    // A frame became publishable; called with the model lock held.
    virtual void onSyncFrameReadyLocked(SyncFrameReason reason) = 0;
    virtual std::uint32_t frameIntervalMicroseconds() const = 0;   // 0: frames are not paced
    virtual std::uint32_t drainPassIntervalMicroseconds() const = 0; // 0: no time budget
};

// Holds the model lock through a host for one scope.
class HostLock {
public:
    explicit HostLock(DrainHost& host) : m_host(host) { m_host.lockModel(); }
    ~HostLock() { m_host.unlockModel(); }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    DrainHost& m_host;
};

// The hooks a pass calls; the runtime supplies its own, tests record them.
class DrainPassOwner {
public:
    virtual ~DrainPassOwner() = default;
    // Negative: parse the whole chunk; n >= 0: parse its first n bytes and end the pass.
    virtual std::int32_t judgeRead(std::span<const std::uint8_t> chunk) = 0;
    // The first bite of a chunk is about to be parsed (only in passes with a time budget).
    virtual void noteParseBegin() = 0;
    // The parser stopped early so that its replies can be written.
    virtual void flushReplies() = 0;
    // The parser stopped right after a synchronized update ended.
    virtual void noteSyncClear() = 0;
    // That update ended inside a chunk: publish a frame if the screen is coherent.
    virtual void publishMidReadSyncFrame(DrainHost& host) = 0;
    virtual void noteReadBegin() {}
    // The pass is about to wait before reading again.
    virtual void noteLingerPause(LingerPause) {}
    // What was read so far is parsed and the stream would block: the pass lingers for more, but
    // what it has can be shown now rather than a linger later.
    virtual void offerParsedOutput() {}
};

// Reads what the stream holds and parses it into the terminal in bites, each under the model
// lock taken through the host. facts are handed to the parser with every bite (may be null).
DrainPassResult runDrainPass(Terminal& terminal, PAL::Stream& stream, DrainHost& host, DrainPassOwner& owner,
                             const DrainPassPolicy& policy, PAL::ProcessFacts* facts = nullptr);

// VT::processBytesUpToSyncClear under the model lock, which the caller holds through the host: a
// picture the bytes finish is decoded with the lock given back (the window meanwhile draws and reads
// the pane as it was before the picture), then stored and placed under the lock again before this
// returns, so nothing after it is parsed before it is placed.
std::int32_t parseHeldUpToSyncClear(Terminal& terminal, DrainHost& host, std::string_view text, bool* syncCleared,
                                    PAL::ProcessFacts* facts);

// Parses bytes in bites of at most bite bytes, taking the lock through the host for each and
// stopping where the parser asks for replies to be written or a frame to be offered.
void parseInBites(Terminal& terminal, DrainHost& host, DrainPassOwner& owner, std::span<const std::uint8_t> bytes,
                  std::int32_t bite, bool noteParseBegin, PAL::ProcessFacts* facts);

} // namespace Runtime
} // namespace Halcyrune
