/*
 * Turns placeholder cells into image quads, one per drawn cell, each showing the slice of a
 * virtually placed image that the cell's marks and colours select. The two resolvePlaceholders
 * overloads read cells from a terminal's visible rows or from a plain grid and feed them to a
 * TileWalk. Cells must arrive left to right within a row, because a placeholder with missing
 * numbers takes them from its left neighbour. The walk then finds the image, cuts the slice and
 * writes the quad into the caller's span, stopping when that is full. hasPlaceholders scans for
 * the same cells without building quads.
 */
#include "media/KittyPlaceholders.h"

#include "screen/CellText.h"
#include "screen/RowViews.h"
#include "text/Cell.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <array>

namespace Halcyrune::Kitty {

// The number is the mark's index in the table, found by binary search, so the table must stay in
// ascending order and moving an entry changes what existing text means. A code point outside the
// table gives -1.
int rowColumnDiacriticNumber(std::uint32_t codePoint)
{
    const std::uint32_t* const end = rowColumnDiacritics + rowColumnDiacriticCount;
    const std::uint32_t* const found = std::lower_bound(rowColumnDiacritics, end, codePoint);
    return found != end && *found == codePoint ? int(found - rowColumnDiacritics) : -1;
}

// The first match in span order wins. Without a placement id, a virtual placement with whatever id
// will do; with one, the ids must be equal. Images without pixels or with a zero side are passed
// over, which lets the tile arithmetic divide by width and height. The result points into the
// span.
const Image::TerminalImage* findVirtualImage(std::span<const Image::TerminalImage> images, std::uint32_t imageId,
                                             std::optional<std::uint32_t> placementId)
{
    for (const Image::TerminalImage& image : images) {
        if (image.used != 1 || image.hasVirtualPlacement != 1 || !image.pixels || image.width == 0
            || image.height == 0 || image.id != imageId)
            continue;
        if (placementId && image.virtualPlacementId != *placementId)
            continue;
        return &image;
    }
    return nullptr;
}

namespace {

// A cheap early exit before the cells are scanned. It is looser than findVirtualImage, as it looks
// at neither pixels nor size, so true does not promise a quad.
bool anyVirtualPlacement(std::span<const Image::TerminalImage> images)
{
    return std::any_of(images.begin(), images.end(),
                       [](const Image::TerminalImage& image) { return image.used == 1 && image.hasVirtualPlacement == 1; });
}

// A colour word of the pen with its RGB, compared as a whole: default, a palette index or a direct colour.
struct ColorKey {
    std::uint16_t code = defaultColor;
    RGB rgb {};

    friend bool operator==(const ColorKey&, const ColorKey&) = default;

    // Packs red highest: red 1, green 2, blue 3 gives 0x010203.
    std::uint32_t direct() const { return std::uint32_t(rgb.red) << 16 | std::uint32_t(rgb.green) << 8 | rgb.blue; }
    // The image id's low 24 bits (the foreground) or the placement id (the underline).
    std::uint32_t value() const { return code == directColor ? direct() : code < 256 ? code : 0; }
};

ColorKey foregroundKey(const Pen& pen)
{
    // The RGB is zeroed unless the colour is direct, so leftover RGB values cannot make two equal
    // palette colours compare as different and break a run.
    return {pen.foreground, pen.foreground == directColor ? pen.foregroundRGB : RGB {}};
}

ColorKey underlineKey(const Pen& pen)
{
    const auto code = static_cast<std::uint16_t>(PenFields::underlineColor.get(pen.underline));
    return {code, code == directColor ? pen.underlineRGB : RGB {}};
}

// The default colour, palette 0 and black name no placement.
std::optional<std::uint32_t> placementIdOf(const ColorKey& underline)
{
    if (underline.code == defaultColor)
        return std::nullopt;
    const std::uint32_t value = underline.value();
    return value == 0 ? std::nullopt : std::optional<std::uint32_t>(value);
}

// The numbers of the first three diacritics among the marks (the code points after the base).
struct MarkNumbers {
    int row = -1;
    int column = -1;
    int highByte = -1;
};

// Marks outside the table are skipped without using up a position, so the order of the known ones
// alone decides which is row, column or high byte. Absent numbers stay -1, and a column is never
// present without a row.
MarkNumbers markNumbers(std::span<const std::uint32_t> marks)
{
    std::array<int, 3> found {-1, -1, -1};
    std::size_t count = 0;
    for (const std::uint32_t mark : marks) {
        const int number = rowColumnDiacriticNumber(mark);
        if (number < 0)
            continue;
        found[count++] = number;
        if (count == found.size())
            break;
    }
    // The remainder keeps the third number within the one byte it fills in the image id: 260
    // becomes 4.
    return {found[0], found[1], found[2] < 0 ? -1 : found[2] % 256};
}

// The cell-to-cell walk of one frame: what a placeholder continues from the one before it, and the tiles.
class TileWalk {
public:
    TileWalk(std::span<const Image::TerminalImage> images, Image::CellSize cellSize, Image::PixelPoint origin,
             std::span<Image::ImageQuad> quads)
        : m_images(images), m_cellSize(cellSize), m_origin(origin), m_quads(quads)
    {
    }

    int count() const { return m_count; }
    // Callers test this before each placeholder, because tile writes to the span without checking
    // its bounds.
    bool full() const { return m_count >= int(m_quads.size()); }

    // Nothing carries over a row's end or a cell that is not a placeholder.
    void breakRun() { m_previous = {}; }

    void placeholder(const Cell& cell, std::span<const std::uint32_t> marks, int column, int viewRow)
    {
        const MarkNumbers numbers = markNumbers(marks);
        const ColorKey foreground = foregroundKey(cell.pen);
        const ColorKey underline = underlineKey(cell.pen);
        const Previous& before = m_previous;
        const bool continues = before.placeholder && before.foreground == foreground && before.underline == underline;
        int row = numbers.row;
        int imageColumn = numbers.column;
        int highByte = numbers.highByte;
        bool draws = true;
        // Continuing needs the same foreground and underline as the cell before. With no marks, or
        // only a row mark equal to the previous row, the cell is one column further: after row 2,
        // column 4 comes row 2, column 5, with the same high byte.
        if (continues && (row < 0 || (row == before.row && imageColumn < 0))) {
            row = before.row;
            imageColumn = before.column + 1;
            highByte = before.highByte;
        } else if (row < 0 || imageColumn < 0) {
            // Nothing is drawn, but the cell is still remembered with its missing numbers as 0, so
            // a following cell can continue from it.
            draws = false;
            row = std::max(row, 0);
            imageColumn = std::max(imageColumn, 0);
            highByte = std::max(highByte, 0);
        } else if (highByte < 0) {
            // A missing high byte is inherited only by the direct successor. After row 0, column
            // 2, high byte 1, a cell marked row 0, column 3 gets 1, while one marked row 0, column
            // 5 gets 0.
            highByte = continues && row == before.row && imageColumn == before.column + 1 ? before.highByte : 0;
        }
        // Must come after the last use of before, which refers to this same member.
        m_previous = {row, imageColumn, highByte, foreground, underline, true};
        // High byte 1 with foreground value 42 names image 0x0100002A, which is 16777258.
        if (draws)
            tile(std::uint32_t(highByte) << 24 | foreground.value(), placementIdOf(underline), row, imageColumn, column,
                 viewRow);
    }

private:
    struct Previous {
        int row = 0;
        int column = 0;
        int highByte = 0;
        ColorKey foreground;
        ColorKey underline;
        bool placeholder = false;
    };

    void tile(std::uint32_t imageId, std::optional<std::uint32_t> placementId, int row, int column, int cellColumn,
              int viewRow)
    {
        // A run of tiles names one image over and over: keep the last answer.
        if (!m_lastLookup || m_lastId != imageId || m_lastPlacement != placementId) {
            // A failed lookup is kept too, as null, so a run naming an absent image searches once.
            m_lastImage = findVirtualImage(m_images, imageId, placementId);
            m_lastId = imageId;
            m_lastPlacement = placementId;
            m_lastLookup = true;
        }
        const Image::TerminalImage* image = m_lastImage;
        if (!image)
            return;
        const std::int64_t rows = image->virtualRows != 0 ? image->virtualRows : std::int64_t(row) + 1;
        const std::int64_t columns = image->virtualColumns != 0 ? image->virtualColumns : std::int64_t(column) + 1;
        // A cell outside the placement's grid shows nothing and uses no quad.
        if (row >= rows || column >= columns)
            return;
        const std::int64_t width = image->width;
        const std::int64_t height = image->height;
        // Neighbouring tiles compute their shared edge with the same division, so they meet
        // without gap or overlap: 100 pixels over 3 columns give 0-33, 33-66 and 66-100. The
        // 64-bit operands keep the products from overflowing an int.
        const std::int64_t x0 = column * width / columns;
        const std::int64_t x1 = (column + 1) * width / columns;
        const std::int64_t y0 = row * height / rows;
        const std::int64_t y1 = (row + 1) * height / rows;
        // An image with fewer pixels than tiles leaves some slices empty: 2 pixels over 3 columns
        // give column 0 the range 0-0.
        if (x0 >= x1 || y0 >= y1)
            return;
        // The count grows only after the last early return, so the quads before it are all filled.
        Image::ImageQuad& quad = m_quads[std::size_t(m_count++)];
        // Clears whatever the caller's buffer held in fields not set below.
        quad = {};
        quad.left = m_origin.x + float(cellColumn) * m_cellSize.width;
        quad.top = m_origin.y + float(viewRow) * m_cellSize.height;
        quad.right = quad.left + m_cellSize.width;
        quad.bottom = quad.top + m_cellSize.height;
        // Source edges are fractions of the image size, from 0 to 1, while the destination edges
        // above are in the origin's units.
        quad.srcLeft = float(x0) / float(width);
        quad.srcTop = float(y0) / float(height);
        quad.srcRight = float(x1) / float(width);
        quad.srcBottom = float(y1) / float(height);
        quad.valid = 1;
        quad.filtered = Image::imageFilterForScale(m_cellSize.width, m_cellSize.height, int(x1 - x0), int(y1 - y0)) ? 1 : 0;
        quad.imageId = image->id;
    }

    std::span<const Image::TerminalImage> m_images;
    Image::CellSize m_cellSize;
    Image::PixelPoint m_origin;
    std::span<Image::ImageQuad> m_quads;
    int m_count = 0;
    Previous m_previous;
    // Tells an empty cache from a cached lookup of id 0 with no placement, which would otherwise
    // match the initial values.
    bool m_lastLookup = false;
    std::uint32_t m_lastId = 0;
    std::optional<std::uint32_t> m_lastPlacement;
    const Image::TerminalImage* m_lastImage = nullptr;
};

// The marks after the base: those of the cluster read into text (count code points, base first), or when
// none was read the one kept in the cell.
std::span<const std::uint32_t> marksOf(const Cell& cell, std::array<std::uint32_t, 16>& text, int count)
{
    // The count is capped at the array's size, and a count of 1 is the base alone, giving no
    // marks. The span points into text, so it must be used before the next cell is read.
    if (count > 0)
        return std::span(text).subspan(1, std::size_t(std::min(count, int(text.size())) - 1));
    text[1] = cell.extraCodePoint;
    return std::span(text).subspan(1, hasExtraCodePoint(cell) ? 1 : 0);
}

bool walkable(Image::CellSize cellSize, std::span<Image::ImageQuad> quads)
{
    return !quads.empty() && cellSize.width > 0 && cellSize.height > 0;
}

} // namespace

bool hasPlaceholders(const Terminal* terminal, int viewOffset)
{
    // The image test comes before the loop so that a terminal without virtual placements does not
    // pay for a scan of its cells.
    if (!terminal || terminal->rows <= 0 || terminal->columns <= 0 || !anyVirtualPlacement(terminal->imageSlots))
        return false;
    for (int row = 0; row < terminal->rows; ++row) {
        const Screen::ResolvedRow cells = Screen::resolveVisibleRow(terminal, viewOffset, row);
        if (!cells.cells)
            continue;
        // A resolved row can differ in length from the terminal's width, so the shorter of the two
        // bounds the reads.
        const int length = std::min(terminal->columns, cells.length);
        for (int column = 0; column < length; ++column)
            if (cells.cells[column].codePoint == placeholderCodePoint)
                return true;
    }
    return false;
}

// Returns how many quads were written, in row order from the top; once the span is full, the
// remaining placeholders are left out. The unnamed float has no effect.
int resolvePlaceholders(const Terminal* terminal, Image::CellSize cellSize, Image::PixelPoint origin, float,
                        int viewOffset, std::span<Image::ImageQuad> quads)
{
    if (!terminal || !walkable(cellSize, quads) || terminal->rows <= 0 || terminal->columns <= 0
        || !anyVirtualPlacement(terminal->imageSlots))
        return 0;
    TileWalk walk(terminal->imageSlots, cellSize, origin, quads);
    std::array<std::uint32_t, 16> text {};
    for (int row = 0; row < terminal->rows && !walk.full(); ++row) {
        walk.breakRun();
        const Screen::ResolvedRow cells = Screen::resolveVisibleRow(terminal, viewOffset, row);
        const int length = cells.cells ? std::min(terminal->columns, cells.length) : 0;
        for (int column = 0; column < length && !walk.full(); ++column) {
            const Cell& cell = cells.cells[column];
            if (cell.codePoint != placeholderCodePoint) {
                walk.breakRun();
                continue;
            }
            // When no cluster is stored, or reading it yields nothing, marksOf falls back to the
            // code point kept in the cell.
            const int count = textRefID(cell) != 0
                ? cellStoredClusterCodePoints(*terminal, cell, text.data(), int(text.size()))
                : 0;
            walk.placeholder(cell, marksOf(cell, text, count), column, row);
        }
    }
    return walk.count();
}

int resolvePlaceholders(const PlaceholderGrid& grid, std::span<const Image::TerminalImage> images,
                        Image::CellSize cellSize, Image::PixelPoint origin, std::span<Image::ImageQuad> quads)
{
    if (!grid.cells || grid.columns <= 0 || grid.rows <= 0 || !walkable(cellSize, quads) || !anyVirtualPlacement(images))
        return 0;
    const std::size_t columns = std::size_t(grid.columns);
    // Only complete rows backed by cells are walked: 1000 cells at 80 columns give 12 rows, even
    // if the grid claims 24.
    const int rows = int(std::min<std::size_t>(std::size_t(grid.rows), grid.cellCount / columns));
    TileWalk walk(images, cellSize, origin, quads);
    std::array<std::uint32_t, 16> text {};
    for (int row = 0; row < rows && !walk.full(); ++row) {
        walk.breakRun();
        const Cell* const cells = grid.cells + std::size_t(row) * columns;
        for (int column = 0; column < grid.columns && !walk.full(); ++column) {
            const Cell& cell = cells[column];
            const bool stored = textRefID(cell) != 0;
            // Without a reader the marks of a stored cluster are unknown. Treating the cell as
            // bare would make it continue its neighbour and show a wrong tile, so it ends the run
            // instead.
            if (cell.codePoint != placeholderCodePoint || (stored && !grid.clusterCodePoints)) {
                walk.breakRun();
                continue;
            }
            const int count = stored ? grid.clusterCodePoints(cell, text, grid.clusterContext) : 0;
            walk.placeholder(cell, marksOf(cell, text, count), column, row);
        }
    }
    return walk.count();
}

} // namespace Halcyrune::Kitty
