/*
 * Tests a TerminalSession as its main loop sees it: a child or feedBytes supplies output, the
 * session raises bits in an event word and calls back, and takeEventFlags empties the word. With
 * startIngest the reading happens on a thread of its own, so the tests wait for bits or conditions
 * and enter a ModelReadScope before they look at the runtime or terminal directly. The feedBytes
 * tests need neither a child nor that thread. Closing, size changes, queued commands and font
 * requests are checked against real shells.
 */
#include <gtest/gtest.h>

#include "SessionTestSupport.h"

#include "platform/PTYStream.h"
#include "preferences/Themes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::TerminalSession;

namespace {

// Compares whole rows, so a row that merely contains the text is not counted.
int countRows(const std::vector<std::string>& rows, const std::string& text)
{
    return static_cast<int>(std::count(rows.begin(), rows.end(), text));
}

// The ingest thread may be publishing while this runs, so the counters are summed inside a read
// scope.
std::uint64_t framesPublished(TerminalSession& session)
{
    TerminalSession::ModelReadScope scope(session);
    std::uint64_t frames = 0;
    for (std::uint64_t count : session.runtime().framesByReason)
        frames += count;
    return frames;
}

} // namespace

TEST(TerminalSession, TheIngestThreadAnswersTheChildAndReportsItsExit)
{
    SessionHarness harness;
    harness.listen();
    // The child reads back the reply to its own query, with ESC made visible.
    ASSERT_TRUE(harness.launch(R"(stty raw -echo; printf "\033[c"; dd bs=1 count=44 2>/dev/null | tr "\033" E)"));
    ASSERT_TRUE(harness.session->startIngest());
    EXPECT_FALSE(harness.session->startIngest()); // one thread at a time

    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    EXPECT_NE(harness.seen & TerminalSession::outputBit, 0u);
    EXPECT_EQ(harness.row(0), "E[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c");
    EXPECT_EQ(countRows(harness.rows(), "[Process exited]"), 1);
    // The frame follows the output at the frame clock's pace, which a loaded machine can put after
    // the exit.
    EXPECT_TRUE(harness.waitUntil([&] { return framesPublished(*harness.session) > 0; }));
    EXPECT_TRUE(harness.waitUntil([&] { return harness.session->framesReady.load() > 0; }));
}

TEST(TerminalSession, TheDrainSignalCoalescesUntilTheWordIsTaken)
{
    SessionHarness harness;
    harness.listen();
    TerminalSession& session = *harness.session;
    session.signalDrain();
    session.signalDrain();
    // The second signal finds the first still untaken and makes no further callback. Only taking
    // the word allows the next one, so a main loop that never takes it hears nothing more.
    EXPECT_EQ(harness.callbacks, 1);
    session.takeEventFlags();
    session.signalDrain();
    EXPECT_EQ(harness.callbacks, 2);
}

TEST(TerminalSession, BitsRaisedBeforeTheCallbackAreToldAtItsInstallation)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    session.sink.onRuntimeEvent({Runtime::EventKind::streamClosed, 0, 0});
    session.signalDrain(); // nobody listens yet
    EXPECT_EQ(harness.callbacks, 0);
    harness.listen();
    EXPECT_EQ(harness.callbacks, 1);
    // Taking the word also clears it, which the second call shows. The drain signal itself left no
    // bit there: only the closed bit is found.
    EXPECT_EQ(session.takeEventFlags(), TerminalSession::closedBit);
    EXPECT_EQ(session.takeEventFlags(), 0u);
}

TEST(TerminalSession, FedBellsCloserThanSixTicksRaiseTheBellOnce)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    struct Step {
        Ticks after;
        bool raises;
    };
    // Counted from the start, the bells come at ticks 0, 5, 11, 17 and 18. Those at 0, 11 and 17
    // raise the bit; the others follow an audible bell by 5 ticks and by 1.
    const Step steps[] = {{0, true}, {5, false}, {6, true}, {6, true}, {1, false}};
    for (const Step& step : steps) {
        fakeTicks += step.after;
        session.feedBytes("\a");
        const std::uint32_t word = session.takeEventFlags();
        EXPECT_EQ((word & TerminalSession::bellBit) != 0, step.raises) << "after " << step.after << " ticks";
    }
    EXPECT_EQ(session.sink.lastBell().value, 1u);
}

TEST(TerminalSession, BellsFromTheIngestThreadReachTheMainLoopWithTheirSetting)
{
    SessionHarness harness;
    harness.listen();
    ASSERT_TRUE(harness.launch("for i in 1 2 3 4 5 6 7 8 9 10 11 12; do printf '\\a'; sleep 0.02; done"));
    ASSERT_TRUE(harness.session->startIngest());
    // The clock moves before each read so that the ingest thread's next bell meets the read unordered
    // but for the record's own publication, which the thread sanitizer build checks.
    int bells = 0;
    ASSERT_TRUE(harness.waitUntil([&] {
        // Bells closer than six ticks are silenced and nothing else moves this clock, so without
        // the step at most the first bell would be heard.
        fakeTicks += 6;
        if ((harness.seen & TerminalSession::bellBit) != 0) {
            harness.seen &= ~TerminalSession::bellBit;
            const TerminalSession::BellDetails bell = harness.session->sink.lastBell();
            EXPECT_EQ(bell.value, 1u);
            EXPECT_FALSE(bell.urgent);
            ++bells;
        }
        return (harness.seen & TerminalSession::closedBit) != 0;
    }));
    // No exact number can be expected: bells that arrive before the word is taken share one bit,
    // and some may fall within the same six ticks.
    EXPECT_GE(bells, 1);
}

TEST(TerminalSession, FeedingParsesWithoutAChildAndAnswersThroughTheSink)
{
    SessionHarness harness;
    TerminalSession& session = *harness.session;
    CollectedBytes sink;
    std::string& replies = sink.bytes;
    session.runtime().inputSink = &sink;
    session.feedBytes("hello\x1b[5n");
    EXPECT_EQ(harness.row(0), "hello");
    EXPECT_EQ(replies, "\x1b[0n");
    // Empties the word of what the first feed raised, so that the 0 below speaks for the empty
    // feed alone.
    session.takeEventFlags();
    session.feedBytes(std::string_view());
    EXPECT_EQ(session.takeEventFlags(), 0u);
}

TEST(TerminalSession, TheThemeFallsBackToNoirThenToTheFirst)
{
    const Runtime::ThemeTable installed = Runtime::installedThemes();
    ASSERT_GT(installed.count, 0);
    EXPECT_EQ(Runtime::chooseThemeName(std::string("No Such Theme"), installed), "Noir");
    EXPECT_EQ(Runtime::chooseThemeName(std::nullopt, installed), "Noir");
    // The name is matched without regard to case, and the result is the spelling of the installed
    // theme. An empty table has nothing to fall back to and gives an empty name.
    EXPECT_EQ(Runtime::chooseThemeName(std::string("noir clair"), installed), "Noir Clair");
    EXPECT_EQ(Runtime::chooseThemeName(std::string("Noir"), Runtime::ThemeTable {}), "");

    Runtime::ThemeTable withoutNoir = installed;
    // Makes only the lookup of "Noir" fail, with the themes themselves left in place, so the
    // choice goes on to the first one.
    withoutNoir.indexForName = [](const char* name) { return std::string_view(name) == "Noir" ? -1 : Themes::indexForName(name); };
    EXPECT_EQ(Runtime::chooseThemeName(std::string("Unknown"), withoutNoir), Themes::get(0)->name);

    SessionHarness harness;
    harness.values.appearanceTheme = "No Such Theme";
    TerminalSession* session = TerminalSession::create(harness.values);
    EXPECT_EQ(session->themeName(), "Noir");
    session->release();
}

TEST(TerminalSession, ClosingDuringAFloodEndsBothThreadsAndTheChild)
{
    SessionHarness harness;
    harness.listen();
    // With exec the flood keeps the pid of the shell, so the pid read below is that of yes itself.
    // It has to be read now, since closing drops the stream it is reached through.
    ASSERT_TRUE(harness.launch("exec yes"));
    const std::int32_t pid = harness.session->runtime().ptyStream()->child->pid.load();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(harness.session->startIngest());
    // More than 4 MiB parsed shows that the flood is under way, so the close comes in the middle
    // of it.
    ASSERT_TRUE(harness.waitUntil([&] { return harness.session->bytesParsed() > (4u << 20); }));

    harness.session->tryClose();
    EXPECT_FALSE(harness.session->ingestRunning());
    EXPECT_FALSE(harness.session->runtime().frameHeld);
    EXPECT_EQ(harness.session->terminal(), nullptr);
    EXPECT_EQ(harness.session->runtime().stream(), nullptr);
    // The child is hung up and reaped on a thread of its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Signal 0 delivers nothing and only tests whether the pid exists. A child that has ended but
    // is not yet reaped still counts as existing, so the failure expected here covers the reaping
    // too.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(::kill(pid, 0), 0);

    // Closing again must change nothing, although the terminal and stream are already gone.
    harness.session->tryClose();
    EXPECT_FALSE(harness.session->ingestRunning());
    EXPECT_EQ(harness.session->terminal(), nullptr);
}

TEST(TerminalSession, AProgramThatTrapsTheSizeChangeHearsOfIt)
{
    char pattern[] = "/tmp/halcyrune-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string job = std::string(pattern) + "/job.sh";
    // R is printed after the trap is set, so seeing it means that the script is ready. A shell
    // runs a trap only after its current command, hence 30 naps of 0.05 s, about 1.5 s, in place
    // of one long sleep.
    std::ofstream(job) << "trap 'printf W' WINCH\nprintf R\ni=0\nwhile [ $i -lt 30 ]; do sleep 0.05; i=$((i+1)); done\n"
                          "printf E\n";

    SessionHarness harness;
    harness.listen();
    Runtime::LaunchCommand command;
    // An interactive bash uses job control and runs the script in a process group of its own, so
    // the size change has to reach the foreground group and not just the first child.
    command.arguments = {"bash", "--norc", "--noprofile", "-ic", "sh " + job};
    command.keepProgramName = 1;
    command.suppressLoginRecord = 1;
    ASSERT_TRUE(harness.launch(command));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitUntil([&] { return harness.row(0).find('R') != std::string::npos; }));
    harness.session->runtime().setWindowSize(100, 30, 800, 600);
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));

    std::string output;
    for (const std::string& row : harness.rows())
        output += row;
    // One W is enough, and a few more are tolerated because the signal may be delivered
    // repeatedly. More than 4 would mean that a single resize is announced over and over.
    const auto winches = std::count(output.begin(), output.end(), 'W');
    EXPECT_GE(winches, 1) << output;
    EXPECT_LE(winches, 4) << output;
    EXPECT_NE(output.find('E'), std::string::npos) << output;
    std::remove(job.c_str());
    ::rmdir(pattern);
}

TEST(TerminalSession, CommandsBeyondTheRingKeepTheirOrder)
{
    SessionHarness harness;
    harness.listen();
    // The child turns focus reporting on, says so, and shows the 65 reports it reads as I and O.
    ASSERT_TRUE(harness.launch(R"(stty raw -echo; printf '\033[?1004hready\r\n'; )"
                               R"(dd bs=1 count=195 2>/dev/null | tr -d '\033[')"));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitUntil([&] { return harness.row(0) == "ready"; }));

    // The ingest thread is kept from the ring by a hold of the model lock on another thread, which
    // lets go once the main thread waits for the lock itself.
    TerminalSession& session = *harness.session;
    Runtime::PacedDrainHost& host = session.drainHost();
    std::atomic<bool> holding {false};
    std::thread holder([&] {
        host.modelMutex.lock();
        holding = true;
        // The flag turns 1 once the main thread has to wait for the model lock, which happens when
        // posting can no longer go through the ring alone. Letting go earlier would allow the
        // ingest thread to empty the ring and the overflow would not occur.
        while (host.uiWaiting->load() != 1)
            std::this_thread::yield();
        host.modelMutex.unlock();
    });
    // Posting must not begin before the lock is held, or the ingest thread could take commands
    // from the ring meanwhile.
    while (!holding)
        std::this_thread::yield();
    std::string expected;
    for (int index = 0; index < 65; ++index) {
        const bool focused = index % 2 == 0;
        session.postCommand(Runtime::Command::focusChange(focused));
        expected += focused ? 'I' : 'O';
    }
    holder.join();
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    EXPECT_EQ(harness.row(1), expected);
}

TEST(TerminalSession, AnAdmittedFontRequestRaisesTheFontBitAndTheFaceIsPublished)
{
    SessionHarness harness;
    harness.listen();
    ASSERT_TRUE(harness.launch(R"(printf '\033]7770;+1\033\\\033]50;Mono\033\\')"));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    EXPECT_NE(harness.seen & TerminalSession::fontBit, 0u);
    // 4 is the length of "Mono", the request sent last.
    EXPECT_EQ(harness.session->runtime().readSnapshot().fontRequestLength, 4u);
    TerminalSession::ModelReadScope scope(*harness.session);
    // Both requests stay in the list after the pass; only the mark that announces them is cleared.
    EXPECT_EQ(harness.session->terminal()->fontRequests.pending.size(), 2u);
    EXPECT_FALSE(harness.session->terminal()->fontRequestsPending) << "the pass took the mark";
}
