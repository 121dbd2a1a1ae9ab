#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LoginRecords.h"
#include "platform/PTYLaunch.h"
#include "platform/PTYStream.h"

namespace Halcyrune::PAL {

namespace {

// Children that were hung up and whose reaper threads have not finished. Made on first use and
// never freed: detached reapers may still use it while the program exits.
struct PendingHangups {
    std::mutex mutex;
    std::set<std::int32_t> pids;

    static PendingHangups& shared()
    {
        static PendingHangups* instance = [] {
            auto* made = new PendingHangups;
            std::atexit(&PendingHangups::flushAtExit);
            return made;
        }();
        return *instance;
    }

    // A child hung up just before the program exits is killed rather than left behind.
    static void flushAtExit()
    {
        PendingHangups& pending = shared();
        std::lock_guard hold(pending.mutex);
        for (const std::int32_t pid : pending.pids) {
            ::kill(pid, SIGKILL);
            ::kill(-pid, SIGKILL);
        }
        pending.pids.clear();
    }

    // Reaps and forgets the pid in one step under the lock, so that the exit hook never signals a
    // pid that was already reaped and may have been handed to another process.
    bool reapNow(std::int32_t pid)
    {
        std::lock_guard hold(mutex);
        const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        if (result != pid && result >= 0)
            return false;
        pids.erase(pid);
        return true;
    }
};

void killAndReap(PendingHangups& pending, std::int32_t pid)
{
    ::kill(pid, SIGKILL);
    ::kill(-pid, SIGKILL);
    // Wait without reaping, so that the pid stays ours until reapNow takes it under the lock.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    pending.reapNow(pid);
}

void* reaperThread(void* argument)
{
    const auto pid = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(argument));
    PendingHangups& pending = PendingHangups::shared();
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (pending.reapNow(pid))
            return nullptr;
        ::usleep(1000);
    }
    killAndReap(pending, pid);
    return nullptr;
}

struct TransferredChild {
    std::int32_t pid;
    std::string loginRecordLine;
};

void* transferredChildThread(void* argument)
{
    std::unique_ptr<TransferredChild> transferred(static_cast<TransferredChild*>(argument));
    while (::waitpid(transferred->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!transferred->loginRecordLine.empty())
        unregisterLoginSession(transferred->loginRecordLine.c_str());
    return nullptr;
}

bool startDetachedThread(void* (*body)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, body, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// Leaves the child running and writes its DEAD_PROCESS record once it exits.
void reapTransferredChild(std::int32_t pid, std::string loginRecordLine)
{
    auto* transferred = new (std::nothrow) TransferredChild{pid, std::move(loginRecordLine)};
    if (transferred && startDetachedThread(&transferredChildThread, transferred))
        return;
    // Without a thread nobody could collect the status; the child is left to init when we exit.
    delete transferred;
}

} // namespace

void reapAfterHangup(std::int32_t pid)
{
    PendingHangups& pending = PendingHangups::shared();
    {
        std::lock_guard hold(pending.mutex);
        pending.pids.insert(pid);
    }
    if (!startDetachedThread(&reaperThread, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid))))
        killAndReap(pending, pid);
}

void hangUpAndReap(std::int32_t pid)
{
    ::kill(pid, SIGHUP);
    if (::waitpid(pid, nullptr, WNOHANG) != pid)
        reapAfterHangup(pid);
}

void pollChildExit(ChildProcessRecord& child)
{
    if (child.reaped.load() || child.pid.load() <= 0)
        return;
    std::lock_guard hold(child.waitMutex);
    const std::int32_t pid = child.pid.load();
    if (pid <= 0 || child.reaped.load())
        return;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return;
    const int low = status & 0x7f;
    const bool signaled = low != 0 && low != 0x7f;
    child.signaled = signaled;
    child.exitCode = signaled ? low : (low == 0 ? (status >> 8) & 0xff : 0);
    child.exited = true;
    child.pid = -1;
    child.reaped = true;
}

PTYStream::PTYStream(int master, std::shared_ptr<ChildProcessRecord> child)
    : descriptor(master), child(std::move(child))
{
}

PTYStream::~PTYStream()
{
    ChildProcessRecord& record = *child;
    std::lock_guard hold(record.waitMutex);
    const std::int32_t pid = record.pid.load();
    const bool running = pid > 0 && !record.reaped.load();
    const bool detach = closePolicy == ProcessClosePolicy::Detach && running;
    if (!detach && !loginRecordLine.empty())
        unregisterLoginSession(loginRecordLine.c_str());
    descriptor.closeHandle();
    if (running) {
        if (detach) {
            reapTransferredChild(pid, std::move(loginRecordLine));
        } else {
            ::kill(pid, SIGHUP);
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                record.reaped = true;
            else
                reapAfterHangup(pid);
        }
        record.pid = -1;
    }
}

ChildExit PTYStream::childExit() const
{
    return {child->exited.load(), child->signaled.load(), child->exitCode.load(), child->launchError};
}

bool PTYStream::childGone()
{
    pollChildExit(*child);
    return isReaped();
}

} // namespace Halcyrune::PAL
