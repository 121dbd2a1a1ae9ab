/*
 * Keeps offered decode jobs in order and counts how many have run, so that complete can follow a
 * separate run without decoding anything twice.
 */
#include "vt/WaitingDecodes.h"

#include "vt/Terminal.h"

#include <utility>

namespace Halcyrune::VT {

WaitingDecodes::~WaitingDecodes()
{
    for (std::size_t i = 0; i < m_count; ++i)
        m_decodes[i].discard(m_decodes[i].job);
}

bool WaitingDecodes::add(const WaitingDecode& decode)
{
    if (m_count == capacity)
        return false;
    m_decodes[m_count++] = decode;
    return true;
}

void WaitingDecodes::run()
{
    for (; m_ran < m_count; ++m_ran)
        m_decodes[m_ran].run(m_decodes[m_ran].job);
}

void WaitingDecodes::complete()
{
    run();
    // Both counters are cleared before the callbacks, so a job that its callback frees is no
    // longer listed for the destructor to discard.
    const std::size_t count = std::exchange(m_count, 0);
    m_ran = 0;
    for (std::size_t i = 0; i < count; ++i)
        m_decodes[i].complete(m_decodes[i].job);
}

bool offerDecode(Terminal& terminal, const WaitingDecode& decode)
{
    return terminal.waitingDecodes && terminal.waitingDecodes->add(decode);
}

} // namespace Halcyrune::VT
