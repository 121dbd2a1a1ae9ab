#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"

using namespace Halcyrune;

namespace {

struct CommandRun {
    int status;
    std::string out, err;
};

std::string readAll(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

CommandRun run(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "halcyrune-linux");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CommandRun result;
    result.status = App::runCommandLine(static_cast<int>(arguments.size()), arguments.data(), out, err);
    result.out = readAll(out);
    result.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

} // namespace

TEST(CommandLine, VersionPrintsOneLineWhateverFollows)
{
    for (auto arguments : std::vector<std::vector<const char*>>{
             {"--version"}, {"--version", "extra"}, {"--version", "--config", "a.toml"}, {"--version", "-e", "sh"}}) {
        const CommandRun r = run(arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "halcyrune-linux 0.3.2 (6e3f0c2a)\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, ExitsWithTwoAndOneLineOtherwise)
{
    struct Case {
        std::vector<const char*> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"-e"}, "halcyrune-linux: -e needs a program to run\n"},
        {{"--"}, "halcyrune-linux: -- needs a program to run\n"},
        {{"-e", ""}, "halcyrune-linux: -e was given an empty program name\n"},
        {{"--hold", "--", "", "sh"}, "halcyrune-linux: -- was given an empty program name\n"},
        {{"--version", "-e"}, "halcyrune-linux: -e needs a program to run\n"},
        {{"--config"}, "--config needs a path\n"},
        {{"--config", "-e", "sh"}, "--config needs a path\n"},
        {{"--snapshot"}, "halcyrune-linux: --snapshot is not available in this build yet\n"},
        // Options after "-e" belong to the program, and near misses are not modes.
        {{"-e", "sh", "--version"}, "halcyrune-linux: the terminal window is not available in this build yet (try --version)\n"},
        {{"--Version"}, "halcyrune-linux: the terminal window is not available in this build yet (try --version)\n"},
        {{"--version=1"}, "halcyrune-linux: the terminal window is not available in this build yet (try --version)\n"},
        {{}, "halcyrune-linux: the terminal window is not available in this build yet (try --version)\n"},
    };
    for (const Case& c : cases) {
        const CommandRun r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CommandLine, ModeOptionsAreWholeWords)
{
    EXPECT_TRUE(App::isModeOption("--smoke-ligature-render"));
    EXPECT_FALSE(App::isModeOption("--smoke-"));
}
