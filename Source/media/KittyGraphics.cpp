/*
 * Runs graphics commands that arrive as APC text starting with 'G'. dispatch splits the text into
 * control keys and payload, joins chunked payloads, and passes the finished command to
 * kittyProcessComplete, which picks a handler by action. The handlers look up their image with
 * kittyFindImage, change the slots, placements and frames held in Terminal, and answer through
 * kittyRespond. An unfinished transfer lives in the terminal between calls as a flag, a buffer and
 * the first chunk's control, so those three must change together. A changed image is marked dirty
 * before the answer goes out, and a slot owns its pixels from the moment they are released into
 * it.
 */
#include "media/KittyGraphics.h"

#include "media/ImageStore.h"
#include "media/KittyGraphicsDetail.h"
#include "media/SequenceBuilder.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Halcyrune::Kitty {

namespace {

// A chunk buffer that grew past this is given up after its transfer; a smaller one is kept for the
// next.
constexpr std::int32_t keptChunkCapacity = 65'536;
constexpr std::int32_t largestNumber = 2'147'483'647;
// 64 MiB, the most an image's bytes and a new frame may come to together.
constexpr std::int64_t largestFrameBytes = 67'108'864;
constexpr int assumedCellWidth = 8;
constexpr int assumedCellHeight = 16;

// All decimal digits, saturating; false for anything else (an empty text too).
bool parseDigits(std::string_view text, std::int32_t& value)
{
    if (text.empty())
        return false;
    // Clamping at each digit keeps the 64-bit product far from overflow however long the text is:
    // "99999999999" stops at 2147483647.
    std::int64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = std::min<std::int64_t>(number * 10 + (c - '0'), largestNumber);
    }
    // Written only on success, so a caller's starting value survives a malformed text.
    value = static_cast<std::int32_t>(number);
    return true;
}

// The -1 keeps a malformed number apart from an absent key: as a width or height it fails
// rawGeometry's check for at least 1, and as a format it matches no supported one.
std::int32_t numberOrInvalid(std::string_view text)
{
    std::int32_t value = -1;
    return parseDigits(text, value) ? value : -1;
}

// Stores one key. The value must not be empty, since value[0] is read unchecked; parseControl
// skips empty ones. The first switch takes the keys that hold a letter or have their own rule for
// a bad number, the second the plain numbers, which keep their default when malformed.
void applyItem(GraphicsControl& control, char key, std::string_view value)
{
    std::int32_t number = 0;
    const bool valid = parseDigits(value, number);
    switch (key) {
    case 'a': control.action = value[0]; control.hasAction = 1; return;
    // hasTransmissionKeys tells dispatch that a command describes a new transmission and so cannot
    // be a continuation chunk.
    case 't': control.medium = value[0]; control.hasTransmissionKeys = 1; return;
    case 'd': control.deleteMode = value[0]; return;
    case 'o': control.compression = value[0]; control.hasTransmissionKeys = 1; return;
    case 'f': control.format = numberOrInvalid(value); control.hasTransmissionKeys = 1; return;
    case 's': control.width = numberOrInvalid(value); control.hasTransmissionKeys = 1; return;
    case 'v': control.height = numberOrInvalid(value); control.hasTransmissionKeys = 1; return;
    // A malformed value becomes -1 and so ends a transfer, since only 1 announces another chunk.
    // The key does not set hasTransmissionKeys, because continuation chunks carry it too.
    case 'm': control.more = numberOrInvalid(value); return;
    case 'S': control.size = valid ? number : 0; control.hasTransmissionKeys = 1; return;
    case 'q': control.quiet = valid ? number : 1; return;
    // parseDigits takes no sign, so it is cut off first. The magnitude is at most 2147483647,
    // whose negation still fits. "-5" gives -5; "-" alone leaves no digits, and hasZ stays unset.
    case 'z': {
        const bool negative = value[0] == '-';
        std::int32_t magnitude = 0;
        if (parseDigits(value.substr(negative ? 1 : 0), magnitude)) {
            control.z = negative ? -magnitude : magnitude;
            control.hasZ = 1;
        }
        return;
    }
    default: break;
    }
    if (!valid)
        return;
    switch (key) {
    case 'C': control.cursorPolicy = number; break;
    case 'I': control.imageNumber = static_cast<std::uint32_t>(number); control.hasImageNumber = 1; break;
    case 'U': control.virtualPlacement = number; break;
    case 'X': control.offsetX = number; break;
    case 'Y': control.offsetY = number; break;
    case 'c': control.columns = number; break;
    case 'h': control.cropHeight = number; break;
    case 'i': control.imageId = static_cast<std::uint32_t>(number); control.hasImageId = 1; break;
    case 'p': control.placementId = static_cast<std::uint32_t>(number); control.hasPlacementId = 1; break;
    case 'r': control.rows = number; break;
    case 'w': control.cropWidth = number; break;
    case 'x': control.cropX = number; break;
    case 'y': control.cropY = number; break;
    default: break;
    }
}

// Ends a transfer and drops what it gathered. An oversized buffer is replaced instead of cleared,
// so one big image does not hold its memory until the next transfer.
void closeTransfer(Terminal& terminal)
{
    terminal.graphicsChunking = false;
    if (terminal.graphicsChunk.capacity > keptChunkCapacity)
        terminal.graphicsChunk = ByteBuffer {};
    else
        terminal.graphicsChunk.clear();
}

// The first chunk's control with what a later chunk may change: its image id, placement id and quiet.
GraphicsControl continued(const Terminal& terminal, const GraphicsControl& chunk)
{
    GraphicsControl saved = terminal.graphicsChunkControl;
    if (chunk.hasImageId) {
        saved.imageId = chunk.imageId;
        saved.hasImageId = 1;
    }
    if (chunk.hasPlacementId) {
        saved.placementId = chunk.placementId;
        saved.hasPlacementId = 1;
    }
    // A zero does not override, so q=0 on a later chunk cannot turn answers back on.
    if (chunk.quiet != 0)
        saved.quiet = chunk.quiet;
    return saved;
}

// The result points into the terminal's slot array, so it names the slot and not the image: once
// the slot is reused, it shows another image.
Image::TerminalImage* slotWithId(Terminal& terminal, std::uint32_t id)
{
    for (Image::TerminalImage& image : terminal.imageSlots)
        if (image.used == 1 && image.id == id)
            return &image;
    return nullptr;
}

// Needs an active screen; kittyProcessComplete returns early without one, before a handler can get
// here.
const Screen::State& cursorScreen(const Terminal& terminal)
{
    return *terminal.activeScreen();
}

std::int32_t cellWidthOf(const Terminal& terminal)
{
    const int width = terminal.windowFacts.cellPixelSize.width;
    return width > 0 ? width : assumedCellWidth;
}

std::int32_t cellHeightOf(const Terminal& terminal)
{
    const int height = terminal.windowFacts.cellPixelSize.height;
    return height > 0 ? height : assumedCellHeight;
}

// The ids whose placements a deletion removed (each once), for the disposing modes.
struct TouchedImages {
    // Room for an id from each placement and one from each slot, because deletions by image also
    // add images that had no placement.
    std::uint32_t ids[Image::placementCapacity + Image::imageSlotCount] = {};
    int count = 0;

    void add(std::uint32_t id)
    {
        for (int i = 0; i < count; ++i)
            if (ids[i] == id)
                return;
        if (count < static_cast<int>(std::size(ids)))
            ids[count++] = id;
    }
};

// Clears placements while collecting the ids of their images, so that deleteImages can dispose of
// the images afterwards.
struct Deletion {
    Terminal& terminal;
    TouchedImages touched;

    void remove(Image::TerminalImagePlacement& entry)
    {
        // The id is taken and the image marked dirty before the entry is wiped, as the wipe loses
        // the link between them.
        touched.add(entry.imageId);
        if (const Image::TerminalImage* image = slotWithId(terminal, entry.imageId))
            Image::markDirty(terminal, image);
        entry = Image::TerminalImagePlacement {};
        if (terminal.imagePlacementCount > 0)
            --terminal.imagePlacementCount;
    }

    // The match sees used entries only. Entries are cleared in place and nothing shifts, so the
    // loop skips none.
    template <typename Match>
    void removeWhere(Match match)
    {
        for (Image::TerminalImagePlacement& entry : terminal.imagePlacements)
            if (entry.used == 1 && match(entry))
                remove(entry);
    }
};

// A width of 0 counts as one column. An entry at column 4 with 3 columns covers 4 to 6; with 0 it
// covers 4 alone. The 64-bit sum keeps the right edge from wrapping.
bool coversColumn(const Image::TerminalImagePlacement& entry, std::int64_t column)
{
    return column >= entry.column && column <= std::int64_t {entry.column} + std::max<int>(entry.columns, 1) - 1;
}

// Works as coversColumn does: an entry at row 10 with 0 rows covers row 10 only.
bool coversRow(const Image::TerminalImagePlacement& entry, std::int64_t row)
{
    return row >= entry.row && row <= std::int64_t {entry.row} + std::max<int>(entry.rows, 1) - 1;
}

bool isUpper(char mode)
{
    return mode >= 'A' && mode <= 'Z';
}

// Keeps frame 0, the image's base picture, and frees the rest. The count and the current index are
// reset with them, so that the index does not point at a cleared frame.
void deleteFrames(Image::TerminalImage& image)
{
    for (int i = 1; i < Image::framesPerImage; ++i) {
        if (image.frames[i].present == 1)
            Image::freePixels(image.frames[i].pixels);
        image.frames[i] = Image::ImageFrame {};
    }
    image.frameCount = 1;
    image.currentFrame = 0;
    image.frameElapsed = 0;
}

// A lower-case mode removes placements only; its upper-case form also disposes of images left
// without one. Modes f and F drop animation frames instead. Letters without a case of their own go
// to the default, which acts on the image the control names. A failed lookup answers and returns
// before anything has changed.
void deleteImages(Terminal& terminal, const GraphicsControl& control)
{
    Deletion deletion {terminal, {}};
    const char mode = control.deleteMode;
    const auto removeOfImage = [&](Image::TerminalImage& image) {
        // Added even when no placement matches, so an upper-case mode can dispose of an image that
        // was not on screen. With a placement id only that placement goes, and the image stays
        // while another one remains.
        deletion.touched.add(image.id);
        deletion.removeWhere([&](const Image::TerminalImagePlacement& entry) {
            return entry.imageId == image.id && (!control.hasPlacementId || entry.placementId == control.placementId);
        });
    };
    const auto atCell = [](std::int64_t column, std::int64_t row) {
        // Captures by value, because the returned predicate outlives this call's column and row.
        return [=](const Image::TerminalImagePlacement& entry) { return coversColumn(entry, column) && coversRow(entry, row); };
    };
    switch (mode) {
    case 0:
    case 'a':
    case 'A':
        deletion.removeWhere([](const Image::TerminalImagePlacement&) { return true; });
        if (mode == 'A')
            Image::disposeUnreferenced(terminal);
        break;
    case 'n':
    case 'N': {
        Image::TerminalImage* newest = nullptr;
        // Several images may share a number, and the highest id wins: with number 7 on ids 3 and
        // 9, image 9 is chosen. Number 0 is skipped because storeImage writes it for an image sent
        // without a number.
        if (control.imageNumber != 0)
            for (Image::TerminalImage& image : terminal.imageSlots)
                if (image.used == 1 && image.number == control.imageNumber && (!newest || image.id > newest->id))
                    newest = &image;
        if (!newest) {
            kittyRespond(terminal, &control, "ENOENT:image not found");
            return;
        }
        removeOfImage(*newest);
        break;
    }
    case 'r':
    case 'R': {
        // The x and y keys hold an id range here. x=5,y=9 covers ids 5 to 9, x=5 with y below 1
        // covers 5 alone, and a y below x matches nothing.
        const std::uint32_t first = static_cast<std::uint32_t>(control.cropX);
        const std::uint32_t last = control.cropY < 1 ? first : static_cast<std::uint32_t>(control.cropY);
        for (Image::TerminalImage& image : terminal.imageSlots)
            if (image.used == 1 && image.id >= first && image.id <= last) {
                const std::uint32_t id = image.id;
                deletion.touched.add(id);
                deletion.removeWhere([id](const Image::TerminalImagePlacement& entry) { return entry.imageId == id; });
            }
        break;
    }
    case 'c':
    case 'C': {
        const Screen::State& screen = cursorScreen(terminal);
        deletion.removeWhere(atCell(screen.cursorColumn, screen.cursorRow));
        break;
    }
    case 'p':
    case 'P':
        // The keys count cells from 1 and placements from 0, so x=1,y=1 means column 0, row 0.
        deletion.removeWhere(atCell(std::int64_t {control.cropX} - 1, std::int64_t {control.cropY} - 1));
        break;
    case 'q':
    case 'Q': {
        const auto cell = atCell(std::int64_t {control.cropX} - 1, std::int64_t {control.cropY} - 1);
        deletion.removeWhere([&](const Image::TerminalImagePlacement& entry) {
            // Without a z key, placements at the cell match whatever their z.
            return cell(entry) && (!control.hasZ || entry.z == control.z);
        });
        break;
    }
    case 'x':
    case 'X':
        deletion.removeWhere([&](const Image::TerminalImagePlacement& entry) {
            return coversColumn(entry, std::int64_t {control.cropX} - 1);
        });
        break;
    case 'y':
    case 'Y':
        deletion.removeWhere([&](const Image::TerminalImagePlacement& entry) {
            return coversRow(entry, std::int64_t {control.cropY} - 1);
        });
        break;
    case 'z':
    case 'Z':
        // Without a z key nothing is removed, and the answer is still OK.
        if (control.hasZ)
            deletion.removeWhere([&](const Image::TerminalImagePlacement& entry) { return entry.z == control.z; });
        break;
    case 'f':
    case 'F': {
        Image::TerminalImage* image = kittyFindImage(terminal, &control);
        if (!image) {
            kittyRespond(terminal, &control, "ENOENT:image not found");
            return;
        }
        deleteFrames(*image);
        image->frameStamp = Image::nextFrameStamp(terminal);
        Image::markDirty(terminal, image);
        break;
    }
    default: {
        Image::TerminalImage* image = kittyFindImage(terminal, &control);
        if (!image) {
            kittyRespond(terminal, &control, "ENOENT:image not found");
            return;
        }
        removeOfImage(*image);
        break;
    }
    }
    // Runs after the switch because an image may go only once its placements are gone. A has
    // already disposed in its own case, and F keeps the image.
    if (isUpper(mode) && mode != 'A' && mode != 'F')
        kittyDisposeTouchedIfUnreferenced(terminal, std::span(deletion.touched.ids, deletion.touched.count));
    // Comes last, so the mirrors reflect both the removed placements and the disposed images.
    Image::syncAllMirrors(terminal);
    kittyRespond(terminal, &control, "OK");
}

// Shows an image that is already stored. It is marked dirty before and after the change, because a
// put with a known placement id rewrites that placement and the old position is lost.
void putImage(Terminal& terminal, const GraphicsControl& control)
{
    Image::TerminalImage* image = kittyFindImage(terminal, &control);
    if (!image) {
        kittyRespond(terminal, &control, "ENOENT:image not found");
        return;
    }
    Image::markDirty(terminal, image);
    const char* message = "OK";
    // A virtual placement is recorded on the image itself: it uses no placement entry and leaves
    // the cursor alone.
    if (control.virtualPlacement == 1) {
        Detail::placeVirtually(control, *image);
    } else {
        if (!Detail::placeAtCursor(terminal, control, *image))
            message = "ENOSPC:no placement slot";
        kittyAdvanceCursorAfterImage(terminal, &control, image);
    }
    Image::syncMirror(terminal, image);
    Image::markDirty(terminal, image);
    kittyRespond(terminal, &control, message);
}

// Appends a frame that must have the image's own size and format: for a 10 by 10 image that is 300
// bytes in format 24 and 400 in format 32. The refusals that need no data come before
// kittyResolveTransport, so no payload is fetched for them.
void addFrame(Terminal& terminal, const GraphicsControl& control, std::span<const char> payload)
{
    if (!control.hasImageId) {
        kittyRespond(terminal, &control, "EINVAL:frame requires image id");
        return;
    }
    Image::TerminalImage* image = kittyFindImage(terminal, &control);
    if (!image) {
        kittyRespond(terminal, &control, "ENOENT:image not found");
        return;
    }
    const auto answer = [&](const char* message) { kittyRespond(terminal, &control, message); };
    if (image->frameCount >= Image::framesPerImage)
        return answer("ENOSPC:too many frames");
    if (image->format != 24 && image->format != 32)
        return answer("ENOTSUP:frame format unsupported");
    const std::int64_t expected = std::int64_t {image->width} * image->height * (image->format == 32 ? 4 : 3);
    TransportResult frame = kittyResolveTransport(terminal, &control, std::string_view(payload.data(), payload.size()),
                                                  expected, TempFileUnlink::remove);
    if (frame.message)
        return answer(frame.message);
    if (static_cast<std::int64_t>(frame.length) != expected)
        return answer("EINVAL:frame size mismatch");
    if (static_cast<std::int64_t>(Image::imageBytes(*image)) + expected > largestFrameBytes)
        return answer("ENOSPC:frame exceeds the image size limit");
    // frameCount is the index of the next free frame; the check against framesPerImage above keeps
    // it inside the array.
    Image::ImageFrame& record = image->frames[image->frameCount];
    record.present = 1;
    record.byteCount = static_cast<std::uint32_t>(expected);
    // The frame owns the pixels from here on, and deleteFrames frees them.
    record.pixels = frame.bytes.release();
    // For a frame, z is its gap in milliseconds: z=40 stores 40, while z=-5 stores 0 with
    // negativeGap set. Without z both are 0.
    record.negativeGap = control.hasZ && control.z < 0 ? 1 : 0;
    record.gapMs = control.hasZ ? std::max(control.z, 0) : 0;
    ++image->frameCount;
    image->frameStamp = Image::nextFrameStamp(terminal);
    Image::enforceBudget(&terminal, image);
    Image::markDirty(terminal, image);
    answer("OK");
}

// Applies up to three changes from one command, each skipped when its key is absent or out of
// range, and then answers OK.
void controlAnimation(Terminal& terminal, const GraphicsControl& control)
{
    if (!control.hasImageId) {
        kittyRespond(terminal, &control, "EINVAL:animation requires image id");
        return;
    }
    Image::TerminalImage* image = kittyFindImage(terminal, &control);
    if (!image) {
        kittyRespond(terminal, &control, "ENOENT:image not found");
        return;
    }
    constexpr int stopKey = 1;
    constexpr int loadKey = 2;
    constexpr int loopKey = 3;
    if (control.columns == loopKey || control.columns == loadKey) {
        const Image::AnimationState state
            = control.columns == loopKey ? Image::AnimationState::looping : Image::AnimationState::loading;
        image->animationState = static_cast<std::uint8_t>(state);
        image->frameElapsed = 0;
    } else if (control.columns == stopKey) {
        image->animationState = static_cast<std::uint8_t>(Image::AnimationState::stopped);
    }
    // The key counts frames from 1, currentFrame from 0. This comes before the gap is set, so
    // r=2,z=40 selects the second frame and gives that one the gap of 40.
    if (control.rows >= 1 && control.rows <= image->frameCount) {
        image->currentFrame = static_cast<std::uint16_t>(control.rows - 1);
        image->frameElapsed = 0;
    }
    if (control.hasZ && image->currentFrame < image->frameCount) {
        Image::ImageFrame& frame = image->frames[image->currentFrame];
        frame.negativeGap = control.z < 0 ? 1 : 0;
        frame.gapMs = std::max(control.z, 0);
    }
    Image::markDirty(terminal, image);
    kittyRespond(terminal, &control, "OK");
}

// The size a raw transmission of the control's geometry has, or the message refusing it.
const char* rawGeometry(const GraphicsControl& control, std::int64_t& expected)
{
    if (control.width < 1 || control.height < 1)
        return "EINVAL:missing image geometry";
    const std::int64_t perPixel = control.format == 32 ? 4 : 3;
    // Dividing the limit, instead of multiplying the sizes, tests the product without computing it
    // first. The 65535 bound matches the 16-bit width and height of a stored image. A 100 by 50
    // image in format 24 passes and expects 15000 bytes.
    if (control.width > 65535 || control.height > 65535
        || control.height > largestPayload / (std::int64_t {control.width} * perPixel))
        return "EINVAL:image too large";
    expected = std::int64_t {control.width} * control.height * perPixel;
    return nullptr;
}

// Answers whether a transmission would be accepted, without storing anything; TempFileUnlink::keep
// leaves the program's temporary file in place.
void query(Terminal& terminal, const GraphicsControl& control, std::span<const char> payload)
{
    const std::string_view text(payload.data(), payload.size());
    // With no payload and none of these media there is nothing to check, so the query only asks
    // whether the image exists.
    const bool checksTransmission
        = !payload.empty() || control.medium == 'f' || control.medium == 't' || control.medium == 's';
    if (!checksTransmission) {
        const Image::TerminalImage* image = kittyFindImage(terminal, &control);
        kittyRespond(terminal, &control, image ? "OK" : "ENOENT:image not found");
        return;
    }
    if (control.format == 24 || control.format == 32) {
        std::int64_t expected = 0;
        if (const char* refusal = rawGeometry(control, expected)) {
            kittyRespond(terminal, &control, refusal);
            return;
        }
        const TransportResult bytes = kittyResolveTransport(terminal, &control, text, expected, TempFileUnlink::keep);
        if (bytes.message)
            kittyRespond(terminal, &control, bytes.message);
        else
            kittyRespond(terminal, &control,
                         static_cast<std::int64_t>(bytes.length) == expected ? "OK" : "EINVAL:payload size mismatch");
        return;
    }
    // The decoded size is not known beforehand, so only the encoded input is limited. The picture
    // is decoded to prove it valid and then dropped.
    if (control.format == 100) {
        const TransportResult bytes
            = kittyResolveTransport(terminal, &control, text, largestPNGInput, TempFileUnlink::keep);
        if (bytes.message) {
            kittyRespond(terminal, &control, bytes.message);
            return;
        }
        const PNGResult decoded = kittyDecodePNGBytes(std::span(bytes.bytes.get(), bytes.length));
        kittyRespond(terminal, &control, decoded.ok ? "OK" : "EINVAL:invalid image data");
        return;
    }
    kittyRespond(terminal, &control, "EINVAL:missing image geometry");
}

} // namespace

namespace Detail {

// Writes a placement at the cursor of the active screen. A placement id already used with the same
// image is overwritten where it stands; otherwise a new entry is taken. Returns false, with the
// placements unchanged, when no entry is free.
bool placeAtCursor(Terminal& terminal, const GraphicsControl& control, const Image::TerminalImage& image)
{
    Image::TerminalImagePlacement* entry = nullptr;
    if (control.hasPlacementId)
        for (Image::TerminalImagePlacement& candidate : terminal.imagePlacements)
            if (candidate.used == 1 && candidate.imageId == image.id && candidate.hasPlacementId
                && candidate.placementId == control.placementId) {
                entry = &candidate;
                break;
            }
    // Remembered because a rewritten entry is already part of imagePlacementCount; counting it
    // again would leave the total too high after its removal.
    const bool reused = entry != nullptr;
    if (!entry)
        entry = Image::allocatePlacement(terminal);
    if (!entry)
        return false;
    const Screen::State& screen = cursorScreen(terminal);
    *entry = Image::TerminalImagePlacement {};
    entry->used = 1;
    entry->imageId = image.id;
    entry->placementId = control.placementId;
    entry->hasPlacementId = control.hasPlacementId;
    entry->column = static_cast<std::uint16_t>(screen.cursorColumn);
    entry->row = static_cast<std::int16_t>(static_cast<std::uint16_t>(screen.cursorRow));
    entry->columns = static_cast<std::uint16_t>(control.columns);
    entry->rows = static_cast<std::uint16_t>(control.rows);
    entry->offsetX = static_cast<std::uint16_t>(control.offsetX);
    entry->offsetY = static_cast<std::uint16_t>(control.offsetY);
    entry->cropX = static_cast<std::uint16_t>(control.cropX);
    entry->cropY = static_cast<std::uint16_t>(control.cropY);
    entry->cropWidth = static_cast<std::uint16_t>(control.cropWidth);
    entry->cropHeight = static_cast<std::uint16_t>(control.cropHeight);
    entry->z = control.hasZ ? control.z : 0;
    entry->cursorPolicy = static_cast<std::uint8_t>(control.cursorPolicy);
    entry->screen = static_cast<std::uint8_t>(terminal.activeScreenIndex);
    if (!reused)
        ++terminal.imagePlacementCount;
    return true;
}

// An image holds a single virtual placement, so a second call replaces the first. The id is 0 when
// the control gave none.
void placeVirtually(const GraphicsControl& control, Image::TerminalImage& image)
{
    image.hasVirtualPlacement = 1;
    image.virtualColumns = static_cast<std::uint16_t>(control.columns);
    image.virtualRows = static_cast<std::uint16_t>(control.rows);
    image.virtualPlacementId = control.hasPlacementId ? control.placementId : 0;
    image.shown = 1;
}

// Stores decoded pixels under the control's id, or under a newly allocated one, and places the
// image if asked. The pixels belong to this call until a slot takes them, so they are freed when
// no slot is left.
void storeImage(Terminal& terminal, const GraphicsControl& control, std::unique_ptr<std::uint8_t[]> pixels,
                std::uint32_t byteCount, std::uint32_t width, std::uint32_t height, std::uint16_t format,
                TransmitDisplay display)
{
    Image::TerminalImage* slot = kittyFindImage(terminal, &control);
    // An image the control already names is replaced in its own slot. Its placements are removed
    // while the slot still holds the id, and it is disposed before the slot is reset, since the
    // reset would lose its pixel pointers.
    if (slot) {
        Image::markDirty(terminal, slot);
        Image::removePlacements(terminal, slot->id, Image::PlacementMatchMode::all, 0);
        Image::dispose(slot);
    } else {
        slot = Image::allocateSlot(terminal);
    }
    if (!slot) {
        kittyRespond(terminal, &control, "ENOSPC:no image slot");
        return;
    }
    *slot = Image::TerminalImage {};
    slot->used = 1;
    slot->id = control.hasImageId ? control.imageId : Image::allocateImageID(terminal);
    slot->number = control.hasImageNumber ? control.imageNumber : 0;
    slot->width = static_cast<std::uint16_t>(width);
    slot->height = static_cast<std::uint16_t>(height);
    slot->format = format;
    slot->byteCount = byteCount;
    slot->pixels = pixels.release();
    slot->frameStamp = Image::nextFrameStamp(terminal);
    Image::initFrameZero(slot);
    Image::enforceBudget(&terminal, slot);

    const char* message = "OK";
    // A virtual placement takes no cells (the program prints the placeholders itself), so the cursor
    // stays, as it does for a put of one.
    if (display == TransmitDisplay::display && control.virtualPlacement == 1) {
        placeVirtually(control, *slot);
    } else if (display == TransmitDisplay::display) {
        if (!placeAtCursor(terminal, control, *slot))
            message = "ENOSPC:no placement slot";
        kittyAdvanceCursorAfterImage(terminal, &control, slot);
    }
    Image::syncMirror(terminal, slot);
    Image::markDirty(terminal, slot);
    kittyRespond(terminal, &control, message);
}

} // namespace Detail

// Splits "a=T,f=100" at commas and applies the items in order, so a repeated key takes its later
// value. Items without "=", with an empty key or with an empty value are skipped, which is what
// lets applyItem read value[0]. Only the first character before "=" selects the key.
GraphicsControl parseControl(std::string_view control)
{
    GraphicsControl parsed;
    while (!control.empty()) {
        const std::size_t comma = control.find(',');
        const std::string_view item = control.substr(0, comma);
        control = comma == std::string_view::npos ? std::string_view() : control.substr(comma + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == item.size())
            continue;
        applyItem(parsed, item[0], item.substr(equals + 1));
    }
    return parsed;
}

// Drops an unfinished transfer without answering it.
void resetChunks(Terminal& terminal)
{
    closeTransfer(terminal);
}

// Takes one APC string. The control text and payload point into apcBuffer, not into copies, so
// they hold only as long as that buffer stays unchanged.
void dispatch(Terminal& terminal)
{
    ByteBuffer& text = terminal.strings.apcBuffer;
    if (text.length < 1 || text.data[0] != 'G')
        return;
    char* const begin = text.data + 1;
    char* const end = text.data + text.length;
    // The first ';' ends the control part and later ones belong to the payload. Without one, the
    // whole text is control.
    char* const separator = static_cast<char*>(std::memchr(begin, ';', static_cast<std::size_t>(end - begin)));
    const std::string_view controlText(begin, static_cast<std::size_t>((separator ? separator : end) - begin));
    std::span<const char> payload;
    if (separator) {
        *separator = '\0';
        payload = std::span<const char>(separator + 1, end);
    }
    GraphicsControl control = parseControl(controlText);

    // A continuation carries little more than m. After "a=T,f=24,s=10,v=10,m=1", a plain "m=1"
    // continues the transfer, while "a=d" or "f=100" abandons the gathered data and is then
    // handled as a command of its own.
    if (terminal.graphicsChunking
        && ((control.hasAction && control.action != terminal.graphicsChunkControl.action) || control.hasTransmissionKeys))
        closeTransfer(terminal);

    // Such a command should bring its data inline, so a missing ';' is an error and not an empty
    // payload. Checked after the transfer above may have been closed, so that a command replacing
    // it is tested too.
    if (!terminal.graphicsChunking && !separator && control.more != 1
        && (control.action == 'T' || control.action == 't' || control.action == 'q') && control.medium == 'd') {
        kittyRespond(terminal, &control, "EINVAL:missing payload separator");
        return;
    }
    const std::string_view payloadText(payload.data(), payload.size());
    if (control.more == 1) {
        // A middle chunk rarely repeats the image id: an overflow is answered for the first chunk's.
        const GraphicsControl answered = terminal.graphicsChunking ? continued(terminal, control) : control;
        // The first chunk's control governs the whole transfer; later chunks can change only what
        // continued copies.
        if (!terminal.graphicsChunking) {
            terminal.graphicsChunkControl = control;
            terminal.graphicsChunk.clear();
            terminal.graphicsChunking = true;
        }
        // The limit applies to the gathered total, not to one chunk. On overflow the whole
        // transfer is dropped.
        if (!terminal.graphicsChunk.append(payloadText, static_cast<int>(largestPayload))) {
            closeTransfer(terminal);
            kittyRespond(terminal, &answered, "EINVAL:chunk too large");
        }
        return;
    }
    if (terminal.graphicsChunking) {
        GraphicsControl saved = continued(terminal, control);
        if (!terminal.graphicsChunk.append(payloadText, static_cast<int>(largestPayload))) {
            closeTransfer(terminal);
            kittyRespond(terminal, &saved, "EINVAL:chunk too large");
            return;
        }
        // The flag is cleared and the buffer moved out before processing, so the terminal can take
        // up a new transfer while this payload is still being read.
        terminal.graphicsChunking = false;
        ByteBuffer whole = std::move(terminal.graphicsChunk);
        kittyProcessComplete(terminal, &saved, std::span<const char>(whole.data, static_cast<std::size_t>(whole.length)));
        // The buffer goes back for reuse only if it is small and no new transfer has started,
        // whose data it would overwrite.
        if (whole.capacity <= keptChunkCapacity && !terminal.graphicsChunking) {
            whole.clear();
            terminal.graphicsChunk = std::move(whole);
        }
        drainAsyncDecodes(&terminal);
        return;
    }
    kittyProcessComplete(terminal, &control, payload);
    drainAsyncDecodes(&terminal);
}

// Runs a complete command, whether it came whole or in chunks. Without an active screen it is
// dropped with no answer, as the handlers read the cursor from that screen.
void kittyProcessComplete(Terminal& terminal, GraphicsControl* control, std::span<const char> payload)
{
    if (!terminal.activeScreen())
        return;
    switch (control->action) {
    case 't':
    case 'T':
        kittyStoreDirectImage(terminal, control, payload,
                              control->action == 'T' ? TransmitDisplay::display : TransmitDisplay::transmitOnly);
        return;
    case 'p': putImage(terminal, *control); return;
    case 'd': deleteImages(terminal, *control); return;
    case 'f': addFrame(terminal, *control, payload); return;
    case 'a': controlAnimation(terminal, *control); return;
    case 'q': query(terminal, *control, payload); return;
    default: kittyRespond(terminal, control, "ENOTSUP:unsupported action"); return;
    }
}

// Looks up by id, then by number, then by placement id, and the first key present decides alone:
// with i=5,I=7 and no image 5, the result is null even if an image has number 7.
Image::TerminalImage* kittyFindImage(Terminal& terminal, const GraphicsControl* control)
{
    if (control->hasImageId)
        return slotWithId(terminal, control->imageId);
    if (control->hasImageNumber) {
        for (Image::TerminalImage& image : terminal.imageSlots)
            if (image.used == 1 && image.number == control->imageNumber)
                return &image;
        return nullptr;
    }
    // Placement ids are unique only within an image, so this takes the first match whose image
    // still exists.
    if (control->hasPlacementId)
        for (const Image::TerminalImagePlacement& entry : terminal.imagePlacements)
            if (entry.used == 1 && entry.hasPlacementId && entry.placementId == control->placementId)
                if (Image::TerminalImage* image = slotWithId(terminal, entry.imageId))
                    return image;
    return nullptr;
}

// Sends an answer such as ESC _ G i=5,p=2;OK ESC \, where the placement id appears only beside an
// image id.
void kittyRespond(Terminal& terminal, const GraphicsControl* control, std::string_view message)
{
    if (control->quiet >= 2)
        return;
    // A command without an id or number gives the program nothing to match an answer to, so only
    // queries are answered then.
    if (!control->hasImageId && !control->hasImageNumber && control->action != 'q')
        return;
    // Level 1 hides successes and lets errors through; level 2 and above, handled earlier, hides
    // both.
    if (control->quiet == 1 && message.starts_with("OK"))
        return;
    // A reply of 96 bytes or more is dropped.
    constexpr std::size_t largestReply = 96;
    Keys::SequenceBuilder<largestReply> reply;
    reply.put("\x1b_G");
    if (control->hasImageId) {
        reply.put("i=");
        reply.putDecimal(control->imageId);
        if (control->hasPlacementId) {
            reply.put(",p=");
            reply.putDecimal(control->placementId);
        }
    }
    reply.put(';');
    reply.put(message);
    reply.put("\x1b\\");
    char bytes[largestReply];
    const std::int32_t length = reply.size() < largestReply ? reply.commit(bytes) : 0;
    if (length > 0)
        respond(terminal, Capability::reportExtensionStatus, std::span<const char>(bytes, static_cast<std::size_t>(length)));
}

// Works out how many cells the image covers and moves the cursor past them. Columns and rows given
// together are used as they are; a missing one is derived from the cropped pixels and the cell
// size. With a null image a missing one stays 0.
void kittyAdvanceCursorAfterImage(Terminal& terminal, const GraphicsControl* control, const Image::TerminalImage* image)
{
    std::int64_t columns = std::clamp(control->columns, 0, 65535);
    std::int64_t rows = std::clamp(control->rows, 0, 65535);
    const bool columnsGiven = control->columns > 0;
    const bool rowsGiven = control->rows > 0;
    if (image && image->width > 0 && image->height > 0 && !(columnsGiven && rowsGiven)) {
        const double cellWidth = cellWidthOf(terminal);
        const double cellHeight = cellHeightOf(terminal);
        // The part of the image left after the crop, along one axis. For size 100 and origin 30,
        // an extent of 0 or 90 gives 70 and an extent of 20 gives 20. An origin past the edge
        // gives 0, and then nothing is derived.
        const auto cropOf = [](std::int32_t size, std::int32_t origin, std::int32_t extent) {
            const std::int64_t left = std::max<std::int64_t>(0, std::int64_t {size} - std::max(origin, 0));
            return extent > 0 ? std::min<std::int64_t>(extent, left) : left;
        };
        const double cropWidth = double(cropOf(image->width, control->cropX, control->cropWidth));
        const double cropHeight = double(cropOf(image->height, control->cropY, control->cropHeight));
        const double offsetX = std::max(control->offsetX, 0);
        const double offsetY = std::max(control->offsetY, 0);
        // Capped while still a double, because converting a value too large for the integer type
        // is undefined.
        const auto capped = [](double cells) { return static_cast<std::int64_t>(std::min(std::ceil(cells), 65535.0)); };
        if (cropWidth > 0 && cropHeight > 0) {
            // For a 100 by 50 image, 8 by 16 cells and no offsets: 100 / 8 = 12.5 gives 13 columns
            // and 50 / 16 = 3.125 gives 4 rows. With r=2 the height is 32 pixels, the width 64, so
            // 8 columns. With c=10 the width is 80 pixels, the height 40, so 2.5 rounds up to 3
            // rows.
            if (!columnsGiven && !rowsGiven) {
                columns = capped((offsetX + cropWidth) / cellWidth);
                rows = capped((offsetY + cropHeight) / cellHeight);
            } else if (rowsGiven) {
                columns = capped(cropWidth * (cellHeight * double(rows) + offsetY) / cropHeight / cellWidth);
            } else {
                rows = capped(cropHeight * (cellWidth * double(columns) + offsetX) / cropWidth / cellHeight);
            }
        }
    }
    if (control->cursorPolicy == 1)
        return;
    Image::advanceCursorAfterImage(&terminal,
                                   {static_cast<std::int32_t>(std::max<std::int64_t>(columns, 0)),
                                    static_cast<std::int32_t>(rows)},
                                   Image::CursorMotion::advance);
}

// An id whose image is already gone is passed over. The recount follows the loop, so it runs once
// for the whole batch, even when nothing was disposed.
void kittyDisposeTouchedIfUnreferenced(Terminal& terminal, std::span<const std::uint32_t> imageIds)
{
    for (const std::uint32_t id : imageIds)
        if (!Image::hasPlacement(terminal, id))
            if (Image::TerminalImage* image = slotWithId(terminal, id))
                Image::dispose(image);
    Image::recount(terminal);
}

// Hooks this code into the terminal's service table. The two lambdas only turn the table's
// reference into the pointer that the decode functions take.
void installServices(VT::Services& services)
{
    services.dispatchAPC = dispatch;
    services.resetKittyChunks = resetChunks;
    services.drainKittyDecodes = [](Terminal& terminal) { drainAsyncDecodes(&terminal); };
    services.discardKittyDecodes = [](Terminal& terminal) { discardPendingDecodes(&terminal); };
}

} // namespace Halcyrune::Kitty
