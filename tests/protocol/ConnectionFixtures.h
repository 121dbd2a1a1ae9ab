#pragma once

// A client connection as the receiving half would leave it (open, calls enabled, panes bound), and the
// frames its stream output holds, each output checked to split into whole frames.

#include "ProtocolFixtures.h"
#include "protocol/ClientConnection.h"
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Halcyrune::ProtocolTest {

struct SentFrame {
    Protocol::Sync::FrameKind kind {};
    std::uint32_t channel = 0;
    Bytes payload;
};

// Every byte of an output belongs to one whole frame with a valid header.
inline std::vector<SentFrame> framesOf(std::span<const std::uint8_t> bytes)
{
    using namespace Protocol::Sync;
    std::vector<SentFrame> frames;
    while (!bytes.empty()) {
        SizedFrameHeader header;
        EnvelopeError error {};
        const FrameRead read = readSizedFrameHeader(bytes, header, error);
        EXPECT_EQ(read, FrameRead::complete) << "a header at " << hexOf(bytes.first(std::min<std::size_t>(9, bytes.size())));
        if (read != FrameRead::complete)
            return frames;
        const std::uint64_t size = header.headerSize + header.header.payloadLength;
        EXPECT_LE(size, bytes.size()) << "a frame cut short";
        if (size > bytes.size())
            return frames;
        const auto payload = bytes.subspan(header.headerSize, header.header.payloadLength);
        frames.push_back({header.header.kind, header.header.channel, Bytes(payload.begin(), payload.end())});
        bytes = bytes.subspan(size);
    }
    return frames;
}

inline Protocol::Sync::ConnectionSettings testSettings()
{
    Protocol::Sync::ConnectionSettings settings;
    settings.ackDelayBounds = {{{1000, 8000}, {2000, 16000}}};
    settings.silenceFloor = 1'000'000;
    return settings;
}

inline Protocol::Sync::ClientIdentity testIdentity()
{
    Protocol::Sync::ClientIdentity identity;
    identity.build = {7, "1.2.3", "laptop"};
    return identity;
}

// Open, calls enabled, pastes accepted in pieces of up to 8192 bytes.
inline void openForInput(Protocol::Sync::ClientConnection& connection)
{
    connection.state = Protocol::Sync::ConnectionState::open;
    connection.callsEnabled = true;
    Protocol::Sync::HostParameters host;
    host.acceptsPastes = true;
    host.pastePieceLimit = 8192;
    host.pasteByteLimit = 0x1000000;
    connection.hostParameters = host;
}

// Typography with one face, which a connection adopts and sends.
inline RichText::TypographyFacts adoptableTypography()
{
    RichText::TypographyFacts facts;
    facts.generation = 4;
    facts.cellWidth = 9;
    facts.cellHeight = 18;
    facts.faceCount = 1;
    facts.faces[0].lineHeight = 20;
    std::memcpy(facts.faces[0].name, "Serif", 5);
    facts.faces[0].nameLength = 5;
    return facts;
}

class ConnectionTest : public ::testing::Test {
protected:
    using Connection = Protocol::Sync::ClientConnection;

    ConnectionTest() : connection(std::make_unique<Connection>(testSettings(), testIdentity())) {}

    // Open, calls enabled, pastes accepted, with panes on channels 5 and 9.
    void open()
    {
        openForInput(*connection);
        bind(5);
        bind(9);
    }

    Connection::PaneReplica& bind(std::uint32_t channel)
    {
        connection->panes.emplace_back();
        connection->panes.back().channel = channel;
        return connection->panes.back();
    }

    std::vector<SentFrame> take() { return framesOf(connection->takeStreamOutput()); }

    void TearDown() override { take(); }

    std::unique_ptr<Connection> connection;
};

} // namespace Halcyrune::ProtocolTest
