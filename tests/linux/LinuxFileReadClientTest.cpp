// The pane's file reader as its terminal uses it: real files in a temporary directory of the test's own
// (TMPDIR), real shared-memory objects, and a policy that allows or refuses file reads.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "linux/App.h"
#include "linux/LinuxFileReadClient.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {
namespace {

namespace fs = std::filesystem;

// Stands in for the user's policy: a test switches reads on or off with allowReads and learns from
// asked whether the client consulted it at all.
class FileReadPolicy final : public CapabilityPolicy {
public:
    using CapabilityPolicy::check;
    // A capability other than readFiles is denied even while reads are allowed, so a client that
    // asked for the wrong one would fail the reading cases. The count goes up before the decision,
    // so refusals are counted too.
    CapabilityDecision check(Capability capability, CapabilityOrigin, std::string_view) override
    {
        ++asked;
        return capability == Capability::readFiles && allowReads ? CapabilityDecision::allow : CapabilityDecision::deny;
    }
    bool allowReads = true;
    int asked = 0;
};

// Both paths are resolved first, so a symbolic link leading into /tmp counts as inside. The slash
// at the end keeps a sibling such as /tmpfiles from matching. A path that cannot be resolved
// becomes empty and counts as outside.
bool insideTmp(fs::path const& path)
{
    std::error_code error;
    std::string const tmp = fs::canonical("/tmp", error).string() + "/";
    return fs::canonical(path, error).string().starts_with(tmp);
}

// A directory of the process's own holding "tmp", which it names as TMPDIR, and "outside", which is in no
// temporary directory. The platform reads TMPDIR once per process, so the directory lives as long as it.
struct Directories {
    // Takes the first base that is not inside /tmp and lets a directory be made. A base in /tmp
    // would put "outside" in a temporary directory after all and spoil the case that expects a
    // refusal there.
    Directories()
    {
        for (fs::path const& base : {fs::current_path(), fs::path("/var/tmp"), fs::path("/dev/shm")}) {
            // mkdtemp replaces the six X characters in place, so after the call the string names
            // the directory that was made.
            std::string pattern = (base / "file-read-XXXXXX").string();
            if (insideTmp(base) || !mkdtemp(pattern.data()))
                continue;
            root = fs::canonical(pattern);
            break;
        }
        // Without a usable base, root stays empty and TMPDIR is left alone; SetUp turns that into
        // a failed test.
        if (root.empty())
            return;
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "outside");
        // The last argument replaces a TMPDIR inherited from the environment. This must run before
        // the platform first reads the variable, or the files under "tmp" would not count as
        // temporary.
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
    }
    ~Directories()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code error;
        if (!root.empty())
            fs::remove_all(root, error);
    }
    fs::path root;
};

// The static is made on the first call and destroyed when the process exits. The fixture's SetUp
// makes that call before its tests read a file.
Directories const& directories()
{
    static Directories const made;
    return made;
}

std::string const payload = "pixels of an image";

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the caller goes on.
void writeFile(fs::path const& path)
{
    std::ofstream(path, std::ios::binary) << payload;
}

// What one read answered: the bytes, or the negative count.
struct Answer {
    std::int32_t count;
    std::string bytes;
    bool operator==(Answer const&) const = default;
};

// GoogleTest prints a mismatched Answer through this operator, so a failure shows the count and
// the bytes.
std::ostream& operator<<(std::ostream& out, Answer const& answer)
{
    return out << answer.count << " \"" << answer.bytes << "\"";
}

Answer const refused {-1, ""};
// Built from payload, which must stay defined above it: globals of one source file are initialized
// in the order they are written.
Answer const wholePayload {std::int32_t(payload.size()), payload};

// Wires a terminal with the test policy and the reader under test, then reads through the
// terminal's own pointer, so the installation is tested along with the reads.
class LinuxFileReadClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty root.
        ASSERT_FALSE(directories().root.empty()) << "no directory outside /tmp to write in";
        installClient(terminal, &policy);
        client.terminal = &terminal;
        // The cast picks the installClient overload for file readers; the call above installs the
        // policy in the same terminal.
        installClient(terminal, static_cast<FileReadClient*>(&client));
    }
    // Files that a read already deleted are no error here, thanks to the error code. Removing a
    // symbolic link takes away the link and not its target.
    void TearDown() override
    {
        std::error_code error;
        for (fs::path const& path : made)
            fs::remove(path, error);
    }

    // Names a path and notes it for TearDown but creates nothing. The process number keeps names
    // apart when several test processes share a base.
    fs::path place(char const* directory, std::string const& name)
    {
        fs::path const path = directories().root / directory / (name + "-" + std::to_string(getpid()));
        made.push_back(path);
        return path;
    }

    // Reads as the terminal does, through the client it holds, into a buffer with room to spare.
    template <typename Read>
    Answer readThroughTerminal(Read read)
    {
        // The 64 bytes are more than the 18 of the payload, so a whole read is never cut. A count
        // of 0 or less gives empty bytes, which lets a refusal compare equal to refused.
        std::vector<std::uint8_t> buffer(64, '#');
        std::int32_t const count = read(*terminal.fileReadClient.get(), buffer.data(), std::int32_t(buffer.size()));
        return {count, count > 0 ? std::string(buffer.begin(), buffer.begin() + count) : std::string()};
    }
    Answer readFile(fs::path const& path, bool deleteAfter)
    {
        return readThroughTerminal([&](FileReadClient& reader, std::uint8_t* buffer, std::int32_t capacity) {
            return reader.readFile(path.c_str(), deleteAfter, buffer, capacity);
        });
    }
    Answer readSharedMemory(std::string const& name, bool unlinkAfter)
    {
        return readThroughTerminal([&](FileReadClient& reader, std::uint8_t* buffer, std::int32_t capacity) {
            return reader.readSharedMemory(name.c_str(), unlinkAfter, buffer, capacity);
        });
    }

    // The terminal goes first: it lets go of the policy and the client.
    FileReadPolicy policy;
    // Members are destroyed in reverse order, so declaring the terminal after the client and the
    // policy is what makes it go first. Swapped, the client would be destroyed while still held,
    // which aborts, as the death test at the end shows.
    LinuxFileReadClient client;
    Terminal terminal;
    std::vector<fs::path> made;
};

// Each refused row changes one thing from the first row, which is read and deleted, so the refusal
// can be traced to that one thing.
TEST_F(LinuxFileReadClientTest, ATemporaryFileGoesOnlyAfterAnAllowedReadThatAskedForIt)
{
    struct Case {
        char const* what;
        char const* directory;
        // A read that asks for deletion succeeds here with "tty-graphics-protocol" in the name.
        // The last row leaves it out and is refused as a whole: the file is neither read nor
        // deleted.
        char const* name;
        bool symbolicLink;
        bool allowed;
        bool deleteAfter;
        Answer answer;
        bool fileStays;
    };
    Case const cases[] = {
        {"read and deleted", "tmp", "a-tty-graphics-protocol-1", false, true, true, wholePayload, false},
        {"read and kept", "tmp", "a-tty-graphics-protocol-2", false, true, false, wholePayload, true},
        {"policy refuses", "tmp", "a-tty-graphics-protocol-3", false, false, true, refused, true},
        {"outside the temporary directories", "outside", "a-tty-graphics-protocol-4", false, true, true, refused, true},
        {"a symbolic link", "tmp", "a-tty-graphics-protocol-5", true, true, true, refused, true},
        {"deletion asked of a file not named for it", "tmp", "image-6", false, true, true, refused, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path const file = place(c.directory, c.name);
        writeFile(file);
        // The path handed to the reader is kept apart from the file it leads to, so the link case
        // can check that both survive.
        fs::path named = file;
        if (c.symbolicLink) {
            named = place("tmp", std::string(c.name) + "-link");
            fs::create_symlink(file, named);
        }
        policy.allowReads = c.allowed;
        EXPECT_EQ(readFile(named, c.deleteAfter), c.answer);
        // Checked on the target and not on the path that was read, so a deletion that followed the
        // link would be noticed.
        EXPECT_EQ(fs::exists(file), c.fileStays);
        EXPECT_EQ(fs::is_symlink(named), c.symbolicLink) << "a link is never removed";
    }
}

TEST_F(LinuxFileReadClientTest, ASharedMemoryObjectIsUnlinkedOnlyAfterAnAllowedRead)
{
    // Named for the process: the sanitized and the plain build may run this test at once.
    std::string const name = "/hr-test-1-" + std::to_string(getpid());
    // Makes the object anew with the payload as its whole content. The assertions leave just this
    // lambda when they fail, not the test around it.
    auto create = [&] {
        int const descriptor = shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0) << std::strerror(errno);
        ASSERT_EQ(write(descriptor, payload.data(), payload.size()), ssize_t(payload.size()));
        close(descriptor);
    };
    // Opening without O_CREAT works only while the name exists, so success means the object was
    // not unlinked.
    auto stays = [&] {
        int const descriptor = shm_open(name.c_str(), O_RDONLY, 0);
        if (descriptor >= 0)
            close(descriptor);
        return descriptor >= 0;
    };
    struct Case {
        char const* what;
        bool allowed;
        bool unlinkAfter;
        Answer answer;
        bool objectStays;
    };
    Case const cases[] = {
        {"read and unlinked", true, true, wholePayload, false},
        {"read and kept", true, false, wholePayload, true},
        {"policy refuses", false, true, refused, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs for each case because the one before may have unlinked the object.
        create();
        policy.allowReads = c.allowed;
        EXPECT_EQ(readSharedMemory(name, c.unlinkAfter), c.answer);
        EXPECT_EQ(stays(), c.objectStays);
        // Clears the objects that were meant to stay. After the case that unlinked its object this
        // call fails, and the result is ignored on purpose.
        shm_unlink(name.c_str());
    }
}

// Nothing is asked, read or deleted: not the policy, not the buffer, not the file.
TEST_F(LinuxFileReadClientTest, AnUnwiredClientOrBadArgumentsAreRefusedUntouched)
{
    // The file lies in "tmp" under a name that permits deletion, and the policy allows reads by
    // default. Each refusal below therefore comes from the missing wiring or the bad argument and
    // from nothing else.
    fs::path const file = place("tmp", "a-tty-graphics-protocol-7");
    writeFile(file);
    std::string const name = "/hr-test-7-" + std::to_string(getpid());
    int const object = shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(object, 0);
    ASSERT_EQ(write(object, payload.data(), payload.size()), ssize_t(payload.size()));
    close(object);

    // Its terminal is never set and no terminal holds it, so it has no policy to ask.
    LinuxFileReadClient unwired;
    // The filler would give away a single byte written by a refused call, since the whole buffer
    // is compared at the end.
    std::vector<std::uint8_t> room(64, '#');
    struct Case {
        char const* what;
        LinuxFileReadClient* client;
        bool nullSource;
        std::uint8_t* buffer;
        std::int32_t capacity;
    };
    Case const cases[] = {
        {"never wired", &unwired, false, room.data(), 64},
        {"capacity 0", &client, false, room.data(), 0},
        {"negative capacity", &client, false, room.data(), -5},
        {"no buffer", &client, false, nullptr, 64},
        {"no path", &client, true, room.data(), 64},
    };
    // Both kinds of read get the same bad argument and ask for removal, so a client that deleted
    // before checking its arguments would lose the file or the object.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.client->readFile(c.nullSource ? nullptr : file.c_str(), true, c.buffer, c.capacity), -1);
        EXPECT_EQ(c.client->readSharedMemory(c.nullSource ? nullptr : name.c_str(), true, c.buffer, c.capacity), -1);
    }
    EXPECT_EQ(policy.asked, 0);
    EXPECT_EQ(room, std::vector<std::uint8_t>(64, '#'));
    EXPECT_TRUE(fs::exists(file));
    // The object must still open after all the refusals; it is unlinked by hand below, since
    // TearDown removes files only.
    int const still = shm_open(name.c_str(), O_RDONLY, 0);
    EXPECT_GE(still, 0);
    if (still >= 0)
        close(still);
    shm_unlink(name.c_str());
}

// The pane's terminal holds the pane's reader from wiring until the terminal goes: closing the pane's
// session, or the pane itself letting go of a session others still hold.
TEST(LinuxFileReadClientWiring, ThePanesTerminalHoldsItsReaderUntilTheTerminalGoes)
{
    // Returns a started session as a raw pointer; both uses pass it to a pane through
    // installOwnedSession.
    auto started = [] {
        Runtime::TerminalSession* const session = Runtime::TerminalSession::create(Preferences::values());
        session->start(Runtime::RuntimeInitParameters {.columns = 20, .rows = 4});
        return session;
    };

    LinuxPane pane;
    Runtime::TerminalSession* const closing = started();
    pane.installOwnedSession(closing);
    pane.session = closing;
    Terminal& terminal = *closing->terminal();
    wirePaneClients(pane, terminal);
    // Wired twice on purpose: the use count must still be 1, or closing the session once would
    // leave a hold behind.
    wirePaneClients(pane, terminal);
    EXPECT_EQ(pane.fileReadClient.useCount, 1u);
    EXPECT_EQ(pane.fileReadClient.terminal, &terminal);
    FileReadClient* const held = terminal.fileReadClient.get();
    // Fatal on a mismatch because the next lines call through the pointer, which may then be null.
    ASSERT_EQ(held, &pane.fileReadClient);
    EXPECT_TRUE(held->supportsSharedMemoryTransport());
    EXPECT_FALSE(held->supportsTemporaryFileTransport());
    // Closing ends the terminal, so the reference to it must not be used from here on. The pane is
    // still alive, which is why its reader's count can be read.
    closing->tryClose();
    EXPECT_EQ(pane.fileReadClient.useCount, 0u);

    Runtime::TerminalSession* const kept = started();
    // The extra hold keeps the session and its terminal alive after the pane in the block below is
    // gone.
    kept->retain();
    {
        LinuxPane other;
        other.installOwnedSession(kept);
        other.session = kept;
        wirePaneClients(other, *kept->terminal());
        EXPECT_EQ(other.fileReadClient.useCount, 1u);
    }
    // The reader was a member of the destroyed pane, so the terminal's pointer must be null by now
    // or it would dangle.
    EXPECT_EQ(kept->terminal()->fileReadClient.get(), nullptr);
    // Gives back the hold taken by retain above, after the last use of the session.
    kept->release();
}

// EXPECT_DEATH runs the block in a child process, so the abort does not end the test program. The
// terminal is still in scope when the reader is reset, and the child's error output must contain
// the given words.
TEST(LinuxFileReadClientDeathTest, DestroyingAReaderATerminalStillHoldsAborts)
{
    EXPECT_DEATH(
        {
            Terminal terminal;
            auto reader = std::make_unique<LinuxFileReadClient>();
            installClient(terminal, static_cast<FileReadClient*>(reader.get()));
            reader.reset();
        },
        "still held");
}

} // namespace
} // namespace Halcyrune::Linux
