/*
 * Checks the queue that carries commands from a drag and drop session to the window, and the
 * terminal channel in front of it. Commands are built by registration and ofKind, sent, and then
 * drained by remaining, which turns them into short strings to compare. The tests cover which
 * queued commands a newer one removes, the limits on count and bytes, and which commands still
 * pass when a policy denies the capability.
 */
#include "DragDropTesting.h"
#include "MediaTerminal.h"

#include "media/DragDropQueue.h"
#include "vt/Clients.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

namespace DragDrop = Halcyrune::DragDrop;
using DragDrop::CommandKind;

// Leaves the kind at its default, which remaining reads back as a registration. An absent x is not
// the same as 0, since the queue tells commands apart by it.
DragDrop::Command registration(char letter, std::optional<std::int64_t> x = std::nullopt)
{
    DragDrop::Command command;
    command.metadata.command = static_cast<std::uint8_t>(letter);
    command.metadata.x = x;
    return command;
}

// The command only views the payload, so the caller's bytes must outlive the send.
DragDrop::Command ofKind(CommandKind kind, std::uint64_t id, std::span<const char> payload = {})
{
    DragDrop::Command command;
    command.kind = kind;
    command.id = id;
    command.payload = payload;
    return command;
}

// What remains queued, as letter and x (or kind and id for other commands), oldest first.
std::vector<std::string> remaining(DragDrop::Queue& queue)
{
    std::vector<std::string> left;
    // Taking until nothing is left empties the queue, which is why count and bytes must both be
    // back at zero afterwards.
    while (auto node = queue.takeFront()) {
        const DragDrop::Command command = node->command();
        if (command.kind == CommandKind::registration)
            left.push_back(std::string(1, static_cast<char>(command.metadata.command))
                           + (command.metadata.x ? std::to_string(*command.metadata.x) : ""));
        else
            left.push_back("kind" + std::to_string(static_cast<int>(command.kind)) + ":" + std::to_string(command.id));
    }
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_EQ(queue.bytes(), 0u);
    return left;
}

TEST(DragDropQueue, NewerCommandsSupersedeQueuedOnes)
{
    struct Case {
        std::vector<DragDrop::Command> sent;
        std::vector<std::string> left;
    };
    // A later 'a' replaces the earlier one without x but leaves "a1". The offer with x=2 removes a
    // queued x=1, though not the other way round. 'A' clears both kinds of 'a' and the older 'A'
    // but not the read request between them. Endings remove only what has their own id: dropEnded
    // for 5 takes the answer and request of 5 and leaves request 6. The expected strings also fix
    // the numbers of the kinds, such as 2 for readRequest.
    const Case cases[] = {
        {{registration('a'), registration('a', 1), registration('a')}, {"a1", "a"}},
        {{registration('o', 2), registration('o', 1)}, {"o2", "o1"}},
        {{registration('o', 1), registration('o', 2)}, {"o2"}},
        {{registration('a'), ofKind(CommandKind::readRequest, 4), registration('A', 0), registration('A')},
         {"kind2:4", "A"}},
        {{ofKind(CommandKind::dropAnswer, 5), ofKind(CommandKind::readRequest, 5), ofKind(CommandKind::readRequest, 6),
          ofKind(CommandKind::dropEnded, 5)},
         {"kind2:6", "kind4:5"}},
        {{ofKind(CommandKind::offerData, 9), ofKind(CommandKind::offerEnded, 9)}, {"kind11:9"}},
    };
    for (const Case& entry : cases) {
        DragDrop::Queue queue;
        struct Counter final : DragDrop::QueueListener {
            int queued = 0;
            void commandQueued() override { ++queued; }
        } counter;
        const int& notified = counter.queued;
        queue.listener = &counter;
        for (const DragDrop::Command& command : entry.sent)
            EXPECT_TRUE(queue.sendCommand(command));
        // The listener hears of each accepted command once, including one that replaces others, so
        // the number queued may be smaller than the number of calls.
        EXPECT_EQ(notified, static_cast<int>(entry.sent.size()));
        EXPECT_EQ(remaining(queue), entry.left);
    }
}

TEST(DragDropQueue, CountAndBytesAreBounded)
{
    DragDrop::Queue queue;
    const std::vector<char> bytes(1000, 'x');
    // Only the first command has a payload, so the count is what runs out and not the bytes.
    for (std::uint64_t n = 0; n < DragDrop::Queue::commandLimit; ++n)
        ASSERT_TRUE(queue.sendCommand(ofKind(CommandKind::offerData, 1, n == 0 ? std::span<const char>(bytes) : std::span<const char>())));
    EXPECT_FALSE(queue.sendCommand(ofKind(CommandKind::offerData, 1)));
    EXPECT_EQ(queue.bytes(), 1000u);
    // An offer's end clears its data, and space comes back.
    EXPECT_TRUE(queue.sendCommand(ofKind(CommandKind::offerEnded, 1)));
    // The ending was accepted by a full queue, and it is now the only command left.
    EXPECT_EQ(queue.count(), 1u);
    EXPECT_EQ(queue.bytes(), 0u);

    // Refused payloads are never read, so the bound is shown without copying 80 MiB.
    const std::unique_ptr<char[]> untouched(new char[DragDrop::Queue::byteLimit + 1]);
    const std::span<const char> whole(untouched.get(), DragDrop::Queue::byteLimit + 1);
    EXPECT_FALSE(queue.sendCommand(ofKind(CommandKind::offerData, 2, whole)));
    EXPECT_TRUE(queue.sendCommand(ofKind(CommandKind::offerData, 2, bytes)));
    // 1000 bytes are already held, so byteLimit - 999 more would make byteLimit + 1, the smallest
    // total that must be refused.
    EXPECT_FALSE(queue.sendCommand(ofKind(CommandKind::offerData, 2, whole.first(DragDrop::Queue::byteLimit - 999))));
    EXPECT_EQ(queue.bytes(), 1000u);
    // The two refused commands left nothing behind: the ending is followed directly by the
    // accepted data.
    auto first = queue.takeFront();
    EXPECT_EQ(first->command().kind, CommandKind::offerEnded);
    auto second = queue.takeFront();
    EXPECT_EQ(std::string(second->command().payload.data(), 3), "xxx");
}

// Denies pointerInteraction alone and allows the rest, so a refusal in the test below can be put
// down to that one capability.
class RefuseDragDrop final : public Halcyrune::CapabilityPolicy {
public:
    Halcyrune::CapabilityDecision check(Halcyrune::Capability capability, Halcyrune::CapabilityOrigin,
                                        std::string_view) override
    {
        return capability == Halcyrune::Capability::pointerInteraction ? Halcyrune::CapabilityDecision::deny
                                                                       : Halcyrune::CapabilityDecision::allow;
    }
};

TEST(DragDropQueue, TerminalChannelGatesAllButEndings)
{
    auto terminal = MediaTesting::mediaTerminal();
    DragDrop::TerminalChannel channel(*terminal);
    const DragDrop::Command commands[] = {registration('a'), registration('A'), registration('o', 1),
        registration('o', 2), ofKind(CommandKind::dropAnswer, 1), ofKind(CommandKind::dropEnded, 1),
        ofKind(CommandKind::offerEnded, 2), ofKind(CommandKind::offerData, 2)};
    // With no client installed there is nobody to take a command, so even the endings fail.
    for (const DragDrop::Command& command : commands)
        EXPECT_FALSE(channel.sendCommand(command));

    DragDrop::Queue queue;
    RefuseDragDrop policy;
    Halcyrune::installClient(*terminal, &queue);
    Halcyrune::installClient(*terminal, &policy);
    std::vector<bool> taken;
    for (const DragDrop::Command& command : commands)
        taken.push_back(channel.sendCommand(command));
    // In the order of commands: what starts or continues a drag is refused, while 'A', the offer
    // with x=2, dropEnded and offerEnded pass. A program can therefore still withdraw after the
    // capability is denied.
    EXPECT_EQ(taken, (std::vector<bool> {false, true, false, true, false, true, true, false}));
    // The cast says which kind of client is removed, which a bare nullptr could not.
    Halcyrune::installClient(*terminal, static_cast<Halcyrune::CapabilityPolicy*>(nullptr));
    EXPECT_TRUE(channel.sendCommand(registration('a')));
    // The queue is destroyed before the terminal, so the terminal must let go of it first.
    Halcyrune::installClient(*terminal, static_cast<DragDrop::Client*>(nullptr));
}

} // namespace
