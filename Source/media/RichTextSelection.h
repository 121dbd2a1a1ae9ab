#pragma once

// The selected characters of one rich-text block, as selection hands them to whoever draws the block's
// highlight.

#include <cstdint>

namespace Halcyrune::RichText {

// The selected characters of one block, for the renderer of rich-text blocks.
struct BlockSelection {
    std::uint32_t block = 0; // the block's serial
    std::int32_t first = 0; // first selected character
    std::int32_t end = 0; // after the last selected character
    std::uint8_t continuesBefore = 0; // the selection starts before the block's anchor cell
    std::uint8_t continuesAfter = 0; // it ends after the anchor cell
};

} // namespace Halcyrune::RichText
