/*
 * Reads, creates and replaces files through POSIX calls, and resolves symbolic links and open
 * descriptors to paths. A replacement first makes the parent directories, then fills, syncs and
 * closes a temporary file in the same directory, and only then renames it over the target, so a
 * failure before the rename costs no more than the temporary. Reads and writes cut off by EINTR
 * are repeated. The state shared between calls is the fault hook, which is asked at each step of
 * the replacement.
 */
#include "platform/Storage.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halcyrune::PAL {

namespace {

std::atomic<AtomicWriteFaultHook> faultHook{nullptr};

bool injectedFault(AtomicWriteStep step)
{
    const AtomicWriteFaultHook hook = faultHook.load(std::memory_order_acquire);
    if (hook && hook(step)) {
        // A definite errno is needed because the sync step reads it: a stale EINVAL there would
        // turn the injected failure into success.
        errno = EIO;
        return true;
    }
    return false;
}

std::string makeTempName(const std::string& prefix, const char* suffix)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds XOR process id: 5 and 3 give 6, printed as 0000000000000006. Sixteen digits and
    // the terminator fill the 17 bytes. Should a name already exist, O_EXCL makes the caller's
    // open fail instead of reusing that file.
    const auto mixed = static_cast<unsigned long>(static_cast<std::int64_t>(now.tv_nsec) ^
                                                  static_cast<std::int64_t>(getpid()));
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016lx", mixed);
    return prefix + digits + suffix;
}

// Reads until the wanted count or end of file, repeating interrupted reads. -1 on any other error.
long readFully(int descriptor, char* into, long wanted)
{
    long total = 0;
    while (total < wanted) {
        const ssize_t got = read(descriptor, into + total, static_cast<size_t>(wanted - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// The size of the file, counted by reading it through; -1 on error or at 2 GiB and beyond.
int measureFile(int descriptor)
{
    struct stat status {};
    // A shortcut for large regular files alone; smaller sizes are still counted, since files such
    // as those in /proc can report 0 and yet have content.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > INT_MAX)
        return -1;
    char scratch[4096];
    long long total = 0;
    for (;;) {
        const ssize_t got = read(descriptor, scratch, sizeof scratch);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            return static_cast<int>(total);
        total += got;
        if (total > INT_MAX)
            return -1;
    }
}

bool isDirectory(const char* path)
{
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// One level of mkdir -p: the path exists as a directory afterwards, or false.
bool ensureOneDirectory(const char* path)
{
    struct stat status {};
    if (stat(path, &status) == 0)
        return S_ISDIR(status.st_mode);
    if (errno != ENOENT)
        return false;
    if (mkdir(path, 0700) == 0)
        return true;
    // Someone else may have made it between our stat and mkdir.
    return errno == EEXIST && isDirectory(path);
}

bool writeAll(int descriptor, std::span<const std::byte> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Asked before each attempt, including one repeated after EINTR; with no bytes to write
        // the loop is skipped and this step is not asked about.
        if (injectedFault(AtomicWriteStep::write))
            return false;
        const ssize_t put = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

// Syncing the directory lets the rename itself last through a crash. A failure is ignored because
// the new file is already in place.
void syncDirectory(const std::string& directory)
{
    const int descriptor = open(directory.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    (void)fsync(descriptor);
    close(descriptor);
}

} // namespace

void setAtomicWriteFaultHook(AtomicWriteFaultHook hook) { faultHook.store(hook, std::memory_order_release); }

int storageReadFile(const char* path, void* buffer, int capacity)
{
    if (!path || !*path)
        return -1;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    int result;
    if (buffer && capacity > 0)
        result = static_cast<int>(readFully(descriptor, static_cast<char*>(buffer), capacity));
    else
        result = measureFile(descriptor);
    close(descriptor);
    return result;
}

bool storageEnsureDirectory(const char* path)
{
    if (!path || !*path)
        return false;
    std::string prefix;
    for (const char* at = path; *at; ++at) {
        prefix.push_back(*at);
        // Each slash ends a prefix to create: /a/b makes /a/ here and /a/b after the loop. The
        // length test skips a lone leading slash.
        if (*at == '/' && prefix.size() >= 2 && !ensureOneDirectory(prefix.c_str()))
            return false;
    }
    return ensureOneDirectory(path);
}

bool storageWriteAtomic(const char* path, std::span<const std::byte> bytes)
{
    if (!path || !*path)
        return false;
    const std::string target(path);
    std::string parent;
    const std::size_t slash = target.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        parent = target.substr(0, slash);
        if (!storageEnsureDirectory(parent.c_str()))
            return false;
    }

    const std::string temporary = makeTempName(target + ".", ".tmp");
    int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;

    bool ok = writeAll(descriptor, bytes);
    // The creation mode is filtered by the umask; the file must end up 0600 whatever it is.
    ok = ok && !injectedFault(AtomicWriteStep::changeMode) && fchmod(descriptor, 0600) == 0;
    if (ok && (injectedFault(AtomicWriteStep::sync) || fsync(descriptor) != 0))
        ok = errno == EINVAL; // the file system cannot sync: nothing more we can do
    if (ok) {
        // The real close runs even when a fault is injected, so the descriptor does not leak, and
        // setting it to -1 keeps the cleanup below from closing that number a second time.
        const bool closeFault = injectedFault(AtomicWriteStep::close);
        ok = close(descriptor) == 0 && !closeFault;
        descriptor = -1;
    }
    // rename replaces a symbolic link at path itself, not the file it leads to; a caller that
    // wants to keep the link can pass the result of storageLinkTarget instead.
    ok = ok && !injectedFault(AtomicWriteStep::rename) && rename(temporary.c_str(), path) == 0;
    if (!ok) {
        if (descriptor >= 0)
            close(descriptor);
        unlink(temporary.c_str());
        return false;
    }
    if (!parent.empty())
        syncDirectory(parent);
    return true;
}

std::string storageLinkTarget(const char* path)
{
    if (!path || !*path) {
        errno = ENOENT;
        return {};
    }
    constexpr int maximumLinks = 40; // as the kernel allows in one path lookup
    std::string current(path);
    // Forty links can be followed; the 41st pass is there to examine where the fortieth led, and
    // one more link ends in ELOOP.
    for (int links = 0; links <= maximumLinks; ++links) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0)
            return errno == ENOENT ? current : std::string();
        if (!S_ISLNK(status.st_mode))
            return current;
        char text[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), text, sizeof text);
        if (length < 0)
            return {};
        // A result that fills the buffer may have been cut short, so it counts as too long.
        if (length == 0 || static_cast<std::size_t>(length) == sizeof text) {
            errno = length == 0 ? ENOENT : ENAMETOOLONG;
            return {};
        }
        std::string next(text, static_cast<std::size_t>(length));
        // A relative text replaces the last component: /a/link holding b/c becomes /a/b/c. When
        // current has no slash, the text is used as it stands, relative to the working directory.
        const std::size_t slash = current.rfind('/');
        if (next.front() != '/' && slash != std::string::npos)
            next.insert(0, current, 0, slash + 1);
        current = std::move(next);
    }
    errno = ELOOP;
    return {};
}

int fileCanonicalPathForDescriptor(int descriptor, char* buffer, int capacity)
{
    if (capacity <= 0 || descriptor < 0 || !buffer)
        return -1;
    char linkName[64];
    const int nameLength = std::snprintf(linkName, sizeof linkName, "/proc/self/fd/%d", descriptor);
    if (nameLength < 1 || nameLength > 63)
        return -1;
    char resolved[4096];
    const ssize_t length = readlink(linkName, resolved, sizeof resolved);
    // At most 4095 bytes leave room for the terminator; a length of 4096 could also be a truncated
    // path.
    if (length < 1 || length > 4095)
        return -1;
    resolved[length] = '\0';

    // The link text of a deleted or renamed-over file still reads as a path; make sure it leads back.
    struct stat opened {};
    struct stat named {};
    if (fstat(descriptor, &opened) != 0 || stat(resolved, &named) != 0)
        return -1;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return -1;
    if (capacity < length + 1)
        return -1;
    std::memcpy(buffer, resolved, static_cast<std::size_t>(length) + 1);
    return static_cast<int>(length);
}

} // namespace Halcyrune::PAL
