#include "runtime/TerminalSession.h"

namespace Halcyrune::Runtime {

void TerminalSession::setSoundSink(TerminalRuntime::SoundSink sink, void* context)
{
    ModelReadScope hold(*this);
    if (!m_runtime)
        return;
    m_runtime->soundSink = sink;
    m_runtime->soundSinkContext = context;
}

} // namespace Halcyrune::Runtime
