/*
 * Answers questions about the login user and the machine from the C library and the passwd
 * database, and adjusts how the calling thread is scheduled. The buffer getters find a string,
 * then pass it to copyText, which decides whether it fits. The lock factory builds its mutex in
 * steps and gives null when one it tests fails.
 */
#include "platform/SystemFacts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Halcyrune::PAL {

namespace {

std::int32_t copyText(std::string_view text, char* buffer, std::int32_t size)
{
    // A size of 10 holds nine characters and the NUL. An empty text counts as unknown.
    if (!buffer || size <= 0 || text.empty() || text.size() > static_cast<std::size_t>(size) - 1)
        return -1;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<std::int32_t>(text.size());
}

std::string_view passwdField(char* passwd::*field)
{
    // getpwuid returns storage that a later call may overwrite, so the view must be copied at
    // once, as the getters here do.
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !(entry->*field))
        return {};
    return entry->*field;
}

class POSIXPriorityInheritingLock final : public PriorityInheritingLock {
public:
    ~POSIXPriorityInheritingLock() override
    {
        // Destroying a mutex that was never initialised is undefined, and the factory also deletes
        // locks whose pthread_mutex_init failed.
        if (initialised)
            pthread_mutex_destroy(&mutex);
    }
    void lock() override { pthread_mutex_lock(&mutex); }
    void unlock() override { pthread_mutex_unlock(&mutex); }

    pthread_mutex_t mutex;
    bool initialised = false;
};

} // namespace

std::int32_t systemLoginShellPath(char* buffer, std::int32_t size)
{
    if (!buffer || size <= 0)
        return -1;
    return copyText(passwdField(&passwd::pw_shell), buffer, size);
}

std::int32_t systemLoginUserName(char* buffer, std::int32_t size)
{
    if (!buffer || size <= 0)
        return -1;
    return copyText(passwdField(&passwd::pw_name), buffer, size);
}

std::int32_t systemHomeDirectory(char* buffer, std::int32_t size)
{
    if (!buffer || size <= 0)
        return -1;
    const char* home = std::getenv("HOME");
    if (home && *home)
        return copyText(home, buffer, size);
    return copyText(passwdField(&passwd::pw_dir), buffer, size);
}

std::string systemHostName()
{
    char name[256] = {};
    // A name that was cut may lack its NUL, so a missing NUL counts as failure.
    if (::gethostname(name, sizeof name) != 0 || !std::memchr(name, '\0', sizeof name))
        return {};
    return name;
}

std::int32_t schedulerYield() { return ::sched_yield(); }

void raiseCurrentThreadToInteractivePriority() {}

std::int32_t lowerCurrentThreadToUtilityPriority()
{
    // getpriority may rightly return -1, so only errno tells an error apart.
    errno = 0;
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0)
        return nice;
    // A nice value of 12 would give 22 and becomes 19.
    return ::setpriority(PRIO_PROCESS, thread, nice + 10 > 19 ? 19 : nice + 10);
}

std::unique_ptr<PriorityInheritingLock> makePriorityInheritingLock()
{
    std::unique_ptr<POSIXPriorityInheritingLock> lock(new (std::nothrow) POSIXPriorityInheritingLock);
    if (!lock)
        return nullptr;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return nullptr;
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    lock->initialised = pthread_mutex_init(&lock->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!lock->initialised)
        return nullptr;
    return lock;
}

} // namespace Halcyrune::PAL
