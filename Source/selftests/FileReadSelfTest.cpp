// "--smoke-fileread": the pane's file reader as graphics transmissions reach it, wired the way a real pane
// is: a file read locally and refused to a remote origin, a symbolic link refused, a temporary file and a
// shared-memory object each read and then removed, a shared-memory read bounded by its buffer.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/Window.h"
#include "vt/Capabilities.h"
#include "vt/Clients.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace FileReadCheck {

constexpr std::string_view content = "PIXELS";
// The length of "PIXELS". The two must change together, since the file, the shared-memory object
// and the array sizes all use this number.
constexpr std::int32_t contentSize = 6;
// The reader deletes only temporary files whose names carry the transmission protocol's marker.
constexpr char const* fixtureName = "/halcyrune-smoke-fileread-tty-graphics-protocol";
// POSIX asks for a leading slash in a portable shared-memory name.
constexpr char const* sharedMemoryName = "/halcyrune-smoke-shm";

// The origin stays in force until the next call, so the blocks that act as a child program put
// trusted back afterwards.
void setOrigin(Terminal& terminal, CapabilityOrigin origin)
{
    terminal.capabilityOrigin = static_cast<std::uint8_t>(origin);
}

// The length must match exactly, so a short read and a negative refusal both fail. The buffer's
// size is checked before memcmp, which would otherwise read past its end.
bool holds(std::span<std::uint8_t const> buffer, std::int32_t read, std::string_view expected)
{
    return read == static_cast<std::int32_t>(expected.size()) && buffer.size() >= expected.size()
        && std::memcmp(buffer.data(), expected.data(), expected.size()) == 0;
}

// Creates the shared-memory object holding the content; false when it cannot be made or sized.
bool stageSharedMemory()
{
    // Removes an object left by an earlier run. The result is ignored, because usually there is
    // none.
    shm_unlink(sharedMemoryName);
    int const descriptor = shm_open(sharedMemoryName, O_CREAT | O_RDWR, 0600);
    if (descriptor < 0)
        return false;
    // A new object has length zero. It must get its size before the write through the mapping,
    // since touching pages beyond the end raises SIGBUS.
    if (ftruncate(descriptor, contentSize) != 0) {
        close(descriptor);
        return false;
    }
    void* const mapped = mmap(nullptr, contentSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped != MAP_FAILED) {
        std::memcpy(mapped, content.data(), content.size());
        munmap(mapped, contentSize);
    }
    // The object outlives the descriptor and the mapping; it stays until shm_unlink removes its
    // name.
    close(descriptor);
    return true;
}

bool sharedMemoryExists()
{
    // Opened without O_CREAT, so that looking for the object cannot create it.
    int const descriptor = shm_open(sharedMemoryName, O_RDONLY, 0);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

// The order of the reads matters: those that keep their source come first, and the ones that
// remove the file or the object come last in their group.
int run(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal) {
        std::fputs("smoke-fileread: FAILED \u2014 no term\n", call.err);
        return selfTestFailed;
    }
    Linux::wirePaneClients(*Linux::activePane(), *terminal);
    setOrigin(*terminal, CapabilityOrigin::trusted);
    // Borrowed: the terminal owns the client, so the pointer is used only until the client is
    // uninstalled near the end.
    FileReadClient* const client = terminal->fileReadClient.get();
    if (!client) {
        std::fputs("smoke-fileread: FAILED \u2014 wirePaneClients left no file-read client\n", call.err);
        return selfTestFailed;
    }

    // The fixture name brings its own leading slash, so it can be appended to the directory as it
    // is.
    std::string const path = std::string(g_get_tmp_dir()) + fixtureName;
    unlink(path.c_str());
    if (!g_file_set_contents(path.c_str(), content.data(), contentSize, nullptr)) {
        std::fprintf(call.err, "smoke-fileread: FAILED \u2014 could not write the fixture at %s\n", path.c_str());
        return selfTestFailed;
    }

    int failures = 0;
    auto const fail = [&](char const* description) {
        std::fprintf(call.err, "smoke-fileread: FAILED \u2014 %s\n", description);
        ++failures;
    };
    // Larger than the content, so that the count returned shows the length of the file and not
    // that of the buffer.
    std::array<std::uint8_t, 64> buffer {};

    // The second argument tells whether the file is to be removed after reading; false keeps it
    // for the reads that follow.
    std::int32_t const local = client->readFile(path.c_str(), false, buffer.data(), std::int32_t(buffer.size()));
    std::fprintf(call.out, "  local origin, t=f: %d byte(s)\n", local);
    if (!holds(buffer, local, content))
        fail("the wired client did not return the file's bytes");

    // Path and arguments stay the same and only the origin changes, so a refusal here can only
    // come from the origin.
    setOrigin(*terminal, CapabilityOrigin::childProgram);
    buffer.fill(0);
    std::int32_t const remote = client->readFile(path.c_str(), false, buffer.data(), std::int32_t(buffer.size()));
    std::fprintf(call.out, "  remote origin:     %d\n", remote);
    // A refusal is a negative result; even zero bytes would count as served.
    if (remote >= 0)
        fail("a Remote origin was served");
    setOrigin(*terminal, CapabilityOrigin::trusted);

    // The link leads to the file that was just read successfully, with the origin trusted again,
    // so only the link itself can be the reason for a refusal.
    std::string const link = path + "-link";
    unlink(link.c_str());
    // A link that cannot be made counts as a failed check, not as a skipped one.
    if (symlink(path.c_str(), link.c_str()) != 0) {
        fail("could not plant the symlink fixture");
    } else {
        buffer.fill(0);
        std::int32_t const linked = client->readFile(link.c_str(), false, buffer.data(), std::int32_t(buffer.size()));
        std::fprintf(call.out, "  through a symlink: %d\n", linked);
        if (linked >= 0)
            fail("a symlinked name was followed");
        unlink(link.c_str());
    }

    buffer.fill(0);
    std::int32_t const temporary = client->readFile(path.c_str(), true, buffer.data(), std::int32_t(buffer.size()));
    // Looked up right after the read, because both halves count: all 6 bytes returned and the file
    // gone.
    bool const kept = access(path.c_str(), F_OK) == 0;
    std::fprintf(call.out, "  t=t: %d byte(s), file %s\n", temporary, kept ? "kept" : "removed");
    if (kept || temporary != contentSize)
        fail("t=t did not read then remove its temp file");
    // Cleans up in case the reader kept the file; otherwise the call fails and its result is
    // ignored.
    unlink(path.c_str());

    if (!client->supportsSharedMemoryTransport())
        fail("the shared-memory transport reports itself unsupported");

    if (!stageSharedMemory()) {
        fail("could not stage a shared-memory fixture");
    } else {
        std::array<std::uint8_t, contentSize> whole {};
        std::int32_t const read = client->readSharedMemory(sharedMemoryName, false, whole.data(), contentSize);
        std::fprintf(call.out, "  t=s: %d byte(s)\n", read);
        if (!holds(whole, read, content))
            fail("the shared-memory read did not return the object's bytes");

        // Half the size of the object: the read must return 3 and the bytes "PIX".
        std::array<std::uint8_t, 3> part {};
        std::int32_t const bounded = client->readSharedMemory(sharedMemoryName, false, part.data(), 3);
        std::fprintf(call.out, "  t=s into a 3-byte buffer: %d\n", bounded);
        if (!holds(part, bounded, content.substr(0, 3)))
            fail("the shared-memory read was not bounded by the buffer");

        // The same request as the first shared-memory read, from the other origin. It comes before
        // the unlinking read, so a missing object cannot pass for a refusal.
        setOrigin(*terminal, CapabilityOrigin::childProgram);
        whole.fill(0);
        std::int32_t const remoteShared
            = client->readSharedMemory(sharedMemoryName, false, whole.data(), contentSize);
        std::fprintf(call.out, "  t=s remote origin: %d\n", remoteShared);
        if (remoteShared >= 0)
            fail("a Remote origin was served over shared memory");
        setOrigin(*terminal, CapabilityOrigin::trusted);

        whole.fill(0);
        // Last of the group, as it removes the object the other reads depend on.
        std::int32_t const unlinked = client->readSharedMemory(sharedMemoryName, true, whole.data(), contentSize);
        bool const objectKept = sharedMemoryExists();
        std::fprintf(call.out, "  t=s with unlink: %d byte(s), object %s\n", unlinked, objectKept ? "kept" : "removed");
        if (objectKept || unlinked != contentSize)
            fail("the unlink flag did not remove the object");
    }
    // Runs on every path to this point, also when staging failed or the object is already gone.
    shm_unlink(sharedMemoryName);
    // Takes off the file reader and the policy again, so that the terminal does not keep them
    // after the test. The client pointer above must not be used from here on.
    installClient(*terminal, static_cast<FileReadClient*>(nullptr));
    installClient(*terminal, static_cast<CapabilityPolicy*>(nullptr));

    if (failures > 0) {
        std::fprintf(call.err, "smoke-fileread: FAILED \u2014 %d check(s)\n", failures);
        return selfTestFailed;
    }
    std::fputs("smoke-fileread: PASS (t=f wired and gated, symlink refused, t=t and t=s each read then removed)\n",
               call.out);
    return selfTestPassed;
}

} // namespace FileReadCheck

int runSmokeFileRead(ModeCall const& call)
{
    return FileReadCheck::run(call);
}

} // namespace Halcyrune::App
