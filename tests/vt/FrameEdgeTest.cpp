/*
 * Checks when a frame counts as edge to edge: private mode 7402 must be on while the fill
 * pass-through flag is off.
 */
#include "vt/FrameEdge.h"

#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

namespace Halcyrune {
namespace {

TEST(FrameEdgeTest, EdgeToEdgeWhileFullscreenContentKeepsNoPadding)
{
    const struct {
        const char* bytes;
        bool passThrough;
        bool expected;
    } cases[] = {
        {"", false, false},
        {"\x1b[?7402h", false, true},
        {"\x1b[?7402h", true, false}, // the program asked for the padding to show through
        {"\x1b[?7402h\x1b[?7402l", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)) + (c.passThrough ? " pass" : ""));
        // A fresh terminal for each case keeps a mode set by one from carrying over into the next.
        Testing::TestTerminal t;
        t->fullscreenContentDisplay.fillPassThrough = c.passThrough ? 1 : 0;
        t.feed(c.bytes);
        EXPECT_EQ(Rendering::isFrameEdgeToEdge(*t), c.expected);
    }
}

} // namespace
} // namespace Halcyrune
