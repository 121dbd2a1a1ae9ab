#pragma once

// The body of a pane's TypographyFacts message: the rich-text fonts and metrics the client measures
// with, so that the host lays rich text out as the client will draw it.

#include "media/RichTextTypography.h"

#include <cstdint>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// The generation, the cell metrics and grid factors, the flags, catalogue kind and face count, then per
// face (at most 16) its name, family and style, four metrics and its advance table. Never fails.
void encode(std::vector<std::uint8_t>& out, const RichText::TypographyFacts& message);

} // namespace Halcyrune::Protocol::Sync
