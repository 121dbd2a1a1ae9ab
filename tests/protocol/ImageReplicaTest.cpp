/*
 * Drives image replicas against real terminals, first directly and then through a client
 * connection with several panes. The helpers write a 12-byte picture through the terminal's own
 * byte path, append a binding and record the slot, which is the state the replica later compares
 * with the live slot. The connection tests add wanted images, transfers and byte limits, then
 * check the frames sent and the state left behind. Bindings and host placements are fixed arrays
 * with a count, so tests append by raising the count.
 */
#include <gtest/gtest.h>

#include "ConnectionFixtures.h"
#include "media/ImageDraw.h"
#include "media/ImageStore.h"
#include "media/MediaTerminal.h"
#include "protocol/BulkReassembler.h"
#include "protocol/ImageReplica.h"
#include "protocol/ReplicaSet.h"
#include "vt/BytePipeline.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

// Host images in replica terminals: images written into a terminal by the graphics protocol are
// recorded as installed, follow their pane to another terminal, are placed where the host places them,
// and are asked for only while the budgets allow.

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::BulkReassembler;
using Protocol::Sync::ClientConnection;
using Protocol::Sync::FrameKind;
using Protocol::Sync::HostPlacement;
using Protocol::Sync::ImageAssetIdentity;
using Protocol::Sync::ImageBinding;
using Protocol::Sync::ImageReplica;
using Protocol::Sync::ImageTransfer;
using Protocol::Sync::ImageTransferSlot;
using Protocol::Sync::ImageWantSlot;

// A 2 x 2 RGB picture with image id `id`, placed at the cursor.
void writeImage(Terminal& terminal, int id)
{
    // The media services are attached before the bytes are processed, so the terminal has them
    // when it meets the image sequence.
    VT::useServices(terminal, MediaTesting::mediaServices());
    // The 16 base64 characters carry 12 bytes, which is 2 x 2 pixels of 3 bytes. The byte checks
    // in the tests count on that 12.
    const std::string bytes = "\x1b_Ga=T,f=24,s=2,v=2,i=" + std::to_string(id) + ",q=2;QEBAQEBAQEBAQEBA\x1b\\";
    VT::processBytes(&terminal, bytes);
}

int slotOf(const Terminal& terminal, std::uint32_t id)
{
    // Gives the first used slot with this id, or -1 when there is none. Callers use the result as
    // an index, so the image has to be written first.
    for (int k = 0; k < Image::imageSlotCount; ++k)
        if (terminal.imageSlots[k].used == 1 && terminal.imageSlots[k].id == id)
            return k;
    return -1;
}

int usedSlots(const Terminal& terminal)
{
    int used = 0;
    for (const Image::TerminalImage& slot : terminal.imageSlots)
        used += slot.used == 1 ? 1 : 0;
    return used;
}

const ImageAssetIdentity smallImage {0x1111, 0x2222, 24, 2, 2}; // 12 pixel bytes
// 10 x 10 pixels of 4 bytes: the 400 bytes in the budget tests.
const ImageAssetIdentity otherImage {0x3333, 0x4444, 32, 10, 10};

// A one-cell placement whose record names the same image as its number. The row is signed because
// rows above the screen, in the history, are negative.
HostPlacement placedAt(std::uint32_t number, int column, int row)
{
    HostPlacement host;
    host.number = number;
    host.placement.used = 1;
    host.placement.imageId = number;
    host.placement.column = static_cast<std::uint16_t>(column);
    host.placement.row = static_cast<std::int16_t>(row);
    host.placement.columns = 1;
    host.placement.rows = 1;
    return host;
}

// Image `number` written into the replica's terminal, bound to `identity` and recorded as installed.
void install(ImageReplica& replica, std::uint32_t number, const ImageAssetIdentity& identity)
{
    // The order matters: the image must be in the terminal before slotOf can find it, and the
    // placement made by writing it must exist before notePlacements records it.
    writeImage(*replica.terminal, static_cast<int>(number));
    replica.bindings[replica.bindingCount++] = {number, identity};
    replica.noteInstalled(slotOf(*replica.terminal, number), identity);
    replica.notePlacements();
}

int drawnQuads(const Terminal& terminal)
{
    // Only the first placementCount entries are passed on, so the used placements must stand
    // together at the front of the terminal's array.
    std::array<Image::ImageQuad, Image::placementCapacity> quads {};
    return Image::resolveImagePlacements(terminal.imageSlots, std::span(terminal.imagePlacements).first(Image::placementCount(&terminal)),
                                         {terminal.columns, terminal.rows}, {8, 16}, {0, 0}, 0, quads, {}, false);
}

TEST(BulkReassemblerTest, KeepsTheLast64AbandonedTransfers)
{
    BulkReassembler reassembler;
    // One transfer more than the list remembers, so abandoning 1 to 65 in order pushes out id 1
    // and leaves 2 to 65.
    for (std::uint32_t id = 1; id <= 65; ++id)
        reassembler.transfers[id] = {};
    reassembler.abandon(900); // never known: nothing to remember
    for (std::uint32_t id = 1; id <= 65; ++id)
        reassembler.abandon(id);
    EXPECT_TRUE(reassembler.transfers.empty());
    ASSERT_EQ(reassembler.abandoned.size(), 64u);
    EXPECT_EQ(reassembler.abandoned.front(), 2u);
    EXPECT_EQ(reassembler.abandoned.back(), 65u);
    EXPECT_FALSE(reassembler.wasAbandoned(1));
    EXPECT_FALSE(reassembler.wasAbandoned(900));
}

TEST(ImageReplicaTest, AnInstalledImageIsHeldUntilItsPixelsChange)
{
    Terminal terminal;
    ImageReplica replica(&terminal);
    EXPECT_EQ(replica.bytesToInstall(smallImage), std::nullopt); // no bindings
    install(replica, 7, smallImage);
    // Holding is judged for each binding and not for each asset: number 8 has no slot in the
    // terminal, although the same pixels are there as number 7.
    replica.bindings[replica.bindingCount++] = {8, smallImage}; // the same asset, not installed as 8
    ASSERT_GE(slotOf(terminal, 7), 0);
    EXPECT_TRUE(replica.holds(replica.bindings[0]));
    EXPECT_FALSE(replica.holds(replica.bindings[1]));
    EXPECT_FALSE(replica.holds({7, otherImage}));
    // Binding 8 still lacks the picture, so its 2 x 2 x 3 = 12 bytes are needed. An asset that no
    // binding names gives nullopt, which differs from 0, the answer when nothing is left to
    // install.
    EXPECT_EQ(replica.bytesToInstall(smallImage), 12u);
    EXPECT_EQ(replica.bytesToInstall(otherImage), std::nullopt);
    EXPECT_EQ(replica.bytesToInstall({1, 2, 32, 0, 4}), std::nullopt);

    // Dropping the count to 1 hides binding 8. The one left is held, so 0 bytes remain to install.
    replica.bindingCount = 1;
    EXPECT_EQ(replica.bytesToInstall(smallImage), 0u);
    // The same image number written again holds new pixels that no asset was installed as.
    writeImage(terminal, 7);
    EXPECT_FALSE(replica.holds(replica.bindings[0]));
    EXPECT_EQ(replica.bytesToInstall(smallImage), 12u);
}

TEST(ImageReplicaTest, SlotSignaturesFollowTheShownFrameAndSize)
{
    Image::TerminalImage slot;
    slot.used = 1;
    slot.width = 3;
    slot.height = 5;
    slot.format = 32;
    slot.byteCount = 60;
    // The width sits from bit 40, the height from bit 20 and the format at the bottom; the byte
    // count, here 3 x 5 x 4 = 60, is mixed in by a multiplication that wraps at 64 bits. A changed
    // signature is how a replaced picture can be told from the installed one.
    const std::uint64_t base = Protocol::Sync::slotSignature(slot);
    EXPECT_EQ(base, ((std::uint64_t {3} << 40) | (std::uint64_t {5} << 20) | 32) ^ (60 * 0x9E3779B97F4A7C15ull));
    const std::pair<const char*, void (*)(Image::TerminalImage&)> changes[] = {
        {"frame", [](Image::TerminalImage& s) { s.currentFrame = 2; }},
        {"width", [](Image::TerminalImage& s) { s.width = 4; }},
        {"height", [](Image::TerminalImage& s) { s.height = 4; }},
        {"format", [](Image::TerminalImage& s) { s.format = 24; }},
        {"bytes", [](Image::TerminalImage& s) { s.byteCount = 61; }},
    };
    for (const auto& [name, change] : changes) {
        Image::TerminalImage changed = slot;
        change(changed);
        EXPECT_NE(Protocol::Sync::slotSignature(changed), base) << name;
    }

    // The displayed pixels are the shown frame's while that frame has them, else the base pixels.
    std::uint8_t base0[4] {};
    std::uint8_t frame2[4] {};
    slot.pixels = base0;
    slot.frameCount = 3;
    slot.currentFrame = 2;
    // Frame 2 is within the frame count but has no pixels yet, so the base pixels are shown.
    EXPECT_EQ(Protocol::Sync::displayedPixels(slot), base0);
    slot.frames[2] = {1, 0, 4, frame2, 0};
    EXPECT_EQ(Protocol::Sync::displayedPixels(slot), frame2);
    // With a count of 2 the valid indexes are 0 and 1, so frame 2 no longer counts even though its
    // pixels are still set.
    slot.frameCount = 2;
    EXPECT_EQ(Protocol::Sync::displayedPixels(slot), base0);
    slot.frames[2].pixels = nullptr; // not owned here
}

TEST(ImageReplicaTest, PlacementsAreRebuiltFromTheHostsForHeldImagesWithinTheScreen)
{
    Terminal terminal;
    // The cell size decides which offsets are allowed: at 8 pixels wide, an offsetX of 8 would be
    // a whole cell and is refused.
    terminal.windowFacts.cellPixelSize = {8, 16};
    ImageReplica replica(&terminal);
    install(replica, 7, smallImage);
    HostPlacement offset = placedAt(7, 1, 0);
    offset.placement.offsetX = 8;
    HostPlacement otherScreen = placedAt(7, 1, 0);
    otherScreen.placement.screen = 2;
    HostPlacement named = placedAt(7, 0, 0);
    named.placement.imageId = 8;
    // Seven of the ten are refused, each for one reason. The last two sit on the limits and are
    // kept: column 79 and row -800, then row 23, the last row of the screen.
    const HostPlacement hosts[] = {
        placedAt(7, 3, 2),     placedAt(9, 0, 0),  // image 9 has no binding
        placedAt(7, 80, 0),    placedAt(7, 0, 24), // right of and below the screen
        placedAt(7, 0, -801),  offset,             // scrolled out of the 800-line history; a whole cell over
        otherScreen,           named,              // no such screen; a record naming another image
        placedAt(7, 79, -800), placedAt(7, 4, 23),
    };
    for (const HostPlacement& host : hosts)
        replica.hostPlacements[replica.hostPlacementCount++] = host;
    // Replaces the placements in the terminal instead of adding to them: the one that writeImage
    // made at the cursor is gone, so three remain and not four. They keep the order of the host's
    // list and are packed from entry 0.
    replica.installPlacements();

    ASSERT_EQ(Image::placementCount(&terminal), 3);
    const std::pair<int, int> where[] = {{3, 2}, {79, -800}, {4, 23}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(terminal.imagePlacements[i].column, where[i].first) << i;
        EXPECT_EQ(terminal.imagePlacements[i].row, where[i].second) << i;
    }
    EXPECT_EQ(terminal.imagePlacements[3].used, 0);
    EXPECT_EQ(terminal.imageSlots[slotOf(terminal, 7)].shown, 1);
    EXPECT_EQ(drawnQuads(terminal), 2); // the one in the history is not on the screen
}

TEST(ImageReplicaTest, AnImageThatChangedKeepsOnlyItsOwnRecordedPlacements)
{
    Terminal terminal;
    ImageReplica replica(&terminal);
    install(replica, 7, smallImage); // placed by the graphics protocol at the cursor, 0/0
    const Image::TerminalImagePlacement written = terminal.imagePlacements[0];
    ASSERT_EQ(written.used, 1);
    // The shown frame is part of the slot's signature, so this alone makes the replica stop
    // treating the slot as the installed picture.
    terminal.imageSlots[slotOf(terminal, 7)].currentFrame = 1; // no longer the installed picture
    ASSERT_FALSE(replica.holds(replica.bindings[0]));

    HostPlacement same {7, written};
    // The foreign placement comes first, so the one kept is chosen by its geometry, which matches
    // what notePlacements recorded, and not by its position in the list.
    replica.hostPlacements[replica.hostPlacementCount++] = placedAt(7, 5, 5);
    replica.hostPlacements[replica.hostPlacementCount++] = same;
    replica.installPlacements();
    ASSERT_EQ(Image::placementCount(&terminal), 1);
    EXPECT_TRUE(Protocol::Sync::hasSamePlacementGeometry(terminal.imagePlacements[0], written));

    // Without pixels in the binding's slot nothing is placed.
    Image::disposeAllImages(terminal);
    replica.installPlacements();
    EXPECT_EQ(Image::placementCount(&terminal), 0);
}

TEST(ImageReplicaTest, MovingCarriesImagesUnlessTheTargetLimitIsBelowTheSourceTotal)
{
    // The source holds 12 bytes. A limit of 12 lets them move and 11 does not. The target's own
    // 12-byte image is not added to the sum, since it is dropped in both cases.
    for (const bool fits : {true, false}) {
        Terminal from;
        Terminal to;
        writeImage(to, 3); // the target's own image goes either way
        ImageReplica source(&from);
        ImageReplica target(&to);
        install(source, 7, smallImage);
        source.hostPlacements[source.hostPlacementCount++] = placedAt(7, 2, 1);
        to.imageByteBudget = fits ? 12 : 11;
        source.moveTo(target);

        EXPECT_EQ(usedSlots(from), 0) << fits;
        // Bindings and host placements change owner even when the pixels do not fit, so the target
        // still knows what it lacks and can report 12 bytes to install.
        EXPECT_EQ(source.bindingCount, 0u);
        EXPECT_EQ(source.hostPlacementCount, 0u);
        EXPECT_EQ(target.bindingCount, 1u);
        EXPECT_EQ(target.hostPlacementCount, 1u);
        EXPECT_EQ(source.slotRecords[0].pixels, nullptr);
        if (fits) {
            EXPECT_EQ(usedSlots(to), 1);
            EXPECT_TRUE(target.holds(target.bindings[0]));
            // The single placement is the host's at column 2. The one the source terminal had at
            // its cursor does not come along.
            ASSERT_EQ(Image::placementCount(&to), 1);
            EXPECT_EQ(to.imagePlacements[0].column, 2);
            EXPECT_EQ(drawnQuads(to), 1);
        } else {
            EXPECT_EQ(usedSlots(to), 0);
            EXPECT_EQ(Image::placementCount(&to), 0);
            EXPECT_EQ(target.bytesToInstall(smallImage), 12u);
        }
    }
}

class ImageConnectionTest : public ConnectionTest {
protected:
    ImageConnectionTest()
    {
        // The connection is opened first, then given a cap far above the pictures used here, so
        // that the cap stops a want only where a test lowers it. The two panes get the host panes
        // that the tests address as channels 5 and 9.
        open();
        connection->settings.imageByteCap = 1u << 30;
        connection->panes[0].hostPane = {5, 1};
        connection->panes[1].hostPane = {9, 1};
    }

    ClientConnection::PaneReplica& pane(std::uint32_t channel) { return *connection->paneFor(channel); }

    std::vector<SentFrame> framesOfKind(FrameKind kind)
    {
        // Taking the frames empties what was sent, and frames of other kinds are dropped here. A
        // later call therefore reports only what was sent since this one.
        std::vector<SentFrame> found;
        for (SentFrame& frame : take())
            if (frame.kind == kind)
                found.push_back(std::move(frame));
        return found;
    }

    // Pane `channel` on `terminal`, showing image 7 of smallImage there.
    void showImage(std::uint32_t channel, Terminal& terminal)
    {
        // The terminal is set first, because install writes into whichever terminal the pane's
        // replica has at that moment.
        connection->setPaneTerminal(channel, &terminal);
        install(*pane(channel).images, 7, smallImage);
    }

    void want(std::uint32_t channel, std::size_t entry, std::uint32_t number, const ImageAssetIdentity& identity)
    {
        ImageReplica& images = *pane(channel).images;
        // An image to ask for needs both parts: a binding that gives it a number in the terminal,
        // and an entry in the pane's wanted list.
        images.bindings[images.bindingCount++] = {number, identity};
        pane(channel).wantedImages[entry] = identity;
    }

    ImageTransferSlot& transfer(std::size_t index, std::uint32_t channel, std::uint32_t id, const ImageAssetIdentity& identity)
    {
        // The id is registered with the reassembler because abandoning an unknown id leaves no
        // trace, and wasAbandoned would then stay false. The returned reference points into the
        // slot's optional, so it is valid only until that slot is reset.
        connection->reassembler.transfers[id] = {};
        auto& slot = connection->imageTransfers[index];
        slot = ImageTransferSlot {channel, id, identity, pane(channel).terminal, 0, ImageTransfer {}};
        return *slot;
    }
};

TEST_F(ImageConnectionTest, RebindingToTheSameTerminalMakesNoNewImages)
{
    Terminal lent;
    showImage(5, lent);
    const ImageReplica* before = pane(5).images.get();
    // Discards the frames from the setup, so the check below sees only what the second binding
    // sends.
    take();
    connection->setPaneTerminal(5, &lent);
    EXPECT_EQ(pane(5).images.get(), before);
    EXPECT_TRUE(take().empty());
}

TEST_F(ImageConnectionTest, PanesSharingATerminalMoveTheirImagesOnceToTheNewOne)
{
    Terminal shared;
    connection->setPaneTerminal(9, &shared);
    showImage(5, shared);
    pane(5).images->hostPlacements[pane(5).images->hostPlacementCount++] = placedAt(7, 1, 1);
    // Pane 9 names the same image but has not recorded an installation itself. The picture must
    // still move once, leaving one used slot in the new terminal.
    pane(9).images->bindings[pane(9).images->bindingCount++] = {7, smallImage};
    auto& moving = transfer(0, 9, 41, otherImage);
    // A null terminal gives the pane a new one of its own. Pane 9 showed the same terminal, so it
    // follows, as does the target of its running transfer; otherwise the transfer would finish in
    // a terminal no pane shows.
    connection->setPaneTerminal(5, nullptr);

    Terminal* const fresh = pane(5).terminal;
    ASSERT_NE(fresh, &shared);
    EXPECT_EQ(pane(9).terminal, fresh);
    EXPECT_EQ(pane(5).images->terminal, fresh);
    EXPECT_EQ(pane(9).images->terminal, fresh);
    EXPECT_EQ(usedSlots(shared), 0);
    EXPECT_EQ(usedSlots(*fresh), 1);
    EXPECT_EQ(drawnQuads(*fresh), 1);
    EXPECT_EQ(moving.target, fresh);
    EXPECT_EQ(pane(9).images->bindingCount, 1u);
}

TEST_F(ImageConnectionTest, InstalledBytesCountEachTerminalOnceAndTheReservations)
{
    Terminal shared;
    Terminal own;
    showImage(5, shared);
    connection->setPaneTerminal(9, &shared);
    // Two panes show this terminal, yet its 12 bytes count once.
    EXPECT_EQ(connection->installedImageBytes(), 12u);
    bind(11);
    connection->setPaneTerminal(11, &own);
    // Written past the replica, without a binding or a record. It counts all the same, because the
    // sum looks at what the terminals hold.
    writeImage(own, 2);
    transfer(3, 11, 50, otherImage).reserved = 400;
    EXPECT_EQ(connection->installedImageBytes(), 12u + 12u + 400u);
}

TEST_F(ImageConnectionTest, MissingImagesAreAskedForOnceEach)
{
    Terminal lent;
    showImage(5, lent);
    pane(5).wantedImages[0] = smallImage; // held already
    want(5, 1, 12, otherImage);
    want(5, 2, 13, otherImage); // the same asset twice asks once
    connection->askForMissingImages();
    auto wants = framesOfKind(FrameKind::ImageWant);
    ASSERT_EQ(wants.size(), 1u);
    EXPECT_EQ(wants[0].channel, 5u);
    // The want carries just the two identity words, not the image's number or size.
    EXPECT_EQ(wants[0].payload, encoded(Protocol::Sync::ImageWant {{0x3333, 0x4444}}));
    ASSERT_TRUE(connection->imageWants[0].has_value());
    EXPECT_EQ(connection->imageWants[0]->identity, otherImage);
    // The first want is still recorded as outstanding, so nothing is sent again.
    connection->askForMissingImages();
    EXPECT_TRUE(framesOfKind(FrameKind::ImageWant).empty());

    // An image in transfer is not asked for; a pane's abandoned images are asked for again.
    connection->imageWants[0].reset();
    transfer(0, 5, 60, otherImage);
    connection->askForMissingImages();
    EXPECT_TRUE(framesOfKind(FrameKind::ImageWant).empty());
    // Both the slot and the reassembler entry go. Without the transfer the image is missing again,
    // and the next round asks for it.
    connection->abandonImages(pane(5));
    EXPECT_FALSE(connection->imageTransfers[0].has_value());
    EXPECT_TRUE(connection->reassembler.wasAbandoned(60));
    connection->askForMissingImages();
    EXPECT_EQ(framesOfKind(FrameKind::ImageWant).size(), 1u);
}

TEST_F(ImageConnectionTest, NoWantIsSentWhileAllWantSlotsArePresent)
{
    Terminal lent;
    showImage(5, lent);
    want(5, 0, 12, otherImage);
    // The slots are filled for another pane and another asset, so the want is held back by the
    // lack of a free slot and not as a duplicate.
    for (auto& slot : connection->imageWants)
        slot = ImageWantSlot {9, smallImage};
    connection->askForMissingImages();
    EXPECT_TRUE(framesOfKind(FrameKind::ImageWant).empty());
    // The freed slot is the one the new want is recorded in.
    connection->imageWants[31].reset();
    connection->askForMissingImages();
    EXPECT_EQ(framesOfKind(FrameKind::ImageWant).size(), 1u);
    EXPECT_EQ(connection->imageWants[31]->pane, 5u);
}

TEST_F(ImageConnectionTest, WantsKeepToEveryBudget)
{
    // otherImage is 400 bytes; the terminal holds 12.
    struct Case {
        const char* name;
        void (*setUp)(ClientConnection&, Terminal&);
        bool sent;
    };
    // Limits are tested at the exact value and one byte past it. The terminal and the cap need 12
    // + 400 = 412. With 401 bytes reserved the terminal needs 12 + 401 + 400 = 813, one more than
    // 812. A limit of 5 is already below the 12 held, so no room may be worked out from it.
    const Case cases[] = {
        {"room everywhere", [](ClientConnection&, Terminal&) {}, true},
        {"terminal limit just fits", [](ClientConnection&, Terminal& t) { t.imageByteBudget = 412; }, true},
        {"terminal limit one short", [](ClientConnection&, Terminal& t) { t.imageByteBudget = 411; }, false},
        {"terminal over its limit", [](ClientConnection&, Terminal& t) { t.imageByteBudget = 5; }, false},
        {"reserved by a transfer", [](ClientConnection& c, Terminal& t) {
             t.imageByteBudget = 812;
             c.imageTransfers[4] = ImageTransferSlot {5, 70, smallImage, &t, 401, ImageTransfer {}};
         }, false},
        {"cap just fits", [](ClientConnection& c, Terminal&) { c.settings.imageByteCap = 412; }, true},
        {"cap one short", [](ClientConnection& c, Terminal&) { c.settings.imageByteCap = 411; }, false},
        {"held at the ceiling less the image", [](ClientConnection& c, Terminal&) {
             c.receivedHeldBytes = Protocol::Sync::inFlightByteCeiling - 400;
         }, true},
        {"held one over", [](ClientConnection& c, Terminal&) {
             c.receivedHeldBytes = Protocol::Sync::inFlightByteCeiling - 399;
         }, false},
        {"held counts samples twice", [](ClientConnection& c, Terminal&) {
             c.deferredBytes = Protocol::Sync::inFlightByteCeiling - 400 - 2 * 10;
             auto& sample = c.paneFor(9)->samples[3];
             sample.identity = Protocol::Sync::SampleIdentity {};
             sample.identity->sampleCount = 10;
             sample.isReady = true;
         }, true},
        {"held counts samples twice, one over", [](ClientConnection& c, Terminal&) {
             c.deferredBytes = Protocol::Sync::inFlightByteCeiling - 400 - 2 * 10 + 1;
             auto& sample = c.paneFor(9)->samples[3];
             sample.identity = Protocol::Sync::SampleIdentity {};
             sample.identity->sampleCount = 10;
             sample.assembling = true;
         }, false},
        {"shared budget just fits", [](ClientConnection& c, Terminal&) {
             c.imageBudget = std::make_shared<Protocol::Sync::SharedImageBudget>(Protocol::Sync::SharedImageBudget {1000, 600});
         }, true},
        {"shared budget overdrawn", [](ClientConnection& c, Terminal&) {
             c.imageBudget = std::make_shared<Protocol::Sync::SharedImageBudget>(Protocol::Sync::SharedImageBudget {1000, 1001});
         }, false},
        {"compressed needs its window", [](ClientConnection& c, Terminal&) {
             c.settings.imageCompression = 0x80;
             c.imageBudget = std::make_shared<Protocol::Sync::SharedImageBudget>(Protocol::Sync::SharedImageBudget {49704, 1});
         }, false},
    };
    for (const Case& c : cases) {
        // A new connection for each case, since the setups change its settings, counters and
        // transfers, which would otherwise carry over.
        connection = std::make_unique<ClientConnection>(testSettings(), testIdentity());
        open();
        connection->settings.imageByteCap = 1u << 30;
        Terminal lent;
        showImage(5, lent);
        c.setUp(*connection, lent);
        want(5, 0, 12, otherImage);
        connection->askForMissingImages();
        EXPECT_EQ(framesOfKind(FrameKind::ImageWant).size(), c.sent ? 1u : 0u) << c.name;
    }
}

TEST_F(ImageConnectionTest, RebindingAsksForMissingImagesOnlyWhileOpenAndReportsTheBytes)
{
    // The accounts start with amounts from elsewhere, so the connection has to add its own share
    // and later take back exactly that, not overwrite the total.
    auto installed = std::make_shared<Protocol::Sync::SharedByteAccount>(Protocol::Sync::SharedByteAccount {1000});
    auto held = std::make_shared<Protocol::Sync::SharedByteAccount>(Protocol::Sync::SharedByteAccount {50});
    connection->installedAccount = installed;
    connection->heldAccount = held;
    connection->receivedHeldBytes = 30;
    Terminal first;
    Terminal second;
    showImage(5, first);
    want(5, 0, 12, otherImage);
    connection->state = Protocol::Sync::ConnectionState::transportLost;
    // The image moves to the new terminal even though the transport is lost; just the asking waits
    // until a rebind in the open state.
    connection->setPaneTerminal(5, &second);
    EXPECT_TRUE(framesOfKind(FrameKind::ImageWant).empty());
    connection->state = Protocol::Sync::ConnectionState::open;
    connection->setPaneTerminal(5, &first);
    EXPECT_EQ(framesOfKind(FrameKind::ImageWant).size(), 1u);
    EXPECT_EQ(installed->bytes, 1000u + 12u);
    EXPECT_EQ(held->bytes, 50u + 30u);
    connection.reset();
    EXPECT_EQ(installed->bytes, 1000u);
    EXPECT_EQ(held->bytes, 50u);
    // The reset left the fixture without a connection, so a new one is put in its place.
    connection = std::make_unique<ClientConnection>(testSettings(), testIdentity());
}

TEST_F(ImageConnectionTest, TransfersThatNoLongerFitAreAbandonedOnARebind)
{
    Terminal first;
    Terminal roomy;
    Terminal tight;
    VT::useServices(roomy, MediaTesting::mediaServices()); // so that the image it ends with is freed with it
    tight.imageByteBudget = 100;
    showImage(5, first);
    want(5, 0, 12, otherImage);
    // The reservation of 7 is deliberately wrong: the rebind works it out anew for the new
    // terminal, giving 400 for a 10 x 10 picture of 4 bytes a pixel.
    auto& kept = transfer(0, 5, 80, otherImage);
    kept.reserved = 7;
    auto& idle = transfer(1, 5, 81, otherImage);
    idle.assembly.reset(); // not assembling: left as it is
    idle.reserved = 9;
    connection->setPaneTerminal(5, &roomy);
    EXPECT_EQ(kept.reserved, 400u);
    EXPECT_TRUE(kept.assembly.has_value());
    EXPECT_EQ(idle.reserved, 9u);

    connection->setPaneTerminal(5, &tight); // the image moves (12 bytes fit); the transfer's 400 do not
    // The slot stays occupied, with its assembly and reservation gone. That differs from
    // abandonImages, which empties the slot.
    ASSERT_TRUE(connection->imageTransfers[0].has_value());
    EXPECT_EQ(kept.reserved, 0u);
    EXPECT_FALSE(kept.assembly.has_value());
    EXPECT_TRUE(connection->reassembler.wasAbandoned(80));
    EXPECT_FALSE(connection->reassembler.wasAbandoned(81));

    // An image the pane now holds needs no transfer: it is abandoned too.
    auto& done = transfer(2, 5, 82, smallImage);
    connection->setPaneTerminal(5, &roomy);
    EXPECT_FALSE(done.assembly.has_value());
    EXPECT_TRUE(connection->reassembler.wasAbandoned(82));
}

TEST_F(ImageConnectionTest, AbandoningEffectsForgetsTheirBulkTransfers)
{
    // Both ids must be known to the reassembler first, as it remembers only transfers it had. One
    // is then tied to a pane's sample and the other to a queued effect, the two places that
    // closing has to search.
    connection->reassembler.transfers[90] = {};
    connection->reassembler.transfers[91] = {};
    pane(9).samples[0].transfer = 90;
    ClientConnection::DeferredEffect effect;
    effect.pane = 9;
    effect.transfer = 91;
    connection->queueEffect(std::move(effect));
    connection->close(Protocol::Sync::ByeReason {1}, "done");
    EXPECT_TRUE(connection->reassembler.wasAbandoned(90));
    EXPECT_TRUE(connection->reassembler.wasAbandoned(91));
}

} // namespace
} // namespace Halcyrune::ProtocolTest
