#pragma once

// What a drag-and-drop session sends to the window side (commands) and the two roads it talks on: the
// channel of one call (replies to the program, commands to the window), the terminal's channel with its
// capability gate, and the queue that keeps commands until the window's thread takes them.

#include "media/DragDropPackets.h"
#include "text/FallibleVector.h"
#include "vt/Clients.h"

#include <cstdint>
#include <memory>
#include <span>

namespace Halcyrune {

struct Terminal;

namespace DragDrop {

enum class CommandKind : std::uint8_t {
    registration = 0,
    dropAnswer = 1,
    readRequest = 2,
    releaseHandle = 3,
    dropEnded = 4,
    offerAnnounced = 5,
    offerData = 6,
    offerReady = 7,
    offerPresent = 8,
    requestData = 9,
    keyData = 10,
    offerEnded = 11,
};

// One request for the window side; the payload is borrowed for the call.
struct Command {
    CommandKind kind = CommandKind::registration;
    std::uint64_t id = 0;        // the drop's or the drag's identifier; 0 for registrations
    std::uint64_t requestId = 0; // a read request's number
    Metadata metadata;
    std::span<const char> payload;
    bool final = false;
};

class Channel {
public:
    virtual ~Channel() = default;
    virtual bool writeReply(std::span<const char> bytes) = 0;
    virtual bool sendCommand(const Command& command) = 0;
};

// The channel of a terminal: replies through the reply queue, commands to its client, both gated.
class TerminalChannel final : public Channel {
public:
    explicit TerminalChannel(Terminal& terminal) : m_terminal(terminal) {}
    bool writeReply(std::span<const char> bytes) override;
    bool sendCommand(const Command& command) override;

private:
    Terminal& m_terminal;
};

// Told, on the parsing thread under the pane's model lock, of each command a queue took.
class QueueListener {
public:
    virtual void commandQueued() = 0;

protected:
    ~QueueListener() = default;
};

// Keeps commands in order until the window side takes them, dropping those a newer command makes
// obsolete. Filled on the parsing thread and emptied by the window's thread, both under the pane's
// model lock; its listener only raises an event bit.
class Queue final : public Client {
public:
    static constexpr std::uint64_t commandLimit = 32768;
    static constexpr std::uint64_t byteLimit = 84017152; // 80 MiB for data, 128 KiB for the rest

    struct Node {
        CommandKind kind = CommandKind::registration;
        std::uint64_t id = 0;
        std::uint64_t requestId = 0;
        Metadata metadata;
        FallibleVector<char> payload;
        bool final = false;
        std::uint8_t filled = 0;
        std::unique_ptr<Node> next;

        // A view of the node as the command it keeps; valid while the node is.
        Command command() const;
    };

    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    ~Queue() override;

    bool sendCommand(const Command& command) override;
    // The oldest command, taken out; null when the queue is empty.
    std::unique_ptr<Node> takeFront();

    std::uint64_t count() const { return m_count; }
    std::uint64_t bytes() const { return m_bytes; }

    QueueListener* listener = nullptr;

private:
    void supersede(const Command& command);
    template <typename Obsolete>
    void removeWhere(Obsolete obsolete);

    std::unique_ptr<Node> m_head;
    Node* m_tail = nullptr;
    std::uint64_t m_count = 0;
    std::uint64_t m_bytes = 0;
};

} // namespace DragDrop
} // namespace Halcyrune
