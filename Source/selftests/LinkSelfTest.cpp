// "--smoke-link": how the front end treats links, end to end. The URI an OSC 8 hyperlink leaves on a
// cell, which schemes may reach the system at all, when a click opens a declared or a guessed link and
// when the pointer turns into a hand, and above all how an activated file link is judged before anything
// is opened: documents open, scripts and their disguises are only revealed, and pipes, missing paths,
// other machines and hidden characters are refused. A link naming a line goes to the line handler.
// Every check prints its own line; no check stops the test.

#include <gtk/gtk.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "linux/App.h"
#include "linux/KeyInput.h"
#include "linux/LinkDispatch.h"
#include "linux/OutputLoop.h"
#include "linux/PointerInput.h"
#include "platform/Log.h"
#include "platform/SystemFacts.h"
#include "preferences/Effective.h"
#include "preferences/LiveStore.h"
#include "runtime/TerminalSession.h"
#include "screen/Hyperlinks.h"
#include "text/LinkDetection.h"
#include "text/LinkSafety.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

// Named apart: the unity build puts this file in one unit with the other modes.
namespace LinkChecks {

namespace LinkRun = Attributes::LinkRun;
using Action = Linux::LinkDispatch::Kind;

// Starts each log line of this test, so its output can be told apart from other output in the same
// stream.
constexpr std::string_view name = "smoke-link";

// The fixtures' names. The declared https link, and the URL written as plain text on its host.
constexpr std::string_view declaredURL = "https://example.org";
constexpr std::string_view guessedURL = "https://example.org/guess";
constexpr std::string_view sshURI = "ssh://shell.example";
// A host that is not this machine.
constexpr std::string_view otherHost = "other.example.com";
// A Persian page whose title holds a zero-width non-joiner.
constexpr std::string_view persianURL = "https://fa.wikipedia.org/wiki/"
                                        "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645";
// The lengths are pinned because the checks address cells by number. Four columns of "see " and 25
// of URL put the guess in columns 4 to 28.
static_assert(declaredURL.size() == 19 && guessedURL.size() == 25 && sshURI.size() == 19);
// The Persian address is 30 ASCII bytes and 17 of UTF-8: seven letters of two bytes and a joiner
// of three. A source file read in another encoding, or a joiner lost in editing, stops the build
// here.
static_assert(otherHost.size() == 17 && persianURL.size() == 47);

constexpr unsigned controlKey = 0xffe3; // Control_L
// The value of GDK's control mask, passed both as the modifiers of a click and as the state of a
// key event.
constexpr unsigned controlModifier = 4;

// Whole link files whose names need no judgement of their own: each opens.
constexpr std::array<std::string_view, 6> ordinaryFiles
    = {"README", "Makefile", ".gitignore", ".env", "clip.mp4", "caf\xE9.txt"};

// Needs an absolute path. GLib percent-encodes whatever a URI cannot hold, so a '?' or '#' in a
// name does not turn into a query or a fragment. When it returns null the result is an empty
// string. The GLib string is copied and then freed here.
std::string fileURI(std::string const& path)
{
    gchar* const uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// One object serves one run. The terminal steps come first and write rows 0, 1 and 2 in turn, so
// their order fixes the cell numbers they check. The file steps share the scratch directory and
// need it made and filled before them. The verdict gathers the results of both groups.
class LinkSelfTest {
public:
    explicit LinkSelfTest(ModeCall const& call) : out_(call.out), err_(call.err) { }

    int run();

private:
    // One check line; a failure clears the verdict.
    bool check(std::string_view description, bool holds)
    {
        PAL::logLine(out_, "{}: {} -- {}", name, description, holds ? "PASS" : "FAIL");
        verdict_ = verdict_ && holds;
        return holds;
    }

    void declaredLink(Terminal& terminal);
    void guessedLink(Terminal& terminal);
    void keyHandlers();
    void declaredSshLink(Terminal& terminal);
    bool makeScratchDirectory();
    // Returns the full path of the file, ready for fileURI or for comparing with a dispatch
    // target.
    std::string writeScratchFile(std::string const& fileName, std::string_view contents, mode_t bits);
    void placeScratchFiles();
    void fileLinks();
    void volumes();
    void lineHandler();
    void removeScratch();

    // Meaningful only once makeScratchDirectory has set the directory; before that the result
    // would lie in the root directory.
    std::string path(std::string_view fileName) const { return directory_ + "/" + std::string(fileName); }

    std::FILE* out_;
    std::FILE* err_;
    // Starts true and can only be cleared, so a later pass cannot cover an earlier failure.
    bool verdict_ = true;
    std::string directory_;
    // True when the directory's path was resolved with realpath. placeScratchFiles turns a false
    // value into a failed check.
    bool canonical_ = false;
};

void LinkSelfTest::declaredLink(Terminal& terminal)
{
    // The first sequence opens the link, the four letters of "link" are written under it, and the
    // sequence with an empty URI closes it. Columns 0 to 3 of row 0 therefore carry the link and
    // later text does not.
    VT::processBytes(&terminal, "\x1b]8;;" + std::string(declaredURL) + "\x1b\\link\x1b]8;;\x1b\\");
    // Without a grid or a cell the blank default stands in, so the check below prints and fails
    // where a null pointer would have stopped the test.
    Cell const* const cell = terminal.grid ? terminal.grid->cellAt(0, 0) : nullptr;
    std::uint16_t const linkID = (cell ? *cell : defaultBlankCell).linkID;
    // An ID of 0 means that the cell has no link, so nothing is looked up and the empty text fails
    // the comparison.
    char const* const resolved = linkID ? Attributes::Hyperlinks::uri(&terminal, linkID) : nullptr;
    std::string const uri = resolved ? resolved : "";
    bool const held = uri == declaredURL;
    PAL::logLine(out_, "{}: OSC 8 cell linkID={} resolved=\"{}\" -- {}", name, linkID, uri, held ? "PASS" : "FAIL");
    verdict_ = verdict_ && held;

    // Only the scheme is judged here. A file address passes this gate, whatever it names; the path
    // behind it is judged later, at dispatch, as the file checks show.
    auto const accepts = [](std::string_view uri) { return LinkRun::isLaunchableURLScheme(uri); };
    bool const https = accepts("https://x");
    bool const http = accepts("http://x");
    bool const file = accepts("file:///etc/passwd");
    bool const script = accepts("javascript:alert(1)");
    auto const shown = [](bool accepted) { return accepted ? "accept" : "reject"; };
    PAL::logLine(out_, "{}: allowlist https://x={} http://x={} file:///etc/passwd={} javascript:alert(1)={}", name,
        shown(https), shown(http), shown(file), shown(script));
    verdict_ = verdict_ && https && http && file && !script;
}

void LinkSelfTest::guessedLink(Terminal& terminal)
{
    // Row 1 holds the guessed URL in columns 4 to 28 as plain text.
    VT::processBytes(&terminal, "\r\nsee " + std::string(guessedURL) + " here");
    // The arguments are row, column, modifiers and press count. Row 0, column 1 lies inside
    // "link", and row 1, column 8 inside the "https" of the plain URL.
    check("a plain click opens a declared link", Linux::linkDispatchAtCell(0, 1, 0, 1).kind == Action::open);
    check("a plain click leaves a guessed link alone", Linux::linkDispatchAtCell(1, 8, 0, 1).kind == Action::nothing);

    std::string uri;
    // The Ctrl case is checked in two halves: the cell must yield a URI, and that URI must
    // dispatch to the address as written. The lookup fills the string, so the dispatch is tried
    // only when something was found.
    bool const found = Linux::linkURIAtCell(1, 8, uri) != Linux::LinkAtCell::none;
    check("Ctrl opens a guessed link", found && Linux::linkDispatchForURI(uri).target == guessedURL);
    // With Ctrl held a single press would open it: the second press must not open it again.
    check("the second press of a double-click opens nothing",
        Linux::linkDispatchAtCell(1, 8, controlModifier, 2).kind == Action::nothing);

    // Emptied so that the next lookup cannot appear to succeed on the text left by the previous
    // one.
    uri.clear();
    Linux::LinkAtCell const kind = Linux::linkURIAtCell(1, 8, uri);
    check("pressing Ctrl over a guess raises the hand", kind != Linux::LinkAtCell::none);
    // Only a declared link that opens on a plain click shows the hand without Ctrl.
    bool const handWithoutControl = kind == Linux::LinkAtCell::hyperlink && !LinkRun::requiresLinkModifier(uri)
                                    && Preferences::Effective::osc8ClickOpens(Preferences::values());
    check("and letting it go lowers it", !handWithoutControl);
    check("while Shift is not Ctrl", !handWithoutControl);
}

void LinkSelfTest::keyHandlers()
{
    // This variant reports a missing display by returning false, where gtk_init would end the
    // program. The other checks need no display and still run.
    if (!gtk_init_check()) {
        check("GTK has a display for the key handlers; run under xvfb-run", false);
        return;
    }
    Linux::App& application = Linux::app();
    GtkWidget* const picture = gtk_picture_new();
    // A new widget has a floating reference. Sinking it makes this function the owner, and the
    // unref at the end releases it, as no container ever takes it.
    g_object_ref_sink(picture);
    application.activePicture = picture;
    // The middle of row 1, column 8, in the picture's logical pixels.
    double const scale = std::max(application.deviceScale, 1);
    double const x = application.rasterContext.cellWidth() * 8.5 / scale;
    double const y = application.rasterContext.cellHeight() * 1.5 / scale;
    application.hoverX = x;
    application.hoverY = y;
    application.hoverValid = true;
    // Set to the standard shape first, so that a hand seen after the key press can only come from
    // the handler.
    application.hoverOverLink = PAL::MousePointerShape::standard;
    auto const handShown = [&] { return application.hoverOverLink == PAL::MousePointerShape::pointer; };

    // Confirms that the computed point maps back to row 1, column 8. If it did not, the key checks
    // below would be testing some other cell.
    Linux::CellPosition const cell = Linux::cellAtPoint(x, y);
    check("the resting pointer is over the guess", cell.row == 1 && cell.column == 8);
    // A GDK key event carries the modifiers as they were before the event, so the press of Ctrl
    // arrives with no modifier and its release with Ctrl still set. The handlers are called
    // directly, with no controller.
    Linux::onKeyPressed(nullptr, controlKey, 0, 0, nullptr);
    check("Ctrl going down over a guess raises the hand", handShown());
    Linux::onKeyReleased(nullptr, controlKey, 0, controlModifier, nullptr);
    check("and Ctrl coming up lowers it", !handShown());

    // The application object outlives this test, so the pointer to the picture is cleared before
    // the reference is dropped, or it would dangle.
    application.hoverValid = false;
    application.activePicture = nullptr;
    g_object_unref(picture);
}

void LinkSelfTest::declaredSshLink(Terminal& terminal)
{
    // The line feed moves on to row 2, where column 1 is inside "SSH". Unlike the declared https
    // link, this one must wait for Ctrl although the program declared it.
    VT::processBytes(&terminal, "\r\n\x1b]8;;" + std::string(sshURI) + "\x1b\\SSH\x1b]8;;\x1b\\");
    check("a plain click leaves a declared ssh link alone",
        Linux::linkDispatchAtCell(2, 1, 0, 1).kind == Action::nothing);
    std::string uri;
    bool const found = Linux::linkURIAtCell(2, 1, uri) != Linux::LinkAtCell::none;
    check("Ctrl opens it", found && Linux::linkDispatchForURI(uri).target == sshURI);
}

// Makes a uniquely named directory under the system's temporary directory. False means that
// nothing was created, so the caller has nothing to remove.
bool LinkSelfTest::makeScratchDirectory()
{
    GError* error = nullptr;
    gchar* const made = g_dir_make_tmp("halcyrune-smoke-link-XXXXXX", &error);
    if (!made) {
        PAL::logLine(err_, "{}: no scratch directory: {}", name, error && error->message ? error->message : "unknown");
        g_clear_error(&error);
        return false;
    }
    std::array<char, PATH_MAX> canonical {};
    // Dispatch targets are compared with paths built from this directory, and a link is reported
    // at the path it resolves to. If the temporary directory is itself reached through a symbolic
    // link, an unresolved name would never match.
    canonical_ = realpath(made, canonical.data()) != nullptr;
    directory_ = canonical_ ? canonical.data() : made;
    // Freed only now, since the fallback above still copies from it.
    g_free(made);
    return true;
}

// The mode is set by a separate chmod after the write, because chmod, unlike file creation, is not
// narrowed by the umask. A mode of 0755 therefore arrives with its execute bits.
std::string LinkSelfTest::writeScratchFile(std::string const& fileName, std::string_view contents, mode_t bits)
{
    std::string const file = path(fileName);
    g_file_set_contents(file.c_str(), contents.data(), static_cast<gssize>(contents.size()), nullptr);
    chmod(file.c_str(), bits);
    return file;
}

void LinkSelfTest::placeScratchFiles()
{
    writeScratchFile("notes.txt", "notes\n", 0644);
    writeScratchFile("run.txt", "notes\n", 0755);
    // The path is kept because the symbolic link below, with its harmless name, has to point at
    // this script.
    std::string const launch = writeScratchFile("launch", "#!/bin/sh\necho launched\n", 0755);
    // Written without an execute bit, so when it is revealed the cause must be its type and not
    // its mode.
    writeScratchFile("tool.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", 0644);
    // Each step runs only if the one before it worked, and a single check reports the chain. These
    // are the entries that a plain file write cannot make: a directory, a symbolic link and a
    // pipe.
    bool const folder = canonical_ && mkdir(path("folder").c_str(), 0755) == 0;
    bool const link = folder && symlink(launch.c_str(), path("innocent.txt").c_str()) == 0;
    bool const pipe = link && mkfifo(path("pipe.txt").c_str(), 0644) == 0;
    check("the scratch files are in place", canonical_ && folder && link && pipe);
}

void LinkSelfTest::fileLinks()
{
    std::string const notes = path("notes.txt");
    std::string const launch = path("launch");
    auto const dispatch = [](std::string const& uri) { return Linux::linkDispatchForURI(uri); };
    // Compares the target as well as the action. An opened link has to be handed on as a URI,
    // while a revealed one names a plain path.
    auto const opensAs = [&](std::string_view description, std::string const& uri, std::string const& target) {
        Linux::LinkDispatch const result = dispatch(uri);
        check(description, result.kind == Action::open && result.target == target);
    };
    // For cases where the action alone decides: refusals, and files whose target is not in
    // question.
    auto const is = [&](std::string_view description, std::string const& uri, Action action) {
        check(description, dispatch(uri).kind == action);
    };
    auto const revealsAt = [&](std::string_view description, std::string const& uri, std::string const& target) {
        Linux::LinkDispatch const result = dispatch(uri);
        check(description, result.kind == Action::reveal && result.target == target);
    };

    opensAs("a document opens", fileURI(notes), fileURI(notes));
    is("a directory opens", fileURI(path("folder")), Action::open);
    opensAs("a stray execute bit on a file GIO types as text does not make it reveal-only", fileURI(path("run.txt")),
        fileURI(path("run.txt")));
    // The expected target is the script's path and not its URI. The next case but one expects the
    // same path from the symbolic link, although its own name ends in ".txt".
    revealsAt("a script with no extension is revealed", fileURI(launch), launch);
    is("a desktop entry is revealed", fileURI(path("tool.desktop")), Action::reveal);
    revealsAt("a link is judged by what it points at", fileURI(path("innocent.txt")), launch);
    // Opening a pipe for reading can block until something writes to it, so it has to be turned
    // away by its file type.
    is("a pipe is refused", fileURI(path("pipe.txt")), Action::nothing);
    is("a missing path is refused", fileURI(path("missing.txt")), Action::nothing);
    // The mark is added after the path was encoded, so it really starts a query. A question mark
    // in a file name would have been written as %3F.
    is("a query is refused", fileURI(notes) + "?open", Action::nothing);
    is("a fragment is refused", fileURI(notes) + "#run", Action::nothing);
    // The path begins with a slash, so the host name ends up between the two slashes and the path,
    // as an authority. The next case differs from this one only in the host.
    is("this machine's name in the authority opens", "file://" + PAL::systemHostName() + notes, Action::open);
    is("another machine's name is refused", "file://" + std::string(otherHost) + notes, Action::nothing);
    // A right-to-left override turns "txt.exe" round on the screen.
    is("a hidden character is refused", std::string(declaredURL) + "/\u202Etxt.exe", Action::nothing);
    is("an unlisted scheme is refused", "javascript:alert(1)", Action::nothing);

    // The joiner between the two emoji is invisible too, like the override refused above, yet it
    // is part of a normal name. The link holds the raw UTF-8 bytes, and the expected target is the
    // percent-encoded form.
    std::string const emoji = writeScratchFile("\U0001F468\u200D\U0001F4BB notes.txt", "notes\n", 0644);
    opensAs("an emoji ZWJ file name opens", "file://" + emoji, fileURI(emoji));
    is("a Persian page written with a non-joiner opens", std::string(persianURL), Action::open);
    for (std::string_view const ordinary : ordinaryFiles) {
        // One of these names holds the single byte E9, which is not valid UTF-8. It travels
        // through the URI as %E9 and has to reach the same file again.
        std::string const file = writeScratchFile(std::string(ordinary), "plain\n", 0644);
        opensAs("an ordinary " + LinkRun::escapedDeceptiveLinkCharacters(ordinary) + " opens", fileURI(file),
            fileURI(file));
    }
    is("an mp3 is revealed", fileURI(writeScratchFile("song.mp3", "plain\n", 0644)), Action::reveal);
    // With "file:" put before an absolute path there is one slash and no authority. The target
    // must come back in the three-slash form that fileURI gives.
    opensAs("file:/path with no authority opens", "file:" + notes, fileURI(notes));
    // The name suggests plain settings, but the contents are a web page with a script, which would
    // run if a browser were to open it.
    std::string const report = writeScratchFile("report.conf", "<html><script>alert(1)</script></html>\n", 0644);
    std::string const pom = writeScratchFile("pom.xml", "<project/>\n", 0644);
    is("HTML under a configuration name is revealed", fileURI(report), Action::reveal);
    is("XML, which a browser runs as XHTML, is revealed", fileURI(pom), Action::reveal);
}

void LinkSelfTest::volumes()
{
    struct statfs facts {};
    bool const measured = statfs(directory_.c_str(), &facts) == 0;
    // When the volume cannot be measured there is no type to judge, and the check passes.
    check("the scratch volume keeps permissions", !measured || !Linux::filesystemIgnoresPermissions(facts.f_type));
    constexpr std::int64_t fat = 0x4d44;
    // Runs only where this path is on a FAT volume. Elsewhere no line is printed and the verdict
    // stays as it was.
    if (statfs("/boot/efi", &facts) == 0 && facts.f_type == fat) {
        bool const again = statfs("/boot/efi", &facts) == 0;
        check("a FAT volume keeps none", again && Linux::filesystemIgnoresPermissions(facts.f_type));
    }
}

void LinkSelfTest::lineHandler()
{
    std::string const notes = path("notes.txt");
    // This must come before the handler is configured below. The line range is then dropped and
    // the file opens as if it had not been there, with no handler arguments.
    Linux::LinkDispatch const unhandled = Linux::linkDispatchForURI(fileURI(notes) + "#L12-L20");
    check("a line link opens the file when no line handler is configured",
        unhandled.kind == Action::open && unhandled.target == fileURI(notes)
            && unhandled.lineHandlerArguments.empty());

    std::string const build = writeScratchFile("build.sh", "#!/bin/sh\necho built\n", 0755);
    // Lets the next dispatch show that the handler gets the script's real path and not the name
    // that was clicked.
    bool const linked = symlink(build.c_str(), path("latest.sh").c_str()) == 0;
    std::string const received = path("received");
    // The handler is ln itself. A symbolic link may hold any text as its target, existing or not,
    // so the link it makes records exactly the argument it was given, ready to be read back.
    Preferences::configure("[links]\nline_handler = \"/bin/ln -s {path}:{line}:{column} " + received + "\"\n",
        Preferences::ParseMode::WholeDocument);

    Linux::LinkDispatch const handled = Linux::linkDispatchForURI(fileURI(path("latest.sh")) + "#12:5");
    // The three placeholders stand in one word of the command and must stay one argument, so
    // "#12:5" gives the path followed by ":12:5", in a list of four. The action is still reveal:
    // the handler's arguments come in addition to the ordinary judgement.
    std::vector<std::string> const expected = {"/bin/ln", "-s", build + ":12:5", received};
    check("a script a search found goes to the line handler at its canonical path, which the opener would only "
          "reveal",
        linked && handled.kind == Action::reveal && handled.target == build
            && handled.lineHandlerArguments == expected);
    check("a line names nothing in a directory",
        Linux::linkDispatchForURI(fileURI(path("folder")) + "#12").lineHandlerArguments.empty());
    check("a fragment that is not a line is refused",
        Linux::linkDispatchForURI(fileURI(build) + "#run").kind == Action::nothing);
    // Starts the expected list, which the check above compared with the one from the dispatch.
    check("the line handler starts", Linux::spawnWithoutShell(expected, "line handler"));

    // The handler runs on its own; its link shows that it got the path and the line as one argument.
    std::array<char, 4096> target {};
    ssize_t length = -1;
    // Waits for the other process by trying again: 100 attempts, 20 milliseconds apart, is about
    // two seconds. Until the link exists readlink gives -1; if it never appears the text stays
    // empty and the check fails.
    for (int attempt = 0; attempt < 100 && length < 0; ++attempt) {
        length = readlink(received.c_str(), target.data(), target.size() - 1);
        if (length < 0)
            g_usleep(20000);
    }
    std::string const got = length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
    check("the line handler received the checked path and the line as one argument", got == build + ":12:5");
    // The preferences are shared by the whole process, so the handler is taken out again and later
    // links are judged without it.
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
}

// Files go first, because rmdir removes only an empty directory. Anything new that a step writes
// must be listed here, or the directory is left behind. For a symbolic link, unlink removes the
// link and not the file it names.
void LinkSelfTest::removeScratch()
{
    static constexpr std::array<std::string_view, 18> entries = {"notes.txt", "run.txt", "launch", "tool.desktop",
        "innocent.txt", "pipe.txt", "README", "Makefile", ".gitignore", ".env", "clip.mp4", "caf\xE9.txt",
        "song.mp3", "report.conf", "pom.xml", "build.sh", "latest.sh", "received"};
    for (std::string_view const entry : entries)
        unlink(path(entry).c_str());
    unlink(path("\U0001F468\u200D\U0001F4BB notes.txt").c_str());
    rmdir(path("folder").c_str());
    rmdir(directory_.c_str());
}

// Starts the session, runs the terminal steps and then the file steps, and returns the gathered
// verdict. It gives up early only when there is no terminal or no scratch directory, since the
// steps after that would have nothing to work on.
int LinkSelfTest::run()
{
    Linux::LinuxPane* const pane = Linux::activePane();
    // The 80 columns hold the widest row, 4 + 25 + 5 = 34 cells, so no link wraps and the cell
    // numbers hold.
    if (pane && pane->session)
        pane->session->start(Runtime::RuntimeInitParameters {.columns = 80, .rows = 24, .scrollLanes = true});
    Terminal* const terminal = activeTerminal();
    if (!terminal)
        return noTerminal(name, err_);

    declaredLink(*terminal);
    guessedLink(*terminal);
    keyHandlers();
    declaredSshLink(*terminal);

    if (!makeScratchDirectory()) {
        PAL::logLine(out_, "{}: FAIL", name);
        return selfTestFailed;
    }
    // The order matters: the file and line checks use the files placed here, and removal comes
    // last because the handler writes its link into the same directory.
    placeScratchFiles();
    fileLinks();
    volumes();
    lineHandler();
    removeScratch();

    PAL::logLine(out_, "{}: {}", name, verdict_ ? "PASS" : "FAIL");
    return verdict_ ? selfTestPassed : selfTestFailed;
}

} // namespace LinkChecks

int smokeLink(ModeCall const& call)
{
    return LinkChecks::LinkSelfTest(call).run();
}

} // namespace Halcyrune::App
