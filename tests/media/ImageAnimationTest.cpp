#include <gtest/gtest.h>

#include "KittyTesting.h"
#include "media/ImageAnimation.h"
#include "media/ImageStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Kitty animations on the frame clock: a running animation in view steps through its frames by their
// gaps (looping, or waiting on its last frame while loading); a stopped one, or one out of view, never
// asks for a step.

namespace {

namespace Image = Halcyrune::Image;
using KittyTesting::command;

std::string rgb(std::uint8_t red)
{
    return KittyTesting::base64(std::vector<std::uint8_t> {red, 0, 0});
}

// Image 1: a 1 x 1 picture put at the cursor with frames 1 and 2 of 100 and 250 ms (frame 0 has no gap
// of its own, so it takes the default), then the animation control given.
std::unique_ptr<Halcyrune::Terminal> animated(const std::string& control)
{
    auto terminal = MediaTesting::mediaTerminal();
    MediaTesting::feed(*terminal, command("a=T,f=24,s=1,v=1,i=1,q=2", rgb(0))
            + command("a=f,i=1,q=2,z=100", rgb(1)) + command("a=f,i=1,q=2,z=250", rgb(2))
            + command("a=a,i=1,q=2," + control, "", false));
    return terminal;
}

struct AnimationCase {
    const char* name;
    std::string control;
    std::vector<std::uint32_t> steps; // milliseconds played one after the other
    int frame;                        // the frame shown after them
    std::optional<std::uint32_t> next; // then the wait for the next frame
};

TEST(ImageAnimation, FramesFollowTheirGaps)
{
    const std::uint32_t rootGap = Image::defaultFrameGapMs;
    const AnimationCase cases[] = {
        {"a loop waits out the first gap", "c=3", {}, 0, rootGap},
        {"a loop shows the second frame after it", "c=3", {rootGap}, 1, 100},
        {"a part of a gap is kept", "c=3", {rootGap + 60, 30}, 1, 10},
        {"a long step passes several frames", "c=3", {rootGap + 100}, 2, 250},
        {"a loop starts over", "c=3", {rootGap + 100 + 250}, 0, rootGap},
        {"loading waits on its last frame", "c=2", {rootGap + 100 + 250 + 1000}, 2, std::nullopt},
        {"a stopped animation asks for nothing", "c=1", {1000}, 0, std::nullopt},
        {"a frame the client picked plays on from there", "c=3,r=3", {100}, 2, 150},
    };
    for (const AnimationCase& row : cases) {
        SCOPED_TRACE(row.name);
        auto terminal = animated(row.control);
        for (std::uint32_t elapsed : row.steps)
            Image::advanceAnimations(*terminal, 0, elapsed);
        const Image::TerminalImage* image = KittyTesting::imageWithId(*terminal, 1);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->currentFrame, row.frame);
        EXPECT_EQ(Image::nextAnimationStep(*terminal, 0), row.next);
    }
}

TEST(ImageAnimation, OnlyAnimationsInViewPlay)
{
    // The picture's row went into history: out of view until the view scrolls back to it.
    auto scrolled = animated("c=3");
    MediaTesting::feed(*scrolled, std::string(30, '\n'));
    EXPECT_EQ(Image::nextAnimationStep(*scrolled, 0), std::nullopt);
    EXPECT_FALSE(Image::advanceAnimations(*scrolled, 0, 1000));
    EXPECT_EQ(KittyTesting::imageWithId(*scrolled, 1)->currentFrame, 0);
    EXPECT_EQ(Image::nextAnimationStep(*scrolled, 10), Image::defaultFrameGapMs);
    EXPECT_TRUE(Image::advanceAnimations(*scrolled, 10, Image::defaultFrameGapMs));

    // A picture of the primary screen while a program holds the alternate one.
    auto hidden = animated("c=3");
    MediaTesting::feed(*hidden, "\x1b[?1049h");
    EXPECT_EQ(Image::nextAnimationStep(*hidden, 0), std::nullopt);
    EXPECT_FALSE(Image::advanceAnimations(*hidden, 0, 1000));
    MediaTesting::feed(*hidden, "\x1b[?1049l");
    EXPECT_TRUE(Image::advanceAnimations(*hidden, 0, 1000));
}

} // namespace
