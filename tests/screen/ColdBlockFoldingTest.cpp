/*
 * Tests how a LineStore folds old blocks of full cells into compact byte forms and decodes them
 * again. Rows are appended, filler rows push their block out of the two newest, foldColdBlocks
 * encodes it, and store.at() decodes it into one of four cached buffers, while slotAt() shows a
 * slot without decoding. A folded block keeps a form and an entry per row, and a pen table that
 * its forms share. Other tests check which blocks refuse to fold, which forms are rejected, and
 * how dropping, evicting and prepending rows cut a folded block.
 */
#include <gtest/gtest.h>

#include "codec/Wire.h"
#include "screen/LineStore.h"
#include "screen/ScreenTestSupport.h"
#include "vt/Terminal.h"

using namespace Halcyrune;
using namespace Halcyrune::Screen;
using namespace Halcyrune::ScreenTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Consecutive seeds shift the alphabet by one letter, so neighbouring rows differ: seed 8 starts
// with 'i', seed 9 with 'j'. Seeds 26 apart give equal rows. Eight of these rows fill a block.
std::vector<Cell> fullRow(std::uint32_t seed)
{
    std::vector<Cell> row(1024, defaultBlankCell);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = cellOf(static_cast<char32_t>(U'a' + (seed + i) % 26));
    return row;
}

void appendRow(LineStore& store, const std::vector<Cell>& row, bool wrapped = false,
    LineAttribute attribute = LineAttribute::single)
{
    store.append(row.data(), static_cast<int>(row.size()), attribute, 0, wrapped, false);
}

// Appends 1,024-cell rows until the store holds `blocks` blocks and the newest is full.
void fillBlocks(LineStore& store, std::size_t blocks, std::uint32_t seed = 0)
{
    for (;;) {
        // The block count is compared for equality, so `blocks` must not be below what the store
        // already holds, and the store's limit must leave room for them. The newest block counts
        // as full when fewer than 1,024 cells are free, as the next row would then open another
        // block.
        const bool newestFull = store.directory.count > 0
                                && store.directory.back().cellCapacity - store.directory.back().usedCells < 1024;
        if (store.directory.count == blocks && newestFull)
            return;
        appendRow(store, fullRow(seed++));
    }
}

// The form of entry k of a folded block.
Bytes formOf(const LineStore::FoldedForms& forms, std::size_t k)
{
    // An entry stores where its form starts but not where it ends, so the end is the next entry's
    // start or, for the last entry, the end of the bytes.
    const std::uint32_t from = formEntryOffset(forms.entries[k]);
    const std::size_t to = k + 1 < forms.entries.size() ? formEntryOffset(forms.entries[k + 1]) : forms.bytes.size();
    return Bytes(forms.bytes.begin() + from, forms.bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

void expectRowsEqual(LineStore& store, const std::vector<std::vector<Cell>>& rows)
{
    ASSERT_EQ(store.count, static_cast<int>(rows.size()));
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const ScrollLine* line = store.at(static_cast<int>(p));
        ASSERT_EQ(line->length, static_cast<int>(rows[p].size())) << p;
        if (rows[p].empty()) {
            EXPECT_EQ(line->cells, nullptr);
            continue;
        }
        ASSERT_NE(line->cells, nullptr) << p;
        EXPECT_TRUE(std::equal(rows[p].begin(), rows[p].end(), line->cells)) << "row " << p;
    }
}

} // namespace

TEST(ColdBlockFolding, TwoLetterRowGolden)
{
    const std::vector<Cell> row = textRow(U"ab", 80);
    LineStore store;
    store.init(1000);
    appendRow(store, row);
    fillBlocks(store, 3);
    EXPECT_FALSE(store.foldColdBlocks(1));
    ASSERT_EQ(store.directory[0].folded, 1);
    const LineStore::FoldedForms& forms = *store.directory[0].forms;
    ASSERT_EQ(forms.pens.size(), 1u);
    const Bytes form = formOf(forms, 0);
    // Read in order: 2 cells, 2 bytes of text, 'a' 'b', one pen run of 2 characters in pen 0, then
    // four zero counts for link runs, code-point counts, text references and lone leads. The 78
    // trailing default blanks are not stored, which is why the row's length of 80 has to come from
    // its entry.
    EXPECT_EQ(form, (Bytes{0x02, 0x02, 0x61, 0x62, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(formEntryLength(forms.entries[0]), 80);

    std::vector<Cell> out(80);
    ASSERT_TRUE(LineStore::decodeRowForm(form, forms.pens, out));
    EXPECT_EQ(out, row);

    Bytes longer = form;
    // A form must be used up exactly, so even one spare zero byte makes decoding fail.
    longer.push_back(0x00);
    EXPECT_FALSE(LineStore::decodeRowForm(longer, forms.pens, out));

    // Reading the row decodes its block again.
    EXPECT_EQ(store.slotAt(0).cells, nullptr);
    const ScrollLine* line = store.at(0);
    ASSERT_NE(line->cells, nullptr);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), line->cells));
}

TEST(ColdBlockFolding, OnlyBlocksOlderThanTheTwoNewestFold)
{
    LineStore store;
    store.init(1000);
    fillBlocks(store, 2);
    // With two blocks neither is old enough, so a budget of 10 folds nothing. The result tells
    // whether foldable blocks remain, not whether one was folded.
    EXPECT_FALSE(store.foldColdBlocks(10));
    EXPECT_FALSE(store.directory[0].folded);

    fillBlocks(store, 5);
    EXPECT_TRUE(store.foldColdBlocks(1)); // blocks 1 and 2 remain
    EXPECT_TRUE(store.directory[0].folded);
    EXPECT_FALSE(store.directory[1].folded);
    EXPECT_FALSE(store.foldColdBlocks(2));
    EXPECT_TRUE(store.directory[2].folded);
    EXPECT_FALSE(store.directory[3].folded);
    EXPECT_EQ(store.directory[0].storage, nullptr);
    EXPECT_EQ(store.directory[0].cellCapacity, 0);
    EXPECT_NE(store.spareStorage, nullptr);
}

TEST(ColdBlockFolding, FoldedRowsReadBackUnchanged)
{
    std::vector<std::vector<Cell>> rows;
    const Pen red = penWithForeground(1);
    Pen underlined = defaultPen;
    underlined.flags.insert(VT::Attribute::underline);

    rows.push_back(textRow(U"plain text", 40));
    rows.push_back({});                        // empty row
    rows.push_back(textRow(U"\u00e9t\u00e9 \u20ac \U0001F600", 30, red));

    std::vector<Cell> wide = textRow(U"x", 12);
    putWide(wide, 2, U'\u4e2d');
    putWide(wide, 4, U'\u6587', red);
    Cell lone = cellOf(U'\u5b57'); // a lead whose continuation was overwritten
    lone.pen.flags.insert(VT::Attribute::multicellLead);
    wide[7] = lone;
    wide[8] = cellOf(U'y');
    wide[11] = lone; // a lead as the last cell
    rows.push_back(wide);

    std::vector<Cell> combining = textRow(U"eao", 10, underlined);
    combining[0].extraCodePoint = 0x0301;
    combining[0].textRef = 1;
    combining[1].textRef = 2 * 77;          // a cluster id
    combining[2].extraCodePoint = 0x0308;
    // 1 + 2 * 0x7FFF is 0xFFFF: bit 0 announces the extra code point and the upper 15 bits hold
    // the largest cluster id that fits, so the whole 16-bit field must survive.
    combining[2].textRef = 1 + 2 * 0x7FFF;  // both
    combining[1].linkID = 9;
    combining[2].linkID = 9;
    combining[5] = cellOf(0, red);          // never written, but coloured
    rows.push_back(combining);

    std::vector<Cell> trailing = textRow(U"ends in a coloured blank", 60);
    trailing[59] = cellOf(U' ', red);
    rows.push_back(trailing);
    rows.push_back(textRow(U"", 80));       // all blank

    LineStore store;
    store.init(1000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].empty())
            store.append(&defaultBlankCell, 0, LineAttribute::single, 0, false, false);
        else
            appendRow(store, rows[i], i % 2 == 1, static_cast<LineAttribute>(i % 4));
    }
    const std::size_t ownRows = rows.size();
    fillBlocks(store, 3);
    // The filler rows are copied while the blocks still hold full cells, so the comparison after
    // folding has an independent original.
    for (int p = static_cast<int>(ownRows); p < store.count; ++p)
        rows.emplace_back(store.at(p)->cells, store.at(p)->cells + store.at(p)->length);
    store.foldColdBlocks(1);
    ASSERT_TRUE(store.directory[0].folded);
    const LineStore::FoldedForms& forms = *store.directory[0].forms;
    // The wide characters bring a default and a red lead pen; their continuation cells add none,
    // since a lead's pen implies the cell after it.
    EXPECT_EQ(forms.pens.size(), 5u); // default, red, underlined and the two lead pens
    EXPECT_EQ(formEntryLength(forms.entries[1]), 0);
    // Row 3 was appended with attribute 3 % 4 = 3 and, being odd, as wrapped; the entry keeps the
    // attribute's code from bit 56 up and the wrapped flag in bit 48.
    EXPECT_EQ(lineAttributeOfCode(std::uint8_t(forms.entries[3] >> 56)), LineAttribute::doubleHeightBottom);
    EXPECT_EQ((forms.entries[3] >> 48) & 1, 1u);
    expectRowsEqual(store, rows);
}

// Wide characters in one pen, side by side, at the edges of each UTF-8 length and of the surrogates.
TEST(ColdBlockFolding, WideCharactersAtEncodingEdgesRoundTrip)
{
    const char32_t edges[] = {0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF, 0x4E2D, 0x7FF};
    std::vector<std::vector<Cell>> rows;
    std::vector<Cell> row = textRow(U"", static_cast<int>(2 * std::size(edges) + 2));
    for (std::size_t k = 0; k < std::size(edges); ++k)
        putWide(row, 2 * k, edges[k]);
    rows.push_back(row);
    LineStore store;
    store.init(1000);
    appendRow(store, rows[0]);
    fillBlocks(store, 3);
    for (int p = 1; p < store.count; ++p)
        rows.emplace_back(store.at(p)->cells, store.at(p)->cells + store.at(p)->length);
    store.foldColdBlocks(1);
    ASSERT_TRUE(store.directory[0].folded);
    expectRowsEqual(store, rows);
}

TEST(ColdBlockFolding, UnrepresentableBlocksStayUnfolded)
{
    struct Case {
        const char* name;
        void (*spoil)(std::vector<Cell>&);
    };
    // Each case puts a cell in the row that the form cannot express: UTF-8 has no encoding for
    // surrogates or for values above U+10FFFF, and an extra code point is announced by bit 0 of
    // textRef, so one without that bit could not be restored.
    const Case cases[] = {
        {"surrogate code point", [](std::vector<Cell>& row) { row[3].codePoint = 0xD800; }},
        {"code point above U+10FFFF", [](std::vector<Cell>& row) { row[3].codePoint = 0x110000; }},
        {"surrogate extra code point",
         [](std::vector<Cell>& row) {
             row[3].extraCodePoint = 0xDFFF;
             row[3].textRef = 1;
         }},
        {"extra code point without its bit", [](std::vector<Cell>& row) { row[3].extraCodePoint = 0x0301; }},
        {"surrogate lead among wide characters",
         [](std::vector<Cell>& row) {
             putWide(row, 2, U'\u4e2d');
             putWide(row, 4, static_cast<char32_t>(0xD800));
             putWide(row, 6, U'\u6587');
         }},
    };
    for (const Case& c : cases) {
        std::vector<Cell> row = textRow(U"spoilt row", 20);
        c.spoil(row);
        LineStore store;
        store.init(1000);
        appendRow(store, row);
        fillBlocks(store, 3);
        EXPECT_FALSE(store.foldColdBlocks(1)) << c.name;
        const LineStore::Block& block = store.directory[0];
        EXPECT_EQ(block.folded, 0) << c.name;
        EXPECT_EQ(block.unfoldable, 1) << c.name;
        EXPECT_NE(block.storage, nullptr) << c.name;
        EXPECT_EQ(block.forms, nullptr) << c.name;
        EXPECT_TRUE(std::equal(row.begin(), row.end(), store.at(0)->cells)) << c.name;
        EXPECT_FALSE(store.foldColdBlocks(1)) << c.name; // never tried again
    }
}

TEST(ColdBlockFolding, MoreThan1024PensIsUnfoldable)
{
    LineStore store;
    store.init(1000);
    // 1,025 distinct pens over rows of 100 cells.
    for (int r = 0; r < 11; ++r) {
        std::vector<Cell> row(100);
        // Foregrounds r * 100 + i run from 0 to 1,099 and all land in the first block. The pen
        // table is per block, so it would pass 1,024 entries although each row needs just 100.
        for (int i = 0; i < 100; ++i)
            row[static_cast<std::size_t>(i)] = cellOf(U'p', penWithForeground(static_cast<std::uint16_t>(r * 100 + i)));
        appendRow(store, row);
    }
    fillBlocks(store, 3);
    store.foldColdBlocks(1);
    EXPECT_EQ(store.directory[0].unfoldable, 1);
    EXPECT_EQ(store.directory[0].folded, 0);
}

TEST(ColdBlockFolding, FourDecodedBlocksAreCachedLeastRecentlyUsedFirst)
{
    LineStore store;
    store.init(1000);
    fillBlocks(store, 7);
    while (store.foldColdBlocks(1)) {
    }
    for (std::size_t b = 0; b < 5; ++b)
        ASSERT_TRUE(store.directory[b].folded);
    const int rowsPerBlock = 8;
    auto rowOfBlock = [&](int b) { return b * rowsPerBlock; };

    for (int b : {0, 1, 2, 3})
        ASSERT_NE(store.at(rowOfBlock(b))->cells, nullptr);
    // Decoding block 0 again reuses its buffer and makes it the most recent.
    Cell* first = store.at(rowOfBlock(0))->cells;
    // A decoded block's rows lie one after another in a single buffer, so row 1 starts 1,024 cells
    // after row 0.
    EXPECT_EQ(store.at(rowOfBlock(0) + 1)->cells, first + 1024);
    store.decodeLine(rowOfBlock(0));
    EXPECT_EQ(store.at(rowOfBlock(0))->cells, first);

    // A fifth block forgets the least recently used one, block 1.
    ASSERT_NE(store.at(rowOfBlock(4))->cells, nullptr);
    // Forgetting a block must clear the cells of its slots, checked here at its first and eighth
    // rows, so that none keeps pointing into a buffer given to another block.
    EXPECT_EQ(store.slotAt(rowOfBlock(1)).cells, nullptr);
    EXPECT_EQ(store.slotAt(rowOfBlock(1) + 7).cells, nullptr);
    EXPECT_NE(store.slotAt(rowOfBlock(0)).cells, nullptr);
    EXPECT_NE(store.slotAt(rowOfBlock(2)).cells, nullptr);
    // fillBlocks started at seed 0 with an empty store, so row p was made by fullRow(p); block 1
    // begins at row 8.
    const std::vector<Cell> expected = fullRow(static_cast<std::uint32_t>(rowOfBlock(1)));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), store.at(rowOfBlock(1))->cells));
}

TEST(ColdBlockFolding, MalformedFormsFailToDecode)
{
    // Pen numbers in the forms below index this table: 0 is plain, 1 coloured, 2 a lead, whose
    // character also fills the next cell.
    std::vector<Pen> pens{defaultPen, penWithForeground(2)};
    Pen leadPen = defaultPen;
    leadPen.flags.insert(VT::Attribute::multicellLead);
    pens.push_back(leadPen);
    struct Case {
        const char* name;
        Bytes form;
        std::size_t outSize;
        bool accepted;
    };
    // A pen run counts characters, not cells. In "lead and continuation" one 'a' in pen 2 fills
    // both of 2 cells; with a cell count of 1 the same run overruns and is refused. "code-point
    // count of 2" gives cell 0 both 'a' and 'b', while a listed count of 1 is refused, as one code
    // point is what an unlisted cell has. 0x80 0x00 spells zero in two bytes where one is enough.
    const Case cases[] = {
        {"good", {0x02, 0x02, 'a', 'b', 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}, 4, true},
        {"empty row", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, true},
        {"more cells than the row", {0x02, 0x02, 'a', 'b', 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}, 1, false},
        {"truncated", {0x02, 0x02, 'a', 'b', 0x01, 0x02, 0x01, 0x00, 0x00, 0x00}, 4, false},
        {"pen index past the table", {0x01, 0x01, 'a', 0x01, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}, 4, false},
        {"fewer characters than cells", {0x02, 0x02, 'a', 'b', 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, false},
        {"text left over", {0x01, 0x02, 'a', 'b', 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, false},
        {"too many code points", {0x01, 0x03, 'a', 'b', 'c', 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, false},
        {"link runs not covering the row", {0x02, 0x02, 'a', 'b', 0x01, 0x02, 0x00, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00}, 4, false},
        {"code-point count of 1", {0x01, 0x02, 'a', 'b', 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}, 4, false},
        {"code-point count of 2", {0x01, 0x02, 'a', 'b', 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}, 4, true},
        {"text reference 0", {0x01, 0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 4, false},
        {"lone lead without the lead flag", {0x01, 0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 4, false},
        {"lead and continuation", {0x02, 0x01, 'a', 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}, 4, true},
        {"continuation past the cells", {0x01, 0x01, 'a', 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}, 4, false},
        {"non-minimal cell count", {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, false},
        {"ill-formed text", {0x01, 0x01, 0xC0, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, false},
        {"one plain character", {0x01, 0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 4, true},
    };
    for (const Case& c : cases) {
        std::vector<Cell> out(c.outSize);
        EXPECT_EQ(LineStore::decodeRowForm(c.form, pens, out), c.accepted) << c.name;
    }
    std::vector<Cell> out(4);
    const Bytes needsPens{0x01, 0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_FALSE(LineStore::decodeRowForm(needsPens, {}, out));
}

TEST(ColdBlockFolding, DroppingIntoAFoldedBlockTrimsItsForms)
{
    LineStore store;
    store.init(1000);
    std::vector<std::vector<Cell>> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(textRow(std::u32string(static_cast<std::size_t>(i + 1), U'a' + static_cast<char32_t>(i)), 900));
    for (const auto& row : rows)
        appendRow(store, row);
    fillBlocks(store, 3);
    store.foldColdBlocks(1);
    ASSERT_TRUE(store.directory[0].folded);
    const std::uint64_t firstBlockRows = store.directory[1].firstIndex;

    // This removes the newer blocks whole and cuts the folded one part way, so its entries and its
    // line count must both drop to 5.
    store.dropNewest(store.count - 5);
    ASSERT_EQ(store.directory.count, 1u);
    EXPECT_EQ(store.directory[0].forms->entries.size(), 5u);
    EXPECT_EQ(store.directory[0].lineCount, 5);
    EXPECT_LT(5u, firstBlockRows);
    rows.resize(5);
    expectRowsEqual(store, rows);

    // New rows go to a fresh block after the folded one.
    const std::vector<Cell> next = textRow(U"after", 80);
    appendRow(store, next);
    rows.push_back(next);
    expectRowsEqual(store, rows);
    EXPECT_EQ(store.directory.count, 2u);
}

TEST(ColdBlockFolding, PrependTrimsTheEvictedPartOfAFoldedFrontBlock)
{
    LineStore store;
    store.init(30);
    std::vector<std::vector<Cell>> rows;
    for (int i = 0; i < 30; ++i) {
        rows.push_back(fullRow(static_cast<std::uint32_t>(i)));
        appendRow(store, rows.back());
    }
    store.foldColdBlocks(1);
    ASSERT_TRUE(store.directory[0].folded);
    store.at(0); // decoded into a buffer
    // Evict three rows of the folded front block.
    for (int i = 30; i < 33; ++i) {
        rows.push_back(fullRow(static_cast<std::uint32_t>(i)));
        appendRow(store, rows.back());
    }
    rows.erase(rows.begin(), rows.begin() + 3);
    // Eviction counts the rows gone from the front block. Prepend must turn that count into a real
    // trim, because a block with another in front of it can have no gap at its start: 8 - 3 leaves
    // 5 forms.
    EXPECT_EQ(store.frontBlockEvicted, 3);

    const std::vector<Cell> back = fullRow(100);
    const ScrollLine restored{const_cast<Cell*>(back.data()), 1024, 0, LineAttribute::single, 0, 0};
    ASSERT_TRUE(store.prepend({&restored, 1}, {5, LineStore::LineContinuity::starts}, 1));
    // The store is at its limit of 30, so taking a row at the front costs the newest one.
    rows.pop_back();
    rows.insert(rows.begin(), back);
    EXPECT_EQ(store.frontBlockEvicted, 0);
    ASSERT_TRUE(store.directory[1].folded);
    EXPECT_EQ(store.directory[1].forms->entries.size(), 5u);
    EXPECT_EQ(store.directory[1].firstIndex, 1u);
    EXPECT_EQ(store.directory[1].lineCount, 5);
    expectRowsEqual(store, rows);
    // The restored row is number 5 and no row is wrapped, so the last of the 30 rows is 5 + 29 =
    // 34.
    EXPECT_EQ(store.positionAt(29)->number, 34u);
}

TEST(ColdBlockFolding, TerminalIdleWorkFoldsOneBlockPerCall)
{
    Terminal terminal;
    EXPECT_FALSE(foldColdScrollback(terminal, 1)); // no history yet
    terminal.lineStore = std::make_unique<LineStore>();
    terminal.lineStore->init(terminal.scrollbackLimit);
    fillBlocks(*terminal.lineStore, 4);
    // Of four blocks, 0 and 1 are old enough: the first call folds block 0 and reports one left,
    // the second folds block 1 and reports none.
    EXPECT_TRUE(foldColdScrollback(terminal, 1));
    EXPECT_FALSE(foldColdScrollback(terminal, 1));
    EXPECT_TRUE(terminal.lineStore->directory[0].folded && terminal.lineStore->directory[1].folded);
}
