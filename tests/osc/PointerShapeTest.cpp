/*
 * Checks the pointer shapes that programs request with OSC 22. Requests work on a stack kept for
 * each screen, and the window hears the number of the shape now on top, or 0 when the stack is
 * empty. Queries and the tables between names and shapes are checked separately.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"
#include "osc/PointerShape.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::EventLog;
using Halcyrune::Testing::OSCTerminal;
using Halcyrune::Testing::ScriptedPolicy;

namespace {

// Searches from the newest event back and returns an empty string if no pointer event was logged.
std::string lastPointerEvent(const EventLog& log)
{
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->starts_with("window.pointer"))
            return *it;
    return {};
}

// A leading > pushes a shape, < pops one, and a plain name or = sets it. Unknown names in a list
// are skipped: =pointer,bogus,text leaves text on top, shape 2, and a pop then uncovers pointer,
// shape 1. An empty name returns to the default.
TEST(PointerShape, PushPopAndSet)
{
    struct Case {
        std::vector<const char*> bodies;
        const char* reported;
    } const cases[] = {
        {{"22;pointer", "22;<"}, "window.pointer 0"},
        {{"22;>text", "22;>wait", "22;<"}, "window.pointer 2"},
        {{"22;hand2"}, "window.pointer 1"},
        {{"22;=pointer,bogus,text"}, "window.pointer 2"},
        {{"22;=pointer,bogus,text", "22;<"}, "window.pointer 1"},
        {{"22;text", "22;"}, "window.pointer 0"},
        {{"22;text", "22;="}, "window.pointer 0"},
        {{"22;<"}, "window.pointer 0"},
        {{"22;bogus"}, "window.pointer 0"},
        {{"22;Text"}, "window.pointer 0"}, // names are case-sensitive
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        for (const char* body : c.bodies)
            t.feed(osc(body));
        EXPECT_EQ(lastPointerEvent(t.log), c.reported) << c.bodies.front();
    }
}

TEST(PointerShape, StackKeepsTheNewestSixteen)
{
    OSCTerminal t;
    t.feed(osc("22;>wait"));
    for (int i = 0; i < 16; ++i)
        t.feed(osc("22;>text"));
    EXPECT_EQ(t->primaryPointerShapeCount, 16);
    for (int i = 0; i < 15; ++i)
        t.feed(osc("22;<"));
    // Seventeen shapes were pushed and fifteen popped. Had the full stack refused the newest shape
    // and not dropped the oldest, wait would be the one left here.
    EXPECT_EQ(OSC::appRequestedPointerShape(*t), PAL::MousePointerShape::text); // the wait is gone
    t.feed(osc("22;<"));
    EXPECT_FALSE(OSC::isAppPointerShapeSet(*t));
}

TEST(PointerShape, EachScreenHasItsOwnStack)
{
    OSCTerminal t;
    t.feed(osc("22;text") + "\x1b[?1049h" + osc("22;crosshair"));
    EXPECT_EQ(lastPointerEvent(t.log), "window.pointer 4");
    // Leaving the alternate screen reports the primary screen's shape again, without a new
    // request.
    t.feed("\x1b[?1049l");
    EXPECT_EQ(lastPointerEvent(t.log), "window.pointer 2");
    t.feed("\x1b" "c");
    EXPECT_EQ(lastPointerEvent(t.log), "window.pointer 0");
    EXPECT_FALSE(OSC::isAppPointerShapeSet(*t));
}

// Changing the shape and asking about it are governed by different capabilities: denying
// setCursorShape still lets queries through, and denying reportState silences them. The answer has
// one entry for each name asked, 1 if known and 0 if not, and ends with the query's own
// terminator.
TEST(PointerShape, QueryAnswersWithoutTheCapability)
{
    OSCTerminal t;
    ScriptedPolicy policy;
    policy.set(Capability::setCursorShape, CapabilityDecision::deny);
    installClient(*t, &policy);
    t.feed(osc("22;?__current__,text,bogus", true));
    EXPECT_EQ(t.replies(), "\x1b]22;0,1,0\x07");
    t.feed(osc("22;text")); // refused
    EXPECT_FALSE(OSC::isAppPointerShapeSet(*t));

    policy.set(Capability::setCursorShape, CapabilityDecision::allow);
    // The shape was set as xterm but is reported by its wire name, text. The empty entry between
    // the two commas still gets its own 0, which keeps answers and names in step.
    t.feed(osc("22;xterm") + osc("22;?__current__,__default__,__grabbed__,,left_ptr"));
    EXPECT_EQ(t.replies(), "\x1b]22;text,default,default,0,1\x1b\\");

    policy.set(Capability::reportState, CapabilityDecision::deny);
    t.feed(osc("22;?text"));
    EXPECT_EQ(t.replies(), "");
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));
}

// Several names lead to one shape, but each shape has a single wire name, so an alias does not
// survive the round trip: hand1 becomes shape 1 and comes back as pointer.
TEST(PointerShape, NamesAndWireNames)
{
    struct Case {
        const char* name;
        int shape;
        const char* wire;
    } const cases[] = {
        {"left_ptr", 0, "default"},        {"hand1", 1, "pointer"},          {"xterm", 2, "text"},
        {"tcross", 4, "crosshair"},        {"plus", 5, "cell"},              {"fleur", 6, "move"},
        {"question_arrow", 13, "help"},    {"left_ptr_watch", 14, "progress"}, {"watch", 15, "wait"},
        {"col-resize", 18, "ew-resize"},   {"sb_v_double_arrow", 19, "ns-resize"},
        {"top_side", 22, "n-resize"},      {"top_left_corner", 29, "nw-resize"}, {"zoom-out", 17, "zoom-out"},
    };
    for (const auto& c : cases) {
        PAL::MousePointerShape shape {};
        ASSERT_TRUE(OSC::resolvePointerShapeName(c.name, shape)) << c.name;
        EXPECT_EQ(static_cast<int>(shape), c.shape) << c.name;
        EXPECT_EQ(OSC::pointerShapeWireName(shape), c.wire) << c.name;
    }
    PAL::MousePointerShape shape {};
    EXPECT_FALSE(OSC::resolvePointerShapeName("", shape));
    // A number just past the highest one in the table falls back to default.
    EXPECT_EQ(OSC::pointerShapeWireName(static_cast<PAL::MousePointerShape>(30)), "default");
}

} // namespace
