#pragma once

// Whole host frames for feeding a client: the acceptance, the welcome, a pane's binding, and a
// terminal's picture sent as bulk pieces of a transfer.

#include "ProtocolFixtures.h"
#include "protocol/Frame.h"
#include "protocol/HostMessages.h"
#include "protocol/ScreenPublisher.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Halcyrune::ProtocolTest {

namespace HostFrames {

inline Bytes frame(std::uint8_t kind, std::uint32_t channel, std::span<const std::uint8_t> body)
{
    Protocol::Sync::WireWriter writer;
    Bytes out;
    writer.out = &out;
    writer.u8(kind);
    writer.varint(channel);
    writer.varint(body.size());
    writer.bytes(body);
    return out;
}

template<typename Message>
Bytes message(std::uint8_t kind, std::uint32_t channel, const Message& value)
{
    Bytes body;
    Protocol::Sync::encode(body, value);
    return frame(kind, channel, body);
}

inline Protocol::Sync::AcceptMessage sampleAccept()
{
    using namespace Protocol::Sync;
    return {3, AcceptFlag::pastes | AcceptFlag::calls, 1, 4096, 1u << 20, 16384, {500'000, 2'000'000}};
}

inline Bytes accept() { return message(Protocol::Sync::HostKind::accept, 0, sampleAccept()); }

inline Protocol::Sync::WelcomeMessage sampleWelcome(Protocol::Sync::ID128 pane)
{
    Protocol::Sync::WelcomeMessage welcome;
    welcome.welcome.session = {0x11, 0x12};
    welcome.welcome.panes.push_back({pane, 0, std::nullopt});
    welcome.attachment = {0x61, 0x62};
    welcome.client = {0x71, 0x72};
    return welcome;
}

inline Bytes bind(std::uint32_t channel, Protocol::Sync::ID128 pane, std::uint64_t historyBase = 0)
{
    return message(Protocol::Sync::HostKind::bind, channel, Protocol::Sync::BindMessage {pane, historyBase});
}

// The bytes as one transfer of bulk pieces, each at most `piece` bytes.
inline Bytes transfer(std::uint32_t number, std::span<const std::uint8_t> bytes, std::size_t piece = 60000)
{
    Bytes out;
    std::uint32_t index = 0;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(piece, bytes.size() - at);
        Bytes body;
        Protocol::Sync::encodeBulkPiece(body, {number, index++, at + n == bytes.size(), bytes.subspan(at, n)});
        const Bytes one = frame(Protocol::Sync::HostKind::bulk, 0, body);
        out.insert(out.end(), one.begin(), one.end());
        at += n;
    } while (at < bytes.size());
    return out;
}

inline Bytes checkpointOf(const Terminal& terminal)
{
    Protocol::Sync::ScreenPublisher publisher;
    Protocol::Sync::AttachmentBaseline baseline;
    Bytes out;
    EXPECT_TRUE(publisher.capture(terminal));
    EXPECT_TRUE(publisher.checkpoint(terminal, 0, out, baseline));
    return out;
}

// A picture of the terminal on a pane's channel: its transfer, then the Picture naming it.
inline Bytes picture(std::uint32_t channel, std::uint64_t number, std::uint32_t transferNumber, const Terminal& terminal)
{
    Bytes out = transfer(transferNumber, checkpointOf(terminal));
    const Bytes named = message(Protocol::Sync::HostKind::picture, channel,
                                Protocol::Sync::PictureMessage {number, transferNumber});
    out.insert(out.end(), named.begin(), named.end());
    return out;
}

} // namespace HostFrames

} // namespace Halcyrune::ProtocolTest
