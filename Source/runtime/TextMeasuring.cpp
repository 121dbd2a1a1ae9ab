/*
 * Keeps the session's text measurer, rich-text shaper, font catalog and typography facts, and
 * installs them into the terminal when there is one. The setters store a value and hand it on
 * under one ModelReadScope; equipMeasuring runs inside that scope. Traffic for the remote link
 * happens after the scope has closed: publishProportionalFaces copies what it needs under the
 * scope, then measures and sends from that copy.
 */
#include "runtime/TerminalSession.h"

#include "media/RichTextTerminal.h"
#include "osc/TextSizing.h"
#include "protocol/RemoteSession.h"
#include "runtime/RemotePaneLink.h"
#include "vt/Terminal.h"

#include <memory>
#include <new>

namespace Halcyrune::Runtime {

// The low 8 bits of style carry the flags and the bits from 32 up the weight, so 0x2BC00000001
// gives flags 1 and weight 700. Without a callback the result is 0 and cellAdvance is untouched.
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
    // A null client is installed when there is no measurer, so the terminal is not left with a
    // client that has no callback.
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
        // A new object is made just for changed facts, because equipMeasuring adopts by
        // differentPointer and publishProportionalFaces compares pointers; a fresh pointer to
        // equal facts would look like a change.
        m_typographyFacts = std::make_shared<const RichText::TypographyFacts>(facts);
        if (Terminal* t = terminal())
            equipMeasuring(*t);
    }
    if (m_remoteLink)
        m_remoteLink->publishTypography(facts);
    return true;
}

void TerminalSession::publishProportionalFaces()
{
    if (!m_remoteLink || m_remoteLink->isFollower())
        return;
    // Set before the checks, so an early return for a core that is not ready, no terminal or no
    // measurer leaves the request pending.
    m_facesPending = true;
    Session::RemoteSessionCore& core = m_remoteLink->core();
    if (!core.mayPublishProportionalFaces())
        return;
    PublishedFaces now;
    {
        ModelReadScope hold(*this);
        Terminal* t = terminal();
        if (!t || !OSC::TextSizing::mayOfferFaceFacts(*t))
            return;
        now.callback = m_textMeasurer;
        now.context = m_textMeasurerContext;
        now.typography = m_typographyFacts;
    }
    // Without a shaper there is nothing to measure yet; installing one publishes again.
    if (!now.callback)
        return;
    m_facesPending = false;
    // m_publishedFaces shares ownership of the typography it was measured with, so that address
    // cannot be reused for newer facts and the pointer comparison holds.
    if (now.callback == m_publishedFaces.callback && now.context == m_publishedFaces.context
        && now.typography == m_publishedFaces.typography)
        return;
    // A measuring that failed is not tried again until the shaper or the typography changes.
    now.failed = true;
    const std::unique_ptr<OSC::TextSizing::ProportionalFaceFacts> faces(new (std::nothrow)
                                                                            OSC::TextSizing::ProportionalFaceFacts);
    if (faces) {
        CallbackTextMeasureClient probe(now.callback, now.context);
        now.failed = !OSC::TextSizing::measureProportionalFaces(probe, *faces);
    }
    // Recorded even after a failure, which is what stops the next call with the same inputs from
    // measuring again.
    m_publishedFaces = now;
    if (!now.failed)
        core.publishProportionalFaces(*faces);
}

} // namespace Halcyrune::Runtime
