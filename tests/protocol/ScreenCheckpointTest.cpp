/*
 * Checks that a terminal's screen survives being written as a checkpoint and read back into
 * another terminal. A test feeds escape sequences to a terminal, has a publisher capture it, and
 * asks that publisher for a checkpoint or an update, together with the baseline the next update
 * starts from. The bytes are then read as an image and compared with the publisher's sections and
 * row records, or applied to a replica that is captured in turn. Every change to a terminal needs
 * a new capture before the next checkpoint or update, since the publisher's sections and rows are
 * those of its last capture.
 */
#include <gtest/gtest.h>

#include "CheckpointInputs.h"
#include "ProtocolFixtures.h"
#include "RecordedSessions.h"
#include "media/MediaServices.h"
#include "media/RichTextBlocks.h"
#include "media/RichTextTerminal.h"
#include "osc/Dispatch.h"
#include "protocol/ContentHashes.h"
#include "protocol/ScreenPublisher.h"
#include "vt/Resize.h"
#include "vt/TestTerminal.h"

#include <algorithm>
#include <cstring>

// Screen checkpoints: what the publisher captures and re-encodes, the checkpoint's fixed fields, the
// round trip through a replica terminal, and the checkpoints a replica refuses.

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::AttachmentBaseline;
using Protocol::Sync::CheckpointImage;
using Protocol::Sync::ScreenPublisher;
using Protocol::Sync::Section;

// Uses a new publisher for each call, so pen and cluster indexes start afresh and nothing depends
// on earlier captures. Two terminals can then be compared byte for byte, apart from the record
// value in the first eight bytes. The checks are EXPECT because ASSERT returns without a value,
// which a function returning Bytes cannot do; after a failure the caller gets whatever is in out.
Bytes checkpointOf(Terminal& terminal, std::uint64_t recordValue = 7)
{
    ScreenPublisher publisher;
    AttachmentBaseline baseline;
    Bytes out;
    EXPECT_TRUE(publisher.capture(terminal));
    EXPECT_TRUE(publisher.checkpoint(terminal, recordValue, out, baseline));
    return out;
}

// Takes two digits per byte and steps over spaces between pairs, so "1800 5000 01" becomes 18 00
// 50 00 01. A single digit left at the end is dropped, and text that does not start as a
// hexadecimal number makes std::stoi throw.
Bytes fromHex(std::string_view hex)
{
    Bytes bytes;
    for (std::size_t k = 0; k + 1 < hex.size();) {
        if (hex[k] == ' ') {
            ++k;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
        k += 2;
    }
    return bytes;
}

std::string dcs(std::string_view body) { return "\x1bP" + std::string(body) + "\x1b\\"; }
std::string osc(std::string_view body) { return "\x1b]" + std::string(body) + "\x1b\\"; }

std::string titleStacksOf(const Terminal& t)
{
    std::string text;
    for (const auto* stack : {t.titles.stackWindow, t.titles.stackIcon})
        for (int k = 0; k < VT::Titles::stackSlots; ++k)
            text.append(stack[k].view()).push_back('|');
    return text;
}

// Which parts of two checkpoints differ, for a failure's message.
std::string differenceOf(const Bytes& a, const Bytes& b)
{
    CheckpointImage imageA, imageB;
    if (!Protocol::Sync::readCheckpoint(a, imageA) || !Protocol::Sync::readCheckpoint(b, imageB))
        return " (unreadable)";
    std::string parts;
    for (int k = 0; k < Protocol::Sync::sectionCount; ++k)
        if (!std::ranges::equal(imageA.sections[k], imageB.sections[k]))
            parts += " section " + std::to_string(k) + ": " + hexOf(imageA.sections[k]) + " / " + hexOf(imageB.sections[k]);
    // The screen number follows the checkpoint's order, in which the active screen comes first.
    // While the alternate screen is active, "row 0/3" is therefore the fourth row of the alternate
    // screen.
    for (int screen = 0; screen < 2; ++screen)
        for (std::size_t row = 0; row < imageA.rowRecords[screen].size(); ++row)
            if (!std::ranges::equal(imageA.rowRecords[screen][row], imageB.rowRecords[screen][row]))
                parts += " row " + std::to_string(screen) + "/" + std::to_string(row);
    if (!std::ranges::equal(imageA.facts, imageB.facts))
        parts += " facts";
    return parts;
}

// Applies A's checkpoint to a fresh 80 x 24 terminal B: B's checkpoint must equal A's after the record
// value, and what a user sees of B must be A's.
void expectRoundTrip(Terminal& a, const std::string& what)
{
    const Bytes fromA = checkpointOf(a, 1);
    Testing::TestTerminal b(OSC::services(), 24, 80);
    ASSERT_TRUE(Protocol::Sync::applyCheckpoint(*b, fromA)) << what;
    const Bytes fromB = checkpointOf(*b, 2);
    // Sizes are asserted first because the std::equal below is given no end for its second range
    // and would read past a shorter one.
    ASSERT_EQ(fromA.size(), fromB.size()) << what;
    EXPECT_TRUE(std::equal(fromA.begin() + 8, fromA.end(), fromB.begin() + 8)) << what << differenceOf(fromA, fromB);
    EXPECT_EQ(b->rows, a.rows) << what;
    EXPECT_EQ(b->columns, a.columns) << what;
    EXPECT_EQ(b->activeScreenIndex, a.activeScreenIndex) << what;
    for (int screen = 0; screen < 2; ++screen) {
        EXPECT_EQ(b->screens[screen].cursorColumn, a.screens[screen].cursorColumn) << what;
        EXPECT_EQ(b->screens[screen].cursorRow, a.screens[screen].cursorRow) << what;
        for (int row = 0; row < a.rows; ++row) {
            const auto cellsA = a.grid->rowCells(static_cast<ScreenMode>(screen), row);
            const auto cellsB = b->grid->rowCells(static_cast<ScreenMode>(screen), row);
            // Equal bytes settle a row at once. Unequal bytes are not yet a failure, since
            // cellStateText is given the terminal as well as the cell: two cells pass if each
            // reads the same within its own terminal.
            if (std::memcmp(cellsA.data(), cellsB.data(), cellsA.size_bytes()) == 0)
                continue;
            for (int column = 0; column < a.columns; ++column)
                ASSERT_EQ(Testing::cellStateText(*b, cellsB[column]), Testing::cellStateText(a, cellsA[column]))
                    << what << " screen " << screen << " row " << row << " column " << column;
        }
    }
    EXPECT_EQ(b->cursorStyle, a.cursorStyle) << what;
    EXPECT_EQ(b->bracketedPaste, a.bracketedPaste) << what;
    EXPECT_EQ(b->pointer.mouseSGR, a.pointer.mouseSGR) << what;
    EXPECT_TRUE(b->palette == a.palette) << what;
    EXPECT_TRUE(b->basePalette == a.basePalette) << what;
    EXPECT_EQ(titleStacksOf(*b), titleStacksOf(a)) << what;
}

TEST(ScreenCheckpoint, OneByOneTerminalFixedFields)
{
    // Resizing never goes below two rows and two columns; the grid itself holds one cell.
    Testing::TestTerminal t;
    t->grid->init(1, 1);
    t->rows = 1;
    t->columns = 1;
    for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate})
        t->screens[static_cast<int>(screen)] = Screen::initialState(1, 1, t->grid.get(), screen);
    ScreenPublisher publisher;
    AttachmentBaseline baseline;
    // The leading 0xEE stands for data already in the buffer. checkpoint must append behind it,
    // and the span below drops it so that offsets count from the checkpoint's own start.
    Bytes out {0xEE};
    ASSERT_TRUE(publisher.capture(*t));
    ASSERT_TRUE(publisher.checkpoint(*t, 0x0102030405060708, out, baseline));
    ASSERT_EQ(out[0], 0xEE) << "appended";
    const std::span<const std::uint8_t> bytes = std::span<const std::uint8_t>(out).subspan(1);
    // Seventeen header bytes, low byte first: eight of record value, with 08 leading; four that
    // are zero here; rows 01 00; columns 01 00; and the active screen, 00 for the primary.
    EXPECT_EQ(hexOf(bytes.first(17)), "08 07 06 05 04 03 02 01 00 00 00 00 01 00 01 00 00");

    CheckpointImage image;
    ASSERT_TRUE(Protocol::Sync::readCheckpoint(bytes, image));
    EXPECT_EQ(image.rowRecords[0].size(), 1u);
    EXPECT_EQ(image.rowRecords[1].size(), 1u);
    EXPECT_FALSE(image.runTextsPresent);
    Protocol::Sync::WireReader facts(image.facts);
    int factCount = 0;
    for (; !facts.atEnd() && facts.ok; ++factCount)
        facts.varint();
    EXPECT_EQ(factCount, Protocol::Sync::terminalFactCount);

    // The digest covers 5 + 8 + 8 + 56 bytes: size, one row hash per screen, seven section hashes.
    Bytes input;
    Protocol::Sync::WireWriter writer {&input};
    // The digest input has its own order: the active screen byte at offset 16 goes before the four
    // size bytes at offset 12. Then come the row hashes, primary before alternate, and the section
    // hashes. The record value is left out, so the digest does not depend on it.
    writer.bytes(std::span<const std::uint8_t>(bytes).subspan(16, 1));
    writer.bytes(bytes.subspan(12, 4));
    writer.u64(publisher.primaryRows.rows[0].hash);
    writer.u64(publisher.alternateRows.rows[0].hash);
    for (const std::uint64_t hash : publisher.sectionHashes)
        writer.u64(hash);
    ASSERT_EQ(input.size(), 5u + 8 + 8 + 56);
    EXPECT_TRUE(Protocol::Sync::digestOf(input) == image.digest);
    EXPECT_EQ(baseline.primaryRowHashes, std::vector<std::uint64_t> {publisher.primaryRows.rows[0].hash});
    EXPECT_EQ(baseline.columns, 1u);
}

// The storage size can be told from the 17 header bytes by themselves: valid has no body and is
// still accepted. The result is rows x columns x 64, so 24 x 80 gives 1920 x 64 = 122880. A faulty
// header gives nullopt, not zero.
TEST(ScreenCheckpoint, CellStorageFromTheHeader)
{
    Testing::TestTerminal t(24, 80);
    EXPECT_EQ(Protocol::Sync::checkpointCellStorageBytes(checkpointOf(*t)), std::optional<std::uint64_t>(122880));

    struct Case {
        const char* what;
        Bytes header;
    };
    const Bytes valid = fromHex("0000000000000000 00000000 1800 5000 01");
    // Sizes are low byte first: 1800 is 24, 5000 is 80, and 0104 is 0x0401 = 1025. Screens are
    // numbered 0 and 1, so 02 is one too far, and the 16-byte case lacks the active screen byte.
    const Case refused[] = {
        {"active screen 2", fromHex("0000000000000000 00000000 1800 5000 02")},
        {"16 bytes", Bytes(valid.begin(), valid.end() - 1)},
        {"no rows", fromHex("0000000000000000 00000000 0000 5000 00")},
        {"1025 columns", fromHex("0000000000000000 00000000 1800 0104 00")},
    };
    EXPECT_EQ(Protocol::Sync::checkpointCellStorageBytes(valid), std::optional<std::uint64_t>(24 * 80 * 64));
    for (const Case& c : refused)
        EXPECT_EQ(Protocol::Sync::checkpointCellStorageBytes(c.header), std::nullopt) << c.what;
}

TEST(ScreenCheckpoint, LinksFromTheTableAndTheActiveScreenFirst)
{
    Testing::TestTerminal t(OSC::services(), 3, 10);
    // The first link names no cell: it was closed before anything was printed.
    t.feed(osc("8;;https://unused.example") + osc("8;;") + osc("8;id=x;https://used.example") + "L" + osc("8;;"));
    t.feed("\x1b[?1049hALT");
    const Bytes bytes = checkpointOf(*t);
    CheckpointImage image;
    ASSERT_TRUE(Protocol::Sync::readCheckpoint(bytes, image));
    // Links are not gathered from the cells: the first one is written although no cell points to
    // it, and it keeps its place ahead of the used one.
    ASSERT_EQ(image.links.size(), 2u);
    EXPECT_EQ(image.links[0].uri, "https://unused.example");
    EXPECT_EQ(image.links[1].idParameter, "x");
    EXPECT_TRUE(image.alternateActive);

    ScreenPublisher publisher;
    // A second publisher on the unchanged terminal hands out the same indexes, so its row bytes
    // can be compared directly. List 0 must match the alternate rows, because that screen is
    // active.
    ASSERT_TRUE(publisher.capture(*t));
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(std::ranges::equal(image.rowRecords[0][row], publisher.alternateRows.rows[row].bytes));
        EXPECT_TRUE(std::ranges::equal(image.rowRecords[1][row], publisher.primaryRows.rows[row].bytes));
    }
}

TEST(ScreenCheckpoint, ModeBytesInSlotOrder)
{
    Testing::TestTerminal t;
    ScreenPublisher publisher;
    ASSERT_TRUE(publisher.capture(*t));
    const Bytes before = publisher.sections[static_cast<int>(Section::modes)];
    t.feed("\x1b[?2004h\x1b[?1006h");
    ASSERT_TRUE(publisher.capture(*t));
    const Bytes after = publisher.sections[static_cast<int>(Section::modes)];
    ASSERT_EQ(before.size(), after.size());
    std::vector<int> changedSlots;
    // A byte's place in the section is not its slot number: modeByteSlots turns place k into the
    // slot. Two modes were set, so two slots change. A difference at or past modeByteCount would
    // mean that setting a mode had altered the rest of the section.
    for (std::size_t k = 0; k < before.size(); ++k)
        if (before[k] != after[k]) {
            ASSERT_LT(k, std::size_t {Protocol::Sync::modeByteCount}) << "only the mode bytes change";
            changedSlots.push_back(Protocol::Sync::modeByteSlots[k]);
        }
    EXPECT_EQ(changedSlots, (std::vector<int> {4, 42}));
    EXPECT_EQ(after[0], 1) << "slot 0: the cursor is visible";
}

// Each mode byte follows the mode its slot names, set and reset by the program's own sequence.
TEST(ScreenCheckpoint, EachModeByteFollowsTheModeItsSlotNames)
{
    using Protocol::Sync::ModeFamily;
    int named = 0;
    for (int k = 0; k < Protocol::Sync::modeByteCount; ++k) {
        const Protocol::Sync::SlotMode mode = Protocol::Sync::modeOfSlot(Protocol::Sync::modeByteSlots[k]);
        if (mode.family == ModeFamily::none)
            continue;
        ++named;
        const std::string prefix = mode.family == ModeFamily::privateMode ? "\x1b[?" : "\x1b[";
        const std::string number = std::to_string(mode.number);
        SCOPED_TRACE(prefix.substr(1) + number);
        std::array<std::uint8_t, 2> bytes {};
        // Each sequence runs on a terminal of its own, so the result does not depend on how the
        // mode starts out. h fills bytes[0] and l fills bytes[1]; the check asks that they differ
        // and leaves open which value means set.
        for (const char final : {'h', 'l'}) {
            Testing::TestTerminal t;
            t.feed("\x1b[?40h"); // 132 columns may be chosen
            t.feed(prefix + number + final);
            ScreenPublisher publisher;
            ASSERT_TRUE(publisher.capture(*t));
            bytes[final == 'l'] = publisher.sections[static_cast<int>(Section::modes)][k];
        }
        EXPECT_NE(bytes[0], bytes[1]);
    }
    EXPECT_EQ(named, Protocol::Sync::modeByteCount - 4) << "slots 30, 50, 68 and 80 hold state no mode reports";
}

TEST(ScreenCheckpoint, SixelRegistersAgainstTheirDefaults)
{
    Testing::TestTerminal t;
    // Register 2 of the defaults: red at 80 % of 255, rounded.
    ASSERT_EQ(t->sixelColorRegisters[2][0], (80 * 255 + 50) / 100);
    ScreenPublisher publisher;
    ASSERT_TRUE(publisher.capture(*t));
    const std::size_t unchanged = publisher.sections[static_cast<int>(Section::terminalState)].size();
    t->sixelColorRegisters[3][0] = 7;   // index 9
    t->sixelColorRegisters[200][2] = 9; // index 602
    ASSERT_TRUE(publisher.capture(*t));
    // The count, then per register byte its index difference and value: 1 + 2 + 3 bytes against 1.
    EXPECT_EQ(publisher.sections[static_cast<int>(Section::terminalState)].size(), unchanged + 5);
    Testing::TestTerminal b;
    ASSERT_TRUE(Protocol::Sync::applyCheckpoint(*b, checkpointOf(*t)));
    EXPECT_EQ(std::memcmp(b->sixelColorRegisters, t->sixelColorRegisters, sizeof t->sixelColorRegisters), 0);
}

TEST(ScreenPublisher, CapturesReEncodeOnlyWhatChanged)
{
    Terminal gridless(TerminalInitialization::keepBuffers);
    ScreenPublisher none;
    EXPECT_FALSE(none.capture(gridless));
    EXPECT_EQ(none.captured, 0);

    Testing::TestTerminal t(OSC::services(), 6, 20);
    t.feed("\x1b[31mred\x1b[0m plain\r\nsecond");
    ScreenPublisher publisher;
    AttachmentBaseline baseline;
    Bytes first, second;
    ASSERT_TRUE(publisher.capture(*t));
    ASSERT_TRUE(publisher.checkpoint(*t, 0, first, baseline));
    // encodedRows is a running total across captures. An unchanged total after the second capture
    // shows that no row was encoded again, and the equal checkpoints show that the kept records
    // still serve.
    const std::uint64_t encoded = publisher.primaryRows.encodedRows + publisher.alternateRows.encodedRows;
    ASSERT_TRUE(publisher.capture(*t));
    ASSERT_TRUE(publisher.checkpoint(*t, 0, second, baseline));
    EXPECT_EQ(first, second);
    EXPECT_EQ(publisher.primaryRows.encodedRows + publisher.alternateRows.encodedRows, encoded);

    // The alternate screen: the cursor section changes, no primary row is encoded again.
    const auto cursorHash = publisher.sectionHashes[static_cast<int>(Section::cursor)];
    const std::uint64_t primaryEncoded = publisher.primaryRows.encodedRows;
    t.feed("\x1b[?1049h\x1b[3;4H");
    ASSERT_TRUE(publisher.capture(*t));
    EXPECT_EQ(publisher.activeScreen, 1);
    EXPECT_NE(publisher.sectionHashes[static_cast<int>(Section::cursor)], cursorHash);
    EXPECT_EQ(publisher.primaryRows.encodedRows, primaryEncoded);
}

TEST(ScreenPublisher, RollsPastThePenLimitAndAfterAPoolReset)
{
    Testing::TestTerminal t(OSC::services(), 4, 20);
    // A cluster of three code points goes into the pool.
    t.feed(Testing::utf8(U"e\u0301\u0302 text"));
    ASSERT_GT(t->clusterPool.count, 0u);
    ScreenPublisher publisher;
    AttachmentBaseline baseline;
    Bytes out;
    ASSERT_TRUE(publisher.capture(*t));
    ASSERT_TRUE(publisher.checkpoint(*t, 0, out, baseline));

    Pen pen = defaultPen;
    // Pens go straight into the dictionary without any output, so the terminal's rows stay
    // unchanged. The low byte of k becomes red and the next one green, with blue fixed at 1: k =
    // 258 gives (2, 1, 1). No pen repeats within the loop.
    for (std::uint32_t k = 0; k < 65536; ++k) {
        pen.foregroundRGB = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 1};
        publisher.dictionaries.penIndexOf(pen);
    }
    const std::uint64_t encoded = publisher.primaryRows.encodedRows;
    // Rolling begins a new epoch in which indexes are given out anew, so records made before it
    // cannot be kept. All four primary rows are encoded again though their text is the same.
    ASSERT_TRUE(publisher.capture(*t));
    EXPECT_EQ(publisher.dictionaries.epoch, 1u) << "65536 new pens roll";
    EXPECT_EQ(publisher.primaryRows.encodedRows - encoded, 4u);

    // A hard reset empties the pool under ids the dictionaries hashed.
    t.feed("\x1b" "c");
    // The string above is split because \x1b followed directly by c would be read as one longer
    // hex escape. The pool must now be smaller than the list of hashes: ids the dictionaries know
    // no longer name the clusters they were hashed from, so the next capture has to roll again.
    ASSERT_LT(t->clusterPool.count, publisher.dictionaries.clusterHashes.size());
    ASSERT_TRUE(publisher.capture(*t));
    EXPECT_EQ(publisher.dictionaries.epoch, 2u);
}

// A replica that took one picture and then only updates ends each step as a replica built from a
// whole picture of the same moment; an update that skips one, or is cut short, changes nothing.
TEST(ScreenUpdate, AReplicaFollowsThroughUpdates)
{
    Testing::TestTerminal host(OSC::services(), 6, 30);
    Testing::TestTerminal replica(OSC::services(), 6, 30);
    host.feed("\x1b[31mred\x1b[0m plain\r\n");
    ScreenPublisher publisher;
    // Describes what the replica holds, while picture keeps the matching bytes. The two move
    // forward together: update encodes the host's changes against shown, and applyUpdate changes
    // picture along with the replica.
    AttachmentBaseline shown;
    Bytes picture;
    ASSERT_TRUE(publisher.capture(*host));
    ASSERT_TRUE(publisher.checkpoint(*host, 0, picture, shown));
    ASSERT_TRUE(Protocol::Sync::applyCheckpoint(*replica, picture));

    const std::vector<std::pair<std::string, std::string>> steps {
        {"new pens", "\x1b[1;38;2;1;2;3mbold\x1b[44m blue\x1b[0m\r\n"},
        {"a link", osc("8;;https://example.com/a") + "link" + osc("8;;") + "\r\n"},
        {"a cluster", Testing::utf8(U"a\u0301\u0302\u0303 wide \u4e00\r\n")},
        {"the alternate screen", "\x1b[?1049h\x1b[2;3Halt\x1b[?25l"},
        {"a title and back", osc("2;title") + "\x1b[?1049l\x1b[?25h"},
        {"scrolling", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7"},
    };
    std::optional<Bytes> skipped;
    for (const auto& [what, input] : steps) {
        host.feed(input);
        Bytes changes;
        AttachmentBaseline next;
        ASSERT_TRUE(publisher.capture(*host)) << what;
        ASSERT_TRUE(publisher.update(*host, shown, changes, next)) << what;
        shown = next;
        // The first step has no earlier update to replay, so it just applies its own. From the
        // second step on, skipped holds the update of the step before, whose base the replica has
        // already left.
        if (!skipped) {
            skipped = changes; // applied after the next one: its base is gone by then
            EXPECT_TRUE(Protocol::Sync::applyUpdate(*replica, picture, changes)) << what;
            continue;
        }
        const Bytes before = picture;
        // Trying the cut copy first also shows that a refusal leaves picture and replica usable:
        // the full update, which needs the same base, still goes through right after it.
        EXPECT_FALSE(Protocol::Sync::applyUpdate(*replica, picture, std::span(changes).first(changes.size() - 1))) << what;
        ASSERT_TRUE(Protocol::Sync::applyUpdate(*replica, picture, changes)) << what;
        EXPECT_FALSE(Protocol::Sync::applyUpdate(*replica, picture, *skipped)) << what;
        skipped = changes;
        const Bytes fromHost = checkpointOf(*host, 1), fromReplica = checkpointOf(*replica, 1);
        EXPECT_EQ(fromReplica, fromHost) << what << differenceOf(fromHost, fromReplica);
        EXPECT_NE(picture, before) << what;
    }

    // Another size needs a whole picture.
    resize(*host, 8, 30, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    Bytes changes;
    AttachmentBaseline next;
    ASSERT_TRUE(publisher.capture(*host));
    EXPECT_FALSE(publisher.update(*host, shown, changes, next));
    EXPECT_TRUE(changes.empty());
}

TEST(ScreenCheckpoint, ReplicaOfEveryRecordedSession)
{
    const std::vector<RecordedSession> sessions = recordedSessions();
    for (const RecordedSession& session : sessions) {
        Testing::TestTerminal t(OSC::services(), session.rows, session.columns);
        t.feed(session.input);
        expectRoundTrip(*t, session.name);
    }
    EXPECT_GT(sessions.size(), 20u);
}

TEST(ScreenCheckpoint, ReplicaOfTerminalState)
{
    Testing::TestTerminal t(OSC::services(), 10, 40);
    t.feed(osc("8;;https://example.com") + "link" + osc("8;;") + "\r\n");
    t.feed(osc("133;A") + "$ " + osc("133;B") + "ls" + osc("133;C") + "\r\nout\r\n" + osc("133;D;0"));
    t.feed(osc("3008;start=outer;type=shell;user=ann;hostname=box") + osc("3008;start=inner;type=command"));
    t.feed(osc("7501;id=w:state=working:app=make") + osc("7501;id=d:state=done:app=test"));
    t.feed("\x1b[5 q\x1b[?2004h\x1b[?1006h");
    // Colour 1 is changed before the push and colour 2 after it, so the saved palette has the
    // first change and not the second. A replica that put its current palette on the stack would
    // fail the colorStack check below.
    t.feed(osc("4;1;rgb:12/34/56") + "\x1b[#P" + osc("4;2;rgb:ab/cd/ef"));
    t.feed("\x1b[1\"qguarded\x1b[0\"q");
    t.feed("\x1b[3g\x1b[5G\x1bH\x1b[17G\x1bH");
    t.feed(dcs("1;1;0;8;0;0;12;0{ A@/@"));
    t.feed(osc("2;window one") + "\x1b[22;0t" + osc("2;window two") + "\x1b[22;0t" + osc("1;icon"));
    t.feed(Testing::utf8(U"\r\nwide \u4e00 and e\u0301\u0302"));
    t.feed("\x1b[?1049h\x1b[44malternate\x1b[2;3r\x1b[2;5H");
    // These checks guard the setup: if a sequence above were ignored, both terminals would agree
    // on the missing state and the round trip would prove nothing about it.
    ASSERT_EQ(t->contexts.open.size(), 2u);
    ASSERT_EQ(t->programStatuses.statuses.size(), 2u);
    ASSERT_TRUE(t->softFont);
    ASSERT_NE(t->colorStackFilledMask, 0);
    ASSERT_EQ(t->cursorStyle, 5);
    expectRoundTrip(*t, "terminal state");

    // Matching checkpoints cannot reveal a field that capture itself leaves out, so a second
    // replica is compared with the source field by field.
    Testing::TestTerminal b(OSC::services());
    ASSERT_TRUE(Protocol::Sync::applyCheckpoint(*b, checkpointOf(*t)));
    EXPECT_EQ(b->contexts.open[1].field(OSC::ContextField::type).view(), "command");
    EXPECT_EQ(b->programStatuses.statuses[1].app.view(), "test");
    ASSERT_TRUE(b->softFont);
    EXPECT_EQ(std::memcmp(b->softFont->glyphs, t->softFont->glyphs, sizeof t->softFont->glyphs), 0);
    EXPECT_EQ(b->tabStops, t->tabStops);
    EXPECT_EQ(b->colorStackFilledMask, t->colorStackFilledMask);
    EXPECT_TRUE(b->colorStack[0] == t->colorStack[0]);
    EXPECT_EQ(b->clusterPool.count, t->clusterPool.count);
    EXPECT_EQ(b->screens[1].marginBottom, 2);
}

TEST(ScreenCheckpoint, ReplicaOfRichTextBlocks)
{
    // Static, so the services are built once and outlive both terminals made with them. The two
    // install calls fill in entries on top of the inert set.
    static const VT::Services services = [] {
        VT::Services filled = VT::inertServices();
        OSC::installServices(filled);
        Image::installServices(filled);
        return filled;
    }();
    Testing::TestTerminal t(services, 8, 30);
    t.feed("above\r\n\x1b]7404;i=1:w=12:h=2;{\\rtf1{\\fonttbl{\\f0 Serif;}}{\\colortbl;\\red255\\green0\\blue0;}"
           "\\f0 plain \\b bold\\b0  \\cf1 red}\x1b\\");
    t.feed("\x1b[5;1H\x1b]7404;i=2:w=6:h=1;{\\rtf1 second}\x1b\\");
    const RichText::TerminalRecord* record = RichText::existingRecord(*t);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->blocks.primaryBlocks.size(), 2u);
    ASSERT_GT(record->blocks.primaryBlocks[0].document.runs.size(), 1u);
    expectRoundTrip(*t, "rich text");

    Testing::TestTerminal b(services);
    ASSERT_TRUE(Protocol::Sync::applyCheckpoint(*b, checkpointOf(*t)));
    const RichText::TerminalRecord* replica = RichText::existingRecord(*b);
    ASSERT_TRUE(replica);
    ASSERT_EQ(replica->blocks.primaryBlocks.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const RichText::Block& original = record->blocks.primaryBlocks[k];
        const RichText::Block& copy = replica->blocks.primaryBlocks[k];
        EXPECT_EQ(copy.serial, original.serial);
        EXPECT_EQ(copy.row, original.row);
        EXPECT_EQ(copy.width, original.width);
        EXPECT_TRUE(copy.document == original.document) << k;
    }
    EXPECT_EQ(Protocol::Sync::richTextSerials(replica->blocks), Protocol::Sync::richTextSerials(record->blocks));
}

// Where the cluster count of a checkpoint begins: after the header, sections, pens and links.
std::size_t clusterCountOffset(std::span<const std::uint8_t> bytes)
{
    // Steps over the parts in wire order: 17 header bytes, each section behind its length, a pen
    // count with 20 bytes a pen, then the links, each a two-byte field and two strings behind
    // their lengths. The result is the offset of the count's first byte.
    Protocol::Sync::WireReader reader(bytes);
    reader.position = 17;
    // Since C++17 the right side of += is evaluated first, so varint has already moved position
    // past the length when the length is added. A length byte of 5 at offset 17 leads to 17 + 1 +
    // 5 = 23.
    for (int k = 0; k < Protocol::Sync::sectionCount; ++k)
        reader.position += reader.varint();
    reader.position += reader.varint() * 20;
    const std::uint64_t links = reader.varint();
    for (std::uint64_t k = 0; k < links; ++k) {
        reader.u16();
        reader.position += reader.varint();
        reader.position += reader.varint();
    }
    return reader.position;
}

TEST(ScreenCheckpoint, ReplicaRefusesAFaultyCheckpointWhole)
{
    Testing::TestTerminal a(OSC::services(), 4, 10);
    a.feed("\x1b[1;31mrow one\r\nrow two");
    const Bytes good = checkpointOf(*a);
    CheckpointImage image;
    ASSERT_TRUE(Protocol::Sync::readCheckpoint(good, image));
    // Works because the image's spans point into good itself, so the pointer difference is an
    // offset in the checkpoint. good must be neither changed nor moved while they are in use.
    const auto offsetOf = [&](std::span<const std::uint8_t> part) {
        return static_cast<std::size_t>(part.data() - good.data());
    };

    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    const auto flipped = [&](std::size_t offset) {
        Bytes bytes = good;
        bytes[offset] ^= 0x01;
        return bytes;
    };
    cases.push_back({"a byte flipped in a row record", flipped(offsetOf(image.rowRecords[0][0]) + 4)});
    cases.push_back({"a byte flipped in the modes section", flipped(offsetOf(image.sections[1]) + 3)});
    cases.push_back({"a byte flipped in the cursor section", flipped(offsetOf(image.sections[0]))});
    cases.push_back({"cut short by one byte", Bytes(good.begin(), good.end() - 1)});
    {
        // The count is a single zero byte, which is replaced by the three bytes of a varint: 127 +
        // 127 x 128 + 1 x 16384 = 32767. What follows stays as it was, so the count promises far
        // more clusters than the remaining bytes could hold.
        const std::size_t at = clusterCountOffset(good);
        ASSERT_EQ(good[at], 0) << "no clusters";
        Bytes bytes(good.begin(), good.begin() + at);
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0x01}); // 32767 clusters
        bytes.insert(bytes.end(), good.begin() + at + 1, good.end());
        cases.push_back({"more clusters than bytes left", bytes});
    }

    // The replica begins with text, a mode and a size of its own, so a refusal that had already
    // applied some part would show against before. The same replica goes through all cases.
    Testing::TestTerminal b(OSC::services(), 24, 80);
    b.feed("\x1b[?2004hreplica text");
    const Bytes before = checkpointOf(*b);
    for (const Case& c : cases) {
        EXPECT_FALSE(Protocol::Sync::applyCheckpoint(*b, c.bytes)) << c.what;
        EXPECT_EQ(checkpointOf(*b), before) << c.what;
    }
    EXPECT_TRUE(Protocol::Sync::applyCheckpoint(*b, good));
    EXPECT_EQ(b->rows, 4);
}

// The fuzz target's fixed inputs: each mode, with output, edits and raw bytes that reach the decoders.
TEST(CheckpointFuzzInput, FixedInputs)
{
    // The first byte, 0 to 4 in these inputs, gives the mode and the rest is its data. Literals
    // with zero bytes inside are passed with an explicit length, because a string built from a
    // plain literal ends at the first zero.
    const std::string inputs[] = {
        std::string(1, '\0') + "plain\r\n\x1b[31mred\x1b]8;;u\x1b\\l\x1b[?1049hx\x1b[2;3r",
        std::string(1, '\0') + "\x1b]3008;start=a;type=shell\x1b\\\x1b[#P\x1b[5 q\x1bP1;1;0;8;0;0;12;0{ A@/@\x1b\\",
        std::string("\0\x33\x1b]008;start=a;\0@pe=shell\x1b\\\x1b[#P\x1b[5 q\x1bP1;1;,;8;15;0;12;0@\x1b\\e\xcc\x81\xcc\x82", 60),
        std::string(1, '\1'),
        std::string("\1\x11\x00\x01\x12\x00\x80\x20\x00\xff\x40\x00\x02", 13),
        std::string("\1\x30\x00\x05\x31\x00\x7f\x90\x01\x01", 10),
        std::string("\2\0\0\0\0\0\0\0\0\0\0\0\0\2\0\2\0\0\xff\xff\xff\xff\x0f", 23),
        std::string("\3plain\r\n\x1b[31mred\xff\x1b]8;;u\x1b\\l\x1b[?1049hx\x1b[2;3r\x1b[44mz"),
        std::string("\3e\xcc\x81 \xe4\xb8\x80\xff\x1b]2;t\x1b\\\x1b[5 q\x1b]4;3;rgb:10/20/30\x1b\\a\xcc\x82\r\n\r\n\r\n\r\n\r\n\r\nq"),
        std::string("\4\0\0\0\0\x06\0\x18\0\x01\x01\x02\0\0", 14),
    };
    for (const std::string& input : inputs)
        EXPECT_EQ(checkpointViolation({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}), "")
            << hexOf({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
}

} // namespace
} // namespace Halcyrune::ProtocolTest
