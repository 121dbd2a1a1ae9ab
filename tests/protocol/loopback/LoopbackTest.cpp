// A remote session core against the loopback host over a Unix socket: real processes (the host and
// the program on its PTY), the core pumped by a poll loop and a real-time scheduler. Every wait is a
// generous condition wait; nothing is timed.

#include "osc/Dispatch.h"
#include "protocol/RemoteSession.h"
#include "protocol/UnixSocketChannel.h"
#include "protocol/WorkspaceMirror.h"
#include "screen/LineStore.h"
#include "vt/TestTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the child's environment as an argument, so this hands the host the test's own,
// PATH included.
extern char** environ;

namespace Halcyrune::LoopbackTest {

namespace Sync = Protocol::Sync;
using State = Session::State;

// Scheduler due times and the times passed to sendInput both come from here, so they share one
// clock. It is monotonic: setting the wall clock neither delays work nor makes it due early.
std::uint64_t steadyMicroseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Posted work only waits in items until waitFor calls runDue, so it runs on the test's own thread,
// between socket reads and never inside post.
class RealTimeScheduler : public Session::WorkScheduler {
public:
    void post(Session::PostedWork&& work, double delaySeconds) override
    {
        // The delay becomes an absolute due time in whole microseconds: 0.25 seconds adds 250000
        // to now, and 0 makes the work due at the next runDue.
        items.push_back({steadyMicroseconds() + static_cast<std::uint64_t>(delaySeconds * 1e6), std::move(work)});
    }
    // Each pass searches from the start with a fresh time, because the work just run may have
    // posted more. Work posted with no delay therefore runs in the same call. Among due items the
    // one posted first goes first, even if another was due earlier.
    void runDue()
    {
        for (;;) {
            const std::uint64_t now = steadyMicroseconds();
            auto due = std::ranges::find_if(items, [&](const auto& item) { return item.first <= now; });
            if (due == items.end())
                return;
            // The work is moved out and erased before it runs: run() may post, which can
            // reallocate items and leave the iterator dangling.
            Session::PostedWork work = std::move(due->second);
            items.erase(due);
            work.run();
        }
    }
    std::vector<std::pair<std::uint64_t, Session::PostedWork>> items;
};

// Keeps each callback's arguments in order of arrival, so a test can wait for an answer to appear
// and still see a state that has already passed.
struct Listener : Session::RemoteSessionListener {
    void stateChanged(State state, const std::string& text) override { states.emplace_back(state, text); }
    void fileReadAnswered(const Session::FileReadReport& report) override { fileReads.push_back(report); }
    void structureAnswered(const Session::StructureAnswer& answer) override { structureAnswers.push_back(answer); }
    void sessionListReady(std::uint32_t request, const std::vector<Session::SessionRow>& rows) override
    {
        listings.emplace_back(request, rows);
    }
    // A failed listing is kept as nullopt, which a test can tell from a listing that succeeded
    // with no rows.
    void sessionListFailed(std::uint32_t request) override { listings.emplace_back(request, std::nullopt); }
    std::vector<std::pair<State, std::string>> states;
    std::vector<Session::FileReadReport> fileReads;
    std::vector<Session::StructureAnswer> structureAnswers;
    std::vector<std::pair<std::uint32_t, std::optional<std::vector<Session::SessionRow>>>> listings;
};

// One loopback host in a directory of its own, told what to do on its stdin.
class LoopbackHost {
public:
    // Spawns the host with a pipe as its stdin and returns without waiting for it to listen;
    // startSession does that wait. An empty splitProgram leaves out the --split option altogether.
    explicit LoopbackHost(const std::string& program, const std::string& splitProgram = {})
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/halcyrune-loopback-XXXXXX";
        directory = ::mkdtemp(pattern);
        socket = directory + "/host.sock";
        log = directory + "/host.log";
        int pipes[2];
        EXPECT_EQ(::pipe(pipes), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipes[0], 0);
        // The child must not keep the write end of its own stdin pipe, or it would never see end
        // of file when the test closes its end.
        posix_spawn_file_actions_addclose(&actions, pipes[1]);
        // The host starts in its own directory, so a relative name in a test's program, such as
        // "pasted", is found under host.directory and goes away with it.
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        const std::string host = HALCYRUNE_LOOPBACK_HOST;
        std::vector<std::string> words {host, "--socket", socket, "--log", log};
        if (!splitProgram.empty())
            words.insert(words.end(), {"--split", splitProgram});
        // What follows "--" is the command to run. The program text stays one argument to sh -c,
        // so it can hold several shell commands and redirections.
        words.insert(words.end(), {"--", "sh", "-c", program});
        // These pointers lead into the strings of words, so words must not change between here and
        // the spawn. The list ends with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipes[0]);
        // The parent keeps just the write end; it is what tell() writes to and what the destructor
        // closes.
        control = pipes[1];
    }
    // Asks the host to quit, closes its stdin and then blocks until it has exited. Only after that
    // is the directory removed, so the host is no longer writing its log there.
    ~LoopbackHost()
    {
        tell("quit");
        ::close(control);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::filesystem::remove_all(directory);
    }
    // The temporary string lives to the end of the full expression, so its data is valid during
    // the write. The length counts the newline: "quit" goes out as 5 bytes.
    void tell(const std::string& line) { [[maybe_unused]] auto n = ::write(control, (line + "\n").data(), line.size() + 1); }
    // Reads the whole log afresh on each call, so a wait condition sees lines written since its
    // last check. A log that does not exist yet gives an empty string.
    std::string logText() const
    {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Matches by prefix: "input 1" would also match a line for input 10, and an empty prefix
    // returns the whole log line by line.
    std::vector<std::string> logLines(std::string_view prefix) const
    {
        std::vector<std::string> lines;
        std::istringstream in(logText());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix))
                lines.push_back(line);
        return lines;
    }

    std::string directory;
    std::string socket;
    std::string log;
    pid_t pid = -1;
    int control = -1;
};

class LoopbackSession : public ::testing::Test {
protected:
    void startSession(LoopbackHost& host)
    {
        // Connecting has to wait until the host says it is ready; before that the socket may not
        // be there.
        ASSERT_TRUE(waitFor([&] { return host.logText().find("ready") != std::string::npos; }));
        services = std::make_unique<Transport::UnixSocketServices>(host.socket, scheduler);
        auto sync = std::make_unique<Sync::SyncClientCore>(Sync::steadyClock());
        sync->replaceAttachment(std::make_unique<Sync::ClientAttachment>(8u << 20, nullptr));
        core = std::make_unique<Session::RemoteSessionCore>(*services, listener, scheduler, std::move(sync), 1);
        // The tests that expect a "resumed" line in the host's log depend on this.
        core->resumeAllowed = true;
        Sync::ConnectionSettings settings;
        settings.ackDelayBounds = {{{2'000, 20'000}, {2'000, 20'000}}};
        // The silent-host test needs the session to give up a quiet host well within the 30
        // seconds waitFor allows, so this floor must stay low enough for that.
        settings.silenceFloor = 1'000'000;
        core->connectionSettings = settings;
        core->connect();
        // Waits for a readable screen and not merely for a connection, so a test can use replica()
        // as soon as this succeeds.
        ASSERT_TRUE(waitFor([&] { return replica() != nullptr; }));
    }

    // Pumps the session until the condition holds; false after a generous while.
    bool waitFor(const std::function<bool()>& condition)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (condition())
                return true;
            // Looked up on every pass, because the core's channel can change when the session
            // reconnects. Without a core or a Unix socket channel it is null, and the loop then
            // only runs scheduled work.
            auto* channel = core ? dynamic_cast<Transport::UnixSocketChannel*>(core->channel.get()) : nullptr;
            // poll ignores a negative descriptor, so without a channel the call is just a pause of
            // 5 ms. POLLOUT is asked for only while something waits to be written; a socket is
            // nearly always writable, and the loop would otherwise spin.
            pollfd poll {channel ? channel->descriptor() : -1,
                         static_cast<short>(POLLIN | (channel && channel->wantsWrite() ? POLLOUT : 0)), 0};
            ::poll(&poll, 1, 5);
            if (channel && (poll.revents & POLLOUT))
                channel->writeReady();
            // poll reports hangup and error without being asked. They go to readReady as well,
            // since no other branch here would let the channel notice that the host has gone.
            if (channel && (poll.revents & (POLLIN | POLLHUP | POLLERR)))
                channel->readReady();
            scheduler.runDue();
            if (core && core->live)
                core->flushScreen();
        }
        // The last pass may have made the condition true just as the time ran out, so it is
        // checked once more.
        return condition();
    }

    // The replica of the host pane bound on a channel (the first bound pane by default).
    const Terminal* replica(std::uint32_t channel = 0)
    {
        // Needs a core, so it may be called only after startSession has made one. It returns null
        // while the session is not live, no pane is bound or the pane's screen is not ready. The
        // terminal belongs to the attachment: fetch it again after a wait rather than keeping the
        // pointer.
        Sync::ClientAttachment& attachment = *core->syncCore->attachment;
        if (!core->live || !attachment.current || attachment.current->panes.empty())
            return nullptr;
        const auto& panes = attachment.current->panes;
        const auto pane = channel == 0 ? panes.begin()
                                       : std::ranges::find_if(panes, [&](const auto& bound) { return bound.channel == channel; });
        return pane != panes.end() && pane->screenReady() ? pane->terminal : nullptr;
    }

    // Gives a row as text without trailing blanks, or an empty string when there is no replica, so
    // it can be polled during a reconnect.
    std::string row(int index, std::uint32_t channel = 0)
    {
        const Terminal* terminal = replica(channel);
        if (!terminal)
            return {};
        std::string text;
        for (int column = 0; column < terminal->columns; ++column) {
            const Cell cell = terminal->grid->logicalCellValueAt(index, column).value_or(Cell {});
            // Each code point is cut down to one char, so this suits ASCII output only.
            text.push_back(cell.codePoint == 0 ? ' ' : static_cast<char>(cell.codePoint));
        }
        // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, which erases
        // everything. For "hello" it returns 4, and the text is cut from 5.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    static std::vector<std::string> scrollback(const Terminal& terminal)
    {
        std::vector<std::string> lines;
        const Screen::LineStore* store = terminal.lineStore.get();
        // One buffer, large enough for the longest row, serves all rows; each row's text is copied
        // out before the next read reuses it.
        std::vector<Cell> scratch(Screen::LineStore::maxRowCells);
        for (int position = 0; store && position < store->count; ++position) {
            const Cell* cells = store->rowCellsForReading(position, scratch);
            std::string text;
            // A row whose cells cannot be read still adds an empty line, so the index in the
            // result stays equal to the position in the store.
            for (int k = 0; cells && k < store->slotAt(position).length; ++k)
                text.push_back(cells[k].codePoint == 0 ? ' ' : static_cast<char>(cells[k].codePoint));
            lines.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
        }
        return lines;
    }

    // Sends to the pane bound on channel 1 and returns the number given to the input, or nullopt
    // if no pane is bound there. For a pane on another channel, call sendInput directly.
    std::optional<std::uint64_t> type(Sync::NumberedInput input)
    {
        const std::optional<Sync::ID128> pane = core->syncCore->boundPaneIdentity(1);
        if (!pane)
            return std::nullopt;
        const auto number = core->syncCore->attachment->sendInput(*pane, std::move(input), steadyMicroseconds());
        core->syncCore->tickScreen(); // what the runtime's tick does: sends what waited behind older input
        return number;
    }

    // The bytes go out as given; no line ending is added.
    static Sync::NumberedInput raw(std::string_view text) { return Sync::RawInput {{text.begin(), text.end()}}; }

    std::string statesText() const
    {
        std::string text;
        for (const auto& [state, line] : listener.states)
            text += std::string(Session::stateName(state)) + ": " + line + "\n";
        return text;
    }

    // Searches the whole history for this exact state and text, so a state that lasted only a
    // moment still counts.
    bool stateSeen(State state, std::string_view text)
    {
        return std::ranges::find(listener.states, std::pair(state, std::string(text))) != listener.states.end();
    }

    // Members are destroyed in reverse order, so core goes first, while the services, listener and
    // scheduler it was given still exist. Keep core last.
    RealTimeScheduler scheduler;
    Listener listener;
    std::unique_ptr<Transport::UnixSocketServices> services;
    std::unique_ptr<Session::RemoteSessionCore> core;
};

TEST_F(LoopbackSession, TheReplicaShowsTheHostScreenAndInputReachesTheProgramOnce)
{
    // Raw mode keeps the terminal from turning the carriage return into a newline, and -echo keeps
    // the input off the screen. stty runs before printf, so once "hello" shows, both are in force.
    LoopbackHost host("stty raw -echo; printf '\\033[38;2;0;255;0mhello'; exec cat > pasted");
    startSession(host);
    ASSERT_TRUE(waitFor([&] { return row(0) == "hello"; })) << row(0);
    // The expected colour comes from feeding the same escape sequence to a local terminal. Only
    // the pen is compared, so the smaller size does not matter.
    Testing::TestTerminal expected(OSC::services(), 4, 20);
    expected.feed("\x1b[38;2;0;255;0mh");
    EXPECT_EQ(replica()->grid->logicalCellValueAt(0, 0)->pen.foreground, expected.cell(0, 0).pen.foreground);

    ASSERT_EQ(type(raw("abc\r")), 1u);
    // The letters run a to z and start over at index 26, so a lost or misplaced piece is very
    // likely to break the pattern in the final comparison.
    std::string paste(100'000, 'x');
    for (std::size_t i = 0; i < paste.size(); ++i)
        paste[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(type(Sync::PasteInput {paste, 0, true}));
    ASSERT_TRUE(waitFor([&] { return !host.logLines("input 2").empty(); })) << host.logText();
    // Comparing the whole list, not just looking for each line, is what shows that neither input
    // arrived twice. "abc" and the carriage return make the 4 bytes.
    EXPECT_EQ(host.logLines("input "), (std::vector<std::string> {"input 1 raw 4", "input 2 paste 100000"}));
    EXPECT_TRUE(host.logLines("paste piece over").empty());
    // The host logs an input before cat has necessarily written it out, so the file's size is
    // awaited too: 4 + 100000 bytes.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::file_size(host.directory + "/pasted") == 4 + paste.size(); }));
    std::stringstream text;
    text << std::ifstream(host.directory + "/pasted").rdbuf();
    EXPECT_EQ(text.str(), "abc\r" + paste);
}

TEST_F(LoopbackSession, AfterALongOutputTheReplicaAgreesWithTheHostRowByRow)
{
    LoopbackHost host("seq 1 3000; exec cat");
    startSession(host);
    // The newline after 3000 leaves the cursor on the empty last row, 23, so 3000 itself stands on
    // row 22.
    ASSERT_TRUE(waitFor([&] { return row(22) == "3000"; })) << row(22);
    Testing::TestTerminal expected(OSC::services(), 24, 80);
    // The host's PTY turns each newline of seq into carriage return and newline; the local
    // terminal has no PTY, so it is fed both.
    for (int line = 1; line <= 3000; ++line)
        expected.feed(std::to_string(line) + "\r\n");
    for (int index = 0; index < 24; ++index)
        EXPECT_EQ(row(index), expected.rowText(index)) << "row " << index;
    // The lines that scrolled off on the host are the replica's scrollback, oldest first.
    const std::vector<std::string> want = scrollback(*expected);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(scrollback(*replica()), want);
    EXPECT_EQ(want.back(), "2977");
    // The replica must have got here by ordinary updates, not by asking for a whole picture that
    // would hide a mistake in them.
    EXPECT_TRUE(host.logLines("resync ").empty()) << host.logText();
}

TEST_F(LoopbackSession, AnUpdateTheReplicaCannotTakeAsksForAWholePicture)
{
    LoopbackHost host("stty raw -echo; printf shown; exec cat");
    startSession(host);
    ASSERT_TRUE(waitFor([&] { return row(0) == "shown"; })) << row(0);
    const auto& pane = core->syncCore->attachment->current->panes.front();
    // The number in the log line grows with each resync, so the second round cannot be satisfied
    // by the line of the first.
    for (const auto& [mode, resync] : {std::pair {"update-base", "resync 1"}, std::pair {"update-broken", "resync 2"}}) {
        SCOPED_TRACE(mode);
        host.tell(std::string("hostile ") + mode);
        ASSERT_TRUE(waitFor([&] { return !host.logLines(resync).empty(); })) << host.logText();
        // The host's log line proves only that the request arrived; the flag clears on the
        // replica's side, so it is waited for separately.
        ASSERT_TRUE(waitFor([&] { return !pane.resyncPending; }));
    }
    // In raw mode cat gets the text without a newline, and with echo off its output is the only
    // copy that appears.
    ASSERT_TRUE(type(raw("+typed")));
    ASSERT_TRUE(waitFor([&] { return row(0) == "shown+typed"; })) << row(0);
    EXPECT_EQ(core->state, State::connected);
    // The echo came as an update to the picture sent after the second resync.
    const std::vector<std::string> log = host.logLines("");
    // If the line were absent, the search below would start at the end, find nothing and fail the
    // test.
    const auto resynced = std::ranges::find(log, "resync 2");
    EXPECT_NE(std::find_if(resynced, log.end(), [](const std::string& line) { return line.starts_with("update "); }),
              log.end())
        << host.logText();
}

TEST_F(LoopbackSession, ASilentHostIsLeftAndTheSessionResumesWithEveryInputOnce)
{
    LoopbackHost host("stty raw -echo; exec cat > typed");
    startSession(host);
    ASSERT_EQ(type(raw("a")), 1u);
    // The first input must have arrived before the host goes silent, so that "b" alone is caught
    // in the silence.
    ASSERT_TRUE(waitFor([&] { return !host.logLines("input 1").empty(); }));
    host.tell("silent");
    ASSERT_TRUE(waitFor([&] { return host.logText().find("command silent") != std::string::npos; }));
    ASSERT_EQ(type(raw("b")), 2u);
    // Looks in the history and not at the current state, because the session may already have
    // moved on from reconnecting.
    ASSERT_TRUE(waitFor([&] { return stateSeen(State::reconnecting, Session::silentHostText); }));
    ASSERT_TRUE(waitFor([&] { return core->state == State::connected && replica(); })) << host.logText();
    EXPECT_EQ(host.logLines("resumed").size(), 1u) << host.logText();
    ASSERT_TRUE(type(raw("c")));
    // Waiting for at least three lines lets a repeated input reach the comparison below, where it
    // shows up as an extra line.
    ASSERT_TRUE(waitFor([&] { return host.logLines("input ").size() >= 3; })) << host.logText();
    EXPECT_EQ(host.logLines("input "), (std::vector<std::string> {"input 1 raw 1", "input 2 raw 1", "input 3 raw 1"}));
}

TEST_F(LoopbackSession, TheHostClosingForAnUpdateResumesAndForALostWorkspaceFails)
{
    LoopbackHost host("exec cat");
    startSession(host);
    host.tell("close 10");
    // Wait for the old connection to drop first; otherwise the next condition could be met by the
    // connection that is about to close.
    ASSERT_TRUE(waitFor([&] { return core->state == State::reconnecting; }));
    ASSERT_TRUE(waitFor([&] { return core->state == State::connected && replica(); })) << host.logText();
    EXPECT_EQ(host.logLines("resumed").size(), 1u) << host.logText();
    host.tell("close 19");
    ASSERT_TRUE(waitFor([&] { return core->state == State::failed; }));
    EXPECT_EQ(listener.states.back().second,
              "This workspace is no longer available on the host. Choose another workspace, or create a new one.");
}

TEST_F(LoopbackSession, AfterTheHostRestartsTheSessionConnectsAfresh)
{
    LoopbackHost host("stty raw -echo; exec cat > typed");
    startSession(host);
    host.tell("restart");
    // As in the close test, the session has to be seen leaving the connected state before a new
    // connection is awaited.
    ASSERT_TRUE(waitFor([&] { return core->state != State::connected; })) << host.logText();
    ASSERT_TRUE(waitFor([&] { return core->state == State::connected && replica(); })) << statesText();
    // The restarted host is not offered the old connection's resume proof: the session starts afresh.
    EXPECT_EQ(host.logLines("connected").size(), 2u) << host.logText();
    // The prefix "resume" covers "resumed" as well, so neither an attempt nor a success may be in
    // the log.
    EXPECT_TRUE(host.logLines("resume").empty()) << host.logText();
    ASSERT_TRUE(type(raw("x")));
    ASSERT_TRUE(waitFor([&] { return !host.logLines("input ").empty(); })) << host.logText();
}

TEST_F(LoopbackSession, TheHostAnswersCallsAndTheSessionReportsTheAnswers)
{
    LoopbackHost host("exec cat");
    startSession(host);

    // A structure call on a model the owner made up (window 1, tab 1 with pane 1): the host has no pane
    // 1 and refuses it, which is reported with no ids.
    core->workspaceModel = Session::Layout::Workspace::create();
    core->workspaceNumber = 1;
    core->paneSessions = {{1, 1}};
    const std::uint32_t split = core->sendWorkspaceVerb(
        {.kind = Session::WorkspaceIntentType::splitPane, .window = 1, .pane = 1, .ratio = 0.5f});
    // Zero would mean that no request was sent, and there would be no answer to wait for.
    ASSERT_NE(split, 0u);
    ASSERT_TRUE(waitFor([&] { return !listener.structureAnswers.empty(); })) << host.logText();
    EXPECT_EQ(listener.structureAnswers[0], (Session::StructureAnswer {split, false, 0, 0, 0, 0}));

    // No listener callback is awaited for this call; the host's log is the evidence that it
    // arrived.
    core->respondToConsent(4, Sync::ConsentKind::structure, 0);
    ASSERT_TRUE(waitFor([&] { return !host.logLines("call consent.respond").empty(); })) << host.logText();

    // The listing ends with the host's rows, its pane's facts and status among them.
    ASSERT_TRUE(core->listSessions(3));
    ASSERT_TRUE(waitFor([&] { return !listener.listings.empty(); })) << host.logText();
    EXPECT_EQ(listener.listings[0].first, 3u);
    ASSERT_TRUE(listener.listings[0].second) << host.logText();
    const auto& rows = *listener.listings[0].second;
    EXPECT_TRUE(std::ranges::any_of(rows, [](const Session::SessionRow& row) { return row.title == "loopback"; }));
    // The unsubscribe can reach the host after the rows have reached the listener, so it needs a
    // wait of its own.
    EXPECT_TRUE(waitFor([&] { return !host.logLines("call host.sessions.unsubscribe").empty(); }));
    const Sync::StatusRecords* status = core->syncCore->attachment->current->listedPaneStatus({0x9A9E, 4});
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->records.size(), 1u);
    EXPECT_EQ(status->records[0].title, "Building");

    // A file longer than a frame comes back in pieces, joined whole.
    std::string content(3u << 20, '\0');
    // The k / 4096 term shifts the pattern by one for each block: byte 0 is 0, while byte 4096 is
    // 28672 + 1, which is 1 modulo 256. Neighbouring blocks thus differ, and pieces joined in the
    // wrong order would show.
    for (std::size_t k = 0; k < content.size(); ++k)
        content[k] = static_cast<char>(k * 7 + k / 4096);
    const std::string path = host.directory + "/large";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the host is asked to read it.
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_TRUE(core->readFile(5, path));
    ASSERT_TRUE(waitFor([&] { return !listener.fileReads.empty(); })) << host.logText();
    const Session::FileReadReport& report = listener.fileReads[0];
    EXPECT_EQ(report.request, 5u);
    EXPECT_EQ(report.status, Session::FileReadStatus::ok);
    EXPECT_EQ(report.path, path);
    // char may be signed: without the cast, a content byte of 0x80 would be -128 and would not
    // equal the 128 in the report.
    EXPECT_TRUE(std::ranges::equal(report.data, content, [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

// The owner keeps the host's structure from its records; verbs on a pane go out as the host expects
// them, and the host's split, zoom and close come back as new records.
TEST_F(LoopbackSession, VerbsOnTheBoundPaneChangeTheHostWorkspaceAndTheMirrorFollows)
{
    LoopbackHost host("exec cat", "printf 'second\\n'; exec cat");
    startSession(host);
    Session::WorkspaceMirror mirror;
    const Sync::ID128 first {0x9A9E, 4};
    const Sync::ID128 second {0x9A9F, 4};
    // The mirror changes only when refresh is called, so each check refreshes it before counting
    // the panes in the tab that holds the first pane.
    const auto mirrored = [&](std::size_t panes) {
        return waitFor([&] {
            mirror.refresh(*core);
            return mirror.tabPanes(first).size() == panes;
        });
    };
    ASSERT_TRUE(mirrored(1)) << host.logText();
    EXPECT_EQ(core->structureRevision, 7u);
    // Unlike the made-up model in the test of calls, these numbers were filled in by the refresh
    // from the host's record.
    EXPECT_EQ(core->workspaceNumber, 1u);
    EXPECT_EQ(core->paneSessions, (std::vector<std::pair<std::uint32_t, std::uint32_t>> {{0x9A9E, 0x9A9E}}));

    const auto ask = [&](const Sync::ID128& pane, Session::WorkspaceIntentType kind, std::uint8_t orientation = 0) {
        const std::optional<Session::WorkspaceIntent> intent = mirror.intentFor(pane, kind, orientation);
        EXPECT_TRUE(intent);
        // The count is taken before sending, so that an answer to an earlier verb is not mistaken
        // for this one's.
        const std::size_t answers = listener.structureAnswers.size();
        const std::uint32_t request = intent ? core->sendWorkspaceVerb(*intent) : 0;
        EXPECT_NE(request, 0u);
        EXPECT_TRUE(waitFor([&] { return listener.structureAnswers.size() > answers; })) << host.logText();
        // If the wait failed, the list may be empty, and calling back() on it would be undefined;
        // a default answer is returned instead.
        return listener.structureAnswers.empty() ? Session::StructureAnswer {} : listener.structureAnswers.back();
    };

    // Split stacked: the host starts the second program in a new pane, bound on a channel of its own.
    const Session::StructureAnswer split = ask(first, Session::WorkspaceIntentType::splitPane, 1);
    EXPECT_TRUE(split.accepted);
    EXPECT_EQ(std::pair(split.pane, split.session), std::pair(0x9A9Eu + 1, 0x9A9Eu + 1));
    ASSERT_TRUE(mirrored(2)) << host.logText();
    EXPECT_EQ(mirror.tabPanes(first)[1], (Session::MirroredPane {second, 1, 1, 0x9A9F, 0x9A9F, 1}));
    EXPECT_EQ(core->workspace()->focusedPane(1), 0x9A9Fu);
    ASSERT_TRUE(waitFor([&] { return row(0, 2) == "second"; })) << host.logText();
    // type() writes to the pane on channel 1, so input for the new pane goes through sendInput
    // with that pane's identity.
    const std::optional<std::uint64_t> typed
        = core->syncCore->attachment->sendInput(second, raw("typed\r"), steadyMicroseconds());
    ASSERT_TRUE(typed);
    ASSERT_TRUE(waitFor([&] { return row(1, 2) == "typed"; })) << host.logText();
    // The log writes the pane in decimal: 39583 is 0x9A9F. The five letters and the carriage
    // return make 6 bytes.
    EXPECT_EQ(host.logLines("input " + std::to_string(*typed) + " raw 6 pane 39583").size(), 1u) << host.logText();

    // Zoom and focus are answered and shown in the next record.
    EXPECT_TRUE(ask(second, Session::WorkspaceIntentType::zoomPane).accepted);
    // The answer can come before the record that shows the change, so the mirror is refreshed
    // until it does.
    EXPECT_TRUE(waitFor([&] {
        mirror.refresh(*core);
        return core->workspace()->zoomedPane(1) == 0x9A9Fu;
    })) << host.logText();
    EXPECT_TRUE(ask(first, Session::WorkspaceIntentType::focusPane).accepted);
    EXPECT_TRUE(waitFor([&] {
        mirror.refresh(*core);
        return core->workspace()->focusedPane(1) == 0x9A9Eu;
    })) << host.logText();

    // Closing the new pane ends its program; the record no longer has it.
    EXPECT_TRUE(ask(second, Session::WorkspaceIntentType::closePane).accepted);
    ASSERT_TRUE(mirrored(1)) << host.logText();
    EXPECT_EQ(host.logLines("closed 39583").size(), 1u);
    EXPECT_EQ(core->workspace()->zoomedPane(1), 0u);
    // The mirror has no intent to give for a pane that is no longer in the host's record.
    EXPECT_FALSE(mirror.intentFor(second, Session::WorkspaceIntentType::closePane));
}

TEST_F(LoopbackSession, AHostileHostIsClosedWithTheReasonOfItsFault)
{
    LoopbackHost host("exec cat");
    // Each mode sends a different fault and is paired with the code the session must give when it
    // says goodbye. The codes differ, so a line left from an earlier round cannot satisfy a later
    // wait.
    const std::vector<std::pair<std::string, std::string>> cases {
        {"kind", "bye 4"}, {"picture", "bye 2"}, {"receipt", "bye 5"}};
    for (const auto& [mode, bye] : cases) {
        SCOPED_TRACE(mode);
        // The old core refers to the services that startSession is about to replace, so it has to
        // go first. It would also be pumped by the first wait in there.
        core.reset();
        startSession(host);
        host.tell("hostile " + mode);
        ASSERT_TRUE(waitFor([&] { return !host.logLines(bye).empty(); })) << host.logText();
        EXPECT_EQ(core->state, State::reconnecting);
    }
    // One goodbye for each fault; the reconnects in between must not have caused another.
    EXPECT_EQ(host.logLines("bye ").size(), 3u) << host.logText();
}

} // namespace Halcyrune::LoopbackTest
