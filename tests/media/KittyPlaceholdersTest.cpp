/*
 * Drives a small terminal with the bytes a client would send and checks which image tiles its
 * placeholder cells resolve to. A test joins a virtualImage command, a pen colour naming the image
 * and some placeholder text, and terminalWith feeds them and waits for the decodes. tilesInView
 * then resolves the view twice, from the terminal and from a copied grid, requires identical
 * quads, and passes them to tilesOf, which turns them back into cells and image pixels. The
 * diacritic table and the image lookup, on which this resolving rests, are also checked directly.
 */
#include "KittyTesting.h"
#include "media/KittyGraphics.h"
#include "media/KittyPlaceholders.h"
#include "screen/CellText.h"
#include "screen/RowViews.h"
#include "text/UTF8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Pictures placed by printing U+10EEEE: which cells become which tiles, read from the terminal's rows and
// from a captured copy of them alike.

namespace Halcyrune::KittyPlaceholdersTesting {

// Unequal sides expose swapped width and height, and a nonzero origin exposes a forgotten offset.
// A quad at left 30, top 18 is cell column (30 - 6) / 8 = 3, row (18 - 2) / 16 = 1.
constexpr Image::CellSize cell {8, 16};
constexpr Image::PixelPoint origin {6, 2};

std::string utf8(std::uint32_t codePoint)
{
    std::string out;
    Unicode::appendUTF8(out, codePoint);
    return out;
}

// A placeholder with the diacritics of the given numbers (row, column, high byte; fewer for fewer marks).
std::string placeholder(const std::vector<int>& numbers = {})
{
    // Each number is an index into the diacritic table, so it must lie within 0 to 296. {0, 2}
    // marks row 0, column 2; an empty list gives the bare character.
    std::string text = utf8(Kitty::placeholderCodePoint);
    for (const int number : numbers)
        text += utf8(Kitty::rowColumnDiacritics[number]);
    return text;
}

// An RGB picture of width × height with a virtual placement over columns × rows cells.
std::string virtualImage(std::uint32_t id, int width, int height, int columns, int rows, std::string_view extra = {})
{
    // The image must come before the placeholders only in the sense that both are fed before
    // resolving; c and r are written even when 0, which stands for no given size.
    std::string control = "a=T,U=1,q=2,f=24,i=" + std::to_string(id) + ",s=" + std::to_string(width)
        + ",v=" + std::to_string(height) + ",c=" + std::to_string(columns) + ",r=" + std::to_string(rows);
    if (!extra.empty())
        control += "," + std::string(extra);
    // f=24 takes three bytes per pixel, so 6 × 4 pixels need 72 bytes; a payload of another length
    // would not match s and v.
    return KittyTesting::command(control, KittyTesting::base64(std::string(std::size_t(width * height * 3), '\x40')));
}

// One tile as a user sees it: the cell it covers and the image pixels it shows.
struct Tile {
    // Columns and rows count from 0, while the cursor sequences in the tests count from 1. The
    // pixel box excludes x1 and y1: column 1 of a 6-pixel image over 3 columns is 2 to 4.
    int column;
    int row;
    std::uint32_t imageId;
    int x0, y0, x1, y1;

    friend bool operator==(const Tile&, const Tile&) = default;
};

// GoogleTest finds this through the namespace of Tile and uses it to print mismatched lists
// readably.
std::ostream& operator<<(std::ostream& out, const Tile& tile)
{
    return out << "{cell " << tile.column << "," << tile.row << " image " << tile.imageId << " px " << tile.x0 << ","
               << tile.y0 << "-" << tile.x1 << "," << tile.y1 << "}";
}

// Callback for PlaceholderGrid. A cell's cluster is looked up through its terminal, so the context
// must be the very terminal the cells were copied from.
int readCluster(const Cell& cell, std::span<std::uint32_t> codePoints, const void* context)
{
    const auto* terminal = static_cast<const Terminal*>(context);
    return cellStoredClusterCodePoints(*terminal, cell, codePoints.data(), int(codePoints.size()));
}

std::vector<Tile> tilesOf(std::span<const Image::ImageQuad> quads, const Terminal& terminal)
{
    std::vector<Tile> tiles;
    for (const Image::ImageQuad& quad : quads) {
        // A tile covers exactly one cell; neighbours are never merged into a wider quad, and
        // tilesOf relies on that when it derives the cell from left and top alone.
        EXPECT_EQ(quad.right - quad.left, cell.width);
        EXPECT_EQ(quad.bottom - quad.top, cell.height);
        EXPECT_EQ(quad.z, 0);
        const Image::TerminalImage* image = KittyTesting::imageWithId(terminal, quad.imageId);
        if (!image) {
            // Records the failure and goes on, since the pixel box below needs the image's width
            // and height.
            ADD_FAILURE() << "a tile of a missing image " << quad.imageId;
            continue;
        }
        // Rounding rather than truncating: a third of 6 pixels may come out as a float just below
        // 2, which a plain cast would turn into 1.
        const auto px = [](float fraction, int size) { return int(std::lround(fraction * float(size))); };
        tiles.push_back({int((quad.left - origin.x) / cell.width), int((quad.top - origin.y) / cell.height),
            quad.imageId, px(quad.srcLeft, image->width), px(quad.srcTop, image->height),
            px(quad.srcRight, image->width), px(quad.srcBottom, image->height)});
    }
    return tiles;
}

// The tiles of the view, read from the terminal and from a captured grid of its cells, which must agree.
std::vector<Tile> tilesInView(const Terminal& terminal, int viewOffset = 0)
{
    // The resolver fills a buffer of fixed size and returns how many quads it wrote; shrinking to
    // that count drops the unused rest. 128 is well above what these tests draw.
    std::vector<Image::ImageQuad> fromTerminal(128);
    fromTerminal.resize(std::size_t(
        Kitty::resolvePlaceholders(&terminal, cell, origin, 2.0f, viewOffset, fromTerminal)));

    const int rows = terminal.rows;
    const int columns = terminal.columns;
    // Starting from blanks covers rows that do not resolve and rows shorter than the screen. Row r
    // begins at r × columns, so with 40 columns row 2 begins at 80, and the copy is capped at
    // columns to stay out of the next row.
    std::vector<Cell> cells(std::size_t(rows * columns), defaultBlankCell);
    for (int row = 0; row < rows; ++row) {
        const Screen::ResolvedRow resolved = Screen::resolveVisibleRow(&terminal, viewOffset, row);
        if (resolved.cells)
            std::copy_n(resolved.cells, std::min(columns, resolved.length), cells.begin() + row * columns);
    }
    // The grid only points at the cells and the terminal, so both must outlive the call below.
    const Kitty::PlaceholderGrid grid {cells.data(), cells.size(), columns, rows, readCluster, &terminal};
    std::vector<Image::ImageQuad> fromGrid(128);
    fromGrid.resize(std::size_t(Kitty::resolvePlaceholders(grid, terminal.imageSlots, cell, origin, fromGrid)));

    EXPECT_EQ(fromTerminal.size(), fromGrid.size());
    // EXPECT_EQ does not stop the test, so unequal sizes must be kept out of the loop, which would
    // index past the shorter list.
    if (fromTerminal.size() == fromGrid.size()) {
        for (std::size_t i = 0; i < fromGrid.size(); ++i)
            EXPECT_EQ(std::memcmp(&fromTerminal[i], &fromGrid[i], sizeof(Image::ImageQuad)), 0) << "quad " << i;
    }
    return tilesOf(fromTerminal, terminal);
}

// Decodes are drained before returning; otherwise a test could look at the image slots before the
// picture has arrived.
std::unique_ptr<Terminal> terminalWith(std::string_view bytes)
{
    auto terminal = MediaTesting::mediaTerminal(40, 8);
    MediaTesting::feed(*terminal, bytes);
    Kitty::drainAsyncDecodes(terminal.get());
    return terminal;
}

TEST(KittyPlaceholders, DiacriticTableIsKittysList)
{
    const std::span<const std::uint32_t> table(Kitty::rowColumnDiacritics);
    // Fatal, because the slices below take five entries from the front and three from the back.
    ASSERT_EQ(table.size(), 297u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    // In a sorted table equal entries are neighbours, so finding no equal pair proves that every
    // mark has a single number.
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end());
    const std::vector<std::uint32_t> first(table.begin(), table.begin() + 5);
    const std::vector<std::uint32_t> last(table.end() - 3, table.end());
    EXPECT_EQ(first, (std::vector<std::uint32_t> {0x0305, 0x030D, 0x030E, 0x0310, 0x0312}));
    EXPECT_EQ(last, (std::vector<std::uint32_t> {0x1D242, 0x1D243, 0x1D244}));
    for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(Kitty::rowColumnDiacriticNumber(table[i]), int(i));
    // Values before the first entry, in a gap (0x0306 lies between 0x0305 and 0x030D), just past
    // the last, and the placeholder itself: none may fall back to a nearby number.
    for (const std::uint32_t other : {0x0300u, 0x0306u, 0x0041u, 0x1D245u, 0x10EEEEu})
        EXPECT_EQ(Kitty::rowColumnDiacriticNumber(other), -1) << std::hex << other;
}

struct RunCase {
    const char* name;
    std::string text; // printed at row 2, column 4 (1-based) with the foreground of image 42
    // Listed from left to right; an empty list means that no cell draws.
    std::vector<Tile> tiles;
};

TEST(KittyPlaceholders, RunsOfCellsBecomeTiles)
{
    // Image 42: 6 × 4 pixels over 3 columns and 2 rows, so each tile is 2 × 2 pixels.
    const auto tile = [](int column, int row, int imageColumn, int imageRow) {
        // tile(4, 1, 1, 0) is the screen cell at column 4, row 1, showing image pixels 2 to 4
        // across and 0 to 2 down.
        return Tile {column, row, 42, imageColumn * 2, imageRow * 2, imageColumn * 2 + 2, imageRow * 2 + 2};
    };
    const std::string bare = placeholder();
    // A bare cell keeps the row of its left neighbour and takes the next column. After {1, 1} two
    // bare cells would be columns 2 and 3, and 3 is outside a width of 3, so just two tiles
    // remain. Underline colour 0 still finds the image, as UnderlineColourNamesThePlacement shows,
    // so in those cases it is the change of colour that ends the run. U+0301 sorts below the
    // table's first entry, hence it is no number and the next mark gives the column.
    const std::vector<RunCase> cases = {
        {"a marked cell and bare ones continue the row", placeholder({0, 0}) + bare + bare,
            {tile(3, 1, 0, 0), tile(4, 1, 1, 0), tile(5, 1, 2, 0)}},
        {"bare cells past the image's columns draw nothing", placeholder({1, 1}) + bare + bare, {tile(3, 1, 1, 1), tile(4, 1, 2, 1)}},
        {"a row mark alone continues the previous row", placeholder({1, 0}) + placeholder({1}), {tile(3, 1, 0, 1), tile(4, 1, 1, 1)}},
        {"a bare cell starting a run draws nothing", bare + "x", {}},
        {"and counts as column 0 of row 0 for the next", bare + bare, {tile(4, 1, 1, 0)}},
        {"a row without a column starting a run draws nothing", placeholder({1}) + "x", {}},
        {"a text cell breaks the run", placeholder({0, 0}) + "x" + bare, {tile(3, 1, 0, 0)}},
        {"marks restart the run anywhere", placeholder({0, 2}) + placeholder({1, 0}) + bare,
            {tile(3, 1, 2, 0), tile(4, 1, 0, 1), tile(5, 1, 1, 1)}},
        {"a row past the image's rows draws nothing", placeholder({2, 0}), {}},
        {"a changed foreground starts a new run", placeholder({0, 0}) + "\x1b[38;5;41m" + bare, {tile(3, 1, 0, 0)}},
        {"a changed underline colour starts a new run", placeholder({0, 0}) + "\x1b[58;5;0m" + bare, {tile(3, 1, 0, 0)}},
        {"so does a new run after it with its marks", placeholder({0, 0}) + "\x1b[58;2;0;0;0m" + placeholder({0, 1}) + bare,
            {tile(3, 1, 0, 0), tile(4, 1, 1, 0), tile(5, 1, 2, 0)}},
        {"an underline style is no colour", placeholder({0, 0}) + "\x1b[4m" + bare, {tile(3, 1, 0, 0), tile(4, 1, 1, 0)}},
        {"other marks are skipped", placeholder({0}) + utf8(0x0301) + utf8(Kitty::rowColumnDiacritics[1]), {tile(3, 1, 1, 0)}},
    };
    for (const RunCase& run : cases) {
        SCOPED_TRACE(run.name);
        const auto terminal = terminalWith(virtualImage(42, 6, 4, 3, 2) + "\x1b[2;4H\x1b[38;5;42m" + run.text);
        // Holds for every case, even those without tiles: it answers whether placeholder cells are
        // there, not whether they draw.
        EXPECT_TRUE(Kitty::hasPlaceholders(terminal.get(), 0));
        EXPECT_EQ(tilesInView(*terminal), run.tiles);
    }
}

TEST(KittyPlaceholders, ImageIdsFromColoursAndTheThirdMark)
{
    struct IdCase {
        const char* name;
        std::uint32_t id;
        std::string pen;
        std::vector<int> marks;
    };
    // The colour gives the low 24 bits and the third mark the high byte. A direct colour 16;32;48
    // is 0x102030. Mark 296 does not fit a byte and keeps its low eight bits, 296 - 256 = 40, so
    // with palette index 42 the id is 671088682.
    const std::vector<IdCase> cases = {
        {"palette index", 42, "\x1b[38;5;42m", {0, 0}},
        {"direct colour", 0x102030, "\x1b[38;2;16;32;48m", {0, 0}},
        {"third mark 296 gives high byte 40", (40u << 24) | 42, "\x1b[38;5;42m", {0, 0, 296}},
        {"third mark on a direct colour", (7u << 24) | 0x0000FF, "\x1b[38;2;0;0;255m", {0, 0, 7}},
        {"the default foreground names 0 with the high byte", 5u << 24, "\x1b[39m", {0, 0, 5}},
    };
    for (const IdCase& named : cases) {
        SCOPED_TRACE(named.name);
        const auto terminal = terminalWith(virtualImage(named.id, 6, 4, 3, 2) + "\x1b[H" + named.pen
            + placeholder(named.marks) + placeholder());
        // The second cell has no marks, so its tile also shows that the high byte is carried along
        // the run together with row and column.
        const std::vector<Tile> expected = {{0, 0, named.id, 0, 0, 2, 2}, {1, 0, named.id, 2, 0, 4, 2}};
        EXPECT_EQ(tilesInView(*terminal), expected);
    }
}

TEST(KittyPlaceholders, NoVirtualColumnsOrRowsGrowWithTheCell)
{
    // Without c and r a tile is the image divided by (column + 1) and (row + 1).
    const auto terminal = terminalWith(virtualImage(9, 12, 6, 0, 0) + "\x1b[H\x1b[38;5;9m" + placeholder({0, 0})
        + placeholder() + placeholder() + "\r\n" + placeholder({1, 1}));
    // For the image of 12 × 6 pixels, column 1 is 12 / 2 = 6 wide and starts at 6, column 2 is 12
    // / 3 = 4 wide and starts at 8, so the right edge stays at 12. Row 1 is 6 / 2 = 3 high and
    // starts at 3.
    const std::vector<Tile> expected
        = {{0, 0, 9, 0, 0, 12, 6}, {1, 0, 9, 6, 0, 12, 6}, {2, 0, 9, 8, 0, 12, 6}, {0, 1, 9, 6, 3, 12, 6}};
    EXPECT_EQ(tilesInView(*terminal), expected);
}

TEST(KittyPlaceholders, UnderlineColourNamesThePlacement)
{
    // Two images of one id cannot live at once; two ids, one with placement 7, show which the lookup takes.
    const auto terminal = terminalWith(virtualImage(3, 2, 2, 1, 1) + virtualImage(4, 2, 2, 1, 1, "p=7"));
    const std::span<const Image::TerminalImage> slots(terminal->imageSlots);
    const Image::TerminalImage* placed = Kitty::findVirtualImage(slots, 4, 7);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->id, 4u);
    // A given placement must match exactly: 8 does not fall back to 7, and image 3, sent without
    // p, does not answer to 7. With nullopt the id alone decides.
    EXPECT_EQ(Kitty::findVirtualImage(slots, 4, 8), nullptr);
    EXPECT_EQ(Kitty::findVirtualImage(slots, 3, 7), nullptr);
    EXPECT_NE(Kitty::findVirtualImage(slots, 3, std::nullopt), nullptr);
    EXPECT_NE(Kitty::findVirtualImage(slots, 4, std::nullopt), nullptr);
    EXPECT_EQ(Kitty::findVirtualImage(slots, 5, std::nullopt), nullptr);

    struct UnderlineCase {
        const char* pen;
        bool image3;
        bool image4;
    };
    // No underline colour, or one whose value is 0, leaves the placement open, so both images
    // show. Palette index 7 and direct colour 0;0;7 both mean placement 7, which leaves image 4; 8
    // matches neither.
    for (const UnderlineCase& underline : std::initializer_list<UnderlineCase> {{"\x1b[59m", true, true},
             {"\x1b[58;5;0m", true, true}, {"\x1b[58;2;0;0;0m", true, true}, {"\x1b[58;5;7m", false, true},
             {"\x1b[58;2;0;0;7m", false, true}, {"\x1b[58;5;8m", false, false}}) {
        SCOPED_TRACE(underline.pen);
        const auto shown = terminalWith(virtualImage(3, 2, 2, 1, 1) + virtualImage(4, 2, 2, 1, 1, "p=7") + "\x1b[H"
            + underline.pen + "\x1b[38;5;3m" + placeholder({0, 0}) + "\x1b[38;5;4m" + placeholder({0, 0}));
        // Both cells carry their own marks, so image 4 stays in column 1 even when column 0 draws
        // nothing.
        std::vector<Tile> expected;
        if (underline.image3)
            expected.push_back({0, 0, 3, 0, 0, 2, 2});
        if (underline.image4)
            expected.push_back({1, 0, 4, 0, 0, 2, 2});
        EXPECT_EQ(tilesInView(*shown), expected);
    }
}

TEST(KittyPlaceholders, NothingWithoutAVirtualPlacement)
{
    // The same image placed the ordinary way: the placeholder cells are plain text.
    const auto terminal = terminalWith(KittyTesting::command("a=T,q=2,f=24,i=42,s=2,v=2,C=1",
        KittyTesting::base64(std::string(12, '\x40'))) + "\x1b[H\x1b[38;5;42m" + placeholder({0, 0}));
    // Proves that the picture was stored, so the empty result below comes from the missing virtual
    // placement and not from a failed transfer.
    ASSERT_NE(KittyTesting::imageWithId(*terminal, 42), nullptr);
    EXPECT_FALSE(Kitty::hasPlaceholders(terminal.get(), 0));
    EXPECT_TRUE(tilesInView(*terminal).empty());

    // The reverse case: a virtual placement exists, but no cell on the screen refers to it.
    const auto withoutCells = terminalWith(virtualImage(42, 6, 4, 3, 2) + "plain text");
    EXPECT_FALSE(Kitty::hasPlaceholders(withoutCells.get(), 0));
}

TEST(KittyPlaceholders, TilesFollowTheTextIntoHistory)
{
    // Ten line feeds on the last row lift screen row 2 into history; ten rows back it shows where it was.
    const auto terminal = terminalWith(virtualImage(42, 6, 4, 3, 2) + "\x1b[3;1H\x1b[38;5;42m" + placeholder({0, 0})
        + placeholder() + "\x1b[0m\x1b[8H" + std::string(10, '\n'));
    EXPECT_FALSE(Kitty::hasPlaceholders(terminal.get(), 0));
    EXPECT_TRUE(tilesInView(*terminal, 0).empty());
    EXPECT_TRUE(Kitty::hasPlaceholders(terminal.get(), 10));
    // The cells were printed on screen row 2 and ten lines have scrolled off since, so a view ten
    // rows back starts at the old top line and shows them on row 2 again.
    const std::vector<Tile> expected = {{0, 2, 42, 0, 0, 2, 2}, {1, 2, 42, 2, 0, 4, 2}};
    EXPECT_EQ(tilesInView(*terminal, 10), expected);
}

TEST(KittyPlaceholders, OutputRoomAndCellSizeBound)
{
    const auto terminal = terminalWith(virtualImage(42, 6, 4, 3, 2) + "\x1b[H\x1b[38;5;42m" + placeholder({0, 0})
        + placeholder() + placeholder());
    std::vector<Image::ImageQuad> two(2);
    // Three cells would draw; with room for two the result is cut to two instead of being refused.
    EXPECT_EQ(Kitty::resolvePlaceholders(terminal.get(), cell, origin, 1, 0, two), 2);
    // A cell width of 0 yields no tiles, and neither does an empty output.
    EXPECT_EQ(Kitty::resolvePlaceholders(terminal.get(), {0, 16}, origin, 1, 0, two), 0);
    EXPECT_EQ(Kitty::resolvePlaceholders(terminal.get(), cell, origin, 1, 0, {}), 0);
    // A captured grid whose cells keep clusters it cannot read holds no placeholder with two marks.
    const auto marked = terminalWith(virtualImage(42, 6, 4, 3, 2) + "\x1b[H\x1b[38;5;42m" + placeholder({0, 0}));
    // Guards the check below: with a working cluster reader the same cell does draw one tile.
    ASSERT_EQ(tilesInView(*marked).size(), 1u);
    // One row pointing straight at the terminal's cells, with no reader and no context, so the
    // marks on the character cannot be fetched.
    const Kitty::PlaceholderGrid unreadable {Screen::resolveVisibleRow(marked.get(), 0, 0).cells,
        std::size_t(marked->columns), marked->columns, 1, nullptr, nullptr};
    EXPECT_EQ(Kitty::resolvePlaceholders(unreadable, marked->imageSlots, cell, origin, two), 0);
}

} // namespace Halcyrune::KittyPlaceholdersTesting
