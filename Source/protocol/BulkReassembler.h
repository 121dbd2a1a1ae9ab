#pragma once

// The bulk transfers arriving on a connection, by transfer number, and the numbers of those the client
// gave up on, so that their late chunks are recognised and dropped rather than taken for new transfers.

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace Halcyrune::Protocol::Sync {

class BulkReassembler {
public:
    static constexpr std::size_t abandonedLimit = 64;

    // What the receiving half has gathered of one transfer.
    struct Transfer {
        std::vector<std::uint8_t> data;
        std::uint64_t expected = 0;
    };

    // Forgets the transfer; a transfer that was known joins the abandoned numbers, the oldest leaving.
    void abandon(std::uint32_t transfer);
    bool wasAbandoned(std::uint32_t transfer) const;

    std::unordered_map<std::uint32_t, Transfer> transfers;
    std::deque<std::uint32_t> abandoned; // oldest first
};

} // namespace Halcyrune::Protocol::Sync
