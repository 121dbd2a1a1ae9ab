/*
 * Feeds escape sequences through a whole runtime and checks what comes out: the outcome of the
 * drain pass, the events in the sink, the snapshot and the terminal's own state. Each test builds
 * its own pane, queues bytes on the scripted stream and drains them on the test's thread, so
 * results can be read as soon as the pass returns.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "osc/Notifications.h"
#include "vt/BytePipeline.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::EventKind;
using Step = ScriptedStream::Step;

namespace {

// A pane whose stream plays what each pass is given.
struct ReportingPane : RuntimeFixture {
    // The fixture base is built first, so the runtime is initialised before it adopts the stream.
    // The runtime owns that stream; script only refers to it and is valid as long as the runtime
    // keeps it.
    ReportingPane() : script(adoptScript(runtime, {})) {}

    // Once the queued bytes are read the stream answers that it would block, so the pane stays
    // open for the next pass.
    Runtime::DrainOutcome pass(std::string bytes)
    {
        script.steps.push_back(Step::data(std::move(bytes)));
        return runtime.drainAvailable(host);
    }

    ScriptedStream& script;
};

} // namespace

TEST(ProgramReports, APassMovesTheTerminalsChangeMarks)
{
    ReportingPane pane;
    const std::uint32_t generation = pane.runtime.titleGeneration;
    Runtime::DrainOutcome outcome = pane.pass("\x1b]2;build\x1b\\");
    EXPECT_TRUE(outcome.titleChanged);
    EXPECT_FALSE(outcome.directoryChanged);
    EXPECT_EQ(pane.runtime.titleGeneration, generation + 1);
    EXPECT_EQ(pane.runtime.readSnapshot().titleGeneration, generation + 1);
    EXPECT_FALSE(pane.pass("x").titleChanged); // taken once

    // A directory on another host: the directory changed, and with the host the pane's facts.
    outcome = pane.pass("\x1b]7;file://elsewhere.example/srv\x1b\\");
    EXPECT_TRUE(outcome.directoryChanged);
    EXPECT_TRUE(outcome.factsChanged);
    EXPECT_EQ(pane.sink.count(EventKind::directoryChanged), 1);
    EXPECT_EQ(pane.runtime.processStateCopy().reportedHost, "elsewhere.example");
    outcome = pane.pass("\x1b]7;file://elsewhere.example/srv/www\x1b\\");
    EXPECT_TRUE(outcome.directoryChanged);
    EXPECT_FALSE(outcome.factsChanged); // the same host
    EXPECT_EQ(pane.sink.count(EventKind::directoryChanged), 2);

    pane.pass("\x1b]9;4;1;50\x1b\\");
    EXPECT_EQ(pane.sink.count(EventKind::progressChanged), 1);
    pane.pass("\x1b]9;4;1;50\x1b\\"); // no change
    EXPECT_EQ(pane.sink.count(EventKind::progressChanged), 1);
    pane.pass("\x1b]7501;state=working:app=make\x1b\\");
    EXPECT_EQ(pane.sink.count(EventKind::programActivity), 1);
}

TEST(ProgramReports, TheChildsExitEndsItsActivity)
{
    ReportingPane pane;
    // Leaves two activities and one context open: w is blocked on a question and d is done. The
    // status is 6 while w is there and falls to 4, with the label of d, once the exit removes w.
    pane.pass("\x1b]7501;id=w:state=blocked:kind=question:app=make\x1b\\\x1b]7501;id=d:state=done:app=test\x1b\\"
              "\x1b]3008;start=c;type=shell\x1b\\");
    ASSERT_EQ(pane.runtime.readSnapshot().statusKind, 6);
    // Counted before the exit, so the later check proves that ending the activity raises exactly
    // one more event.
    const int activityEvents = pane.sink.count(EventKind::programActivity);

    pane.script.steps.push_back(Step::status(PAL::streamEnded));
    const Runtime::DrainOutcome outcome = pane.runtime.drainAvailable(pane.host);
    ASSERT_TRUE(outcome.closed);
    EXPECT_TRUE(outcome.factsChanged);
    // Unfinished work ends with the child; what it finished stays.
    const Runtime::RuntimeSnapshot snapshot = pane.runtime.readSnapshot();
    EXPECT_EQ(snapshot.statusKind, 4);
    EXPECT_EQ(std::string(snapshot.activityLabel.data(), snapshot.activityLabelLength), "test: Done");
    EXPECT_TRUE(pane.terminal().contexts.open.empty());
    EXPECT_EQ(pane.sink.count(EventKind::programActivity), activityEvents + 1);
    EXPECT_FALSE(snapshot.cursorVisible);
}

TEST(ProgramReports, AFocusedPaneSeesItsAttentionAtOnce)
{
    for (const bool focused : {false, true}) {
        // A fresh pane for each focus state keeps the marks left by the unfocused run out of the
        // focused one.
        ReportingPane pane;
        pane.runtime.focusState = focused ? 1 : 0;
        pane.pass("\a\x1b]9;tests passed\x1b\\");
        const UnseenAttention attention = unseenAttention(&pane.terminal());
        EXPECT_EQ(attention.bellPending, !focused);
        EXPECT_EQ(attention.notificationAttention, !focused);
    }
}
