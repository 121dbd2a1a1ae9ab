/*
 * Checks how feed files and the stored preferences are read back, using real files in a fresh
 * temporary directory that each test removes as its last step. The preferences test also points
 * XDG_CONFIG_HOME at that directory and restores the variable before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "linux/AppFiles.h"
#include "preferences/Writer.h"

using namespace Halcyrune;

TEST(AppFiles, FeedFileIsReadAsRawBytes)
{
    char pattern[] = "/tmp/halcyrune-appfiles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory = pattern;
    // The explicit length of 12 keeps the embedded NUL and the byte after it; without it the
    // string would end at the NUL.
    const std::string bytes("\x1b[31mred\r\n\0\xff", 12);
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // read.
    std::ofstream(directory / "feed", std::ios::binary) << bytes;
    EXPECT_EQ(Linux::readFeedFile((directory / "feed").string()), bytes);
    std::ofstream(directory / "empty", std::ios::binary);
    EXPECT_EQ(Linux::readFeedFile((directory / "empty").string()), std::string());
    EXPECT_EQ(Linux::readFeedFile((directory / "missing").string()), std::nullopt);
    EXPECT_EQ(Linux::readFeedFile(directory.string()), std::nullopt) << "a directory is not a feed";
    std::filesystem::remove_all(directory);
}

TEST(AppFiles, PreferencesStoreIsTheStoredConfiguration)
{
    char pattern[] = "/tmp/halcyrune-appfiles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string kept = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", pattern, 1);
    const std::optional<std::string> path = Preferences::filePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(Linux::readPreferencesStore(), "") << "no stored file";
    // An ofstream creates no directories, so the parent path has to exist first.
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
    std::ofstream(*path, std::ios::binary) << "[font]\nsize = 13\n";
    EXPECT_EQ(Linux::readPreferencesStore(), "[font]\nsize = 13\n");
    if (saved)
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(pattern);
}
