/*
 * Feeds SyncTrace known frames and events and reads its counters and rings directly. The first
 * constructor argument is the length of the frame ring, the second that of the event ring; the
 * ring tests record one more entry than fits.
 */
#include <gtest/gtest.h>

#include "protocol/SyncTrace.h"

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::FrameDirection;
using Protocol::Sync::SyncTrace;

// Frame i is stored in slot i modulo 4, so the fifth, with sequence 4 and size 14, replaces
// sequence 0 and the next slot is 1. The sizes 10 to 14 add up to 60 bytes.
TEST(SyncTrace, FrameRingWrapsAroundItsLength)
{
    SyncTrace trace(4, 2);
    for (std::uint64_t i = 0; i < 5; ++i)
        trace.record(65, FrameDirection::inbound, 10 + i, 100);
    EXPECT_EQ(trace.frameRingFilled, 4u);
    EXPECT_EQ(trace.frameRing[0].sequence, 4u) << "the oldest entry was overwritten";
    EXPECT_EQ(trace.frameRing[0].size, 14u);
    EXPECT_EQ(trace.frameRing[1].sequence, 1u);
    EXPECT_EQ(trace.frameRingNext, 1u);
    EXPECT_EQ(trace.frameSequence, 5u);
    EXPECT_EQ(trace.inboundFrames, 5u);
    EXPECT_EQ(trace.inboundBytes, 60u);
    EXPECT_EQ(trace.inboundSecondBytes, 500u);
    EXPECT_EQ(trace.largestInbound, 14u);
    EXPECT_EQ(trace.inboundPerKind[65].frames, 5u);
}

TEST(SyncTrace, OutboundFrameTouchesOnlyOutboundTotals)
{
    SyncTrace trace(2, 2);
    trace.recordOutbound(13, 70);
    EXPECT_EQ(trace.outboundPerKind[13].frames, 1u);
    EXPECT_EQ(trace.outboundPerKind[13].bytes, 70u);
    EXPECT_EQ(trace.outboundPerKind[13].secondBytes, 70u);
    EXPECT_EQ(trace.outboundFrames, 1u);
    EXPECT_EQ(trace.outboundBytes, 70u);
    EXPECT_EQ(trace.largestOutbound, 70u);
    EXPECT_EQ(trace.inboundFrames + trace.inboundBytes + trace.inboundSecondBytes + trace.largestInbound, 0u);
    EXPECT_EQ(trace.inboundPerKind[13].frames, 0u);
    EXPECT_EQ(trace.frameRing[0].outbound, 1);

    // The low half of this size is 5, so the largest size stays 70; kept in full it would be
    // 4294967301.
    trace.record(13, FrameDirection::outbound, 0x1'0000'0005, 0);
    EXPECT_EQ(trace.largestOutbound, 70u) << "sizes keep their low 32 bits";
    EXPECT_EQ(trace.frameRing[1].size, 5u);
    trace.recordResync();
    EXPECT_EQ(trace.resyncs, 1u);
}

TEST(SyncTrace, EventRing)
{
    SyncTrace trace(1, 2);
    for (const char* text : {"Connecting", "Connected", "Reconnecting"})
        trace.recordEvent(text);
    EXPECT_EQ(trace.eventRingFilled, 2u);
    EXPECT_EQ(trace.eventRing[0].text, "Reconnecting");
    EXPECT_EQ(trace.eventRing[1].text, "Connected");
    // Equality is allowed, as two events can fall in the same microsecond.
    EXPECT_GE(trace.eventRing[0].monotonicMicroseconds, trace.eventRing[1].monotonicMicroseconds);
    EXPECT_GT(trace.eventRing[0].wallMicroseconds, 0u);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
