#pragma once

// What the kitty graphics fuzz target (fuzz/media/KittyGraphicsFuzz) does with one input, shared with the
// suite's own run over seeded inputs. The input is a list of records: a kind byte, a 16-bit length (little
// endian) and that many bytes. An even kind below 128 sends its bytes as one APC G body, an even kind from
// 128 up as printed text (placeholder cells and their colours); an odd kind takes them as a control part,
// reads a second record's bytes as binary data and sends that base64-encoded in chunks of
// 16 * (kind / 2 + 1) characters, the control on the first. The terminal is checked after every record,
// and at the end the screen is captured: its placeholder tiles must be the same read from the terminal
// and from the captured cells, and lie inside the frame and their images.

#include "KittyTesting.h"
#include "media/KittyGraphics.h"
#include "media/KittyPlaceholders.h"
#include "screen/CellText.h"
#include "screen/RowViews.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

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

// Where the reply that starts at `at` ends: other queries in the text (DA1, DSR, DECRQSS, OSC colour
// reports, ...) answer among kitty's replies, so every reply is stepped over whole, by its own kind.
inline std::size_t replyEnd(const std::string& replies, std::size_t at)
{
    if (replies[at] != '\x1b' || at + 1 == replies.size())
        return at + 1;
    const char introducer = replies[at + 1];
    if (introducer == '[') {
        const auto final = std::find_if(replies.begin() + std::ptrdiff_t(at) + 2, replies.end(),
            [](char c) { return c >= 0x40 && c <= 0x7e; });
        return final == replies.end() ? replies.size() : std::size_t(final - replies.begin()) + 1;
    }
    if (introducer == ']' || introducer == 'P' || introducer == '_' || introducer == '^' || introducer == 'X') {
        const std::size_t terminator = replies.find("\x1b\\", at + 2);
        const std::size_t bell = introducer == ']' ? replies.find('\a', at + 2) : std::string::npos;
        if (bell < terminator)
            return bell + 1;
        return terminator == std::string::npos ? replies.size() : terminator + 2;
    }
    return at + 2;
}

// Every APC G among the replies is kitty's: whole, and of fewer than 96 bytes.
inline std::string replyViolation(const std::string& replies)
{
    for (std::size_t at = 0; at < replies.size();) {
        const std::size_t end = replyEnd(replies, at);
        if (replies.compare(at, 3, "\x1b_G") == 0
            && (end - at >= 96 || replies.compare(end - 2, 2, "\x1b\\") != 0 || end - at < 5))
            return "a reply is not one whole APC G of fewer than 96 bytes";
        at = end;
    }
    return {};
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
    return replyViolation(KittyTesting::replies(terminal));
}

inline int capturedCluster(const Halcyrune::Cell& cell, std::span<std::uint32_t> codePoints, const void* context)
{
    const auto* terminal = static_cast<const Halcyrune::Terminal*>(context);
    return Halcyrune::cellStoredClusterCodePoints(*terminal, cell, codePoints.data(), int(codePoints.size()));
}

// The placeholder tiles of the view, from the terminal and from a copy of its visible cells.
inline std::string placeholderViolation(const Halcyrune::Terminal& terminal, int viewOffset)
{
    namespace Image = Halcyrune::Image;
    namespace Kitty = Halcyrune::Kitty;
    constexpr Image::CellSize cell {7, 13};
    constexpr Image::PixelPoint origin {3, 4};
    std::vector<Image::ImageQuad> fromTerminal(64);
    const int count = Kitty::resolvePlaceholders(&terminal, cell, origin, 1, viewOffset, fromTerminal);
    const std::size_t columns = std::size_t(terminal.columns);
    std::vector<Halcyrune::Cell> cells(std::size_t(terminal.rows) * columns, Halcyrune::defaultBlankCell);
    for (int row = 0; row < terminal.rows; ++row) {
        const Halcyrune::Screen::ResolvedRow resolved = Halcyrune::Screen::resolveVisibleRow(&terminal, viewOffset, row);
        if (resolved.cells)
            std::copy_n(resolved.cells, std::min(terminal.columns, resolved.length), cells.begin() + std::ptrdiff_t(row * columns));
    }
    const Kitty::PlaceholderGrid grid {cells.data(), cells.size(), terminal.columns, terminal.rows, capturedCluster, &terminal};
    std::vector<Image::ImageQuad> fromGrid(64);
    if (Kitty::resolvePlaceholders(grid, terminal.imageSlots, cell, origin, fromGrid) != count)
        return "the captured cells give another number of placeholder tiles";
    if (count < 0 || count > 64)
        return "a placeholder count outside the output";
    if (count > 0 && !Kitty::hasPlaceholders(&terminal, viewOffset))
        return "placeholder tiles where none was expected";
    for (int i = 0; i < count; ++i) {
        const Image::ImageQuad& quad = fromTerminal[std::size_t(i)];
        if (std::memcmp(&quad, &fromGrid[std::size_t(i)], sizeof quad) != 0)
            return "the captured cells give another placeholder tile";
        if (quad.left < origin.x || quad.top < origin.y || quad.right > origin.x + cell.width * float(terminal.columns)
            || quad.bottom > origin.y + cell.height * float(terminal.rows))
            return "a placeholder tile outside the frame";
        if (!(quad.srcLeft >= 0 && quad.srcLeft < quad.srcRight && quad.srcRight <= 1 && quad.srcTop >= 0
                && quad.srcTop < quad.srcBottom && quad.srcBottom <= 1))
            return "a placeholder tile outside its image";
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
        if (kind % 2 == 0 && kind >= 128) {
            MediaTesting::feed(*terminal, text);
        } else if (kind % 2 == 0) {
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
    for (const int viewOffset : {0, 3})
        if (std::string violation = placeholderViolation(*terminal, viewOffset); !violation.empty())
            return violation;
    return {};
}

} // namespace KittyFuzz
