#include "media/ImageStore.h"
#include "media/MediaServices.h"
#include "osc/Dispatch.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

// Sixel images and OSC 1337 inline images among scrolls, erases, resizes and resets: the store's tables stay consistent, every
// placement's row stays where the screen operations may put it, and nothing leaks or is freed twice.
namespace {

const Halcyrune::VT::Services& imageServices()
{
    static const Halcyrune::VT::Services table = [] {
        Halcyrune::VT::Services filled = Halcyrune::VT::inertServices();
        Halcyrune::OSC::installServices(filled);
        Halcyrune::Image::installServices(filled);
        return filled;
    }();
    return table;
}

void check(const Halcyrune::Terminal& terminal)
{
    namespace Image = Halcyrune::Image;
    const int counted = Image::placementCount(&terminal);
    if (counted != terminal.imagePlacementCount) {
        std::fprintf(stderr, "placement count %d, %d in use\n", terminal.imagePlacementCount, counted);
        std::abort();
    }
    for (const Image::TerminalImage& image : terminal.imageSlots) {
        if (image.used != 1)
            continue;
        if (!image.pixels || image.byteCount != std::uint32_t(image.width) * image.height * 4u || image.format != 32)
            std::abort();
        if (image.shown != (Image::hasPlacement(const_cast<Halcyrune::Terminal&>(terminal), image.id) ? 1 : 0))
            std::abort();
    }
    // Over the budget only one image may be left: the one that alone exceeds it.
    int stored = 0;
    for (int i = 0; i < Image::imageSlotCount; ++i)
        stored += Image::stored(&terminal, i) ? 1 : 0;
    if (Image::totalBytes(&terminal) > std::uint64_t(terminal.imageByteBudget) && stored > 1)
        std::abort();
}

} // namespace

// The input is cut at 0xFF bytes into pieces; a piece's first byte chooses what it does: below 0xF0 the
// piece is host output, else it resizes the terminal (the low bits give the size) or resets it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halcyrune;
    auto terminal = std::make_unique<Terminal>();
    VT::useServices(*terminal, imageServices());
    terminal->imageByteBudget = 65536; // so that eviction by size is reached
    terminal->scrollbackLimit = 8 + (size & 15);
    resize(*terminal, 8, 20, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const std::uint8_t kind = std::uint8_t(piece[0]);
        if (kind == 0xFE) {
            VT::processBytes(terminal.get(), "\x1b" "c");
        } else if (kind >= 0xF0) {
            const int rows = 1 + (kind & 3) * 5;
            const int columns = 4 + ((kind >> 2) & 3) * 13;
            resize(*terminal, rows, columns, (kind & 1) ? Modes::ReflowMode::rewrap : Modes::ReflowMode::keepLines,
                Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
        } else {
            VT::processBytes(terminal.get(), piece);
        }
        check(*terminal);
    }
    return 0;
}
