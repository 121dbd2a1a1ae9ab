#pragma once

// What the kitty commands and the transmission share: placing an image the way a put does, and storing
// decoded pixels as an image (the last step of every transmission).

#include "media/KittyGraphics.h"

namespace Halcyrune::Kitty::Detail {

// Places the image at the cursor as a put does; a placement of the image with the same placement id is
// reused. False when every placement record is in use.
bool placeAtCursor(Terminal& terminal, const GraphicsControl& control, const Image::TerminalImage& image);
// Gives the image its single virtual placement (U=1).
void placeVirtually(const GraphicsControl& control, Image::TerminalImage& image);
// Stores the pixels as the command's image (replacing one it names), puts it when displaying, and replies.
void storeImage(Terminal& terminal, const GraphicsControl& control, std::unique_ptr<std::uint8_t[]> pixels,
                std::uint32_t byteCount, std::uint32_t width, std::uint32_t height, std::uint16_t format,
                TransmitDisplay display);

} // namespace Halcyrune::Kitty::Detail
