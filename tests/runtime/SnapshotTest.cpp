/*
 * Checks the snapshot a runtime publishes for its readers: its defaults, how it follows the
 * terminal, and that concurrent readers get whole copies. Bytes parsed straight into a fixture's
 * terminal stay invisible to readers until republishSnapshot runs, while a drain pass publishes by
 * itself. The mode and status tests build a new fixture for each case, so one case can't colour
 * the next. The tearing test skips the terminal and publishes numbered snapshots whose fields can
 * be checked against each other.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "codec/Base64.h"
#include "runtime/ProgramIcons.h"
#include "runtime/Snapshot.h"
#include "vt/BytePipeline.h"

#include <functional>
#include <thread>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::ModeSnapshot;
using Runtime::RuntimeSnapshot;
using Runtime::TerminalRuntime;

// The runtime is never initialised, so these are the values a reader meets if it asks too early.
// They have to be usable as they stand, because a reader gets no other sign that nothing was
// published.
TEST(RuntimeSnapshot, ASnapshotReadBeforeInitHoldsTheDefaults)
{
    TerminalRuntime runtime;
    const RuntimeSnapshot snapshot = runtime.readSnapshot();
    // Minus one, since 0 would name the first match.
    EXPECT_EQ(snapshot.search.activeOrdinal, -1);
    EXPECT_EQ(snapshot.search.revealOffset, -1);
    EXPECT_EQ(snapshot.search.generation, 0u);
    EXPECT_EQ(snapshot.search.matchCount, 0);
    // 255 stands for no status; real urgencies start at 0, the most urgent, so a default of 0
    // would look like an error.
    EXPECT_EQ(snapshot.statusUrgency, 255);
    EXPECT_EQ(snapshot.statusExtra, 255);
    EXPECT_EQ(snapshot.rows, 0);
    EXPECT_EQ(snapshot.columns, 0);
    EXPECT_EQ(snapshot.gridGeneration, 0u);
    EXPECT_FALSE(snapshot.cursorVisible);
    EXPECT_FALSE(snapshot.statusColorSet);
    EXPECT_EQ(snapshot.statusKind, 0);
    EXPECT_EQ(snapshot.activityLabelLength, 0);

    const ModeSnapshot& modes = snapshot.modes;
    EXPECT_EQ(modes.keyReportMask, 0x30);
    // These modes start switched on, so a zero-filled snapshot would give wrong key handling
    // before the first publication.
    EXPECT_EQ(modes.numLockModifiers, 1);
    EXPECT_EQ(modes.sendReceive, 1);
    EXPECT_EQ(modes.autoRepeat, 1);
    EXPECT_EQ(modes.metaSendsEscape, 1);
    EXPECT_EQ(modes.mode77096, 1);
    EXPECT_EQ(modes.scrollbarShown, 1);
    EXPECT_EQ(modes.cursorKeys, 0);
    EXPECT_EQ(modes.keySuppressMask, 0);
    EXPECT_EQ(modes.bracketedPaste, 0);
    EXPECT_EQ(modes.modifyKeys, (std::array<std::uint8_t, 8> {}));
    EXPECT_EQ(modes.userDefinedKeyCount, 0u);
}

TEST(RuntimeSnapshot, InitPublishesTheTerminal)
{
    RuntimeFixture fixture(100, 30);
    const RuntimeSnapshot snapshot = fixture.runtime.readSnapshot();
    EXPECT_EQ(snapshot.columns, 100);
    EXPECT_EQ(snapshot.rows, 30);
    EXPECT_TRUE(snapshot.cursorVisible);
    EXPECT_EQ(snapshot.gridGeneration, 0u);
    // A fresh terminal's modes are the defaults a snapshot starts with.
    EXPECT_EQ(snapshot.modes.sendReceive, 1);
    EXPECT_EQ(snapshot.modes.keyReportMask, 0x30);
}

// Each case feeds one sequence to a fresh terminal and reads back one field. Modes that default to
// 1, such as autoRepeat, are tested by resetting them, because setting them would pass even if the
// sequence were ignored.
TEST(RuntimeSnapshot, ModesFollowTheTerminal)
{
    struct Case {
        const char* bytes;
        // Returns int so that fields of different types fit one table.
        std::function<int(const ModeSnapshot&)> field;
        int expected;
    };
    // The index in modifyKeys and formatKeys is the resource number from the sequence: >1;3m
    // stores 3 at index 1. Kitty flags are kept per screen, so the case that enters the alternate
    // screen first must find its 3 in kittyFlagsAlternate.
    const Case cases[] = {
        {"\x1b[?1h", [](const ModeSnapshot& m) { return m.cursorKeys; }, 1},
        {"\x1b[?66h", [](const ModeSnapshot& m) { return m.applicationKeypad; }, 1},
        {"\x1b[?81h", [](const ModeSnapshot& m) { return m.keyPositions; }, 1},
        {"\x1b[?1035l", [](const ModeSnapshot& m) { return m.numLockModifiers; }, 0},
        {"\x1b[?1052h", [](const ModeSnapshot& m) { return int(m.keyboardType); }, 3},
        {"\x1b[?1061h", [](const ModeSnapshot& m) { return int(m.keyboardType); }, 6},
        {"\x1b[?2004h", [](const ModeSnapshot& m) { return m.bracketedPaste; }, 1},
        {"\x1b[?5522h", [](const ModeSnapshot& m) { return m.pasteNotifications; }, 1},
        {"\x1b[12l", [](const ModeSnapshot& m) { return m.sendReceive; }, 0},
        {"\x1b[20h", [](const ModeSnapshot& m) { return m.newLine; }, 1},
        {"\x1b[?8l", [](const ModeSnapshot& m) { return m.autoRepeat; }, 0},
        {"\x1b[?1036l", [](const ModeSnapshot& m) { return m.metaSendsEscape; }, 0},
        {"\x1b[?1039h", [](const ModeSnapshot& m) { return m.altSendsEscape; }, 1},
        {"\x1b[?1034h", [](const ModeSnapshot& m) { return m.metaSetsEighthBit; }, 1},
        {"\x1b[?1037h", [](const ModeSnapshot& m) { return m.deleteSendsDEL; }, 1},
        {"\x1b[?1049h", [](const ModeSnapshot& m) { return m.alternateScreen; }, 1},
        {"\x1b[?30l", [](const ModeSnapshot& m) { return m.scrollbarShown; }, 0},
        {"\x1b[?7402h", [](const ModeSnapshot& m) { return m.fullscreenContent; }, 1},
        {"\x1b[?2l", [](const ModeSnapshot& m) { return m.vt52; }, 1},
        {"\x1b G", [](const ModeSnapshot& m) { return m.eightBitControls; }, 1},
        {"\x1b[>1;3m", [](const ModeSnapshot& m) { return m.modifyKeys[1]; }, 3},
        {"\x1b[>4;1f", [](const ModeSnapshot& m) { return m.formatKeys[4]; }, 1},
        {"\x1b[>5u", [](const ModeSnapshot& m) { return m.kittyFlagsPrimary; }, 5},
        {"\x1b[?1049h\x1b[>3u", [](const ModeSnapshot& m) { return m.kittyFlagsAlternate; }, 3},
        // XTSETTCAP naming "linux" (hexadecimal).
        {"\x1bP+p6C696E7578\x1b\\", [](const ModeSnapshot& m) { return m.linuxConsoleKeys; }, 1},
    };
    for (const Case& c : cases) {
        RuntimeFixture fixture;
        VT::processBytes(&fixture.terminal(), c.bytes);
        // Without this the reader would still get the snapshot published when the fixture was set
        // up.
        fixture.runtime.republishSnapshot();
        // PrintToString escapes the control bytes, so a failure names its sequence without sending
        // it to the developer's terminal.
        EXPECT_EQ(c.field(fixture.runtime.readSnapshot().modes), c.expected) << testing::PrintToString(c.bytes);
    }
}

TEST(RuntimeSnapshot, HistoryAndAlternateScrollFollowTheActiveScreen)
{
    RuntimeFixture fixture(80, 24);
    Terminal& terminal = fixture.terminal();
    // On 24 rows the first 23 line feeds bring the cursor to the bottom and the other 17 scroll,
    // so there is history to count.
    for (int line = 0; line < 40; ++line)
        VT::processBytes(&terminal, "line\r\n");
    VT::processBytes(&terminal, "\x1b[?1007h");
    fixture.runtime.republishSnapshot();
    const RuntimeSnapshot primary = fixture.runtime.readSnapshot();
    EXPECT_GT(primary.historyRows, 0u);
    EXPECT_EQ(primary.historyRowsVisible, primary.historyRows);
    EXPECT_FALSE(primary.alternateScroll) << "mode 1007 acts only on the alternate screen";

    VT::processBytes(&terminal, "\x1b[?1049h");
    fixture.runtime.republishSnapshot();
    const RuntimeSnapshot alternate = fixture.runtime.readSnapshot();
    // The primary screen keeps its history while the alternate one is shown. Just the visible
    // count drops to 0, so a reader has to choose between the two.
    EXPECT_EQ(alternate.historyRows, primary.historyRows);
    EXPECT_EQ(alternate.historyRowsVisible, 0u);
    // Mode 1007 was set back on the primary screen; entering the alternate one is what makes it
    // count.
    EXPECT_TRUE(alternate.alternateScroll);

    VT::processBytes(&terminal, "\x1b[?1007l");
    fixture.runtime.republishSnapshot();
    EXPECT_FALSE(fixture.runtime.readSnapshot().alternateScroll);
}

// The key table is published apart from the snapshot, with a counter of its own. The snapshot
// carries the number of keys, which tells a reader whether the table is worth fetching.
TEST(RuntimeSnapshot, TheKeyTableIsPublishedOnlyWhenTheTerminalHasOne)
{
    RuntimeFixture fixture;
    const std::uint64_t before = fixture.runtime.publishedKeys.counter();
    fixture.runtime.republishSnapshot();
    EXPECT_EQ(fixture.runtime.readSnapshot().modes.userDefinedKeyCount, 0u);
    // An unchanged counter shows that republishing without a table skips that copy altogether.
    EXPECT_EQ(fixture.runtime.publishedKeys.counter(), before);
    EXPECT_EQ(fixture.runtime.readUserDefinedKeys().count, 0u);

    auto keys = std::make_unique<VT::UserDefinedKeys>();
    keys->count = 2;
    keys->entries[0].key = 17;
    // The length decides how much of the text array counts; the rest is padding and there is no
    // terminator to look for.
    keys->entries[0].length = 3;
    keys->entries[0].text = {'a', 'b', 'c'};
    keys->entries[1].key = 28;
    keys->entries[1].length = 1;
    keys->entries[1].text = {'z'};
    fixture.terminal().userDefinedKeys = std::move(keys);
    fixture.runtime.republishSnapshot();
    EXPECT_EQ(fixture.runtime.readSnapshot().modes.userDefinedKeyCount, 2u);
    const VT::UserDefinedKeys published = fixture.runtime.readUserDefinedKeys();
    EXPECT_EQ(published.count, 2u);
    EXPECT_EQ(published.entries[0].key, 17);
    // Built from exactly the three bytes the entry's length gives.
    EXPECT_EQ(std::string(published.entries[0].text.begin(), published.entries[0].text.begin() + 3), "abc");
    EXPECT_EQ(published.entries[1].key, 28);
    EXPECT_EQ(published.entries[1].text[0], 'z');
}

// One thread publishes 20000 snapshots while three others copy them without pause. Two things are
// counted: copies that mix two publications, and copies older than one the same reader has already
// seen.
TEST(RuntimeSnapshot, ReadersAlwaysCopyOneWholePublishedSnapshot)
{
    TerminalRuntime runtime;
    constexpr std::uint32_t publications = 20000;
    std::atomic<bool> done {false};

    // Every field of a publication derives from its number, so a torn copy shows.
    const auto make = [](std::uint32_t n) {
        RuntimeSnapshot snapshot;
        snapshot.gridGeneration = n;
        snapshot.rows = static_cast<std::int32_t>(n * 3);
        snapshot.columns = static_cast<std::int32_t>(n * 7);
        snapshot.historyLineCount = std::uint64_t {n} << 20;
        // The derivations differ in sign, width and factor, so fields from two different numbers
        // are very unlikely to agree by accident.
        snapshot.search.matchCount = -static_cast<std::int64_t>(n);
        // The label changes with each number and repeats after 26, so a copy torn inside the array
        // between neighbouring publications shows two letters.
        snapshot.activityLabel.fill(static_cast<char>('a' + n % 26));
        snapshot.linkColor = {float(n), float(n) + 1, float(n) + 2};
        snapshot.titleGeneration = ~n;
        return snapshot;
    };
    // Takes the number from the copy itself and recomputes the other fields from it, so it needs
    // no knowledge of which publication the reader caught.
    const auto whole = [](const RuntimeSnapshot& s) {
        const std::uint32_t n = s.gridGeneration;
        const char label = static_cast<char>('a' + n % 26);
        return s.rows == static_cast<std::int32_t>(n * 3) && s.columns == static_cast<std::int32_t>(n * 7)
            && s.historyLineCount == std::uint64_t {n} << 20 && s.search.matchCount == -static_cast<std::int64_t>(n)
            && std::all_of(s.activityLabel.begin(), s.activityLabel.end(), [&](char c) { return c == label; })
            && s.linkColor[2] == float(n) + 2 && s.titleGeneration == ~n;
    };

    std::atomic<int> torn {0};
    std::atomic<int> backwards {0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            std::uint32_t last = 0;
            while (!done.load()) {
                const RuntimeSnapshot copy = runtime.readSnapshot();
                // The default snapshot wasn't built by make, so whole() can't judge it.
                // Publications start at 1, which keeps generation 0 free to mark it.
                if (copy.gridGeneration == 0 && copy.rows == 0)
                    continue; // the snapshot before the first publication
                if (!whole(copy))
                    ++torn;
                // Seeing the same number twice is fine, since a reader may be faster than the
                // writer; a smaller one means that an old snapshot came back.
                if (copy.gridGeneration < last)
                    ++backwards;
                last = copy.gridGeneration;
            }
        });
    }
    for (std::uint32_t n = 1; n <= publications; ++n)
        runtime.publishReads(make(n), nullptr);
    // Set after the last publication, so the readers keep copying during the whole run.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    // The readers are joined and the writer is done, so this copy has to be the last publication,
    // number 20000.
    EXPECT_TRUE(whole(runtime.readSnapshot()));
    EXPECT_EQ(runtime.readSnapshot().gridGeneration, publications);
}

TEST(RuntimeSnapshot, ADrainedPassPublishesWhatItParsed)
{
    RuntimeFixture fixture(80, 24);
    // The script holds mode changes, a cursor move and a printed character in one piece, so a
    // single pass has to publish their combined effect.
    adoptScript(fixture.runtime, {ScriptedStream::Step::data("\x1b[?2004h\x1b[?1049h\x1b[5;7Hx")});
    const Runtime::DrainOutcome outcome = fixture.runtime.drainAvailable(fixture.host);
    // The checks below rest on the pass having parsed the bytes, so the test stops here if it
    // didn't.
    ASSERT_TRUE(outcome.drained);
    // The outcome carries the modes too, and they must agree with the snapshot read below.
    EXPECT_EQ(outcome.modes.bracketedPaste, 1);
    EXPECT_EQ(outcome.modes.alternateScreen, 1);
    const RuntimeSnapshot snapshot = fixture.runtime.readSnapshot();
    EXPECT_EQ(snapshot.modes.bracketedPaste, 1);
    EXPECT_EQ(snapshot.modes.alternateScreen, 1);
    EXPECT_EQ(snapshot.cursorRow, 4);
    // CSI 5;7H counts from 1 and puts the cursor at row 4, column 6 counted from 0; printing the x
    // moves it on to column 7.
    EXPECT_EQ(snapshot.cursorColumn, 7);
    // Nothing is left waiting to be published once the pass has ended.
    EXPECT_FALSE(fixture.runtime.snapshotDeferred);
}

namespace {

// The snapshot after the terminal read the given OSC 7501 status reports.
RuntimeSnapshot snapshotAfterStatuses(std::initializer_list<std::string_view> payloads)
{
    RuntimeFixture fixture;
    for (std::string_view payload : payloads)
        VT::processBytes(&fixture.terminal(), "\x1b]7501;" + std::string(payload) + "\x1b\\");
    fixture.runtime.republishSnapshot();
    return fixture.runtime.readSnapshot();
}

std::string base64(std::string_view text)
{
    // Base64 makes four characters from each started group of three bytes, so the nine of
    // "Compiling" need 12. The string gets its full size first because the encoder writes into it.
    std::string encoded(4 * ((text.size() + 2) / 3), '\0');
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_TRUE(Codec::base64Encode(bytes, encoded));
    return encoded;
}

} // namespace

// Both programs report, but working has urgency 4 and idle 5, and the lower number wins. Label,
// icon, progress and colour therefore come from make, although git reported first.
TEST(RuntimeSnapshot, TheMostUrgentStatusLabelsTheTab)
{
    const RuntimeSnapshot snapshot =
        snapshotAfterStatuses({"id=a:state=idle:app=git", "id=b:state=working:app=make:progress=42:title=" + base64("Compiling")});
    const std::string label(snapshot.activityLabel.data(), snapshot.activityLabelLength);
    // The parts in order: application, state, progress, then a dash and the decoded title.
    EXPECT_EQ(label, "make: Working 42% \xE2\x80\x94 Compiling");
    EXPECT_EQ(snapshot.activityTextHash, 0x15C72769u);
    EXPECT_EQ(snapshot.statusKind, 3);
    EXPECT_EQ(snapshot.statusExtra, 42);
    EXPECT_EQ(snapshot.statusUrgency, 4);
    EXPECT_EQ(snapshot.programIcon, static_cast<std::uint8_t>(Runtime::ProgramIconGroup::build));
    ASSERT_TRUE(snapshot.statusColorSet);
    EXPECT_EQ(snapshot.statusColor, (std::array<std::uint8_t, 3> {0x00, 0x00, 0xEE})); // the palette's blue
}

// Urgency runs from 0 for an error to 5 for idle. The blocked case with progress=7 still expects
// 255 in extra, the value for no progress, whereas a working program's 42 got through in the test
// above. For idle the colour is (229 + 127) / 2 = 178, which is B2.
TEST(RuntimeSnapshot, StatusKindsDetailsAndColours)
{
    using Colour = std::array<std::uint8_t, 3>;
    struct Case {
        const char* payload;
        std::uint8_t kind, detail, urgency, extra;
        Colour colour;
    };
    // Idle and unknown states take the rounded-up middle of white (E5) and grey (7F).
    const Case cases[] = {
        {"state=idle", 1, 0, 5, 255, {0xB2, 0xB2, 0xB2}},
        {"state=working", 3, 0, 4, 255, {0x00, 0x00, 0xEE}},
        {"state=done", 4, 0, 3, 255, {0x00, 0xCD, 0x00}},
        {"state=blocked:kind=question", 6, 2, 1, 255, {0xCD, 0xCD, 0x00}},
        {"state=blocked:kind=auth:progress=7", 6, 3, 1, 255, {0xCD, 0xCD, 0x00}},
        {"state=error", 7, 0, 0, 255, {0xCD, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const RuntimeSnapshot snapshot = snapshotAfterStatuses({c.payload});
        EXPECT_EQ(snapshot.statusKind, c.kind) << c.payload;
        EXPECT_EQ(snapshot.statusDetail, c.detail) << c.payload;
        EXPECT_EQ(snapshot.statusUrgency, c.urgency) << c.payload;
        EXPECT_EQ(snapshot.statusExtra, c.extra) << c.payload;
        EXPECT_TRUE(snapshot.statusColorSet) << c.payload;
        EXPECT_EQ(snapshot.statusColor, c.colour) << c.payload;
    }

    // Without a status the tab colour a program set stands; without either there is none.
    RuntimeFixture fixture;
    // Each sequence sets one colour component. Green is never sent and stays 0, so red 255 and
    // blue 16 give FF 00 10.
    VT::processBytes(&fixture.terminal(), "\x1b]6;1;bg;red;brightness;255\x07\x1b]6;1;bg;blue;brightness;16\x07");
    fixture.runtime.republishSnapshot();
    RuntimeSnapshot snapshot = fixture.runtime.readSnapshot();
    EXPECT_TRUE(snapshot.statusColorSet);
    EXPECT_EQ(snapshot.statusColor, (Colour {0xFF, 0x00, 0x10}));
    // The tab is coloured, yet the urgency still says no status, so a reader can tell a chosen
    // colour from a reported state.
    EXPECT_EQ(snapshot.statusUrgency, 255);
    EXPECT_EQ(snapshot.statusKind, 0);
    snapshot = snapshotAfterStatuses({});
    EXPECT_FALSE(snapshot.statusColorSet);
    EXPECT_EQ(snapshot.activityTextHash, 0u);
    EXPECT_EQ(snapshot.programIcon, 0);
}

TEST(RuntimeSnapshot, ALongActivityLabelIsCutBetweenCharacters)
{
    // "x: Done — " takes 12 bytes; the euro sign then covers bytes 46 to 48 of a 60-byte label.
    const std::string title = std::string(34, 'a') + "\xE2\x82\xAC" + std::string(11, 'b');
    // The title has 34 + 3 + 11 = 48 bytes, which with the 12 before it makes the 60.
    const RuntimeSnapshot snapshot = snapshotAfterStatuses({"state=done:app=x:title=" + base64(title)});
    const std::string label(snapshot.activityLabel.data(), snapshot.activityLabelLength);
    // The label ends after byte 45. The euro sign doesn't fit whole, so it is dropped whole;
    // keeping its first bytes would leave invalid UTF-8 at the end of the tab's text.
    EXPECT_EQ(label, "x: Done \xE2\x80\x94 " + std::string(34, 'a'));
    // The hash covers the whole text.
    EXPECT_NE(snapshot.activityTextHash, snapshotAfterStatuses({"state=done:app=x:title=" + base64(title + "c")}).activityTextHash);
}

// Names are matched without regard to case and with a trailing .exe removed, so "Git.EXE" counts
// as git and ".exe" is left with no name. The match is on the whole name: "mak" is not make. In
// the last check the error from t/x is the more urgent status but names no application, so the
// icon follows pytest from its parent t.
TEST(RuntimeSnapshot, ProgramIconsByApplicationName)
{
    using Runtime::ProgramIconGroup;
    using Runtime::programIconGroup;
    EXPECT_EQ(programIconGroup("make"), ProgramIconGroup::build);
    EXPECT_EQ(programIconGroup("Git.EXE"), ProgramIconGroup::versionControl);
    EXPECT_EQ(programIconGroup("NVIM"), ProgramIconGroup::editor);
    EXPECT_EQ(programIconGroup(".exe"), ProgramIconGroup::none);
    EXPECT_EQ(programIconGroup("mak"), ProgramIconGroup::none);
    EXPECT_EQ(programIconGroup(""), ProgramIconGroup::none);
    // The application of a status without one is its parent's.
    EXPECT_EQ(snapshotAfterStatuses({"id=t:state=idle:app=pytest", "id=t/x:state=error"}).programIcon,
              static_cast<std::uint8_t>(ProgramIconGroup::tests));
}
