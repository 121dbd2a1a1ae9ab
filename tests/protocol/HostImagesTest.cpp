// A host's images and sound samples read into a pane: the image the pane shows asked for once, its
// pixels checked against their identity and installed with the host's placement, a sample kept for
// the sound that plays it; and the host's faults in these messages closing the connection.

#include "ConnectionFixtures.h"
#include "HostFrames.h"
#include "codec/SHA256.h"
#include "codec/Zlib.h"
#include "media/ImageStore.h"
#include "protocol/HostReader.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

#include <functional>

namespace Halcyrune::ProtocolTest {

namespace HostImagesTesting {

namespace Sync = Protocol::Sync;
namespace HostKind = Sync::HostKind;
using Sync::ByeReason;

constexpr std::uint32_t channel = 2;
constexpr std::uint32_t imageNumber = 0x80000001;

// Four pixels of four bytes, 16 bytes in all; the identity in oneImage is computed from these same
// bytes, so only they can satisfy it.
Bytes redPixels() // 2 × 2, RGBA
{
    return {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
}

// A valid message that the fault cases alter one field at a time. The placement carries the same
// number as the binding, and its crop covers the whole 2 × 2 image, so any shift of the crop
// leaves the image.
Sync::ImagesMessage oneImage()
{
    Sync::ImagesMessage message;
    message.bindings.push_back({imageNumber, Sync::identityOfPixels(redPixels(), 32, 2, 2)});
    Image::TerminalImagePlacement placement;
    placement.used = 1;
    placement.imageId = imageNumber;
    placement.column = 3;
    placement.row = 1;
    placement.columns = 1;
    placement.rows = 1;
    placement.cropWidth = 2;
    placement.cropHeight = 2;
    message.placements.push_back({imageNumber, placement});
    return message;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A client connection that has read the host's acceptance and the binding of one pane to the
// channel, ready for image and sample messages. It offers compressed pixels by default.
struct Reading {
    Sync::ClientConnection connection {[] {
        Sync::ConnectionSettings settings = testSettings();
        settings.imageByteCap = 1u << 20;
        settings.imageCompression = 0x80;
        return settings;
    }(), testIdentity()};
    Sync::HostReader reader;

    Reading()
    {
        // The state is set by hand so that the acceptance is the first thing the reader handles.
        // The binding has to follow it, since pane() needs the replica that it creates.
        connection.state = Sync::ConnectionState::accepting;
        read(joined({HostFrames::accept(), HostFrames::bind(channel, {0x51, 0x52})}));
    }

    Sync::HostReader::Outcome read(const Bytes& bytes) { return reader.read(connection, bytes, 1000); }
    Sync::ClientConnection::PaneReplica& pane() { return connection.panes.at(0); }
};

TEST(HostImages, AnImageIsAskedForOnceCheckedAndInstalledWithItsPlacementAndASampleIsKept)
{
    Reading host;
    ASSERT_FALSE(host.read(HostFrames::message(HostKind::images, channel, oneImage())).fault);
    const Sync::ImageAssetIdentity identity = oneImage().bindings[0].identity;
    std::vector<SentFrame> sent = framesOf(host.connection.takeStreamOutput());
    // Exactly one frame: the acceptance and the binding queued nothing, and the image is asked for
    // once. Its payload starts with the digest, low half first, which tells the host which pixels
    // are meant.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, Sync::FrameKind::ImageWant);
    EXPECT_EQ(sent[0].channel, channel);
    Sync::WireReader want(sent[0].payload);
    EXPECT_EQ(want.u64(), identity.digestLow);
    EXPECT_EQ(want.u64(), identity.digestHigh);

    // Pixels the pane does not need are not taken, and their chunks are dropped; the wanted ones arrive
    // compressed.
    const Sync::ImageAssetIdentity other = Sync::identityOfPixels(Bytes(12, 7), 24, 2, 2);
    // All four frames go through one read. Each announcement comes before the transfer it names,
    // so the reader can decide whether to assemble the pieces or drop them. Cutting the compressed
    // pixels every 5 bytes forces assembly from several pieces, as a zlib stream spends 6 bytes on
    // its header and checksum alone.
    const auto outcome = host.read(joined({
        HostFrames::message(HostKind::imageData, channel, Sync::ImageDataMessage {other, 8, Sync::ImageDataCompression::none}),
        HostFrames::transfer(8, Bytes(12, 7)),
        HostFrames::message(HostKind::imageData, channel, Sync::ImageDataMessage {identity, 9, Sync::ImageDataCompression::zlib}),
        HostFrames::transfer(9, Codec::Zlib::compress(redPixels()), 5),
    }));
    ASSERT_FALSE(outcome.fault);
    // The unwanted transfer is remembered as abandoned, not kept as a finished one waiting for a
    // taker.
    EXPECT_TRUE(host.connection.reassembler.wasAbandoned(8));
    EXPECT_TRUE(host.reader.finished.empty());
    // Both the transfer slot and the want slot have to be released once the pixels are installed,
    // or later images would find them occupied.
    EXPECT_TRUE(std::ranges::none_of(host.connection.imageTransfers, [](const auto& slot) { return slot.has_value(); }));
    EXPECT_TRUE(std::ranges::none_of(host.connection.imageWants, [](const auto& slot) { return slot.has_value(); }));

    const Terminal& terminal = *host.pane().terminal;
    ASSERT_TRUE(host.pane().images->holds(host.pane().images->bindings[0]));
    const auto slot = std::ranges::find_if(terminal.imageSlots, [](const auto& image) { return image.used == 1; });
    ASSERT_NE(slot, std::end(terminal.imageSlots));
    EXPECT_EQ(slot->id, imageNumber);
    // The store holds the decompressed pixels, byte for byte, under the host's number for the
    // image.
    EXPECT_EQ(Bytes(slot->pixels, slot->pixels + slot->byteCount), redPixels());
    ASSERT_EQ(terminal.imagePlacementCount, 1);
    EXPECT_EQ(terminal.imagePlacements[0].imageId, imageNumber);
    EXPECT_EQ(terminal.imagePlacements[0].column, 3);
    EXPECT_EQ(terminal.imagePlacements[0].row, 1);

    // The same bindings again ask for nothing; a sample waits in its slot for the sound that plays it.
    const Bytes samples {1, 0, 2, 0, 3, 0};
    // The 6 bytes are 3 samples of two bytes each, and the digest is taken over the raw bytes.
    Sync::SampleIdentity sampleIdentity {5, 3, Crypto::sha256(samples)};
    ASSERT_FALSE(host.read(joined({
                               HostFrames::message(HostKind::images, channel, oneImage()),
                               HostFrames::message(HostKind::sample, channel, Sync::SampleMessage {25, sampleIdentity, 10}),
                               HostFrames::transfer(10, samples),
                           }))
                     .fault);
    // The image is already held, so the repeated bindings queue no second request.
    EXPECT_TRUE(host.connection.takeStreamOutput().empty());
    // Slots are numbered from 1 in messages and from 0 in the array, so slot 25, the highest
    // accepted, is element 24.
    const Sync::SampleSlot& kept = host.pane().samples[24];
    EXPECT_TRUE(kept.isReady && !kept.assembling);
    EXPECT_EQ(kept.ready, samples);
}

TEST(HostImages, AHostBreakingTheImageOrSampleRulesIsClosed)
{
    struct Case {
        const char* name;
        std::function<Bytes()> frames;
        ByeReason reason;
    };
    const auto images = [](const std::function<void(Sync::ImagesMessage&)>& change) {
        // Captures the change by copy: the frames are built later, in the loop, when the parameter
        // it was passed through is gone.
        return [change] {
            Sync::ImagesMessage message = oneImage();
            change(message);
            return HostFrames::message(HostKind::images, channel, message);
        };
    };
    const auto sample = [](std::uint8_t slot, std::uint32_t count) {
        return [=] {
            // No transfer follows, so the refusal has to come from the message alone.
            return HostFrames::message(HostKind::sample, channel, Sync::SampleMessage {slot, {1, count, {}}, 4});
        };
    };
    const auto data = [](std::uint8_t compression, Bytes pixels) {
        return [=] {
            // The images message goes first to make the client want these pixels. Without it they
            // would be dropped as unneeded and no fault would arise.
            return joined({HostFrames::message(HostKind::images, channel, oneImage()),
                           HostFrames::message(HostKind::imageData, channel,
                                               Sync::ImageDataMessage {oneImage().bindings[0].identity, 4, compression}),
                           HostFrames::transfer(4, pixels)});
        };
    };
    // A message that breaks a rule is unreadable data, refused on its own fields. A damaged
    // transfer is one whose message was fine but whose bytes do not match the identity: 16 bytes
    // of 1 have the right length and the wrong content, and 15 are one short.
    const Case cases[] = {
        {"16 bits per pixel", images([](auto& m) { m.bindings[0].identity.bitsPerPixel = 16; }), ByeReason::unreadableData},
        {"width 0", images([](auto& m) { m.bindings[0].identity.width = 0; }), ByeReason::unreadableData},
        {"more pixels than the store takes", images([](auto& m) {
             // 16384 × 1365 is 22,364,160 pixels, or 67,092,480 bytes at three bytes each. The
             // size is judged from the identity, before any pixels are sent.
             m.bindings[0].identity.width = 16384;
             m.bindings[0].identity.height = 1365;
             m.bindings[0].identity.bitsPerPixel = 24;
         }),
         ByeReason::unreadableData},
        {"two bindings of one number", images([](auto& m) { m.bindings.push_back(m.bindings[0]); }), ByeReason::unreadableData},
        {"a placement of no binding", images([](auto& m) { m.placements[0].number = 7; }), ByeReason::unreadableData},
        {"a placement on a third screen", images([](auto& m) { m.placements[0].placement.screen = 2; }), ByeReason::unreadableData},
        {"a crop beyond the image", images([](auto& m) { m.placements[0].placement.cropX = 1; }), ByeReason::unreadableData},
        {"129 placements", images([](auto& m) { m.placements.resize(129, m.placements[0]); }), ByeReason::unreadableData},
        {"sample slot 0", sample(0, 3), ByeReason::unreadableData},
        {"sample slot 26", sample(26, 3), ByeReason::unreadableData},
        {"a sample of no samples", sample(1, 0), ByeReason::unreadableData},
        {"compressed pixels the client did not take", data(Sync::ImageDataCompression::zlib, redPixels()), ByeReason::unreadableData},
        {"pixels that are not the image's", data(Sync::ImageDataCompression::none, Bytes(16, 1)), ByeReason::damagedTransfer},
        {"pixels cut short", data(Sync::ImageDataCompression::none, Bytes(15, 1)), ByeReason::damagedTransfer},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Reading host;
        // Withdraws the offer of compression that Reading makes, so the same zlib pixels the other
        // test installs are a fault here. The remaining cases do not depend on it.
        host.connection.settings.imageCompression = 0;
        const auto outcome = host.read(each.frames());
        // The fault is optional, so a case that is wrongly accepted fails here as well as one
        // closed for another reason.
        EXPECT_EQ(outcome.fault, each.reason);
        EXPECT_EQ(host.connection.state, Sync::ConnectionState::closed);
        // Whatever the fault, and however late it is found, no pixels may stay in the pane's
        // terminal.
        EXPECT_EQ(Image::totalBytes(host.pane().terminal), 0u);
    }
}

} // namespace HostImagesTesting

} // namespace Halcyrune::ProtocolTest
