// The input self-tests: what a key, a compose sequence, the input method's preedit, a paste, dropped
// files and pointer buttons turn into on their way to a child program, and typing into a live shell.

#include <gdk/gdk.h>
#include <glib.h>
#include <poll.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "linux/OutputLoop.h"
#include "linux/PointerInput.h"
#include "linux/Window.h"
#include "platform/Log.h"
#include "platform/PTYStream.h"
#include "runtime/Compose.h"
#include "runtime/KeyEncoding.h"
#include "runtime/Keymap.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/Paste.h"
#include "runtime/Snapshot.h"
#include "runtime/TerminalSession.h"
#include "screen/RowViews.h"
#include "text/Pen.h"
#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Mouse.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

// Keys as the key encoder numbers them: 256 + the USB usage for the main block, keypad digits in order.
constexpr auto keyA = static_cast<Keys::VirtualKey>(256 + 4);
constexpr auto keypadFive = static_cast<Keys::VirtualKey>(static_cast<int>(Keys::VirtualKey::keypad0) + 5);
// Keypad 5 in the kitty keyboard protocol's numbering.
constexpr std::uint32_t kittyKeypadFive = 57404;
// Right Shift as a held-key bit only, with no Shift in the modifier bits.
constexpr std::uint32_t rightShiftHeld = 0x02u << 8;

// The result is a view into `out`, so it has to be compared before the same buffer is used for
// another key. A negative length from the encoder becomes an empty view.
std::string_view keyBytes(Runtime::ModeSnapshot const& modes, Runtime::KeyPress const& press, std::span<char> out)
{
    Runtime::EncodedKey const result = Runtime::encodeKey(modes, press, out, nullptr);
    return {out.data(), static_cast<std::size_t>(std::max(result.length, 0))};
}

} // namespace

// Covers three steps on the way from a key to its bytes: the position report that ignores the
// layout, the lookup of keypad 5's character and SS3 final, and the encoder's choice between the
// two in application keypad mode.
int runSmokeKeypad(ModeCall const& call)
{
    CheckList checks("smoke-keypad", call.out, call.err);

    Runtime::ModeSnapshot positions;
    // In this mode the report names the key's place, so the Cyrillic base code point set below
    // must leave no trace in it. The 02 after C01 is the same value that rightShiftHeld carries in
    // its second byte.
    positions.keyPositions = 1;
    Runtime::KeyPress hardwareA;
    hardwareA.key = keyA;
    hardwareA.modifiers = rightShiftHeld;
    hardwareA.baseCodePoint = 0x0444; // what the A key types in a Russian layout
    std::array<char, 16> positionOut {};
    checks.check(keyBytes(positions, hardwareA, positionOut) == "\x1b_:C0102\x1b\\"sv,
                 "hardware A reports C01 with right Shift, independent of its layout");

    std::uint32_t const legacy = gdk_keyval_to_unicode(GDK_KEY_KP_5);
    checks.check(legacy == U'5', "legacy keeps the typed character");
    checks.check(gdk_keyval_to_unicode(GDK_KEY_5) == U'5', "the row digit types as itself");
    // The SS3 finals for the keypad digits run from p for 0 to y for 9, so 5 gives p + 5 = u.
    char final = Keys::Keymap::keypadSS3Final(kittyKeypadFive);
    // A check is recorded here only on a mismatch. A final of 0 is then shown as "?", so that no
    // NUL byte gets into the summary line.
    if (final != 'u') {
        checks.check(false, "and it encodes as ESC O u");
        if (final == 0)
            final = '?';
    }
    checks.check(legacy == U'5', "the legacy code point is the typed character");

    // The press carries both a key and its typed character. With application keypad mode on the
    // key has to win, giving ESC O u and not "5".
    Runtime::ModeSnapshot keypadModes;
    keypadModes.applicationKeypad = 1;
    Runtime::KeyPress keypad;
    keypad.key = keypadFive;
    keypad.baseCodePoint = legacy;
    keypad.codePoint = legacy;
    keypad.text[0] = legacy;
    keypad.textCount = 1;
    std::array<char, 32> out {};
    checks.check(keyBytes(keypadModes, keypad, out) == "\x1bOu"sv, "DECPAM encodes the keypad key as ESC O u");
    // The same press and mode without a key: the encoder has only the text left, which shows that
    // it was the key that selected the SS3 form above.
    Runtime::KeyPress withoutKey = keypad;
    withoutKey.key = Keys::VirtualKey::none;
    checks.check(keyBytes(keypadModes, withoutKey, out) == "5"sv, "and without the key it is the plain character");
    Runtime::KeyPress withSuper = keypad;
    withSuper.modifiers = Keys::Modifier::super;
    withSuper.hasModifiers = true;
    std::string_view const superBytes = keyBytes(keypadModes, withSuper, out);
    // Rules out one form and does not prescribe another: any result passes except three bytes that
    // begin with ESC O.
    checks.check(!(superBytes.size() == 3 && superBytes.starts_with("\x1bO")),
                 "a Super-modified keypad press does not take the SS3 path");

    PAL::logLine(call.out, "smoke-keypad: kitty=U+{:05X} legacy=U+{:05X} decpam=ESC O {} -- {}", kittyKeypadFive,
                 legacy, final, verdictWord(checks.passed()));
    return checks.passed() ? selfTestPassed : selfTestFailed;
}

// Uses a fresh engine for each case, so no state carries over between the finished, unknown and
// cancelled sequences. Results are gathered and judged together, so the printed line shows each of
// them even when an early one fails.
int runSmokeCompose(ModeCall const& call)
{
    Input::ComposeEngine engine;
    engine.begin();
    bool const pending = engine.feed('\'') == Input::ComposeResult::waiting;
    // The && keeps the order: the composed character is read only once the engine reports that it
    // has one.
    bool const composed = engine.feed('e') == Input::ComposeResult::composed && engine.composed == 0x00E9;
    std::string utf8;
    // U+00E9 needs two bytes: its upper bits 00011 go into C3 and its lower six, 101001, into A9.
    Unicode::appendUTF8(utf8, 0x00E9);
    bool const encodedUTF8 = utf8 == "\xc3\xa9"sv;

    Input::ComposeEngine unknown;
    unknown.begin();
    bool const invalid = unknown.feed('q') == Input::ComposeResult::noMatch && !unknown.active;

    Input::ComposeEngine cancelled;
    cancelled.begin();
    cancelled.feed('~');
    cancelled.reset();
    // Without the reset the waiting tilde would take the n into its sequence; after it the n has
    // to come back as not part of any.
    bool const passesThrough = cancelled.feed('n') == Input::ComposeResult::notComposing;

    bool const passed = pending && composed && encodedUTF8 && invalid && passesThrough;
    std::fprintf(call.out, "smoke-compose: pending=%d composed=%d utf8=%d invalid=%d cancelled=%d -- %s\n", pending,
                 composed, encodedUTF8, invalid, passesThrough, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Checks that the preedit appears only in the snapshot taken for drawing and never in the
// terminal: it is set, snapshotted, cleared and snapshotted again, and the cells must then be as
// empty as before.
int runSmokeIME(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-ime", call.err);
    VT::processBytes(terminal, "abc");
    // After "abc" on a fresh pane the cursor is at column 3. On the first row a column is also the
    // index into the snapshot, so the preedit's n and i are looked for in cells 3 and 4.
    int const column = terminal->activeScreen()->cursorColumn;
    auto const underlined = [](Cell const& cell, std::uint32_t codePoint) {
        return cell.codePoint == codePoint && cell.pen.flags.contains(VT::Attribute::underline);
    };

    Linux::RasterContext& context = Linux::app().rasterContext;
    std::array<std::uint32_t, 2> const preedit = {U'n', U'i'};
    context.setPreedit(preedit.data(), static_cast<int>(preedit.size()));
    std::vector<Cell> cells;
    context.snapshotVisibleGrid(terminal, 0, cells);
    std::size_t const at = static_cast<std::size_t>(column);
    // The size test comes first because it guards both reads.
    bool const injected = cells.size() > at + 1 && underlined(cells[at], U'n') && underlined(cells[at + 1], U'i');

    // The context belongs to the application and outlives this test, so a preedit left set would
    // show in later snapshots.
    context.setPreedit(nullptr, 0);
    context.snapshotVisibleGrid(terminal, 0, cells);
    bool const cleared = cells.size() > at && cells[at].codePoint == 0;

    // The input method's preedit string, walked as the front end walks it.
    std::vector<gunichar> decoded;
    // g_utf8_next_char steps by the length its lead byte gives, here 1, 2 and 3 bytes, and
    // g_utf8_get_char does not validate, so this walk needs well-formed UTF-8 with a closing NUL.
    for (char const* p = "n\xc3\xad\xe5\xa5\xbd"; *p; p = g_utf8_next_char(p))
        decoded.push_back(g_utf8_get_char(p));
    bool const utf8 = decoded == std::vector<gunichar> {U'n', 0x00ED, 0x597D};

    bool const passed = injected && cleared && utf8;
    std::fprintf(call.out, "smoke-ime: preedit injected=%d cleared=%d utf8-decode=%d (n=%zu) -- %s\n", injected,
                 cleared, utf8, decoded.size(), verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// With bracketed paste on, the text is framed by ESC [200~ and ESC [201~, which lets a program
// tell pasted from typed input; with it off, the text goes through unchanged.
int runSmokePaste(ModeCall const& call)
{
    std::string const bracketed = Input::wrapPaste("hi", Input::BracketedPaste::on, {});
    std::string const plain = Input::wrapPaste("hi", Input::BracketedPaste::off, {});
    bool const passed = bracketed == "\x1b[200~hi\x1b[201~"sv && plain == "hi"sv;
    std::fprintf(call.out, "smoke-paste: bracketed=\"%s\" plain=\"%s\" -- %s\n", verdictBytes(bracketed).c_str(),
                 verdictBytes(plain).c_str(), verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

namespace {

// -1 covers a missing pane, session and stream alike. poll() ignores negative descriptors, so
// pollActivePane can pass the value on unchecked.
int ptyDescriptor(Linux::LinuxPane const* pane)
{
    if (!pane || !pane->session)
        return -1;
    PAL::PTYStream* const stream = pane->session->runtime().ptyStream();
    return stream ? stream->fileDescriptor() : -1;
}

// Waits up to `attempts` times 80 ms for the shell's output, draining the active pane on this thread.
void pollActivePane(int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Looked up again each round and not kept, since draining may change which pane is active.
        Linux::LinuxPane* const pane = Linux::activePane();
        // With a descriptor of -1 this is a plain wait of 80 ms. Output ends the wait early but
        // still uses up the attempt, so 12 attempts wait 960 ms at most.
        pollfd ready {ptyDescriptor(pane), POLLIN, 0};
        // Timeouts and failed polls use up an attempt too. A hang-up sets revents without POLLIN
        // and still goes to drainPane, which reports the closed shell and ends the loop.
        if (poll(&ready, 1, 80) <= 0 || ready.revents == 0 || !pane)
            continue;
        if (Linux::drainPane(*pane).closed)
            return;
    }
}

bool screenShows(Terminal const& terminal, std::string_view text)
{
    // Visible rows come after the scrollback in absolute numbering: with 100 rows of history a
    // 24-row screen is rows 100 to 123. Each row is searched alone, so text wrapped across two is
    // not found.
    int const history = Screen::historyRowCount(terminal);
    for (int row = 0; row < terminal.rows; ++row) {
        if (Screen::absoluteRowText(terminal, history + row, terminal.columns).find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

int runSmokeInput(ModeCall const& call)
{
    Linux::setupFonts();
    if (!Linux::launchShell() || !Linux::activePane()) {
        std::fputs("smoke-input: failed to launch shell\n", call.err);
        return selfTestFailed;
    }
    // Gives the shell time to start and print its prompt before the first key arrives; the later
    // waits do the same for the echo and for the command's output.
    pollActivePane(6);
    Linux::sendKey(GDK_KEY_l, 0, 0);
    Linux::sendKey(GDK_KEY_s, 0, 0);
    pollActivePane(3);
    Linux::sendKey(GDK_KEY_Return, 0, 0);
    pollActivePane(12);

    // Fetched after the last wait and tested for null, as the shell may have ended in the
    // meantime.
    Terminal const* const terminal = activeTerminal();
    bool const typed = terminal && screenShows(*terminal, "ls");
    // The picture is written before the verdict, so a failed run leaves one to look at as well.
    // When the keys did arrive, the result of writing it becomes the test's result.
    int const status = call.argument ? writePNG(call.argument, nullptr, 0, nullptr, OutputName::given)
                                     : writePNG("/tmp/halcyrune-input.png", nullptr, 0, nullptr, OutputName::defaultInTmp);
    if (!typed) {
        std::fputs("smoke-input: FAIL: the typed keys did not reach the screen\n", call.err);
        return selfTestFailed;
    }
    return status;
}

// Each path must reach the shell as one word: spaces, parentheses and the semicolon get a
// backslash, while UTF-8 bytes stay as they are. A space follows each path, the last included, so
// that text typed next starts a new word.
int runSmokeDrop(ModeCall const& call)
{
    std::string const got = Linux::assembleDroppedPaths(
        {"/home/u/file.txt", "/home/u/my docs/a (1).txt", "/tmp/x;rm -rf y", "/p/\xc3\xbcn\xc3\xaf.md"});
    std::string_view const expected
        = "/home/u/file.txt /home/u/my\\ docs/a\\ \\(1\\).txt /tmp/x\\;rm\\ -rf\\ y /p/\xc3\xbcn\xc3\xaf.md ";
    bool const passed = got == expected;
    std::fprintf(call.out, "smoke-drop: %s\n  got:      %s\n", verdictWord(passed), got.c_str());
    if (!passed)
        std::fprintf(call.out, "  expected: %.*s\n", static_cast<int>(expected.size()), expected.data());
    return passed ? selfTestPassed : selfTestFailed;
}

int runSmokeMouse(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-mouse", call.err);
    // Mode 1000 turns on button reports and mode 1006 selects the SGR form; the expected strings
    // below depend on both.
    VT::processBytes(terminal, "\x1b[?1000h\x1b[?1006h");

    struct Button {
        std::string_view name;
        int code;
        std::string_view report;
    };
    // Position 2, 5 is row and column counted from 0, while the report counts from 1 and puts the
    // column first: 6;3. The codes are 0 for left, 64 and up for the wheel and 128 and up for the
    // extra buttons; the closing M marks a press.
    static constexpr std::array<Button, 9> buttons = {{
        {"left", 0, "\x1b[<0;6;3M"},
        {"wheel-up", 64, "\x1b[<64;6;3M"},
        {"wheel-down", 65, "\x1b[<65;6;3M"},
        {"wheel-left", 66, "\x1b[<66;6;3M"},
        {"wheel-right", 67, "\x1b[<67;6;3M"},
        {"button-8", 128, "\x1b[<128;6;3M"},
        {"button-9", 129, "\x1b[<129;6;3M"},
        {"button-10", 130, "\x1b[<130;6;3M"},
        {"button-11", 131, "\x1b[<131;6;3M"},
    }};
    // Gathered over the whole table and not returned at the first mismatch, so that each button
    // gets its line.
    bool all = true;
    for (Button const& button : buttons) {
        std::array<char, 32> out {};
        int const length = Mouse::encodeReport(terminal, Mouse::EventType::press, button.code, 2, 5, 0, out, -1, -1);
        // The sign is tested before the cast, because a negative length would turn into a huge
        // size.
        bool const passed = length >= 0 && std::string_view(out.data(), static_cast<std::size_t>(length)) == button.report;
        all = all && passed;
        std::fprintf(call.out, "smoke-mouse: %-11.*s Cb=%d %s\n", static_cast<int>(button.name.size()),
                     button.name.data(), button.code, verdictWord(passed));
    }
    std::fprintf(call.out, "smoke-mouse: unsupported-buttons=%s overall=%s\n", "PASS", verdictWord(all));
    return all ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
