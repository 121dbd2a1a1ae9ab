#include <gtest/gtest.h>

#include "ConnectionFixtures.h"
#include "StructureRecords.h"
#include "protocol/HostListing.h"
#include "protocol/SessionDirectory.h"

#include <string>

namespace Halcyrune::ProtocolTest {
namespace {

using Session::HostListing;
using Session::ListingFailure;

// Wraps a result in a success envelope whose id is the string "7", the requestID the tests give
// their listings. The result is spliced in unescaped, so it must already be JSON text.
std::string answerWith(std::string_view result)
{
    return std::string(R"({"jsonrpc":"2.0","id":"7","result":)") + std::string(result) + "}";
}

// Workspaces and structureRevisions pair up by position: workspace 3 is awaited at revision 5 and
// workspace 4 at 6. Structure revisions travel as decimal strings, while pane revisions are plain
// numbers keyed by session. The text must end in its closing brace, because a later test inserts a
// member just before it.
constexpr std::string_view goodResult =
    R"({"hostNowUnixMilliseconds":1000,"workspaces":[3,4],"structureRevisions":["5","6"],)"
    R"("paneRevisions":[{"session":9,"revision":2}],"panes":2})";

// Runs a table of texts through noteAnswer. Text that is not JSON, or whose id is not exactly the
// string "7", belongs to someone else and leaves the listing waiting; the number 7 does not match.
// Once the id matches, a fault in the answer is final and gives 2.
TEST(HostListing, AnswersAcceptedOrRefused)
{
    const std::string invalid(Session::listingInvalidText);
    struct Case {
        // The raw message, envelope included, since several cases break the envelope itself.
        std::string text;
        // 0 when the text is not an answer to this request, 1 when accepted, 2 when refused.
        int returned;
        ListingFailure kind;
        // The exact text expected in failureText: the host's own message for a refusal that has
        // one, otherwise one of the fixed texts.
        std::string failure;
    };
    // Error codes must be whole and fit in 32 signed bits: -32601 means unsupported, but -32601.5
    // and 2147483648 are invalid. A revision string must be canonical and fit in 64 bits, so "07"
    // and 18446744073709551616 fail while 18446744073709551615 passes. Workspace numbers must be
    // nonzero, unique and as many as their revisions; empty lists are fine. A missing revision
    // list keeps the kind invalid but has its own text, so callers can tell it from a malformed
    // answer.
    const Case cases[] = {
        {answerWith(goodResult), 1, ListingFailure::none, ""},
        {R"({"jsonrpc":"2.0","id":"8","result":{}})", 0, ListingFailure::none, ""},
        {R"({"jsonrpc":"2.0","id":7,"result":{}})", 0, ListingFailure::none, ""},
        {"not json", 0, ListingFailure::none, ""},
        {R"({"jsonrpc":"2.0 ","id":"7","result":{}})", 2, ListingFailure::invalid, invalid},
        {R"({"jsonrpc":"2.0","id":"7","result":{},"error":{"code":1,"message":"m"}})", 2, ListingFailure::invalid, invalid},
        {R"({"jsonrpc":"2.0","id":"7","error":{"code":-32601,"message":"m"}})", 2, ListingFailure::unsupported,
         std::string(Session::listingUnsupportedText)},
        {R"({"jsonrpc":"2.0","id":"7","error":{"code":-32601.5,"message":"m"}})", 2, ListingFailure::invalid, invalid},
        {R"({"jsonrpc":"2.0","id":"7","error":{"code":-32002,"message":"busy"}})", 2, ListingFailure::refusedBusy, "busy"},
        {R"({"jsonrpc":"2.0","id":"7","error":{"code":12,"message":""}})", 2, ListingFailure::refused,
         std::string(Session::listingRefusedText)},
        {R"({"jsonrpc":"2.0","id":"7","error":{"code":2147483648,"message":"m"}})", 2, ListingFailure::invalid, invalid},
        {R"({"jsonrpc":"2.0","id":"7","error":{"code":1}})", 2, ListingFailure::invalid, invalid},
        {R"({"jsonrpc":"2.0","id":"7","error":{}})", 2, ListingFailure::invalid, invalid},
        {R"({"jsonrpc":"2.0","id":"7"})", 2, ListingFailure::invalid, invalid},
        {answerWith(R"({"workspaces":[],"structureRevisions":[],"paneRevisions":[]})"), 2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[1],"paneRevisions":[]})"), 2, ListingFailure::invalid,
         std::string(Session::listingLacksRevisionsText)},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[1],"structureRevisions":["1"]})"), 2,
         ListingFailure::invalid, std::string(Session::listingLacksRevisionsText)},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[1],"structureRevisions":["07"],"paneRevisions":[]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[1],"structureRevisions":["18446744073709551615"],"paneRevisions":[]})"),
         1, ListingFailure::none, ""},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[1],"structureRevisions":["18446744073709551616"],"paneRevisions":[]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[1,2],"structureRevisions":["1"],"paneRevisions":[]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[1,1],"structureRevisions":["1","1"],"paneRevisions":[]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[0],"structureRevisions":["1"],"paneRevisions":[]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":{},"structureRevisions":[],"paneRevisions":[]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":-1,"workspaces":[],"structureRevisions":[],"paneRevisions":[]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[],"structureRevisions":[],"paneRevisions":[]})"),
         1, ListingFailure::none, ""},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[],"structureRevisions":[],"paneRevisions":[{"session":1,"revision":1},{"session":1,"revision":2}]})"),
         2, ListingFailure::invalid, invalid},
        {answerWith(R"({"hostNowUnixMilliseconds":1,"workspaces":[],"structureRevisions":[],"paneRevisions":[{"session":1,"revision":0}]})"),
         2, ListingFailure::invalid, invalid},
    };
    for (const Case& test : cases) {
        // A fresh listing for each case, so that an earlier answer cannot leave state behind.
        HostListing listing;
        listing.requestID = "7";
        EXPECT_EQ(listing.noteAnswer(test.text, 50), test.returned) << test.text;
        // An ignored text must leave answered false, otherwise a stray message would end the wait
        // for the real answer.
        EXPECT_EQ(listing.answered, test.returned != 0) << test.text;
        EXPECT_EQ(listing.answerState, test.returned) << test.text;
        EXPECT_EQ(listing.failureKind, test.kind) << test.text;
        EXPECT_EQ(listing.failureText, test.failure) << test.text;
    }
}

// Follows one listing through an accepted answer and then an error with the same id.
TEST(HostListing, AcceptedAnswerKeptThenFailed)
{
    HostListing listing;
    listing.requestID = "7";
    ASSERT_EQ(listing.noteAnswer(answerWith(goodResult), 1500), 1);
    EXPECT_EQ(listing.hostNowMilliseconds, 1000u);
    // The time passed to noteAnswer is stored beside the host's own clock, 1500 against 1000.
    // Refresh needs the pair to carry the host's time forward from the moment of the answer.
    EXPECT_EQ(listing.answeredAt, 1500u);
    EXPECT_EQ(listing.workspaceNumbers, (std::vector<std::uint32_t> {3, 4}));
    EXPECT_EQ(listing.structureRevisions, (std::vector<std::uint64_t> {5, 6}));
    EXPECT_EQ(listing.paneRevisions, (std::map<std::uint32_t, std::uint32_t> {{9, 2}}));
    // Acceptance itself marks the listing dirty, before any refresh has run.
    EXPECT_TRUE(listing.dirty);
    // A later error fails the listing but leaves what was read.
    EXPECT_EQ(listing.noteAnswer(R"({"jsonrpc":"2.0","id":"7","error":{"code":3,"message":"gone"}})", 1600), 2);
    // The state goes from 1 to 2, so acceptance is not final and callers must look at answerState
    // again after a later answer.
    EXPECT_EQ(listing.answerState, 2);
    EXPECT_EQ(listing.failureText, "gone");
    EXPECT_EQ(listing.workspaceNumbers.size(), 2u);
}

// Malformed entries are dropped from the result one by one, whereas a list that is too long is
// refused as a whole.
TEST(HostListing, HostInstancesKeptWhenWellFormed)
{
    // A well-formed entry: a socket name with sixteen lowercase hex digits and an absolute path
    // whose last part is exactly halcyrune-host.
    const std::string good = R"({"socket":"host-0123456789abcdef.sock","executable":"/usr/bin/halcyrune-host","startedUnixSeconds":5})";
    struct Case {
        std::string instances;
        // How many entries survive. It is a count of distinct instances, so the same entry given
        // twice yields 1.
        std::size_t kept;
    };
    // Fifteen digits or uppercase hex drop the entry, as do a relative path, a longer file name,
    // and a tab or DEL character in the path. A start time of 1.5 drops it too, yet one given as a
    // string does not.
    const Case cases[] = {
        {"[" + good + "]", 1},
        {R"([{"socket":"host-0123456789ABCDEF.sock","executable":"/usr/bin/halcyrune-host"}])", 0},
        {"[" + good + "," + good + "]", 1},
        {R"([{"socket":"host-0123456789abcdef.sock","executable":"/usr/bin/halcyrune-hosts"}])", 0},
        {R"([{"socket":"host-0123456789abcdef.sock","executable":"usr/bin/halcyrune-host"}])", 0},
        {R"([{"socket":"host-0123456789abcdef.sock","executable":"/halcyrune-host"}])", 1},
        {R"([{"socket":"host-0123456789abcdef.sock","executable":"/a\tb/halcyrune-host"}])", 0},
        {R"([{"socket":"host-0123456789abcdef.sock","executable":"/a\u007fb/halcyrune-host"}])", 0},
        {R"([{"socket":"host-0123456789abcdef.sock","executable":"/halcyrune-host","startedUnixSeconds":1.5}])", 0},
        {R"([{"socket":"host-0123456789abcdef.sock","executable":"/halcyrune-host","startedUnixSeconds":"9"}])", 1},
        {R"([{"socket":"host-0123456789abcde.sock","executable":"/halcyrune-host"}])", 0},
        {"[]", 0},
        {"{}", 0},
    };
    for (const Case& test : cases) {
        bool ok = false;
        const Codec::JSON::Value value = Codec::JSON::parse(test.instances, ok);
        // The text must parse, or a count of 0 could come from the parser and not from the reader
        // under test.
        ASSERT_TRUE(ok) << test.instances;
        EXPECT_EQ(Session::readHostInstances(&value).size(), test.kept) << test.instances;
    }
    bool ok = false;
    std::string many = "[";
    // Thirty-three copies of one good entry. Duplicates alone would collapse to 1, as in the
    // table, so an empty result shows that the length of the list was refused.
    for (int i = 0; i < 33; ++i)
        many += (i ? "," : "") + good;
    const Codec::JSON::Value tooMany = Codec::JSON::parse(many + "]", ok);
    EXPECT_TRUE(Session::readHostInstances(&tooMany).empty());
    // A null value reads as no instances, so a caller need not test for the member first.
    EXPECT_TRUE(Session::readHostInstances(nullptr).empty());

    HostListing listing;
    listing.requestID = "7";
    std::string result(goodResult);
    // Inserts the member before the final brace of goodResult, which keeps the object well formed.
    result.insert(result.size() - 1, ",\"instances\":[" + good + "]");
    ASSERT_EQ(listing.noteAnswer(answerWith(result), 0), 1);
    ASSERT_EQ(listing.instances.size(), 1u);
    EXPECT_EQ(listing.instances[0].startedUnixSeconds, 5u);
}

// Places structures and pane facts straight into the connection's tables, so a test decides
// exactly what refresh finds at each step.
class HostListingRefresh : public ConnectionTest {
protected:
    // Stores the encoded workspace under its number, replacing an earlier one. The revision is
    // passed separately, so the same contents can be held as older or newer.
    void hold(std::uint32_t number, std::uint64_t revision, const Session::TreeWorkspace& workspace)
    {
        connection->heldStructures[number] = {revision, structureBytes(workspace)};
    }

    // A workspace with one window holding one tab, whose pane is identified by firstPane; list
    // must be given the same number for its facts to match.
    static Session::TreeWorkspace workspaceOf(std::uint32_t number, std::uint64_t firstPane)
    {
        return structureWorkspace(number, {structureWindow(1, {structureTab(1, 1, firstPane)})});
    }

    // Adds facts for the pane {firstPane, 0}. Entries are appended and not replaced, so a test
    // that needs a newer revision edits the entry in place.
    void list(std::uint64_t firstPane, std::uint32_t revision)
    {
        Protocol::Sync::ListedPane pane;
        pane.pane = {firstPane, 0};
        pane.facts.emplace();
        pane.facts->revision = revision;
        pane.facts->title = "listed";
        connection->listedPanes.push_back(pane);
    }
};

// Moves a listing from unanswered to partly built, complete, and incomplete again. The second
// argument of refresh is a stamp that must change for new data to be looked at; the third is the
// local clock.
TEST_F(HostListingRefresh, BuildsUntilEveryAwaitedRevisionArrived)
{
    HostListing listing;
    listing.requestID = "7";
    EXPECT_EQ(listing.refresh(*connection, 1, 0), 0); // no answer yet
    ASSERT_EQ(listing.noteAnswer(answerWith(goodResult), 1000), 1);

    // Workspace 3 at an older revision than awaited, 4 not yet held; pane 30's facts not yet listed.
    hold(3, 4, workspaceOf(3, 30));
    EXPECT_EQ(listing.refresh(*connection, 1, 1250), 1);
    EXPECT_FALSE(listing.complete);
    EXPECT_EQ(listing.tree.generation, 1u);
    // The host's time is its answer plus the local time since: 1000 + (1250 - 1000) = 1250.
    EXPECT_EQ(listing.tree.hostNowMilliseconds, 1250u);
    ASSERT_EQ(listing.tree.workspaces.size(), 1u);
    EXPECT_EQ(listing.refresh(*connection, 1, 1300), 0); // same stamp, nothing new

    hold(3, 5, workspaceOf(3, 30));
    Session::TreeWorkspace four = workspaceOf(4, 40);
    // Ties pane 40 to session 9, which the answer awaits at revision 2. Without this its listed
    // revision 1 would not hold completion back.
    four.windows[0].tabs[0].panes[0].sessionNumber = 9;
    hold(4, 6, four);
    list(30, 1);
    list(40, 1); // session 9's facts are awaited at revision 2
    EXPECT_EQ(listing.refresh(*connection, 2, 900), 1);
    EXPECT_FALSE(listing.complete);
    EXPECT_EQ(listing.tree.hostNowMilliseconds, 1000u); // a clock behind the answer adds nothing
    // Raises pane 40's facts, the last entry listed, to the awaited revision. This was the one
    // thing still lacking.
    connection->listedPanes.back().facts->revision = 2;
    EXPECT_EQ(listing.refresh(*connection, 3, 1000), 1);
    EXPECT_TRUE(listing.complete);
    EXPECT_TRUE(listing.everComplete);
    ASSERT_EQ(listing.tree.workspaces.size(), 2u);
    EXPECT_EQ(listing.tree.workspaces[1].windows[0].tabs[0].panes[0].titleFacts.title, "listed");
    // The cache now holds the structure at revision 5, not the revision 4 that was built first.
    EXPECT_EQ(listing.cache.at(3).structureRevision, 5u);

    // Once complete, a workspace the answer did not name joins the tree; one no longer held leaves it.
    hold(8, 1, workspaceOf(8, 80));
    // Erasing 3 while adding 8 keeps the count at two, so the numbers below are needed to show the
    // exchange. They come in ascending order.
    connection->heldStructures.erase(3);
    EXPECT_EQ(listing.refresh(*connection, 4, 1000), 1);
    ASSERT_EQ(listing.tree.workspaces.size(), 2u);
    EXPECT_EQ(listing.tree.workspaces[0].workspaceNumber, 4u);
    EXPECT_EQ(listing.tree.workspaces[1].workspaceNumber, 8u);
    EXPECT_FALSE(listing.complete); // workspace 3 is awaited and gone, pane 80 has no facts
}

// Facts may come from a bound pane instead of the listed ones, and a bad structure makes refresh
// fail without harming the tree already built.
TEST_F(HostListingRefresh, BoundPanesAndBrokenRecords)
{
    HostListing listing;
    listing.requestID = "7";
    ASSERT_EQ(listing.noteAnswer(answerWith(R"({"hostNowUnixMilliseconds":0,"workspaces":[2],"structureRevisions":["1"],"paneRevisions":[]})"), 0), 1);
    hold(2, 1, workspaceOf(2, 20));
    Connection::PaneReplica& bound = bind(6);
    // Matches the bound replica to pane 20 of workspace 2. Nothing is listed here, so completion
    // depends on the facts of this replica.
    bound.hostPane = {20, 0};
    bound.facts.emplace();
    bound.facts->title = "bound";
    bound.facts->attention.notification = 1;
    EXPECT_EQ(listing.refresh(*connection, 1, 0), 1);
    EXPECT_TRUE(listing.complete);
    const Session::TreePane& pane = listing.tree.workspaces[0].windows[0].tabs[0].panes[0];
    EXPECT_EQ(pane.titleFacts.title, "bound");
    EXPECT_EQ(pane.summary.activity, 5);
    EXPECT_EQ(pane.summary.attentionB, 1);

    // A record that does not decode leaves the tree as it was.
    Bytes broken = structureBytes(workspaceOf(2, 20));
    // One byte past the end of a valid record is enough to make it undecodable.
    broken.push_back(0);
    connection->heldStructures[2] = {2, broken};
    EXPECT_EQ(listing.refresh(*connection, 2, 0), 2);
    // A failed refresh does not advance the generation, so readers comparing it see no change.
    EXPECT_EQ(listing.tree.generation, 1u);
    EXPECT_EQ(listing.tree.workspaces[0].windows[0].tabs[0].panes[0].titleFacts.title, "bound");
    // Removes the broken record so that the next failure can come only from workspace number 0,
    // which is refused here as it is in an answer.
    connection->heldStructures.erase(2);
    hold(0, 1, workspaceOf(0, 20));
    EXPECT_EQ(listing.refresh(*connection, 3, 0), 2);
}

// Transport stand-ins that write what happens to them in one log.
struct LoggedChannel : Transport::Channel {
    // The log is borrowed and must outlive the channel, whose destructor still writes to it.
    LoggedChannel(std::vector<std::string>* entries, std::function<bool()> gone) : log(entries), coreGone(std::move(gone)) {}
    std::vector<std::string>* log;
    // Asked at the moment of closing, so the log records whether the core could still be reached
    // through its handle.
    std::function<bool()> coreGone;
    bool start(Transport::Receiver&) override { return true; }
    bool hostKeyRejected() const override { return false; }
    bool reachedHost() const override { return false; }
    std::optional<std::uint64_t> closeCode() const override { return std::nullopt; }
    void write(const std::uint8_t*, std::size_t) override {}
    bool sendDatagram(const std::uint8_t*, std::size_t) override { return false; }
    void close() override { log->push_back(coreGone() ? "close, core gone" : "close, core found"); }
    std::int64_t queuedBytes() const override { return 0; }
    std::int64_t sendLimit() const override { return -1; }
    ~LoggedChannel() override { log->push_back("channel deleted"); }
};

// Logs just its own deletion, which places the connector relative to the channel in the shared
// log.
struct LoggedConnector : Session::RemoteSessionServices {
    explicit LoggedConnector(std::vector<std::string>* entries) : log(entries) {}
    std::vector<std::string>* log;
    void connect(bool, Session::ConnectOutcome) override {}
    std::optional<Session::ConnectFailure> lastFailure() const override { return std::nullopt; }
    bool canResume() const override { return false; }
    void connectResuming(Session::ResumeRequest, Session::ConnectOutcome) override {}
    void forgetWorkspace() override {}
    ~LoggedConnector() override { log->push_back("connector deleted"); }
};

// The handle must be cleared before the channel closes, so that work set off by closing cannot
// reach a core that is half destroyed.
TEST(SessionDirectoryCore, ComesApartInOrder)
{
    using Core = Session::SessionDirectoryCore;
    std::vector<std::string> log;
    auto core = std::make_unique<Core>();
    const std::shared_ptr<Core::Handle> postedWork = core->handle; // work elsewhere keeps the handle
    ASSERT_EQ(postedWork->core.load(), core.get());
    // The callback reads postedWork by reference and runs during core.reset(), while postedWork is
    // still in scope.
    core->channel = std::make_unique<LoggedChannel>(&log, [&] { return postedWork->core.load() == nullptr; });
    // Marks the channel as open; this is what makes destruction close it before deleting it.
    core->channelOpen = true;
    core->connector = std::make_unique<LoggedConnector>(&log);
    core->listing = std::make_unique<HostListing>();
    // Destruction must drop this callback uncalled: "completed" is absent from the expected log.
    core->completion = [&log](Core&) { log.push_back("completed"); };
    core->grants.resize(2);
    core->connectionTexts = {"text"};
    core.reset();
    EXPECT_EQ(log, (std::vector<std::string> {"close, core gone", "channel deleted", "connector deleted"}));
    EXPECT_EQ(postedWork->core.load(), nullptr);
    EXPECT_EQ(postedWork.use_count(), 1); // the core dropped its reference
    // A channel that never opened is deleted without being closed.
    log.clear();
    auto unopened = std::make_unique<Core>();
    // Were close called here, it would add "close, core found" and the comparison would fail.
    unopened->channel = std::make_unique<LoggedChannel>(&log, [] { return false; });
    unopened.reset();
    EXPECT_EQ(log, (std::vector<std::string> {"channel deleted"}));
}

} // namespace
} // namespace Halcyrune::ProtocolTest
