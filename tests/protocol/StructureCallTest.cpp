// Workspace structure calls: the exact text each intent kind sends, its params and answer against the
// host's schemas, the refusals of the core's own picture of the workspace, and the answer checks.

#include "StructureCallFixtures.h"
#include "protocol/OperationRegistry.h"
#include "protocol/ParameterSchema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

namespace {

// One row of the table that drives a full round trip for an intent kind. The intent goes into the
// core, the call text that comes out is compared byte for byte, and both its params and the
// prepared result are checked against the host's schemas. The result then goes back in as an
// answer carrying the same id, and the listener must receive the reported value. A row whose
// params are empty stops after proving that nothing was sent.
struct StructureKindCase {
    Session::WorkspaceIntent intent;
    std::string method;
    std::string params; // empty: refused
    // The object placed under "result" in the answer. Ids are typed strings such as "pane:5" here,
    // while the params name the same things by bare numbers.
    std::string result;
    // After the number and the accepted flag come window, tab, pane and session, with 0 for an id
    // that is not reported. A result can name more than is reported: the extractPaneToWindow row
    // receives "tab:4" but expects only window 3.
    Session::StructureAnswer reported; // request number filled by the case
};

// Parses the schema text afresh on each call and fails when validate returns an error, printing
// its path and message. The check is an EXPECT, so a mismatch is recorded and the caller goes on
// with the row.
void expectMatchesSchema(const Codec::JSON::Value& value, std::string_view schemaText, const std::string& what)
{
    const Codec::JSON::Value schema = Protocol::Control::parseRegistryJSON(schemaText);
    const auto error = Protocol::Control::validate(value, schema);
    EXPECT_FALSE(error) << what << ": " << (error ? error->path + " " + error->message : std::string());
}

} // namespace

TEST_F(StructureCallTest, EveryKindSendsItsTextAndAcceptsAnAnswerOfItsSchema)
{
    using K = Kind;
    // Tab 1 of window 1 was split once, so its root slot is the divider between panes 1 and 2. The
    // setDividerRatio row passes this slot and expects an empty path, because no step is needed to
    // reach the root.
    const int rootSlot = core->workspaceModel->paneTree(1, 1)->root();
    // Several rows leave ids out to show what the core fills in from its model. moveFocus and
    // adjustRatio name no pane and get focused pane 2; balanceTab gets active tab 1. In moveTab,
    // target 4 is a pane in window 2, which holds one tab, so the text says window 2 and index 1.
    // labelSession turns pane 3 into session 12. Answers leave the model as it was, so window:3,
    // tab:4 and pane:5 count as new in row after row.
    const StructureKindCase cases[] = {
        {{.kind = K::addWindow, .window = 1, .pane = 1}, "workspace.addWindow",
         R"({"window":1,"pane":1,"expectedRevision":"9"})",
         R"({"sourceWindow":"window:1","sourcePane":"pane:1","window":"window:3","tab":"tab:4","pane":"pane:5","session":"session:8"})",
         {0, true, 3, 4, 5, 8}},
        {{.kind = K::closeWindow, .window = 2}, "window.close", R"({"window":2,"expectedRevision":"11"})",
         R"({"window":"window:2","sessionsEnded":1})", {0, true}},
        {{.kind = K::activateWindow, .window = 2}, "window.activate", R"({"window":2})", R"({"window":"window:2"})",
         {0, true}},
        {{.kind = K::addTab, .window = 1, .pane = 2}, "workspace.addTab", R"({"window":1,"pane":2})",
         R"({"tab":"tab:4","pane":"pane:5","session":"session:8"})", {0, true, 0, 4, 5, 8}},
        {{.kind = K::closeTab, .window = 1, .tab = 2}, "workspace.closeTab", R"({"tab":2})",
         R"({"tab":"tab:2","sessionsEnded":1})", {0, true}},
        {{.kind = K::activateTab, .window = 1, .tab = 2}, "tab.activate", R"({"tab":2})",
         R"({"window":"window:1","tab":"tab:2"})", {0, true}},
        {{.kind = K::splitPane, .window = 1, .pane = 2, .orientation = 1, .ratio = 0.25f}, "workspace.split",
         R"({"pane":2,"orientation":"horizontal","ratio":0.25})", R"({"pane":"pane:5","session":"session:8"})",
         {0, true, 0, 0, 5, 8}},
        {{.kind = K::unused, .window = 1, .pane = 2}, "", "", "", {}},
        {{.kind = K::closePane, .window = 1, .pane = 2}, "workspace.closePane", R"({"pane":2})",
         R"({"pane":"pane:2","sessionsEnded":0})", {0, true}},
        {{.kind = K::focusPane, .window = 1, .pane = 3}, "pane.focus", R"({"pane":3})",
         R"({"pane":"pane:3","window":"window:1"})", {0, true}},
        {{.kind = K::moveFocus, .window = 1, .direction = 0}, "window.moveFocus",
         R"({"window":1,"pane":2,"direction":"left","expectedRevision":"9"})",
         R"({"window":"window:1","fromPane":"pane:2","pane":"pane:1","direction":"left"})", {0, true}},
        {{.kind = K::movePane, .window = 1, .pane = 1, .target = 2, .orientation = 1, .side = 1}, "pane.move",
         R"({"window":1,"pane":1,"target":2,"expectedRevision":"9","orientation":"horizontal","side":"after"})",
         R"({"window":"window:1","pane":"pane:1","target":"pane:2","orientation":"horizontal","side":"after"})",
         {0, true}},
        {{.kind = K::swapPane, .window = 1, .pane = 1, .target = 2}, "pane.swap",
         R"({"window":1,"pane":1,"target":2,"expectedRevision":"9"})",
         R"({"window":"window:1","pane":"pane:1","target":"pane:2"})", {0, true}},
        {{.kind = K::movePaneToTab, .window = 1, .pane = 1, .target = 4, .targetTab = 3, .insertTarget = 1},
         "pane.moveToTab",
         R"({"window":1,"pane":1,"expectedRevision":"9","tab":3,"target":4,"orientation":"vertical","side":"before","insertTarget":"root"})",
         R"({"sourceWindow":"window:1","sourceTab":"tab:1","window":"window:2","tab":"tab:3","pane":"pane:1","target":"pane:4","orientation":"vertical","side":"before","insertTarget":"root"})",
         {0, true}},
        {{.kind = K::extractPaneToTab, .window = 1, .pane = 2}, "pane.extractTab",
         R"({"window":1,"pane":2,"expectedRevision":"9"})",
         R"({"sourceWindow":"window:1","sourceTab":"tab:1","window":"window:1","tab":"tab:4","pane":"pane:2"})",
         {0, true, 0, 4}},
        {{.kind = K::extractPaneToWindow, .window = 1, .pane = 2}, "pane.extractWindow",
         R"({"window":1,"pane":2,"expectedRevision":"9"})",
         R"({"sourceWindow":"window:1","sourceTab":"tab:1","window":"window:3","tab":"tab:4","pane":"pane:2"})",
         {0, true, 3}},
        {{.kind = K::balanceTab, .window = 1}, "tab.balance", R"({"window":1,"tab":1,"expectedRevision":"9"})",
         R"({"window":"window:1","tab":"tab:1"})", {0, true}},
        {{.kind = K::adjustRatio, .window = 1, .tab = 1, .direction = 1, .ratio = 0.125f}, "pane.adjustRatio",
         R"({"window":1,"tab":1,"expectedRevision":"9","pane":2,"direction":"right","step":0.125})",
         R"({"window":"window:1","tab":"tab:1","pane":"pane:2","direction":"right","step":0.125})", {0, true}},
        {{.kind = K::setDividerRatio, .window = 1, .tab = 1, .ratio = 0.75f, .divider = static_cast<std::uint16_t>(rootSlot)},
         "divider.setRatio", R"({"window":1,"tab":1,"expectedRevision":"9","path":[],"ratio":0.75})",
         R"({"window":"window:1","tab":"tab:1","path":[],"ratio":0.75})", {0, true}},
        {{.kind = K::zoomPane, .window = 1, .pane = 1}, "pane.zoom",
         R"({"pane":1,"state":"zoomed","expectedRevision":"9"})", R"({"pane":"pane:1","state":"zoomed"})", {0, true}},
        {{.kind = K::renameWorkspace, .text = "build"}, "workspace.rename", R"({"workspace":5,"name":"build"})",
         R"({"workspace":"workspace:5","name":"build"})", {0, true}},
        {{.kind = K::renameTab, .window = 1, .tab = 2, .text = "logs"}, "tab.rename", R"({"tab":2,"name":"logs"})",
         R"({"tab":"tab:2","name":"logs"})", {0, true}},
        {{.kind = K::moveTabToPane, .window = 1, .tab = 2, .target = 4, .side = 1}, "tab.moveToPane",
         R"({"window":1,"tab":2,"expectedRevision":"9","target":4,"orientation":"vertical","side":"after","insertTarget":"pane"})",
         R"({"sourceWindow":"window:1","sourceTab":"tab:2","window":"window:2","tab":"tab:3","target":"pane:4","orientation":"vertical","side":"after","insertTarget":"pane"})",
         {0, true}},
        {{.kind = K::moveTab, .window = 1, .tab = 2, .target = 4}, "tab.move", R"({"tab":2,"window":2,"index":1})",
         R"({"tab":"tab:2","window":"window:2","index":1})", {0, true}},
        {{.kind = K::extractTabToWindow, .window = 1, .tab = 2}, "tab.extractWindow",
         R"({"window":1,"tab":2,"expectedRevision":"9"})",
         R"({"sourceWindow":"window:1","tab":"tab:2","window":"window:3"})", {0, true, 3}},
        {{.kind = K::movePaneToNewTab, .window = 1, .pane = 1, .target = 4}, "pane.moveToNewTab",
         R"({"window":1,"pane":1,"expectedRevision":"9","targetWindow":2})",
         R"({"sourceWindow":"window:1","sourceTab":"tab:1","window":"window:2","tab":"tab:4","pane":"pane:1"})",
         {0, true}},
        {{.kind = K::labelWindow, .window = 2, .text = "left"}, "label.set", R"({"object":"window:2","label":"left"})",
         R"({"object":"window:2","label":"left"})", {0, true}},
        {{.kind = K::labelPane, .window = 1, .pane = 3, .text = "db"}, "label.set", R"({"object":"pane:3","label":"db"})",
         R"({"object":"pane:3","label":"db"})", {0, true}},
        {{.kind = K::labelSession, .window = 1, .pane = 3, .text = "db"}, "label.set",
         R"({"object":"session:12","label":"db"})", R"({"object":"session:12","label":"db"})", {0, true}},
        {{.kind = K::labelClient, .text = "laptop"}, "client.label", R"({"label":"laptop"})",
         R"({"client":"client:2","label":"laptop"})", {0, true}},
    };
    // Ties the number of rows to the number of intent kinds, so a kind added without a row stops
    // the build. This is why even the refused kind has a row.
    static_assert(std::size(cases) == Session::workspaceIntentKinds);

    for (const StructureKindCase& entry : cases) {
        const auto kind = static_cast<int>(entry.intent.kind);
        // Rows have no name, so a failure is traced by the numeric value of its kind.
        SCOPED_TRACE(kind);
        std::uint32_t number = 0;
        std::string prefix = "halcyrune.tree.";
        // Closing a window takes another path: the caller chooses the request number and passes
        // the revision itself. Revision 11 differs from the model's 9 on purpose, so the expected
        // text proves that the argument is sent and not the stored revision. The id becomes
        // halcyrune.window-close.900.
        if (entry.intent.kind == K::closeWindow) {
            // The log is not read between this refusal and the real call below, so any text
            // written here would also break the later check for exactly one sent call.
            EXPECT_EQ(core->sendWorkspaceVerb(entry.intent), 0u) << "a window close goes out only with its revision";
            Session::WorkspaceIntent intent = entry.intent;
            intent.requestNumber = number = 900;
            EXPECT_TRUE(core->sendStructureCall(intent, 11));
            prefix = "halcyrune.window-close.";
        } else {
            number = core->sendWorkspaceVerb(entry.intent);
        }
        // Reading the calls also empties the log, so each row sees only its own text.
        const std::vector<std::string> sent = sentCalls();
        // A refused kind must return 0 and write nothing. There is no request to answer, so the
        // rest of the round trip is skipped.
        if (entry.params.empty()) {
            EXPECT_EQ(number, 0u);
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // An ASSERT in this loop ends the whole test, not just the row, so later kinds go
        // unchecked after such a failure.
        ASSERT_NE(number, 0u);
        const std::string id = prefix + std::to_string(number);
        ASSERT_EQ(sent.size(), 1u);
        // The comparison is on the whole text, so member order and number format count too: a
        // ratio of 0.25f must appear as 0.25 and a revision as the string "9".
        EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","id":")" + id + R"(","method":")" + entry.method + R"(","params":)"
                               + entry.params + "}");

        // The schemas come from the registry entry for the method, so a method name that the
        // registry does not know fails here.
        const Protocol::Control::Operation* operation = Protocol::Control::findSyncMethod(entry.method);
        ASSERT_NE(operation, nullptr);
        bool ok = false;
        const Codec::JSON::Value request = Codec::JSON::parse(sent[0], ok);
        ASSERT_TRUE(ok);
        // Params is the fourth member, after jsonrpc, id and method, hence index 3.
        expectMatchesSchema(request.members.at(3).second, operation->params, "params");
        const Codec::JSON::Value result = Codec::JSON::parse(entry.result, ok);
        ASSERT_TRUE(ok) << entry.result;
        // Checks the table's own result text, so that the answer fed to the core below has the
        // shape the host's schema allows.
        expectMatchesSchema(result, operation->result, "result");

        listener.structureAnswers.clear();
        answer(R"({"jsonrpc":"2.0","id":")" + id + R"(","result":)" + entry.result + "}");
        Session::StructureAnswer expected = entry.reported;
        // The number is known only after sending, so it is filled into a copy of the row's value
        // before the whole struct is compared.
        expected.requestNumber = number;
        ASSERT_EQ(listener.structureAnswers.size(), 1u);
        EXPECT_EQ(listener.structureAnswers[0], expected);
        // An accepted answer must take its call off the waiting list. Otherwise the list would
        // grow from row to row and reach its limit of 16 before the table ends.
        EXPECT_TRUE(core->pendingStructureCalls.empty());
    }
}

TEST_F(StructureCallTest, TheRequestIdIsThePrefixAndTheDecimalNumber)
{
    // The counter holds the last number used and is raised before sending, so 6 gives request 7.
    core->structureCallCounter = 6;
    EXPECT_EQ(core->sendWorkspaceVerb({.kind = Kind::focusPane, .window = 1, .pane = 3}), 7u);
    EXPECT_EQ(sentCalls(),
              std::vector<std::string> {R"({"jsonrpc":"2.0","id":"halcyrune.tree.7","method":"pane.focus","params":{"pane":3}})"});

    // At the largest 32-bit value the call is refused with 0 and the counter stays put, so later
    // calls are refused as well. Wrapping would produce 0, which means refusal, and then repeat
    // numbers already used.
    core->structureCallCounter = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(core->sendWorkspaceVerb({.kind = Kind::focusPane, .window = 1, .pane = 3}), 0u) << "the counter never wraps";
    EXPECT_EQ(core->structureCallCounter, std::numeric_limits<std::uint32_t>::max());
    EXPECT_TRUE(sentCalls().empty());
}

TEST_F(StructureCallTest, RefusalsOfTheCoresPictureAndTheTextRules)
{
    using K = Kind;
    struct Case {
        const char* name;
        Session::WorkspaceIntent intent;
        bool sent;
        // Left empty when only the sending matters. Searching for an empty string succeeds at
        // position 0, so the check below then passes for any text.
        std::string contains = {};
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinite = std::numeric_limits<float>::infinity();
    // Limits are tested from both sides: 64 bytes of label pass and 65 fail, 4096 bytes of name
    // pass and 4097 fail. A split ratio may be 0, but an adjustRatio step may not. The later rows
    // rest on the fixture's layout: pane 2 has no session, pane 3 sits in tab 2 of window 1 and so
    // outside active tab 1, pane 4 is in tab 3 and not tab 2, and tab 2 has a single pane and
    // therefore no divider.
    const Case cases[] = {
        {"label here", {.kind = K::labelPane, .window = 1, .pane = 3, .text = "here"}, false},
        {"label HERE", {.kind = K::labelPane, .window = 1, .pane = 3, .text = "HeRE"}, false},
        {"label of digits", {.kind = K::labelPane, .window = 1, .pane = 3, .text = "12"}, false},
        {"label reading as an id", {.kind = K::labelPane, .window = 1, .pane = 3, .text = "pane:3"}, false},
        {"label of 65 bytes", {.kind = K::labelPane, .window = 1, .pane = 3, .text = std::string(65, 'a')}, false},
        {"label with a tab", {.kind = K::labelWindow, .window = 1, .text = "a\tb"}, false},
        {"label heres", {.kind = K::labelPane, .window = 1, .pane = 3, .text = "heres"}, true, R"("label":"heres")"},
        {"empty label", {.kind = K::labelClient, .text = ""}, true, R"("params":{"label":""})"},
        {"label of 64 bytes", {.kind = K::labelWindow, .window = 2, .text = std::string(64, 'a')}, true},
        {"session label without a session", {.kind = K::labelSession, .window = 1, .pane = 2, .text = "x"}, false},
        {"name of 4096 bytes", {.kind = K::renameWorkspace, .text = std::string(4096, 'n')}, true},
        {"name of 4097 bytes", {.kind = K::renameWorkspace, .text = std::string(4097, 'n')}, false},
        {"name with a lone 0xFF", {.kind = K::renameTab, .window = 1, .tab = 2, .text = "a\xFF"}, false},
        {"split ratio 0", {.kind = K::splitPane, .window = 1, .pane = 2, .ratio = 0.0f}, true, R"("ratio":0})"},
        {"split ratio 1", {.kind = K::splitPane, .window = 1, .pane = 2, .ratio = 1.0f}, true, R"("ratio":1})"},
        {"split ratio NaN", {.kind = K::splitPane, .window = 1, .pane = 2, .ratio = nan}, false},
        {"split ratio infinite", {.kind = K::splitPane, .window = 1, .pane = 2, .ratio = infinite}, false},
        {"split orientation 2", {.kind = K::splitPane, .window = 1, .pane = 2, .orientation = 2}, false},
        {"step 0", {.kind = K::adjustRatio, .window = 1, .ratio = 0.0f}, false},
        {"step 1", {.kind = K::adjustRatio, .window = 1, .ratio = 1.0f}, true, R"("step":1})"},
        {"a pane in another window", {.kind = K::focusPane, .window = 2, .pane = 3}, false},
        {"a pane the model lacks", {.kind = K::closePane, .window = 1, .pane = 40}, false},
        {"a tab of another window", {.kind = K::closeTab, .window = 2, .tab = 2}, false},
        {"a tab moved into its own window", {.kind = K::moveTab, .window = 1, .tab = 2, .target = 1}, false},
        {"a move onto itself", {.kind = K::movePane, .window = 1, .pane = 1, .target = 1}, false},
        {"a move to a pane outside the active tab", {.kind = K::swapPane, .window = 1, .pane = 1, .target = 3}, false},
        {"a target tab that does not hold the target",
         {.kind = K::movePaneToTab, .window = 1, .pane = 1, .target = 4, .targetTab = 2}, false},
        {"a tab moved beside its own pane", {.kind = K::moveTabToPane, .window = 1, .tab = 2, .target = 3}, false},
        {"a divider that is a leaf", {.kind = K::setDividerRatio, .window = 1, .tab = 2, .divider = 0}, false},
        {"direction 4", {.kind = K::moveFocus, .window = 1, .direction = 4}, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::uint32_t number = core->sendWorkspaceVerb(entry.intent);
        const std::vector<std::string> sent = sentCalls();
        // A nonzero number and a written text must go together: a refusal returns 0 and leaves the
        // channel untouched.
        EXPECT_EQ(number != 0, entry.sent);
        ASSERT_EQ(sent.size(), entry.sent ? 1u : 0u);
        if (entry.sent) {
            EXPECT_NE(sent[0].find(entry.contains), std::string::npos) << sent[0];
        }
        // No answer arrives in this loop, so the waiting call is dropped by hand. A list that
        // filled up would refuse later rows for a reason other than the one they test.
        core->pendingStructureCalls.clear();
    }

    // Calls against a revision need one: none is known before the host's first structure.
    core->structureRevision = 0;
    // Revision 0 stands for no known structure. addWindow carries expectedRevision and is refused,
    // while focusPane has no such member and still goes out.
    EXPECT_EQ(core->sendWorkspaceVerb({.kind = K::addWindow, .window = 1, .pane = 1}), 0u);
    EXPECT_NE(core->sendWorkspaceVerb({.kind = K::focusPane, .window = 1, .pane = 1}), 0u) << "focus carries none";
    // Needed before the next step, since the zoom call carries expectedRevision too.
    core->structureRevision = 9;

    // The model shows pane 1 zoomed: zooming it again asks for the opposite.
    ASSERT_TRUE(core->workspaceModel->setZoomedPane(1, 1));
    core->sendWorkspaceVerb({.kind = K::zoomPane, .window = 1, .pane = 1});
    const std::vector<std::string> zoom = sentCalls();
    // Two texts are expected because the focus call sent while the revision was 0 is still in the
    // log. The zoom call is therefore the one at index 1.
    ASSERT_EQ(zoom.size(), 2u);
    EXPECT_NE(zoom[1].find(R"("state":"unzoomed")"), std::string::npos) << zoom[1];

    // A destination window holding 32 tabs takes no more.
    while (core->workspaceModel->tabCount(2) < Session::Layout::tabLimit)
        ASSERT_NE(core->workspaceModel->addTab(2), 0u);
    // The first test sends this same intent successfully as index 1, when window 2 holds one tab.
    // Only the tab count differs here, so the refusal comes from the limit.
    EXPECT_EQ(core->sendWorkspaceVerb({.kind = K::moveTab, .window = 1, .tab = 2, .target = 4}), 0u);
}

TEST_F(StructureCallTest, SixteenCallsWaitAtMostAndAnAnswerMakesRoom)
{
    // Pane 3 is valid in window 1 and focusing needs no revision, so the same intent can be
    // repeated and only the waiting list can stop it.
    const Session::WorkspaceIntent focus {.kind = Kind::focusPane, .window = 1, .pane = 3};
    for (int i = 1; i <= 16; ++i)
        ASSERT_EQ(core->sendWorkspaceVerb(focus), static_cast<std::uint32_t>(i));
    // The seventeenth call is refused because 16 are waiting, yet it uses up number 17. That is
    // why the next successful call below is 18.
    EXPECT_EQ(core->sendWorkspaceVerb(focus), 0u);
    EXPECT_EQ(sentCalls().size(), 16u);

    // Answers call 5 while older calls still wait, showing that an answer is matched by its id and
    // not by its place in the list.
    answer(R"({"jsonrpc":"2.0","id":"halcyrune.tree.5","result":{"pane":"pane:3","window":"window:1"}})");
    ASSERT_EQ(listener.structureAnswers.size(), 1u);
    EXPECT_EQ(listener.structureAnswers[0], (Session::StructureAnswer {5, true}));
    EXPECT_EQ(core->pendingStructureCalls.size(), 15u);
    // Index 4 held call 5. With that entry gone, call 6 moves down into its place.
    EXPECT_EQ(core->pendingStructureCalls[4].requestNumber, 6u) << "the rest keep their order";
    EXPECT_EQ(core->sendWorkspaceVerb(focus), 18u);

    // Tearing the channel down forgets every waiting call.
    core->teardownChannel();
    EXPECT_TRUE(core->pendingStructureCalls.empty());
    // With the revision back at 0, calls that carry expectedRevision are refused until a structure
    // is known again.
    EXPECT_EQ(core->structureRevision, 0u);
}

TEST_F(StructureCallTest, AnswersThatMatchNothingOrAreRefused)
{
    // addWindow is used because its answer brings a window, tab, pane and session, so each case
    // can show which of the four ids were read.
    const auto send = [&] { return core->sendWorkspaceVerb({.kind = Kind::addWindow, .window = 1, .pane = 1}); };
    core->structureCallCounter = 6;
    ASSERT_EQ(send(), 7u);
    const std::string good =
        R"({"sourceWindow":"window:1","sourcePane":"pane:1","window":"window:3","tab":"tab:4","pane":"pane:5","session":"session:8"})";

    // The id is matched as exact text. "07" is not "7", the JSON number 7 is not a string, and the
    // window-close prefix belongs to another kind of call. None of the three reaches the listener
    // or removes waiting call 7.
    answer(R"({"jsonrpc":"2.0","id":"halcyrune.tree.07","result":)" + good + "}");
    answer(R"({"jsonrpc":"2.0","id":7,"result":)" + good + "}");
    answer(R"({"jsonrpc":"2.0","id":"halcyrune.window-close.7","result":)" + good + "}");
    EXPECT_TRUE(listener.structureAnswers.empty());
    EXPECT_EQ(core->pendingStructureCalls.size(), 1u);

    struct Case {
        const char* name;
        std::string text;
        Session::StructureAnswer expected;
    };
    // N stands for the request number, put in when the case runs. A fault in the envelope, such as
    // a wrong version or an error beside the result, reports no ids at all. A fault in one id
    // zeroes only that id: 4294967296 is one more than 32 bits can hold, so the window reads 0
    // while tab 4, pane 5 and session 8 are still reported.
    const Case cases[] = {
        {"version 1.0", R"({"jsonrpc":"1.0","id":"halcyrune.tree.N","result":)" + good + "}", {0, false}},
        {"an error beside the result",
         R"({"jsonrpc":"2.0","id":"halcyrune.tree.N","result":)" + good + R"(,"error":{"code":1,"message":"no"}})",
         {0, false}},
        {"a result that is not an object", R"({"jsonrpc":"2.0","id":"halcyrune.tree.N","result":[]})", {0, false}},
        // The ids read are reported even when a check fails: here the new window is the one sent.
        {"a window that is not new",
         R"({"jsonrpc":"2.0","id":"halcyrune.tree.N","result":{"sourceWindow":"window:1","sourcePane":"pane:1","window":"window:1","tab":"tab:4","pane":"pane:5","session":"session:8"}})",
         {0, false, 1, 4, 5, 8}},
        {"an id of another kind",
         R"({"jsonrpc":"2.0","id":"halcyrune.tree.N","result":{"sourceWindow":"window:1","sourcePane":"pane:1","window":"tab:3","tab":"tab:4","pane":"pane:5","session":"session:8"}})",
         {0, false, 0, 4, 5, 8}},
        {"an id beyond 32 bits",
         R"({"jsonrpc":"2.0","id":"halcyrune.tree.N","result":{"sourceWindow":"window:1","sourcePane":"pane:1","window":"window:4294967296","tab":"tab:4","pane":"pane:5","session":"session:8"}})",
         {0, false, 0, 4, 5, 8}},
        {"all well", R"({"jsonrpc":"2.0","id":"halcyrune.tree.N","result":)" + good + "}", {0, true, 3, 4, 5, 8}},
    };
    // Drops call 7, which the mismatched answers left waiting, so that the empty-list check after
    // each case can hold.
    core->pendingStructureCalls.clear();
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::uint32_t number = send();
        ASSERT_NE(number, 0u);
        std::string text = entry.text;
        // The search includes the closing quote so that it finds the end of the id, but only the
        // two characters ".N" are replaced. For request 8 the id becomes halcyrune.tree.8 with its
        // quote intact.
        text.replace(text.find(".N\""), 2, "." + std::to_string(number));
        listener.structureAnswers.clear();
        answer(text);
        Session::StructureAnswer expected = entry.expected;
        expected.requestNumber = number;
        ASSERT_EQ(listener.structureAnswers.size(), 1u);
        EXPECT_EQ(listener.structureAnswers[0], expected);
        // A refused answer settles its call just as a good one does: the listener hears of it once
        // and the call stops waiting.
        EXPECT_TRUE(core->pendingStructureCalls.empty());
    }
}

TEST_F(StructureCallTest, AnAwaitedTabSwitchIsKeptUntilTheModelShowsIt)
{
    const Session::WorkspaceIntent activate {.kind = Kind::activateTab, .window = 1, .tab = 2};
    // Begins with the quote that closes the id, so an answer is built as opening text, number and
    // this tail.
    const std::string result = R"(","result":{"window":"window:1","tab":"tab:2"}})";
    const std::uint32_t first = core->sendWorkspaceVerb(activate);
    const std::uint32_t second = core->sendWorkspaceVerb(activate);
    const std::uint32_t third = core->sendWorkspaceVerb(activate);
    // The list is set directly: three switches to tab 2 of window 1, one for each request sent
    // above and none answered yet.
    core->awaitedActivations = {{first, 1, 2, 0}, {second, 1, 2, 0}, {third, 1, 2, 0}};

    answer(R"({"jsonrpc":"2.0","id":"halcyrune.tree.)" + std::to_string(first) + result);
    // The accepted answer marks the entry but does not remove it, because the model's active tab
    // is still 1.
    ASSERT_EQ(core->awaitedActivations.size(), 3u);
    EXPECT_EQ(core->awaitedActivations[0].answered, 1) << "accepted, but the model still shows tab 1";
    answer(R"({"jsonrpc":"2.0","id":"halcyrune.tree.)" + std::to_string(second) + R"(","error":{"code":1,"message":"no"}})");
    // The error removes only the second entry, leaving the first, already answered, and the third.
    EXPECT_EQ(core->awaitedActivations.size(), 2u) << "a refused switch is no longer awaited";
    // Stands in for a structure update from the host. It comes before the third answer, so that
    // answer finds tab 2 already active and its entry can go at once.
    core->workspaceModel->setActiveTab(1, 2);
    answer(R"({"jsonrpc":"2.0","id":"halcyrune.tree.)" + std::to_string(third) + result);
    ASSERT_EQ(core->awaitedActivations.size(), 1u);
    // The first entry remains even though the model now shows tab 2, so an answer settles only the
    // entry with its own number.
    EXPECT_EQ(core->awaitedActivations[0].requestNumber, first);
}

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
