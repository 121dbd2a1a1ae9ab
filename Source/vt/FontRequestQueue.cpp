/*
 * Both append functions build an operation and pass it to admit, the one place that enforces the
 * capacity and hands out sequence numbers.
 */
#include "vt/FontRequestQueue.h"

#include <cmath>
#include <utility>

namespace Halcyrune::OSC {

bool FontRequestQueue::append(std::string face, double size, double step)
{
    if (!std::isfinite(size) || !std::isfinite(step))
        return false;
    return admit({std::move(face), size, step, FontRequestKind::change});
}

bool FontRequestQueue::appendConfiguredSize()
{
    return admit({{}, 0, 0, FontRequestKind::configuredSize});
}

bool FontRequestQueue::admit(FontRequestOperation operation)
{
    if (pending.size() >= capacity || lastSequence == std::numeric_limits<std::uint64_t>::max())
        return false;
    Operation admitted;
    static_cast<FontRequestOperation&>(admitted) = std::move(operation);
    // The first request gets 1; a refusal returns earlier and so uses up no number.
    admitted.sequence = ++lastSequence;
    pending.push_back(std::move(admitted));
    return true;
}

} // namespace Halcyrune::OSC
