#include "linux/PangoRichText.h"

#include "rendering/FrameCapture.h"

namespace Halcyrune::Linux {

struct PangoRichText::PangoStorage {
    std::uint64_t rasterCount = 0;
};

PangoRichText::PangoRichText() : m_storage(std::make_unique<PangoStorage>()) { }

PangoRichText::~PangoRichText() = default;

void PangoRichText::invalidateFonts() { }

RichText::TypographyFacts PangoRichText::configure(std::string_view, std::string_view, const Rendering::CellMetrics&,
    double, double, double)
{
    RichText::TypographyFacts facts;
    return facts;
}

RichText::FontCatalogBinding PangoRichText::fontCatalog() { return {}; }

RichText::ShaperBinding PangoRichText::shaper() { return {}; }

std::uint64_t PangoRichText::rasterCount() const { return m_storage->rasterCount; }

void PangoRichText::composite(const Rendering::TerminalFrameInputs&, std::span<std::uint8_t>, int, int,
    std::span<const Rendering::Rect<int>>, bool)
{
}

} // namespace Halcyrune::Linux
