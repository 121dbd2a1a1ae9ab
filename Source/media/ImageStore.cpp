/*
 * Keeps a terminal's pictures and placements in its fixed arrays and holds their bytes within one
 * budget per terminal and one for the process. A new picture takes a slot, is counted, may push
 * older ones out and is then placed at the cursor. After stored bytes change, recount carries the
 * difference into the process total that eviction reads. Scrolling and erasing drop placements,
 * and a picture goes with its last one. Pixels that a frame still holds outlive their slot through
 * PixelHold. The shared member list and the record of holds each have their own mutex.
 */
#include "media/ImageStore.h"

#include "screen/Scrolling.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include <malloc.h>

namespace Halcyrune::Image {

namespace {

// Set in the ids the store makes itself, which keeps them apart from ids below 0x80000000.
constexpr std::uint32_t storeIdBit = 0x80000000u;
constexpr int assumedCellWidth = 8;
constexpr int assumedCellHeight = 16;

std::atomic<std::uint64_t> processFrameClock {0};
std::atomic<std::uint64_t> processBudget {defaultProcessImageBudget};
// Signed: a store gives back exactly what it entered, but the order of two panes' updates may dip it.
std::atomic<std::int64_t> processBytes {0};

// Freed pictures of a megabyte or more are worth handing back to the system.
constexpr std::uint64_t largeFreeBytes = 1 << 20;
// Set when they went: the trim is done later, by a thread that holds no pane's model.
std::atomic<bool> freedMemoryWaiting {false};

struct SharedStores {
    std::mutex mutex;
    std::vector<SharedStoreMember> members;
};

// Both records outlive every pane and frame, which may go after the statics at the process's exit.
SharedStores& sharedStores()
{
    static SharedStores* stores = new SharedStores;
    return *stores;
}

// Pixels held by frames, with the number of holds and whether the store has let them go.
struct HeldPixels {
    // letGo is set when the store frees pixels that are still held; the last hold then deletes
    // them.
    struct Hold {
        int count = 0;
        bool letGo = false;
    };
    std::mutex mutex;
    std::unordered_map<const std::uint8_t*, Hold> holds;
};

HeldPixels& heldPixels()
{
    static HeldPixels* held = new HeldPixels;
    return *held;
}

int activeScreenOf(const Terminal& terminal)
{
    return terminal.activeScreenIndex;
}

// Empties the entry and keeps the count in step. The picture stays stored, so callers decide what
// happens when it has lost its last placement.
void clearPlacement(Terminal& terminal, TerminalImagePlacement& entry)
{
    entry = TerminalImagePlacement {};
    if (terminal.imagePlacementCount > 0)
        --terminal.imagePlacementCount;
}

// Removes the slot's placements and frees it, leaving the slot unused.
void evict(Terminal& terminal, TerminalImage& image)
{
    // Read now because dispose resets the slot. The placements also go first, while image.id is
    // still there to match them.
    const bool wasShown = image.shown == 1;
    for (TerminalImagePlacement& entry : terminal.imagePlacements)
        if (entry.used == 1 && entry.imageId == image.id)
            clearPlacement(terminal, entry);
    dispose(&image);
    recount(terminal);
    if (wasShown && terminal.grid) {
        terminal.grid->requestFullRedraw();
        terminal.grid->invalidateShadow();
    }
}

// The unused-or-not victim with the smallest store stamp, ties to the lowest index; null when none.
TerminalImage* oldestSlot(Terminal& terminal, const TerminalImage* except, bool requireUnplaced)
{
    TerminalImage* victim = nullptr;
    for (TerminalImage& image : terminal.imageSlots) {
        if (image.used != 1 || &image == except)
            continue;
        if (requireUnplaced && hasLivePlacement(terminal, image.id, image.hasVirtualPlacement != 0))
            continue;
        if (!victim || image.storeStamp < victim->storeStamp)
            victim = &image;
    }
    return victim;
}

} // namespace

std::uint64_t nextFrameStamp(Terminal& terminal)
{
    const std::uint64_t stamp = processFrameClock.fetch_add(1, std::memory_order_relaxed) + 1;
    terminal.imageFrameClock = std::max(terminal.imageFrameClock, stamp);
    return stamp;
}

std::uint32_t allocateImageID(Terminal& terminal)
{
    ++terminal.imageIdCounter;
    return terminal.imageIdCounter | storeIdBit;
}

// Gives the first unused slot, or evicts the oldest picture without a live placement; null when
// every picture has one. The slot is not marked used, so the caller must fill it before asking for
// another.
TerminalImage* allocateSlot(Terminal& terminal)
{
    for (TerminalImage& image : terminal.imageSlots)
        if (image.used != 1)
            return &image;
    TerminalImage* victim = oldestSlot(terminal, nullptr, true);
    if (!victim)
        return nullptr;
    evict(terminal, *victim);
    return victim;
}

// Never evicts. The caller claims the entry by setting used and adds to imagePlacementCount
// itself.
TerminalImagePlacement* allocatePlacement(Terminal& terminal)
{
    for (TerminalImagePlacement& entry : terminal.imagePlacements)
        if (entry.used != 1)
            return &entry;
    return nullptr;
}

// On false the caller's pointer still owns the pixels; on true the store does. The buffer must
// hold width * height * 4 bytes. With no free placement the picture is stored but not shown, and
// the result is still true.
bool storeRGBAImage(Terminal* terminal, std::unique_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                    std::int32_t height, std::int32_t columns, std::int32_t rows, Extent pixelSize)
{
    if (!terminal || !pixels || width < 1 || width > 65535 || height < 1 || height > 65535
        || std::int64_t {width} * height > largestImagePixels || !terminal->activeScreen())
        return false;
    TerminalImage* image = allocateSlot(*terminal);
    if (!image)
        return false;
    *image = TerminalImage {};
    image->used = 1;
    image->id = allocateImageID(*terminal);
    image->width = static_cast<std::uint16_t>(width);
    image->height = static_cast<std::uint16_t>(height);
    image->format = 32;
    image->byteCount = static_cast<std::uint32_t>(std::int64_t {width} * height * 4);
    image->pixels = pixels.release();
    image->frameStamp = nextFrameStamp(*terminal);
    // Must follow byteCount and pixels, which frame 0 copies.
    initFrameZero(image);
    // The new picture has no placement yet and could be evicted as unplaced; passing it here keeps
    // it.
    enforceBudget(terminal, image);

    if (TerminalImagePlacement* entry = allocatePlacement(*terminal)) {
        const Screen::State& screen = *terminal->activeScreen();
        *entry = TerminalImagePlacement {};
        entry->used = 1;
        entry->imageId = image->id;
        entry->column = static_cast<std::uint16_t>(screen.cursorColumn);
        entry->row = static_cast<std::int16_t>(static_cast<std::uint16_t>(screen.cursorRow));
        entry->columns = static_cast<std::uint16_t>(columns);
        entry->rows = static_cast<std::uint16_t>(rows);
        entry->z = pictureBeneathTextZ;
        if (pixelSize.width > 0 && pixelSize.height >= 1) {
            entry->pixelWidth = static_cast<std::uint16_t>(std::min(pixelSize.width, 65535));
            entry->pixelHeight = static_cast<std::uint16_t>(std::min(pixelSize.height, 65535));
        }
        entry->screen = static_cast<std::uint8_t>(activeScreenOf(*terminal));
        ++terminal->imagePlacementCount;
    }
    // Sets shown from the new placement. It must come before markDirty, which does nothing for a
    // picture that is not shown.
    syncMirror(*terminal, image);
    markDirty(*terminal, image);
    return true;
}

// Frees the pixels and resets the slot, nothing more: placements and the recount are left to
// callers. The loop starts at 1 because frame 0 points at image->pixels, and freeing both would
// free one buffer twice.
void dispose(TerminalImage* image)
{
    if (!image)
        return;
    for (int i = 1; i < framesPerImage; ++i)
        if (image->frames[i].present == 1)
            freePixels(image->frames[i].pixels);
    freePixels(image->pixels);
    *image = TerminalImage {};
}

void initFrameZero(TerminalImage* image)
{
    if (!image)
        return;
    image->frames[0] = ImageFrame {1, 0, image->byteCount, image->pixels, 0};
    image->frameCount = 1;
    image->currentFrame = 0;
    image->frameElapsed = 0;
    image->animationState = 0;
}

void disposeAllImages(Terminal& terminal)
{
    for (TerminalImage& image : terminal.imageSlots)
        dispose(&image);
    for (TerminalImagePlacement& entry : terminal.imagePlacements)
        entry = TerminalImagePlacement {};
    terminal.imagePlacementCount = 0;
    recount(terminal);
}

// A placement on either screen, even one scrolled far up, keeps its picture.
void disposeUnreferenced(Terminal& terminal)
{
    for (TerminalImage& image : terminal.imageSlots)
        if (image.used == 1 && !hasPlacement(terminal, image.id))
            dispose(&image);
    recount(terminal);
}

int removeAllPlacements(Terminal& terminal)
{
    int removed = 0;
    for (TerminalImagePlacement& entry : terminal.imagePlacements)
        if (entry.used == 1) {
            clearPlacement(terminal, entry);
            ++removed;
        }
    return removed;
}

// byPlacementId also needs the entry to carry an id of its own, so an entry without one does not
// match placement id 0. Otherwise every placement of the image goes. The picture itself stays
// stored.
int removePlacements(Terminal& terminal, std::uint32_t imageId, PlacementMatchMode mode, std::uint32_t placementId)
{
    int removed = 0;
    for (TerminalImagePlacement& entry : terminal.imagePlacements) {
        if (entry.used != 1 || entry.imageId != imageId)
            continue;
        if (mode == PlacementMatchMode::byPlacementId
            && (entry.hasPlacementId != 1 || entry.placementId != placementId))
            continue;
        clearPlacement(terminal, entry);
        ++removed;
    }
    return removed;
}

// Unlike removePlacements, this disposes of the picture once its last placement is gone. The image
// id is copied first because clearing the entry wipes it.
void dropPlacement(Terminal& terminal, int index)
{
    if (index < 0 || index >= placementCapacity || terminal.imagePlacements[index].used != 1)
        return;
    const std::uint32_t imageId = terminal.imagePlacements[index].imageId;
    clearPlacement(terminal, terminal.imagePlacements[index]);
    if (hasPlacement(terminal, imageId))
        return;
    for (TerminalImage& image : terminal.imageSlots)
        if (image.used == 1 && image.id == imageId) {
            dispose(&image);
            break;
        }
    recount(terminal);
}

// Refreshes the cached shown flag. Needed after placements change, as markDirty and evict go by
// the flag.
void syncMirror(Terminal& terminal, TerminalImage* image)
{
    if (!image || image->used != 1)
        return;
    image->shown = hasPlacement(terminal, image->id) || image->hasVirtualPlacement == 1 ? 1 : 0;
}

void syncAllMirrors(Terminal& terminal)
{
    for (TerminalImage& image : terminal.imageSlots)
        syncMirror(terminal, &image);
}

void markDirty(Terminal& terminal, const TerminalImage* image)
{
    if (!image || image->shown != 1 || !terminal.grid)
        return;
    terminal.grid->requestFullRedraw();
    terminal.grid->invalidateShadow();
}

namespace {

// Evicts, in the budget's order, until `incoming` more bytes fit beside what the stores hold (as far as
// pictures can go); `kept` stays.
void evictUntilRoom(Terminal& terminal, const TerminalImage* kept, std::uint64_t incoming)
{
    const std::uint64_t budget = static_cast<std::uint64_t>(std::max<std::int64_t>(terminal.imageByteBudget, 0));
    // Each pass measures again and evicts one picture at most, in this order: own unplaced, other
    // stores' unplaced, own placed, other stores' placed. With a budget of 100, 90 held and 20
    // coming, 110 is over; evicting 30 makes it 80 and the loop ends. With nothing left to evict
    // it returns over budget.
    for (;;) {
        const bool ownOver = totalBytes(&terminal) + incoming > budget;
        const bool processOver = processImageBytes() + incoming > processImageBudget();
        if (!ownOver && !processOver)
            return;
        if (TerminalImage* victim = oldestSlot(terminal, kept, true)) {
            evict(terminal, *victim);
            continue;
        }
        // Other stores are asked only while this terminal is within its own budget, since their
        // evictions cannot lower its bytes.
        if (!ownOver && evictFromOtherStores(terminal, true))
            continue;
        if (TerminalImage* victim = oldestSlot(terminal, kept, false)) {
            evict(terminal, *victim);
            continue;
        }
        if (!ownOver && evictFromOtherStores(terminal, false))
            continue;
        return;
    }
}

} // namespace

void enforceBudget(Terminal* terminal, TerminalImage* justStored)
{
    if (!terminal)
        return;
    if (justStored)
        justStored->storeStamp = ++terminal->imageStoreClock;
    // Comes before the eviction so that the process total already includes the new bytes.
    recount(*terminal);
    evictUntilRoom(*terminal, justStored, 0);
}

// For bytes about to be stored: no picture is exempt, so even placed ones may go. Zero bytes
// evicts nothing, even when the store is over budget.
void makeRoomFor(Terminal& terminal, std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    recount(terminal);
    evictUntilRoom(terminal, nullptr, bytes);
}

void setProcessImageBudget(std::uint64_t bytes)
{
    processBudget.store(bytes, std::memory_order_relaxed);
}

std::uint64_t processImageBudget()
{
    return processBudget.load(std::memory_order_relaxed);
}

std::uint64_t processImageBytes()
{
    // A passing negative sum would turn into a huge unsigned number and make the process look over
    // budget.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(processBytes.load(std::memory_order_relaxed), 0));
}

// Reports only the difference from the last count, so a repeated call adds nothing. Going from
// 5,000,000 bytes to 3,000,000 is a change of -2,000,000, past the megabyte mark, so
// returnFreedMemory is given work.
void recount(Terminal& terminal)
{
    const std::uint64_t held = totalBytes(&terminal);
    const std::int64_t change = static_cast<std::int64_t>(held) - static_cast<std::int64_t>(terminal.imageBytesCounted);
    if (change == 0)
        return;
    processBytes.fetch_add(change, std::memory_order_relaxed);
    terminal.imageBytesCounted = held;
    if (change <= -static_cast<std::int64_t>(largeFreeBytes))
        freedMemoryWaiting.store(true, std::memory_order_relaxed);
}

// An incomplete member is ignored. The owner and its model must stay alive until leaveSharedBudget
// has returned.
void joinSharedBudget(const SharedStoreMember& member)
{
    if (!member.owner || !member.model || !member.terminalOf)
        return;
    SharedStores& stores = sharedStores();
    std::lock_guard lock(stores.mutex);
    stores.members.push_back(member);
}

void leaveSharedBudget(void* owner)
{
    SharedStores& stores = sharedStores();
    std::lock_guard lock(stores.mutex);
    std::erase_if(stores.members, [owner](const SharedStoreMember& member) { return member.owner == owner; });
}

// Evicts one picture from the first other store that has a candidate; the oldest is chosen within
// that store, not across stores. The list's mutex is held throughout, so leaveSharedBudget waits
// and no owner leaves midway.
bool evictFromOtherStores(const Terminal& self, bool requireUnplaced)
{
    SharedStores& stores = sharedStores();
    std::lock_guard lock(stores.mutex);
    for (const SharedStoreMember& member : stores.members) {
        // A pane busy with its own model keeps its pictures this time: no store ever waits for another.
        std::unique_lock model(*member.model, std::try_to_lock);
        if (!model.owns_lock())
            continue;
        Terminal* other = member.terminalOf(member.owner);
        if (!other || other == &self)
            continue;
        if (TerminalImage* victim = oldestSlot(*other, nullptr, requireUnplaced)) {
            evict(*other, *victim);
            return true;
        }
    }
    return false;
}

// Deletes the buffer, which must come from new[], or marks it for the last hold to delete when a
// frame still holds it.
void freePixels(std::uint8_t* pixels)
{
    if (!pixels)
        return;
    HeldPixels& held = heldPixels();
    {
        std::lock_guard lock(held.mutex);
        if (auto entry = held.holds.find(pixels); entry != held.holds.end()) {
            entry->second.letGo = true;
            return;
        }
    }
    delete[] pixels;
}

// The buffer must still be live here: a hold delays a later free and cannot undo an earlier one.
PixelHold::PixelHold(const std::uint8_t* pixels) : m_pixels(pixels)
{
    if (!pixels)
        return;
    HeldPixels& held = heldPixels();
    std::lock_guard lock(held.mutex);
    ++held.holds[pixels].count;
}

// The last hold erases the record, so a new buffer at the same address starts without old holds.
// The delete runs after the lock is released.
PixelHold::~PixelHold()
{
    if (!m_pixels)
        return;
    HeldPixels& held = heldPixels();
    bool free = false;
    {
        std::lock_guard lock(held.mutex);
        auto entry = held.holds.find(m_pixels);
        if (entry != held.holds.end() && --entry->second.count == 0) {
            free = entry->second.letGo;
            held.holds.erase(entry);
        }
    }
    if (free)
        delete[] m_pixels;
}

PixelHold::PixelHold(PixelHold&& other) noexcept : m_pixels(std::exchange(other.m_pixels, nullptr)) {}

PixelHold& PixelHold::operator=(PixelHold&& other) noexcept
{
    if (this != &other) {
        // Takes over the old pixels and releases them at the end of this block, once the new
        // pointer is in place.
        PixelHold gone(std::move(*this));
        m_pixels = std::exchange(other.m_pixels, nullptr);
    }
    return *this;
}

void returnFreedMemory()
{
    if (freedMemoryWaiting.exchange(false, std::memory_order_relaxed))
        malloc_trim(0);
}

// image.byteCount already covers frame 0, so the loop starts at 1. The cap keeps a larger
// frameCount inside the array.
std::uint64_t imageBytes(const TerminalImage& image)
{
    if (image.used != 1)
        return 0;
    std::uint64_t bytes = image.byteCount;
    const int frames = std::min<int>(image.frameCount, framesPerImage);
    for (int i = 1; i < frames; ++i)
        if (image.frames[i].present == 1)
            bytes += image.frames[i].byteCount;
    return bytes;
}

std::uint64_t totalBytes(const Terminal* terminal)
{
    if (!terminal)
        return 0;
    std::uint64_t total = 0;
    for (const TerminalImage& image : terminal->imageSlots)
        total += imageBytes(image);
    return total;
}

// Live means touching the rows of the live screen, whatever the view is scrolled to and whichever
// screen owns the placement. At row -3 an extent of 3 ends at 0 and is not live; an extent of 4
// is.
bool hasLivePlacement(const Terminal& terminal, std::uint32_t imageId, bool hasVirtualPlacement)
{
    if (hasVirtualPlacement)
        return true;
    for (const TerminalImagePlacement& entry : terminal.imagePlacements) {
        if (entry.used != 1 || entry.imageId != imageId)
            continue;
        if (terminal.fullscreenContentMode)
            return true;
        if (entry.row < terminal.rows && entry.row + placementRowExtent(terminal, entry) > 0)
            return true;
    }
    return false;
}

bool hasPlacement(Terminal& terminal, std::uint32_t imageId)
{
    for (const TerminalImagePlacement& entry : terminal.imagePlacements)
        if (entry.used == 1 && entry.imageId == imageId)
            return true;
    return false;
}

// Tests the rows in view, for the active screen only. Scrolled back by 10, a placement at row -8
// has its top at 2 and counts. Virtual placements are not looked at.
bool hasPlacementOnViewport(const Terminal& terminal, int viewOffset)
{
    if (terminal.imagePlacementCount == 0)
        return false;
    const int screen = activeScreenOf(terminal);
    for (const TerminalImagePlacement& entry : terminal.imagePlacements) {
        if (entry.used != 1 || entry.screen != screen)
            continue;
        if (terminal.fullscreenContentMode)
            return true;
        const std::int64_t top = std::int64_t {viewOffset} + entry.row;
        if (top < terminal.rows && top + placementRowExtent(terminal, entry) > 0)
            return true;
    }
    return false;
}

int placementRowExtent(const Terminal& terminal, const TerminalImagePlacement& entry)
{
    if (entry.rows != 0)
        return entry.rows;
    const TerminalImage* image = nullptr;
    for (const TerminalImage& slot : terminal.imageSlots)
        if (slot.used == 1 && slot.id == entry.imageId) {
            image = &slot;
            break;
        }
    return placementRowExtent(entry, image, terminal.windowFacts.cellPixelSize);
}

// Without a row count, the rows come from the crop's height, scaled to the columns if given, plus
// the offset, rounded up. A 300 x 200 crop over 10 columns of 8 x 16 cells is 200 * 80 / 300 =
// 53.3 high and takes 4 rows.
int placementRowExtent(const TerminalImagePlacement& entry, const TerminalImage* image, VT::PixelSize cell)
{
    if (entry.rows != 0)
        return entry.rows;
    if (!image)
        return 1;
    int cropWidth = entry.cropWidth != 0 ? entry.cropWidth : image->width - entry.cropX;
    int cropHeight = entry.cropHeight != 0 ? entry.cropHeight : image->height - entry.cropY;
    cropWidth = std::max(cropWidth, 1);
    cropHeight = std::max(cropHeight, 1);
    const double cellWidth = cell.width > 0 ? cell.width : assumedCellWidth;
    const double cellHeight = cell.height > 0 ? cell.height : assumedCellHeight;
    const double drawn
        = entry.columns != 0 ? double(cropHeight) * (cellWidth * entry.columns) / cropWidth : double(cropHeight);
    const double rows = std::ceil((entry.offsetY + drawn) / cellHeight);
    return static_cast<int>(std::clamp(rows, 1.0, 65535.0));
}

// Moves the active screen's placements up and drops those that leave the scrollback. Dropping
// clears an entry in place, so the index loop skips none.
void scrollPlacementsUp(Terminal& terminal, int n)
{
    if (n < 1 || terminal.imagePlacementCount == 0)
        return;
    const int screen = activeScreenOf(terminal);
    for (int i = 0; i < placementCapacity; ++i) {
        TerminalImagePlacement& entry = terminal.imagePlacements[i];
        if (entry.used != 1 || entry.screen != screen)
            continue;
        const std::int64_t row = std::int64_t {entry.row} - n;
        // The row is kept in 16 bits and would not fit below this.
        if (row < -32768) {
            dropPlacement(terminal, i);
            continue;
        }
        // With a limit of 1000, a placement 4 rows high at row -1004 ends at -1000 and is dropped;
        // one 5 rows high still has a row left and stays.
        if (-std::int64_t {terminal.scrollbackLimit} < row + placementRowExtent(terminal, entry))
            entry.row = static_cast<std::int16_t>(row);
        else
            dropPlacement(terminal, i);
    }
}

// Drops each placement that touches the rows, both ends included, as a whole. A 3-row placement at
// row 5 covers 5 to 7, so clearing 7 to 9 drops it and clearing 8 to 9 does not.
void clearPlacementsInRows(Terminal& terminal, int top, int bottom)
{
    if (bottom < top)
        return;
    const int screen = activeScreenOf(terminal);
    for (int i = 0; i < placementCapacity; ++i) {
        const TerminalImagePlacement& entry = terminal.imagePlacements[i];
        if (entry.used == 1 && entry.screen == screen && entry.row <= bottom
            && top < entry.row + placementRowExtent(terminal, entry))
            dropPlacement(terminal, i);
    }
}

// Leaves the cursor on the picture's last row if a column remains to its right, else at column 0
// of the row below. On 80 columns, from column 10 and row 5, 20 x 4 cells lead to column 30, row
// 8; 75 x 4 cells lead to column 0, row 9.
void advanceCursorAfterImage(Terminal* terminal, Extent cells, CursorMotion motion)
{
    if (!terminal || motion == CursorMotion::stay || !terminal->activeScreen())
        return;
    Screen::State* screen = terminal->activeScreen();
    const std::int64_t column = screen->cursorColumn;
    const std::int64_t row = screen->cursorRow;
    const std::int64_t columns = terminal->columns;
    const std::int64_t rows = terminal->rows;
    const std::int64_t endColumn = cells.width > 0 ? column + cells.width : column;
    const bool fits = endColumn < columns;
    std::int64_t newRow = row + std::max(cells.height, 1) - (fits ? 1 : 0);
    // On 24 rows a target row of 25 is an overflow of 1; scrolling by 2 brings the target to the
    // last row, 23. Outside the side margins nothing scrolls, yet the cursor is still held to that
    // row.
    if (newRow >= rows) {
        const std::int64_t overflow = newRow - rows;
        const bool insideMargins
            = !terminal->leftRightMarginMode || (column >= screen->marginLeft && column <= screen->marginRight);
        if (overflow <= 2147483646 && insideMargins)
            Screen::scrollRegionUpBy(*terminal, overflow + 1);
        newRow = rows - 1;
    }
    screen = terminal->activeScreen();
    screen->cursorColumn = fits && endColumn > 0 ? static_cast<std::int32_t>(endColumn) : 0;
    screen->cursorRow = static_cast<std::int32_t>(std::max<std::int64_t>(newRow, 0));
    // A wrap left pending at the old position must not act on the new one.
    screen->pendingWrap = 0;
}

const TerminalImage* stored(const Terminal* terminal, int index)
{
    if (!terminal || index < 0 || index >= imageSlotCount || terminal->imageSlots[index].used != 1)
        return nullptr;
    return &terminal->imageSlots[index];
}

const TerminalImagePlacement* placement(const Terminal* terminal, int index)
{
    if (!terminal || index < 0 || index >= placementCapacity || terminal->imagePlacements[index].used != 1)
        return nullptr;
    return &terminal->imagePlacements[index];
}

int placementCount(const Terminal* terminal)
{
    if (!terminal)
        return 0;
    return static_cast<int>(std::count_if(std::begin(terminal->imagePlacements), std::end(terminal->imagePlacements),
                                          [](const TerminalImagePlacement& entry) { return entry.used == 1; }));
}

// Broader than what the animation clock steps: it ignores the view and counts a loading animation
// that waits on its last frame.
bool anyAnimating(const Terminal* terminal)
{
    if (!terminal)
        return false;
    for (const TerminalImage& image : terminal->imageSlots)
        if (image.used == 1 && image.frameCount > 1 && image.animationState != 0)
            return true;
    return false;
}

bool anyImageStored(const Terminal& terminal)
{
    for (const TerminalImage& image : terminal.imageSlots)
        if (image.used == 1)
            return true;
    return false;
}

// Moves the whole store into the keeper, which owns the pixels until restoreInto or its
// destructor. No recount runs here, so the process total still includes these bytes until the next
// one.
ContentKeeper::ContentKeeper(Terminal& terminal)
    : m_kept(new KeptContent)
{
    std::copy(std::begin(terminal.imageSlots), std::end(terminal.imageSlots), m_kept->slots);
    std::copy(std::begin(terminal.imagePlacements), std::end(terminal.imagePlacements), m_kept->placements);
    m_kept->idCounter = terminal.imageIdCounter;
    m_kept->placementCount = terminal.imagePlacementCount;
    m_kept->storeClock = terminal.imageStoreClock;
    m_kept->frameClock = terminal.imageFrameClock;
    // The pixels moved with the copies: the terminal's slots forget them without freeing.
    std::fill(std::begin(terminal.imageSlots), std::end(terminal.imageSlots), TerminalImage {});
    std::fill(std::begin(terminal.imagePlacements), std::end(terminal.imagePlacements), TerminalImagePlacement {});
    terminal.imagePlacementCount = 0;
}

ContentKeeper::~ContentKeeper()
{
    if (m_kept && !m_kept->restored)
        for (TerminalImage& image : m_kept->slots)
            dispose(&image);
}

void ContentKeeper::restoreInto(Terminal& terminal)
{
    if (!m_kept || m_kept->restored)
        return;
    // Pictures stored in the meantime are freed before the copy overwrites the slots that point at
    // their pixels.
    for (TerminalImage& image : terminal.imageSlots)
        dispose(&image);
    std::copy(std::begin(m_kept->slots), std::end(m_kept->slots), terminal.imageSlots);
    std::copy(std::begin(m_kept->placements), std::end(m_kept->placements), terminal.imagePlacements);
    terminal.imagePlacementCount = m_kept->placementCount;
    // The larger value wins, so ids given out since the save are not used again: with 7 saved and
    // 9 now, it stays 9.
    terminal.imageIdCounter = std::max(terminal.imageIdCounter, m_kept->idCounter);
    terminal.imageStoreClock = std::max(terminal.imageStoreClock, m_kept->storeClock);
    terminal.imageFrameClock = std::max(terminal.imageFrameClock, m_kept->frameClock);
    // The kept slots still point at the same pixels; this stops the destructor from freeing what
    // the terminal now owns.
    m_kept->restored = true;
}

} // namespace Halcyrune::Image
