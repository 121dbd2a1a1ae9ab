#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Byte streams recorded from real programs (a shell, vim, less, htop, vttest, ...) replayed into a
// terminal of the size they were recorded at: the screen must show what the reference terminal showed,
// however the stream is split into reads. tests/vt/recorded/README.md says how the cases are made.

using namespace Halcyrune;

namespace {

struct RecordedCase {
    std::string bytes;
    int rows = 0;
    int columns = 0;
    int cursorRow = -1;
    int cursorColumn = -1;
    std::vector<std::string> screen;
    std::string problem;
};

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RecordedCase readCase(const std::filesystem::path& directory)
{
    RecordedCase recorded;
    recorded.bytes = fileText(directory / "input.bin");
    std::istringstream meta(fileText(directory / "case.txt"));
    for (std::string line; std::getline(meta, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "size")
            words >> recorded.rows >> recorded.columns;
        else if (key == "cursor")
            words >> recorded.cursorRow >> recorded.cursorColumn;
    }
    std::istringstream screen(fileText(directory / "screen.txt"));
    for (std::string row; std::getline(screen, row);)
        recorded.screen.push_back(row);
    if (recorded.bytes.empty() || recorded.rows <= 0 || recorded.columns <= 0 || recorded.cursorRow < 0
        || static_cast<int>(recorded.screen.size()) != recorded.rows)
        recorded.problem = "input.bin, case.txt or screen.txt is missing or incomplete";
    return recorded;
}

std::vector<std::filesystem::path> caseDirectories()
{
    std::vector<std::filesystem::path> directories;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(HALCYRUNE_RECORDED_SESSIONS_DIR, error))
        if (entry.is_directory())
            directories.push_back(entry.path());
    std::sort(directories.begin(), directories.end());
    return directories;
}

// Each row and the cursor where the terminal differs from the recorded screen; empty when it shows it all.
std::string screenDifferences(const Testing::TestTerminal& t, const RecordedCase& recorded)
{
    std::string differences;
    for (int row = 0; row < recorded.rows; ++row) {
        const std::string shown = t.rowText(row);
        if (shown != recorded.screen[row])
            differences += "row " + std::to_string(row) + "\n  expected: " + recorded.screen[row] + "\n  shown:    "
                + shown + '\n';
    }
    if (t.cursorRow() != recorded.cursorRow || t.cursorColumn() != recorded.cursorColumn)
        differences += "cursor at " + std::to_string(t.cursorRow()) + ' ' + std::to_string(t.cursorColumn())
            + ", expected at " + std::to_string(recorded.cursorRow) + ' ' + std::to_string(recorded.cursorColumn) + '\n';
    return differences;
}

// The stream in reads of random length, from one byte to a few hundred.
void feedInRandomReads(Testing::TestTerminal& t, std::string_view bytes, std::uint32_t seed)
{
    std::mt19937 random(seed);
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t length = std::min<std::size_t>(1 + random() % 300, bytes.size() - offset);
        t.feed(bytes.substr(offset, length));
        offset += length;
    }
}

class RecordedSession : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(RecordedSession, ShowsTheReferenceScreenHoweverTheReadsAreSplit)
{
    const RecordedCase recorded = readCase(GetParam());
    ASSERT_EQ(recorded.problem, "") << GetParam();

    enum class Reads { whole, bytewise, random };
    for (const Reads reads : {Reads::whole, Reads::bytewise, Reads::random}) {
        SCOPED_TRACE(reads == Reads::whole ? "one read" : reads == Reads::bytewise ? "one byte per read" : "random reads");
        Testing::TestTerminal t(recorded.rows, recorded.columns);
        if (reads == Reads::whole)
            t.feed(recorded.bytes);
        else if (reads == Reads::bytewise)
            t.feedBytewise(recorded.bytes);
        else
            feedInRandomReads(t, recorded.bytes, 30);
        EXPECT_EQ(screenDifferences(t, recorded), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, RecordedSession, testing::ValuesIn(caseDirectories()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                             std::string name = info.param.filename().string();
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// A wrong directory would otherwise leave the suite above with nothing to run and nothing to say.
TEST(RecordedSessions, TheRecordedCasesAreFound)
{
    EXPECT_FALSE(caseDirectories().empty()) << HALCYRUNE_RECORDED_SESSIONS_DIR;
}

} // namespace
