/*
 * These tests check where preferences are stored and how single blobs are saved and loaded. The
 * path tests override XDG_CONFIG_HOME and HOME for one scope at a time and compare the directory
 * that results. The fixture points XDG_CONFIG_HOME at a scratch directory, so a save goes through
 * the same path lookup and the tests can read the written files back directly. A save answers 0 or
 * a negative errno value, a load answers the byte count or -1.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "platform/FileFixtures.h"
#include "platform/PreferencesBlobs.h"
#include "platform/PreferencesDirectory.h"
#include "platform/Storage.h"

using namespace Halcyrune;
using Testing::storedBytesOf;
using Testing::EnvironmentOverride;
using Testing::readFile;

TEST(PreferencesJoined, JoinsWithExactlyOneSlash)
{
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    };
    // Trailing slashes of the first part collapse into one. A first part that is empty or all
    // slashes gives the absolute "/x", not the relative "x".
    const Case cases[] = {
        {"/home/u", "x", "/home/u/x"},   {"/home/u/", "x", "/home/u/x"}, {"/home/u///", "x", "/home/u/x"},
        {"/", "x", "/x"},                {"///", "x", "/x"},             {"", "x", "/x"},
        {"rel", ".config/h", "rel/.config/h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Preferences::joined(c.first, c.second), c.expected) << c.first;
}

TEST(PreferencesDirectory, PrefersAbsoluteConfigHomeThenHome)
{
    {
        const EnvironmentOverride config("XDG_CONFIG_HOME", "/cfg/");
        const EnvironmentOverride home("HOME", "/home/someone");
        EXPECT_EQ(Preferences::directoryPath(), "/cfg/halcyrune");
    }
    // The cast gives the list one element type; a bare nullptr next to string literals would not
    // compile.
    for (const char* ignored : {"relative/cfg", "", static_cast<const char*>(nullptr)}) {
        const EnvironmentOverride config("XDG_CONFIG_HOME", ignored);
        const EnvironmentOverride home("HOME", "/home/someone");
        EXPECT_EQ(Preferences::directoryPath(), "/home/someone/.config/halcyrune");
    }
    // An empty HOME falls back to the passwd entry.
    const passwd* entry = getpwuid(getuid());
    // The expected path comes from the machine's own passwd entry, so accounts without a home
    // there skip the check.
    if (entry && entry->pw_dir && *entry->pw_dir) {
        const EnvironmentOverride config("XDG_CONFIG_HOME", nullptr);
        const EnvironmentOverride home("HOME", "");
        EXPECT_EQ(Preferences::directoryPath(), Preferences::joined(entry->pw_dir, ".config/halcyrune"));
    }
}

class PreferencesBlobs : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    // The hook outlives the test that sets it. Clearing it here, which also runs after a failed
    // assertion, keeps the fault out of later tests.
    void TearDown() override { PAL::setAtomicWriteFaultHook(nullptr); }

    Testing::ScratchDirectory scratch;
    // Must stay declared after scratch: members are initialised in order, and this one reads
    // scratch.path().
    EnvironmentOverride config{"XDG_CONFIG_HOME", scratch.path().c_str()};
};

TEST_F(PreferencesBlobs, ConfigIsTheTomlFileAndOtherKeysAreBlobs)
{
    ASSERT_EQ(PAL::preferencesSaveAtomic({"config"}, storedBytesOf("font = 1\n")), 0);
    EXPECT_EQ(readFile(scratch / "halcyrune/config.toml"), "font = 1\n");
    ASSERT_EQ(PAL::preferencesSaveAtomic({"window-state_2"}, storedBytesOf("wx")), 0);
    EXPECT_EQ(readFile(scratch / "halcyrune/window-state_2.blob"), "wx");

    // Measure first, then read.
    EXPECT_EQ(PAL::preferencesLoad({"config"}, nullptr, 0), 9);
    // Zero-filled and larger than the 9 bytes loaded, so the text is terminated when it becomes a
    // std::string below.
    char buffer[16] = {};
    EXPECT_EQ(PAL::preferencesLoad({"config"}, buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer), "font = 1\n");
    // A null buffer is accepted for measuring with size 0, but not together with a capacity.
    EXPECT_EQ(PAL::preferencesLoad({"config"}, nullptr, 16), -1);
    EXPECT_EQ(PAL::preferencesLoad({"absent"}, nullptr, 0), -1);
}

TEST_F(PreferencesBlobs, InvalidKeysHaveNoPath)
{
    for (const char* key : {"a/b", "a.b", "a b", "", "../config", "conf\xc3\xa9", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key ? key : "(null)");
        EXPECT_EQ(PAL::preferencesSaveAtomic({key}, storedBytesOf("x")), -EINVAL);
        EXPECT_EQ(PAL::preferencesLoad({key}, nullptr, 0), -1);
    }
    // A rejected key must fail before the directory is created.
    EXPECT_FALSE(Testing::exists(scratch / "halcyrune"));
}

TEST_F(PreferencesBlobs, FailedSaveIsAnIOErrorAndKeepsTheOldBlob)
{
    ASSERT_EQ(PAL::preferencesSaveAtomic({"config"}, storedBytesOf("old")), 0);
    // Returning true for the sync step makes that step fail, before the new content has replaced
    // the old file.
    PAL::setAtomicWriteFaultHook([](PAL::AtomicWriteStep step) { return step == PAL::AtomicWriteStep::sync; });
    EXPECT_EQ(PAL::preferencesSaveAtomic({"config"}, storedBytesOf("new")), -EIO);
    EXPECT_EQ(readFile(scratch / "halcyrune/config.toml"), "old");
    // The listing would also show a temporary file left behind by the failed save.
    EXPECT_EQ(Testing::directoryEntries(scratch / "halcyrune"), std::vector<std::string>{"config.toml"});
}
