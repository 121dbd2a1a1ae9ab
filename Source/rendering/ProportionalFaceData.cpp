// The built-in proportional face's compressed strikes and outlines, assembled straight from
// ProportionalFaceStrikes.zlib and ProportionalFaceOutlines.zlib so that the streams never pass through a C
// array. The build names the streams' absolute paths in HALCYRUNE_PROPORTIONAL_STRIKES and
// HALCYRUNE_PROPORTIONAL_OUTLINES; the included facts (lengths and CRCs) change whenever a stream does, so
// a cached object is never reused for other streams.

#include <cstdint>

#include "rendering/ProportionalFaceData.h"
#include "rendering/ProportionalOutline.h"
#include "rendering/ProportionalStrike.h"

#if !defined(HALCYRUNE_PROPORTIONAL_STRIKES) || !defined(HALCYRUNE_PROPORTIONAL_OUTLINES)
#error "HALCYRUNE_PROPORTIONAL_STRIKES and HALCYRUNE_PROPORTIONAL_OUTLINES must name the streams' absolute paths"
#endif

asm(".pushsection .rodata.halcyrune_proportional,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl halcyrune_proportional_strikes_begin\n"
    ".hidden halcyrune_proportional_strikes_begin\n"
    ".globl halcyrune_proportional_strikes_end\n"
    ".hidden halcyrune_proportional_strikes_end\n"
    "halcyrune_proportional_strikes_begin:\n"
    ".incbin \"" HALCYRUNE_PROPORTIONAL_STRIKES "\"\n"
    "halcyrune_proportional_strikes_end:\n"
    ".balign 16\n"
    ".globl halcyrune_proportional_outlines_begin\n"
    ".hidden halcyrune_proportional_outlines_begin\n"
    ".globl halcyrune_proportional_outlines_end\n"
    ".hidden halcyrune_proportional_outlines_end\n"
    "halcyrune_proportional_outlines_begin:\n"
    ".incbin \"" HALCYRUNE_PROPORTIONAL_OUTLINES "\"\n"
    "halcyrune_proportional_outlines_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t halcyrune_proportional_strikes_begin[];
extern "C" const std::uint8_t halcyrune_proportional_strikes_end[];
extern "C" const std::uint8_t halcyrune_proportional_outlines_begin[];
extern "C" const std::uint8_t halcyrune_proportional_outlines_end[];

namespace Halcyrune::Rendering {
namespace {

// The labels are not one C++ array each, so their distance is taken on addresses; a stream of another
// length than the facts say is not handed out.
std::span<const std::uint8_t> embedded(const std::uint8_t* begin, const std::uint8_t* end, std::size_t expected)
{
    const auto length =
        std::size_t(reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin));
    if (length != expected)
        return {};
    return {begin, length};
}

} // namespace

std::span<const std::uint8_t> proportionalStrikeCompressed()
{
    return embedded(halcyrune_proportional_strikes_begin, halcyrune_proportional_strikes_end,
                    ProportionalFaceData::strikeCompressedLength);
}

std::span<const std::uint8_t> proportionalOutlineCompressed()
{
    return embedded(halcyrune_proportional_outlines_begin, halcyrune_proportional_outlines_end,
                    ProportionalFaceData::outlineCompressedLength);
}

} // namespace Halcyrune::Rendering
