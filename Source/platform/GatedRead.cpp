#include "platform/GatedRead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Storage.h"

namespace Halcyrune::PAL::POSIX {

namespace {

constexpr std::string_view deletionMarker = "tty-graphics-protocol";

struct TemporaryDirectories {
    // Canonical paths, links resolved.
    std::vector<std::string> resolved;
    // The lexically normal forms under which a path may name one: each resolved path, then the
    // directory as it was given.
    std::vector<std::string> accepted;
};

// Empty when the path is relative or holds "..": such paths are refused rather than resolved.
std::string lexicallyNormalAbsolutePath(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return {};
    std::string normal;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return {};
        normal += '/';
        normal += component;
    }
    return normal.empty() ? std::string("/") : normal;
}

void addSource(TemporaryDirectories& directories, const char* given)
{
    char resolved[PATH_MAX];
    if (!realpath(given, resolved) || !*resolved)
        return;
    const std::string normal = lexicallyNormalAbsolutePath(resolved);
    // The root directory would let everything through.
    if (normal.empty() || normal == "/")
        return;
    directories.resolved.emplace_back(resolved);
    directories.accepted.emplace_back(resolved);
    std::string givenNormal = lexicallyNormalAbsolutePath(given);
    if (!givenNormal.empty() && givenNormal != "/")
        directories.accepted.push_back(std::move(givenNormal));
}

// Built once, from the environment at the first gated read; later changes of TMPDIR are not seen.
const TemporaryDirectories& temporaryDirectories()
{
    static const TemporaryDirectories directories = [] {
        TemporaryDirectories built;
        const char* tmpdir = std::getenv("TMPDIR");
        if (tmpdir && *tmpdir)
            addSource(built, tmpdir);
        addSource(built, "/tmp");
        return built;
    }();
    return directories;
}

// Strictly inside: /tmp/x is inside /tmp; /tmp itself and /tmpfoo are not.
bool isInside(std::string_view path, std::string_view directory)
{
    return path.size() > directory.size() && path.starts_with(directory) && path[directory.size()] == '/';
}

bool insideAny(std::string_view path, const std::vector<std::string>& directories)
{
    for (const std::string& directory : directories)
        if (isInside(path, directory))
            return true;
    return false;
}

// Only the file's own name counts: a marker in a directory name would make every file below it deletable.
bool nameBearsMarker(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.find(deletionMarker) != std::string_view::npos;
}

// Reads until full or end of file; interrupted reads are repeated. stopWhenEmpty ends the read with
// what was read when the descriptor would block. -1 on any other error.
int readInto(int descriptor, std::byte* into, std::size_t wanted, bool stopWhenEmpty)
{
    std::size_t total = 0;
    while (total < wanted) {
        const ssize_t got = read(descriptor, into + total, wanted - total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (stopWhenEmpty && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return -1;
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<int>(total);
}

// Everything from the open on; the caller closes the descriptor.
int readOpenedGatedFile(int descriptor, const CapabilityGate& gate, std::span<std::byte> buffer,
                        GatedFileDisposition disposition, GatedFileIdentity* identity, GatedReadObserver observer,
                        void* context)
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    char canonical[4096];
    const int length = fileCanonicalPathForDescriptor(descriptor, canonical, sizeof canonical);
    if (length < 0)
        return -1;
    const std::string_view canonicalPath(canonical, static_cast<std::size_t>(length));

    const TemporaryDirectories& directories = temporaryDirectories();
    if (!insideAny(canonicalPath, directories.resolved))
        return -1;
    if (disposition == GatedFileDisposition::temporary && !nameBearsMarker(canonicalPath))
        return -1;
    if (!capabilityAllowed(gate, fileReadCapability, canonicalPath))
        return -1;
    if (observer)
        observer(context, canonical);

    const std::size_t wanted = std::min<std::size_t>(buffer.size(), INT_MAX);
    const int count = readInto(descriptor, buffer.data(), wanted, true);
    if (count < 0)
        return -1;

    if (identity && length > 0 && length <= 4095) {
        const std::size_t slash = canonicalPath.rfind('/');
        if (slash != std::string_view::npos && slash != 0 && slash != canonicalPath.size() - 1) {
            identity->canonicalPath.assign(canonicalPath);
            identity->directory.assign(canonicalPath.substr(0, slash));
            identity->baseName.assign(canonicalPath.substr(slash + 1));
            identity->device = static_cast<std::uint64_t>(status.st_dev);
            identity->inode = static_cast<std::uint64_t>(status.st_ino);
        }
    }
    return count;
}

bool validSharedMemoryName(const char* name)
{
    const std::size_t length = std::strlen(name);
    return length >= 2 && length <= 31 && name[0] == '/' && !std::strchr(name + 1, '/');
}

} // namespace

int readGatedFile(const CapabilityGate& gate, const char* path, std::span<std::byte> buffer,
                  GatedFileDisposition disposition, GatedFileIdentity* identity, GatedReadObserver observer,
                  void* context)
{
    if (!path || buffer.empty())
        return -1;
    const std::string normal = lexicallyNormalAbsolutePath(path);
    if (normal.empty() || !insideAny(normal, temporaryDirectories().accepted))
        return -1;
    // Non-blocking, so that a FIFO planted under the name cannot stall the caller in open.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return -1;
    const int result = readOpenedGatedFile(descriptor, gate, buffer, disposition, identity, observer, context);
    close(descriptor);
    return result;
}

int readGatedSharedMemory(const CapabilityGate& gate, const char* name, std::span<std::byte> buffer,
                          SharedMemoryDisposition disposition)
{
    if (!name || !validSharedMemoryName(name) || buffer.empty())
        return -1;
    if (!capabilityAllowed(gate, fileReadCapability, name))
        return -1;
    // Non-blocking, and regular objects only: a FIFO put in the shared-memory directory would
    // otherwise block this thread in open or read for good.
    const int descriptor = shm_open(name, O_RDONLY | O_NONBLOCK, 0);
    if (descriptor < 0)
        return -1;
    (void)fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    struct stat status {};
    int count = -1;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0) {
        const auto size = static_cast<std::uint64_t>(status.st_size);
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>({buffer.size(), size, INT_MAX}));
        count = readInto(descriptor, buffer.data(), wanted, false);
    }
    close(descriptor);
    if (count >= 0 && disposition == SharedMemoryDisposition::unlinkAfterRead)
        shm_unlink(name);
    return count;
}

void verifiedUnlink(const GatedFileIdentity& identity)
{
    if (identity.canonicalPath.empty() || identity.baseName.empty())
        return;
    // The three texts must describe one path, or the checks below would vouch for another file.
    if (identity.canonicalPath.size() != identity.directory.size() + 1 + identity.baseName.size() ||
        !identity.canonicalPath.starts_with(identity.directory) ||
        !identity.canonicalPath.ends_with("/" + identity.baseName))
        return;
    if (!insideAny(identity.canonicalPath, temporaryDirectories().resolved) ||
        !nameBearsMarker(identity.canonicalPath))
        return;
    // Act relative to the directory opened once, so that a file swapped or a directory replaced by a
    // link after the read is never removed in its place.
    const int directory = open(identity.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return;
    struct stat status {};
    if (fstatat(directory, identity.baseName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_dev) == identity.device &&
        static_cast<std::uint64_t>(status.st_ino) == identity.inode)
        unlinkat(directory, identity.baseName.c_str(), 0);
    close(directory);
}

} // namespace Halcyrune::PAL::POSIX
