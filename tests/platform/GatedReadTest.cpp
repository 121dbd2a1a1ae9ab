/*
 * Exercises reading files and shared memory through a capability gate, and the later removal of a
 * file that was read. The fixture joins a scratch directory, a policy that records its calls and a
 * callback that records reported paths, so a test can tell a refusal before the policy was asked
 * from one after it. A successful file read can fill an identity, which verifiedUnlink() compares
 * with what is on disk before it removes anything. Tests that need another TMPDIR run in child
 * processes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/FileFixtures.h"
#include "platform/GatedRead.h"

using namespace Halcyrune;
using namespace Halcyrune::PAL::POSIX;
using Testing::exists;
using Testing::writeFile;

namespace {

// Stands in for the user's policy: it gives the same settable answer to every question and logs
// what was asked.
struct RecordingPolicy : PAL::CapabilityChecker {
    struct Call {
        std::uint32_t capability;
        std::uint8_t origin;
        std::string detail;
    };
    int decision = 1;
    std::vector<Call> calls;

    int check(std::uint32_t capability, std::uint8_t origin, std::string_view detail) override
    {
        // The detail arrives as a view, so it is copied to remain valid after the call.
        calls.push_back({capability, origin, std::string(detail)});
        return decision;
    }
};

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath resolves links and dots and fails on a path that does not exist, which comes back
    // as an empty text.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool insideTemporaryDirectory(const std::string& path)
{
    std::vector<std::string> roots{canonical("/tmp")};
    // A TMPDIR of "/" is left out, just as the gate is expected to ignore it.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir && canonical(tmpdir) != "/")
        roots.push_back(canonical(tmpdir));
    const std::string resolved = canonical(path);
    for (const std::string& root : roots)
        if (!root.empty() && resolved.starts_with(root + "/"))
            return true;
    return false;
}

// A directory that is not inside any temporary directory, for files the gate must refuse.
std::string outsideBase()
{
    for (const char* candidate : {"/dev/shm", "/var/tmp"})
        if (exists(candidate) && !insideTemporaryDirectory(std::string(candidate) + "/x"))
            return candidate;
    // On this empty result the callers skip whatever needs such a directory.
    return {};
}

// A refused read, with count -1, gives an empty text just like an empty file. Tests that care
// about the difference compare the count itself.
std::string text(std::span<const std::byte> bytes, int count)
{
    return count < 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes.data()), count);
}

// The context is the fixture's observed vector, which read() passes along with this function.
void recordPath(void* context, const char* path) { static_cast<std::vector<std::string>*>(context)->push_back(path); }

class GatedRead : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        // The gate reports canonical paths, and /tmp may itself be a link, so expected paths are
        // built from this root and not from scratch.path().
        root = canonical(scratch.path());
        policy.decision = 1;
    }
    std::string at(const std::string& name) const { return scratch / name; }

    // Returns the number of bytes read or -1. Each call goes through the recording callback, so
    // observed lists the paths reported so far.
    int read(const std::string& path, GatedFileDisposition disposition = GatedFileDisposition::keep,
             GatedFileIdentity* identity = nullptr)
    {
        return readGatedFile(gate, path.c_str(), buffer, disposition, identity, recordPath, &observed);
    }

    Testing::ScratchDirectory scratch{"/tmp"};
    std::string root;
    RecordingPolicy policy;
    // The 2 is the origin that the policy must receive unchanged with each question.
    PAL::CapabilityGate gate{&policy, 2};
    // Must be declared before buffer, which is initialized from it, and must not be resized, or
    // buffer would point to freed memory.
    std::vector<std::byte> storage = std::vector<std::byte>(64);
    std::span<std::byte> buffer{storage};
    std::vector<std::string> observed;
};

} // namespace

TEST_F(GatedRead, ReadsATemporaryFileWithConsent)
{
    ASSERT_TRUE(writeFile(at("image.png"), "pixels"));
    GatedFileIdentity identity;
    EXPECT_EQ(text(buffer, read(at("image.png"), GatedFileDisposition::keep, &identity)), "pixels");

    const std::string expected = root + "/image.png";
    // One read asks the policy once, and both the policy and the callback get the canonical path
    // instead of the one passed in.
    ASSERT_EQ(policy.calls.size(), 1u);
    EXPECT_EQ(policy.calls[0].capability, 38u);
    EXPECT_EQ(policy.calls[0].origin, 2);
    EXPECT_EQ(policy.calls[0].detail, expected);
    EXPECT_EQ(observed, std::vector<std::string>{expected});

    struct stat status {};
    ASSERT_EQ(stat(at("image.png").c_str(), &status), 0);
    EXPECT_EQ(identity.canonicalPath, expected);
    EXPECT_EQ(identity.directory, root);
    EXPECT_EQ(identity.baseName, "image.png");
    // Device and inode together name the file itself, whatever its path, and verifiedUnlink()
    // relies on them later.
    EXPECT_EQ(identity.device, status.st_dev);
    EXPECT_EQ(identity.inode, status.st_ino);
    EXPECT_TRUE(exists(at("image.png")));

    // Lexically untidy names of the same file are fine.
    EXPECT_EQ(text(buffer, read(scratch.path() + "/./image.png")), "pixels");
}

TEST_F(GatedRead, FileLargerThanBufferFillsIt)
{
    ASSERT_TRUE(writeFile(at("big"), std::string(100, 'z')));
    // The file has 100 bytes and the buffer 64. A file that is too large is cut off and not
    // refused, so a full buffer may mean that more was there.
    EXPECT_EQ(read(at("big")), 64);
    ASSERT_TRUE(writeFile(at("empty"), ""));
    // An empty file counts as a successful read of 0 bytes, distinct from -1.
    EXPECT_EQ(read(at("empty")), 0);
}

TEST_F(GatedRead, RefusedPathsAreNeverRead)
{
    const std::string outside = outsideBase();
    if (outside.empty())
        GTEST_SKIP() << "no directory outside the temporary directories to test with";
    Testing::ScratchDirectory elsewhere(outside);
    ASSERT_TRUE(elsewhere.ok());
    ASSERT_TRUE(writeFile(elsewhere / "secret", "secret"));
    ASSERT_TRUE(writeFile(at("real"), "data"));
    // This link leads to a regular file in the same temporary directory, so the refusal below is
    // due to the link alone.
    ASSERT_EQ(symlink(at("real").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), at("dirlink").c_str()), 0);
    // An ordinary open of a FIFO for reading waits for a writer, so a gate that did this would
    // hang the test.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = at("socket");
    // sun_path is a small fixed array, and the copy below also needs room for the terminating
    // zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind() is what creates the socket file. Nothing has to listen on it.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // substr(5) cuts off "/tmp/". The second path therefore lacks only the leading slash, and the
    // third leaves the scratch directory through ".." and returns to the very same file, yet is
    // refused all the same. "/tmpfoo/real" shares only its first letters with a temporary
    // directory, and "dirlink" leads out of one.
    const std::string refused[] = {
        "relative/path",
        "tmp/" + scratch.path().substr(5) + "/real",
        scratch.path() + "/../" + scratch.path().substr(5) + "/real",
        elsewhere / "secret",
        "/tmp",
        "/tmpfoo/real",
        at("link"),
        at("dirlink") + "/secret",
        at("fifo"),
        at("dir"),
        at("socket"),
        at("missing"),
        "",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path), -1);
    }
    close(listener);
    // These refusals come before consent is sought, so the user is not asked about a path that
    // could not be read anyway.
    EXPECT_TRUE(policy.calls.empty());
    EXPECT_TRUE(observed.empty());
    // A null path and an empty buffer are refused as well, the latter even though the file itself
    // is acceptable.
    EXPECT_EQ(readGatedFile(gate, nullptr, buffer, GatedFileDisposition::keep, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(readGatedFile(gate, at("real").c_str(), {}, GatedFileDisposition::keep, nullptr, nullptr, nullptr), -1);
}

TEST_F(GatedRead, PolicyMustAllow)
{
    ASSERT_TRUE(writeFile(at("real"), "data"));
    GatedFileIdentity identity;
    // Only 1 means consent. Other values refuse even when they are not zero, so the answer must
    // not be treated as a boolean.
    for (const int decision : {0, 2, -1}) {
        policy.decision = decision;
        EXPECT_EQ(read(at("real"), GatedFileDisposition::keep, &identity), -1);
    }
    // The policy was asked each time, but the path is reported to the callback only after consent,
    // and the identity stays unfilled.
    EXPECT_EQ(policy.calls.size(), 3u);
    EXPECT_TRUE(observed.empty());
    EXPECT_TRUE(identity.canonicalPath.empty());

    // A gate with no policy refuses instead of allowing by default.
    const PAL::CapabilityGate withoutPolicy{nullptr, 0};
    EXPECT_EQ(readGatedFile(withoutPolicy, at("real").c_str(), buffer, GatedFileDisposition::keep, nullptr, nullptr,
                            nullptr),
              -1);
    EXPECT_EQ(readGatedSharedMemory(withoutPolicy, "/halcyrune-none", buffer, SharedMemoryDisposition::keep), -1);
}

TEST_F(GatedRead, TemporaryFilesNeedTheMarkerInTheirOwnName)
{
    ASSERT_TRUE(writeFile(at("plain.png"), "plain"));
    ASSERT_TRUE(writeFile(at("img-tty-graphics-protocol-1.png"), "marked"));
    ASSERT_EQ(mkdir(at("tty-graphics-protocol").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(at("tty-graphics-protocol/inner.png"), "inner"));

    EXPECT_EQ(read(at("plain.png"), GatedFileDisposition::temporary), -1);
    // The marker is in the directory's name here, not in the file's own, and that does not count.
    EXPECT_EQ(read(at("tty-graphics-protocol/inner.png"), GatedFileDisposition::temporary), -1);
    EXPECT_TRUE(observed.empty());
    EXPECT_EQ(text(buffer, read(at("img-tty-graphics-protocol-1.png"), GatedFileDisposition::temporary)), "marked");
    // The read itself never deletes.
    EXPECT_TRUE(exists(at("img-tty-graphics-protocol-1.png")));
}

TEST_F(GatedRead, VerifiedUnlinkRemovesOnlyTheFileThatWasRead)
{
    const std::string name = "x-tty-graphics-protocol.rgba";
    ASSERT_TRUE(writeFile(at(name), "first"));
    GatedFileIdentity identity;
    // The identity now describes the file holding "first", five bytes long.
    ASSERT_EQ(read(at(name), GatedFileDisposition::temporary, &identity), 5);

    // Another file under the same name: left alone.
    ASSERT_TRUE(writeFile(at("swap"), "second"));
    // The rename puts a different inode under the same name, so the path still fits the identity
    // but the file does not.
    ASSERT_EQ(rename(at("swap").c_str(), at(name).c_str()), 0);
    verifiedUnlink(identity);
    EXPECT_EQ(Testing::readFile(at(name)), "second");

    // A symbolic link put in its place: left alone, and so is what it points to.
    GatedFileIdentity second;
    ASSERT_EQ(read(at(name), GatedFileDisposition::temporary, &second), 6);
    ASSERT_EQ(rename(at(name).c_str(), at("kept").c_str()), 0);
    // Following this link would lead to exactly the inode in the identity, so the comparison has
    // to look at the link itself.
    ASSERT_EQ(symlink(at("kept").c_str(), at(name).c_str()), 0);
    verifiedUnlink(second);
    EXPECT_TRUE(exists(at(name)));
    EXPECT_TRUE(exists(at("kept")));

    // Still the same file: removed.
    ASSERT_EQ(unlink(at(name).c_str()), 0);
    // A rename keeps the inode, so with the file back under its old name the same identity fits
    // again.
    ASSERT_EQ(rename(at("kept").c_str(), at(name).c_str()), 0);
    verifiedUnlink(second);
    EXPECT_FALSE(exists(at(name)));
}

TEST_F(GatedRead, VerifiedUnlinkWantsTheMarkerInTheBaseName)
{
    ASSERT_EQ(mkdir(at("tty-graphics-protocol").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(at("tty-graphics-protocol/precious"), "keep"));
    GatedFileIdentity identity;
    // Reading with keep does not need the marker, so this yields a complete identity for a file
    // whose own name lacks it.
    ASSERT_EQ(read(at("tty-graphics-protocol/precious"), GatedFileDisposition::keep, &identity), 4);
    // Makes sure the file survives because of its name and not because the identity was empty.
    ASSERT_FALSE(identity.baseName.empty());
    verifiedUnlink(identity);
    EXPECT_TRUE(exists(at("tty-graphics-protocol/precious")));

    // An identity whose texts disagree, or that was never filled, removes nothing.
    ASSERT_TRUE(writeFile(at("a-tty-graphics-protocol"), "a"));
    GatedFileIdentity marked;
    ASSERT_EQ(read(at("a-tty-graphics-protocol"), GatedFileDisposition::temporary, &marked), 1);
    // The canonical path, device and inode still belong to the marked file, while directory and
    // base name now lead to "precious". Neither file may go.
    GatedFileIdentity forged = marked;
    forged.baseName = "precious";
    forged.directory = root + "/tty-graphics-protocol";
    verifiedUnlink(forged);
    verifiedUnlink(GatedFileIdentity{});
    EXPECT_TRUE(exists(at("a-tty-graphics-protocol")));
    EXPECT_TRUE(exists(at("tty-graphics-protocol/precious")));
}

TEST_F(GatedRead, VerifiedUnlinkStaysInsideTemporaryDirectories)
{
    const std::string outside = outsideBase();
    if (outside.empty())
        GTEST_SKIP() << "no directory outside the temporary directories to test with";
    Testing::ScratchDirectory elsewhere(outside);
    ASSERT_TRUE(elsewhere.ok());
    const std::string path = elsewhere / "y-tty-graphics-protocol";
    ASSERT_TRUE(writeFile(path, "y"));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const std::string resolved = canonical(path);
    const std::size_t slash = resolved.rfind('/');
    // The identity is built by hand, because a gated read would refuse this path and fill nothing.
    // Every field is true and the name has the marker, so only the location can save the file.
    verifiedUnlink({resolved, resolved.substr(0, slash), resolved.substr(slash + 1), status.st_dev, status.st_ino});
    EXPECT_TRUE(exists(path));
}

namespace {

// A shared-memory object for one test, removed at the end.
struct SharedObject {
    std::string name;
    // The process id keeps test runs at the same time apart, and the tag separates two objects
    // within one test. The whole name must stay within the 31 bytes the gate accepts.
    explicit SharedObject(const std::string& contents, const char* tag = "obj")
        : name("/halcyrune-" + std::to_string(getpid()) + "-" + tag)
    {
        const int descriptor = shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        if (descriptor >= 0) {
            // An empty name signals that the setup failed, so tests check it before they use the
            // object.
            if (write(descriptor, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
                name.clear();
            close(descriptor);
        } else {
            name.clear();
        }
    }
    ~SharedObject()
    {
        if (!name.empty())
            shm_unlink(name.c_str());
    }
    bool present() const
    {
        // Opening without O_CREAT only looks the name up and cannot bring the object back.
        const int descriptor = shm_open(name.c_str(), O_RDONLY, 0);
        if (descriptor < 0)
            return false;
        close(descriptor);
        return true;
    }
};

} // namespace

TEST_F(GatedRead, SharedMemoryIsReadAndUnlinkedOnlyOnSuccess)
{
    SharedObject object("shared bytes");
    ASSERT_FALSE(object.name.empty());
    EXPECT_EQ(text(buffer, readGatedSharedMemory(gate, object.name.c_str(), buffer, SharedMemoryDisposition::keep)),
              "shared bytes");
    ASSERT_EQ(policy.calls.size(), 1u);
    EXPECT_EQ(policy.calls[0].capability, 38u);
    EXPECT_EQ(policy.calls[0].detail, object.name);
    EXPECT_TRUE(object.present());

    std::byte small[4];
    // As with files, a buffer that is too small is filled: 4 of the 12 bytes.
    EXPECT_EQ(readGatedSharedMemory(gate, object.name.c_str(), small, SharedMemoryDisposition::keep), 4);

    policy.decision = 0;
    // Without consent the object must survive, even though unlinking was requested.
    EXPECT_EQ(readGatedSharedMemory(gate, object.name.c_str(), buffer, SharedMemoryDisposition::unlinkAfterRead), -1);
    EXPECT_TRUE(object.present());

    policy.decision = 1;
    EXPECT_EQ(readGatedSharedMemory(gate, object.name.c_str(), buffer, SharedMemoryDisposition::unlinkAfterRead), 12);
    EXPECT_FALSE(object.present());
    // The name is gone after the successful read, so the same call now fails.
    EXPECT_EQ(readGatedSharedMemory(gate, object.name.c_str(), buffer, SharedMemoryDisposition::keep), -1);

    SharedObject empty("", "empty");
    ASSERT_FALSE(empty.name.empty());
    // An empty object is a success with 0 bytes, not an error.
    EXPECT_EQ(readGatedSharedMemory(gate, empty.name.c_str(), buffer, SharedMemoryDisposition::keep), 0);
}

TEST_F(GatedRead, SharedMemoryNamesAreChecked)
{
    // The slash counts towards the limit: with 30 letters the name has 31 bytes and is accepted,
    // with 31 letters it has 32 and is refused.
    const std::string longest = "/" + std::string(30, 'n');
    const std::string tooLong = "/" + std::string(31, 'n');
    for (const std::string& name : {std::string("x"), std::string("/"), std::string("/a/b"), tooLong, std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readGatedSharedMemory(gate, name.c_str(), buffer, SharedMemoryDisposition::keep), -1);
    }
    EXPECT_EQ(readGatedSharedMemory(gate, nullptr, buffer, SharedMemoryDisposition::keep), -1);
    EXPECT_TRUE(policy.calls.empty());

    // A 31-byte name passes the name check and reaches the policy.
    EXPECT_EQ(readGatedSharedMemory(gate, longest.c_str(), buffer, SharedMemoryDisposition::keep), -1);
    // The -1 above thus comes from the missing object and not from the name check.
    EXPECT_EQ(policy.calls.size(), 1u);
}

TEST_F(GatedRead, SharedMemoryFifoDoesNotBlock)
{
    const std::string name = "/halcyrune-fifo-" + std::to_string(getpid());
    // On Linux shared-memory objects are files in /dev/shm, so shm_open finds a FIFO planted there
    // under the same name.
    const std::string path = "/dev/shm" + name;
    if (mkfifo(path.c_str(), 0600) != 0)
        GTEST_SKIP() << "no shared-memory directory to plant a FIFO in";
    // No writer ever opens the FIFO, so an open that waited for one would never return.
    EXPECT_EQ(readGatedSharedMemory(gate, name.c_str(), buffer, SharedMemoryDisposition::unlinkAfterRead), -1);
    // A refused object is not unlinked either, so the test removes it itself.
    EXPECT_TRUE(exists(path));
    unlink(path.c_str());
}

namespace {

// Both run in a fresh child process: the temporary directories are fixed at its first gated read.
int readsWithRootAsTMPDIR()
{
    // Must come before the first gated read. Taken at its word, this value would make every
    // absolute path a temporary one.
    setenv("TMPDIR", "/", 1);
    RecordingPolicy policy;
    const PAL::CapabilityGate gate{&policy, 0};
    std::byte buffer[16];
    // Each failed check sets its own bit, so the exit code tells which one it was: 1 for /tmp no
    // longer readable, 2 for a file outside accepted, 4 for /etc/hostname accepted.
    int status = 0;
    Testing::ScratchDirectory inTmp("/tmp");
    writeFile(inTmp / "f", "ok");
    if (readGatedFile(gate, (inTmp / "f").c_str(), buffer, GatedFileDisposition::keep, nullptr, nullptr, nullptr) != 2)
        status |= 1;
    const std::string outside = outsideBase();
    if (!outside.empty()) {
        Testing::ScratchDirectory elsewhere(outside);
        writeFile(elsewhere / "f", "no");
        if (readGatedFile(gate, (elsewhere / "f").c_str(), buffer, GatedFileDisposition::keep, nullptr, nullptr,
                          nullptr) != -1)
            status |= 2;
    }
    if (readGatedFile(gate, "/etc/hostname", buffer, GatedFileDisposition::keep, nullptr, nullptr, nullptr) != -1)
        status |= 4;
    return status;
}

int readsThroughLinkedTMPDIR(const std::string& outside)
{
    // Lies outside /tmp, so its files can be accepted only on account of TMPDIR.
    Testing::ScratchDirectory base(outside);
    // The 8 reports a failed setup and cannot be confused with the bits 1 and 2 of the checks
    // below.
    if (mkdir((base / "real").c_str(), 0700) != 0 || symlink((base / "real").c_str(), (base / "link").c_str()) != 0 ||
        !writeFile(base / "real/f", "via"))
        return 8;
    setenv("TMPDIR", (base / "link").c_str(), 1);
    RecordingPolicy policy;
    const PAL::CapabilityGate gate{&policy, 0};
    std::byte buffer[16];
    int status = 0;
    // The link is the temporary directory itself here, so a path through it is accepted, unlike a
    // link found inside a temporary directory. The 3 is the length of "via".
    if (readGatedFile(gate, (base / "link/f").c_str(), buffer, GatedFileDisposition::keep, nullptr, nullptr,
                      nullptr) != 3)
        status |= 1;
    // The same file under its resolved name, which does not begin with the text of TMPDIR.
    if (readGatedFile(gate, (base / "real/f").c_str(), buffer, GatedFileDisposition::keep, nullptr, nullptr,
                      nullptr) != 3)
        status |= 2;
    return status;
}

} // namespace

TEST(GatedReadDeathTest, RootAsTMPDIRIsIgnored)
{
    // This style runs the test program anew for the child instead of only forking, so the child
    // does not inherit temporary directories already fixed by earlier reads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function returns before _Exit runs, so its scratch directories are already removed.
    // _Exit itself would skip their destructors.
    EXPECT_EXIT(std::_Exit(readsWithRootAsTMPDIR()), testing::ExitedWithCode(0), "");
}

TEST(GatedReadDeathTest, TMPDIRThroughALinkIsAcceptedUnderBothNames)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the test body again up to EXPECT_EXIT, so it finds this directory itself,
    // before TMPDIR is changed.
    const std::string outside = outsideBase();
    if (outside.empty())
        GTEST_SKIP() << "no directory outside the temporary directories to test with";
    EXPECT_EXIT(std::_Exit(readsThroughLinkedTMPDIR(outside)), testing::ExitedWithCode(0), "");
}
