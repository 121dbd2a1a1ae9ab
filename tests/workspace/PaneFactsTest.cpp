/*
 * Checks what is told about a pane: how its facts and status records are taken from a terminal,
 * cut to wire limits, encoded and compared. Tests either fill a PaneFacts or StatusRecords by hand
 * and pass it through boundedForWire, or feed escape sequences to a test terminal and read the
 * result back with paneFactsOf or statusRecordsOf. What comes from the host side, such as the
 * process name, goes in through PaneHostFacts. Each test builds its own objects, so no state
 * passes between them.
 */
#include <gtest/gtest.h>

#include "ProgramStatusFixture.h"
#include "osc/OSCTerminal.h"
#include "workspace/PaneFacts.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Protocol::Sync;
using OSC::BlockedKind;
using OSC::ProgramState;
using TestSupport::StatusSpec;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The writer appends through a pointer to out, so out has to stay in place until writeStatusRecord
// is done.
Bytes recordBytes(const StatusSpec& spec)
{
    Bytes out;
    WireWriter writer{&out};
    writeStatusRecord(writer, TestSupport::makeStatus(spec));
    return out;
}

std::string osc(std::string_view body)
{
    std::string sequence("\x1B]");
    sequence.append(body);
    sequence.append("\x1B\\");
    return sequence;
}

// Sets only the id, the app and the idle state. The rest keeps its defaults, so two records built
// from the same arguments compare equal.
StatusRecord record(std::string id, std::string app = {})
{
    StatusRecord r;
    r.id = std::move(id);
    r.app = std::move(app);
    r.state = ProgramState::idle;
    return r;
}

} // namespace

TEST(PaneFacts, StatusRecordWireBytes)
{
    // Four texts come first, each behind its length, then state, blocked kind and progress.
    // Progress is zigzag coded: 5 is sent as 0x0A, and the closing 0x01 of the default record
    // stands for -1.
    EXPECT_EQ(recordBytes({"", ProgramState::idle}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(recordBytes({"mk", ProgramState::blocked, BlockedKind::question, 5, "T", "", "a/b"}),
              (Bytes{0x03, 'a', '/', 'b', 0x02, 'm', 'k', 0x01, 'T', 0x00, 0x04, 0x02, 0x0A}));
    // 100 becomes 200 in zigzag, too large for seven bits: 0xC8 carries the low seven bits plus
    // the continuation bit, and 0x01 carries the rest.
    const Bytes hundred = recordBytes({"", ProgramState::working, BlockedKind::none, 100});
    ASSERT_GE(hundred.size(), 2u);
    EXPECT_EQ(Bytes(hundred.end() - 2, hundred.end()), (Bytes{0xC8, 0x01}));
}

TEST(PaneFacts, BoundingCutsTextsAndClampsProgress)
{
    PaneFacts facts;
    facts.title = std::string(4094, 't');
    // Each round adds a two-byte and a three-byte character. The first é ends exactly at byte
    // 4096, so a cut at that limit leaves no half character behind.
    while (facts.title.size() < 5000)
        facts.title += "\xC3\xA9\xE2\x82\xAC";
    facts.shellCommand = std::string(300, 's');
    facts.progressState = 7;
    facts.progressPercent = 250;
    facts.tabStatus = IndicatorFacts{1, 2, 3, std::string(60, 'x')};
    facts.badge = std::string(300, 'b');
    facts.geometry.pair = std::array<std::uint64_t, 2>{1, 2};
    // With both leading numbers zero the texts are dropped. Further down both are 1, and the texts
    // are kept, the first one cut to 255 bytes.
    facts.attention = {0, 0, "title", "body"};

    const PaneFacts bounded = boundedForWire(facts);
    EXPECT_EQ(bounded.title.size(), 4096u); // 4094 + the two bytes of the first é
    EXPECT_EQ(bounded.title.substr(4094), "\xC3\xA9");
    EXPECT_EQ(bounded.shellCommand.size(), 255u);
    EXPECT_EQ(bounded.progressState, 4);
    EXPECT_EQ(bounded.progressPercent, 100);
    EXPECT_EQ(bounded.tabStatus->text.size(), 48u);
    EXPECT_EQ(bounded.badge.size(), 256u);
    EXPECT_FALSE(bounded.geometry.pair.has_value());
    EXPECT_EQ(bounded.attention, (AttentionFacts{0, 0, "", ""}));

    facts.attention = {1, 1, std::string(300, 'n'), "body"};
    EXPECT_EQ(boundedForWire(facts).attention, (AttentionFacts{1, 1, std::string(255, 'n'), "body"}));
}

TEST(PaneFacts, BoundingKeepsTheFirstValidUniqueUserVariables)
{
    PaneFacts facts;
    facts.userVariables.push_back({"", "empty name"});
    facts.userVariables.push_back({std::string(129, 'n'), "long name"});
    facts.userVariables.push_back({"v0", "first"});
    facts.userVariables.push_back({"v0", "repeat"});
    // Adds v1 to v34, so 35 distinct valid names compete for 32 places and v31 is the last one in.
    // An over-long name loses the whole variable, while an over-long value, as for v1, is only cut
    // to 1024 bytes.
    for (int i = 1; i < 35; ++i)
        facts.userVariables.push_back({std::string("v").append(std::to_string(i)), std::string(i == 1 ? 2000 : 1, 'x')});

    const PaneFacts bounded = boundedForWire(facts);
    ASSERT_EQ(bounded.userVariables.size(), 32u);
    EXPECT_EQ(bounded.userVariables[0], (UserVariableFact{"v0", "first"}));
    EXPECT_EQ(bounded.userVariables[1].value.size(), 1024u);
    EXPECT_EQ(bounded.userVariables[31].name, "v31");
}

TEST(PaneFacts, StatusRecordBoundingDropsUnsendableAndKeepsNewest)
{
    StatusRecords records;
    // An id of 129 bytes or an app of 33 drops the whole record instead of being cut; an app of 32
    // bytes still passes.
    records.records.push_back(record(std::string(129, 'i')));
    records.records.push_back(record("ok", std::string(33, 'a')));
    records.records.push_back(record("kept", std::string(32, 'a')));
    EXPECT_EQ(boundedForWire(records).records, (std::vector<StatusRecord>{record("kept", std::string(32, 'a'))}));

    records.records.clear();
    for (int i = 0; i < 300; ++i)
        records.records.push_back(record(std::string("r").append(std::to_string(i))));
    // Records are cut from the front, unlike user variables, where the first ones stay: the oldest
    // 300 - 256 = 44 go, so r44 leads.
    const StatusRecords bounded = boundedForWire(records);
    ASSERT_EQ(bounded.records.size(), 256u);
    EXPECT_EQ(bounded.records.front().id, "r44");
    EXPECT_EQ(bounded.records.back().id, "r299");
}

TEST(PaneFacts, RevisionAndActivityStampsAreNotRealChanges)
{
    PaneFacts a;
    a.title = "vim";
    PaneFacts b = a;
    b.revision = 9;
    b.activityStamps = {1, 2};
    EXPECT_FALSE(differsBeyondActivity(a, b));
    // Plain equality still sees the two fields that differsBeyondActivity leaves out.
    EXPECT_FALSE(a == b);
    b.title = "less";
    EXPECT_TRUE(differsBeyondActivity(a, b));
}

TEST(PaneFacts, DirectoryFollowsTheRemoteChainFlag)
{
    struct Case {
        bool reported;
        std::uint8_t remoteChain;
        std::string directory;
    };
    const Case cases[] = {
        {false, 1, ""},               // a remote login's directory is only what its shell says
        {false, 0, "/sampled"},       // nothing reported: the sampled one
        {true, 1, "/reported"},
        {true, 0, "/reported"},
    };
    for (const Case& c : cases) {
        // A fresh terminal per case keeps a directory reported in one case from reaching the next.
        Testing::OSCTerminal t;
        if (c.reported)
            t.feed(osc("7;file:///reported"));
        PaneHostFacts host;
        host.sampledDirectory = "/sampled";
        host.remoteChain = c.remoteChain;
        EXPECT_EQ(paneFactsOf(*t.terminal, host).directory, c.directory) << c.reported << int(c.remoteChain);
    }
}

TEST(PaneFacts, FactsOfATerminal)
{
    Testing::OSCTerminal t(24, 80);
    t.feed(osc("2;editor"));
    PaneHostFacts host;
    host.processName = "vim";
    // Over the limit on purpose: paneFactsOf is expected to return texts that are already bounded.
    host.shellCommand = std::string(400, 'z');
    host.foreground = {42, "vim", 3};
    host.exit = {1, 1, 0, 3};
    host.cellWidth = 9;
    host.activityStamps = {5, 6};

    const PaneFacts facts = paneFactsOf(*t.terminal, host);
    EXPECT_EQ(facts.revision, 0u);
    EXPECT_EQ(facts.title, "editor");
    EXPECT_EQ(facts.rows, 24);
    EXPECT_EQ(facts.columns, 80);
    EXPECT_EQ(facts.processName, "vim");
    EXPECT_EQ(facts.shellCommand.size(), 255u);
    EXPECT_EQ(facts.foreground, host.foreground);
    EXPECT_EQ(facts.exit, host.exit);
    EXPECT_EQ(facts.cellWidth, 9);
    EXPECT_EQ(facts.activityStamps, host.activityStamps);
    EXPECT_FALSE(facts.tabStatus.has_value());
    // Stays empty although host.exit is filled, so the two are not derived from each other.
    EXPECT_FALSE(facts.lastExitStatus.has_value());
    EXPECT_TRUE(facts.userVariables.empty());
    EXPECT_EQ(facts.attention, AttentionFacts{});
}

TEST(PaneFacts, StatusRecordsOfATerminal)
{
    Testing::OSCTerminal t;
    // The title travels as base64 and comes out decoded.
    t.feed(osc("7501;id=build:app=make:state=working:progress=42:title=Q29tcGlsaW5n"));
    const StatusRecords records = statusRecordsOf(*t.terminal);
    EXPECT_EQ(records.number, 0u);
    ASSERT_EQ(records.records.size(), 1u);
    EXPECT_EQ(records.records[0].app, "make");
    EXPECT_EQ(records.records[0].progress, 42);
    EXPECT_EQ(records.records[0].title, "Compiling");
}

namespace {

TEST(PaneFacts, UserVariablesInSlotOrderAndTheirChangeTest)
{
    Testing::OSCTerminal t;
    // "b" takes slot 0, "a" slot 1; deleting "b" and setting "c" puts "c" back in slot 0.
    t.feed(osc("1337;SetUserVar=b=Mg==") + osc("1337;SetUserVar=a=MQ=="));
    const PaneHostFacts host;
    PaneFacts facts = paneFactsOf(*t.terminal, host);
    EXPECT_EQ(facts.userVariables, (std::vector<UserVariableFact>{{"b", "2"}, {"a", "1"}}));
    EXPECT_TRUE(holdsTextsOf(facts, *t.terminal, host));

    // An empty value deletes the variable. There are still two afterwards, so the comparison has
    // to look at names and values, not just at their number.
    t.feed(osc("1337;SetUserVar=b=") + osc("1337;SetUserVar=c=Mw=="));
    EXPECT_FALSE(holdsTextsOf(facts, *t.terminal, host));
    facts = paneFactsOf(*t.terminal, host);
    EXPECT_EQ(facts.userVariables, (std::vector<UserVariableFact>{{"c", "3"}, {"a", "1"}}));
    EXPECT_TRUE(holdsTextsOf(facts, *t.terminal, host));
    // Only a value changes here, from "1" to "11", with names and slots as before.
    t.feed(osc("1337;SetUserVar=a=MTE="));
    EXPECT_FALSE(holdsTextsOf(facts, *t.terminal, host));
}

} // namespace
