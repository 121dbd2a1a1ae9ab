#include "runtime/TerminalSession.h"

namespace Halcyrune::Runtime {

void TerminalSession::setSoundSink(SoundSink* sink)
{
    ModelReadScope hold(*this);
    if (!m_runtime)
        return;
    m_runtime->soundSink = sink;
}

} // namespace Halcyrune::Runtime
