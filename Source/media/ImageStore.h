#pragma once

// The terminal's image store: 32 slots of decoded pictures and 128 placements anchoring them to rows,
// both arrays inside the Terminal (vt/ImageRecords.h). Every image protocol stores through it; the
// screen operations move and drop placements through it when rows scroll, are erased or rewrapped; the
// renderers read it through the draw preparation. Runs on the thread that holds the terminal model.

#include "vt/ImageRecords.h"
#include "vt/WindowOperations.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Halcyrune {

struct Terminal;

namespace Image {

// A width and a height (cells or pixels).
struct Extent {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Whether the cursor moves past a stored image (kitty key C=1 keeps it).
enum class CursorMotion : std::uint8_t { advance = 0, stay = 1 };

// Which of an image's placements a removal takes.
enum class PlacementMatchMode : std::uint8_t { all = 0, byPlacementId = 1 };

// The largest image the store takes.
inline constexpr std::int64_t largestImagePixels = 16777216;

// The z-index of sixel and inline pictures: their cells stay the text's, so what a program prints into
// them is drawn over the picture, as on a terminal that paints pictures into its cells.
inline constexpr std::int32_t pictureBeneathTextZ = -1;

std::uint32_t allocateImageID(Terminal& terminal);
TerminalImage* allocateSlot(Terminal& terminal);
TerminalImagePlacement* allocatePlacement(Terminal& terminal);
// Stores RGBA pixels as a new image placed at the cursor; true when the store took the pixels.
bool storeRGBAImage(Terminal* terminal, std::unique_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                    std::int32_t height, std::int32_t columns, std::int32_t rows, Extent pixelSize);
void dispose(TerminalImage* image);
void initFrameZero(TerminalImage* image);
void disposeAllImages(Terminal& terminal);
void disposeUnreferenced(Terminal& terminal);
int removeAllPlacements(Terminal& terminal);
int removePlacements(Terminal& terminal, std::uint32_t imageId, PlacementMatchMode mode, std::uint32_t placementId);
void dropPlacement(Terminal& terminal, int index);
void syncMirror(Terminal& terminal, TerminalImage* image);
void syncAllMirrors(Terminal& terminal);
void markDirty(Terminal& terminal, const TerminalImage* image);
void enforceBudget(Terminal* terminal, TerminalImage* justStored);
// Before a picture of `bytes` is decoded: evicts as storing it would, so that its buffer comes into
// memory the pictures it displaces have already left. Storing it later evicts nothing more, unless
// another picture came meanwhile.
void makeRoomFor(Terminal& terminal, std::uint64_t bytes);
std::uint64_t imageBytes(const TerminalImage& image);
std::uint64_t totalBytes(const Terminal* terminal);
bool hasLivePlacement(const Terminal& terminal, std::uint32_t imageId, bool hasVirtualPlacement);
bool hasPlacement(Terminal& terminal, std::uint32_t imageId);
bool hasPlacementOnViewport(const Terminal& terminal, int viewOffset);
int placementRowExtent(const Terminal& terminal, const TerminalImagePlacement& placement);
// The same for a placement of `image` (null when no slot holds it) with cells of `cell` pixels.
int placementRowExtent(const TerminalImagePlacement& placement, const TerminalImage* image, VT::PixelSize cell);
void scrollPlacementsUp(Terminal& terminal, int n);
void clearPlacementsInRows(Terminal& terminal, int top, int bottom);
void advanceCursorAfterImage(Terminal* terminal, Extent cells, CursorMotion motion);
const TerminalImage* stored(const Terminal* terminal, int index);
const TerminalImagePlacement* placement(const Terminal* terminal, int index);
int placementCount(const Terminal* terminal);
bool anyAnimating(const Terminal* terminal);
// Whether some slot holds an image.
bool anyImageStored(const Terminal& terminal);

// The picture memory of the whole process. Every store counts its bytes into one total; a store taking a
// picture evicts, while its own budget or the process's is exceeded: its own pictures without a live
// placement, then other panes' without one, then its own oldest, then other panes' oldest.
inline constexpr std::uint64_t defaultProcessImageBudget = 268435456;
void setProcessImageBudget(std::uint64_t bytes);
std::uint64_t processImageBudget();
std::uint64_t processImageBytes();
// Brings the process's count in line with the terminal's store after pictures came or went.
void recount(Terminal& terminal);

// A pane's store that other panes' stores may evict from: the lock that guards its terminal (only
// ever tried, so no store waits for another pane) and how to reach the terminal under it.
struct SharedStoreMember {
    void* owner = nullptr;
    std::mutex* model = nullptr;
    Terminal* (*terminalOf)(void* owner) = nullptr;
};
void joinSharedBudget(const SharedStoreMember& member);
void leaveSharedBudget(void* owner);
// Evicts one picture of another member's store (without a live placement when asked); false when no
// member could give one.
bool evictFromOtherStores(const Terminal& self, bool requireUnplaced);

// Hands memory that freed pictures leave in the allocator's arenas back to the system once a megabyte
// or more of pictures went since the last call; called without any pane's model lock, as the trim
// walks every arena.
void returnFreedMemory();

// Frees pixels the store let go of (a frame or a whole picture); pixels a frame still holds are freed
// when it lets go of them.
void freePixels(std::uint8_t* pixels);

// A frame's hold on a stored picture's pixels, taken under the model lock: the pixels stay as they are
// (stored pixels are never written again) and alive after the lock is given back, even when the store
// lets the picture go meanwhile, so a frame draws them without a copy of its own.
class PixelHold {
public:
    PixelHold() = default;
    explicit PixelHold(const std::uint8_t* pixels);
    ~PixelHold();
    PixelHold(PixelHold&& other) noexcept;
    PixelHold& operator=(PixelHold&& other) noexcept;
    PixelHold(const PixelHold&) = delete;
    PixelHold& operator=(const PixelHold&) = delete;
    const std::uint8_t* get() const { return m_pixels; }

private:
    const std::uint8_t* m_pixels = nullptr;
};

// The next value of the process-wide frame clock: every store's pixels get a stamp no other store,
// in this terminal or another, ever had, so renderers that key textures on it never mix two images.
std::uint64_t nextFrameStamp(Terminal& terminal);

// Parks a terminal's images while the Sync client swaps a replica screen in, and gives them back.
class ContentKeeper {
public:
    struct KeptContent {
        TerminalImage slots[imageSlotCount] = {};
        TerminalImagePlacement placements[placementCapacity] = {};
        std::uint32_t idCounter = 0;
        std::int32_t placementCount = 0;
        std::uint64_t storeClock = 0;
        std::uint64_t frameClock = 0;
        bool restored = false;
    };

    explicit ContentKeeper(Terminal& terminal);
    ~ContentKeeper();
    ContentKeeper(const ContentKeeper&) = delete;
    ContentKeeper& operator=(const ContentKeeper&) = delete;

    void restoreInto(Terminal& terminal);

private:
    std::unique_ptr<KeptContent> m_kept;
};

} // namespace Image
} // namespace Halcyrune
