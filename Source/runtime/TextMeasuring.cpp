#include "runtime/TerminalSession.h"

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

void TerminalSession::setTextMeasurer(TextMeasurer callback, void* context)
{
    {
        ModelReadScope hold(*this);
        m_textMeasurer = callback;
        m_textMeasurerContext = context;
        m_measureClient.callback = callback;
        m_measureClient.context = context;
        if (Terminal* t = terminal())
            installClient(*t, callback ? &m_measureClient : nullptr);
    }
    publishProportionalFaces();
}

} // namespace Halcyrune::Runtime
