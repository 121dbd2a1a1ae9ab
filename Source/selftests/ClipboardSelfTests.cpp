// The self-tests of what reaches beyond the terminal: clipboard writes, reads and paste notifications,
// replies gated by where a request came from, and output triggers with their gated actions.

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <string_view>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/ClipboardReads.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/OutputLoop.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "runtime/Triggers.h"
#include "vt/BytePipeline.h"
#include "vt/Capabilities.h"
#include "vt/Clients.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

// The application object is itself the capability policy. The cast picks the base that
// installClient needs to tell a policy from the other kinds of client.
CapabilityPolicy* applicationPolicy()
{
    return static_cast<CapabilityPolicy*>(&Linux::app());
}

// The cast gives the null pointer a type, so that the policy is what gets removed; a bare nullptr
// would not say which kind of client is meant.
void clearPolicy(Terminal& terminal)
{
    installClient(terminal, static_cast<CapabilityPolicy*>(nullptr));
}

// The reply sink of the clipboard test: the session hands it what the terminal answers.
struct ReplySink final : Runtime::ByteTap {
    // Appends, because one answer may arrive in several calls. The test clears the string itself
    // between two exchanges.
    void take(std::string_view bytes) override { captured->append(bytes); }
    // Borrowed from the test. It must be set before the sink is installed, since take() uses it
    // without a null check.
    std::string* captured = nullptr;
};

// Changes the sink while holding the session's model scope. The session keeps only the pointer, so
// a caller must pass null here before its sink goes out of scope.
void setReplySink(Runtime::TerminalSession& session, ReplySink* sink)
{
    Runtime::TerminalSession::ModelReadScope const hold(session);
    session.runtime().inputSink = sink;
}

// Spins the default main context until the terminal's clipboard read is answered, at most two seconds.
void waitForClipboardRead(Terminal const& terminal)
{
    std::int64_t const start = g_get_monotonic_time();
    // GLib's monotonic clock counts microseconds, so 2000000 is two seconds. After a timeout the
    // read is still pending and nothing is reported here; the caller notices by the missing reply.
    while (terminal.clipboard.read.clipboardReadPending && g_get_monotonic_time() - start < 2000000) {
        // Runs whatever is ready. FALSE keeps an empty context from blocking past the time limit,
        // and the sleep below keeps the outer loop from spinning.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
}

// The size is compared first because the subtraction is unsigned and would wrap around for a text
// shorter than the ending.
bool replyEndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

// Makes three exchanges on one pane. The write goes straight to the parser and is judged by the
// clipboard's text; the paste and the typed read go through the session, so that their replies
// reach the sink.
int runSmokeOSC52(ModeCall const& call)
{
    if (!gtk_init_check()) {
        std::fputs("smoke-osc52: no GTK display; run under xvfb-run\n", call.err);
        return selfTestFailed;
    }
    Linux::App& application = Linux::app();
    GtkWidget* const window = gtk_window_new();
    application.window = window;
    // The handler belongs to the clipboard layer and not to this pane, so it outlives the
    // exchanges and is taken off again at the end.
    Linux::Clipboard::setReadRequestHandler(Linux::requestClipboardReadFromGTK);
    Linux::LinuxPane* const active = Linux::activePane();
    if (active)
        active->clipboardClient.readHandlerContext = active;

    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-osc52", call.err);
    Linux::LinuxPane& pane = *active;
    Runtime::TerminalSession& session = *pane.session;
    installClient(*terminal, static_cast<ClipboardClient*>(&pane.clipboardClient));
    installClient(*terminal, applicationPolicy());

    // "UEFTVEVE" is base64 for "PASTED": UEFT gives PAS and VEVE gives TED. The "c" names the
    // clipboard as the target.
    VT::processBytes(terminal, "\x1b]52;c;UEFTVEVE\x07");
    std::string const written = Linux::Clipboard::lastSetText();
    bool const writeChecked = written == "PASTED";

    // The application's policy is removed before the reads, and the terminal's own read policy is
    // set to allow them.
    clearPolicy(*terminal);
    terminal->clipboardPolicy.osc52ReadPolicy = VT::ClipboardReadPolicy::allow;
    // The number in each item is its length in bytes: "P" has 1, "<b>P</b>" has 3 + 1 + 4 = 8. The
    // two types differ in content, so the read below can prove that it got the type it asked for.
    std::array<ClipboardItem, 2> const items = {{
        {"text/plain", "P", 1},
        {"text/html", "<b>P</b>", 8},
    }};
    pane.clipboardClient.writeClipboardItems(ClipboardBuffer::primary, items);

    std::string captured;
    ReplySink sink;
    sink.captured = &captured;
    // From here the session holds a pointer into this stack frame, until the sink is detached
    // below.
    setReplySink(session, &sink);
    // Turns on two private modes with one sequence: 2004, bracketed paste, and 5522, under which a
    // paste is announced to the program instead of being typed in.
    session.feedBytes("\x1b[?2004;5522h");
    Linux::pasteClipboard(gtk_widget_get_primary_clipboard(window), ClipboardBuffer::primary);
    constexpr std::string_view notification = "\x1b]5522;type=read:status=OK:loc=primary\x1b\\";
    // Only the start is compared, because more may follow the notification. The opening bracket
    // ESC[200~ must be absent, which shows that the content was not pasted as well.
    bool const primaryNotified = captured.starts_with(notification) && captured.find("\x1b[200~") == std::string::npos;

    // Without this the notification's bytes would be searched together with the reply to the read.
    captured.clear();
    // "dGV4dC9odG1s" is base64 for "text/html", the second of the two types offered above.
    session.feedBytes("\x1b]5522;type=read:loc=primary;dGV4dC9odG1s\x1b\\");
    // The answer comes by way of the main loop, so it need not be there when feedBytes returns.
    waitForClipboardRead(*terminal);
    // The reply names the type in base64 again, followed by the data: "PGI+UDwvYj4=" is
    // "<b>P</b>". The closing DONE shows that the transfer ended and was not cut off by the time
    // limit.
    bool const htmlRead = captured.find("mime=dGV4dC9odG1s;PGI+UDwvYj4=") != std::string::npos
        && replyEndsWith(captured, "status=DONE\x1b\\");

    // Must come before the sink and its string go out of scope.
    setReplySink(session, nullptr);
    installClient(*terminal, static_cast<ClipboardClient*>(nullptr));

    bool const passed = writeChecked && primaryNotified && htmlRead;
    std::fprintf(call.out, "smoke-osc52: primary notification=%s, HTML read=%s\n", verdictWord(primaryNotified),
                 verdictWord(htmlRead));
    // The verdict on this line covers all three checks, not the write alone.
    std::fprintf(call.out, "smoke-osc52: clipboard write = \"%s\" -- %s (expected \"PASTED\")\n", written.c_str(),
                 verdictWord(passed));

    // Undoes what was set for the whole process. The application's window pointer is cleared after
    // the destroy, so that it does not point to a window that is gone.
    Linux::Clipboard::setReadRequestHandler(nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
    application.window = nullptr;
    return passed ? selfTestPassed : selfTestFailed;
}

namespace {

// What the terminal answers to the bytes when they come from this origin.
std::string replyFrom(Terminal& terminal, CapabilityOrigin origin, std::string_view bytes)
{
    // Drops earlier answers, so that the returned text belongs to these bytes alone.
    terminal.replies.replyQueueLength = 0;
    // The origin stays on the terminal after the return; the test puts trusted back when it is
    // done.
    terminal.capabilityOrigin = static_cast<std::uint8_t>(origin);
    VT::processBytes(&terminal, bytes);
    // The queue is copied by its length. A negative length counts as empty, since converted to
    // size_t it would become a huge one.
    return {terminal.replies.replyQueue, static_cast<std::size_t>(std::max(terminal.replies.replyQueueLength, 0))};
}

} // namespace

// Sends one request from two origins under the same policy, so that a difference in the answers
// can only come from the origin. A third request shows that a child program still gets ordinary
// answers.
int runSmokeCapabilityOrigin(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-capability-origin", call.err);
    installClient(*terminal, applicationPolicy());

    // A checksum request for a rectangle: request 1, page 0, then top, left, bottom and right, all
    // 1, which is the top left cell. Such an answer tells something about the screen's content,
    // hence the gate.
    constexpr std::string_view checksumRequest = "\x1b[1;0;1;1;1;1*y";
    std::string const remoteChecksum = replyFrom(*terminal, CapabilityOrigin::childProgram, checksumRequest);
    std::string const localChecksum = replyFrom(*terminal, CapabilityOrigin::trusted, checksumRequest);
    // The primary device attributes request, which programs commonly send to learn what terminal
    // they run in.
    std::string const remoteAttributes = replyFrom(*terminal, CapabilityOrigin::childProgram, "\x1b[c");
    terminal->replies.replyQueueLength = 0;
    terminal->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::trusted);
    clearPolicy(*terminal);

    // The "1" in the expected answer is the request's own number coming back. The checksum's
    // digits are not compared.
    bool const passed = remoteChecksum.empty() && localChecksum.size() >= 5 && localChecksum.starts_with("\x1bP1!~")
        && remoteAttributes.size() >= 3 && remoteAttributes.starts_with("\x1b[?");
    std::fprintf(call.out,
                 "smoke-capability-origin: remote checksum = \"%s\" (expected empty), local checksum = \"%s\", "
                 "remote DA = \"%s\" -- %s\n",
                 verdictBytes(remoteChecksum).c_str(), verdictBytes(localChecksum).c_str(),
                 verdictBytes(remoteAttributes).c_str(), verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Feeds one line that matches no rule and one that does, servicing the pane's queues after each,
// and reads the clipboard text in between. Failed checks are counted, so one run reports them all.
int runSmokeTrigger(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal) {
        std::fputs("smoke-trigger: FAILED \u2014 no term\n", call.err);
        return selfTestFailed;
    }
    // "BUILD BROKE: linker" matches this rule, with "linker" taken by [a-z]+; "all tests passed"
    // does not.
    if (!Triggers::addRuleSpec(terminal, "BUILD BROKE: [a-z]+", "copy", Triggers::CaseSensitivity::sensitive)) {
        std::fputs("smoke-trigger: FAILED \u2014 the rule did not install\n", call.err);
        return selfTestFailed;
    }
    Linux::LinuxPane& pane = *Linux::activePane();
    // The session installed its buffering trigger client when it started: the copy arrives through it.
    int failures = 0;
    auto const fail = [&](char const* description) {
        std::fprintf(call.err, "smoke-trigger: FAILED \u2014 %s\n", description);
        ++failures;
    };
    // Built by hand in place of a delivery from the output loop. The flag is set for both lines,
    // so the line without a match is serviced in the same way as the matching one.
    Linux::PaneDelivery delivery;
    delivery.triggersQueued = true;

    VT::processBytes(terminal, "all tests passed\r\n");
    Linux::servicePaneQueues(pane, delivery);
    std::string const afterPlain = Linux::Clipboard::lastSetText();
    std::fprintf(call.out, "  non-matching line -> clipboard \"%s\"\n", afterPlain.c_str());
    // Expects that nothing earlier in this process wrote the clipboard, as the text must still be
    // empty here.
    if (!afterPlain.empty())
        fail("a line matching no rule wrote the clipboard");

    VT::processBytes(terminal, "BUILD BROKE: linker\r\n");
    Linux::servicePaneQueues(pane, delivery);
    std::string const afterMatch = Linux::Clipboard::lastSetText();
    std::fprintf(call.out, "  matching line     -> clipboard \"%s\"\n", afterMatch.c_str());
    // Searches instead of comparing, so text around the match is accepted.
    if (afterMatch.find("BUILD BROKE: linker") == std::string::npos)
        fail("the copy action did not reach the clipboard");

    Preferences::Values const& values = Preferences::values();
    // A preference that is not set counts as closed. The values are the live ones, so preferences
    // that open either gate make the test fail.
    bool const runCommandOpen = values.triggersAllowRunCommand.value_or(false);
    bool const webhookOpen = values.triggersAllowWebhook.value_or(false);
    std::fprintf(call.out, "  gates: allow_run_command=%s allow_webhook=%s\n", runCommandOpen ? "true" : "false",
                 webhookOpen ? "true" : "false");
    if (runCommandOpen || webhookOpen)
        fail("a gated action is open by default");
    if (failures > 0) {
        std::fprintf(call.err, "smoke-trigger: FAILED \u2014 %d check(s)\n", failures);
        return selfTestFailed;
    }
    std::fputs("smoke-trigger: PASS (copy reached the clipboard, a non-matching line did not, both gated actions "
               "closed)\n",
               call.out);
    return selfTestPassed;
}

} // namespace Halcyrune::App
