#include <gtest/gtest.h>

#include "screen/LineStore.h"
#include "screen/ScreenTestSupport.h"
#include "screen/Scrolling.h"
#include "text/FallibleAllocation.h"
#include "vt/BytePipeline.h"
#include "vt/TestTerminal.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

// History rows kept in their compact form read back exactly as the screen held them.

using namespace Halcyrune;
using namespace Halcyrune::Screen;
using namespace Halcyrune::ScreenTest;

namespace {

bool sameCells(const Cell* a, const Cell* b, int n)
{
    return n == 0 || (a && b && std::memcmp(a, b, sizeof(Cell) * static_cast<std::size_t>(n)) == 0);
}

// Output that keeps scrolling: words of every width and cluster shape in changing pens and links,
// wide characters pushed to the right edge, lines too long for the screen, empty lines.
class HistoryText {
public:
    // With editing, lines on the screen are also rewritten before they leave it: overwritten from
    // the start or part way, erased in part, and shifted by inserted or deleted characters and lines.
    explicit HistoryText(std::uint32_t seed, bool editing = false) : m_random(seed), m_editing(editing) {}

    std::string stream(std::size_t length)
    {
        std::string out;
        while (out.size() < length)
            appendPiece(out);
        return out;
    }

private:
    int below(int n) { return static_cast<int>(m_random() % static_cast<std::uint32_t>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }

    void appendPiece(std::string& out)
    {
        if (m_editing && below(4) == 0)
            return appendEdit(out);
        static const std::u32string pieces[] = {
            U"plain words ", U"Gr\u00FC\u00DFe ", U"\u6F22\u5B57\u304B\u306A", U"\uD55C\uAD6D\uC5B4",
            U"\U0001F600", U"\U0001F44D\U0001F3FD", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", U"\u2764\uFE0F",
            U"\U0001F1FA\U0001F1F8", U"e\u0301a\u0300o\u0302\u0308", U"x\u0301\u0302\u0303\u0304\u0305\u0306",
            U"\u0627\u0644\u0639\u0631\u0628\u064A\u0629", U"\u2500\u2502\u250C", U"\U00020000", U"\t",
        };
        switch (below(12)) {
        case 0:
        case 1:
        case 2: {
            static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,;:-_/";
            const int length = below(5) == 0 ? between(60, 200) : between(1, 20);
            for (int i = 0; i < length; ++i)
                out += letters[below(sizeof letters - 1)];
            break;
        }
        case 3:
        case 4:
            out += Testing::utf8(pieces[below(static_cast<int>(std::size(pieces)))]);
            break;
        case 5:
            switch (below(5)) {
            case 0: out += "\x1B[38;5;" + std::to_string(below(256)) + "m"; break;
            case 1: out += "\x1B[48;2;" + std::to_string(below(256)) + ";20;" + std::to_string(below(256)) + "m"; break;
            case 2: out += "\x1B[1;4:3m"; break;
            case 3: out += "\x1B[7;53m"; break;
            default: out += "\x1B[m"; break;
            }
            break;
        case 6:
            out += below(2) ? "\x1B]8;;https://example.invalid/" + std::to_string(below(5)) + "\x1B\\"
                            : "\x1B]8;;\x1B\\";
            break;
        case 7:
            // A wide character where only one column is left.
            out += "\x1B[79G" + Testing::utf8(below(2) ? U"\u4E00\u4E8C" : U"\U0001F600x");
            break;
        case 8:
            out += below(3) ? "\r\n" : "\r\n\r\n";
            break;
        case 9:
            out += "\x1B[K\r\n";
            break;
        default:
            out += "\r\n";
            break;
        }
    }

    void appendEdit(std::string& out)
    {
        static const char* const edits[] = {
            "\r", "\x1B[5D", "\x1B[3@", "\x1B[2P", "\x1B[4X", "\x1B[1K", "\x1B[2K", "\x1B[K", "\x1B[A", "\x1B[2A",
            "\x1B[L", "\x1B[M", "\x1B[30G", "\x1B[4h", "\x1B[4l", "\x1B[31m", "\x1B[m",
        };
        out += edits[below(static_cast<int>(std::size(edits)))];
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz 0123456789";
        const int length = between(0, 12);
        for (int i = 0; i < length; ++i)
            out += letters[below(sizeof letters - 1)];
    }

    std::mt19937 m_random;
    bool m_editing = false;
};

// A terminal whose history keeps full cells, as the screen held them.
// Two histories fed the same rows two ways, which must come out alike: a large one, a small one
// turning its blocks over, and one under a reader holding a snapshot.
struct StorePairCase {
    const char* name;
    int limit;
    bool reader;
    std::uint32_t seed;
};

std::array<StorePairCase, 4> storePairCases(std::uint32_t firstSeed)
{
    return {{
        {"large history", 100000, false, firstSeed},
        {"small history turning its blocks over", 150, false, firstSeed + 1},
        {"a reader holding a snapshot", 100000, true, firstSeed + 2},
        {"history smaller than a group of rows", 20, false, firstSeed + 3},
    }};
}

void initCompactPair(LineStore& first, LineStore& second, int limit)
{
    for (LineStore* store : {&first, &second}) {
        store->compactRows = 1;
        store->init(limit);
    }
}

// The same plain rows into `together` as groups (a row the group way refuses goes the usual way)
// and into `oneByOne` a row at a time.
void appendGroupedAndOneByOne(LineStore& together, LineStore& oneByOne,
                              std::span<const std::span<const std::uint8_t>> rows)
{
    for (std::size_t done = 0; done < rows.size();) {
        done += together.appendPlainRowsInPlace(rows.subspan(done));
        if (done < rows.size()) {
            together.appendDefaultASCII(rows[done], static_cast<int>(rows[done].size()), LineAttribute::single, 0, false, false);
            ++done;
        }
    }
    for (const std::span<const std::uint8_t> row : rows)
        oneByOne.appendDefaultASCII(row, static_cast<int>(row.size()), LineAttribute::single, 0, false, false);
}

// Both stores under a reader alike: one holding a snapshot keeps other room in its blocks.
::testing::AssertionResult captureBoth(LineStore& first, LineStore& second, LineStore::Snapshot (&snapshots)[2])
{
    for (int i = 0; i < 2; ++i) {
        snapshots[i].lock = PAL::makePriorityInheritingLock();
        if (!(i == 0 ? first : second).captureSnapshot(snapshots[i], 1'000'000))
            return ::testing::AssertionFailure() << "store " << i << " refused the snapshot";
    }
    return ::testing::AssertionSuccess();
}

void keepFullCells(Terminal& terminal)
{
    terminal.lineStore.reset(new LineStore);
    terminal.lineStore->init(terminal.scrollbackLimit);
    terminal.lineStore->restartNumbering(terminal.lineNumberBase, LineStore::LineContinuity::starts);
    terminal.lineStoreCapacity = terminal.lineStore->capacity;
}

// Where the two histories first differ, cell for cell; empty when they agree.
std::string historyDifference(const Terminal& expected, const Terminal& actual)
{
    const LineStore& want = *expected.lineStore;
    const LineStore& have = *actual.lineStore;
    if (want.count != have.count || want.endIndex != have.endIndex || want.nextNumber != have.nextNumber)
        return "counts " + std::to_string(want.count) + " vs " + std::to_string(have.count);
    for (int p = 0; p < want.count; ++p) {
        const ScrollLine* a = want.at(p);
        const ScrollLine* b = have.at(p);
        if (a->length != b->length || a->wrapped != b->wrapped || a->lineAttribute != b->lineAttribute
            || a->mark != b->mark || a->needsShaping != b->needsShaping || !sameCells(a->cells, b->cells, a->length))
            return "history row " + std::to_string(p) + " of " + std::to_string(want.count);
    }
    return {};
}

// Appends the rows to a compact history and expects each to read back cell for cell; `describe` names
// a row in a failure.
void expectRowsReadBack(const std::vector<std::vector<Cell>>& rows, int columns,
                        const std::function<std::string(int)>& describe)
{
    LineStore store;
    store.compactRows = 1;
    store.init(100);
    for (const std::vector<Cell>& row : rows)
        store.append(row.data(), columns, LineAttribute::single, 0, false, false);
    ASSERT_EQ(store.count, static_cast<int>(rows.size()));
    for (int p = 0; p < store.count; ++p) {
        const ScrollLine* line = store.at(p);
        ASSERT_EQ(line->length, columns) << p;
        ASSERT_NE(line->cells, nullptr) << p;
        EXPECT_TRUE(sameCells(line->cells, rows[static_cast<std::size_t>(p)].data(), columns)) << describe(p);
    }
}

} // namespace

TEST(CompactHistory, EveryRowReadsBackAsTheScreenHeldIt)
{
    struct Case {
        const char* name;
        int limit;
        bool lanes;
        std::uint32_t seed;
        bool editing;
    };
    const Case cases[] = {
        {"large history, ordinary line feeds", 5000, false, 1, false},
        {"large history, deferred line feeds", 5000, true, 2, false},
        {"small history evicting, ordinary line feeds", 150, false, 3, false},
        {"small history evicting, deferred line feeds", 150, true, 4, false},
        {"lines edited on the screen, ordinary line feeds", 5000, false, 5, true},
        {"lines edited on the screen, deferred line feeds", 150, true, 6, true},
    };
    for (const Case& c : cases) {
        Terminal expected;
        Terminal actual;
        for (Terminal* terminal : {&expected, &actual}) {
            terminal->scrollbackLimit = c.limit;
            terminal->scrollLaneEnabled = c.lanes ? 1 : 0;
            terminal->bandLaneEnabled = c.lanes ? 1 : 0;
        }
        keepFullCells(expected);
        HistoryText text(c.seed, c.editing);
        for (int chunk = 0; chunk < 40; ++chunk) {
            const std::string bytes = text.stream(3000);
            VT::processBytes(&expected, bytes);
            VT::processBytes(&actual, bytes);
            termFlushScrollLane(expected);
            termFlushScrollLane(actual);
            ASSERT_TRUE(actual.lineStore) << c.name;
            // Read while rows keep arriving, so blocks are decoded part way and then extended.
            const std::string difference = historyDifference(expected, actual);
            ASSERT_EQ(difference, "") << c.name << ", after chunk " << chunk;
        }
        EXPECT_GT(actual.lineStore->appendedTotal, 400u) << c.name;
    }
}

TEST(CompactHistory, LeadsBesideCellsThatAreNotTheirContinuationReadBackCellForCell)
{
    // A run of wide characters in one pen where a lead's neighbour is not quite its continuation:
    // each differs from it in one thing, and must come back as it was, as must the pairs around it.
    const Pen pen = penWithForeground(6);
    struct Case {
        const char* name;
        void (*change)(Cell& continuation);
    };
    const Case cases[] = {
        {"a code point", [](Cell& c) { c.codePoint = U'x'; }},
        {"another foreground", [](Cell& c) { c.pen.foreground = 7; }},
        {"another underline colour", [](Cell& c) { c.pen.underlineRGB = {1, 2, 3}; }},
        {"a link", [](Cell& c) { c.linkID = 2; }},
        {"a second code point", [](Cell& c) {
             c.extraCodePoint = 0x301;
             c.textRef = textRefExtraCodePoint;
         }},
        {"bold", [](Cell& c) { c.pen.flags.insert(VT::Attribute::bold); }},
        {"the lead flag kept", [](Cell& c) { c.pen.flags.insert(VT::Attribute::multicellLead); }},
        {"no continuation flag", [](Cell& c) { c.pen.flags.remove(VT::Attribute::multicellContinuation); }},
    };
    constexpr int columns = 20;
    std::vector<std::vector<Cell>> rows;
    for (const Case& c : cases) {
        for (std::size_t odd : {std::size_t{1}, std::size_t{7}, std::size_t{columns - 1}}) {
            std::vector<Cell> row = textRow(U"", columns, pen);
            for (std::size_t column = 0; column + 1 < columns; column += 2)
                putWide(row, column, static_cast<char32_t>(0x4E00 + column), pen);
            c.change(row[odd]);
            rows.push_back(std::move(row));
        }
    }
    expectRowsReadBack(rows, columns,
                       [&](int p) { return std::string(cases[p / 3].name) + ", row " + std::to_string(p); });
}

TEST(CompactHistory, RowsTheFormCannotCarryKeepTheirCells)
{
    LineStore store;
    store.compactRows = 1;
    store.init(100);
    std::vector<Cell> plain = textRow(U"plain", 20);
    std::vector<Cell> odd = textRow(U"odd", 20);
    odd[1].extraCodePoint = 0x301; // a second code point the cell does not announce
    std::vector<Cell> unpaired = textRow(U"x", 20);
    unpaired[0].codePoint = 0xD800;
    std::vector<Cell> wide = textRow(U"", 20, penWithForeground(3));
    putWide(wide, 18, U'\u4E00', penWithForeground(3));
    std::vector<Cell> linked = textRow(U"link", 20);
    linked[2].linkID = 7;
    linked[1].textRef = 1 | (5 << 1);
    linked[1].extraCodePoint = 0xFE0F;

    const std::vector<Cell>* rows[] = {&plain, &odd, &plain, &unpaired, &wide, &linked, &plain};
    for (const std::vector<Cell>* row : rows)
        store.append(row->data(), 20, LineAttribute::single, 0, false, false);
    ASSERT_EQ(store.count, 7);
    for (int p = 0; p < store.count; ++p) {
        const ScrollLine* line = store.at(p);
        ASSERT_EQ(line->length, 20) << p;
        EXPECT_TRUE(sameCells(line->cells, rows[p]->data(), 20)) << "row " << p;
    }
    // The rows the form cannot carry went into a block of full cells.
    bool anyCells = false;
    for (std::uint64_t b = 0; b < store.directory.count; ++b)
        anyCells = anyCells || store.directory[b].storage != nullptr;
    EXPECT_TRUE(anyCells);
}

TEST(CompactHistory, TheScreensCompactTextTakesTheFormItsCellsWouldGet)
{
    // A row the screen holds as bytes enters history without being expanded: its form must be the
    // very form its cells would get, byte for byte, and read back as those cells.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> text;
        int length;
    };
    std::vector<std::uint8_t> long200(200, 'x');
    long200[130] = 0;
    std::vector<std::uint8_t> trailingZeros = {'a', 'b', 0, 0, 0};
    const Case cases[] = {
        {"short line", {'l', 's', ' ', '-', 'l'}, 5},
        {"unwritten cells after the text", {'h', 'i'}, 40},
        {"cells never written inside the text", {'a', 0, 0, 'b', ' ', 'c'}, 6},
        {"trailing bytes never written", trailingZeros, 5},
        {"nothing written", {}, 30},
        {"only unwritten bytes", {0, 0, 0}, 3},
        {"empty row", {}, 0},
        {"a full wrapped row, lengths beyond one varint byte", long200, 200},
        {"a byte beyond ASCII", {'c', 'a', 'f', 0xE9}, 8},
    };
    LineStore fromText;
    LineStore fromCells;
    for (LineStore* store : {&fromText, &fromCells}) {
        store->compactRows = 1;
        store->init(100);
    }
    std::vector<std::vector<Cell>> expected;
    for (const Case& c : cases) {
        std::vector<Cell> cells(static_cast<std::size_t>(c.length), defaultBlankCell);
        for (std::size_t i = 0; i < c.text.size() && i < cells.size(); ++i)
            cells[i].codePoint = c.text[i];
        const bool wrapped = c.length == 200;
        fromText.appendDefaultASCII(c.text, c.length, LineAttribute::single, 0, wrapped, false);
        fromCells.append(cells.empty() ? &defaultBlankCell : cells.data(), c.length, LineAttribute::single, 0, wrapped, false);
        expected.push_back(std::move(cells));
    }
    ASSERT_EQ(fromText.count, static_cast<int>(std::size(cases)));
    ASSERT_EQ(fromText.directory.count, 1u);
    ASSERT_EQ(fromCells.directory.count, 1u);
    const LineStore::FoldedForms& textForms = *fromText.directory[0].forms;
    const LineStore::FoldedForms& cellForms = *fromCells.directory[0].forms;
    EXPECT_EQ(textForms.bytes, cellForms.bytes);
    EXPECT_EQ(textForms.entries, cellForms.entries);
    EXPECT_EQ(textForms.pens.size(), cellForms.pens.size());
    for (int p = 0; p < fromText.count; ++p) {
        const ScrollLine* line = fromText.at(p);
        ASSERT_EQ(line->length, cases[p].length) << cases[p].name;
        EXPECT_TRUE(sameCells(line->cells, expected[static_cast<std::size_t>(p)].data(), line->length)) << cases[p].name;
    }
}

TEST(CompactHistory, PlainTextWrittenStraightIntoItsBlockMatchesTheCellPath)
{
    // Plain text rows take a short way into the newest block. Mixed with rows that go the general
    // way (colours, bytes beyond ASCII, a row too colourful for its block, empty rows), the blocks
    // must come out byte for byte as the same rows given as cells make them, and read back.
    for (const StorePairCase& c : storePairCases(11)) {
        LineStore fromText;
        LineStore fromCells;
        initCompactPair(fromText, fromCells, c.limit);
        std::mt19937 random(c.seed);
        auto below = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
        std::vector<std::vector<Cell>> held;
        std::uint16_t nextColour = 0;
        LineStore::Snapshot snapshots[2];
        for (int row = 0; row < 5000; ++row) {
            if (c.reader && row == 500) {
                ASSERT_TRUE(captureBoth(fromText, fromCells, snapshots)) << c.name;
            }
            // A long stretch of short plain rows outgrows the room the newest block's bytes had.
            const bool shortPlain = row >= 500 && row < 3500;
            const int kind = shortPlain ? 0 : below(10);
            const bool wrapped = below(4) == 0;
            std::vector<Cell> cells;
            if (kind < 6) {
                std::vector<std::uint8_t> text(
                    static_cast<std::size_t>(shortPlain ? 1 + below(4) : below(5) == 0 ? below(1025) : below(60)));
                for (std::uint8_t& byte : text) {
                    const bool beyondASCII = kind == 5 && below(30) == 0;
                    byte = below(12) == 0 ? 0 : static_cast<std::uint8_t>(beyondASCII ? 0xE9 : 'a' + below(26));
                }
                const int length =
                    std::min(static_cast<int>(text.size()) + below(3) * below(40), LineStore::maxRowCells);
                cells.assign(static_cast<std::size_t>(length), defaultBlankCell);
                for (std::size_t i = 0; i < text.size(); ++i)
                    cells[i].codePoint = text[i];
                fromText.appendDefaultASCII(text, length, LineAttribute::single, 0, wrapped, false);
            } else {
                const int length = kind == 9 ? (below(3) == 0 ? 1024 : 0) : 1 + below(80);
                cells.assign(static_cast<std::size_t>(length), defaultBlankCell);
                for (std::size_t i = 0; i < cells.size(); ++i) {
                    const auto colour = kind == 9 ? ++nextColour : static_cast<std::uint16_t>(below(4));
                    cells[i] = cellOf(U'A' + static_cast<char32_t>(i % 26), penWithForeground(colour));
                }
                fromText.append(cells.empty() ? &defaultBlankCell : cells.data(), length, LineAttribute::single, 0, wrapped, false);
            }
            fromCells.append(cells.empty() ? &defaultBlankCell : cells.data(), static_cast<int>(cells.size()), LineAttribute::single, 0,
                             wrapped, false);
            held.push_back(std::move(cells));
        }
        ASSERT_EQ(fromText.count, fromCells.count) << c.name;
        // Under a reader, the cell path also keeps room for the pens a row may bring; the short way
        // brings none, so its rows may stay in blocks the cell path has left.
        ASSERT_TRUE(c.reader || fromText.directory.count == fromCells.directory.count) << c.name;
        for (std::uint64_t b = 0; !c.reader && b < fromText.directory.count; ++b) {
            const LineStore::Block& a = fromText.directory[b];
            const LineStore::Block& e = fromCells.directory[b];
            ASSERT_EQ(a.forms != nullptr, e.forms != nullptr) << c.name << ", block " << b;
            if (a.forms) {
                EXPECT_EQ(a.forms->bytes, e.forms->bytes) << c.name << ", block " << b;
                EXPECT_EQ(a.forms->entries, e.forms->entries) << c.name << ", block " << b;
                EXPECT_EQ(a.forms->pens.size(), e.forms->pens.size()) << c.name << ", block " << b;
            }
        }
        const std::size_t first = held.size() - static_cast<std::size_t>(fromText.count);
        for (int p = 0; p < fromText.count; ++p) {
            const ScrollLine* line = fromText.at(p);
            const std::vector<Cell>& expected = held[first + static_cast<std::size_t>(p)];
            ASSERT_EQ(line->length, static_cast<int>(expected.size())) << c.name << ", row " << p;
            ASSERT_TRUE(sameCells(line->cells, expected.data(), line->length)) << c.name << ", row " << p;
        }
        // What the reader captured has not moved under it.
        int regionsChecked = 0;
        for (const LineStore::SnapshotRegion& region : snapshots[0].regions) {
            for (std::uint64_t b = 0; b < fromText.directory.count; ++b) {
                const LineStore::Block& block = fromText.directory[b];
                if (block.sequence == region.blockSequence && region.folded && block.forms) {
                    EXPECT_EQ(region.formBytes, block.forms->bytes.data()) << c.name;
                    EXPECT_EQ(region.formEntries, block.forms->entries.data()) << c.name;
                    ++regionsChecked;
                }
            }
        }
        EXPECT_EQ(regionsChecked > 0, c.reader) << c.name;
    }
}

TEST(CompactHistory, RowsAppendedUnderAHeldSnapshotFillTheirBlocks)
{
    // Another thread holding a snapshot must not make every row open a block of its own: blocks
    // opened then keep room enough, so their count stays near what the same rows make without a
    // reader, the captured forms do not move and every row reads back.
    struct Case {
        const char* name;
        bool cellsOnly; // plain rows given as cells rather than as the screen's compact text
    };
    const Case cases[] = {{"coloured and plain rows", false}, {"every row as cells", true}};
    for (const Case& c : cases) {
        LineStore alone;
        LineStore watched;
        for (LineStore* store : {&alone, &watched}) {
            store->compactRows = 1;
            store->init(100000);
        }
        std::mt19937 random(21);
        auto below = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
        std::vector<std::vector<Cell>> held;
        LineStore::Snapshot snapshot;
        for (int row = 0; row < 5000; ++row) {
            if (row == 100) {
                snapshot.lock = PAL::makePriorityInheritingLock();
                ASSERT_TRUE(watched.captureSnapshot(snapshot, 1'000'000)) << c.name;
            }
            const int length = 20 + below(181);
            std::vector<Cell> cells(static_cast<std::size_t>(length), defaultBlankCell);
            const bool coloured = below(2) == 0;
            // Coloured rows switch between a handful of pens every few cells, as a prompt or a
            // listing does; the occasional row brings pens of its own.
            const std::uint16_t base = below(20) == 0 ? static_cast<std::uint16_t>(16 + below(200)) : 0;
            std::uint16_t colour = 0;
            for (int i = 0; i < length; ++i) {
                if (coloured && below(6) == 0)
                    colour = static_cast<std::uint16_t>(base + below(8));
                cells[static_cast<std::size_t>(i)] =
                    cellOf(U'a' + static_cast<char32_t>(below(26)), coloured ? penWithForeground(colour) : defaultBlankCell.pen);
            }
            const bool wrapped = below(4) == 0;
            for (LineStore* store : {&alone, &watched}) {
                if (coloured || c.cellsOnly) {
                    store->append(cells.data(), length, LineAttribute::single, 0, wrapped, false);
                } else {
                    std::vector<std::uint8_t> text(cells.size());
                    for (std::size_t i = 0; i < text.size(); ++i)
                        text[i] = static_cast<std::uint8_t>(cells[i].codePoint);
                    store->appendDefaultASCII(text, length, LineAttribute::single, 0, wrapped, false);
                }
            }
            held.push_back(std::move(cells));
        }
        ASSERT_EQ(watched.count, 5000) << c.name;
        EXPECT_LE(watched.directory.count, alone.directory.count + alone.directory.count / 4 + 2)
            << c.name << ": " << alone.directory.count << " blocks without a reader";
        for (int p = 0; p < watched.count; ++p) {
            const ScrollLine* line = watched.at(p);
            const std::vector<Cell>& expected = held[static_cast<std::size_t>(p)];
            ASSERT_EQ(line->length, static_cast<int>(expected.size())) << c.name << ", row " << p;
            ASSERT_TRUE(sameCells(line->cells, expected.data(), line->length)) << c.name << ", row " << p;
        }
        int regionsChecked = 0;
        for (const LineStore::SnapshotRegion& region : snapshot.regions) {
            for (std::uint64_t b = 0; b < watched.directory.count; ++b) {
                const LineStore::Block& block = watched.directory[b];
                if (block.sequence == region.blockSequence && region.folded && block.forms) {
                    EXPECT_EQ(region.formBytes, block.forms->bytes.data()) << c.name;
                    EXPECT_EQ(region.formEntries, block.forms->entries.data()) << c.name;
                    EXPECT_EQ(region.pens, block.forms->pens.data()) << c.name;
                    ++regionsChecked;
                }
            }
        }
        EXPECT_GT(regionsChecked, 0) << c.name;
    }
}

TEST(CompactHistory, StretchesOfOnePenReadBackCellForCell)
{
    // Rows whose cells share one pen, as the writer takes them a stretch at a time: wide pairs,
    // narrow letters beyond ASCII, leads holding ASCII (sized text) side by side, a lead cut off at
    // the end of the row, and a link over part of a stretch.
    const Pen pen = penWithForeground(5);
    std::vector<Cell> wide = textRow(U"", 24, pen);
    for (std::size_t column = 0; column + 1 < 20; column += 2)
        putWide(wide, column, static_cast<char32_t>(0x4E00 + column), pen);
    std::vector<Cell> narrow = textRow(U"caf\u00E9 \u039A\u03B1\u03BB\u03B7 \u041F\u0440\u0438 ok", 24, pen);
    std::vector<Cell> asciiLeads = textRow(U"", 24, pen);
    for (std::size_t column = 0; column + 1 < 12; column += 2)
        putWide(asciiLeads, column, U'a' + static_cast<char32_t>(column), pen);
    asciiLeads[12] = cellOf(U'z', pen);
    std::vector<Cell> cutLead = textRow(U"", 24, pen);
    for (std::size_t column = 0; column + 1 < 24; column += 2)
        putWide(cutLead, column, U'\uAC00' + static_cast<char32_t>(column), pen);
    cutLead[23] = cutLead[22];
    std::vector<Cell> linked = wide;
    for (std::size_t column = 4; column < 10; ++column)
        linked[column].linkID = 3;
    std::vector<Cell> linkedNarrow = narrow;
    linkedNarrow[2].linkID = 4;

    const std::vector<Cell>* rows[] = {&wide, &narrow, &asciiLeads, &cutLead, &linked, &linkedNarrow};
    LineStore store;
    store.compactRows = 1;
    store.init(100);
    for (const std::vector<Cell>* row : rows)
        store.append(row->data(), 24, LineAttribute::single, 0, false, false);
    ASSERT_EQ(store.count, static_cast<int>(std::size(rows)));
    for (int p = 0; p < store.count; ++p) {
        const ScrollLine* line = store.at(p);
        ASSERT_EQ(line->length, 24) << p;
        ASSERT_NE(line->cells, nullptr) << p;
        EXPECT_TRUE(sameCells(line->cells, rows[p]->data(), 24)) << "row " << p;
    }
}

TEST(CompactHistory, CellsGoingBackAndForthBetweenPensReadBackCellForCell)
{
    // Each row steps through its pens in a pattern, as mixed text switches between narrow, wide and
    // emoji pens: the pens a row returns to must keep their numbers, also in the next row of the block.
    const Pen pens[] = {penWithForeground(1), penWithForeground(2), penWithForeground(3), penWithForeground(4),
                        penWithForeground(5)};
    const std::vector<int> patterns[] = {
        {0, 1}, {0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 1}, {2, 0, 1, 0, 2, 3}, {4, 3, 2, 1, 0}, {1, 1, 0, 2, 2},
    };
    constexpr int columns = 40;
    std::vector<std::vector<Cell>> rows;
    for (const std::vector<int>& pattern : patterns) {
        std::vector<Cell> row = textRow(U"", columns);
        for (std::size_t column = 0, step = 0; column + 1 < columns; ++step) {
            const Pen& pen = pens[pattern[step % pattern.size()]];
            if (step % 3 == 2) {
                putWide(row, column, static_cast<char32_t>(0x4E00 + column), pen);
                column += 2;
            } else {
                row[column] = cellOf(static_cast<char32_t>(U'a' + column % 26), pen);
                ++column;
            }
        }
        rows.push_back(std::move(row));
    }
    expectRowsReadBack(rows, columns, [](int p) { return "row " + std::to_string(p); });
}

TEST(CompactHistory, AFullHistoryTurnsOverWithoutNewBlockMemory)
{
    // Once the ring is full, the oldest block's forms take the new rows: appending and reading
    // keep working with every block allocation refused.
    LineStore store;
    store.compactRows = 1;
    store.init(40);
    std::vector<Cell> row = textRow(U"", 1024, penWithForeground(2));
    for (int i = 0; i < 80; ++i) {
        row[0] = cellOf(static_cast<char32_t>(U'A' + i % 26));
        store.append(row.data(), 1024, LineAttribute::single, 0, false, false);
        ASSERT_NE(store.at(store.count - 1)->cells, nullptr);
    }
    Halcyrune::detail::allocationsBeforeRefusal = 0;
    for (int i = 0; i < 200; ++i) {
        row[0] = cellOf(static_cast<char32_t>(0x4E00 + i));
        store.append(row.data(), 1024, LineAttribute::single, 0, false, false);
        ASSERT_EQ(store.count, 40);
        const ScrollLine* newest = store.at(39);
        ASSERT_NE(newest->cells, nullptr);
        ASSERT_EQ(newest->cells[0].codePoint, static_cast<std::uint32_t>(0x4E00 + i));
        ASSERT_TRUE(sameCells(newest->cells + 1, row.data() + 1, 1023));
    }
    Halcyrune::detail::allocationsBeforeRefusal = -1;
    EXPECT_EQ(store.nextNumber, 280u);
}

TEST(CompactHistory, AFullHistoryOfColourfulRowsTurnsOverWithoutGrowing)
{
    // Rows of short words in changing pens fill a block's pen table before its cells, so blocks hold
    // differing numbers of rows. Once the history is at its limit, turning blocks over must neither
    // hoard room (untrimmed forms, spare forms, directory slots) nor lose rows.
    constexpr int limit = 300;
    constexpr int columns = 200;
    LineStore store;
    store.compactRows = 1;
    store.init(limit);
    std::mt19937 random(32);
    std::vector<Cell> row(columns);
    const auto nextRow = [&] {
        for (int column = 0; column < columns;) {
            Pen pen = penWithForeground(static_cast<std::uint16_t>(random() % 256));
            pen.background = static_cast<std::uint16_t>(random() % 16);
            const int word = std::min(3 + static_cast<int>(random() % 10), columns - column);
            for (int i = 0; i < word; ++i, ++column)
                row[static_cast<std::size_t>(column)] = cellOf(static_cast<char32_t>(U'a' + (column % 26)), pen);
        }
    };
    for (int i = 0; i < 2 * limit; ++i) {
        nextRow();
        store.append(row.data(), columns, LineAttribute::single, 0, false, false);
    }
    ASSERT_EQ(store.count, limit);
    const std::uint64_t atLimit = store.heldBytes();
    const std::uint64_t blocksAtLimit = store.directory.count;
    // A block's worth of forms is what the newest block may still be growing into.
    const std::uint64_t slack = LineStore::blockCells * 2 + sizeof(Pen) * 1024;
    for (int i = 0; i < 10 * limit; ++i) {
        nextRow();
        store.append(row.data(), columns, LineAttribute::single, 0, false, false);
        ASSERT_EQ(store.count, limit);
        ASSERT_LE(store.heldBytes(), atLimit + slack) << "after " << i << " more rows";
        ASSERT_LE(store.directory.count, blocksAtLimit + 1) << "after " << i << " more rows";
    }
    const ScrollLine* newest = store.at(limit - 1);
    ASSERT_NE(newest->cells, nullptr);
    EXPECT_TRUE(sameCells(newest->cells, row.data(), columns));
    EXPECT_EQ(store.nextNumber, static_cast<std::uint64_t>(12 * limit));
}

TEST(CompactHistory, ASnapshotReadsItsRowsWhileNewRowsArrive)
{
    LineStore store;
    store.compactRows = 1;
    store.init(100000);
    auto rowFor = [](int i) {
        std::vector<Cell> row = textRow(U"row ", 60, penWithForeground(static_cast<std::uint16_t>(i % 200)));
        const std::string digits = std::to_string(i);
        for (std::size_t k = 0; k < digits.size(); ++k)
            row[4 + k].codePoint = static_cast<std::uint32_t>(digits[k]);
        return row;
    };
    for (int i = 0; i < 300; ++i)
        store.append(rowFor(i).data(), 60, LineAttribute::single, 0, i % 3 == 0, false);

    LineStore::Snapshot snapshot;
    snapshot.lock = PAL::makePriorityInheritingLock();
    ASSERT_TRUE(store.captureSnapshot(snapshot, 1'000'000));
    // Enough rows to fill many blocks, each bringing pens the newest block has not seen.
    for (int i = 300; i < 3000; ++i)
        store.append(rowFor(i).data(), 60, LineAttribute::single, 0, false, false);

    std::vector<Cell> cells;
    int rows = 0;
    for (const LineStore::SnapshotRegion& region : snapshot.regions) {
        LineStore::RegionRead read(snapshot, region);
        ASSERT_TRUE(read.valid);
        ASSERT_TRUE(region.folded);
        for (std::uint64_t index = region.firstIndex; index < region.endIndex; ++index, ++rows) {
            const std::uint64_t k = index - region.blockFirstIndex;
            ASSERT_LT(k, region.formEntryCount);
            const std::size_t from = formEntryOffset(region.formEntries[k]);
            const std::size_t to = k + 1 < region.formEntryCount ? formEntryOffset(region.formEntries[k + 1])
                                                                 : region.formBytesSize;
            cells.assign(static_cast<std::size_t>(formEntryLength(region.formEntries[k])), defaultBlankCell);
            ASSERT_TRUE(LineStore::decodeRowForm({region.formBytes + from, to - from}, {region.pens, region.penCount},
                                                 cells));
            const std::vector<Cell> expected = rowFor(static_cast<int>(index));
            ASSERT_TRUE(sameCells(cells.data(), expected.data(), 60)) << "row " << index;
        }
    }
    EXPECT_EQ(rows, 300);
    // The rows that arrived meanwhile read back too.
    for (int p = 0; p < store.count; p += 97) {
        const std::vector<Cell> expected = rowFor(p);
        EXPECT_TRUE(sameCells(store.at(p)->cells, expected.data(), 60)) << p;
    }
}

TEST(CompactHistory, IdleWorkFoldsOnceEnoughRowsHaveArrived)
{
    // Rows kept in full cells (as while a reader was registered) wait for idle work; it looks for a
    // cold block only after a stretch of rows, and then folds one.
    LineStore store;
    store.init(100000);
    const std::vector<Cell> row = textRow(U"some history text", 1024);
    for (int i = 0; i < 40; ++i)
        store.append(row.data(), 1024, LineAttribute::single, 0, false, false);
    ASSERT_EQ(store.directory.count, 5u);
    for (std::uint64_t b = 0; b < store.directory.count; ++b)
        ASSERT_FALSE(store.directory[b].folded);

    store.rowsSinceFoldCheck = 0;
    for (std::uint32_t i = 1; i < LineStore::foldCheckRows; ++i) {
        store.append(row.data(), 20, LineAttribute::single, 0, false, false);
        ASSERT_FALSE(store.foldColdBlocksWhenDue()) << i;
    }
    EXPECT_FALSE(store.directory[0].folded);
    store.append(row.data(), 20, LineAttribute::single, 0, false, false);
    EXPECT_TRUE(store.foldColdBlocksWhenDue());
    EXPECT_TRUE(store.directory[0].folded);
    EXPECT_FALSE(store.directory[1].folded);
    EXPECT_FALSE(store.foldColdBlocksWhenDue()); // the count starts again
    EXPECT_TRUE(std::equal(row.begin(), row.end(), store.at(0)->cells));
}

TEST(CompactHistory, TheTerminalsIdleWorkForwardsToItsHistory)
{
    Terminal terminal;
    EXPECT_FALSE(foldColdScrollbackWhenDue(terminal)); // no history yet
    terminal.scrollbackLimit = 5000;
    keepFullCells(terminal);
    std::string lines;
    for (int i = 0; i < 1100; ++i)
        lines += std::string(300, static_cast<char>('a' + i % 26)) + "\r\n";
    VT::processBytes(&terminal, lines);
    termFlushScrollLane(terminal);
    ASSERT_GE(terminal.lineStore->rowsSinceFoldCheck, LineStore::foldCheckRows);
    EXPECT_TRUE(foldColdScrollbackWhenDue(terminal));
    EXPECT_TRUE(terminal.lineStore->directory[0].folded);
}

TEST(CompactHistory, PlainRowsAppendedTogetherMatchRowsAppendedOneByOne)
{
    // Groups of text rows taken together, where the group stops at a row it cannot take (bytes
    // beyond ASCII, an empty row, a full block, a front block to retire, a reader holding the
    // bytes) and the caller appends that row the general way; between groups, coloured rows change
    // the pens. The blocks, numbering and rows read back must be those of the rows appended one by one.
    for (const StorePairCase& c : storePairCases(21)) {
        LineStore together;
        LineStore oneByOne;
        initCompactPair(together, oneByOne, c.limit);
        std::mt19937 random(c.seed);
        auto below = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
        LineStore::Snapshot snapshots[2];
        for (int group = 0; group < 400; ++group) {
            if (c.reader && group == 40) {
                ASSERT_TRUE(captureBoth(together, oneByOne, snapshots)) << c.name;
            }
            // Now and then a long group of short rows it takes as a whole, past several line-number
            // checkpoints.
            const bool longGroup = below(10) == 0;
            const int groupRows = longGroup ? 65 + below(200) : 1 + below(40);
            std::vector<std::vector<std::uint8_t>> texts(static_cast<std::size_t>(groupRows));
            for (std::vector<std::uint8_t>& text : texts) {
                const int length = longGroup        ? 1 + below(30)
                                   : below(8) == 0  ? below(3)
                                   : below(20) == 0 ? 1 + below(1024)
                                                    : 1 + below(60);
                text.resize(static_cast<std::size_t>(length));
                for (std::uint8_t& byte : text)
                    byte = below(15) == 0 ? 0
                           : !longGroup && below(400) == 0 ? 0xE9
                                                          : static_cast<std::uint8_t>(0x20 + below(0x5F));
            }
            const std::vector<std::span<const std::uint8_t>> rows(texts.begin(), texts.end());
            appendGroupedAndOneByOne(together, oneByOne, rows);
            std::vector<Cell> coloured(static_cast<std::size_t>(1 + below(30)));
            for (std::size_t i = 0; i < coloured.size(); ++i)
                coloured[i] = cellOf(U'a' + static_cast<char32_t>(i % 26),
                                     penWithForeground(static_cast<std::uint16_t>(below(300))));
            const bool wrapped = below(3) == 0;
            for (LineStore* store : {&together, &oneByOne})
                store->append(coloured.data(), static_cast<int>(coloured.size()), LineAttribute::single, 0, wrapped, false);
        }
        ASSERT_EQ(together.count, oneByOne.count) << c.name;
        EXPECT_EQ(together.appendedTotal, oneByOne.appendedTotal) << c.name;
        EXPECT_EQ(together.firstNumber, oneByOne.firstNumber) << c.name;
        EXPECT_EQ(together.nextNumber, oneByOne.nextNumber) << c.name;
        EXPECT_EQ(together.highestNumber, oneByOne.highestNumber) << c.name;
        EXPECT_EQ(together.endIndex, oneByOne.endIndex) << c.name;
        EXPECT_EQ(together.frontContinues, oneByOne.frontContinues) << c.name;
        EXPECT_EQ(together.frontBlockEvicted, oneByOne.frontBlockEvicted) << c.name;
        EXPECT_EQ(together.rowsSinceFoldCheck, oneByOne.rowsSinceFoldCheck) << c.name;
        ASSERT_EQ(together.directory.count, oneByOne.directory.count) << c.name;
        for (std::uint64_t b = 0; b < together.directory.count; ++b) {
            const LineStore::Block& a = together.directory[b];
            const LineStore::Block& e = oneByOne.directory[b];
            ASSERT_EQ(a.forms != nullptr, e.forms != nullptr) << c.name << ", block " << b;
            EXPECT_EQ(a.lineCount, e.lineCount) << c.name << ", block " << b;
            if (a.forms) {
                EXPECT_EQ(a.forms->bytes, e.forms->bytes) << c.name << ", block " << b;
                EXPECT_EQ(a.forms->entries, e.forms->entries) << c.name << ", block " << b;
            }
        }
        for (int p = 0; p < together.count; ++p) {
            const ScrollLine* line = together.at(p);
            const ScrollLine* expected = oneByOne.at(p);
            ASSERT_EQ(line->length, expected->length) << c.name << ", row " << p;
            ASSERT_EQ(line->wrapped, expected->wrapped) << c.name << ", row " << p;
            ASSERT_TRUE(sameCells(line->cells, expected->cells, line->length)) << c.name << ", row " << p;
            ASSERT_EQ(together.lineNumberAt(p), oneByOne.lineNumberAt(p)) << c.name << ", row " << p;
        }
    }
}

TEST(CompactHistory, AGroupOfPlainRowsEvictingTheFrontBlocksLastRowsRetiresItAsOneByOne)
{
    // A front block of long rows, then short rows up to the limit: groups one shorter than, as long
    // as and one longer than the rows the front block has left.
    for (const int extra : {-1, 0, 1}) {
        LineStore together;
        LineStore oneByOne;
        initCompactPair(together, oneByOne, 200);
        const std::vector<std::uint8_t> longText(80, 'L');
        const std::vector<std::uint8_t> shortText(8, 's');
        for (LineStore* store : {&together, &oneByOne}) {
            for (int i = 0; i < 200; ++i) {
                const std::vector<std::uint8_t>& text = i < 102 ? longText : shortText;
                store->appendDefaultASCII(text, static_cast<int>(text.size()), LineAttribute::single, 0, false, false);
            }
        }
        ASSERT_EQ(together.directory.count, 2u);
        const int left = together.directory[0].lineCount - together.frontBlockEvicted;
        ASSERT_GT(left, 100);
        const std::vector<std::span<const std::uint8_t>> rows(static_cast<std::size_t>(left + extra),
                                                              std::span(shortText));
        appendGroupedAndOneByOne(together, oneByOne, rows);
        ASSERT_EQ(together.directory.count, oneByOne.directory.count) << extra;
        EXPECT_EQ(together.frontBlockEvicted, oneByOne.frontBlockEvicted) << extra;
        EXPECT_EQ(together.count, oneByOne.count) << extra;
        for (std::uint64_t b = 0; b < together.directory.count; ++b) {
            EXPECT_EQ(together.directory[b].firstIndex, oneByOne.directory[b].firstIndex) << extra << ", block " << b;
            EXPECT_EQ(together.directory[b].lineCount, oneByOne.directory[b].lineCount) << extra << ", block " << b;
        }
    }
}
