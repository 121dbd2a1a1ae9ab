/*
 * Connects a session to the player of its sounds and passes single requests to it, taking the
 * model read scope before the runtime is touched.
 */
#include "runtime/TerminalSession.h"

#include "runtime/TerminalRuntime.h"
#include "vt/Capabilities.h"
#include "vt/Terminal.h"

namespace Halcyrune::Runtime {

void TerminalSession::setSoundSink(SoundSink* sink)
{
    ModelReadScope hold(*this);
    if (!m_runtime)
        return;
    // The runtime keeps a bare pointer and does not own the sink, so it must be replaced or set to
    // null before the sink is destroyed.
    m_runtime->soundSink = sink;
}

void TerminalSession::playRemoteSound(const PAL::PlayTonesRequest& request)
{
    ModelReadScope hold(*this);
    Terminal* const terminal = m_runtime ? m_runtime->borrowTermForRender() : nullptr;
    SoundSink* const sink = m_runtime ? m_runtime->soundSink : nullptr;
    if (!terminal || !sink)
        return;
    // A silence always goes through: it only stops what plays.
    if (!request.silent() && decideCapability(*terminal, Capability::playSound) != CapabilityDecision::allow)
        return;
    std::vector<VT::SoundEntry> entries(1);
    entries.front().request = request;
    sink->play(std::move(entries));
}

} // namespace Halcyrune::Runtime
