/*
 * Checks the attach count at the two points where imbalance shows: before a decrement that would
 * wrap 0 to 4294967295, and at destruction, logging before each abort.
 */
#include "runtime/Events.h"

#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>

namespace Halcyrune::Runtime {

AttachCount::~AttachCount()
{
    if (m_count != 0) {
        PAL::logLine(stderr, "halcyrune: an object was destroyed while still attached {} time(s)", m_count);
        std::abort();
    }
}

void AttachCount::release()
{
    if (m_count == 0) {
        PAL::logLine(stderr, "halcyrune: an object was released more often than it was attached");
        std::abort();
    }
    --m_count;
}

} // namespace Halcyrune::Runtime
