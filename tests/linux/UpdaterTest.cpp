/*
 * Covers the updater's decisions without running an update: where the running image is mounted,
 * which file that mount came from, which update tool inside the image may be used, and how results
 * turn into statuses and text. The path and mount table checks work on plain strings, while the
 * tool checks use a real temporary directory because file type and permissions matter there. The
 * last test changes the process environment and puts it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "linux/Updater.h"

using namespace Halcyrune::Linux;

// The tail /usr/bin/halcyrune-linux has to match to the very end of the path, and what stands
// before it is the root. An empty result means there is no such root.
TEST(Updater, RunningDirectoryIsTheRootAboveUsrBin)
{
    struct Case {
        const char* executable;
        const char* root;
    };
    const Case cases[] = {
        {"/opt/x/usr/bin/halcyrune-linux", "/opt/x"},
        {"/tmp/.mount_Halc a1/usr/bin/halcyrune-linux", "/tmp/.mount_Halc a1"},
        {"/usr/bin/halcyrune-linux", ""}, // exactly the tail: no directory above it
        {"/opt/x/usr/bin/halcyrune-linux2", ""},
        {"/opt/x/bin/halcyrune-linux", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Updater::appDirForExecutable(c.executable), c.root) << c.executable;
}

TEST(Updater, FindsTheAppImageInTheMountTable)
{
    // Lines in the mountinfo layout: the fifth field is the mount point, and after the lone dash
    // come the file system type and the source. A space inside a field is written as the octal
    // escape \040.
    const std::string table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                              "90 22 0:50 / /tmp/.mount_Halc\\040a1 ro,nosuid shared:2 - fuse.halcyrune "
                              "/home/u/My\\040Apps/Halcyrune.AppImage ro\n"
                              "91 22 0:51 / /tmp/.mount_other ro - fuse.x relative/source ro\n"
                              "92 22 0:52 / /tmp/.mount_other ro - fuse.x /abs/other.AppImage ro\n"
                              "93 22 0:53 / /tmp/.mount_short ro -\n";
    EXPECT_EQ(Updater::mountSourceFor(table, "/tmp/.mount_Halc a1"), "/home/u/My Apps/Halcyrune.AppImage");
    // A relative source is passed over and the scan goes on to the next line for the same point.
    EXPECT_EQ(Updater::mountSourceFor(table, "/tmp/.mount_other"), "/abs/other.AppImage");
    // This line ends at the dash, so there is no source to return.
    EXPECT_EQ(Updater::mountSourceFor(table, "/tmp/.mount_short"), "");
    // Mount points are compared after decoding, so the escaped spelling of the same directory
    // finds nothing.
    EXPECT_EQ(Updater::mountSourceFor(table, "/tmp/.mount_Halc\\040a1"), "");
    // Escapes that are not three octal digits starting 0 to 3 stay as written.
    EXPECT_EQ(Updater::mountSourceFor("1 2 3 / /a\\400b x - t /src\\7 x\n", "/a\\400b"), "/src\\7");
}

TEST(Updater, ToolMustBeARegularExecutableFileInsideTheImage)
{
    char pattern[] = "/tmp/halcyrune-updater-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "usr/bin");
    // Gives the owner all permissions, since a newly created file is not executable and would be
    // passed over.
    const auto makeTool = [&](const char* name) {
        std::ofstream(root / "usr/bin" / name) << "#!/bin/sh\n";
        std::filesystem::permissions(root / "usr/bin" / name, std::filesystem::perms::owner_all);
    };

    EXPECT_FALSE(Updater::findTool(root, false));
    EXPECT_FALSE(Updater::findTool("", false));
    std::filesystem::create_symlink("/bin/true", root / "usr/bin/appimageupdatetool");
    EXPECT_FALSE(Updater::findTool(root, false)) << "a symbolic link is not the image's own tool";
    std::filesystem::remove(root / "usr/bin/appimageupdatetool");

    makeTool("AppImageUpdate");
    // With only AppImageUpdate present it is used even though the flag is false. Once both exist,
    // the flag picks: true prefers AppImageUpdate, false appimageupdatetool.
    EXPECT_EQ(Updater::findTool(root, false), root.string() + "/usr/bin/AppImageUpdate");
    makeTool("appimageupdatetool");
    EXPECT_EQ(Updater::findTool(root, false), root.string() + "/usr/bin/appimageupdatetool");
    EXPECT_EQ(Updater::findTool(root, true), root.string() + "/usr/bin/AppImageUpdate");
    // Without the execute bit the preferred tool no longer counts, and the search falls back to
    // the other one.
    std::filesystem::permissions(root / "usr/bin/AppImageUpdate", std::filesystem::perms::owner_read);
    EXPECT_EQ(Updater::findTool(root, true), root.string() + "/usr/bin/appimageupdatetool");
    std::filesystem::remove_all(root);
}

TEST(Updater, StatusesAndSentences)
{
    // The numbers are wait statuses, not plain exit codes: the low seven bits hold a signal and
    // the next byte the exit code. So 0x80 still means exit code 0, 0x100 is exit code 1 and 9 is
    // death by signal 9.
    EXPECT_EQ(Updater::statusForApplyExit(0), Updater::Status::Installed);
    EXPECT_EQ(Updater::statusForApplyExit(0x80), Updater::Status::Installed);
    EXPECT_EQ(Updater::statusForApplyExit(0x100), Updater::Status::InstallFailed);
    EXPECT_EQ(Updater::statusForApplyExit(9), Updater::Status::InstallFailed);
    EXPECT_EQ(Updater::statusString(Updater::Status::CheckFailed),
        "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again.");
    // A value outside the named statuses gets fallback text, here and in the heading below.
    EXPECT_EQ(Updater::statusString(static_cast<Updater::Status>(7)), "unknown");
    EXPECT_EQ(Updater::statusHeading(Updater::Status::NotAppImage), "Updates Unavailable");
    EXPECT_EQ(Updater::statusHeading(Updater::Status::CheckFailed), "Unable to Check for Updates");
    EXPECT_EQ(Updater::statusHeading(static_cast<Updater::Status>(7)), "Software Update");
}

TEST(Updater, WithoutAnAppImageNothingIsPlanned)
{
    const char* saved = std::getenv("APPIMAGE");
    // Copied before the loop, because setenv and unsetenv may invalidate the pointer getenv
    // returned. Afterwards that pointer only tells whether the variable was set.
    const std::string kept = saved ? saved : "";
    std::vector<std::string> argv;
    // An empty variable and a missing one must give the same answer, and the argument list must
    // stay empty for both. The missing case runs last, so a variable that was unset at the start
    // ends unset.
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        if (value)
            setenv("APPIMAGE", value, 1);
        else
            unsetenv("APPIMAGE");
        EXPECT_EQ(Updater::planCheck(argv), Updater::Status::NotAppImage);
        EXPECT_EQ(Updater::planUpdate(argv), Updater::Status::NotAppImage);
        EXPECT_EQ(Updater::check(), Updater::Status::NotAppImage);
        EXPECT_TRUE(argv.empty());
    }
    if (saved)
        setenv("APPIMAGE", kept.c_str(), 1);
}
