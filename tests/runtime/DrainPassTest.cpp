/*
 * Runs single drain passes over scripted streams and checks how they end, how they pause, how
 * parsing is divided among lock holds and what the screen then shows. A stream hands out its
 * scripted steps read by read; the pass lets the owner judge a chunk, parses it into the terminal
 * under the host's lock, and may linger when data runs dry. The recording owner and the hosts keep
 * what they were told, and the tests compare those logs, the read counts and the screen rows with
 * exact expectations. The picture test adds a host that looks at the terminal from a second thread
 * at each unlock.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "codec/Base64.h"
#include "codec/Zlib.h"
#include "media/ImageStore.h"
#include "runtime/TerminalAccess.h"
#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Replies.h"

#include <thread>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::DrainPassEnd;
using Runtime::DrainPassPolicy;
using Runtime::DrainPassResult;
using Step = ScriptedStream::Step;

namespace {

// Records every hook as a line; at a mid-read frame it notes what row 0 shows.
class RecordingOwner final : public Runtime::DrainPassOwner {
public:
    explicit RecordingOwner(Terminal& terminal) : m_terminal(terminal) {}

    // Returns how many leading bytes of the chunk to parse, with -1 leaving it whole. The size
    // logged is that of the chunk before a cut.
    std::int32_t judgeRead(std::span<const std::uint8_t> chunk) override
    {
        calls.push_back("read " + std::to_string(chunk.size()));
        return cut;
    }
    void noteParseBegin() override { calls.push_back("parse begin"); }
    void flushReplies() override { calls.push_back("flush"); }
    void noteSyncClear() override { calls.push_back("sync clear"); }
    // A pause adds one letter instead of a line in calls, so a whole linger can be compared as one
    // string.
    void noteLingerPause(Runtime::LingerPause how) override
    {
        pauses += how == Runtime::LingerPause::busyWait ? 'b' : 'y';
    }
    // Offers share the string with the pauses so that their order shows: an offer made before the
    // first pause reads "ob", one made after it "bo". The row is read during the call, because
    // later output changes it.
    void offerParsedOutput() override
    {
        pauses += 'o';
        offeredRow = screenRow(m_terminal, 0);
    }
    // Reads the row at the moment of the call, which shows how much of the chunk had been parsed
    // by then. Read after the pass, it would show the final text.
    void publishMidReadSyncFrame(Runtime::DrainHost&) override
    {
        calls.push_back("mid-read frame showing '" + screenRow(m_terminal, 0) + "'");
    }

    std::vector<std::string> calls;
    std::string pauses; // b: a busy-wait, y: a yield, o: parsed output offered, in order
    std::string offeredRow; // row 0 at the last offer
    std::int32_t cut = -1;

private:
    // Not owned: the terminal must outlive this owner.
    Terminal& m_terminal;
};

// Built afresh for each case, because the stream's read count, the host's lock count and the
// owner's logs belong to the fixture and would carry over from one pass to the next.
struct PassFixture {
    // Replaces the stream's steps and runs one pass to its end. What the stream returns once the
    // steps are used up is set separately, through stream.then.
    DrainPassResult run(std::vector<Step> steps, DrainPassPolicy policy = {})
    {
        stream.steps.assign(steps.begin(), steps.end());
        return Runtime::runDrainPass(terminal, stream, host, owner, policy);
    }

    Terminal terminal;
    ScriptedStream stream;
    RecordingHost host;
    // Must stay below terminal: members are built in order of declaration, and the owner keeps a
    // reference to it.
    RecordingOwner owner {terminal};
};

} // namespace

// Each row gives a script, a policy and the whole result expected. drained goes with a would-block
// ending, closed with a stream that ended, was closed or failed, and failed with the read error
// alone. A pass stopped by its budget or by a read of 0 sets none of the three.
TEST(DrainPass, HowAPassEnds)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // What the stream returns for reads after the last step.
        std::int32_t then;
        DrainPassPolicy policy;
        DrainPassEnd end;
        std::uint32_t bytes;
        bool drained;
        bool closed;
        bool failed;
        // Counts reads that brought no data too, which is how the length of a linger is seen. Late
        // data starts the count again: "ab", would-block, "c", would-block and 32 more polls make
        // 36 reads.
        int reads;
    };
    DrainPassPolicy noBytes;
    noBytes.maxBytes = 0;
    DrainPassPolicy noLinger;
    noLinger.lingerFactor = 0;
    // The factor multiplies the 32 polls made after the first would-block, so 2 gives 64.
    DrainPassPolicy lingerTwice;
    lingerTwice.lingerFactor = 2;
    // Smaller than the eight-byte step it is used with: the single read returns 5 bytes, and the
    // pass ends on its budget without asking for the other 3.
    DrainPassPolicy fiveBytes;
    fiveBytes.maxBytes = 5;
    const std::int32_t wouldBlock = PAL::streamWouldBlock;
    // A linger needs data before it: the row with nothing ready makes one read and stops, although
    // its policy allows lingering. The mebibyte row reaches the default budget in 16 reads, 65536
    // bytes each on average.
    const Case cases[] = {
        {"no budget reads nothing", {Step::data("abc")}, wouldBlock, noBytes, DrainPassEnd::streamIdle, 0, false, false,
         false, 0},
        {"nothing ready at first", {}, wouldBlock, {}, DrainPassEnd::wouldBlock, 0, true, false, false, 1},
        {"no linger ends at the first would-block", {Step::data("abc")}, wouldBlock, noLinger, DrainPassEnd::wouldBlock,
         3, true, false, false, 2},
        // One read of data, the first would-block, then 32 more polls.
        {"linger 1 polls 32 more times", {Step::data("abc")}, wouldBlock, {}, DrainPassEnd::wouldBlock, 3, true, false,
         false, 34},
        {"linger 2 polls 64 more times", {Step::data("abc")}, wouldBlock, lingerTwice, DrainPassEnd::wouldBlock, 3, true,
         false, false, 66},
        {"lingering picks up late data", {Step::data("ab"), Step::status(wouldBlock), Step::data("c")}, wouldBlock,
         noLinger, DrainPassEnd::wouldBlock, 2, true, false, false, 2},
        {"lingering reads on", {Step::data("ab"), Step::status(wouldBlock), Step::data("c")}, wouldBlock, {},
         DrainPassEnd::wouldBlock, 3, true, false, false, 36},
        {"end of output", {Step::data("abc")}, PAL::streamEnded, {}, DrainPassEnd::streamClosed, 3, false, true, false,
         2},
        {"stream not open", {}, PAL::streamClosed, {}, DrainPassEnd::streamClosed, 0, false, true, false, 1},
        {"read error", {Step::data("abc")}, PAL::streamError, {}, DrainPassEnd::streamClosed, 3, false, true, true, 2},
        {"a read of 0", {Step::data("abc"), Step::status(0)}, wouldBlock, {}, DrainPassEnd::streamIdle, 3, false, false,
         false, 2},
        {"byte budget", {Step::data("abcdefgh")}, wouldBlock, fiveBytes, DrainPassEnd::byteBudget, 5, false, false,
         false, 1},
        {"a mebibyte", {Step::data(std::string(1048576, 'x'))}, wouldBlock, {}, DrainPassEnd::byteBudget, 1048576,
         false, false, false, 16},
    };
    for (const Case& c : cases) {
        PassFixture fixture;
        fixture.stream.then = c.then;
        // Set for every case, also where no read fails, so that the check on result.error shows
        // the code is reported with a failure and is 0 otherwise.
        fixture.stream.error = 5;
        const DrainPassResult result = fixture.run(c.steps, c.policy);
        EXPECT_EQ(result.end, c.end) << c.name;
        EXPECT_EQ(result.bytes, c.bytes) << c.name;
        EXPECT_EQ(result.drained, c.drained) << c.name;
        EXPECT_EQ(result.closed, c.closed) << c.name;
        EXPECT_EQ(result.failed, c.failed) << c.name;
        EXPECT_EQ(result.error, c.failed ? 5u : 0u) << c.name;
        EXPECT_EQ(fixture.stream.reads, c.reads) << c.name;
    }
}

// The output parsed so far is offered before the first pause of each linger, so the linger
// batches reads into one pass without holding back what it already has.
TEST(DrainPass, LingerOffersTheOutputThenBusyWaitsThenYields)
{
    const auto busyWaits = [](int n) { return std::string(n, 'b'); };
    const auto yields = [](int n) { return std::string(n, 'y'); };
    const std::string offer = "o";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::uint8_t lingerFactor;
        std::string pauses;
        std::string offeredRow;
    };
    const std::int32_t wouldBlock = PAL::streamWouldBlock;
    // Factor 1 makes 4 busy-waits and 28 yields, 32 pauses in all; factor 2 doubles both. In the
    // late data row each of the two would-blocks costs one busy-wait, then "c" arrives, and the
    // next would-block brings a new offer and a full 32 pauses.
    const Case cases[] = {
        {"nothing ready at first", {}, 1, "", ""},
        // The pass ends at once and its end reports the output.
        {"no linger", {Step::data("abc")}, 0, "", ""},
        {"linger 1", {Step::data("abc")}, 1, offer + busyWaits(4) + yields(28), "abc"},
        {"linger 2", {Step::data("abc")}, 2, offer + busyWaits(8) + yields(56), "abc"},
        // Data after two pauses starts the count again, and is offered in its turn.
        {"late data", {Step::data("ab"), Step::status(wouldBlock), Step::status(wouldBlock), Step::data("c")}, 1,
         offer + busyWaits(2) + offer + busyWaits(4) + yields(28), "abc"},
        {"reads in a row are offered once",
         {Step::data("a"), Step::data("b"), Step::data("c")}, 1, offer + busyWaits(4) + yields(28), "abc"},
    };
    for (const Case& c : cases) {
        PassFixture fixture;
        DrainPassPolicy policy;
        policy.lingerFactor = c.lingerFactor;
        fixture.run(c.steps, policy);
        EXPECT_EQ(fixture.owner.pauses, c.pauses) << c.name;
        EXPECT_EQ(fixture.owner.offeredRow, c.offeredRow) << c.name;
    }
}

// The pass takes the lock anew for each bite, so a long chunk does not keep others from the model
// until it is all parsed. The hooks go by chunk and not by bite: one read and one parse begin
// stand against three locks.
TEST(DrainPass, ParsesInBitesEachUnderTheLock)
{
    PassFixture fixture;
    DrainPassPolicy timed;
    // Sixty seconds, far longer than 10000 characters take to parse, so that size alone decides
    // the bites.
    timed.timeBudgetMicroseconds = 60'000'000;
    const DrainPassResult result = fixture.run({Step::data(std::string(10000, 'x'))}, timed);
    EXPECT_EQ(result.bytes, 10000u);
    // 4096 + 4096 + 1808.
    EXPECT_EQ(fixture.host.locks, 3);
    EXPECT_EQ(fixture.owner.calls, (std::vector<std::string> {"read 10000", "parse begin"}));
    // 10000 characters make exactly 125 rows of 80, so row 0 is full whichever of them the screen
    // still shows.
    EXPECT_EQ(screenRow(fixture.terminal, 0), std::string(80, 'x'));

    // A bite below 1 parses a byte per hold.
    PassFixture tiny;
    DrainPassPolicy policy;
    policy.biteBytes = 0;
    tiny.run({Step::data("abc")}, policy);
    EXPECT_EQ(tiny.host.locks, 3);
    EXPECT_EQ(screenRow(tiny.terminal, 0), "abc");
}

// The cut also ends the pass, so the second step stays unread. All 11 bytes count because they
// were taken from the stream, although only the 4 of "show" reach the screen.
TEST(DrainPass, AnOwnerCutParsesOnlyTheStartButCountsTheChunk)
{
    PassFixture fixture;
    fixture.owner.cut = 4;
    const DrainPassResult result = fixture.run({Step::data("shownhidden"), Step::data("never read")});
    EXPECT_EQ(result.end, DrainPassEnd::cutByOwner);
    EXPECT_EQ(result.bytes, 11u);
    EXPECT_EQ(fixture.stream.reads, 1);
    EXPECT_EQ(screenRow(fixture.terminal, 0), "show");
}

// The chunk is 8 + 1 + 8 + 1 bytes: the opening sequence, A, the closing sequence, B. The frame is
// offered at the close, when row 0 holds A and not yet B, and the rest is parsed in the same hold
// of the lock.
TEST(DrainPass, ASynchronizedUpdateEndingMidChunkOffersAFrameThere)
{
    PassFixture fixture;
    const DrainPassResult result = fixture.run({Step::data("\x1b[?2026hA\x1b[?2026lB")});
    EXPECT_EQ(result.bytes, 18u);
    EXPECT_EQ(fixture.owner.calls,
              (std::vector<std::string> {"read 18", "sync clear", "mid-read frame showing 'A'"}));
    EXPECT_EQ(screenRow(fixture.terminal, 0), "AB");
    EXPECT_EQ(fixture.host.locks, 1);
}

// Each of the 20 queries asks the terminal for a reply, so one chunk piles up replies while it is
// being parsed. Only a lower bound is checked, which leaves the exact point of the flush free to
// change.
TEST(DrainPass, ManyRepliesAreFlushedBeforeParsingGoesOn)
{
    PassFixture fixture;
    std::string queries;
    for (int i = 0; i < 20; ++i)
        queries += "\x1b[c";
    fixture.run({Step::data(queries)});
    const auto flushes = std::count(fixture.owner.calls.begin(), fixture.owner.calls.end(), "flush");
    EXPECT_GE(flushes, 1);
}

namespace {

// Reserves 4 characters for every 3 bytes begun: 4 bytes need (4 + 2) / 3 * 4 = 8. If encoding
// fails the result is empty, not a buffer of zero characters.
std::string base64Of(std::span<const std::uint8_t> bytes)
{
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    const auto encoded = Codec::base64Encode(bytes, std::span(text.data(), text.size()));
    text.resize(encoded ? encoded->size() : 0);
    return text;
}

// A 2×2 truecolour PNG (the decoder checks no CRC, so they are left 0).
std::vector<std::uint8_t> tinyPNG()
{
    // Appends one PNG chunk: the length in big-endian order, the four-letter kind, the data and
    // four zero bytes in place of the CRC. The length covers the data alone, so the 13-byte header
    // is preceded by 0, 0, 0, 13.
    const auto chunk = [](std::vector<std::uint8_t>& png, const char* kind, std::span<const std::uint8_t> data) {
        const auto size = static_cast<std::uint32_t>(data.size());
        png.insert(png.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                               std::uint8_t(size)});
        png.insert(png.end(), kind, kind + 4);
        png.insert(png.end(), data.begin(), data.end());
        png.insert(png.end(), 4, 0);
    };
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Width 2 and height 2 as four-byte numbers, then 8 bits a channel and colour type 2, which is
    // RGB without alpha. The rows below must match this size and format.
    const std::uint8_t header[] = {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0};
    chunk(png, "IHDR", header);
    // Each row is a filter byte of 0 and two RGB pixels: red and green, then blue and white. That
    // makes 2 * (1 + 2 * 3) = 14 bytes.
    const std::uint8_t rows[] = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    chunk(png, "IDAT", Codec::Zlib::compress(rows));
    chunk(png, "IEND", {});
    return png;
}

// Takes the pending replies out in pieces of up to 256 bytes until a call returns zero or less.
// This uses them up, so a terminal's replies can be compared only once.
std::string repliesOf(Terminal& terminal)
{
    std::string replies;
    char piece[256];
    for (std::int32_t length; (length = drainOutput(&terminal, piece)) > 0;)
        replies.append(piece, static_cast<std::size_t>(length));
    return replies;
}

// Ends each row with a newline, so that the same text on another row does not compare as equal.
std::string wholeScreen(const Terminal& terminal)
{
    std::string text;
    for (int row = 0; row < terminal.rows; ++row)
        text += screenRow(terminal, row) + "\n";
    return text;
}

// The model as a window drawing the pane finds it each time the pass gives the lock back: taken from
// a thread of its own, as the window's main thread takes it.
class WindowSideHost final : public Runtime::DrainHost {
public:
    // What the window saw at one unlock. picture and screen keep their defaults when the lock
    // could not be taken.
    struct View {
        bool taken = false;
        bool picture = false;
        std::string screen;
    };

    explicit WindowSideHost(Terminal& terminal) : m_terminal(terminal) {}

    void lockModel() override { m_mutex.lock(); }
    // Gives the lock back and lets the window look before the pass can go on. Because of the join,
    // the view is complete when this returns, and the test can read views without a lock.
    void unlockModel() override
    {
        m_mutex.unlock();
        std::thread window([this] {
            // Tries instead of waiting: if the model were still locked, a waiting thread would
            // never finish and the join would hang. The separate thread is needed because a
            // std::mutex must not be tried by the thread that holds it.
            std::unique_lock lock(m_mutex, std::try_to_lock);
            View view {lock.owns_lock()};
            if (view.taken) {
                view.picture = Image::anyImageStored(m_terminal);
                view.screen = wholeScreen(m_terminal);
            }
            views.push_back(view);
        });
        window.join();
    }
    void onSyncFrameReadyLocked(Runtime::SyncFrameReason) override {}
    std::uint32_t frameIntervalMicroseconds() const override { return 0; }
    std::uint32_t drainPassIntervalMicroseconds() const override { return 0; }

    std::vector<View> views;

private:
    Terminal& m_terminal;
    std::mutex m_mutex;
};

} // namespace

// A picture's decode runs with the pane's model given back, so a window drawing other panes never waits
// for it; the picture is placed before anything written after it, exactly as a parse in one go places it.
TEST(DrainPass, PicturesDecodeWithTheModelGivenBack)
{
    const std::vector<std::uint8_t> png = tinyPNG();
    const std::vector<std::uint8_t> pixels(2 * 2 * 4, 200);
    struct Case {
        const char* name;
        std::string picture;
        std::size_t views; // 1: the model given back only at the end of the bite
    };
    const Case cases[] = {
        {"plain text", "", 1},
        {"kitty zlib pixels", "\x1b_Ga=T,f=32,s=2,v=2,o=z,i=7;" + base64Of(Codec::Zlib::compress(pixels)) + "\x1b\\", 2},
        {"kitty PNG", "\x1b_Ga=T,f=100,i=8;" + base64Of(png) + "\x1b\\", 2},
        {"sixel", "\x1bPq#1;2;100;0;0#1~~~~\x1b\\", 2},
        {"OSC 1337", "\x1b]1337;File=inline=1:" + base64Of(png) + "\a", 2},
    };
    for (const Case& c : cases) {
        // The text on both sides shows where the picture fell in the order. The cursor query at
        // the end makes the terminal report its position at that point, so a picture placed too
        // late would alter the reply as well.
        const std::string bytes = "before" + c.picture + "after\x1b[6n";
        // The reference result: the same bytes parsed by one direct call, without a pass, an owner
        // or a lock.
        std::unique_ptr<Terminal> expected = Runtime::TerminalAccess::makeTerminal(40, 10, Modes::ReflowMode::keepLines, false);
        VT::processBytes(expected.get(), bytes);

        std::unique_ptr<Terminal> terminal = Runtime::TerminalAccess::makeTerminal(40, 10, Modes::ReflowMode::keepLines, false);
        ScriptedStream stream;
        stream.steps = {Step::data(bytes)};
        WindowSideHost host(*terminal);
        RecordingOwner owner(*terminal);
        DrainPassPolicy policy;
        policy.lingerFactor = 0;
        Runtime::runDrainPass(*terminal, stream, host, owner, policy);

        EXPECT_EQ(wholeScreen(*terminal), wholeScreen(*expected)) << c.name;
        EXPECT_EQ(cursorOf(*terminal).row, cursorOf(*expected).row) << c.name;
        EXPECT_EQ(cursorOf(*terminal).column, cursorOf(*expected).column) << c.name;
        EXPECT_EQ(Image::anyImageStored(*terminal), !c.picture.empty()) << c.name;
        EXPECT_EQ(repliesOf(*terminal), repliesOf(*expected)) << c.name;
        // Stops the test on a wrong count, since front() and back() below need at least one view.
        ASSERT_EQ(host.views.size(), c.views) << c.name;
        // While the picture decodes, the window reads the pane as it was when the picture's sequence ended.
        const WindowSideHost::View& decoding = host.views.front();
        EXPECT_TRUE(decoding.taken) << c.name;
        // With a single view, front() is already the final state, so there is no halfway state to
        // check for plain text.
        if (c.views == 2) {
            EXPECT_FALSE(decoding.picture) << c.name;
            EXPECT_NE(decoding.screen.find("before"), std::string::npos) << c.name;
            EXPECT_EQ(decoding.screen.find("after"), std::string::npos) << c.name;
        }
        EXPECT_TRUE(host.views.back().taken) << c.name;
        EXPECT_EQ(host.views.back().picture, !c.picture.empty()) << c.name;
    }
}
