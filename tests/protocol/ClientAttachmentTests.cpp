// The client attachment across connections: held input reconciled with the host's welcome and sent
// again once, resume records handed to an in-memory store (storing, refusing, busy, wanting history),
// their pictures read back into terminals equal to the replicas, and the draft budget.

#include "CheckpointInputs.h"
#include "ConnectionFixtures.h"
#include "osc/Dispatch.h"
#include "protocol/ClientAttachment.h"
#include "protocol/ContentHashes.h"
#include "protocol/ScreenPublisher.h"
#include "vt/TestTerminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

namespace AttachmentCases {

using Protocol::Sync::AttachmentsList;
using Protocol::Sync::ByeReason;
using Protocol::Sync::ClientAttachment;
using Protocol::Sync::ClientConnection;
using Protocol::Sync::ConnectionState;
using Protocol::Sync::FrameKind;
using Protocol::Sync::ID128;
using Protocol::Sync::NumberedInput;
using Protocol::Sync::RawInput;
using Protocol::Sync::ResumeRecord;

// Chooses what makeAttachment passes as the store: none gives the attachment a null pointer, the
// other two give it the fixture's MemoryStore with its refuses flag cleared or set.
enum class StoreKind { none, storing, refusing };

// An in-memory store whose answers a test scripts through plain fields and whose accepted records
// it reads back in order. The attachment holds only a pointer to it, so changes to the fields take
// effect on the next call.
struct MemoryStore : Protocol::Sync::ResumeRecordStore {
    bool refuses = false;
    int busyAnswers = 0; // how many isBusy calls answer busy
    std::uint8_t history = 0;
    int busyQueries = 0;
    std::vector<ResumeRecord> records;

    std::uint8_t wantsHistory() override { return history; }
    // A refusal returns before the copy is kept, so records holds accepted records only and its
    // size can be used to count successful writes.
    bool storeRecord(const ResumeRecord& record) override
    {
        if (refuses)
            return false;
        records.push_back(record);
        return true;
    }
    // Every query is counted, and each busy answer uses up one of busyAnswers. With busyAnswers at
    // 2 the calls return true, true, then false from there on.
    bool isBusy() override
    {
        ++busyQueries;
        if (busyAnswers == 0)
            return false;
        --busyAnswers;
        return true;
    }
};

constexpr ID128 session {0x5E55, 1};
constexpr ID128 paneA {0xA, 2};
constexpr ID128 paneB {0xB, 2};

// A Raw frame's number and bytes.
struct RawSent {
    std::uint64_t number = 0;
    std::string bytes;
    friend bool operator==(const RawSent&, const RawSent&) = default;
};

// Picks the Raw frames out of a mixed output and decodes each payload as a 64-bit number, a varint
// length and that many bytes. Other kinds are skipped, so acknowledgements or views in the same
// output do not disturb a comparison of input.
std::vector<RawSent> rawFrames(const std::vector<SentFrame>& frames)
{
    std::vector<RawSent> raws;
    for (const SentFrame& frame : frames) {
        if (frame.kind != FrameKind::Raw)
            continue;
        Protocol::Sync::WireReader reader {frame.payload};
        RawSent raw;
        raw.number = reader.u64();
        const std::uint64_t size = reader.varint();
        for (std::uint64_t k = 0; k < size; ++k)
            raw.bytes.push_back(static_cast<char>(reader.u8()));
        raws.push_back(raw);
    }
    return raws;
}

NumberedInput raw(std::string_view text) { return RawInput {std::vector<std::uint8_t>(text.begin(), text.end())}; }

// Joins one attachment to scripted connections and a scripted store. The store is declared before
// the attachment and so is destroyed after it, which keeps the attachment's raw pointer valid for
// its whole life.
class AttachmentTest : public ::testing::Test {
protected:
    // Replaces the attachment, so input numbering starts at 1 again, but of the store resets only
    // refuses. Records, busy counts and the history wish carry over, and a test that builds
    // several attachments must clear what it counts. The default budget is 8 << 20, or 8388608
    // bytes.
    void makeAttachment(StoreKind kind, std::uint64_t budget = 8u << 20)
    {
        store.refuses = kind == StoreKind::refusing;
        attachment = std::make_unique<ClientAttachment>(budget, kind == StoreKind::none ? nullptr : &store);
        attachment->attachmentIdentity = {0xA77, 3};
    }

    // A new open connection with the given panes bound on channels 5, 9, ...; each pane's replica
    // shows its own terminal.
    ClientConnection& connect(std::initializer_list<ID128> panes)
    {
        // The panes are added before the attachment takes ownership, so it meets a connection that
        // is already open and bound. The returned reference is to the attachment's current
        // connection; after a loss current is null, so tests call this again rather than keep the
        // old reference.
        auto connection = std::make_unique<ClientConnection>(testSettings(), testIdentity());
        openForInput(*connection);
        std::uint32_t channel = 5;
        for (const ID128 pane : panes) {
            auto& replica = connection->panes.emplace_back();
            replica.channel = channel;
            replica.hostPane = pane;
            channel += 4;
        }
        attachment->connect(std::move(connection));
        return *attachment->current;
    }

    // Lends the pane a terminal showing `text` at the given serial, ready.
    Testing::TestTerminal& show(ID128 pane, std::string_view text, std::uint64_t serial = 1)
    {
        // Each terminal is a separate heap object, so the references handed out stay valid when
        // the vector grows.
        terminals.push_back(std::make_unique<Testing::TestTerminal>(OSC::services(), 6, 20));
        Testing::TestTerminal& t = *terminals.back();
        t.feed(text);
        auto& held = attachment->replicas.holdLent(pane, *t);
        held.shownPicture = serial;
        held.setScreenReady(true);
        // The replica of a live connection must agree with the one the attachment holds, so both
        // get the terminal and sync state. Without a current connection only the held one is set
        // up.
        if (attachment->current)
            for (auto& replica : attachment->current->panes)
                if (replica.hostPane == pane) {
                    replica.terminal = &*t;
                    // The cast limits the assignment to the ReplicaSyncState part, leaving the
                    // replica's channel and host pane as connect set them.
                    static_cast<Protocol::Sync::ReplicaSyncState&>(replica) = held;
                }
        return t;
    }

    // Puts the welcome straight into the connection instead of decoding a frame, then settles so
    // that the attachment reacts to it. The session is the same each time, so a second welcome
    // continues the first one's session.
    void welcome(std::vector<Protocol::Sync::WelcomePane> panes = {})
    {
        attachment->current->welcome = Protocol::Sync::Welcome {session, std::nullopt, std::move(panes)};
        attachment->settle(++clock);
    }

    // Taking the output empties it, so each call returns only what was put out since the last one.
    // Tests also call it just to discard frames before the step they check.
    std::vector<SentFrame> sent() { return framesOf(attachment->takeStreamOutput()); }

    // Each text becomes its own Raw input with its own number, in the order given; numbers run
    // separately for each pane.
    void type(ID128 pane, std::initializer_list<std::string_view> texts)
    {
        for (const auto text : texts)
            attachment->sendInput(pane, raw(text), ++clock);
    }

    std::vector<std::uint64_t> numbers(const std::vector<ClientAttachment::Queued>& list)
    {
        std::vector<std::uint64_t> result;
        for (const auto& entry : list)
            result.push_back(entry.number);
        return result;
    }

    MemoryStore store;
    std::unique_ptr<ClientAttachment> attachment;
    std::vector<std::unique_ptr<Testing::TestTerminal>> terminals;
    // Advanced before nearly every call that takes a time, so the attachment sees time moving
    // forward.
    std::uint64_t clock = 1000;
};

// The host confirms input by number, so what a lost connection carried can be sent again without
// being written twice. The outcome must be the same with no store, a working one and a refusing
// one, which is why all three run the same steps.
TEST_F(AttachmentTest, InputSentOnALostConnectionGoesOutAgainOnceOnTheNext)
{
    for (const StoreKind kind : {StoreKind::none, StoreKind::storing, StoreKind::refusing}) {
        SCOPED_TRACE(static_cast<int>(kind));
        makeAttachment(kind);
        connect({paneA});
        welcome();
        ASSERT_EQ(attachment->state, ClientAttachment::State::attached);
        type(paneA, {"one", "two", "three"});
        EXPECT_EQ(rawFrames(sent()), (std::vector<RawSent> {{1, "one"}, {2, "two"}, {3, "three"}}));

        attachment->transportLost(++clock);
        EXPECT_EQ(attachment->state, ClientAttachment::State::lost);
        for (const auto& entry : attachment->heldPane(paneA)->sent)
            EXPECT_EQ(entry.sendState, ClientAttachment::SendState::resend);
        // Typed with no connection, this input is only held; it takes number 4 and first goes out
        // on the next connection.
        type(paneA, {"four"});

        connect({paneA});
        // The mark 1 says the host wrote "one" before the loss. That entry is dropped, 2 and 3 go
        // out again under their old numbers, and 4 goes out for the first time.
        welcome({{paneA, 0, 1}});
        // The additional settle and tick give the attachment more chances to send, so a second
        // copy of any input would show up in the frames compared next.
        attachment->settle(++clock);
        attachment->tick(++clock);
        EXPECT_EQ(rawFrames(sent()), (std::vector<RawSent> {{2, "two"}, {3, "three"}, {4, "four"}}));
        attachment->settle(++clock);
        EXPECT_TRUE(rawFrames(sent()).empty()) << "once each";
        // Sending again does not confirm anything: the entries stay in the list until the host
        // acknowledges them, ready for another loss.
        EXPECT_EQ(numbers(attachment->heldPane(paneA)->sent), (std::vector<std::uint64_t> {2, 3, 4}));
        EXPECT_TRUE(attachment->heldPane(paneA)->aside.empty());
        if (kind == StoreKind::storing) {
            EXPECT_FALSE(store.records.empty()) << "written at the loss and at the welcome";
        }
        // The store outlives the attachment of each round, so records left here would be seen by
        // the next kind.
        store.records.clear();
    }
}

// Sent entries at or below the host's written mark go; those above keep their numbers and wait to
// go out again; input never sent continues above everything the host may hold.
TEST_F(AttachmentTest, AWelcomeMarkKeepsOnlyTheInputAboveItAndRenumbersTheUnsent)
{
    // One welcome after a loss: sentBefore inputs went out on the first connection, typedWhileLost
    // were added after it. The two lists are the numbers expected in the held pane's aside and
    // sent lists.
    struct Case {
        std::optional<std::uint64_t> mark;
        int sentBefore;
        int typedWhileLost;
        std::vector<std::uint64_t> aside;
        std::vector<std::uint64_t> unsent;
    };
    // In the second row 1 to 3 were sent and two more typed as 4 and 5. The mark 5 covers 1 to 3
    // and already uses the numbers of the unsent ones, so these become 6 and 7. In the third row 1
    // to 7 were sent, so 6 and 7 wait aside and the unsent keep 8 and 9.
    const Case cases[] = {
        {1, 3, 1, {2, 3}, {4}},
        {5, 3, 2, {}, {6, 7}},
        {5, 7, 2, {6, 7}, {8, 9}},
        {std::nullopt, 2, 0, {1, 2}, {}},
        {0, 2, 1, {1, 2}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mark " << c.mark.value_or(~0ull) << " sent " << c.sentBefore);
        makeAttachment(StoreKind::storing);
        connect({paneB});
        welcome();
        for (int k = 0; k < c.sentBefore; ++k)
            type(paneB, {"s"});
        sent();
        attachment->transportLost(++clock);
        for (int k = 0; k < c.typedWhileLost; ++k)
            type(paneB, {"t"});

        // No pane is bound on this connection, so nothing can go out and the split between the two
        // lists can be read right after the welcome.
        connect({});
        welcome({{paneB, 0, c.mark}});
        const auto* held = attachment->heldPane(paneB);
        EXPECT_EQ(numbers(held->aside), c.aside);
        EXPECT_EQ(numbers(held->sent), c.unsent);
        // A pane for which the welcome gives no mark is resumed with 0, the same as one where
        // nothing was written.
        EXPECT_EQ(attachment->held()->panes, (std::vector<std::pair<ID128, std::uint64_t>> {{paneB, c.mark.value_or(0)}}));
    }
}

TEST_F(AttachmentTest, AWelcomeReportingAPaneEndedDropsItsInputAndEndsItsReplica)
{
    makeAttachment(StoreKind::storing);
    AttachmentsList list;
    list.revision = 4;
    list.entries.push_back({});
    list.entries[0].identity = attachment->attachmentIdentity;
    // The list names pane A as held by this very attachment. Even so, held() must leave the pane
    // out once a welcome has reported it ended.
    list.entries[0].heldPanes = {paneA};
    attachment->noteAttachments(list);
    connect({paneA, paneB});
    show(paneA, "gone");
    welcome();
    type(paneA, {"a", "b"});
    type(paneB, {"c"});
    sent();
    attachment->transportLost(++clock);

    // A second connection that does not show pane A: its input waits aside.
    connect({paneB});
    welcome();
    // Only pane B's input returns to the wire. Its number is 1 although pane A also used 1, since
    // numbers belong to a pane.
    EXPECT_EQ(rawFrames(sent()), (std::vector<RawSent> {{1, "c"}}));
    EXPECT_EQ(numbers(attachment->heldPane(paneA)->aside), (std::vector<std::uint64_t> {1, 2}));
    attachment->transportLost(++clock);
    // This third input lands in the sent list as 3 while 1 and 2 still wait aside, so the coming
    // drop has to empty both lists.
    type(paneA, {"d"});

    connect({paneB});
    // Pane A is reported ended and loses its three held inputs. Pane B comes without a mark, so
    // its input 1 counts as unwritten and goes out once more.
    welcome({{paneA, Protocol::Sync::welcomePaneEnded, std::nullopt}, {paneB, 0, std::nullopt}});
    const auto* ended = attachment->heldPane(paneA);
    EXPECT_TRUE(ended->ended);
    EXPECT_TRUE(ended->sent.empty() && ended->aside.empty());
    EXPECT_EQ(ended->dropped, 3u) << "both lists count";
    ASSERT_EQ(attachment->droppedInput.size(), 1u);
    EXPECT_EQ(attachment->droppedInput[0].dropped, 3u);
    // The replica leaves the live set and is found among the ended ones instead, under the session
    // and pane together.
    EXPECT_EQ(attachment->replicas.find(paneA), nullptr);
    const auto* gone = attachment->replicas.findEnded(session, paneA);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(static_cast<int>(gone->reason), 1);
    EXPECT_EQ(attachment->held()->panes.size(), 1u) << "ended panes are not resumed";
    EXPECT_EQ(rawFrames(sent()), (std::vector<RawSent> {{1, "c"}})) << "still unconfirmed";
    ASSERT_FALSE(store.records.empty());
    EXPECT_EQ(store.records.back().panes.size(), 1u);
}

TEST_F(AttachmentTest, StoreAnswersDecideTheRecordFlags)
{
    // Refusing: the flag holds until the next welcome, and settle sends held input itself meanwhile.
    makeAttachment(StoreKind::refusing);
    connect({paneA});
    welcome();
    EXPECT_TRUE(attachment->recordFailed);
    type(paneA, {"x"});
    attachment->writeRecord();
    attachment->tick(++clock);
    // Neither another write nor a tick clears the failure.
    EXPECT_TRUE(attachment->recordFailed);
    store.refuses = false;
    // applyWelcome is called directly, without the settle that welcome() adds, so the check sees
    // what the welcome does to the flag by itself.
    attachment->applyWelcome({session, std::nullopt, {}});
    EXPECT_FALSE(attachment->recordFailed);

    // Busy: asked again on the next write, which stores nothing until the store is free.
    makeAttachment(StoreKind::storing);
    connect({paneA});
    // The welcome's record is stored and the query after it uses the first busy answer. The write
    // that follows uses the second and stores nothing; the write after that finds the store free.
    store.busyAnswers = 2;
    welcome();
    EXPECT_EQ(store.records.size(), 1u);
    EXPECT_TRUE(attachment->storeBusy);
    attachment->writeRecord();
    EXPECT_EQ(store.records.size(), 1u) << "still busy";
    // The store is shared with the refusing half above, so this count also shows that no query was
    // made there.
    EXPECT_EQ(store.busyQueries, 2);
    // Set by hand to show that a write which really stores a record fulfils the request and clears
    // it.
    attachment->recordRequested = true;
    attachment->writeRecord();
    EXPECT_EQ(store.records.size(), 2u);
    EXPECT_FALSE(attachment->recordRequested);
    EXPECT_FALSE(attachment->storeBusy);
}

TEST_F(AttachmentTest, RecordsCarryCheckpointsThatRebuildTheReplicas)
{
    makeAttachment(StoreKind::storing);
    connect({paneA, paneB});
    // The two panes differ in what a picture must hold: pane A has bold red text and a second line
    // on the main screen, pane B an alternate screen with a coloured background. The serials 7 and
    // 3 and pane B's receipt differ too, so mixed-up panes would be noticed.
    Testing::TestTerminal& a = show(paneA, "\x1b[1;31mred\x1b[0m line\r\nsecond", 7);
    Testing::TestTerminal& b = show(paneB, "\x1b[?1049h\x1b[44malternate", 3);
    attachment->replicas.keepEffectReceipt(paneB, {4, 9});
    welcome(); // its record comes before settle holds the panes
    attachment->writeRecord();
    ASSERT_EQ(store.records.size(), 2u);
    const ResumeRecord& record = store.records.back();
    ASSERT_EQ(record.panes.size(), 2u);
    EXPECT_EQ(record.sessionIdentity, session);
    EXPECT_EQ(record.attachmentIdentity, attachment->attachmentIdentity);
    EXPECT_EQ(Protocol::Sync::pictureBytes(record), record.panes[0].checkpoint.size() + record.panes[1].checkpoint.size());
    EXPECT_EQ(record.panes[0].serial, 7u);
    EXPECT_EQ(record.panes[1].receipt, (Protocol::Sync::EffectReceiptState {4, 9}));
    Terminal* replicas[] = {&*a, &*b};
    for (int k = 0; k < 2; ++k) {
        const auto& pane = record.panes[k];
        EXPECT_EQ(pane.digest, Protocol::Sync::digestOf(pane.checkpoint));
        EXPECT_TRUE(pane.history.empty()) << "the store wants no history";
        // The terminal starts at another size than the 6 by 20 originals and with no content, so
        // what it shows afterwards comes from the checkpoint.
        Testing::TestTerminal rebuilt(OSC::services(), 24, 80);
        ASSERT_TRUE(Protocol::Sync::applyCheckpoint(*rebuilt, pane.checkpoint));
        const auto again = replicaCheckpointOf(*rebuilt);
        const auto original = replicaCheckpointOf(*replicas[k]);
        // Equal sizes must be certain before the comparison below, which reads as many bytes from
        // the second range as the first one has. Both checkpoints are compared from byte 8 on; the
        // first eight bytes are left out.
        ASSERT_EQ(again.size(), original.size());
        EXPECT_TRUE(std::equal(again.begin() + 8, again.end(), original.begin() + 8)) << "pane " << k;
    }

    // The history snapshot rides along only when the store asks for it.
    auto cache = std::make_shared<Protocol::Sync::HistoryCache>();
    cache->firstIdentity = {1, 1};
    cache->secondIdentity = {2, 2};
    cache->generation = 1;
    attachment->replicas.keepHistory(paneA, cache);
    attachment->writeRecord();
    // The cache is already in place here, yet the record leaves it out, because the store's wish
    // is still 0.
    EXPECT_TRUE(store.records.back().panes[0].history.empty());
    store.history = 1;
    attachment->writeRecord();
    const auto& history = store.records.back().panes[0].history;
    // Stops the test before the four-byte prefix is read from a shorter snapshot.
    ASSERT_GE(history.size(), 4u);
    EXPECT_EQ(std::string(history.begin(), history.begin() + 4), "SCH1");
    EXPECT_TRUE(store.records.back().panes[1].history.empty()) << "no cache";
}

TEST_F(AttachmentTest, PicturesOverTheBudgetAreNotStored)
{
    makeAttachment(StoreKind::storing);
    connect({paneA, paneB});
    show(paneA, "first pane");
    show(paneB, "second pane");
    welcome();
    attachment->writeRecord();
    ASSERT_EQ(store.records.size(), 2u);
    // The budget is set relative to a size measured from a real record, so the test does not
    // depend on how large a checkpoint happens to be.
    const std::uint64_t pictures = Protocol::Sync::pictureBytes(store.records[1]);
    ASSERT_GT(pictures, 0u);

    // The exact size must pass and one byte less must fail, so the limit is inclusive. The failing
    // round comes last on purpose: it leaves recordFailed set for the steps after the loop.
    for (const std::uint64_t budget : {pictures, pictures - 1}) {
        SCOPED_TRACE(budget);
        store.records.clear();
        attachment->pictureBudget = budget;
        // Runs once in each round, leaving two unconfirmed inputs; these are the two frames
        // expected at the end of the test. Typed input is not part of the picture size.
        type(paneA, {"k"});
        attachment->writeRecord();
        EXPECT_EQ(store.records.size(), budget == pictures ? 1u : 0u);
        EXPECT_EQ(attachment->recordFailed, budget != pictures);
    }
    // Nothing holds the unconfirmed input now, so settle sends what waits directly.
    attachment->transportLost(++clock);
    connect({paneA});
    // The welcome() helper would settle at once. Placing the welcome by hand leaves room to set
    // the mode before settle sees it.
    attachment->current->welcome = Protocol::Sync::Welcome {session, std::nullopt, {}};
    attachment->mode = 2; // taken without reconciling: the input stays in the first list
    attachment->settle(++clock);
    EXPECT_EQ(rawFrames(sent()).size(), 2u);
}

TEST_F(AttachmentTest, PictureBytesSumsThePanes)
{
    ResumeRecord record;
    EXPECT_EQ(Protocol::Sync::pictureBytes(record), 0u);
    // The second pane keeps an empty checkpoint and so adds nothing to the sum.
    record.panes.resize(2);
    record.panes[0].checkpoint.resize(100);
    EXPECT_EQ(Protocol::Sync::pictureBytes(record), 100u);
}

TEST_F(AttachmentTest, DraftsAreMeasuredAndStopAtTheBudget)
{
    using namespace Protocol::Sync;
    // The measure is not just text length. Two key entries with two bytes of text come to 66,
    // which is 2 * 32 + 2, and three pointer entries come to 96, which is 3 * 32.
    const std::pair<NumberedInput, std::uint64_t> measures[] = {
        {RawInput {{1, 2, 3, 4, 5}}, 5},
        {KeyInput {{KeyEntry {.text = "ab"}, KeyEntry {}}}, 66},
        {PointerInput {{{}, {}, {}}}, 96},
        {FocusInput {true}, 3},
        {PasteInput {"xyz", 0, true}, 15},
    };
    for (const auto& [input, bytes] : measures)
        EXPECT_EQ(draftBytes(input), bytes) << input.index();

    makeAttachment(StoreKind::storing);
    // An entry with a zero pane belongs to the attachment itself. Its 100 bytes come first in the
    // record and reduce what is left for the panes' drafts.
    attachment->queued.push_back({{}, 0, RawInput {std::vector<std::uint8_t>(100)}});
    connect({paneA});
    welcome();
    attachment->sendInput(paneA, PasteInput {"pasted", 0, true}, ++clock);
    // The sum is 100 for the attachment's own entry, draftBudget - 110 here and 10 for the next
    // input, which is exactly draftBudget. The paste before it takes number 1 but no room.
    attachment->sendInput(paneA, RawInput {std::vector<std::uint8_t>(draftBudget - 100 - 10)}, ++clock);
    attachment->sendInput(paneA, raw("0123456789"), ++clock); // exactly at the budget
    attachment->sendInput(paneA, raw("!"), ++clock);          // one byte over
    attachment->writeRecord();
    const auto& drafts = store.records.back().drafts;
    ASSERT_EQ(drafts.size(), 3u);
    EXPECT_TRUE(drafts[0].pane.isZero()) << "the attachment's own first";
    EXPECT_EQ(drafts[1].number, 2u) << "the paste (1) never enters";
    EXPECT_EQ(drafts[2].number, 3u);
    EXPECT_EQ(drafts[2].pane, paneA);
    EXPECT_EQ(attachment->heldPane(paneA)->sent.size(), 4u) << "what does not fit stays held";
}

TEST_F(AttachmentTest, HeldStateAttachmentsListAndTick)
{
    makeAttachment(StoreKind::none);
    EXPECT_FALSE(attachment->held());
    EXPECT_TRUE(attachment->takeStreamOutput().empty());
    // A pane carried over from before, without a replica on this connection. It keeps its mark 4
    // and comes ahead of pane A, whose mark is 0 because the host has reported nothing written.
    attachment->kept = {{{9, 9}, 4}};
    connect({paneA});
    welcome({});
    const auto held = attachment->held();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->sessionIdentity, session);
    EXPECT_EQ(held->panes, (std::vector<std::pair<ID128, std::uint64_t>> {{{9, 9}, 4}, {paneA, 0}}));

    AttachmentsList list;
    list.revision = 5;
    attachment->noteAttachments(list);
    // Revision 4 arrives after 5 and carries an entry, so accepting it by mistake would show as a
    // non-empty list.
    list.revision = 4;
    list.entries.resize(1);
    attachment->noteAttachments(list);
    EXPECT_TRUE(attachment->attachments->entries.empty()) << "an older list is dropped";
    list.revision = 5;
    attachment->noteAttachments(list);
    EXPECT_EQ(attachment->attachments->entries.size(), 1u) << "an equal revision replaces";

    // The connection's tick finds the link silent: the attachment loses the transport.
    type(paneA, {"z"});
    // A probe is made to look sent now and unanswered. Ten million microseconds later it is long
    // overdue, so the connection's own tick gives up the link and the attachment follows.
    attachment->current->probeSentAt = clock;
    attachment->tick(clock + 10'000'000);
    EXPECT_TRUE(attachment->lost);
    EXPECT_EQ(attachment->state, ClientAttachment::State::lost);
    EXPECT_EQ(attachment->current, nullptr);
    EXPECT_NE(attachment->spare, nullptr);
    EXPECT_EQ(attachment->heldPane(paneA)->sent[0].sendState, ClientAttachment::SendState::resend);

    // A host that closes with "updating" is resumed later; any other goodbye only loses the link.
    for (const auto reason : {ByeReason::hostUpdating, ByeReason::ended}) {
        connect({paneA});
        welcome();
        // Cleared after the loss above so that only the settle below decides its value. State
        // becomes lost for both reasons, while this flag becomes true for hostUpdating alone.
        attachment->lost = false;
        attachment->current->state = ConnectionState::closed;
        attachment->current->byeReason = reason;
        attachment->settle(++clock);
        EXPECT_EQ(attachment->state, ClientAttachment::State::lost);
        EXPECT_EQ(attachment->lost, reason == ByeReason::hostUpdating);
    }
}

TEST_F(AttachmentTest, SettleTakesTheHostsAcknowledgementsAndSendsTheHeldView)
{
    makeAttachment(StoreKind::none);
    ClientConnection& connection = connect({paneA});
    welcome();
    type(paneA, {"1", "2", "3", "4"});
    sent();
    auto& replica = connection.panes[0];
    // Each pair covers the numbers above its first value up to its second. {0, 2} covers 1 and 2,
    // {1, 1} covers nothing, and {0, 1} covers only 1, which is already gone, so dropped ends at 2
    // rather than 3.
    replica.inputAcks = {{0, 2}, {1, 1}, {0, 1}};
    attachment->settle(++clock);
    const auto* held = attachment->heldPane(paneA);
    EXPECT_EQ(numbers(held->sent), (std::vector<std::uint64_t> {3, 4}));
    EXPECT_EQ(held->dropped, 2u) << "empty and already covered ranges add nothing";
    EXPECT_EQ(held->acknowledged, 2u);
    EXPECT_EQ(held->written, 2u);
    EXPECT_TRUE(replica.inputAcks.empty());
    // A receipt confirms input without an acknowledgement range: everything up to 3 goes and only
    // 4 stays held.
    replica.inputReceipt[0] = 3;
    attachment->settle(++clock);
    EXPECT_EQ(numbers(held->sent), (std::vector<std::uint64_t> {4}));

    // A view other than 2 waits while the replica holds back resyncs.
    attachment->heldPane(paneA)->view = Protocol::Sync::ViewState {1};
    replica.resyncBlocked = true;
    attachment->settle(++clock);
    EXPECT_TRUE(sent().empty());
    replica.resyncBlocked = false;
    attachment->settle(++clock);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, FrameKind::View);
    EXPECT_EQ(frames[0].channel, 5u);
    EXPECT_EQ(frames[0].payload, Bytes {1});
    // Gives the replica a status to lose, so that the return to the live view can be seen to clear
    // it.
    replica.status = StatusRecords {};
    attachment->heldPane(paneA)->view = Protocol::Sync::ViewState::live;
    attachment->settle(++clock);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(replica.status) << "live again: the kept status goes";
}

} // namespace AttachmentCases

} // namespace Halcyrune::ProtocolTest
