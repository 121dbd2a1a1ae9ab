#pragma once

// The replica terminals of a client attachment's host panes, kept apart from any one connection so
// that the next connection picks up the screens and their synchronisation state where the last one
// stopped; the panes that ended with their reasons; each pane's effect receipt and history cache.

#include "protocol/HistoryCache.h"
#include "protocol/ID128.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Protocol::Sync {

// The row values of each screen (primary, alternate) the replica's picture was built on.
struct ScreenBaseline {
    std::array<std::vector<std::uint64_t>, 2> rows;
};

// Kept by the receiving half; nothing here reads it.
struct ReplicaSharedState;

// What a pane's replica has received, copied between the connection's pane record and the set.
struct ReplicaSyncState {
    std::uint64_t shownPicture = 0; // also the serial the replica is checkpointed at
    std::uint64_t secondSequence = 0;
    std::shared_ptr<const ScreenBaseline> baseline; // shared; its count changes atomically
    std::array<std::uint64_t, 4> screenState {~std::uint64_t {0}, 0, 0, 0};
    std::shared_ptr<ReplicaSharedState> sharedState;
    std::uint64_t firstExtra = 0;
    std::uint64_t secondExtra = 0;
    std::uint64_t readiness = 0; // low byte: the replica holds a complete screen

    bool screenReady() const { return (readiness & 0xFF) != 0; }
    void setScreenReady(bool ready) { readiness = (readiness & ~std::uint64_t {0xFF}) | (ready ? 1 : 0); }
};

struct EffectReceiptState {
    std::uint64_t batchEnd = 0;      // the last completed effect batch end
    std::uint64_t highestEffect = 0; // the highest effect number applied

    friend bool operator==(const EffectReceiptState&, const EffectReceiptState&) = default;
};

class ReplicaSet {
public:
    static constexpr std::size_t endedLimit = 256;
    static constexpr std::size_t receiptLimit = 256;

    enum class EndReason : std::uint8_t {};

    struct Held : ReplicaSyncState {
        Held();
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        std::unique_ptr<Terminal> owned;
        Terminal* lent = nullptr;

        Terminal* terminal() const;
    };

    struct Entry {
        ID128 hostPane;
        std::unique_ptr<Held> held;
    };

    struct Ended {
        ID128 session;
        ID128 hostPane;
        std::unique_ptr<Held> held;
        EndReason reason {};
        std::uint64_t value = 0;
    };

    ReplicaSet();
    ~ReplicaSet();
    ReplicaSet(const ReplicaSet&) = delete;
    ReplicaSet& operator=(const ReplicaSet&) = delete;

    Held* find(ID128 hostPane) const;
    Held& hold(ID128 hostPane, std::unique_ptr<Terminal> terminal);
    Held& holdLent(ID128 hostPane, Terminal& terminal);
    void forget(ID128 hostPane);
    void forgetLent(const Terminal& terminal);
    void end(ID128 hostPane, EndReason reason);
    const Ended* findEnded(ID128 session, ID128 hostPane) const;
    EffectReceiptState effectReceipt(ID128 hostPane) const;
    bool keepEffectReceipt(ID128 hostPane, EffectReceiptState state);
    std::shared_ptr<HistoryCache> history(ID128 hostPane) const;
    void keepHistory(ID128 hostPane, std::shared_ptr<HistoryCache> cache);

    bool empty() const { return entries.empty(); }

    std::vector<Entry> entries; // in insertion order
    std::vector<Ended> ended;   // oldest first
    std::optional<ID128> currentSession;
    std::vector<std::pair<ID128, EffectReceiptState>> effectReceipts;
    std::vector<std::pair<ID128, std::shared_ptr<HistoryCache>>> histories;
};

} // namespace Halcyrune::Protocol::Sync
