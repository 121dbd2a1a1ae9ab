/*
 * Runs the storage calls against real files in a scratch directory: measuring and reading, making
 * directories, replacing a file atomically, resolving links, and naming the file behind an open
 * descriptor. Tests build their paths with the fixture's `at` and then compare contents, modes and
 * directory listings. Two pieces of state reach beyond a single call, the write fault hook and the
 * file-creation mask, so the fixture clears the one and a scoped object restores the other.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Storage.h"
#include "platform/FileFixtures.h"

using namespace Halcyrune;
using Testing::storedBytesOf;
using Testing::directoryEntries;
using Testing::exists;
using Testing::permissions;
using Testing::readFile;
using Testing::writeFile;

namespace {

class Storage : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on paths without a
    // scratch directory.
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    // Runs after a failed assertion too, so a hook left in place by an aborted test cannot make
    // the writes of later tests fail.
    void TearDown() override { PAL::setAtomicWriteFaultHook(nullptr); }
    std::string at(const std::string& name) const { return scratch / name; }

    Testing::ScratchDirectory scratch;
};

// Knows a leftover by its `.tmp` ending alone. Tests that compare the whole directory listing also
// catch one under another name.
bool hasTemporary(const std::string& directory)
{
    for (const std::string& name : directoryEntries(directory))
        if (name.ends_with(".tmp"))
            return true;
    return false;
}

// Restores the file-creation mask on the way out.
struct UmaskOverride {
    // `umask` returns the old mask while setting the new one, so a single call does both. The mask
    // belongs to the whole process, not to the calling thread.
    explicit UmaskOverride(mode_t mask) : previous(umask(mask)) {}
    ~UmaskOverride() { umask(previous); }
    mode_t previous;
};

} // namespace

TEST_F(Storage, ReadFileMeasuresAndReads)
{
    const std::string text = "0123456789abcdef";
    ASSERT_TRUE(writeFile(at("data"), text));
    ASSERT_TRUE(writeFile(at("empty"), ""));
    char buffer[64] = {};

    // A null buffer or a capacity of 0 asks for the size alone, 16 here; a null buffer with a
    // capacity of 100 still measures and writes nothing.
    EXPECT_EQ(PAL::storageReadFile(at("data").c_str(), nullptr, 0), 16);
    EXPECT_EQ(PAL::storageReadFile(at("data").c_str(), buffer, 0), 16);
    EXPECT_EQ(PAL::storageReadFile(at("data").c_str(), nullptr, 100), 16);
    EXPECT_EQ(PAL::storageReadFile(at("data").c_str(), buffer, 64), 16);
    EXPECT_EQ(std::string(buffer, 16), text);

    // With room for 4 bytes the result is the number copied, not the file's 16. The fifth byte
    // stays `x`, so no terminator is added and callers must use the returned length.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(PAL::storageReadFile(at("data").c_str(), small, 4), 4);
    EXPECT_EQ(std::string(small, 5), "0123x");

    // An empty file gives 0, which keeps it apart from the -1 of a failure.
    EXPECT_EQ(PAL::storageReadFile(at("empty").c_str(), nullptr, 0), 0);
    EXPECT_EQ(PAL::storageReadFile(at("empty").c_str(), buffer, 64), 0);

    EXPECT_EQ(PAL::storageReadFile(at("missing").c_str(), nullptr, 0), -1);
    EXPECT_EQ(PAL::storageReadFile(at("missing").c_str(), buffer, 64), -1);
    EXPECT_EQ(PAL::storageReadFile(nullptr, buffer, 64), -1);
    EXPECT_EQ(PAL::storageReadFile("", buffer, 64), -1);
    // A directory opens but cannot be read.
    EXPECT_EQ(PAL::storageReadFile(scratch.path().c_str(), nullptr, 0), -1);
}

TEST_F(Storage, ReadFileRefusesToMeasureTwoGibibytes)
{
    const int descriptor = open(at("huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(descriptor, 0);
    // The shift gives 2147483648, one more than a 32-bit signed integer can hold; it is done in
    // `off_t` because an `int` would overflow. Extending with `ftruncate` sets the size without
    // writing that much data.
    const bool sized = ftruncate(descriptor, off_t{1} << 31) == 0;
    // Closed before the skip below, so neither way out leaks the descriptor.
    close(descriptor);
    if (!sized)
        GTEST_SKIP() << "the file system cannot hold a sparse 2 GiB file";
    // Measuring has to fail, as the size does not fit the result. Reading into a buffer is bounded
    // by the capacity, so the same file gives 8 bytes.
    EXPECT_EQ(PAL::storageReadFile(at("huge").c_str(), nullptr, 0), -1);
    char buffer[8];
    EXPECT_EQ(PAL::storageReadFile(at("huge").c_str(), buffer, 8), 8);
}

TEST_F(Storage, EnsureDirectoryMakesEachLevel)
{
    // A mask of 0 removes nothing from the requested mode, so the 0700 seen below must come from
    // the call itself.
    const UmaskOverride mask(0);
    EXPECT_TRUE(PAL::storageEnsureDirectory(at("a/b/c").c_str()));
    EXPECT_EQ(permissions(at("a")), 0700u);
    EXPECT_EQ(permissions(at("a/b/c")), 0700u);

    // Existing directory: true, nothing new.
    EXPECT_TRUE(PAL::storageEnsureDirectory(at("a/b").c_str()));
    EXPECT_EQ(directoryEntries(at("a/b")), std::vector<std::string>{"c"});

    // A trailing slash names the same directory and must not add an empty level inside it.
    EXPECT_TRUE(PAL::storageEnsureDirectory(at("trailing/").c_str()));
    EXPECT_EQ(directoryEntries(at("trailing")).size(), 0u);
    EXPECT_EQ(permissions(at("trailing")), 0700u);

    // A symbolic link to a directory counts as the directory.
    ASSERT_EQ(symlink(at("a").c_str(), at("link").c_str()), 0);
    EXPECT_TRUE(PAL::storageEnsureDirectory(at("link/b/d").c_str()));
    EXPECT_TRUE(exists(at("a/b/d")));
}

TEST_F(Storage, EnsureDirectoryRefusesFilesInTheWay)
{
    // A regular file blocks the call as the last part of the path, as the parent and two levels
    // up; a null or empty path is refused as well.
    ASSERT_TRUE(writeFile(at("file"), "x"));
    EXPECT_FALSE(PAL::storageEnsureDirectory(at("file").c_str()));
    EXPECT_FALSE(PAL::storageEnsureDirectory(at("file/sub").c_str()));
    EXPECT_FALSE(PAL::storageEnsureDirectory(at("file/sub/deeper").c_str()));
    EXPECT_FALSE(PAL::storageEnsureDirectory(nullptr));
    EXPECT_FALSE(PAL::storageEnsureDirectory(""));
}

TEST_F(Storage, AtomicWriteCreatesPrivateDirectoriesAndFile)
{
    const UmaskOverride mask(0);
    const std::string target = at("one/two/settings");
    // Neither `one` nor `one/two` exists yet: the write makes its missing parents, with the same
    // 0700 mode as the directory call.
    ASSERT_TRUE(PAL::storageWriteAtomic(target.c_str(), storedBytesOf("hello")));
    EXPECT_EQ(readFile(target), "hello");
    EXPECT_EQ(permissions(at("one")), 0700u);
    EXPECT_EQ(permissions(at("one/two")), 0700u);
    EXPECT_EQ(permissions(target), 0600u);
    EXPECT_FALSE(hasTemporary(at("one/two")));

    // Replacing keeps the mode; a zero-length write leaves an empty file.
    ASSERT_TRUE(PAL::storageWriteAtomic(target.c_str(), storedBytesOf("second version")));
    EXPECT_EQ(readFile(target), "second version");
    ASSERT_TRUE(PAL::storageWriteAtomic(target.c_str(), {}));
    EXPECT_EQ(readFile(target), "");
    EXPECT_EQ(permissions(target), 0600u);
    // The full listing shows that three writes in a row left nothing beside the target.
    EXPECT_EQ(directoryEntries(at("one/two")), std::vector<std::string>{"settings"});
}

TEST_F(Storage, AtomicWriteFileIsPrivateWhateverTheMask)
{
    // A mask that strips the owner's write bit would leave a file its owner cannot rewrite.
    const UmaskOverride mask(0277);
    ASSERT_TRUE(PAL::storageWriteAtomic(at("masked").c_str(), storedBytesOf("new")));
    // Creating with 0600 under a mask of 0277 would give 0400, so the owner's write bit has to be
    // set after creation.
    EXPECT_EQ(permissions(at("masked")), 0600u);
}

TEST_F(Storage, FailedAtomicWriteLeavesOldFileAndNoTemporary)
{
    // Static because the hook below is a lambda without captures, which cannot reach an ordinary
    // local variable.
    static PAL::AtomicWriteStep failing;
    const PAL::AtomicWriteStep steps[] = {PAL::AtomicWriteStep::write, PAL::AtomicWriteStep::changeMode,
                                          PAL::AtomicWriteStep::sync, PAL::AtomicWriteStep::close,
                                          PAL::AtomicWriteStep::rename};
    const std::string target = at("dir/config");
    // Written with no hook set, this gives the failing rounds a known file to preserve and also
    // creates `dir`.
    ASSERT_TRUE(PAL::storageWriteAtomic(target.c_str(), storedBytesOf("old contents")));
    for (const PAL::AtomicWriteStep step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        failing = step;
        // Fails the one step under test and lets the others through, so the loop covers a break at
        // five different points of the write.
        PAL::setAtomicWriteFaultHook([](PAL::AtomicWriteStep now) { return now == failing; });
        EXPECT_FALSE(PAL::storageWriteAtomic(target.c_str(), storedBytesOf("new contents")));
        // The old contents and the single entry must hold in every round, which also means that
        // each step starts from the same state.
        EXPECT_EQ(readFile(target), "old contents");
        EXPECT_EQ(directoryEntries(at("dir")), std::vector<std::string>{"config"});
    }
    // With the hook gone the same write succeeds, so the failures above came from the hook and not
    // from the path or the data.
    PAL::setAtomicWriteFaultHook(nullptr);
    EXPECT_TRUE(PAL::storageWriteAtomic(target.c_str(), storedBytesOf("new contents")));
    EXPECT_EQ(readFile(target), "new contents");
}

TEST_F(Storage, FailedRenameOverDirectoryLeavesNoTemporary)
{
    // A regular file cannot be renamed over a directory, so the write fails here without any hook.
    // The inner directory shows that the occupied one was left alone.
    ASSERT_TRUE(PAL::storageEnsureDirectory(at("occupied/inner").c_str()));
    EXPECT_FALSE(PAL::storageWriteAtomic(at("occupied").c_str(), storedBytesOf("data")));
    // The scratch root is searched because it is the parent of the target.
    EXPECT_FALSE(hasTemporary(scratch.path()));
    EXPECT_EQ(directoryEntries(at("occupied")), std::vector<std::string>{"inner"});

    // A parent that cannot be made is a failure before any temporary exists.
    ASSERT_TRUE(writeFile(at("plain"), "x"));
    EXPECT_FALSE(PAL::storageWriteAtomic(at("plain/child").c_str(), storedBytesOf("data")));
    EXPECT_EQ(readFile(at("plain")), "x");
    EXPECT_FALSE(PAL::storageWriteAtomic(nullptr, storedBytesOf("data")));
    EXPECT_FALSE(PAL::storageWriteAtomic("", storedBytesOf("data")));
}

TEST_F(Storage, AtomicWriteReplacesSymbolicLinkNotItsDestination)
{
    ASSERT_TRUE(writeFile(at("destination"), "keep me"));
    ASSERT_EQ(symlink(at("destination").c_str(), at("link").c_str()), 0);
    // A rename replaces the directory entry itself. Writing through the link would have changed
    // `destination` instead.
    ASSERT_TRUE(PAL::storageWriteAtomic(at("link").c_str(), storedBytesOf("fresh")));
    struct stat status {};
    // `lstat` looks at the link itself; `stat` would follow it and report a regular file either
    // way.
    ASSERT_EQ(lstat(at("link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(readFile(at("link")), "fresh");
    EXPECT_EQ(readFile(at("destination")), "keep me");
}

TEST_F(Storage, LinkTargetFollowsEveryLink)
{
    ASSERT_TRUE(PAL::storageEnsureDirectory(at("sub").c_str()));
    ASSERT_TRUE(writeFile(at("sub/file"), "x"));
    ASSERT_EQ(symlink(at("sub/file").c_str(), at("absolute").c_str()), 0);
    ASSERT_EQ(symlink("file", at("sub/relative").c_str()), 0);
    ASSERT_EQ(symlink("sub/relative", at("chain").c_str()), 0);
    ASSERT_EQ(symlink("../sub/gone", at("sub/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);

    // Relative link text is joined to the directory of the link that holds it: `chain` leads to
    // `sub/relative`, whose text `file` then means `sub/file`. Dots are not folded, so
    // `sub/dangling` gives `sub/../sub/gone`. A path that is no link, or does not exist, comes
    // back unchanged.
    const struct {
        const char* name;
        std::string target;
    } cases[] = {
        {"sub/file", at("sub/file")}, {"missing", at("missing")}, {"absolute", at("sub/file")},
        {"sub/relative", at("sub/file")}, {"chain", at("sub/file")}, {"sub/dangling", at("sub/../sub/gone")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PAL::storageLinkTarget(at(c.name).c_str()), c.target) << c.name;

    // Cleared first so that the `ELOOP` checked below must come from this call.
    errno = 0;
    EXPECT_EQ(PAL::storageLinkTarget(at("loop").c_str()), "");
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(PAL::storageLinkTarget(""), "");
    EXPECT_EQ(PAL::storageLinkTarget(nullptr), "");
}

TEST_F(Storage, CanonicalPathFollowsTheOpenFile)
{
    ASSERT_TRUE(PAL::storageEnsureDirectory(at("sub").c_str()));
    ASSERT_TRUE(writeFile(at("sub/first"), "x"));
    ASSERT_EQ(symlink(at("sub").c_str(), at("link").c_str()), 0);
    // Opened through the link, yet the expected path goes through `sub`: the answer describes the
    // file, not the name used to open it.
    const int descriptor = open(at("link/first").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);

    char canonicalRoot[4096];
    // The scratch path may itself contain links, so the expected paths are built on its resolved
    // form.
    ASSERT_NE(realpath(scratch.path().c_str(), canonicalRoot), nullptr);
    const std::string expected = std::string(canonicalRoot) + "/sub/first";
    char buffer[4096];
    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(descriptor, buffer, sizeof buffer),
              static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer), expected);

    // Exactly enough room for the terminator, then one byte too little.
    const int length = static_cast<int>(expected.size());
    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(descriptor, buffer, length + 1), length);
    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(descriptor, buffer, length), -1);

    // The descriptor stays with the file across a rename, so the next lookup must give the new
    // name and not a remembered one.
    ASSERT_EQ(rename(at("sub/first").c_str(), at("sub/renamed").c_str()), 0);
    EXPECT_GT(PAL::fileCanonicalPathForDescriptor(descriptor, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(canonicalRoot) + "/sub/renamed");

    // Another file now stands at the name the link reads: no longer the same file.
    ASSERT_TRUE(writeFile(at("sub/impostor"), "y"));
    // This rename takes away the last name of the opened file, which lives on through its
    // descriptor. Returning the path would point the caller at the impostor.
    ASSERT_EQ(rename(at("sub/impostor").c_str(), at("sub/renamed").c_str()), 0);
    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(descriptor, buffer, sizeof buffer), -1);
    close(descriptor);

    const int deletedDescriptor = open(at("sub/renamed").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(deletedDescriptor, 0);
    // After the unlink the file is still open but has no name, so there is no path to report.
    ASSERT_EQ(unlink(at("sub/renamed").c_str()), 0);
    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(deletedDescriptor, buffer, sizeof buffer), -1);
    close(deletedDescriptor);

    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(-1, buffer, sizeof buffer), -1);
    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(0, nullptr, 10), -1);
    EXPECT_EQ(PAL::fileCanonicalPathForDescriptor(0, buffer, 0), -1);
}
