#include <gtest/gtest.h>

#include "MediaTerminal.h"
#include "media/ImageStore.h"
#include "vt/Lifecycle.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

using namespace MediaTesting;
namespace Image = Halcyrune::Image;
using Halcyrune::Terminal;

bool storeSolid(Terminal& terminal, int width, int height, std::uint8_t red = 200)
{
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[static_cast<std::size_t>(width * height * 4)]);
    for (int i = 0; i < width * height; ++i) {
        pixels[static_cast<std::size_t>(i * 4)] = red;
        pixels[static_cast<std::size_t>(i * 4 + 1)] = 0;
        pixels[static_cast<std::size_t>(i * 4 + 2)] = 0;
        pixels[static_cast<std::size_t>(i * 4 + 3)] = 255;
    }
    return Image::storeRGBAImage(&terminal, pixels, width, height, 0, 0, {});
}

int usedSlots(const Terminal& terminal)
{
    int used = 0;
    for (int i = 0; i < Image::imageSlotCount; ++i)
        used += Image::stored(&terminal, i) ? 1 : 0;
    return used;
}

TEST(ImageStore, EvictsOnlyImagesWithoutLivePlacements)
{
    auto terminal = mediaTerminal();
    for (int i = 0; i < Image::imageSlotCount; ++i)
        ASSERT_TRUE(storeSolid(*terminal, 8, 16)) << i;
    EXPECT_EQ(terminal->imagePlacementCount, 32);
    // All 32 are on the screen: the 33rd has nowhere to go, and the refused pixels stay the caller's.
    std::unique_ptr<std::uint8_t[]> refused(new std::uint8_t[4]());
    EXPECT_FALSE(Image::storeRGBAImage(terminal.get(), refused, 1, 1, 0, 0, {}));
    EXPECT_NE(refused, nullptr);

    // Image 5's placement scrolled into history: it alone is evicted.
    const std::uint32_t scrolledId = terminal->imageSlots[5].id;
    terminal->imagePlacements[5].row = -3;
    ASSERT_TRUE(storeSolid(*terminal, 8, 16));
    EXPECT_NE(terminal->imageSlots[5].id, scrolledId);
    EXPECT_EQ(terminal->imageSlots[5].id, 0x80000021u);
    EXPECT_EQ(usedSlots(*terminal), 32);
    EXPECT_EQ(terminal->imagePlacementCount, 32);
    EXPECT_EQ(Image::placementCount(terminal.get()), 32);
}

TEST(ImageStore, KeepsTheNewImageWhenTheBudgetIsTooSmall)
{
    auto terminal = mediaTerminal();
    ASSERT_TRUE(storeSolid(*terminal, 10, 10));
    ASSERT_TRUE(storeSolid(*terminal, 10, 10));
    terminal->imageByteBudget = 100;
    ASSERT_TRUE(storeSolid(*terminal, 10, 10));
    EXPECT_EQ(usedSlots(*terminal), 1);
    EXPECT_EQ(terminal->imageSlots[2].id, 0x80000003u);
    EXPECT_EQ(Image::totalBytes(terminal.get()), 400u);
}

TEST(ImageStore, FullPlacementTableStoresUnplacedAndTheCursorStillMoves)
{
    auto terminal = mediaTerminal();
    for (auto& entry : terminal->imagePlacements) {
        entry.used = 1;
        entry.imageId = 7;
        entry.row = 30;
    }
    terminal->imagePlacementCount = Image::placementCapacity;
    // 8 x 18 pixels in red; the unknown cell is 6 x 12, so the image covers two rows.
    feed(*terminal, "\x1bPq\"1;1#1;2;100;0;0!8~-!8~-!8~\x1b\\");
    const Image::TerminalImage* image = Image::stored(terminal.get(), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->shown, 0);
    EXPECT_EQ(image->width, 8);
    EXPECT_EQ(image->height, 18);
    EXPECT_EQ(terminal->activeScreen()->cursorRow, 1);
}

TEST(ImageStore, SixelPlacesTheDecodedSize)
{
    auto terminal = mediaTerminal();
    // A trailing band measures 12 rows; 6 are painted, and 6 are placed. The second image is transparent
    // (P2 = 1) where nothing was painted.
    feed(*terminal, "\x1b[3;5H\x1bPq\"1;1#1;2;100;0;0!4~-\x1b\\");
    feed(*terminal, "\x1bP0;1q\"1;1#2;2;0;100;0!2~$!3@-\x1b\\");
    const Image::TerminalImage* image = Image::stored(terminal.get(), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 6);
    EXPECT_EQ(image->format, 32);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(std::memcmp(image->pixels + i * 4, "\xff\x00\x00\xff", 4), 0) << i;
    EXPECT_EQ(terminal->imagePlacements[0].row, 2);
    EXPECT_EQ(terminal->imagePlacements[0].column, 4);

    const Image::TerminalImage* second = Image::stored(terminal.get(), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->width, 3);
    EXPECT_EQ(second->height, 6);
    const std::uint8_t* row1 = second->pixels + 3 * 4;
    EXPECT_EQ(std::memcmp(second->pixels, "\x00\xff\x00\xff", 4), 0); // "~" and "@" both paint row 0
    EXPECT_EQ(std::memcmp(second->pixels + 2 * 4, "\x00\xff\x00\xff", 4), 0);
    EXPECT_EQ(std::memcmp(row1, "\x00\xff\x00\xff", 4), 0);
    EXPECT_EQ(row1[2 * 4 + 3], 0); // only "@" reached column 2, and not row 1
}

TEST(ImageStore, ScrollingAndErasingDropPlacements)
{
    auto terminal = mediaTerminal();
    terminal->scrollbackLimit = 0;
    ASSERT_TRUE(storeSolid(*terminal, 8, 16));
    terminal->imagePlacements[0].rows = 2;
    Image::scrollPlacementsUp(*terminal, 1);
    EXPECT_EQ(terminal->imagePlacements[0].row, -1); // -1 + 2 > 0
    EXPECT_EQ(terminal->imagePlacementCount, 1);
    Image::scrollPlacementsUp(*terminal, 1);
    EXPECT_EQ(terminal->imagePlacementCount, 0); // -2 + 2 = 0
    EXPECT_EQ(usedSlots(*terminal), 0);          // its last placement took the image along

    terminal->activeScreen()->cursorRow = 2;
    ASSERT_TRUE(storeSolid(*terminal, 8, 16));
    terminal->imagePlacements[0].rows = 2;
    terminal->activeScreen()->cursorRow = 4;
    ASSERT_TRUE(storeSolid(*terminal, 8, 16));
    Image::clearPlacementsInRows(*terminal, 3, 3);
    EXPECT_FALSE(Image::placement(terminal.get(), 0));
    ASSERT_TRUE(Image::placement(terminal.get(), 1));
    EXPECT_EQ(terminal->imagePlacements[1].row, 4);

    // A placement without rows and without its image covers one row.
    Image::TerminalImagePlacement orphan;
    orphan.used = 1;
    orphan.imageId = 12345;
    EXPECT_EQ(Image::placementRowExtent(*terminal, orphan), 1);
}

TEST(ImageStore, ScreenOperationsReachThePlacements)
{
    auto terminal = mediaTerminal(80, 5);
    terminal->activeScreen()->cursorRow = 1;
    ASSERT_TRUE(storeSolid(*terminal, 8, 16));
    feed(*terminal, "\x1b[5H\n\n");
    EXPECT_EQ(terminal->imagePlacements[0].row, -1);
    feed(*terminal, "\x1b[2J");
    EXPECT_EQ(terminal->imagePlacementCount, 1); // in history, not on the erased screen
    feed(*terminal, "\x1b[3J\x1b" "c");
    EXPECT_EQ(terminal->imagePlacementCount, 0);
    EXPECT_EQ(usedSlots(*terminal), 0);
}

TEST(ImageStore, CursorAdvancesPastTheImage)
{
    struct Case {
        int column, row;
        Image::Extent cells;
        Image::CursorMotion motion;
        int wantColumn, wantRow;
    };
    const Case cases[] = {
        {0, 0, {5, 3}, Image::CursorMotion::advance, 5, 2},
        {0, 0, {80, 3}, Image::CursorMotion::advance, 0, 3},
        {0, 22, {5, 3}, Image::CursorMotion::advance, 5, 23}, // scrolls one row
        {3, 4, {5, 3}, Image::CursorMotion::stay, 3, 4},
        {7, 1, {0, 0}, Image::CursorMotion::advance, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.row << " " << c.cells.width << "x" << c.cells.height);
        auto terminal = mediaTerminal();
        terminal->activeScreen()->cursorColumn = c.column;
        terminal->activeScreen()->cursorRow = c.row;
        Image::advanceCursorAfterImage(terminal.get(), c.cells, c.motion);
        EXPECT_EQ(terminal->activeScreen()->cursorColumn, c.wantColumn);
        EXPECT_EQ(terminal->activeScreen()->cursorRow, c.wantRow);
    }
}

// A picture taller than the screen scrolls it as far as the picture needs, its top into history, whether
// it came as a sixel (the cursor on its last row, where the picture started) or from a store of its own.
TEST(ImageStore, TallPictureScrollsAsFarAsItNeeds)
{
    // 60 rows of 16 pixels from row 2: the screen scrolls 38 rows, the picture's last row is the bottom one.
    std::string bands;
    for (int band = 0; band < 60 * 16 / 6; ++band)
        bands += "!8~-";
    auto sixel = mediaTerminal();
    sixel->windowFacts.cellPixelSize = {8, 16};
    feed(*sixel, "\x1b[3;5H\x1bPq\"1;1#1;2;100;0;0" + bands + "\x1b\\");
    EXPECT_EQ(sixel->imagePlacements[0].row, 2 - 38);
    EXPECT_EQ(sixel->activeScreen()->cursorRow, 23);
    EXPECT_EQ(sixel->activeScreen()->cursorColumn, 4);
    EXPECT_GE(sixel->scrollbackCount, 38);

    auto stored = mediaTerminal();
    stored->activeScreen()->cursorRow = 2;
    ASSERT_TRUE(storeSolid(*stored, 8, 60 * 16));
    Image::advanceCursorAfterImage(stored.get(), {1, 60}, Image::CursorMotion::advance);
    EXPECT_EQ(stored->imagePlacements[0].row, 2 - 38);
    EXPECT_EQ(stored->activeScreen()->cursorRow, 23);
    EXPECT_EQ(stored->activeScreen()->cursorColumn, 1);
}

TEST(ImageStore, KeeperRoundTripNeverLowersTheIdCounter)
{
    auto source = mediaTerminal();
    ASSERT_TRUE(storeSolid(*source, 2, 2, 10));
    ASSERT_TRUE(storeSolid(*source, 2, 2, 20));
    const std::uint8_t* pixels = source->imageSlots[1].pixels;
    Image::ContentKeeper keeper(*source);
    EXPECT_EQ(usedSlots(*source), 0);
    EXPECT_EQ(source->imagePlacementCount, 0);
    EXPECT_EQ(source->imageIdCounter, 2u);

    source->imageIdCounter = 0; // as a replica rebuilt from scratch would have it
    keeper.restoreInto(*source);
    EXPECT_EQ(source->imageIdCounter, 2u);
    EXPECT_EQ(usedSlots(*source), 2);
    EXPECT_EQ(source->imagePlacementCount, 2);
    EXPECT_EQ(source->imageSlots[1].pixels, pixels);
    ASSERT_TRUE(storeSolid(*source, 2, 2));
    EXPECT_EQ(source->imageSlots[2].id, 0x80000003u);
    keeper.restoreInto(*source); // once only
    EXPECT_EQ(usedSlots(*source), 3);

    // A keeper never restored frees what it kept.
    auto other = mediaTerminal();
    ASSERT_TRUE(storeSolid(*other, 2, 2));
    { Image::ContentKeeper dropped(*other); }
    EXPECT_EQ(usedSlots(*other), 0);
}

TEST(ImageStore, EveryStoreTakesAFrameStampNoOtherStoreHad)
{
    auto first = mediaTerminal();
    auto second = mediaTerminal();
    ASSERT_TRUE(storeSolid(*first, 4, 4));
    ASSERT_TRUE(storeSolid(*second, 4, 4));
    EXPECT_EQ(first->imageSlots[0].id, second->imageSlots[0].id);
    EXPECT_NE(first->imageSlots[0].frameStamp, second->imageSlots[0].frameStamp);
    const std::uint64_t before = first->imageSlots[0].frameStamp;
    feed(*first, "\x1b" "c");
    EXPECT_EQ(usedSlots(*first), 0);
    ASSERT_TRUE(storeSolid(*first, 4, 4));
    EXPECT_EQ(first->imageSlots[0].id, 0x80000001u);
    EXPECT_GT(first->imageSlots[0].frameStamp, before);
}

// Two panes' stores under one process budget of three 8 × 16 pictures; each pane's model has its lock.
class SharedBudget : public testing::Test {
protected:
    struct Pane {
        std::mutex model;
        std::unique_ptr<Terminal> terminal = mediaTerminal();
    };
    static constexpr std::uint64_t pictureBytes = 8 * 16 * 4;

    void SetUp() override
    {
        base = Image::processImageBytes();
        Image::setProcessImageBudget(base + 3 * pictureBytes);
        for (Pane* pane : {&left, &right})
            Image::joinSharedBudget({pane, &pane->model, [](void* owner) { return static_cast<Pane*>(owner)->terminal.get(); }});
    }
    void TearDown() override
    {
        Image::leaveSharedBudget(&left);
        Image::leaveSharedBudget(&right);
        Image::setProcessImageBudget(Image::defaultProcessImageBudget);
    }
    // Stores pictures in the pane and scrolls them all out of view: evictable first.
    void storeOutOfView(Pane& pane, int pictures)
    {
        for (int i = 0; i < pictures; ++i)
            ASSERT_TRUE(storeSolid(*pane.terminal, 8, 16));
        for (auto& entry : pane.terminal->imagePlacements)
            if (entry.used == 1)
                entry.row = -30;
    }

    std::uint64_t base = 0;
    Pane left;
    Pane right;
};

TEST_F(SharedBudget, APaneTakingAPictureEvictsAnotherPanesPictureOutOfViewFirst)
{
    storeOutOfView(left, 2);
    ASSERT_TRUE(storeSolid(*right.terminal, 8, 16));
    const std::uint32_t rightFirst = right.terminal->imageSlots[0].id;
    ASSERT_TRUE(storeSolid(*right.terminal, 8, 16));
    // The left pane's older picture out of view went; the right pane's picture in view stayed.
    EXPECT_EQ(usedSlots(*left.terminal), 1);
    EXPECT_EQ(usedSlots(*right.terminal), 2);
    EXPECT_EQ(right.terminal->imageSlots[0].id, rightFirst);
    EXPECT_EQ(Image::processImageBytes(), base + 3 * pictureBytes);
}

TEST_F(SharedBudget, APaneBusyWithItsModelIsNotWaitedForAndKeepsItsPictures)
{
    storeOutOfView(left, 2);
    ASSERT_TRUE(storeSolid(*right.terminal, 8, 16));
    {
        std::lock_guard busy(left.model);
        ASSERT_TRUE(storeSolid(*right.terminal, 8, 16));
    }
    // The right pane made room from its own pictures: its oldest went, the new one stayed.
    EXPECT_EQ(usedSlots(*left.terminal), 2);
    EXPECT_EQ(usedSlots(*right.terminal), 1);
    EXPECT_EQ(right.terminal->imageSlots[1].used, 1);
    EXPECT_EQ(Image::processImageBytes(), base + 3 * pictureBytes);
}

TEST(ImageStore, PicturesThatGoLeaveTheProcessCount)
{
    const std::uint64_t base = Image::processImageBytes();
    {
        auto terminal = mediaTerminal();
        ASSERT_TRUE(storeSolid(*terminal, 8, 16));
        ASSERT_TRUE(storeSolid(*terminal, 16, 16));
        EXPECT_EQ(Image::processImageBytes(), base + 512 + 1024);
        feed(*terminal, "\x1b_Ga=d,d=A\x1b\\");
        EXPECT_EQ(usedSlots(*terminal), 0);
        EXPECT_EQ(Image::processImageBytes(), base);
        ASSERT_TRUE(storeSolid(*terminal, 8, 16));
        feed(*terminal, "\x1b" "c");
        EXPECT_EQ(Image::processImageBytes(), base);
        ASSERT_TRUE(storeSolid(*terminal, 8, 16));
    }
    // A pane that closes with pictures gives their bytes back.
    EXPECT_EQ(Image::processImageBytes(), base);
}

TEST(ImageStore, AFramesHoldKeepsDeletedPixelsUntilItLetsGo)
{
    auto terminal = mediaTerminal();
    ASSERT_TRUE(storeSolid(*terminal, 8, 16, 77));
    Image::PixelHold hold(terminal->imageSlots[0].pixels);
    Image::PixelHold moved(std::move(hold));
    feed(*terminal, "\x1b_Ga=d,d=A\x1b\\");
    EXPECT_EQ(usedSlots(*terminal), 0);
    EXPECT_EQ(hold.get(), nullptr);
    // The picture is gone from the store, but a frame still drawing it reads its pixels; they are freed
    // when the hold goes (the sanitizers see both).
    EXPECT_EQ(moved.get()[0], 77);
    moved = Image::PixelHold {};
    EXPECT_EQ(moved.get(), nullptr);
}

} // namespace
