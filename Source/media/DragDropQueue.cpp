/*
 * Passes drag-and-drop commands to the terminal's client, or holds them in a bounded first-in,
 * first-out queue. The queue is a singly linked chain owned from its head, with a raw pointer to
 * the last node. sendCommand first drops what the new command makes obsolete, then appends a copy;
 * takeFront unlinks the oldest node and hands it over. The count and byte totals must change with
 * each link and unlink, because the limits are tested against them.
 */
#include "media/DragDropQueue.h"

#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <new>

namespace Halcyrune::DragDrop {

namespace {

constexpr Capability dragDropCapability = Capability::pointerInteraction;

// Ending a drop or an offer, and withdrawing a registration, must reach the window whatever the policy
// says now: the window would otherwise keep state for a program that gave it up.
bool ungated(const Command& command)
{
    if (command.kind == CommandKind::offerEnded || command.kind == CommandKind::dropEnded)
        return true;
    if (command.kind != CommandKind::registration)
        return false;
    return command.metadata.command == 'A' || (command.metadata.command == 'o' && command.metadata.x == 2);
}

} // namespace

bool TerminalChannel::writeReply(std::span<const char> bytes)
{
    return respondBulk(m_terminal, dragDropCapability, bytes);
}

bool TerminalChannel::sendCommand(const Command& command)
{
    Client* client = ungated(command) ? m_terminal.dragDropClient.get()
                                      : effectClient(m_terminal, m_terminal.dragDropClient, dragDropCapability);
    return client && client->sendCommand(command);
}

Command Queue::Node::command() const
{
    // The span borrows the node's payload, so the command must not outlive the node.
    return {kind, id, requestId, metadata, std::span<const char>(payload.data(), payload.size()), final};
}

Queue::~Queue()
{
    // Freed one by one: a long chain of owners would otherwise recurse as deep as it is long.
    while (m_head)
        m_head = std::move(m_head->next);
}

template <typename Obsolete>
void Queue::removeWhere(Obsolete obsolete)
{
    // link points at the pointer that owns the current node, so removing the head needs no special
    // case; m_tail is rebuilt from the nodes that stay.
    std::unique_ptr<Node>* link = &m_head;
    m_tail = nullptr;
    while (*link) {
        Node& node = **link;
        if (obsolete(node)) {
            --m_count;
            m_bytes -= node.payload.size();
            *link = std::move(node.next);
            continue;
        }
        m_tail = &node;
        link = &node.next;
    }
}

void Queue::supersede(const Command& command)
{
    if (command.kind == CommandKind::dropEnded || command.kind == CommandKind::offerEnded) {
        removeWhere([&](const Node& node) { return node.id == command.id; });
        return;
    }
    if (command.kind != CommandKind::registration)
        return;
    const std::uint8_t letter = command.metadata.command;
    const bool newHidesOffer = command.metadata.x == 2;
    removeWhere([&](const Node& node) {
        if (node.kind != CommandKind::registration)
            return false;
        const std::uint8_t queued = node.metadata.command;
        if (letter == 'A')
            return queued == 'A' || queued == 'a';
        // A queued "o" with x=2 gives way only to another with x=2; any other "o" leaves it in
        // place.
        if (letter == 'o')
            return queued == 'o' && (newHidesOffer || node.metadata.x != 2);
        // An absent x counts as 0, so a plain "a" replaces a queued "a" with x=0 but leaves one
        // with x=1.
        return queued == 'a' && node.metadata.x.value_or(0) == command.metadata.x.value_or(0);
    });
}

bool Queue::sendCommand(const Command& command)
{
    supersede(command);
    // The subtraction cannot wrap, since this test keeps m_bytes within byteLimit.
    if (m_count >= commandLimit || command.payload.size() > byteLimit - m_bytes)
        return false;
    std::unique_ptr<Node> node(new (std::nothrow) Node);
    if (!node || !node->payload.tryAssign(command.payload.begin(), command.payload.end()))
        return false;
    node->kind = command.kind;
    node->id = command.id;
    node->requestId = command.requestId;
    node->metadata = command.metadata;
    node->final = command.final;
    node->filled = 1;
    Node* added = node.get();
    if (m_tail)
        m_tail->next = std::move(node);
    else
        m_head = std::move(node);
    m_tail = added;
    ++m_count;
    m_bytes += command.payload.size();
    // Called last, when the chain and totals already include the command.
    if (listener)
        listener->commandQueued();
    return true;
}

std::unique_ptr<Queue::Node> Queue::takeFront()
{
    if (!m_head)
        return nullptr;
    std::unique_ptr<Node> front = std::move(m_head);
    m_head = std::move(front->next);
    // sendCommand chooses between appending and starting a chain by m_tail, so an emptied queue
    // must clear it.
    if (!m_head)
        m_tail = nullptr;
    --m_count;
    m_bytes -= front->payload.size();
    return front;
}

} // namespace Halcyrune::DragDrop
