#include "runtime/TerminalSession.h"

#include "media/RichTextTerminal.h"
#include "vt/Terminal.h"

namespace Halcyrune::Runtime {

std::int32_t TerminalSession::CallbackTextMeasureClient::shapeProportionalRun(
    std::span<const std::uint32_t> codePoints, ProportionalRunStyle style, std::span<ProportionalShapedGlyph> glyphs)
{
    if (!callback)
        return 0;
    float advance = 0;
    const auto flags = static_cast<std::uint8_t>(style & 0xFF);
    const auto weight = static_cast<std::uint32_t>(style >> 32);
    const std::int32_t written = callback(context, codePoints, flags, weight, glyphs, &advance);
    // A failed shaping says nothing about the cell advance; the last good one stays.
    if (written > 0 && advance > 0)
        cellAdvance = advance;
    return written;
}

void TerminalSession::equipMeasuring(Terminal& terminal)
{
    installClient(terminal, m_textMeasurer ? &m_measureClient : nullptr);
    if (m_typographyFacts)
        RichText::adoptTypography(terminal, m_typographyFacts, RichText::TypographyAuthority::differentPointer);
    RichText::installShaper(terminal, m_richTextHooks.shaper);
    RichText::installFontCatalog(terminal, m_richTextHooks.fontCatalog);
}

void TerminalSession::setTextMeasurer(TextMeasurer callback, void* context)
{
    {
        ModelReadScope hold(*this);
        m_textMeasurer = callback;
        m_textMeasurerContext = context;
        m_measureClient.callback = callback;
        m_measureClient.context = context;
        if (Terminal* t = terminal())
            equipMeasuring(*t);
    }
    publishProportionalFaces();
}

void TerminalSession::setRichTextShaper(RichText::ShaperBinding shaper)
{
    ModelReadScope hold(*this);
    m_richTextHooks.shaper = shaper;
    if (Terminal* t = terminal())
        RichText::installShaper(*t, shaper);
}

void TerminalSession::setFontCatalog(RichText::FontCatalogBinding catalog)
{
    ModelReadScope hold(*this);
    m_richTextHooks.fontCatalog = catalog;
    if (Terminal* t = terminal())
        RichText::installFontCatalog(*t, catalog);
}

bool TerminalSession::publishTypography(const RichText::TypographyFacts& facts)
{
    if (!RichText::isAdoptable(facts))
        return false;
    {
        ModelReadScope hold(*this);
        if (m_typographyFacts && *m_typographyFacts == facts)
            return false;
        m_typographyFacts = std::make_shared<const RichText::TypographyFacts>(facts);
        if (Terminal* t = terminal())
            equipMeasuring(*t);
    }
    return true;
}

} // namespace Halcyrune::Runtime
