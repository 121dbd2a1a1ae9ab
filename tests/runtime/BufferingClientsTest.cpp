/*
 * Drives a session through the window, shell and trigger clients it installed in its terminal, and
 * checks what each call leaves behind. Window requests, notifications and trigger reports go into
 * bounded lists on the session. A call that adds a record raises an event bit, while a call that
 * is dropped or merged raises none. The tests therefore take the event word right after a call and
 * then read the list. Font requests take another path and wait in the terminal's own queue.
 */
#include <gtest/gtest.h>

#include "SessionTestSupport.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::TerminalSession;
using Kind = TerminalSession::WindowRequestKind;

namespace {

// The session's clients as its terminal calls them.
struct ClientsHarness : SessionHarness {
    // The clients are reached through the terminal's slots, so a call here goes the way the
    // terminal's own calls go. The pointer is dereferenced unchecked, which relies on the session
    // having filled the slot.
    WindowClient& window() { return *session->terminal()->windowClient.get(); }
    ShellClient& shell() { return *session->terminal()->shellClient.get(); }
    TriggerClient& triggers() { return *session->terminal()->triggerClient.get(); }
    std::vector<TerminalSession::WindowRequest>& requests() { return session->windowRequests; }

    // How often each bit was raised since the last call: the word is taken after every request.
    int raisedCount()
    {
        const int count = raises;
        raises = 0;
        return count;
    }
    void take(std::uint32_t bit)
    {
        // Taking the word also clears it, so two requests between two takes would count as one.
        // The other bits taken with it are lost to the test.
        if ((session->takeEventFlags() & bit) != 0)
            ++raises;
    }
    int raises = 0;
};

struct Operation {
    std::int32_t operation;
    std::int32_t first;
    std::int32_t second;
};

} // namespace

TEST(BufferingClients, TheSessionInstallsItsClientsOnce)
{
    ClientsHarness harness;
    Terminal& terminal = *harness.session->terminal();
    ASSERT_NE(terminal.windowClient.get(), nullptr);
    ASSERT_NE(terminal.shellClient.get(), nullptr);
    ASSERT_NE(terminal.triggerClient.get(), nullptr);
    // This count is the baseline for the same check after the second start.
    EXPECT_EQ(terminal.windowClient.get()->useCount, 1u);
    // A second start leaves the installation as it was.
    harness.session->start({});
    EXPECT_EQ(terminal.windowClient.get()->useCount, 1u);
}

TEST(BufferingClients, WindowOperationsMergeIntoTheNewestOfTheirKind)
{
    // `bits` is the number of calls that raised the window bit, so two calls that merge count 1
    // even though the first bit was already taken before the second call.
    struct Case {
        const char* name;
        std::vector<Operation> operations;
        std::vector<Operation> queued;
        int bits;
    };
    // In the size operations 8 and 4, -1 means "keep the queued value": 30, 100 followed by -1,
    // 120 gives 30, 120. In a move, -1 is an ordinary position and replaces the old one. A move
    // after a resize does not reach back over it to the earlier move, so the order of different
    // operations is kept.
    const Case cases[] = {
        {"a size in cells keeps what the second leaves out", {{8, 30, 100}, {8, -1, 120}}, {{8, 30, 120}}, 1},
        {"a size in pixels likewise", {{4, 600, 800}, {4, 700, -1}}, {{4, 700, 800}}, 1},
        {"a move takes both positions", {{3, 10, 20}, {3, -1, 5}}, {{3, -1, 5}}, 1},
        {"move then resize", {{3, 1, 2}, {8, 24, 80}}, {{3, 1, 2}, {8, 24, 80}}, 2},
        {"move, resize, move", {{3, 1, 2}, {8, 24, 80}, {3, 5, 6}}, {{3, 1, 2}, {8, 24, 80}, {3, 5, 6}}, 3},
        {"other operations never merge", {{9, 1, 0}, {9, 1, 0}}, {{9, 1, 0}, {9, 1, 0}}, 2},
    };
    for (const Case& test : cases) {
        ClientsHarness harness;
        for (const Operation& operation : test.operations) {
            harness.window().performWindowOperation(operation.operation, operation.first, operation.second);
            harness.take(TerminalSession::windowRequestBit);
        }
        EXPECT_EQ(harness.raisedCount(), test.bits) << test.name;
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(harness.requests().size(), test.queued.size()) << test.name;
        for (std::size_t index = 0; index < test.queued.size(); ++index) {
            const TerminalSession::WindowRequest& request = harness.requests()[index];
            EXPECT_EQ(request.kind, Kind::windowOperation) << test.name;
            EXPECT_EQ(request.value, test.queued[index].operation) << test.name;
            EXPECT_EQ(request.argument1, test.queued[index].first) << test.name;
            EXPECT_EQ(request.argument2, test.queued[index].second) << test.name;
        }
    }
}

TEST(BufferingClients, EachWindowRequestBecomesItsRecord)
{
    ClientsHarness harness;
    // A resize is stored as window operation 8. With no earlier size to merge into, the -1 stays
    // in the record for its reader to interpret.
    harness.window().resize(40, -1);
    harness.window().setColumnMode(true);
    harness.window().stealFocus();
    harness.window().requestAttention(AttentionRequest::start);
    harness.window().selectColorPreset("Noir");
    const std::vector<TerminalSession::WindowRequest>& queued = harness.requests();
    ASSERT_EQ(queued.size(), 5u);
    EXPECT_EQ(queued[0].kind, Kind::windowOperation);
    EXPECT_EQ(queued[0].value, 8);
    EXPECT_EQ(queued[0].argument1, 40);
    EXPECT_EQ(queued[0].argument2, -1);
    EXPECT_EQ(queued[1].kind, Kind::columnMode);
    EXPECT_EQ(queued[1].value, 1);
    EXPECT_EQ(queued[2].kind, Kind::stealFocus);
    EXPECT_EQ(queued[3].kind, Kind::attention);
    EXPECT_EQ(queued[3].value, static_cast<int>(AttentionRequest::start));
    EXPECT_EQ(queued[4].kind, Kind::colorPreset);
    EXPECT_EQ(queued[4].text, "Noir");
}

TEST(BufferingClients, AFullWindowQueueDropsAllButMerges)
{
    ClientsHarness harness;
    harness.window().stealFocus();
    // One focus request, six column modes and one move make exactly eight records. The move comes
    // last because only the newest record can take a merge.
    for (int index = 0; index < 6; ++index)
        harness.window().setColumnMode(index % 2 == 0);
    harness.window().performWindowOperation(3, 1, 1);
    ASSERT_EQ(harness.requests().size(), 8u);
    // Clears the bit raised while filling, so the next take shows only what the dropped requests
    // did.
    harness.session->takeEventFlags();

    harness.window().stealFocus();
    // A resize cannot merge into the move at the end, so it needs a free place and is dropped
    // without raising the bit.
    harness.window().performWindowOperation(8, 24, 80);
    EXPECT_EQ(harness.requests().size(), 8u);
    EXPECT_EQ(harness.session->takeEventFlags() & TerminalSession::windowRequestBit, 0u);

    // The same kind as the last record: 7, 9 overwrite 1, 1 in place, which works in a full queue
    // because no record is added.
    harness.window().performWindowOperation(3, 7, 9);
    ASSERT_EQ(harness.requests().size(), 8u);
    EXPECT_EQ(harness.requests().back().argument1, 7);
    EXPECT_EQ(harness.requests().back().argument2, 9);
}

TEST(BufferingClients, NotificationsAreQueuedOnceAndBounded)
{
    ClientsHarness harness;
    // The request carries views, some of them into temporaries that end with the call, so the
    // records read back later must own their text.
    auto post = [&](std::string_view title, std::string_view body, std::string_view identifier) {
        harness.shell().postNotificationRequest({title, body, identifier, NotificationOccasion::always});
        harness.take(TerminalSession::notificationBit);
    };
    // A notification with neither title, body nor identifier is not queued.
    post("", "", "");
    EXPECT_TRUE(harness.session->notificationRequests.empty());
    post("Build", "done", "");
    post("Build", "done", "");
    EXPECT_EQ(harness.session->notificationRequests.size(), 1u);
    // The identifier is part of the comparison: the same title and body with "7" is a new
    // notification.
    post("Build", "done", "7");
    EXPECT_EQ(harness.session->notificationRequests.size(), 2u);
    // The two raises come from the first "Build" and the one with identifier "7"; the empty post
    // and the duplicate raised nothing.
    EXPECT_EQ(harness.raisedCount(), 2);
    EXPECT_EQ(harness.session->notificationRequests[1].identifier, "7");
    EXPECT_EQ(harness.session->notificationRequests[1].title, "Build");
    EXPECT_EQ(harness.session->notificationRequests[1].body, "done");

    // Two records are queued already, so steps 0 to 5 fill the list to eight and 6 to 9 are
    // dropped. The oldest records stay and the newest are refused.
    for (int index = 0; index < 10; ++index)
        post("Step", std::to_string(index), "");
    ASSERT_EQ(harness.session->notificationRequests.size(), 8u);
    EXPECT_EQ(harness.session->notificationRequests.back().body, "5");
}

TEST(BufferingClients, OnlyTriggersWithAnEffectAreReported)
{
    ClientsHarness harness;
    // These kinds lie outside 1 to 3, the range that is reported, so they leave neither a record
    // nor a bit.
    for (std::uint8_t kind : {0, 4, 7}) {
        harness.triggers().onTrigger(kind, "x", "y", 0, 1);
        harness.take(TerminalSession::triggerBit);
    }
    EXPECT_TRUE(harness.session->triggerReports.empty());
    EXPECT_EQ(harness.raisedCount(), 0);

    harness.triggers().onTrigger(1, "argument", "matched", 3, 9);
    ASSERT_EQ(harness.session->triggerReports.size(), 1u);
    EXPECT_EQ(harness.session->triggerReports[0].action, Triggers::Action::notify);
    EXPECT_EQ(harness.session->triggerReports[0].argument, "argument");
    EXPECT_EQ(harness.session->triggerReports[0].matchedText, "matched");

    // The kinds cycle through 1, 2 and 3, all of them reported. With one report already present,
    // indexes 0 to 62 bring the list to 64, and 63 to 69 are dropped.
    for (int index = 0; index < 70; ++index)
        harness.triggers().onTrigger(static_cast<std::uint8_t>(1 + index % 3), "a", std::to_string(index), 0, 0);
    ASSERT_EQ(harness.session->triggerReports.size(), 64u);
    EXPECT_EQ(harness.session->triggerReports.back().matchedText, "62");
}

TEST(BufferingClients, FontRequestsWaitInTheTerminalsQueueForTheWindow)
{
    ClientsHarness harness;
    // A face name of 257 bytes is refused as a whole: the call returns false and nothing is
    // queued, so the two requests below are the only ones pending.
    EXPECT_FALSE(harness.window().setFont(std::string(257, 'a'), 12, 0));
    EXPECT_TRUE(harness.window().setFont("Monospace", 12, 0));
    EXPECT_TRUE(harness.window().resetFontSize());
    // The scope is held while the terminal's queue is read; the requests themselves were made
    // before it opened.
    Runtime::TerminalSession::ModelReadScope scope(*harness.session);
    const Terminal& terminal = *harness.session->terminal();
    ASSERT_EQ(terminal.fontRequests.pending.size(), 2u);
    EXPECT_EQ(terminal.fontRequests.pending[0].face, "Monospace");
    EXPECT_EQ(terminal.fontRequests.pending[1].kind, OSC::FontRequestKind::configuredSize);
    EXPECT_TRUE(terminal.fontRequestsPending) << "the next pass raises the font bit";
}
