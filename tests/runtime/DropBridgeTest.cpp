/*
 * Exercises drag and drop between the pane and the program running in it, in both directions. Two
 * tests launch a helper program that logs what it receives, and poll until its answers have come
 * back through the session; the others feed escape sequences straight into a session with no
 * program. Answers about a drag, a drop or an offer are picked up by takeCommands, so the tests
 * call it before they look at the accepted action, reads, ending or offer progress. Registration
 * for drops is visible without that call.
 */
#include "SessionTestSupport.h"

#include "runtime/DropBridge.h"
#include "runtime/TerminalSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Halcyrune::Runtime::DropBridge;
using Halcyrune::Runtime::TerminalSession;

// Reads the whole file afresh, so it can be polled while the program is still writing. A file that
// does not exist yet gives an empty string, which the waits treat as "not there yet".
std::string readLog(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A directory of its own for each test, removed with all its contents at the end of the scope. The
// tests declare it before the harness, so it is destroyed after the harness.
struct PeerScratch {
    PeerScratch()
    {
        // A writable array, not a string literal, because mkdtemp replaces the X characters in
        // place.
        char pattern[] = "/tmp/drop-bridge-XXXXXX";
        directory = mkdtemp(pattern);
        log = directory / "peer.log";
    }
    ~PeerScratch() { std::filesystem::remove_all(directory); }
    std::filesystem::path directory;
    std::filesystem::path log;
};

// Follows one drop from start to finish: the program registers, a drag moves over it, it accepts a
// copy, the drop happens, it asks for the first type, the data is delivered and it ends the drop.
TEST(DropBridge, ProgramReadsADroppedItemAndFinishesTheDrop)
{
    PeerScratch scratch;
    Halcyrune::Testing::SessionHarness harness;
    harness.listen();
    Halcyrune::Runtime::LaunchCommand command;
    command.arguments = {HALCYRUNE_DROP_PEER, scratch.log.string()};
    command.keepProgramName = 1;
    command.suppressLoginRecord = 1;
    ASSERT_TRUE(harness.launch(command));
    ASSERT_TRUE(harness.session->startIngest());
    DropBridge& bridge = harness.session->dropBridge();
    // The program registers in its own time after launch; a drag moved before that would be turned
    // down.
    ASSERT_TRUE(harness.waitUntil([&] { return bridge.programTakesDrops(); }));

    // Column 3 and row 1, then the pixel position 45, 40. The log shows them as x, y, X and Y.
    const DropBridge::Position over {3, 1, 45, 40};
    ASSERT_TRUE(bridge.dragMoved("text/plain text/uri-list", DropBridge::copyAction, over));
    EXPECT_EQ(bridge.acceptedAction(), 0u); // refused until the program answers
    ASSERT_TRUE(harness.waitUntil([&] {
        return readLog(scratch.log).find("t=m:x=3:y=1:X=45:Y=40:o=1;text/plain text/uri-list\n") != std::string::npos;
    }));
    // The answer reaches acceptedAction through takeCommands, so each poll must call it first.
    ASSERT_TRUE(harness.waitUntil([&] {
        bridge.takeCommands();
        return bridge.acceptedAction() == DropBridge::copyAction;
    }));
    EXPECT_TRUE(harness.seen & TerminalSession::dragDropBit);
    // A second move carries no types: they did not change.
    ASSERT_TRUE(bridge.dragMoved("text/plain text/uri-list", DropBridge::copyAction, {4, 1, 60, 40}));

    ASSERT_TRUE(bridge.dropped(over));
    std::vector<DropBridge::Read> reads;
    // takeReads can be called on each poll because the wait stops at the first list that is not
    // empty, and that list is kept in reads.
    ASSERT_TRUE(harness.waitUntil([&] {
        bridge.takeCommands();
        reads = bridge.takeReads();
        return !reads.empty();
    }));
    ASSERT_EQ(reads.size(), 1u);
    // Items are numbered from 1 in the order of the types offered, so 1 is text/plain and
    // text/uri-list would be 2.
    EXPECT_EQ(reads[0].item, 1);
    EXPECT_EQ(reads[0].mimeType, "text/plain");
    // More than one packet's worth, in two deliveries.
    std::string text(5000, 'x');
    // Puts a changing letter at every seventh position (a at 0, h at 7, o at 14), so that lost or
    // misplaced pieces show up in the comparison below. A run of x alone would reveal only a wrong
    // length.
    for (std::size_t n = 0; n < text.size(); n += 7)
        text[n] = static_cast<char>('a' + n % 26);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    bridge.readData(reads[0].requestId, bytes.first(1000));
    bridge.readData(reads[0].requestId, bytes.subspan(1000));
    bridge.readEnded(reads[0].requestId);
    std::optional<std::uint32_t> ending;
    ASSERT_TRUE(harness.waitUntil([&] {
        bridge.takeCommands();
        // Keeps the first ending found. The loop may have to go on until the log has its item
        // line, and a later call must not overwrite the value.
        ending = ending ? ending : bridge.takeEnding();
        return ending && readLog(scratch.log).find("item ") != std::string::npos;
    }));
    EXPECT_EQ(*ending, DropBridge::copyAction);

    const std::string log = readLog(scratch.log);
    // Nothing follows the semicolon for the second move, while the drop itself lists the types in
    // full again.
    EXPECT_NE(log.find("t=m:x=4:y=1:X=60:Y=40:o=1;\n"), std::string::npos) << log.substr(0, 400);
    EXPECT_NE(log.find("t=M:x=3:y=1:X=45:Y=40:o=1;text/plain text/uri-list\n"), std::string::npos);
    // Packets with m=1 carry data and announce more; the last one has m=0 and is empty.
    EXPECT_NE(log.find("t=r:x=1:m=1;"), std::string::npos);
    EXPECT_NE(log.find("t=r:x=1:m=0;\n"), std::string::npos);
    // The program's own account of the item: both deliveries, 1000 and 4000 bytes, joined in
    // order.
    EXPECT_NE(log.find("item " + text + "\n"), std::string::npos);
}

// Without a registration both a move and a drop return false, which leaves the drag to the caller.
TEST(DropBridge, AnUnregisteredProgramTakesNoDrags)
{
    Halcyrune::Testing::SessionHarness harness;
    DropBridge& bridge = harness.session->dropBridge();
    EXPECT_FALSE(bridge.programTakesDrops());
    EXPECT_FALSE(bridge.dragMoved("text/uri-list", DropBridge::copyAction, {}));
    EXPECT_FALSE(bridge.dropped({}));
    // After the program registers, the same drag is the program's; leaving ends it.
    harness.session->feedBytes("\x1b]72;t=a;text/uri-list\x1b\\");
    EXPECT_TRUE(bridge.programTakesDrops());
    EXPECT_TRUE(bridge.dragMoved("text/uri-list", DropBridge::copyAction | DropBridge::moveAction, {}));
    bridge.dragLeft();
    bridge.takeCommands();
    // An ending of 0 means that no action was taken. The drag is over after that, so the drop that
    // follows is turned down although the program is still registered.
    EXPECT_EQ(bridge.takeEnding(), 0u);
    EXPECT_FALSE(bridge.dropped({}));
}

// The opposite direction: the pane asks the program what is being dragged, collects the offer and
// reports back how the drag ended. The extra argument is the text the program offers.
TEST(DropBridge, ADragOutOfThePaneCarriesTheProgramsOfferAndTellsItTheAction)
{
    PeerScratch scratch;
    Halcyrune::Testing::SessionHarness harness;
    harness.listen();
    Halcyrune::Runtime::LaunchCommand command;
    command.arguments = {HALCYRUNE_DROP_PEER, scratch.log.string(), "offered text"};
    command.keepProgramName = 1;
    command.suppressLoginRecord = 1;
    ASSERT_TRUE(harness.launch(command));
    ASSERT_TRUE(harness.session->startIngest());
    DropBridge& bridge = harness.session->dropBridge();
    // Returns false until the program has enabled dragging out, so it is repeated until the
    // request goes through. It stops at the first success, so one request is made.
    ASSERT_TRUE(harness.waitUntil([&] { return bridge.requestOffer({2, 1, 20, 30}); }));
    ASSERT_TRUE(harness.waitUntil([&] {
        bridge.takeCommands();
        return bridge.offerProgress() != DropBridge::OfferProgress::waiting;
    }));
    ASSERT_EQ(bridge.offerProgress(), DropBridge::OfferProgress::ready);
    ASSERT_EQ(bridge.offer().items.size(), 1u);
    EXPECT_EQ(bridge.offer().items[0].mimeType, "text/plain");
    EXPECT_EQ(bridge.offer().items[0].bytes, "offered text");
    EXPECT_EQ(bridge.offer().actions, DropBridge::copyAction);

    // Clears the offer at once, without waiting for the program. The program is told separately,
    // with x and y at -1 and the action in o.
    bridge.dragEnded(DropBridge::copyAction);
    EXPECT_EQ(bridge.offerProgress(), DropBridge::OfferProgress::none);
    ASSERT_TRUE(harness.waitUntil([&] { return readLog(scratch.log).find("t=o:x=-1:y=-1:o=1;\n") != std::string::npos; }))
        << readLog(scratch.log);
    EXPECT_NE(readLog(scratch.log).find("t=o:x=2:y=1:X=20:Y=30;\n"), std::string::npos) << readLog(scratch.log);
}

// Each case feeds the enabling sequences, asks for an offer, then feeds the program's answer. That
// order matters, since the answer belongs to a request already made. In the last case the item's
// data, the single letter x in Base64, arrives with no packet to end it, so completing the offer
// gets it refused.
TEST(DropBridge, OffersThatAreNotMadeOrRefused)
{
    const struct {
        const char* name;
        const char* enable;
        const char* answer;
        bool requested;
        DropBridge::OfferProgress progress;
    } cases[] = {
        {"dragging out never enabled", "", "", false, DropBridge::OfferProgress::none},
        {"dragging out disabled again", "\x1b]72;t=o:x=1\x1b\\\x1b]72;t=o:x=2\x1b\\", "", false,
         DropBridge::OfferProgress::none},
        {"no answer yet", "\x1b]72;t=o:x=1\x1b\\", "", true, DropBridge::OfferProgress::waiting},
        {"completed before anything was announced", "\x1b]72;t=o:x=1\x1b\\", "\x1b]72;t=P:x=-1\x1b\\", true,
         DropBridge::OfferProgress::refused},
        {"an item left unfinished", "\x1b]72;t=o:x=1\x1b\\",
         "\x1b]72;t=o:o=1;text/plain\x1b\\\x1b]72;t=p:x=0;eA==\x1b\\\x1b]72;t=P:x=-1\x1b\\", true,
         DropBridge::OfferProgress::refused},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Halcyrune::Testing::SessionHarness harness;
        DropBridge& bridge = harness.session->dropBridge();
        harness.session->feedBytes(test.enable);
        EXPECT_EQ(bridge.requestOffer({}), test.requested);
        harness.session->feedBytes(test.answer);
        bridge.takeCommands();
        EXPECT_EQ(bridge.offerProgress(), test.progress);
    }
}

} // namespace
