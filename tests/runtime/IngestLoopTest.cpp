#include <gtest/gtest.h>

#include "SessionTestSupport.h"

#include "runtime/TerminalAccess.h"
#include "screen/RowSpace.h"
#include "vt/BytePipeline.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::TerminalSession;

namespace {

// Every history and screen row of the primary buffer, with its wrap mark.
std::vector<std::string> primaryRows(Terminal& terminal)
{
    std::vector<std::string> rows;
    const Screen::RowSpace space = Screen::makeRowSpace(terminal, Screen::Buffer::primary);
    for (int row = 0; row < space.size(); ++row) {
        const Screen::RowSpace::Row cells = space.cellsOf(row);
        std::string text;
        for (int column = 0; column < cells.extent; ++column)
            Unicode::appendUTF8(text, cells.cells[column].codePoint == 0 ? U' ' : cells.cells[column].codePoint);
        if (space.isWrapped(row))
            text += '\\';
        rows.push_back(std::move(text));
    }
    return rows;
}

// Numbered words without a line end, about size bytes.
std::string numberedWords(std::size_t size)
{
    std::string text;
    text.reserve(size + 16);
    for (std::uint64_t word = 0; text.size() < size; ++word)
        text += "word" + std::to_string(word) + ' ';
    text.resize(size);
    return text;
}

class FloodTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            ::unsetenv("HALCYRUNE_SWIFT_FLOOD");
        else
            ::setenv("HALCYRUNE_SWIFT_FLOOD", "0", 1);
    }
    void TearDown() override { ::unsetenv("HALCYRUNE_SWIFT_FLOOD"); }
};

} // namespace

// A child that writes megabytes at once: every byte is parsed once and in order, through the flood
// pipeline when it is on and by repeated passes when it is off.
TEST_P(FloodTest, EveryByteOfAFloodIsParsedOnceInOrder)
{
    const bool flood = GetParam();
    char pattern[] = "/tmp/halcyrune-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/words";
    const std::string words = numberedWords(8u << 20);
    std::ofstream(path, std::ios::binary) << words;

    constexpr std::uint32_t columns = 80;
    constexpr std::uint32_t rows = 24;
    SessionHarness harness(columns, rows);
    harness.listen();
    ASSERT_TRUE(harness.launch("exec cat " + path));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    EXPECT_EQ(harness.session->bytesParsed(), words.size());
    if (flood)
        EXPECT_GT(harness.session->ingest().floodPipelines.load(), 0u);
    else
        EXPECT_EQ(harness.session->ingest().floodPipelines.load(), 0u);

    std::unique_ptr<Terminal> fresh =
        Runtime::TerminalAccess::makeTerminal(columns, rows, Modes::ReflowMode::keepLines, false);
    VT::processBytes(fresh.get(), words);
    VT::processBytes(fresh.get(), "\r\n[Process exited]\r\n");
    const std::vector<std::string> expected = primaryRows(*fresh);
    std::vector<std::string> got;
    {
        TerminalSession::ModelReadScope scope(*harness.session);
        got = primaryRows(*harness.session->terminal());
    }
    ASSERT_EQ(got.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t row = 0; row < got.size(); ++row)
        if (got[row] != expected[row] && differing++ < 3)
            ADD_FAILURE() << "row " << row << ": " << got[row] << " instead of " << expected[row];
    EXPECT_EQ(differing, 0u);
    std::remove(path.c_str());
    ::rmdir(pattern);
}

INSTANTIATE_TEST_SUITE_P(SwiftFlood, FloodTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// A file transfer that starts in the middle of a flood: reading stops at its preamble, and once the
// transfer is dealt with, what followed it is shown exactly once.
TEST(IngestLoop, OutputAfterATransferStartIsKeptUntilItIsResumed)
{
    ::unsetenv("HALCYRUNE_SWIFT_FLOOD");
    char pattern[] = "/tmp/halcyrune-transfer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/output";
    const std::string output = numberedWords(3u << 20) + "**\x18" "B00" + numberedWords(1u << 20) + "the end";
    std::ofstream(path, std::ios::binary) << output;

    constexpr std::uint32_t columns = 80;
    constexpr std::uint32_t rows = 24;
    SessionHarness harness(columns, rows);
    harness.listen();
    ASSERT_TRUE(harness.launch("exec cat " + path));
    harness.session->runtime().setTransferDetection(true);
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitForBits(TerminalSession::transferBit));
    EXPECT_TRUE(harness.session->runtime().transferPending);
    EXPECT_EQ(harness.seen & TerminalSession::closedBit, 0u);
    {
        TerminalSession::ModelReadScope scope(*harness.session);
        for (const std::string& row : primaryRows(*harness.session->terminal()))
            EXPECT_EQ(row.find("the end"), std::string::npos);
    }

    harness.session->runtime().resumeAfterTransfer();
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    std::unique_ptr<Terminal> fresh =
        Runtime::TerminalAccess::makeTerminal(columns, rows, Modes::ReflowMode::keepLines, false);
    VT::processBytes(fresh.get(), output);
    VT::processBytes(fresh.get(), "\r\n[Process exited]\r\n");
    TerminalSession::ModelReadScope scope(*harness.session);
    EXPECT_EQ(primaryRows(*harness.session->terminal()), primaryRows(*fresh));
    std::remove(path.c_str());
    ::rmdir(pattern);
}
