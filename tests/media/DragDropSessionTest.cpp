/*
 * Drives a drag and drop session with packet texts and checks the two things that come out:
 * replies to the program and commands to the window, both caught by a RecordingChannel. Since no
 * window is present, SessionFixture puts the session into a drag or an offer by writing its state
 * directly. Most tests then go through one conversation step by step, clearing the recorded
 * commands between steps so that indexes start at zero again. The last test goes through a real
 * terminal, which makes and owns its session.
 */
#include "DragDropTesting.h"
#include "MediaTerminal.h"

#include "media/DragDropSession.h"
#include "vt/Lifecycle.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace DragDrop = Halcyrune::DragDrop;
using DragDrop::CommandKind;
using DragDropTesting::errorReply;
using DragDropTesting::RecordingChannel;

struct SessionFixture {
    SessionFixture() : session(std::make_unique<DragDrop::Session>()) {}
    // Replies are taken out with each call, so a test sees only those to its own packet; commands
    // pile up until they are cleared.
    std::string send(std::string_view text)
    {
        session->receive(text, channel);
        return channel.takeReplies();
    }
    // A drag carrying the types over the pane of a registered program.
    void dragOver(std::string_view types, std::uint32_t actions = 1)
    {
        // Stands in for the window's side of a drag. The id 77 is what later commands about this
        // drag must carry.
        session->dropId = 77;
        session->dropOfferedTypes.tryAssign(types.begin(), types.end());
        session->dropAllowedActions = actions;
        session->dropState = DragDrop::DropState::over;
    }
    void announceOffer(std::string_view types = "text/plain image/png")
    {
        // An announcement needs an enabled offer and a requested drag, so both are set before the
        // packet. The commands it causes are dropped so that a test begins with its own.
        session->offerEnabled = true;
        session->dragId = 5;
        session->offerState = DragDrop::OfferState::requested;
        send("t=o:o=1;" + std::string(types));
        channel.commands.clear();
    }

    std::unique_ptr<DragDrop::Session> session;
    RecordingChannel channel;
};

TEST(DragDropSession, QueriesAreAnsweredOnlyWhenPlain)
{
    SessionFixture fixture;
    EXPECT_EQ(fixture.send("t=q"), "\x1b]72;t=q;\x1b\\");
    EXPECT_EQ(fixture.send("t=Q:i=5"), "\x1b]72;t=q:i=5;\x1b\\");
    // A payload or an m key makes the query something other than plain, and it then gets silence
    // instead of an error.
    EXPECT_EQ(fixture.send("t=q;x"), "");
    EXPECT_EQ(fixture.send("t=q:m=1"), "");
    EXPECT_TRUE(fixture.channel.commands.empty());
}

TEST(DragDropSession, RegistrationsReachTheWindow)
{
    SessionFixture fixture;
    // One withdrawal ends both roles: 'A' for receiving drops, then an 'o' with x=2 for offering
    // drags.
    EXPECT_EQ(fixture.send("t=A"), "");
    ASSERT_EQ(fixture.channel.commands.size(), 2u);
    EXPECT_EQ(fixture.channel.commands[0].metadata.command, 'A');
    EXPECT_EQ(fixture.channel.commands[1].metadata.command, 'o');
    EXPECT_EQ(fixture.channel.commands[1].metadata.x, 2);
    fixture.channel.commands.clear();

    // Registering sends the same kind of pair. The i of the packet goes with 'a' only, and the 'o'
    // command has none.
    EXPECT_EQ(fixture.send("t=a:i=9;text/plain"), "");
    ASSERT_EQ(fixture.channel.commands.size(), 2u);
    EXPECT_EQ(fixture.channel.commands[0].metadata.command, 'a');
    EXPECT_EQ(fixture.channel.commands[0].metadata.i, 9u);
    EXPECT_EQ(fixture.channel.commands[0].payload, "text/plain");
    EXPECT_EQ(fixture.channel.commands[1].metadata.command, 'o');
    EXPECT_EQ(fixture.channel.commands[1].metadata.i, std::nullopt);
    EXPECT_TRUE(fixture.session->registered);
    fixture.channel.commands.clear();

    // Makes 129 types, one more than a list may hold.
    std::string many = "a/0";
    for (int n = 1; n < 129; ++n)
        many += " a/" + std::to_string(n);
    EXPECT_EQ(fixture.send("t=a;plain"), errorReply("EINVAL"));
    EXPECT_EQ(fixture.send("t=a;" + many), errorReply("EFBIG"));
    EXPECT_TRUE(fixture.channel.commands.empty());
    EXPECT_EQ(fixture.send("t=M"), errorReply("EINVAL"));
}

TEST(DragDropSession, ChunkedPacketsJoinOrFail)
{
    SessionFixture fixture;
    // The cut falls inside a type name, so the list can be checked only once it is whole. The
    // second packet names no command and continues the first.
    EXPECT_EQ(fixture.send("t=a:m=1;text/pl"), "");
    EXPECT_EQ(fixture.send("m=0;ain text/html"), "");
    ASSERT_FALSE(fixture.channel.commands.empty());
    EXPECT_EQ(fixture.channel.commands[0].payload, "text/plain text/html");

    EXPECT_EQ(fixture.send("t=a:m=1;text/plain"), "");
    // A packet that names a command while chunks are pending is refused, even though it would be
    // valid alone, and the pending chunks go with it.
    EXPECT_EQ(fixture.send("t=a;text/plain"), errorReply("EINVAL"));
    EXPECT_FALSE(fixture.session->chunkPending);

    // Eight chunks of 4096 fill 32768 bytes without complaint; the ninth packet adds a single byte
    // and fails, and the buffer is emptied.
    const std::string chunk(4096, 'a');
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(fixture.send("t=a:m=1;" + chunk), "");
    EXPECT_EQ(fixture.send("m=0;a"), errorReply("EFBIG"));
    EXPECT_EQ(fixture.session->chunkBuffer.size(), 0u);
}

TEST(DragDropSession, DragAnswersAreCheckedAgainstTheDrag)
{
    SessionFixture fixture;
    fixture.send("t=a;text/plain");
    EXPECT_EQ(fixture.send("t=m:o=1;text/plain"), ""); // no drag: ignored
    fixture.channel.commands.clear();
    fixture.dragOver("text/plain text/uri-list");
    struct Case {
        std::string text;
        std::uint32_t action;
        std::string payload;
    };
    // Only action 1 is allowed here. An unacceptable answer brings no error to the program: the
    // window gets an answer with action 0 and no types, which is a refusal of the drag.
    const Case cases[] = {
        {"t=m:o=1;text/plain", 1, "text/plain"},
        {"t=m:o=2;text/plain", 0, ""},          // move not allowed
        {"t=m:o=3;text/plain", 0, ""},
        {"t=m:o=1;text/html", 0, ""},           // not offered
        {"t=m:o=1;text/plain text/uri-list", 1, "text/plain text/uri-list"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text);
        EXPECT_EQ(fixture.send(entry.text), "");
        ASSERT_EQ(fixture.channel.commands.size(), 1u);
        const auto& answer = fixture.channel.commands[0];
        EXPECT_EQ(answer.kind, CommandKind::dropAnswer);
        EXPECT_EQ(answer.id, 77u);
        EXPECT_EQ(answer.metadata.o, entry.action);
        EXPECT_EQ(answer.payload, entry.payload);
        EXPECT_EQ(fixture.session->dropChosenAction, entry.action);
        fixture.channel.commands.clear();
    }
    // An answer the window does not take ends the drag.
    fixture.channel.takesCommands = false;
    fixture.send("t=m:o=1;text/plain");
    EXPECT_EQ(fixture.session->dropState, DragDrop::DropState::idle);
    EXPECT_EQ(fixture.channel.commands.back().kind, CommandKind::dropEnded);
}

TEST(DragDropSession, ReadsOfTheDrop)
{
    SessionFixture fixture;
    // Without a drop the read is refused, and x, y and Y are repeated so that the program can
    // match the error to its request.
    EXPECT_EQ(fixture.send("t=r:x=1:y=2:Y=3"), "\x1b]72;t=R:x=1:y=2:Y=3;EPERM\x1b\\");
    // The i=4 given here comes back in later requests and error replies, although the read packets
    // do not mention it.
    fixture.send("t=a:i=4;text/plain");
    fixture.dragOver("text/plain text/uri-list", 3);
    fixture.session->dropState = DragDrop::DropState::dropped;
    fixture.channel.commands.clear();

    // x counts types from one, so 2 is text/uri-list, and the slot notes that it is a URI list.
    EXPECT_EQ(fixture.send("t=r:x=2"), "");
    ASSERT_EQ(fixture.channel.commands.size(), 1u);
    EXPECT_EQ(fixture.channel.commands[0].kind, CommandKind::readRequest);
    EXPECT_EQ(fixture.channel.commands[0].requestId, 1u);
    EXPECT_EQ(fixture.channel.commands[0].metadata.i, 4u);
    EXPECT_TRUE(fixture.session->readSlots[0].uriList);
    // A nonzero y needs the window to expand uri lists.
    EXPECT_EQ(fixture.send("t=r:x=2:y=1"), "\x1b]72;t=R:x=2:y=1:i=4;EINVAL\x1b\\");
    EXPECT_EQ(fixture.session->dropState, DragDrop::DropState::idle); // a failed read ends the drop

    // The failed read before this left the session idle, so the drop has to be set up again; the
    // same goes for the ones below.
    fixture.dragOver("text/plain", 3);
    fixture.session->dropState = DragDrop::DropState::dropped;
    // Only one type is offered, so the fifth does not exist.
    EXPECT_EQ(fixture.send("t=r:x=5"), "\x1b]72;t=R:x=5:i=4;ENOENT\x1b\\");
    fixture.dragOver("text/plain", 1);
    fixture.session->dropState = DragDrop::DropState::dropped;
    // The drop allows action 1 only, so finishing with action 2 is an error.
    EXPECT_EQ(fixture.send("t=r:o=2"), "\x1b]72;t=R:i=4;EINVAL\x1b\\");
    fixture.dragOver("text/plain", 1);
    fixture.session->dropState = DragDrop::DropState::dropped;
    fixture.channel.commands.clear();
    // A read without x finishes the drop. The action from o reaches the window in the i field of
    // dropEnded, hence 1 and not the registration's 4.
    EXPECT_EQ(fixture.send("t=r:o=1"), "");
    ASSERT_EQ(fixture.channel.commands.size(), 1u);
    EXPECT_EQ(fixture.channel.commands[0].kind, CommandKind::dropEnded);
    EXPECT_EQ(fixture.channel.commands[0].metadata.i, 1u);
}

TEST(DragDropSession, OfferControlAndAnnouncement)
{
    SessionFixture fixture;
    // Offering types is refused until the program has enabled offers with x=1.
    EXPECT_EQ(fixture.send("t=o;text/plain"), errorReply("EPERM"));
    // The payload of x=1 has to be a machine identifier, and "host" lacks the colon.
    EXPECT_EQ(fixture.send("t=o:x=1;host"), errorReply("EINVAL"));
    fixture.channel.commands.clear();
    EXPECT_EQ(fixture.send("t=o:x=1;host:1"), "");
    EXPECT_TRUE(fixture.session->offerEnabled);
    ASSERT_EQ(fixture.channel.commands.size(), 2u);
    EXPECT_EQ(fixture.channel.commands[1].metadata.x, 1);
    EXPECT_EQ(fixture.channel.commands[1].payload, "host:1");

    fixture.announceOffer();
    EXPECT_EQ(fixture.session->offerState, DragDrop::OfferState::announced);
    // Item 0 in chunks: 5 characters decode 3 bytes and keep 1.
    EXPECT_EQ(fixture.send("t=p:x=0:m=1;YWJjZ"), "");
    ASSERT_EQ(fixture.channel.commands.size(), 1u);
    EXPECT_EQ(fixture.channel.commands[0].payload, "abc");
    EXPECT_EQ(fixture.session->base64CarryCount, 1);
    // The kept "Z" and "GVm" make "ZGVm", which decodes to "def". The end of the chunks is not the
    // end of the item, so final stays false.
    EXPECT_EQ(fixture.send("m=0;GVm"), "");
    EXPECT_EQ(fixture.channel.commands[1].payload, "def");
    EXPECT_FALSE(fixture.channel.commands[1].final);
    EXPECT_EQ(fixture.send("t=p:x=1;aGk="), "");
    EXPECT_EQ(fixture.channel.commands[2].payload, "hi");
    EXPECT_EQ(fixture.send("t=P:x=-1"), errorReply("EINVAL")); // items started, not finished
}

TEST(DragDropSession, DragImagesAreCheckedWhenComplete)
{
    struct Case {
        // Unused places stay empty and are skipped below, because an empty text is itself a valid
        // packet.
        std::string packets[3];
        std::string reply;
    };
    // With y=32 a pixel takes 4 bytes: 2 x 2 needs 16, but twenty characters decode to 15, while
    // "AAAAAA==" gives the 4 bytes of a 1 x 1 image. A packet without data completes the image,
    // and the byte count is checked then. 4096 x 1024 is exactly 16 MiB and passes the size limit;
    // one more row does not.
    const Case cases[] = {
        {{"t=p:x=-2;AAAA"}, errorReply("EINVAL")},
        {{"t=p:x=-17;AAAA"}, errorReply("EFBIG")},
        {{"t=p:x=-1:y=32:X=2:Y=2;" + std::string(20, 'A'), "t=p:x=-1"}, errorReply("EINVAL")}, // 15 bytes
        {{"t=p:x=-1:y=32:X=1:Y=1;AAAAAA==", "t=p:x=-1", "t=P:x=-1"}, ""},
        {{"t=p:x=-1:y=32:X=4096:Y=1024;AAAA", "t=p:x=-1"}, errorReply("EINVAL")}, // size passes, bytes do not
        {{"t=p:x=-1:y=32:X=4096:Y=1025;AAAA", "t=p:x=-1"}, errorReply("EFBIG")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.packets[0]);
        SessionFixture fixture;
        fixture.announceOffer();
        std::string replies;
        for (const std::string& packet : entry.packets)
            if (!packet.empty())
                replies += fixture.send(packet);
        // The replies are joined, so a case also fails when an error is reported twice.
        EXPECT_EQ(replies, entry.reply);
    }
}

TEST(DragDropSession, ResetSendsWithdrawalsAndForgets)
{
    SessionFixture fixture;
    fixture.send("t=a:i=2;text/plain");
    fixture.dragOver("text/plain");
    fixture.channel.commands.clear();
    fixture.session->reset(fixture.channel);
    // The running drag is ended first, then the registration is withdrawn, then the offer.
    ASSERT_EQ(fixture.channel.commands.size(), 3u);
    EXPECT_EQ(fixture.channel.commands[0].kind, CommandKind::dropEnded);
    EXPECT_EQ(fixture.channel.commands[1].metadata.command, 'A');
    EXPECT_EQ(fixture.channel.commands[2].metadata.x, 2);
    EXPECT_FALSE(fixture.session->registered);
    EXPECT_EQ(fixture.session->registrationId, std::nullopt);
}

std::string pendingReplies(Halcyrune::Terminal& terminal)
{
    char buffer[512];
    const std::int32_t length = Halcyrune::drainOutput(&terminal, buffer);
    return std::string(buffer, static_cast<std::size_t>(length));
}

TEST(DragDropSession, TerminalMakesItsSessionAndKeepsItThroughHardReset)
{
    auto terminal = MediaTesting::mediaTerminal();
    // The terminal has no session to prepare beforehand: receiving the first packet makes it.
    DragDrop::receive(*terminal, "t=q:i=7");
    EXPECT_EQ(pendingReplies(*terminal), "\x1b]72;t=q:i=7;\x1b\\");
    ASSERT_TRUE(terminal->dragDropSession);
    DragDrop::receive(*terminal, "t=a;text/plain");
    // Kept only to compare identity and look at the state after the reset; the terminal remains
    // the owner.
    DragDrop::Session* const made = terminal->dragDropSession.get();
    Halcyrune::VT::Services services = MediaTesting::mediaServices();
    // The drag and drop services are added and put to use before the reset, so that it runs with
    // them in place.
    DragDrop::installServices(services);
    Halcyrune::VT::useServices(*terminal, services);
    Halcyrune::hardReset(*terminal);
    // The session object survives and only its contents are cleared, so the pointer taken earlier
    // is still valid.
    EXPECT_EQ(terminal->dragDropSession.get(), made);
    EXPECT_FALSE(made->registered);
}

} // namespace
