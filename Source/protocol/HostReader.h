#pragma once

// The receiving half of a client connection: splits what the host sent into frames across partial
// reads, decodes each message strictly and fills the connection's state, queues and pane records. A
// message that breaks a rule closes the connection with a Bye naming the fault, after which nothing
// more is read.

#include "protocol/ClientConnection.h"
#include "protocol/HostImageMessages.h"
#include "protocol/HostMessages.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// A call result joined from pieces may reach this size; a longer one closes the connection.
inline constexpr std::uint64_t maxJoinedResultBytes = 8u << 20;
// What finished and unfinished bulk transfers may hold together.
inline constexpr std::uint64_t maxHeldTransferBytes = 64u << 20;
inline constexpr std::size_t maxHeldNotices = 256;
// Effect packets and their payloads waiting their turn together; more closes the connection.
inline constexpr std::uint64_t maxDeferredEffectBytes = 16u << 20;
// Clipboard requests waiting for an answer; a host asking more while they wait is not answered.
inline constexpr std::size_t maxHeldClipboardRequests = clipboardReplySlots;
// History lines a pane record keeps decoded for the resume record; the replica's scrollback holds them
// all.
inline constexpr std::size_t maxHeldHistoryLines = 4096;

// What the receiving half keeps of a replica across connections: the checkpoint it shows, which the
// next update applies to, and the first host history line its scrollback has not taken.
struct ReplicaSharedState {
    std::vector<std::uint8_t> shownCheckpoint;
    std::optional<std::uint64_t> historyNext;
};

class HostReader {
public:
    // What one read brought that the connection's owner acts on.
    struct Outcome {
        bool accepted = false; // the host accepted the client in this read
        std::optional<WelcomeMessage> welcome;
        std::optional<ClosingMessage> closing; // the host closed the connection
        std::optional<ByeReason> fault;        // the client closed it on a broken rule
    };

    Outcome read(ClientConnection& connection, std::span<const std::uint8_t> bytes, std::uint64_t now);

    std::vector<std::uint8_t> pending; // a frame not yet whole
    std::map<std::uint32_t, std::vector<std::uint8_t>> results; // call results being joined, by id
    std::map<std::uint32_t, std::vector<std::uint8_t>> finished; // bulk transfers waiting to be used
    bool stopped = false;

private:
    std::optional<ByeReason> frame(ClientConnection& connection, std::uint8_t kind, std::uint32_t channel,
                                   std::span<const std::uint8_t> body, std::uint64_t now, Outcome& outcome);
    std::optional<ByeReason> connectionFrame(ClientConnection& connection, std::uint8_t kind,
                                             std::span<const std::uint8_t> body, std::uint64_t now, Outcome& outcome);
    std::optional<ByeReason> paneFrame(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                       std::uint8_t kind, std::span<const std::uint8_t> body);
    std::optional<ByeReason> picture(ClientConnection::PaneReplica& pane, std::span<const std::uint8_t> body);
    std::optional<ByeReason> update(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                    std::span<const std::uint8_t> body);
    std::optional<ByeReason> history(ClientConnection::PaneReplica& pane, std::span<const std::uint8_t> body);
    std::optional<ByeReason> bind(ClientConnection& connection, std::uint32_t channel, std::span<const std::uint8_t> body);
    std::optional<ByeReason> bulk(ClientConnection& connection, std::span<const std::uint8_t> body);
    std::optional<ByeReason> effect(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                    std::span<const std::uint8_t> body);
    std::optional<ByeReason> clipboardRequest(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                              std::span<const std::uint8_t> body);
    std::optional<ByeReason> resultPiece(ClientConnection& connection, std::span<const std::uint8_t> body);
    std::optional<std::vector<std::uint8_t>> takeFinished(std::uint32_t transfer);
    // Images and sound samples: the messages naming them, then their pixels and samples as the bulk
    // transfers they named complete.
    std::optional<ByeReason> imageFrame(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                        std::uint8_t kind, std::span<const std::uint8_t> body);
    std::optional<ByeReason> images(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                    std::span<const std::uint8_t> body);
    std::optional<ByeReason> imageData(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                       std::span<const std::uint8_t> body);
    std::optional<ByeReason> sample(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                    std::span<const std::uint8_t> body);
    std::optional<ByeReason> transferDone(ClientConnection& connection, std::uint32_t transfer);
    std::uint64_t heldBytes(const ClientConnection& connection) const;
};

} // namespace Halcyrune::Protocol::Sync
