#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/OutputQueue.h"
#include "platform/ProcessFacts.h"
#include "platform/Stream.h"

namespace Halcyrune::PAL {

// What the child's environment says about the terminal. Empty texts take the defaults.
struct TerminalIdentity {
    std::string_view terminalName;   // TERM; at most 63 bytes; empty: HALCYRUNE_TERM, else xterm-256color
    std::string_view programName;    // TERM_PROGRAM; at most 63 bytes
    std::string_view programVersion; // TERM_PROGRAM_VERSION; at most 31 bytes
};

struct PTYLaunchOptions {
    // At most 1023 bytes; empty or unusable means the child starts in HOME.
    std::string_view workingDirectory;
    // 0: add LC_CTYPE=C.UTF-8 unless a locale is inherited; 1: never; 2: always, dropping LC_ALL.
    std::uint32_t localePolicy = 0;
    TerminalIdentity identity;
    // 0: argument zero becomes "-" and the program's last path component, as for a login shell.
    std::uint32_t keepArgumentZero = 0;
    // 0: a USER_PROCESS login record is written for the terminal.
    std::uint32_t skipLoginRecord = 0;
    // NAME=value entries placed before the inherited environment, replacing inherited entries of
    // the same name. At most 128.
    std::span<const std::string> environment;
    // 1: NO_COLOR, CLICOLOR, CLICOLOR_FORCE and FORCE_COLOR are not inherited.
    std::uint32_t dropColorOverrides = 0;
    std::uint32_t fileCreationMask = 0;
    bool setFileCreationMask = false;
    // The size the terminal has before the program runs, so that a program asking at once sees it;
    // 0 columns or rows: none yet.
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t widthPixels = 0;
    std::int32_t heightPixels = 0;
};

inline constexpr std::string_view defaultCharacterLocaleEnvironment = "LC_CTYPE=C.UTF-8";

// The facts about one child, shared by a stream and its duplicates so that an exit seen by one is
// seen by all.
struct ChildProcessRecord {
    std::atomic<std::int32_t> pid{-1}; // -1 once reaped or released
    std::atomic<bool> reaped{false};   // never signal or wait for the pid again
    std::atomic<bool> exited{false};   // the status below was collected
    std::atomic<bool> signaled{false};
    std::atomic<std::int32_t> exitCode{0}; // exit status, or the signal number when signaled
    std::int32_t launchError = 0; // errno of the program's failed start; 0 when it started (set before sharing)
    // Held around every wait for and signal to the pid, so that exactly one waiter collects the
    // status and no one acts on the pid after it was reaped (it may belong to someone else by then).
    std::mutex waitMutex;
};

// Collects the child's exit without blocking when it has ended.
void pollChildExit(ChildProcessRecord& child);

struct ChildExit {
    bool exited = false;
    bool signaled = false;
    std::int32_t exitCode = 0;
    std::int32_t launchError = 0; // errno of a program that could not be started at all
};

enum class ProcessClosePolicy : std::int32_t {
    HangUp = 0, // destroying the stream hangs the child up and reaps it
    Detach = 1, // the child runs on; a detached thread waits for its exit
};

// The master side of one pseudo-terminal and its child program.
class PTYStream final : public Stream, public ProcessFacts {
public:
    PTYStream(int master, std::shared_ptr<ChildProcessRecord> child);
    PTYStream(const PTYStream&) = delete;
    PTYStream& operator=(const PTYStream&) = delete;
    // Ends the child as the close policy says; never blocks.
    ~PTYStream() override;

    std::int32_t read(std::span<std::uint8_t> buffer) override;
    // One immediate write that bypasses the queue.
    std::int32_t write(std::span<const std::uint8_t> bytes) override;
    std::int32_t writeAll(std::span<const std::uint8_t> bytes) override;
    bool drainPendingWrite() override;
    bool hasPendingWrite() override;
    std::uint64_t pendingWriteBytes() override;
    std::int32_t lastError() const override;

    std::optional<OutputQueue::Unwritten> copyPendingWrite();
    bool restorePendingWrite(OutputQueue::Unwritten& unwritten);
    // Absent for owner 0.
    std::optional<std::int32_t> writeAllOwned(std::uint64_t owner, std::span<const std::uint8_t> bytes);
    std::optional<std::uint64_t> discardPendingWrite(std::uint64_t owner);
    std::optional<std::uint64_t> pendingOwnedWriteBytes(std::uint64_t owner);
    // Replaces the owner's unwritten bytes by at most 12 others.
    bool repairPendingWrite(std::uint64_t owner, std::span<const std::uint8_t> bytes);
    void setWindowSize(std::int32_t columns, std::int32_t rows, std::int32_t widthPixels,
                       std::int32_t heightPixels) override;
    // Also signals SIGWINCH to expectedGroup when it still holds the foreground, size change or not.
    void reassertWindowSize(std::int32_t columns, std::int32_t rows, std::int32_t widthPixels,
                            std::int32_t heightPixels, std::int32_t expectedGroup) override;
    ChildExit childExit() const;
    void setProcessClosePolicy(ProcessClosePolicy policy) { closePolicy = policy; }
    int fileDescriptor() const { return descriptor.descriptor; }
    // A byte stream over a duplicate of the master for the reading thread; empty on failure.
    std::unique_ptr<ByteStream> duplicateAsPollableStream();
    ProcessFacts& process() { return *this; }

    std::string foregroundName() override;
    bool foregroundIsShell() override;
    std::optional<std::int32_t> foregroundProcessGroup() override;
    void setTreeChangeNotifier(bool (*notify)(void*), void* context, void (*release)(void*)) override;
    bool deliversTreeEdges() const override { return false; }
    std::string foregroundChildren() override;
    std::optional<LineDiscipline> lineDiscipline() override;
    void observeProcesses(std::span<const std::int32_t>) override {}
    std::string foregroundCurrentDirectory() override;
    std::string ttyName() override;
    bool hasRunningChild() override;
    std::int32_t gatherProcesses(std::span<Process::Record> records) override;
    bool sendSignalToProcessGroup(std::int32_t group, std::int32_t signal) override;

    // 0 when everything was written or queued; -2 when the queue has no room for the whole write
    // (nothing of it was written).
    std::int32_t writeAllForOwner(std::span<const std::uint8_t> bytes, std::uint64_t owner);

    UnixFileDescriptor descriptor; // the master, non-blocking
    std::shared_ptr<ChildProcessRecord> child;
    ProcessClosePolicy closePolicy = ProcessClosePolicy::HangUp;
    // The shell found behind a session leader named "login", once found.
    std::atomic<std::int32_t> loginShellChild{0};
    std::string loginRecordLine; // the terminal path of our USER_PROCESS record, if any
    std::atomic<std::int32_t> errorCode{0};
    bool hungUp = false;
    std::uint32_t wouldBlockReads = 0;
    // The letter of a signal character whose "^" echo the next reads mark with a CAN in front.
    std::atomic<std::uint8_t> pendingEchoLetter{0};
    std::atomic<std::uint8_t> echoWaitReads{0};
    std::mutex queueMutex;
    std::unique_ptr<OutputQueue> outputQueue;

private:
    bool isReaped() const { return child->reaped.load(); }
    bool childGone();
    // The child's pid, else the terminal's session id; 0 when neither is known.
    std::int32_t sessionLeaderPid() const;
    // What reader says of the foreground group's leader, else of the session leader.
    std::string foregroundFact(std::string (*reader)(std::int32_t pid));
};

// Spawns arguments[0] (searched on PATH when it holds no "/") on a new pseudo-terminal. Returns
// once the child has executed its program or exited (status 127 when nothing could be executed);
// empty when the request is refused or the terminal cannot be made.
std::unique_ptr<PTYStream> openPTY(std::span<const std::string> arguments, const PTYLaunchOptions& options);

} // namespace Halcyrune::PAL
