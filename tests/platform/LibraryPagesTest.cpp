#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/LibraryPages.h"

using namespace Halcyrune::PAL;

namespace {

struct MapsCase {
    char const* line;
    bool code; // the line's range is among the library's code
};

// Lines of /proc/self/maps against the library "libLLVM". Giving up a page that is not plain code
// (relocated data, the heap, another library's text run from a directory named like it) would hand the
// process back the file's bytes or zeros in its place.
MapsCase const mapsCases[] = {
    {"7f10a0000000-7f10a2d00000 r-xp 00a00000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", true},
    {"7f10b0000000-7f10b0001000 r-xp 00000000 fe:01 4243    /opt/llvm/lib/libLLVM.so.17", true},
    {"7f10c0000000-7f10c0001000 r-xp 00000000 fe:01 4244 /usr/lib/libLLVM-15.so.1 (deleted)", true},
    {"7f10a2d00000-7f10a3500000 r--p 03700000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", false},
    {"7f10a3500000-7f10a3600000 rw-p 03f00000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", false},
    {"7f10a3600000-7f10a3700000 ---p 00000000 00:00 0 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", false},
    {"7f10a3700000-7f10a3800000 r-xs 00000000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", false},
    {"7f10d0000000-7f10d0100000 r-xp 00000000 fe:01 4245 /usr/lib/libLLVMSPIRVLib.so.15", false},
    {"7f10d0100000-7f10d0200000 r-xp 00000000 fe:01 4246 /opt/libLLVM-15/lib/libvulkan_lvp.so", false},
    {"7f10d0200000-7f10d0300000 r-xp 00000000 fe:01 4247 /usr/lib/libLLVM", false},
    {"7f10d0300000-7f10d0400000 r-xp 00000000 00:00 0 ", false},
    {"7f10d0400000-7f10d0500000 rw-p 00000000 00:00 0 [heap]", false},
    {"7f10d0500000 r-xp 00000000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", false},
    {"7f10d0700000-7f10d0600000 r-xp 00000000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", false},
};

} // namespace

TEST(LibraryPages, OnlyTheNamedLibrarysCodeMappingsAreTaken)
{
    for (MapsCase const& row : mapsCases) {
        std::vector<AddressRange> const ranges = libraryCodeRanges(row.line, "libLLVM");
        EXPECT_EQ(ranges.size(), row.code ? 1u : 0u) << row.line;
    }
}

TEST(LibraryPages, EveryCodeRangeOfTheListIsTakenWhole)
{
    std::string maps;
    for (MapsCase const& row : mapsCases)
        maps += std::string(row.line) + "\n";
    std::vector<AddressRange> const expected {{0x7f10a0000000, 0x7f10a2d00000}, {0x7f10b0000000, 0x7f10b0001000},
        {0x7f10c0000000, 0x7f10c0001000}};
    EXPECT_EQ(libraryCodeRanges(maps, "libLLVM"), expected);
}

TEST(LibraryPages, ReleasedCodeStillRuns)
{
    // This program's own C library: its code is given up and must come back when called.
    EXPECT_GT(releaseLibraryCode("libc"), 0u);
    char text[8] = {};
    std::snprintf(text, sizeof text, "%d", 42);
    EXPECT_STREQ(text, "42");
    EXPECT_EQ(releaseLibraryCode("libNoSuchLibraryHere"), 0u);
}
