/*
 * Moves given-up transfers from the live map into a bounded list of numbers that wasAbandoned
 * searches.
 */
#include "protocol/BulkReassembler.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

void BulkReassembler::abandon(std::uint32_t transfer)
{
    if (transfers.erase(transfer) == 0)
        return;
    // Evicting first keeps the list at 64 at most.
    if (abandoned.size() >= abandonedLimit)
        abandoned.pop_front();
    abandoned.push_back(transfer);
}

bool BulkReassembler::wasAbandoned(std::uint32_t transfer) const
{
    return std::find(abandoned.begin(), abandoned.end(), transfer) != abandoned.end();
}

} // namespace Halcyrune::Protocol::Sync
