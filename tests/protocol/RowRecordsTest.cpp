/*
 * Pins the row record format from both sides. Hand-built cells go through the encoder and are
 * compared with literal bytes, and damaged records go through the decoder, which must refuse them
 * and blank the row. Whole terminals, fed from recordings or a seeded generator, then go through
 * the shared checks that encode, decode and encode again. A record names pens by their index in
 * the dictionaries it was written with, so a test has to read it back with that same list or
 * expect other pens.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "RecordedSessions.h"
#include "RowRecordInputs.h"
#include "protocol/RowRecords.h"
#include "osc/Dispatch.h"
#include "vt/TestTerminal.h"

#include <random>

// Row records: their bytes for the rows that matter, the rows they refuse, hostile records read back,
// and the round trip of every row real and generated host output leaves on a terminal.

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

// The zeros leave the cell without a second code point and without a text reference; tests that
// need those set them afterwards.
Cell textCell(std::uint32_t codePoint, Pen pen = defaultPen, std::uint16_t link = 0)
{
    return Cell {codePoint, pen, 0, link, 0};
}

Pen penWithFlags(std::uint16_t flags)
{
    Pen pen = defaultPen;
    pen.flags = AttributeSet::fromRaw(flags);
    return pen;
}

// A wide character takes two cells: the lead holds the code point and flag 0x0100, the
// continuation holds code point 0 and flag 0x0200.
const Cell wideLead = textCell(0x4E00, penWithFlags(0x0100));
const Cell wideContinuation = textCell(0, penWithFlags(0x0200));

// A refusal is reported but does not stop the test, so the caller then goes on with the bytes in
// out as they are.
Bytes recordOf(const Terminal& terminal, const std::vector<Cell>& cells, RowAttributes attributes,
               PaneDictionaries& dictionaries)
{
    Bytes out;
    EXPECT_TRUE(encodeRowRecord(terminal, cells, attributes, dictionaries, RunTextDefinitions::carried, out));
    return out;
}

TEST(RowRecord, BytesOfTypicalRows)
{
    Cell withSecond = textCell('e');
    // The low bit marks a cluster and the bits above it are the pool id. Here the id is 0, so the
    // second code point sits in the cell itself and the record lists no text reference.
    withSecond.textRef = 1;
    withSecond.extraCodePoint = 0x0301;
    Pen blue = defaultPen;
    blue.background = 4;
    const std::vector<Cell> blanks(10, defaultBlankCell);
    struct Case {
        const char* name;
        std::vector<Cell> cells;
        RowAttributes attributes;
        const char* record;
    };
    // After three attribute bytes come the cell count, the text length and text, then counted
    // lists of pen runs, link runs, second code points, text references and lone leads. In "link
    // runs", 02 01 00 02 05 is two runs: one cell without a link, two with link 5. A continuation
    // gets neither text nor a pen run, so the wide character counts 2 cells but has a pen run of
    // length 1. When the continuation is gone, the last list names the lead, 01 00, so that the
    // reader does not put one back.
    const Case cases[] = {
        {"blank row", blanks, {1, 1, 0x04}, "01 01 04 00 00 00 00 00 00 00"},
        {"never-written cell kept", {defaultBlankCell, textCell('A'), defaultBlankCell}, {},
         "00 00 00 02 02 00 41 01 02 00 00 00 00 00"},
        {"link runs", {textCell('a'), textCell('b', defaultPen, 5), textCell('c', defaultPen, 5)}, {},
         "00 00 00 03 03 61 62 63 01 03 00 02 01 00 02 05 00 00 00"},
        {"wide character", {wideLead, wideContinuation}, {},
         "00 00 00 02 03 E4 B8 80 01 01 00 00 00 00 00"},
        {"wide character whose continuation was overwritten", {wideLead, textCell('x')}, {},
         "00 00 00 02 04 E4 B8 80 78 02 01 00 01 01 00 00 00 01 00"},
        {"second code point", {withSecond}, {}, "00 00 00 01 03 65 CC 81 01 01 00 00 01 00 02 00 00"},
        {"coloured blank kept", {Cell {0, blue, 0, 0, 0}, defaultBlankCell}, {0, 0, 0x21},
         "00 00 21 01 01 00 01 01 00 00 00 00 00"},
    };
    const auto terminal = std::make_unique<Terminal>();
    for (const Case& c : cases) {
        // New dictionaries for each case make its pen indexes start at 0, as the expected bytes
        // assume.
        PaneDictionaries dictionaries;
        EXPECT_EQ(hexOf(recordOf(*terminal, c.cells, c.attributes, dictionaries)), c.record) << c.name;
    }
}

TEST(RowRecord, PenTableKeysDropTheUnderlineWordsTopBits)
{
    Pen marked = defaultPen;
    // 0xA000 sets bits 15 and 13, which the key leaves out, so this pen and the default pen share
    // index 0.
    marked.underline = 0xA000 | defaultColor;
    const auto terminal = std::make_unique<Terminal>();
    PaneDictionaries dictionaries;
    const Bytes record = recordOf(*terminal, {textCell('a', marked), textCell('b')}, {}, dictionaries);
    EXPECT_EQ(hexOf(record), "00 00 00 02 02 61 62 01 02 00 00 00 00 00") << "one pen run over both cells";
    ASSERT_EQ(dictionaries.pens.size(), 1u);
    EXPECT_EQ(dictionaries.pens[0].underline, marked.underline) << "the pen first seen is kept";

    Bytes wire;
    WireWriter writer {&wire};
    Pen pen = marked;
    // Masked with 0x1FFF, 0xE101 becomes 0x0101, the seventh and eighth bytes below. Words go low
    // byte first: flags 0x0102 are written as 02 01.
    pen.underline = 0xE000 | 0x0101;
    pen.flags = AttributeSet::fromRaw(0x0102);
    pen.foregroundRGB = {1, 2, 3};
    pen.face = 0x80;
    writePen(writer, pen);
    EXPECT_EQ(hexOf(wire), "02 01 00 01 00 01 01 01 01 02 03 00 00 00 00 00 00 00 00 80");
}

// A terminal with a pooled cluster in its first cell and a sized run whose text is stored.
struct ReferenceTerminal {
    Testing::TestTerminal t {OSC::services()};
    Cell cluster;
    Cell anchor;
    ReferenceTerminal()
    {
        // Three code points are more than a cell holds by itself, so the cluster goes to the
        // terminal's pool.
        t.feed(Testing::utf8(U"a\u0301\u0302"));
        cluster = t.cell(0, 0);
        TextSizeSpec run;
        run.scale = 2;
        run.textRun = 1;
        Pen sized = defaultPen;
        PenFields::textSizeSlot.set(sized.sizing, t->textSizes.intern(run));
        const std::uint32_t text[] = {'h', 'i'};
        // The anchor is built by hand and not written to the grid; only its size and text are
        // stored in the terminal. Shifting the id left leaves the low bit clear, which marks a run
        // text: id 1 gives reference 2, while cluster 1 has reference 3.
        anchor = Cell {'h', sized, 0, 0, static_cast<std::uint16_t>(t->runText.intern(text) << 1)};
    }
};

TEST(RowRecord, ClustersAndRunTextsAreTextReferences)
{
    ReferenceTerminal r;
    ASSERT_EQ(textRefID(r.cluster), 1);
    ASSERT_EQ(textRefID(r.anchor), 1);
    PaneDictionaries dictionaries;
    const Bytes record = recordOf(*r.t, {r.anchor, r.cluster}, {}, dictionaries);
    const std::string hex = hexOf(record);
    // Second code points (the cluster's), text references (run text 1, cluster 1), no lone leads.
    EXPECT_EQ(hex.substr(hex.size() - 26), "01 01 02 02 00 01 01 01 00") << hex;
    EXPECT_EQ(dictionaries.clusterHashes.size(), 1u);
}

TEST(RowRecord, RefusedRowsLeaveTheOutputAsItWas)
{
    ReferenceTerminal r;
    Cell highSecond = textCell('e');
    highSecond.textRef = 1;
    highSecond.extraCodePoint = 0xDFFF;
    Cell unknownCluster = r.cluster;
    // The pool holds one cluster, with id 1, so id 7 names nothing; the same goes for run text 9
    // below.
    unknownCluster.textRef = (7 << 1) | 1;
    Cell emptyRun = r.anchor;
    emptyRun.textRef = 9 << 1;
    struct Case {
        const char* name;
        Cell cell;
        RunTextDefinitions runTexts;
    };
    const Case cases[] = {
        {"surrogate", textCell(0xD800), RunTextDefinitions::carried},
        {"beyond Unicode", textCell(0x110000), RunTextDefinitions::carried},
        {"surrogate second code point", highSecond, RunTextDefinitions::carried},
        {"cluster the pool does not hold", unknownCluster, RunTextDefinitions::carried},
        {"run text that is not stored", emptyRun, RunTextDefinitions::carried},
        {"run text that may not travel", r.anchor, RunTextDefinitions::refused},
    };
    for (const Case& c : cases) {
        PaneDictionaries dictionaries;
        Bytes out {0xAA, 0xBB};
        // The refused cell stands between good ones, so the encoder meets valid content, with a
        // pen and a link of its own, before it has to give up. The two bytes already in out must
        // survive that.
        const std::vector<Cell> cells {textCell('a', penWithFlags(1), 3), c.cell, textCell('z')};
        EXPECT_FALSE(encodeRowRecord(*r.t, cells, {}, dictionaries, c.runTexts, out)) << c.name;
        EXPECT_EQ(hexOf(out), "AA BB") << c.name;
    }
}

TEST(RowRecordDecode, HostileRecordsAreRefusedWhole)
{
    Cell withSecond = textCell('e', defaultPen, 3);
    withSecond.textRef = 1;
    withSecond.extraCodePoint = 0x0301;
    // The row ends in a lead without its continuation, so the record needs a lone lead entry to
    // read back as these five cells.
    const std::vector<Cell> row {wideLead, wideContinuation, textCell('x', penWithFlags(1), 3),
                                 withSecond, wideLead};
    const auto terminal = std::make_unique<Terminal>();
    PaneDictionaries dictionaries;
    const Bytes record = recordOf(*terminal, row, {2, 1, 0x10}, dictionaries);
    // The pens are the lead's, the one with flag 1 and the default. The continuation's pen is not
    // entered, and the second lead reuses the first one's.
    ASSERT_EQ(dictionaries.pens.size(), 3u);

    std::vector<Cell> cells(8);
    ASSERT_EQ(decodeRowRecord(record, dictionaries.pens, cells), (RowAttributes {2, 1, 0x10}));
    EXPECT_EQ(std::vector<Cell>(cells.begin(), cells.begin() + 5), row);

    const auto refused = [&](const Bytes& bytes, std::span<const Pen> pens, std::size_t width) {
        // The cells start as '?' so that a decoder which refuses a record but leaves the row
        // untouched fails the check as well.
        std::vector<Cell> out(width, textCell('?'));
        const bool accepted = decodeRowRecord(bytes, pens, out).has_value();
        return !accepted && std::all_of(out.begin(), out.end(), [](const Cell& c) { return c == defaultBlankCell; });
    };
    for (std::size_t n = 0; n < record.size(); ++n)
        EXPECT_TRUE(refused(Bytes(record.begin(), record.begin() + n), dictionaries.pens, 8)) << "cut to " << n;
    Bytes longer = record;
    longer.push_back(0);
    EXPECT_TRUE(refused(longer, dictionaries.pens, 8)) << "a byte left over";
    EXPECT_TRUE(refused(record, dictionaries.pens, 4)) << "more cells than the width";
    // Only pen 0 is left in the list, while the third cell names pen 1.
    EXPECT_TRUE(refused(record, std::span(dictionaries.pens).first(1), 8)) << "a pen beyond the list";

    const std::vector<Pen> pens {defaultPen};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each record is a single 'A' with one thing wrong. The first claims 127 bytes of text where 8
    // bytes remain; "runs beyond the cells" has a pen run of 2 over one cell; 0xC3 opens a UTF-8
    // sequence that the text does not finish.
    const Case cases[] = {
        {"text longer than the bytes left", {0, 0, 0, 0x01, 0x7F, 0x41, 0x01, 0x01, 0x00, 0, 0, 0, 0}},
        {"more pen runs than bytes left", {0, 0, 0, 0x01, 0x01, 0x41, 0xFF, 0xFF, 0x03, 0x01, 0x00, 0, 0, 0, 0}},
        {"runs beyond the cells", {0, 0, 0, 0x01, 0x01, 0x41, 0x01, 0x02, 0x00, 0, 0, 0, 0}},
        {"second code points beyond the cells", {0, 0, 0, 0x01, 0x01, 0x41, 0x01, 0x01, 0x00, 0, 0x05, 0x00, 0x02, 0, 0}},
        {"wrapped flag of 2", {0, 2, 0, 0x01, 0x01, 0x41, 0x01, 0x01, 0x00, 0, 0, 0, 0}},
        {"unknown line attribute", {4, 0, 0, 0x01, 0x01, 0x41, 0x01, 0x01, 0x00, 0, 0, 0, 0}},
        {"text that is not UTF-8", {0, 0, 0, 0x01, 0x01, 0xC3, 0x01, 0x01, 0x00, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(refused(c.bytes, pens, 8)) << c.name;
    // With the text length back at 1 the record is accepted, which shows that the refusals above
    // come from the damage and not from the shape they share.
    Bytes plain = cases[0].bytes;
    plain[4] = 0x01;
    EXPECT_FALSE(refused(plain, pens, 8)) << "the same record, well formed";
}

TEST(RowRecordRoundTrip, EveryRowOfTheRecordedSessions)
{
    const int sessions = forEachRecordedSession([](const std::string& name, Terminal& terminal) {
        PaneDictionaries dictionaries;
        RowEncodingCache caches[2];
        EXPECT_EQ(terminalRoundTripViolation(terminal, dictionaries, caches), "") << name;
    });
    // Without a lower bound the test would also pass when no recordings were found.
    EXPECT_GT(sessions, 20);
}

TEST(RowRecordRoundTrip, EveryRowAlongAMebibyteOfGeneratedOutput)
{
    // The fixed seed gives the same output on each run, so a failure can be repeated.
    std::mt19937 random(138);
    Testing::TestTerminal t(OSC::services(), 24, 80);
    PaneDictionaries dictionaries;
    RowEncodingCache caches[2];
    std::string output;
    std::size_t fed = 0;
    // Each round feeds at least 32768 bytes, so 32 rounds are enough. Terminal, dictionaries and
    // caches live through all of them: the caches refresh from their earlier state and are
    // compared with records written afresh.
    while (fed < (1u << 20)) {
        output.clear();
        while (output.size() < 32768)
            appendHostOutputPiece(output, random);
        for (std::size_t at = 0; at < output.size();) {
            // Pieces of 1 to 4096 bytes may end inside an escape sequence or a UTF-8 character,
            // which the terminal has to carry over to the next feed.
            const std::size_t length = std::min<std::size_t>(1 + random() % 4096, output.size() - at);
            t.feed(std::string_view(output).substr(at, length));
            at += length;
        }
        fed += output.size();
        ASSERT_EQ(terminalRoundTripViolation(*t, dictionaries, caches), "") << "after " << fed << " bytes";
    }
}

// A fixed share of what fuzz/protocol/RowRecordFuzz explores: host output for terminals of every size,
// and records written from real rows, cut and damaged.
TEST(RowRecordFuzzInput, GeneratedOutputAndDamagedRecords)
{
    std::mt19937 random(139);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 60; ++count) {
        std::string output;
        while (output.size() < 600)
            appendHostOutputPiece(output, random);
        // The even first byte selects the terminal check. The second sets size and chunk: 0x07
        // gives 2 rows by 240 columns (7 & 3 = 3) and a check after every 16 + 1 * 64 = 80 bytes.
        Bytes input {0x00, static_cast<std::uint8_t>(random())};
        input.insert(input.end(), output.begin(), output.end());
        inputs.push_back(input);
    }
    Testing::TestTerminal t(OSC::services(), 6, 40);
    for (int count = 0; count < 40; ++count) {
        std::string output;
        while (output.size() < 400)
            appendHostOutputPiece(output, random);
        t.feed(output);
        PaneDictionaries dictionaries;
        for (int row = 0; row < 6; ++row) {
            Bytes record;
            if (!encodeRowRecord(*t, gridRow(*t, ScreenMode::primary, row), {}, dictionaries, RunTextDefinitions::carried,
                                 record))
                continue;
            // The odd first byte selects the record check, which adds one to the width byte: 39,
            // 38 or 37 stands for 40, 39 or 38 columns, so a full row of 40 cells does not always
            // fit. That check reads with its own list of six pens, so the indexes written here may
            // name other pens or none.
            Bytes input {0x01, static_cast<std::uint8_t>(39 - random() % 3)};
            input.insert(input.end(), record.begin(), record.end());
            inputs.push_back(input);
            inputs.push_back(mutated(input, random));
            // The cut keeps the two leading bytes and from none to all of the record: a 12-byte
            // input keeps 2 to 12 bytes.
            inputs.push_back(Bytes(input.begin(), input.begin() + 2 + random() % (input.size() - 1)));
        }
    }
    expectClean("row records", rowRecordViolation, inputs);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
