// The pane's window focus, typography and proportional-face facts on their way to the host, always
// through the core that holds the connection, and whether the host owns the pane's geometry.

#include "protocol/RemoteSession.h"

#include "vt/Terminal.h"

namespace Halcyrune::Session {

// The focus leaves by up to two routes: as the pane's focus under paneKey on the holding core,
// then as screen focus through the shared link or this core's own Sync core. A paneKey of 0 skips
// the first.
void RemoteSessionCore::setSurfaceFocus(Modes::FocusState focus)
{
    surfaceFocus = focus;
    if (paneKey != 0) {
        RemoteSessionCore& holder = holdingCore();
        holder.syncCore->setPaneFocus(paneKey, focus);
        if (holder.channel)
            holder.flushScreen();
    }
    // The return keeps an attached core from also sending screen focus through its own Sync core.
    if (sharedConnection) {
        sharedConnection.noteFocus(*this, focus);
        return;
    }
    syncCore->setScreenFocus(focus);
    if (channel)
        flushScreen();
}

void RemoteSessionCore::applyScreenFocus(Modes::FocusState focus)
{
    syncCore->setScreenFocus(focus);
    if (channel)
        flushScreen();
}

void RemoteSessionCore::publishTypography(const RichText::TypographyFacts& facts)
{
    RemoteSessionCore& holder = holdingCore();
    holder.syncCore->publishTypography(paneKey, facts);
    holder.flushScreen();
}

bool RemoteSessionCore::mayPublishProportionalFaces() const
{
    if (!terminal || !OSC::TextSizing::mayOfferFaceFacts(*terminal))
        return false;
    // The state checked is this core's, while the host parameters below come from the holder.
    if (stopped || !live || state != State::connected)
        return false;
    const Protocol::Sync::ClientConnection* connection = holdingCore().activeConnection();
    // Modes 0 and 1 pass; until the host's parameters are there the answer is false.
    return connection && connection->hostParameters && connection->hostParameters->faceMode < 2;
}

void RemoteSessionCore::publishProportionalFaces(const OSC::TextSizing::ProportionalFaceFacts& facts)
{
    if (!mayPublishProportionalFaces())
        return;
    RemoteSessionCore& holder = holdingCore();
    holder.syncCore->publishProportionalFaces(facts);
    holder.flushScreen();
}

bool RemoteSessionCore::isGeometryOwnedElsewhere() const
{
    if (stopped || !live)
        return false;
    // Both cores must be live, but only the holder must be connected, since its Sync core gives
    // the answer.
    const RemoteSessionCore& holder = holdingCore();
    if (holder.stopped || !holder.live || holder.state != State::connected)
        return false;
    return holder.syncCore->isGeometryOwnedElsewhere(paneKey);
}

} // namespace Halcyrune::Session
