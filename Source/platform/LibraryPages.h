#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Halcyrune::PAL {

// Addresses [start, end) of this process.
struct AddressRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    friend bool operator==(AddressRange const&, AddressRange const&) = default;
};

// The code mappings (read and execute, private) that `maps`, in the form of /proc/self/maps, lists for
// the shared library whose file name is `library` followed by "-" or ".": "libLLVM" names
// libLLVM-15.so.1 and libLLVM.so.17, not libLLVMSPIRVLib.so. Its data mappings are never among them:
// their pages hold the relocations made at load, which the file does not.
std::vector<AddressRange> libraryCodeRanges(std::string_view maps, std::string_view library);

// Lets go of this process's pages of the library's code. The code stays in the system's file cache and
// comes back a page at a time the next time it runs. Returns the bytes of address space given up.
std::size_t releaseLibraryCode(std::string_view library);

} // namespace Halcyrune::PAL
