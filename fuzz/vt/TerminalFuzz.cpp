#include "media/MediaServices.h"
#include "osc/Dispatch.h"
#include "vt/TerminalFuzzInput.h"

// The terminal with the OSC dispatcher and the media services, so that OSC 7404, inline images and
// the other media commands reach their parsers too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Halcyrune::VT::Services services = [] {
        Halcyrune::VT::Services filled = Halcyrune::VT::inertServices();
        Halcyrune::OSC::installServices(filled);
        Halcyrune::Image::installServices(filled);
        return filled;
    }();
    Halcyrune::Testing::feedFuzzInput(std::span<const std::uint8_t>(data, size), &services);
    return 0;
}
