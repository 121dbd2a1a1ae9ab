// The paintable a pane's picture keeps: frames swap its texture, and only a change of the pane's size
// asks the toolkit to measure the picture again.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "linux/PaneFramePaintable.h"

#include "SolidTexture.h"

namespace Halcyrune::Linux {
namespace {

// The handlers keep a pointer to this struct, so it must outlive every signal the paintable can
// still send. In the test it does, since the paintable is released before the counts go out of
// scope.
struct Invalidations {
    int size = 0;
    int contents = 0;
};

void countInvalidations(GdkPaintable* paintable, Invalidations& counts)
{
    // A swapped connection passes the user data as the first argument, which is why the lambda
    // takes the counts and not the paintable. The unary plus turns the lambda into a plain
    // function pointer that G_CALLBACK can cast.
    g_signal_connect_swapped(paintable, "invalidate-size",
        G_CALLBACK(+[](Invalidations* seen) { ++seen->size; }), &counts);
    g_signal_connect_swapped(paintable, "invalidate-contents",
        G_CALLBACK(+[](Invalidations* seen) { ++seen->contents; }), &counts);
}

TEST(PaneFramePaintable, FramesSwapTheTextureAndOnlyANewSizeInvalidatesTheSize)
{
    GdkPaintable* const paintable = newPaneFramePaintable();
    ASSERT_TRUE(isPaneFramePaintable(paintable));
    EXPECT_EQ(paneFrameTexture(paintable), nullptr);
    Invalidations counts;
    countInvalidations(paintable, counts);

    struct Frame {
        int width;
        int height;
        int sizeInvalidations; // after this frame
    };
    // The third number is a running total: the first 100 × 50 frame raises it to 1, two more of
    // that size leave it there, and 120 × 50 raises it to 2. Contents, in contrast, go up with
    // every frame, from 1 to 4.
    std::array<Frame, 4> const frames {{{100, 50, 1}, {100, 50, 1}, {100, 50, 1}, {120, 50, 2}}};
    for (std::size_t index = 0; index < frames.size(); ++index) {
        Frame const& frame = frames[index];
        GdkTexture* const texture = solidTexture(frame.width, frame.height);
        showPaneFrame(paintable, texture,
            {frame.width, frame.height, GRAPHENE_RECT_INIT(0, 0, float(frame.width), float(frame.height))});
        // From here on the test holds no reference of its own, and the pointer is only compared as
        // an address.
        g_object_unref(texture);
        EXPECT_EQ(paneFrameTexture(paintable), texture) << "frame " << index;
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(paintable), frame.width);
        EXPECT_EQ(gdk_paintable_get_intrinsic_height(paintable), frame.height);
        EXPECT_EQ(counts.size, frame.sizeInvalidations) << "frame " << index;
        EXPECT_EQ(counts.contents, int(index) + 1) << "frame " << index;
    }
    g_object_unref(paintable);
}

} // namespace
} // namespace Halcyrune::Linux
