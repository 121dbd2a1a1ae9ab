#include "media/DragDropPackets.h"
#include "media/DragDropQueue.h"
#include "media/DragDropSession.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

// OSC 72 packets into a drag-and-drop session whose window side is set by the input too: every packet
// that reads is written back and read again to the same fields, every reply is a whole packet, and the
// commands land in a queue whose counts stay true.
namespace {

namespace DragDrop = Halcyrune::DragDrop;

bool sameFields(const DragDrop::Metadata& a, const DragDrop::Metadata& b)
{
    return a.command == b.command && a.x == b.x && a.y == b.y && a.X == b.X && a.Y == b.Y && a.i == b.i
           && a.o == b.o && a.moreGiven == b.moreGiven && (!a.moreGiven || a.more == b.more);
}

class QueueChannel final : public DragDrop::Channel {
public:
    bool writeReply(std::span<const char> bytes) override
    {
        const std::string_view reply(bytes.data(), bytes.size());
        if (!reply.starts_with("\x1b]72;t=") || !reply.ends_with("\x1b\\") || reply.size() > DragDrop::packetBufferSize)
            std::abort();
        return true;
    }
    bool sendCommand(const DragDrop::Command& command) override { return queue.sendCommand(command); }
    DragDrop::Queue queue;
};

// Window-side states a piece starting with 0xF0-0xFE sets.
void setWindowSide(DragDrop::Session& session, std::uint8_t kind)
{
    switch (kind & 7) {
    case 0:
        session.dropId = 1 + kind;
        session.dropState = DragDrop::DropState::over;
        session.dropAllowedActions = 3;
        session.dropOfferedTypes.tryAssign(std::begin("text/plain text/uri-list"), std::end("text/plain text/uri-list") - 1);
        break;
    case 1:
        session.dropState = DragDrop::DropState::dropped;
        session.dropHandles[0] = {5, true};
        session.dropExpandsUriList = (kind & 8) != 0;
        break;
    case 2:
        session.dragId = 7;
        session.offerState = DragDrop::OfferState::requested;
        break;
    case 3:
        session.offerState = DragDrop::OfferState::reading;
        session.offerRequestPending[0] = true;
        session.offerKeys[0] = {3, true};
        break;
    default:
        session.offerState = DragDrop::OfferState::announced;
        session.offerTypes.tryAssign(std::begin("text/plain"), std::end("text/plain") - 1);
        break;
    }
}

} // namespace

// The input is cut at 0xFF bytes into pieces: a piece from 0xF0 to 0xFE sets window-side state, any other
// is one packet's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto session = std::make_unique<DragDrop::Session>();
    QueueChannel channel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view piece = input.substr(start, end - start);
        start = end + 1;
        if (!piece.empty() && std::uint8_t(piece[0]) >= 0xF0) {
            setWindowSide(*session, std::uint8_t(piece[0]));
            continue;
        }
        if (const auto packet = DragDrop::parsePacket(piece)) {
            char written[DragDrop::packetBufferSize];
            const auto length = DragDrop::framePacket(packet->metadata, packet->payload, written);
            if (!length)
                std::abort();
            const std::string_view text(written + 5, *length - 7);
            const auto again = DragDrop::parsePacket(text);
            if (!again || !sameFields(again->metadata, packet->metadata) || again->payload != packet->payload)
                std::abort();
        }
        session->receive(piece, channel);
        while (auto node = channel.queue.takeFront())
            (void)node->command();
        if (channel.queue.count() != 0 || channel.queue.bytes() != 0)
            std::abort();
    }
    session->reset(channel);
    while (channel.queue.takeFront()) {
    }
    return 0;
}
