#pragma once

// The loopback host's side of a pane's images: the Images message that lists what its terminal's image
// store holds and where it is placed, and the pixels it sends for a client's ImageWant.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune {
struct Terminal;
namespace VT {
struct Services;
}
} // namespace Halcyrune

namespace Halcyrune::LoopbackHost {

// The host terminal's services: the OSC commands' and the image store's, so that the program's kitty
// graphics are stored.
const VT::Services& hostServices();

// Appends an Images frame when the terminal's images or placements differ from the body last sent;
// gives the number of images it listed, none when nothing changed.
std::optional<std::size_t> sendImages(const Terminal& terminal, std::uint32_t channel, std::vector<std::uint8_t>& lastSent,
                std::vector<std::uint8_t>& out);

// Answers an ImageWant body with the image's pixels, zlib-compressed as a bulk transfer, and the
// ImageData naming them; false (nothing appended) when the terminal holds no such image.
bool answerImageWant(const Terminal& terminal, std::uint32_t channel, std::span<const std::uint8_t> want,
                     std::uint32_t& nextTransfer, std::vector<std::uint8_t>& out);

} // namespace Halcyrune::LoopbackHost
