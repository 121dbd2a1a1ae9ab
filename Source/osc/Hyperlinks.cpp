/*
 * Splits a link sequence into its parameters and URI and makes it the terminal's link, or clears
 * activeLinkID; the capability check comes first, so a refused sequence neither opens nor closes
 * one.
 */
#include "osc/Hyperlinks.h"

#include "osc/WorkingDirectory.h"
#include "screen/Hyperlinks.h"
#include "vt/Terminal.h"

namespace Halcyrune::OSC {

namespace {

constexpr std::size_t identifierLimit = 31;

} // namespace

void handleHyperlink(Terminal& terminal, std::string_view payload)
{
    if (!capabilityAllowed(terminal, Capability::setHyperlink))
        return;
    const std::size_t semicolon = payload.find(';');
    // Only the first ";" separates, so a URI may contain more of them.
    if (semicolon == std::string_view::npos || semicolon + 1 == payload.size()) {
        terminal.activeLinkID = 0;
        return;
    }
    std::string_view identifier;
    for (std::string_view parameters = payload.substr(0, semicolon);;) {
        const std::size_t colon = parameters.find(':');
        const std::string_view item = parameters.substr(0, colon);
        // Parameters are split at ":"; a later "id=" replaces an earlier one, and bytes past the
        // limit are dropped.
        if (item.starts_with("id="))
            identifier = item.substr(3, identifierLimit);
        if (colon == std::string_view::npos)
            break;
        parameters.remove_prefix(colon + 1);
    }
    Attributes::Hyperlinks::intern(&terminal, identifier, payload.substr(semicolon + 1));
}

void oscH_hyperlink(Terminal& terminal, std::string_view text)
{
    handleHyperlink(terminal, text);
}

} // namespace Halcyrune::OSC
