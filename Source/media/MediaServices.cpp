/*
 * Adapts the media functions to the signatures of the terminal's services table. The screen hooks
 * receive a Screen::Model and cast it back to its Terminal, while the sixel hooks translate
 * arguments and results between two sets of structures. Row anchoring works as a pair:
 * collectPlacementRows lists image placements and rich-text blocks with their rows, and
 * placePlacementRows takes such a list back and writes the rows by index.
 */
#include "media/MediaServices.h"

#include "media/ImageStore.h"
#include "media/InlineImages.h"
#include "media/KittyGraphics.h"
#include "media/RichTextTerminal.h"
#include "media/SixelDecoder.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Image {

namespace {

// Placements are anchored rows 0-127; higher indexes belong to rich-text blocks.
constexpr std::int32_t placementIndexEnd = placementCapacity;

// The model must be the base part of a Terminal, because a static cast does not test it.
Terminal& terminalOf(Screen::Model& model)
{
    return static_cast<Terminal&>(model);
}

const Terminal& terminalOf(const Screen::Model& model)
{
    return static_cast<const Terminal&>(model);
}

bool measureSixel(std::string_view payload, std::int32_t limit, VT::SixelMeasurement& measurement)
{
    const Sixel::Measurement found = Sixel::measurePayload(payload, limit, limit);
    measurement.width = found.width;
    measurement.height = found.height;
    measurement.paintedColumns = found.count;
    return true;
}

std::int32_t decodeSixel(std::string_view payload, std::span<std::uint8_t> indices, std::int32_t width,
                         std::int32_t height, VT::SixelDecoderState& state, std::uint8_t* painted,
                         const std::uint8_t (*sharedRegisters)[3])
{
    // There is one index byte per pixel, so a 10 by 6 picture needs at least 60. The upper bounds
    // keep the casts to 16 bits below from cutting a size.
    if (width < 1 || width > 65535 || height < 1 || height > 65535
        || indices.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return -2;
    Sixel::Image image;
    // The 768 bytes are 256 registers of three bytes, viewed as one flat run; an empty span stands
    // for no shared registers.
    const std::span<const std::uint8_t> palette
        = sharedRegisters ? std::span<const std::uint8_t>(&sharedRegisters[0][0], 768) : std::span<const std::uint8_t>();
    const int status = Sixel::decode(payload, indices.data(), static_cast<std::uint16_t>(width),
                                     static_cast<std::uint16_t>(height), &image, painted, palette);
    if (status != 0)
        return status;
    // Reached only after a successful decode, so a failure leaves the caller's state untouched.
    std::memcpy(state.registers, image.palette, sizeof state.registers);
    state.aspectNumerator = image.aspectNumerator;
    state.aspectDenominator = image.aspectDenominator;
    state.width = image.width;
    state.height = image.height;
    return 0;
}

bool storeSixelImage(Terminal& terminal, std::unique_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                     std::int32_t height)
{
    return storeRGBAImage(&terminal, pixels, width, height, 0, 0, {});
}

void clearRows(Screen::Model& model, int top, int bottom)
{
    clearPlacementsInRows(terminalOf(model), top, bottom);
}

void scrollUp(Screen::Model& model, int n)
{
    scrollPlacementsUp(terminalOf(model), n);
}

void disposeAll(Screen::Model& model)
{
    disposeAllImages(terminalOf(model));
}

void collectPlacementRows(const Screen::Model& model, FallibleVector<Screen::AnchoredRow>& out)
{
    const Terminal& terminal = terminalOf(model);
    for (std::int32_t i = 0; i < placementIndexEnd; ++i) {
        const TerminalImagePlacement& entry = terminal.imagePlacements[i];
        if (entry.used == 1 && !out.tryPushBack({i, entry.row})) {
            // When memory runs out the list is emptied, so the caller gets no partial set of
            // anchors.
            out.clear();
            return;
        }
    }
    RichText::collectBlockRows(terminal, out);
}

void placePlacementRows(Screen::Model& model, std::span<const Screen::AnchoredRow> rows)
{
    Terminal& terminal = terminalOf(model);
    for (const Screen::AnchoredRow& entry : rows)
        if (entry.index >= 0 && entry.index < placementIndexEnd && terminal.imagePlacements[entry.index].used == 1)
            terminal.imagePlacements[entry.index].row
                = static_cast<std::int16_t>(std::clamp(entry.row, -32768, 32767));
    // Gets the whole list, image entries included, and has to pick out its own indexes.
    RichText::placeBlockRows(terminal, rows);
}

} // namespace

void installServices(VT::Services& services)
{
    services.measureSixel = measureSixel;
    services.decodeSixel = decodeSixel;
    services.storeRGBAImage = storeSixelImage;
    services.inlineImage = Inline::handleInlineImage;
    services.clearImagePlacementsInRows = clearRows;
    services.scrollImagePlacementsUp = scrollUp;
    services.disposeAllImages = disposeAll;
    services.collectAnchoredRows = collectPlacementRows;
    services.placeAnchoredRows = placePlacementRows;
    Kitty::installServices(services);
    RichText::installServices(services);
}

} // namespace Halcyrune::Image
