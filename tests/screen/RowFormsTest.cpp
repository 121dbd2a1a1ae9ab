#include <gtest/gtest.h>

#include "screen/RowForms.h"
#include "text/CellGrid.h"
#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

// The row writer's form, checked list by list against what each list writes of itself.

namespace {

using Halcyrune::Cell;
using Halcyrune::Pen;
using Halcyrune::Terminal;
using Halcyrune::Protocol::Sync::WireReader;
using Halcyrune::Protocol::Sync::WireWriter;
using Halcyrune::Screen::EntryValue;
using Halcyrune::Screen::detail::PenNumbering;
using Halcyrune::Screen::detail::RowFormWriter;

// Lines of every shape a row can take: words in changing pens, accented and wide letters,
// combining marks, emoji clusters, wide characters pushed against the right edge.
std::string mixedStream(std::uint32_t seed, std::size_t length)
{
    static const std::u32string fragments[] = {
        U"plain words ", U"Gr\u00FC\u00DFe ", U"\u6F22\u5B57\u304B\u306A", U"\uD55C\uAD6D\uC5B4 ", U"\U0001F600",
        U"\U0001F44D\U0001F3FD", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", U"\u2764\uFE0F", U"e\u0301a\u0300o\u0302",
        U"\u039A\u03B1\u03BB\u03B7", U"\x1B[38;5;33m", U"\x1B[1;48;2;10;20;30m", U"\x1B[0m",
        U"\x1B[190G\u6F22\u5B57\u304B", U"\r\n", U"\r\n",
    };
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < length) {
        for (char32_t codePoint : fragments[random() % std::size(fragments)])
            Halcyrune::Unicode::appendUTF8(out, codePoint);
    }
    return out;
}

} // namespace

TEST(RowForms, ARowsFormEndsWithItsListsAsEachListWritesItself)
{
    // The writer puts its lists straight into the form; what it puts there must be what the lists'
    // own writers give.
    Terminal terminal;
    std::vector<Pen> pens;
    auto numbering = std::make_unique<PenNumbering>(pens);
    RowFormWriter writer;
    int rowsChecked = 0;
    int rowsWithLinks = 0;
    int rowsWithOtherLists = 0;
    for (std::uint32_t chunk = 0; chunk < 12; ++chunk) {
        Halcyrune::VT::processBytes(&terminal, mixedStream(chunk, 4000));
        const Halcyrune::CellGrid& grid = *terminal.grid;
        for (int row = 0; row < 2 * grid.rowCount; ++row) {
            // Each row as the screen holds it, then with links over some of its cells.
            const std::span<const Cell> held = grid.rowCells(row / 2);
            std::vector<Cell> cells(held.begin(), held.end());
            if (row % 2 == 1) {
                for (std::size_t column = 0; column < cells.size(); ++column)
                    cells[column].linkID = static_cast<std::uint16_t>(column / 7 % 3 == 2 ? 0 : 1 + column / 21 % 2);
            }
            std::vector<std::uint8_t> form;
            WireWriter out{&form};
            if (!writer.write(cells.data(), static_cast<int>(cells.size()), *numbering, out))
                continue;
            WireReader reader(form.data(), form.size());
            const std::uint64_t m = reader.varint();
            const std::uint64_t textSize = reader.varint();
            ASSERT_TRUE(reader.ok);
            ASSERT_LE(textSize, writer.text.size());
            std::vector<std::uint8_t> expected;
            WireWriter reference{&expected};
            reference.varint(m);
            reference.varint(textSize);
            reference.bytes({writer.rowText(), static_cast<std::size_t>(textSize)});
            writer.penRuns.write(reference);
            if (writer.linkRuns.runs.empty())
                reference.varint(0);
            else
                writer.linkRuns.write(reference);
            writer.codePointCounts.write(reference, EntryValue::present);
            writer.textReferences.write(reference, EntryValue::present);
            writer.loneLeads.write(reference, EntryValue::none);
            ASSERT_EQ(form, expected) << "chunk " << chunk << ", row " << row / 2 << (row % 2 ? " with links" : "");
            ++rowsChecked;
            rowsWithLinks += !writer.linkRuns.runs.empty();
            rowsWithOtherLists += !writer.codePointCounts.entries.empty() || !writer.textReferences.entries.empty()
                                  || !writer.loneLeads.entries.empty();
        }
    }
    EXPECT_GT(rowsChecked, 100);
    EXPECT_GT(rowsWithLinks, 10);
    EXPECT_GT(rowsWithOtherLists, 20);
}
