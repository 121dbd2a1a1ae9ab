// The built-in bitmap face's compressed records, assembled straight from UnifontData.zlib so that the
// stream never passes through a C array. The build names the stream's absolute path in
// HALCYRUNE_UNIFONT_STREAM; the included facts change whenever the stream does, so a cached object is
// never reused for another stream.

#include <cstdint>

#include "rendering/Unifont.h"
#include "rendering/UnifontData.h"

#ifndef HALCYRUNE_UNIFONT_STREAM
#error "HALCYRUNE_UNIFONT_STREAM must name the absolute path of Source/rendering/UnifontData.zlib"
#endif

asm(".pushsection .rodata.halcyrune_unifont,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl halcyrune_unifont_stream_begin\n"
    ".hidden halcyrune_unifont_stream_begin\n"
    ".globl halcyrune_unifont_stream_end\n"
    ".hidden halcyrune_unifont_stream_end\n"
    "halcyrune_unifont_stream_begin:\n"
    ".incbin \"" HALCYRUNE_UNIFONT_STREAM "\"\n"
    "halcyrune_unifont_stream_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t halcyrune_unifont_stream_begin[];
extern "C" const std::uint8_t halcyrune_unifont_stream_end[];

namespace Halcyrune::Rendering {

std::span<const std::uint8_t> unifontCompressed()
{
    // The two labels are not one C++ array, so their distance is taken on addresses.
    const auto length = std::size_t(reinterpret_cast<std::uintptr_t>(halcyrune_unifont_stream_end) -
                                    reinterpret_cast<std::uintptr_t>(halcyrune_unifont_stream_begin));
    if (length != UnifontData::compressedLength)
        return {};
    return {halcyrune_unifont_stream_begin, length};
}

} // namespace Halcyrune::Rendering
