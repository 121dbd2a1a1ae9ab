/*
 * Feeds escape sequences into a terminal and compares the reply text, stored images, placements
 * and cursor with expected values. Reading the replies also empties them, so a check covers what
 * was sent since the last read, and a skipped read spills into the next comparison. Table tests
 * take a new terminal for each row, while the others build on what their earlier steps left, so
 * the order of steps matters there. The last test calls the key parser straight, with no terminal.
 */
#include <gtest/gtest.h>

#include "KittyTesting.h"
#include "media/ImageStore.h"
#include "media/KittyGraphics.h"

#include <cstdlib>
#include <string>
#include <vector>

// Kitty graphics commands as a client sends them: replies, chunked transmissions, puts, deletions,
// frames and animation control.

namespace {

namespace Image = Halcyrune::Image;
using Halcyrune::Terminal;
using KittyTesting::command;
using KittyTesting::imageWithId;
using KittyTesting::reply;

// Sets the first byte of each pixel and leaves the other two 0, so the red of pixel i is byte 3 *
// i of the decoded data.
std::string rgbPayload(int pixels, std::uint8_t red = 10)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pixels) * 3, 0);
    for (int i = 0; i < pixels; ++i)
        bytes[static_cast<std::size_t>(i) * 3] = red;
    return KittyTesting::base64(bytes);
}

// Transmits a w x h RGB image with the id (and puts it when display).
std::string transmitRGB(std::uint32_t id, int width, int height, bool display = false, std::string_view extra = {})
{
    // The payload below has width * height pixels of three bytes, so the declared size matches and
    // a refusal must have another cause. Further keys go in extra without a leading comma, as in
    // I=3,q=2.
    std::string control = std::string("a=") + (display ? "T" : "t") + ",f=24,s=" + std::to_string(width)
                          + ",v=" + std::to_string(height) + ",i=" + std::to_string(id);
    if (!extra.empty())
        control += "," + std::string(extra);
    return command(control, rgbPayload(width * height));
}

// Walks the table to its capacity, not to imagePlacementCount, and skips null entries before
// reading an id. The result holds pointers and no copies, so gather it again after feeding more
// commands.
std::vector<const Image::TerminalImagePlacement*> placementsOf(const Terminal& terminal, std::uint32_t id)
{
    std::vector<const Image::TerminalImagePlacement*> found;
    for (int i = 0; i < Image::placementCapacity; ++i)
        if (const Image::TerminalImagePlacement* entry = Image::placement(&terminal, i); entry && entry->imageId == id)
            found.push_back(entry);
    return found;
}

struct ReplyCase {
    const char* name;
    std::string bytes;
    std::string replies;
};

TEST(KittyGraphics, RepliesToCommands)
{
    const std::string fourRGBA = KittyTesting::base64(std::string(16, '\x7f'));
    const std::string fifteen = KittyTesting::base64(std::string(15, '\x7f'));
    // AAAA decodes to three zero bytes, one RGB pixel. A last argument of false leaves out the
    // semicolon before the payload, which a put can do without but a raw transmission cannot. Some
    // rows also fix which check comes first: s=70000 with three bytes of data is called too large,
    // not a size mismatch. With an image number and no id, the reply still comes but names no
    // image.
    const ReplyCase cases[] = {
        {"query of one pixel", command("a=q,i=31,s=1,v=1,f=24", "AAAA"), reply("i=31", "OK")},
        {"put without the image", command("a=p,i=5", "", false), reply("i=5", "ENOENT:image not found")},
        {"raw transmission without separator", command("a=T,f=24,s=1,v=1,i=1", "", false),
         reply("i=1", "EINVAL:missing payload separator")},
        {"q=1 silences OK", command("a=q,i=31,s=1,v=1,f=24,q=1", "AAAA"), ""},
        {"q=1 keeps errors", command("a=p,i=5,q=1", "", false), reply("i=5", "ENOENT:image not found")},
        {"q=2 silences errors", command("a=p,i=5,q=2", "", false), ""},
        {"a two-letter key is its first letter", command("ab=q,i=3", ""), reply("i=3", "ENOENT:image not found")},
        {"a number without an image", command("a=p,I=4", "", false), reply("", "ENOENT:image not found")},
        {"a number alone is not echoed", command("a=t,f=24,s=1,v=1,I=9", "AAAA"), reply("", "OK")},
        {"nor beside an id", command("a=t,f=24,s=1,v=1,i=7,I=9,p=2", "AAAA"), reply("i=7,p=2", "OK")},
        {"no id, no number, no reply", command("a=p,p=3", "", false), ""},
        {"a query needs no id", command("a=q,s=1,v=1,f=24", "AAAA"), reply("", "OK")},
        {"2 x 2 RGBA", command("a=t,f=32,s=2,v=2,i=2", fourRGBA), reply("i=2", "OK")},
        {"a byte short", command("a=t,f=32,s=2,v=2,i=2", fifteen), reply("i=2", "EINVAL:payload size mismatch")},
        {"a line break in the payload", command("a=t,f=32,s=2,v=2,i=2", fourRGBA.substr(0, 8) + "\n" + fourRGBA.substr(8)),
         reply("i=2", "EINVAL:invalid payload")},
        {"a line break in compressed data", command("a=t,f=32,s=2,v=2,i=2,o=z", "eJz7\nDwAA"),
         reply("i=2", "EINVAL:bad payload")},
        {"no geometry", command("a=t,f=24,i=2", "AAAA"), reply("i=2", "EINVAL:missing image geometry")},
        {"an unknown format", command("a=t,f=7,s=1,v=1,i=2", "AAAA"), reply("i=2", "EINVAL:missing image geometry")},
        {"too wide", command("a=t,f=24,s=70000,v=1,i=2", "AAAA"), reply("i=2", "EINVAL:image too large")},
        {"an unknown action", command("a=k,i=2", "", false), reply("i=2", "ENOTSUP:unsupported action")},
        {"a file without a client", command("a=t,t=f,f=24,s=1,v=1,i=2", KittyTesting::base64("/tmp/x")),
         reply("i=2", "ENOTSUP:file transport unavailable")},
        {"shared memory without a client", command("a=t,t=s,f=24,s=1,v=1,i=2", KittyTesting::base64("/x")),
         reply("i=2", "ENOTSUP:shared memory unavailable")},
        {"an unknown medium", command("a=t,t=w,f=24,s=1,v=1,i=2", "AAAA"), reply("i=2", "ENOTSUP:unsupported transport")},
        {"an unknown compression", command("a=t,o=y,f=24,s=1,v=1,i=2", "AAAA"),
         reply("i=2", "ENOTSUP:unsupported compression")},
        {"a frame for no image", command("a=f,i=6", "AAAA"), reply("i=6", "ENOENT:image not found")},
        {"animation needs an id", command("a=a,I=6", "", false), reply("", "EINVAL:animation requires image id")},
        {"a frame needs an id", command("a=f,I=6", "AAAA"), reply("", "EINVAL:frame requires image id")},
        {"a PNG query of bad data", command("a=q,f=100,i=4", "AAAA"), reply("i=4", "EINVAL:invalid image data")},
        {"a PNG of bad data", command("a=t,f=100,i=4", "AAAA"), reply("i=4", "EINVAL:png decode failed")},
        {"an id and a placement", command("a=p,i=5,p=9", "", false), reply("i=5,p=9", "ENOENT:image not found")},
    };
    for (const ReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        auto terminal = MediaTesting::mediaTerminal();
        MediaTesting::feed(*terminal, row.bytes);
        EXPECT_EQ(KittyTesting::replies(*terminal), row.replies);
    }
}

TEST(KittyGraphics, StoresAndPutsTransmittedPixels)
{
    auto terminal = MediaTesting::mediaTerminal();
    // The cursor command counts from 1 and the fields below from 0, so 3;5 becomes row 2 and
    // column 4.
    MediaTesting::feed(*terminal, "\x1b[3;5H" + transmitRGB(7, 16, 32, true));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=7", "OK"));
    const Image::TerminalImage* image = imageWithId(*terminal, 7);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format, 24);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 32);
    EXPECT_EQ(image->byteCount, 16u * 32 * 3);
    EXPECT_EQ(image->pixels[0], 10);
    EXPECT_EQ(image->shown, 1);
    const auto placed = placementsOf(*terminal, 7);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->column, 4);
    EXPECT_EQ(placed[0]->row, 2);
    // 16 x 32 pixels in 8 x 16 cells: two columns and rows; the cursor ends on the last row past it.
    EXPECT_EQ(terminal->activeScreen()->cursorColumn, 6);
    EXPECT_EQ(terminal->activeScreen()->cursorRow, 3);

    // The same id again: the old image and its placement go first.
    MediaTesting::feed(*terminal, transmitRGB(7, 1, 1));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=7", "OK"));
    // Looked up again, because the earlier pointer belongs to the image just replaced.
    image = imageWithId(*terminal, 7);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 1);
    EXPECT_TRUE(placementsOf(*terminal, 7).empty());
    EXPECT_EQ(terminal->imagePlacementCount, 0);
    EXPECT_EQ(image->shown, 0);
}

TEST(KittyGraphics, JoinsChunks)
{
    auto terminal = MediaTesting::mediaTerminal();
    // 2 x 2 RGB is 12 bytes, 16 base64 characters: three chunks, the keys in the first.
    const std::string payload = rgbPayload(4, 77);
    // Each cut falls on a multiple of four characters, and the later chunks carry m alone. One
    // reply comes for all three, under the id from the first.
    MediaTesting::feed(*terminal, command("a=T,f=24,s=2,v=2,i=3,m=1", payload.substr(0, 4))
                                      + command("m=1", payload.substr(4, 4)) + command("m=0", payload.substr(8)));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=3", "OK"));
    const Image::TerminalImage* image = imageWithId(*terminal, 3);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 2);
    // Byte 9 is the fourth pixel's red. It comes from the last chunk, whose characters 8 to 15
    // decode to bytes 6 to 11, so the end of the data arrived too.
    EXPECT_EQ(image->pixels[9], 77);
    EXPECT_EQ(placementsOf(*terminal, 3).size(), 1u);
    EXPECT_FALSE(terminal->graphicsChunking);

    // A last chunk with q=2 silences the reply; the image is still stored.
    MediaTesting::feed(*terminal, command("a=t,f=24,s=2,v=2,i=4,m=1", payload.substr(0, 8)) + command("m=0,q=2", payload.substr(8)));
    EXPECT_EQ(KittyTesting::replies(*terminal), "");
    EXPECT_NE(imageWithId(*terminal, 4), nullptr);

    // A put while a transfer is open abandons it and places image 3.
    MediaTesting::feed(*terminal, command("a=t,f=24,s=2,v=2,i=5,m=1", payload.substr(0, 8)) + command("a=p,i=3", "", false));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=3", "OK"));
    EXPECT_FALSE(terminal->graphicsChunking);
    // A put without p adds a placement beside the one from a=T instead of replacing it.
    EXPECT_EQ(placementsOf(*terminal, 3).size(), 2u);
    EXPECT_EQ(imageWithId(*terminal, 5), nullptr);
}

TEST(KittyGraphics, ChunkPastTheLimitClosesTheTransfer)
{
    auto terminal = MediaTesting::mediaTerminal();
    MediaTesting::feed(*terminal, command("a=t,f=24,s=1,v=1,i=8,m=1", "AAAA"));
    ASSERT_TRUE(terminal->graphicsChunking);
    // The transfer already holds all but four characters of 64 MiB (a block whose pages nobody touches).
    Halcyrune::ByteBuffer& chunk = terminal->graphicsChunk;
    // The terminal owns this buffer, so the replacement comes from malloc as well and is left for
    // it to free. Data, capacity and length must agree before the next feed.
    std::free(chunk.data);
    chunk.capacity = static_cast<std::int32_t>(Halcyrune::Kitty::largestPayload) + 1;
    chunk.data = static_cast<char*>(std::malloc(static_cast<std::size_t>(chunk.capacity)));
    ASSERT_NE(chunk.data, nullptr);
    // One byte of the capacity is for the closing zero, so this length is largestPayload - 4, and
    // the eight characters sent next go four over the limit.
    chunk.length = chunk.capacity - 5;
    chunk.data[chunk.length] = 0;
    MediaTesting::feed(*terminal, command("m=1", "AAAAAAAA"));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=8", "EINVAL:chunk too large"));
    EXPECT_FALSE(terminal->graphicsChunking);
    // A capacity of 0 shows that the large block was given back, not just emptied.
    EXPECT_EQ(terminal->graphicsChunk.capacity, 0);
}

TEST(KittyGraphics, RefusedCommandForgetsTheTransfer)
{
    auto terminal = MediaTesting::mediaTerminal();
    MediaTesting::feed(*terminal, command("a=t,f=24,s=1,v=1,i=8,m=1", "AAAA"));
    ASSERT_TRUE(terminal->graphicsChunking);
    // Calls the service straight instead of feeding a command that gets refused. Both the flag and
    // the gathered bytes must go, or a later chunk could continue from old data.
    terminal->services().resetKittyChunks(*terminal);
    EXPECT_FALSE(terminal->graphicsChunking);
    EXPECT_EQ(terminal->graphicsChunk.length, 0);
}

TEST(KittyGraphics, PutsReplaceTheirPlacementIdAndRunOutOfSlots)
{
    auto terminal = MediaTesting::mediaTerminal();
    MediaTesting::feed(*terminal, transmitRGB(1, 8, 16));
    // Both puts name p=7, so the second moves the placement to column 19, row 9, and the count
    // stays at 1.
    MediaTesting::feed(*terminal, "\x1b[2;3H" + command("a=p,i=1,p=7", "", false) + "\x1b[10;20H"
                                      + command("a=p,i=1,p=7", "", false));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=1", "OK") + reply("i=1,p=7", "OK") + reply("i=1,p=7", "OK"));
    auto placed = placementsOf(*terminal, 1);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->column, 19);
    EXPECT_EQ(placed[0]->row, 9);
    EXPECT_EQ(terminal->imagePlacementCount, 1);

    // 127 more distinct puts fill the table; the 129th has no slot and says so.
    std::string puts;
    // Without p each put takes a slot of its own: 1 + 127 = 128. q=1 silences OK but not errors,
    // so the empty reply below proves that none of them was refused.
    for (int i = 0; i < 127; ++i)
        puts += command("a=p,i=1,q=1", "", false);
    MediaTesting::feed(*terminal, puts);
    EXPECT_EQ(KittyTesting::replies(*terminal), "");
    EXPECT_EQ(terminal->imagePlacementCount, 128);
    MediaTesting::feed(*terminal, command("a=p,i=1", "", false));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=1", "ENOSPC:no placement slot"));
    // A transmit-and-put keeps its image without a placement.
    MediaTesting::feed(*terminal, transmitRGB(2, 1, 1, true));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=2", "ENOSPC:no placement slot"));
    EXPECT_NE(imageWithId(*terminal, 2), nullptr);
}

TEST(KittyGraphics, VirtualPlacementKeepsTheCursor)
{
    auto terminal = MediaTesting::mediaTerminal();
    // A virtual placement is kept in the image itself and takes no slot, hence shown is 1 while
    // imagePlacementCount stays 0.
    MediaTesting::feed(*terminal, transmitRGB(1, 8, 16) + command("a=p,i=1,U=1,c=4,r=2,p=3", "", false));
    const Image::TerminalImage* image = imageWithId(*terminal, 1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->hasVirtualPlacement, 1);
    EXPECT_EQ(image->virtualColumns, 4);
    EXPECT_EQ(image->virtualRows, 2);
    EXPECT_EQ(image->virtualPlacementId, 3u);
    EXPECT_EQ(image->shown, 1);
    EXPECT_EQ(terminal->imagePlacementCount, 0);
    EXPECT_EQ(terminal->activeScreen()->cursorColumn, 0);

    // Transmitted and placed virtually in one command, the cursor stays as well.
    MediaTesting::feed(*terminal, "\x1b[3;5H" + transmitRGB(2, 8, 16, true, "U=1,c=4,r=2"));
    EXPECT_EQ(imageWithId(*terminal, 2)->hasVirtualPlacement, 1);
    EXPECT_EQ(terminal->activeScreen()->cursorColumn, 4);
    EXPECT_EQ(terminal->activeScreen()->cursorRow, 2);
}

struct DeleteCase {
    const char* control;
    std::vector<std::uint32_t> placedAfter; // the images that still have a placement
    std::vector<std::uint32_t> storedAfter;
};

// Images 1 (at column 0, one cell), 2 (column 2, two columns, z=-1), 5 (row 4) and 6 (no placement).
void setUpDeletions(Terminal& terminal)
{
    // Counted from 1, as the delete keys are, image 1 covers column 1 of row 1, image 2 columns 3
    // and 4 of row 1, and image 5 column 10 of row 4. Image 5 alone has a placement id, 4.
    MediaTesting::feed(terminal, transmitRGB(1, 1, 1) + transmitRGB(2, 1, 1) + transmitRGB(5, 1, 1)
                                     + transmitRGB(6, 1, 1) + "\x1b[1;1H" + command("a=p,i=1,q=2", "", false)
                                     + "\x1b[1;3H" + command("a=p,i=2,c=2,r=1,z=-1,q=2", "", false) + "\x1b[4;10H"
                                     + command("a=p,i=5,p=4,q=2", "", false));
    KittyTesting::replies(terminal);
}

TEST(KittyGraphics, DeletesByEveryMode)
{
    // A lower-case letter takes away placements and keeps the image; its upper-case form frees the
    // image too. x=3 and x=4 both hit image 2, and x=2 falls in the gap before it. d=z without a z
    // matches nothing, not even placements made without one. d=R,x=5 without y means id 5 alone,
    // since 6 stays stored, while x=2,y=6 takes 2, 5 and 6. With p=3, d=i spares image 5, whose
    // placement id is 4.
    const DeleteCase cases[] = {
        {"a=d", {}, {1, 2, 5, 6}},
        {"a=d,d=a", {}, {1, 2, 5, 6}},
        {"a=d,d=A", {}, {}},
        {"a=d,d=i,i=2", {1, 5}, {1, 2, 5, 6}},
        {"a=d,d=I,i=2", {1, 5}, {1, 5, 6}},
        {"a=d,d=I,i=6", {1, 2, 5}, {1, 2, 5}},
        {"a=d,d=i,i=5,p=3", {1, 2, 5}, {1, 2, 5, 6}},
        {"a=d,d=i,i=5,p=4", {1, 2}, {1, 2, 5, 6}},
        {"a=d,d=x,x=3", {1, 5}, {1, 2, 5, 6}},
        {"a=d,d=X,x=4", {1, 5}, {1, 5, 6}},
        {"a=d,d=x,x=2", {1, 2, 5}, {1, 2, 5, 6}},
        {"a=d,d=y,y=4", {1, 2}, {1, 2, 5, 6}},
        {"a=d,d=p,x=4,y=1", {1, 5}, {1, 2, 5, 6}},
        {"a=d,d=q,x=4,y=1,z=0", {1, 2, 5}, {1, 2, 5, 6}},
        {"a=d,d=Q,x=4,y=1,z=-1", {1, 5}, {1, 5, 6}},
        {"a=d,d=z,z=-1", {1, 5}, {1, 2, 5, 6}},
        {"a=d,d=z", {1, 2, 5}, {1, 2, 5, 6}},
        {"a=d,d=r,x=5", {1, 2}, {1, 2, 5, 6}},
        {"a=d,d=R,x=5", {1, 2}, {1, 2, 6}},
        {"a=d,d=R,x=2,y=6", {1}, {1}},
        {"a=d,d=c", {1, 2}, {1, 2, 5, 6}},
        {"a=d,d=C", {1, 2}, {1, 2, 6}},
    };
    for (const DeleteCase& row : cases) {
        SCOPED_TRACE(row.control);
        auto terminal = MediaTesting::mediaTerminal();
        setUpDeletions(*terminal);
        // The cursor is on image 5's cell for d=c.
        MediaTesting::feed(*terminal, "\x1b[4;10H" + command(row.control, "", false));
        std::vector<std::uint32_t> placed;
        std::vector<std::uint32_t> stored;
        // The ids are gathered in rising order and whole vectors compared, so the lists in the
        // table must be in that order as well.
        for (const std::uint32_t id : {1u, 2u, 5u, 6u}) {
            if (!placementsOf(*terminal, id).empty())
                placed.push_back(id);
            if (imageWithId(*terminal, id))
                stored.push_back(id);
        }
        EXPECT_EQ(placed, row.placedAfter);
        EXPECT_EQ(stored, row.storedAfter);
        EXPECT_EQ(terminal->imagePlacementCount, static_cast<int>(placed.size()));
    }
}

TEST(KittyGraphics, DeletingByNumberTakesTheNewestImage)
{
    auto terminal = MediaTesting::mediaTerminal();
    // Both images carry the number 3, and the later one, id 20, is taken. q=2 keeps the
    // transmissions quiet, so the one reply is the deletion's, which names no id.
    MediaTesting::feed(*terminal, transmitRGB(10, 1, 1, true, "I=3,q=2") + transmitRGB(20, 1, 1, true, "I=3,q=2")
                                      + command("a=d,d=N,I=3", "", false));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("", "OK"));
    EXPECT_NE(imageWithId(*terminal, 10), nullptr);
    EXPECT_EQ(imageWithId(*terminal, 20), nullptr);
    MediaTesting::feed(*terminal, command("a=d,d=n,I=4", "", false));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("", "ENOENT:image not found"));
}

TEST(KittyGraphics, FramesAndAnimation)
{
    auto terminal = MediaTesting::mediaTerminal();
    MediaTesting::feed(*terminal, transmitRGB(1, 2, 1, true, "q=2"));
    std::string frames;
    // The transmitted picture is frame 0, so fifteen more reach the limit of 16. The gap is i * 10
    // - 50: frame 1 gets -40, kept as negativeGap with gapMs 0, and frame 15 gets 100. The red
    // value equals the frame's index, and q=1 would still let a refusal show.
    for (int i = 1; i < 16; ++i)
        frames += command("a=f,i=1,q=1,z=" + std::to_string(i * 10 - 50), rgbPayload(2, static_cast<std::uint8_t>(i)));
    MediaTesting::feed(*terminal, frames);
    EXPECT_EQ(KittyTesting::replies(*terminal), "");
    const Image::TerminalImage* image = imageWithId(*terminal, 1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->frameCount, 16);
    EXPECT_EQ(image->frames[1].negativeGap, 1);
    EXPECT_EQ(image->frames[1].gapMs, 0);
    EXPECT_EQ(image->frames[15].gapMs, 100);
    EXPECT_EQ(image->frames[2].pixels[0], 2);

    MediaTesting::feed(*terminal, command("a=f,i=1", rgbPayload(2)) + command("a=f,i=1,I=1", rgbPayload(2)));
    EXPECT_EQ(KittyTesting::replies(*terminal),
              reply("i=1", "ENOSPC:too many frames") + reply("i=1", "ENOSPC:too many frames"));

    // r counts frames from 1, so r=2 makes index 1 current, and z=40 rewrites that frame's gap and
    // clears its negative mark. c=3 leaves animationState at 2.
    MediaTesting::feed(*terminal, command("a=a,i=1,r=2,c=3,z=40", "", false));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=1", "OK"));
    EXPECT_EQ(image->currentFrame, 1);
    EXPECT_EQ(image->animationState, 2);
    EXPECT_EQ(image->frames[1].gapMs, 40);
    EXPECT_EQ(image->frames[1].negativeGap, 0);
    EXPECT_TRUE(Image::anyAnimating(terminal.get()));

    // Frame 17 does not exist, so the current frame stays at 1; c=1 still takes effect and stops
    // the animation, and the command answers OK.
    MediaTesting::feed(*terminal, command("a=a,i=1,r=17,c=1", "", false) + command("a=f,i=2", "AAAA"));
    EXPECT_EQ(image->currentFrame, 1);
    EXPECT_EQ(image->animationState, 0);
    EXPECT_FALSE(Image::anyAnimating(terminal.get()));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=1", "OK") + reply("i=2", "ENOENT:image not found"));

    // d=f drops the frames again.
    MediaTesting::feed(*terminal, command("a=d,d=f,i=1", "", false));
    // The image and its frame 0 remain. The room made here lets the two refusals below be about
    // size, not about too many frames.
    EXPECT_EQ(image->frameCount, 1);
    EXPECT_EQ(image->currentFrame, 0);
    // A frame of this image needs 2 * 1 * 3 = 6 bytes. Three pixels give 9, too large; abc gives
    // 3, a size mismatch. The OK read next is still the answer to d=f.
    MediaTesting::feed(*terminal, command("a=f,i=1", rgbPayload(3)));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=1", "OK") + reply("i=1", "EINVAL:payload too large"));
    MediaTesting::feed(*terminal, command("a=f,i=1", KittyTesting::base64("abc")));
    EXPECT_EQ(KittyTesting::replies(*terminal), reply("i=1", "EINVAL:frame size mismatch"));
}

TEST(KittyGraphics, CursorMovesByTheImageCells)
{
    // column and row are the cursor after the put, from 0: just past the image's right edge, on
    // its last row. With no keys, 20 / 8 = 2.5 rounds up to 3 columns and 40 / 16 = 2.5 to 3 rows,
    // which gives 3, 2. Given c or r alone, the other side follows from the picture's proportions.
    struct CursorCase {
        const char* keys;
        int column, row;
    };
    // A 20 x 40 image in 8 x 16 cells from (0, 0): 3 columns by 3 rows unless c, r, C or crops say otherwise.
    const CursorCase cases[] = {
        {"", 3, 2},
        {"c=5", 5, 4},      // rows = ceil(40 * (8 * 5) / 20 / 16) = 5
        {"r=1", 1, 0},      // columns = ceil(20 * 16 / 40 / 8) = 1
        {"c=4,r=6", 4, 5},
        {"C=1", 0, 0},
        {"X=6", 4, 2},      // ceil((6 + 20) / 8) = 4
        {"x=12", 1, 2},     // the crop leaves 8 pixels of width
        {"w=30", 3, 2},     // a crop past the edge stops there
        {"c=80", 0, 23},    // reaches the right edge: the row below, scrolled
    };
    for (const CursorCase& row : cases) {
        SCOPED_TRACE(row.keys);
        auto terminal = MediaTesting::mediaTerminal();
        MediaTesting::feed(*terminal, transmitRGB(1, 20, 40) + command(std::string("a=p,i=1,") + row.keys, "", false));
        EXPECT_EQ(terminal->activeScreen()->cursorColumn, row.column);
        EXPECT_EQ(terminal->activeScreen()->cursorRow, row.row);
    }
}

TEST(KittyGraphics, ParsesControlKeys)
{
    namespace Kitty = Halcyrune::Kitty;
    // Mixes good and malformed keys to show that a bad one does not stop the rest: =3, a bare p
    // and c= sit in the middle, yet Y=2 at the end is read.
    const Kitty::GraphicsControl parsed
        = Kitty::parseControl("a=Tx,f=abc,s=99999999999,q=x,S=-4,z=-12,i=7,=3,p,c=,I=x,mm=1,x=3a,Y=2");
    EXPECT_EQ(parsed.action, 'T');
    EXPECT_EQ(parsed.hasAction, 1);
    // -1 and not the 32 that a missing f gives, so an unreadable format is not taken for the
    // default.
    EXPECT_EQ(parsed.format, -1);
    // Too large a number stops at the largest signed 32-bit value instead of wrapping round.
    EXPECT_EQ(parsed.width, 2147483647);
    EXPECT_EQ(parsed.quiet, 1);
    // A negative S falls to 0, while z below keeps its sign.
    EXPECT_EQ(parsed.size, 0);
    EXPECT_EQ(parsed.z, -12);
    EXPECT_EQ(parsed.hasZ, 1);
    EXPECT_EQ(parsed.imageId, 7u);
    EXPECT_EQ(parsed.hasImageId, 1);
    EXPECT_EQ(parsed.hasPlacementId, 0);
    EXPECT_EQ(parsed.hasImageNumber, 0);
    EXPECT_EQ(parsed.more, 1);
    // A trailing letter spoils the whole number: 3a gives 0, not 3.
    EXPECT_EQ(parsed.cropX, 0);
    EXPECT_EQ(parsed.offsetY, 2);
    EXPECT_EQ(parsed.hasTransmissionKeys, 1);
    // The minus after the digit makes z invalid, so hasZ stays 0 as if it had not been sent. The
    // keys a, z and i do not count as transmission keys, and medium and format show their
    // defaults.
    const Kitty::GraphicsControl plain = Kitty::parseControl("a=p,z=1-,i=4");
    EXPECT_EQ(plain.hasZ, 0);
    EXPECT_EQ(plain.hasTransmissionKeys, 0);
    EXPECT_EQ(plain.medium, 'd');
    EXPECT_EQ(plain.format, 32);
}

} // namespace
