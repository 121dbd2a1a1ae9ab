/*
 * Pins down the exact wording and exit statuses with which the self-tests report: byte escaping,
 * check lists, skip lines and the word for a CPU and GPU comparison. The reporting routines take
 * their output streams as arguments, so the tests pass temporary files and read them back through
 * one helper. Reading comes after the calls under test, since the helper moves the file's
 * position.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "selftests/SelfTest.h"

using namespace Halcyrune;

namespace {

// Rewinding first is required, as a stream must be repositioned between writing and reading. The
// caller still owns the file and closes it.
std::string contents(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    // An int keeps EOF apart from a 0xff byte.
    for (int c; (c = std::fgetc(file)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

} // namespace

TEST(SelfTestReport, BytesAreShownEscaped)
{
    EXPECT_EQ(App::escapedBytes("\x1b[?65;1c"), "\\x1b[?65;1c");
    // The explicit length of 7 carries the NUL and what follows it into the string. The backslash
    // is escaped too, so a literal one cannot be mistaken for the start of an escape.
    EXPECT_EQ(App::escapedBytes(std::string("a\\b\x7f\x00~ ", 7)), "a\\x5cb\\x7f\\x00~ ");
    EXPECT_EQ(App::escapedBytes("\xe4\xb8\x96"), "\\xe4\\xb8\\x96");
    EXPECT_EQ(App::escapedBytes(""), "");
    // The self-tests' verdict lines keep every printable byte, the backslash of an ST included.
    EXPECT_EQ(App::verdictBytes("\x1bP1!~1000\x1b\\"), "\\x1bP1!~1000\\x1b\\");
    EXPECT_EQ(App::verdictBytes(std::string("a\\b\x7f\x00~ ", 7)), "a\\b\\x7f\\x00~ ");
}

TEST(SelfTestReport, ACheckListNamesEachFailureAndEndsWithOneVerdict)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    App::CheckList checks("smoke-x", out, err);
    EXPECT_TRUE(checks.check(true, "never printed"));
    EXPECT_FALSE(checks.check(false, "a measured screen does not enlarge the atlas"));
    EXPECT_FALSE(checks.check(false, "row {} reads {}", 3, "\"ab\""));
    EXPECT_EQ(checks.finish(), App::selfTestFailed);
    // The streams are split: the single verdict goes to out, each failed check to err in call
    // order.
    EXPECT_EQ(contents(out), "smoke-x: FAIL\n");
    EXPECT_EQ(contents(err),
        "smoke-x: FAIL: a measured screen does not enlarge the atlas\n"
        "smoke-x: FAIL: row 3 reads \"ab\"\n");

    std::FILE* quiet = std::tmpfile();
    App::CheckList passing("smoke-y", quiet, err);
    passing.check(true, "held");
    EXPECT_EQ(passing.finish(), App::selfTestPassed);
    EXPECT_EQ(contents(quiet), "smoke-y: PASS\n");
    std::fclose(out);
    std::fclose(err);
    std::fclose(quiet);
}

TEST(SelfTestReport, TheSkipAndNoTerminalLines)
{
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    // 77 is the exit status that test harnesses such as Automake's read as skipped; a missing
    // terminal returns 1, a failure.
    EXPECT_EQ(App::gpuSkip("smoke(vulkan)", App::vulkanInitFailed, out), 77);
    EXPECT_EQ(App::noTerminal("smoke-cursor", out), 1);
    EXPECT_EQ(contents(out),
        "smoke(vulkan): SKIP (vulkan init failed \u2014 the CPU/GPU oracle produced no GPU frame to compare)\n"
        "smoke-cursor: no term\n");
    std::fclose(out);
}

TEST(SelfTestReport, TheCpuGpuWord)
{
    std::vector<std::uint8_t> const frame(2 * 2 * 4, 7);
    std::vector<std::uint8_t> other = frame;
    other[5] = 8;
    std::vector<std::uint8_t> const empty;
    struct Case {
        bool cpuDrew;
        std::vector<std::uint8_t> const& cpu;
        int cpuHeight;
        bool gpuDrew;
        std::vector<std::uint8_t> const& gpu;
        int gpuHeight;
        std::string_view word;
    };
    // A missing frame on either side outranks the comparison: equal bytes are still skipped when
    // one side did not draw, and an empty GPU frame is skipped rather than failed for its size.
    Case const cases[] = {
        {true, frame, 2, true, frame, 2, "PASS"},
        {true, frame, 2, true, other, 2, "FAIL"},
        {true, frame, 2, true, frame, 1, "FAIL"}, // same bytes, reported sizes differ
        {true, frame, 2, false, frame, 2, "skipped(no GPU frame)"},
        {false, frame, 2, true, frame, 2, "skipped(no GPU frame)"},
        {true, frame, 2, true, empty, 0, "skipped(no GPU frame)"},
    };
    for (Case const& c : cases) {
        auto const verdict = App::compareFrames(c.cpuDrew, c.cpu, 2, c.cpuHeight, c.gpuDrew, c.gpu, 2, c.gpuHeight);
        // The case number is a pointer difference, which works because c is a reference into the
        // array.
        EXPECT_EQ(App::cpuGpuWord(verdict), c.word) << "case " << (&c - cases);
    }
}
