#pragma once

// Rich-text documents placed over rectangles of cells. A block is anchored to its screen's rows: every
// cell it covers carries the rich-text mark in its pen, so ordinary output over a covered cell is
// noticed and the block goes away at the next reconciliation. Blocks follow their rows into the
// history, move with region shifts and die when they lose their footing. The store keeps one list
// per screen within a byte budget; when the budget is short, blocks lying wholly in the history are
// given up, oldest first, and the history's rows are never dropped for them.

#include "media/RichTextDocument.h"
#include "media/RichTextLayout.h"
#include "media/RichTextTypography.h"
#include "platform/Expected.h"
#include "text/FallibleVector.h"
#include "text/RowMeta.h"

#include <cstdint>
#include <optional>
#include <span>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::RichText {

struct VisibleRect {
    std::uint16_t x = 0; // cells from the block's top-left cell
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

inline constexpr std::uint32_t maximumVisibleRects = 32;
inline constexpr std::uint32_t maximumBlocks = 256;
inline constexpr std::uint32_t largestStorageLimit = 1048576;
inline constexpr std::uint16_t noCaret = 0xFFFF;

enum class VerticalAlignment : std::uint8_t { top = 0, centre = 1, bottom = 2 };

// What a program asks for when it places a document at the cursor.
struct Placement {
    std::uint16_t id = 0;         // the program's block id, 0 none
    std::uint32_t contentTag = 0; // the program's tag for this content, 0 none
    std::uint16_t width = 0;      // cells
    std::uint16_t height = 0;
    Overflow overflow = Overflow::wrap;
    Alignment alignment = Alignment::left;
    std::uint8_t keepCursor = 0;     // 1: the cursor stays; else it goes below the block
    LineMode lineMode = LineMode::natural;
    std::uint8_t reportsPointer = 0; // 1: pointer events over the block go to the program
    std::uint8_t overlay = 0;        // 1: reconciliation leaves its cells alone
    std::uint16_t caret = noCaret;   // text index of a caret drawn while the cursor is on the block
    std::uint16_t topIndex = 0;      // text index whose line shows first (grid lines only)
    Insets insets;
    VerticalAlignment verticalAlignment = VerticalAlignment::top;
    std::span<const VisibleRect> visibleRects;
};

struct Block {
    std::uint32_t serial = 0;
    std::uint16_t id = 0;
    std::uint32_t contentTag = 0;
    std::int32_t row = 0; // from the screen's first row; negative once in the history
    std::uint16_t column = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    Overflow overflow = Overflow::wrap;
    Alignment alignment = Alignment::left;
    LineMode lineMode = LineMode::natural;
    std::uint8_t reportsPointer = 0;
    std::uint8_t overlay = 0;
    std::uint16_t caret = noCaret;
    std::uint16_t topIndex = 0;
    Insets insets;
    VerticalAlignment verticalAlignment = VerticalAlignment::top;
    FallibleVector<VisibleRect> visibleRects;
    Document document;

    Block() = default;
    Block(Block&&) noexcept = default;
    Block& operator=(Block&&) noexcept = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Whether the block shows the cell (row as the block's own).
    bool covers(std::int32_t cellRow, std::int32_t cellColumn) const;
    std::int32_t bottom() const { return row + height; }
};

enum class PlaceError : std::uint8_t { geometry = 0, denied = 1, limit = 2, conflict = 3 };

// Bytes one block counts for in the budget, its vectors apart.
inline constexpr std::uint64_t blockBytes = 208;

struct BlockStore {
    FallibleVector<Block> primaryBlocks;
    FallibleVector<Block> alternateBlocks;
    std::uint32_t nextSerial = 1;

    // What admitting a block takes: the vector capacity to reserve and how many of the primary
    // screen's history blocks (oldest first) must go first.
    struct Plan {
        std::uint64_t capacity = 0;
        std::uint32_t evictions = 0;
        bool ok = false;
    };

    FallibleVector<Block>& blocksOf(ScreenMode screen)
    {
        return screen == ScreenMode::alternate ? alternateBlocks : primaryBlocks;
    }
    const FallibleVector<Block>& blocksOf(ScreenMode screen) const
    {
        return screen == ScreenMode::alternate ? alternateBlocks : primaryBlocks;
    }
    bool empty() const { return primaryBlocks.empty() && alternateBlocks.empty(); }

    // Stamps the serial and appends; the caller reserved the room.
    Block& add(ScreenMode screen, Block&& block);
    void remove(ScreenMode screen, std::uint64_t index);
    bool tryReserve(ScreenMode screen, std::uint64_t capacity);
    std::uint64_t storageBytes() const;
    Plan planAdmission(ScreenMode screen, const Block& candidate, std::span<const std::uint8_t> replaced,
        std::uint64_t limit) const;
};

// The bytes a block's vectors take in the budget.
std::uint64_t contentBytes(const Block& block);

bool validVisibleRects(std::span<const VisibleRect> rects, std::uint16_t width, std::uint16_t height);

Expected<void, PlaceError> placeBlock(Terminal& terminal, const Placement& placement, Document document);
// Every block of the active screen, or those with the id (0 removes nothing); nothing when the
// capability is refused.
void removeBlocks(Terminal& terminal, std::optional<std::uint16_t> id);
void removeOverlays(Terminal& terminal);
void removeAt(Terminal& terminal, ScreenMode screen, std::uint64_t index);
void scrollBlocksIntoHistory(Terminal& terminal, std::int32_t n);
void shiftBlocks(Terminal& terminal, ScreenMode screen, std::int32_t n);
void noteRowsShifted(Terminal& terminal, std::int32_t top, std::int32_t bottom, std::int32_t n);
void reconcileBlocks(Terminal& terminal);
const Block* blockCovering(const Terminal& terminal, ScreenMode screen, std::int32_t row, std::int32_t column);
ScreenMode activeScreen(const Terminal& terminal);
bool hasBlocks(const Terminal& terminal);

// The budget: at most largestStorageLimit and never below what is stored now.
bool setStorageLimit(Terminal& terminal, std::uint32_t bytes);

// The block's layout under the terminal's published typography, from the layout cache; null when it
// could not be laid out.
const Layout* layoutOf(Terminal& terminal, const Block& block);
std::uint32_t copyableLength(Terminal& terminal, const Block& block);

} // namespace Halcyrune::RichText
