#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace Halcyrune::PAL {

// Addresses [start, end) of this process.
struct AddressRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    friend bool operator==(AddressRange const&, AddressRange const&) = default;
};

// Whether `file`, a path or a file name, is the shared library named `library` followed by "-" or ".":
// "libLLVM" names libLLVM-15.so.1 and libLLVM.so.17, not libLLVMSPIRVLib.so.
bool namesLibrary(std::string_view file, std::string_view library);

// The mappings of shared libraries that `smaps`, in the form of /proc/self/smaps, lists as private, never
// writable and holding no page of their own (`Anonymous: 0 kB`), for the files `which` accepts by name.
// Every resident page of such a mapping is the file's: code, constants. Relocated data is never among
// them, even once made read-only, since its pages were written at load and the file does not hold them.
std::vector<AddressRange> cleanLibraryRanges(std::string_view smaps,
    std::function<bool(std::string_view file)> const& which);

// Lets go of this process's pages of the libraries `which` accepts, in the mappings above. The pages stay
// in the system's file cache and come back one at a time when next read. Returns the bytes of address
// space given up.
std::size_t releaseLibraryPages(std::function<bool(std::string_view file)> const& which);

} // namespace Halcyrune::PAL
