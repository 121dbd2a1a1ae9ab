#include <gtest/gtest.h>

#include "media/MediaServices.h"
#include "osc/Dispatch.h"
#include "vt/TestTerminal.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Small inputs the fuzzers found that cost seconds (REP storms inside margins on a screen the host
// made 1000 rows tall, among pinned lines and double-width rows): each is fed whole, as the snapshot
// mode feeds a file, and must leave a terminal that still works. Their cost is measured by
// bench/media/SlowInputsBench.

namespace Halcyrune::Testing {
namespace {

const VT::Services& allServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        OSC::installServices(filled);
        Image::installServices(filled);
        return filled;
    }();
    return table;
}

std::vector<std::filesystem::path> slowInputs()
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(HALCYRUNE_SLOW_INPUTS_DIR))
        paths.push_back(entry.path());
    return paths;
}

TEST(SlowInput, EachLeavesAWorkingScreen)
{
#if defined(__SANITIZE_ADDRESS__)
    // Each still costs a second or more of band scrolls on a 1000-row screen with double-width rows,
    // ten times that under the sanitizers: the Release suite runs them.
    GTEST_SKIP() << "the slow inputs run in the Release suite";
#endif
    const std::vector<std::filesystem::path> paths = slowInputs();
    ASSERT_GE(paths.size(), 3u) << HALCYRUNE_SLOW_INPUTS_DIR;
    for (const std::filesystem::path& path : paths) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        TestTerminal t(allServices());
        t.feed(bytes);
        t.replies();
        ASSERT_GE(t->rows, 2);
        ASSERT_GE(t->columns, 2);
        EXPECT_TRUE(t.cursorRow() >= 0 && t.cursorRow() < t->rows && t.cursorColumn() >= 0
                    && t.cursorColumn() < t->columns)
            << t.cursor();
        // Afterwards the terminal still takes a reset, text and a status report.
        t.feed("\x1b" "c" "after\r\n\x1b[5n");
        EXPECT_EQ(t.rowText(0), "after");
        EXPECT_EQ(t.replies(), "\x1b[0n");
    }
}

} // namespace
} // namespace Halcyrune::Testing
