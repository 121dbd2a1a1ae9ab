#pragma once

// The tables behind one pane's row records: the pens in order of first use, the hyperlink definitions
// that rows use, and a hash of every grapheme cluster of the terminal's pool. Row records refer to them
// by index or id; a checkpoint carries the pens and definitions. They only grow, until a roll starts a
// new epoch and empties them.

#include "codec/Wire.h"
#include "text/Pen.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Protocol::Sync {

struct LinkDefinition {
    std::uint16_t id = 0;    // the id cells carry, never 0
    std::string idParameter; // up to 32 bytes
    std::string uri;         // up to 2048 bytes

    friend bool operator==(const LinkDefinition&, const LinkDefinition&) = default;
};

// The terminal's current definition of a link id: the oldest slot in use that holds it. None for id 0,
// a terminal without links or an id no slot holds.
std::optional<LinkDefinition> linkDefinition(const Terminal& terminal, std::uint16_t linkID);

// u16 id, then the id parameter and the URI, each a varint length and its bytes.
void writeLinkDefinition(WireWriter& writer, const LinkDefinition& definition);

// The hash of a pooled cluster: the code-point count as one byte, then each code point as a
// little-endian u32. No code points hash the single byte 0.
std::uint64_t clusterHash(std::span<const std::uint32_t> codePoints);

struct PaneDictionaries {
    // A pen's 20-byte wire form: bits 13-15 of its underline colour word, which do not travel, cleared.
    struct PenKey {
        std::array<std::uint8_t, 20> bytes {};
        friend bool operator==(const PenKey&, const PenKey&) = default;
    };
    struct PenKeyHash {
        std::uint64_t operator()(const PenKey& key) const;
    };
    static PenKey keyOf(const Pen& pen);

    // Pen keys to positions in `pens`: open addressing over slots of a hash tag and a position, kept at
    // most half full; a tag's match is confirmed against the pen at its position, whose key it is.
    class PenIndexMap {
    public:
        std::optional<std::uint32_t> find(const PenKey& key, std::uint64_t hash, std::span<const Pen> pens) const;
        // For a key that find did not hold; `pens` holds it at `value`.
        void insert(std::uint64_t hash, std::uint32_t value, std::span<const Pen> pens);
        std::size_t size() const { return used_; }
        // Empties the map, keeping its storage for the next epoch.
        void clear();

    private:
        struct Slot {
            std::uint32_t tag = 0;
            std::uint32_t value = empty;
        };
        static constexpr std::uint32_t empty = UINT32_MAX;
        static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
        void grow(std::span<const Pen> pens);
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };

    std::uint32_t epoch = 0;
    std::uint64_t pensAtCheckpoint = 0;
    std::uint64_t linksAtCheckpoint = 0;
    std::uint64_t clustersAtCheckpoint = 0;
    std::vector<Pen> pens; // as first met in a cell, not as keys
    PenIndexMap penIndex;
    std::vector<LinkDefinition> links;
    std::unordered_map<std::uint16_t, std::uint64_t> linkIndex; // the newest definition of each id
    std::vector<std::uint64_t> clusterHashes;                   // entry i: the pool's entry with id i+1
    // Rows encoded again meet their pens in the order they were first met: penIndexOf tries the pen
    // after the one it gave last, then the pen after the one it gave before a pen met earlier broke
    // that order, before the table.
    struct PenHints {
        std::uint32_t last = UINT32_MAX;
        std::uint32_t resume = UINT32_MAX;
    } penHints;

    // The pen's position in `pens`, appended under its key when the key is new.
    std::uint32_t penIndexOf(const Pen& pen);

    // Records the link's current definition when it is new or changed; an older definition of the id
    // stays in `links`.
    void noteLink(const Terminal& terminal, std::uint16_t linkID);
    // Whether the pool's entry for the id is the cluster whose hash was taken; takes the pool's new
    // entries first when the id lies beyond the known ones.
    bool noteCluster(const Terminal& terminal, std::uint16_t clusterID);
    // Extends `clusterHashes` over every entry of the pool; false when the pool shrank below them or an
    // entry does not carry its position's id.
    bool takeClusters(const Terminal& terminal);

    bool isPastEpochLimits() const;
    void noteCheckpointed();
    void roll();
};

} // namespace Halcyrune::Protocol::Sync
