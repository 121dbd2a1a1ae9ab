#pragma once

// Rich text measured, laid out and drawn with Pango for one pane: the typography facts the core lays
// documents out with, the catalogue of installed families, the shaper the core's layout calls, and the
// compositing of a captured frame's blocks over its pixels. Every entry point, the two callbacks
// included, holds one mutex for its whole run, and all Pango objects are used only under it. Pango stays
// out of this header.

#include "media/RichTextTypography.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/PixelGeometry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Halcyrune::Rendering {
class TerminalFrameInputs;
}

namespace Halcyrune::Linux {

class PangoRichText {
public:
    struct PangoStorage;

    PangoRichText();
    ~PangoRichText();
    PangoRichText(const PangoRichText&) = delete;
    PangoRichText& operator=(const PangoRichText&) = delete;

    // A new font map, so the next configure measures again (the installed fonts changed).
    void invalidateFonts();

    // The facts for the families (empty: the generic ones), the cell metrics in device pixels, the two font
    // sizes in points and the device pixels per point; measured again only when one of them or the font
    // map changed. Documents are laid out in device pixels.
    RichText::TypographyFacts configure(std::string_view monospaceFamily, std::string_view proportionalFamily,
        const Rendering::CellMetrics& metrics, double proportionalSize, double monospaceSize, double scale);

    RichText::FontCatalogBinding fontCatalog();
    RichText::ShaperBinding shaper();

    // Block rasters drawn so far.
    std::uint64_t rasterCount() const;

    // Draws the frame's rich-text blocks, their highlights and, when asked, a cursor over them into
    // `pixels` (width × height RGBA bytes, rows without padding); no pixel inside an overlay region
    // changes.
    void composite(const Rendering::TerminalFrameInputs& frame, std::span<std::uint8_t> pixels, int width,
        int height, std::span<const Rendering::Rect<int>> overlays, bool drawCursor);

private:
    std::unique_ptr<PangoStorage> m_storage;
};

} // namespace Halcyrune::Linux
