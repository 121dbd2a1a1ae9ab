#pragma once

// What the kitty graphics fuzz target (fuzz/media/KittyGraphicsFuzz) does with one input, shared with the
// suite's own run over seeded inputs. The input is a list of records: a kind byte, a 16-bit length (little
// endian) and that many bytes. An even kind sends its bytes as one APC G body; an odd kind takes them as a
// control part, reads a second record's bytes as binary data and sends that base64-encoded in chunks of
// 16 * (kind / 2 + 1) characters, the control on the first. The terminal is checked after every record.

#include "KittyTesting.h"
#include "media/KittyGraphics.h"

#include <cstdint>
#include <span>
#include <string>

namespace KittyFuzz {

using Bytes = std::span<const std::uint8_t>;

inline bool takeRecord(Bytes& input, std::uint8_t& kind, Bytes& body)
{
    if (input.size() < 3)
        return false;
    kind = input[0];
    const std::size_t length = std::min<std::size_t>(input[1] | std::size_t(input[2]) << 8, input.size() - 3);
    body = input.subspan(3, length);
    input = input.subspan(3 + length);
    return true;
}

// What must hold of the terminal after any command; empty when it does.
inline std::string storeViolation(Halcyrune::Terminal& terminal)
{
    namespace Image = Halcyrune::Image;
    if (Image::placementCount(&terminal) != terminal.imagePlacementCount)
        return "the placement count differs from the placements in use";
    for (const Image::TerminalImage& image : terminal.imageSlots) {
        if (image.used != 1)
            continue;
        const std::uint32_t perPixel = image.format == 32 ? 4 : image.format == 24 ? 3 : 0;
        if (!image.pixels || perPixel == 0 || image.byteCount != std::uint32_t(image.width) * image.height * perPixel)
            return "an image's bytes do not match its size and format";
        if (image.frameCount < 1 || image.frameCount > Image::framesPerImage || image.currentFrame >= image.frameCount)
            return "an image's frames are out of range";
        for (int frame = 1; frame < image.frameCount; ++frame)
            if (image.frames[frame].present != 1 || image.frames[frame].byteCount != image.byteCount)
                return "a frame does not match its image";
        const bool shown = Image::hasPlacement(terminal, image.id) || image.hasVirtualPlacement;
        if (image.shown != (shown ? 1 : 0))
            return "an image's shown flag is stale";
    }
    const std::string replies = KittyTesting::replies(terminal);
    for (std::size_t at = 0; at < replies.size();) {
        const std::size_t end = replies.find("\x1b\\", at);
        if (replies.compare(at, 3, "\x1b_G") != 0 || end == std::string::npos || end + 2 - at >= 96)
            return "a reply is not one whole APC G of fewer than 96 bytes";
        at = end + 2;
    }
    return {};
}

inline std::string kittyGraphicsViolation(Bytes input)
{
    auto terminal = MediaTesting::mediaTerminal(40, 12);
    std::uint8_t kind = 0;
    Bytes body;
    while (takeRecord(input, kind, body)) {
        const std::string text(body.begin(), body.end());
        if (kind % 2 == 0) {
            MediaTesting::feed(*terminal, "\x1b_G" + text + "\x1b\\");
        } else {
            std::uint8_t ignored = 0;
            Bytes data;
            takeRecord(input, ignored, data);
            const std::string payload = KittyTesting::base64(data);
            const std::size_t chunk = 16 * (std::size_t(kind / 2) + 1);
            std::string bytes;
            std::size_t at = 0;
            do {
                const bool last = at + chunk >= payload.size();
                bytes += "\x1b_G" + (at == 0 ? text + "," : std::string()) + (last ? "m=0;" : "m=1;");
                bytes += payload.substr(at, chunk) + "\x1b\\";
                at += chunk;
            } while (at < payload.size());
            MediaTesting::feed(*terminal, bytes);
        }
        if (std::string violation = storeViolation(*terminal); !violation.empty())
            return violation;
    }
    return {};
}

} // namespace KittyFuzz
