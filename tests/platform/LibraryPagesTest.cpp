#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/LibraryPages.h"

using namespace Halcyrune::PAL;

namespace {

struct SmapsCase {
    char const* header;
    char const* anonymous; // the value of the entry's "Anonymous:" line; none when null
    bool taken;            // the entry's range is among the clean ranges of libLLVM
};

// Entries of /proc/self/smaps against the library "libLLVM". Giving up a page that is not the file's
// (relocated data, even made read-only; the heap; another library run from a directory named like it)
// would hand the process back the file's bytes or zeros in its place.
SmapsCase const smapsCases[] = {
    {"7f10a0000000-7f10a2d00000 r-xp 00a00000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "0", true},
    {"7f10b0000000-7f10b0001000 r-xp 00000000 fe:01 4243    /opt/llvm/lib/libLLVM.so.17", "0", true},
    {"7f10c0000000-7f10c0001000 r-xp 00000000 fe:01 4244 /usr/lib/libLLVM-15.so.1 (deleted)", "0", true},
    {"7f10a2d00000-7f10a3500000 r--p 03700000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "0", true},
    {"7f10a2d00000-7f10a3500000 r--p 03700000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "8292", false},
    {"7f10a2d00000-7f10a3500000 r-xp 03700000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "4", false},
    {"7f10a2d00000-7f10a3500000 r--p 03700000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", nullptr, false},
    {"7f10a3500000-7f10a3600000 rw-p 03f00000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "0", false},
    {"7f10a3600000-7f10a3700000 ---p 00000000 00:00 0 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "0", false},
    {"7f10a3700000-7f10a3800000 r-xs 00000000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "0", false},
    {"7f10d0000000-7f10d0100000 r-xp 00000000 fe:01 4245 /usr/lib/libLLVMSPIRVLib.so.15", "0", false},
    {"7f10d0100000-7f10d0200000 r-xp 00000000 fe:01 4246 /opt/libLLVM-15/lib/libvulkan_lvp.so", "0", false},
    {"7f10d0200000-7f10d0300000 r-xp 00000000 fe:01 4247 /usr/lib/libLLVM", "0", false},
    {"7f10d0300000-7f10d0400000 r-xp 00000000 00:00 0 ", "0", false},
    {"7f10d0400000-7f10d0500000 r--p 00000000 00:00 0 [vvar]", "0", false},
    {"7f10d0500000 r-xp 00000000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "0", false},
    {"7f10d0700000-7f10d0600000 r-xp 00000000 fe:01 4242 /usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "0", false},
};

// An entry as the kernel writes it: the header, then its fields.
std::string entry(SmapsCase const& row)
{
    std::string text = std::string(row.header) + "\nSize:               1024 kB\nRss:                 512 kB\n";
    if (row.anonymous)
        text += "Anonymous:      " + std::string(row.anonymous) + " kB\n";
    return text + "VmFlags: rd ex mr mw me sd \n";
}

bool isLLVM(std::string_view file) { return namesLibrary(file, "libLLVM"); }

} // namespace

TEST(LibraryPages, OnlyTheNamedLibrarysCleanMappingsAreTaken)
{
    for (SmapsCase const& row : smapsCases) {
        std::vector<AddressRange> const ranges = cleanLibraryRanges(entry(row), isLLVM);
        EXPECT_EQ(ranges.size(), row.taken ? 1u : 0u) << row.header << " Anonymous: " << (row.anonymous ?: "none");
    }
}

TEST(LibraryPages, EveryCleanRangeOfTheListIsTakenWhole)
{
    std::string smaps;
    for (SmapsCase const& row : smapsCases)
        smaps += entry(row);
    std::vector<AddressRange> const expected {{0x7f10a0000000, 0x7f10a2d00000}, {0x7f10b0000000, 0x7f10b0001000},
        {0x7f10c0000000, 0x7f10c0001000}, {0x7f10a2d00000, 0x7f10a3500000}};
    EXPECT_EQ(cleanLibraryRanges(smaps, isLLVM), expected);
}

TEST(LibraryPages, ReleasedPagesStillRun)
{
    // This program's own C library: its code and constants are given up and must come back when used.
    EXPECT_GT(releaseLibraryPages([](std::string_view file) { return namesLibrary(file, "libc"); }), 0u);
    char text[16] = {};
    std::snprintf(text, sizeof text, "%s %d", "answer", 42);
    EXPECT_STREQ(text, "answer 42");
    EXPECT_EQ(releaseLibraryPages([](std::string_view file) { return namesLibrary(file, "libNoSuchLibraryHere"); }), 0u);
}
