/*
 * Carries out OSC 22: a program sets, pushes, pops or queries the pointer shape over its pane. The
 * primary and the alternate screen each have their own stack in the terminal, and the functions
 * here work on the one that belongs to the active screen. A payload is judged by its first
 * character, names are looked up in a sorted table, and after a change the window is told the
 * shape on top. Queries take another way: they are answered by replies and leave the stacks alone.
 */
#include "osc/PointerShape.h"

#include "osc/WorkingDirectory.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <array>

namespace Halcyrune::OSC {

namespace {

using Shape = PAL::MousePointerShape;

// Indexed by the number of the shape, so the names must stay in the order of the MousePointerShape
// enumeration.
constexpr std::array<std::string_view, 30> wireNames = {
    "default",     "pointer",    "text",        "vertical-text", "crosshair",   "cell",        "move",
    "grab",        "grabbing",   "no-drop",     "not-allowed",   "alias",       "copy",        "help",
    "progress",    "wait",       "zoom-in",     "zoom-out",      "ew-resize",   "ns-resize",   "nwse-resize",
    "nesw-resize", "n-resize",   "ne-resize",   "e-resize",      "se-resize",   "s-resize",    "sw-resize",
    "w-resize",    "nw-resize",
};

// Several names may stand for one shape: "hand1", "hand2" and "pointer" all give Shape::pointer.
struct NamedShape {
    std::string_view name;
    Shape shape;
};

constexpr NamedShape acceptedNames[] = {
    {"alias", Shape::alias},
    {"bottom_left_corner", Shape::swResize},
    {"bottom_right_corner", Shape::seResize},
    {"bottom_side", Shape::sResize},
    {"cell", Shape::cell},
    {"col-resize", Shape::ewResize},
    {"copy", Shape::copy},
    {"crosshair", Shape::crosshair},
    {"default", Shape::standard},
    {"e-resize", Shape::eResize},
    {"ew-resize", Shape::ewResize},
    {"fleur", Shape::move},
    {"grab", Shape::grab},
    {"grabbing", Shape::grabbing},
    {"hand1", Shape::pointer},
    {"hand2", Shape::pointer},
    {"help", Shape::help},
    {"left_ptr", Shape::standard},
    {"left_ptr_watch", Shape::progress},
    {"left_side", Shape::wResize},
    {"move", Shape::move},
    {"n-resize", Shape::nResize},
    {"ne-resize", Shape::neResize},
    {"nesw-resize", Shape::neswResize},
    {"no-drop", Shape::noDrop},
    {"not-allowed", Shape::notAllowed},
    {"ns-resize", Shape::nsResize},
    {"nw-resize", Shape::nwResize},
    {"nwse-resize", Shape::nwseResize},
    {"plus", Shape::cell},
    {"pointer", Shape::pointer},
    {"progress", Shape::progress},
    {"question_arrow", Shape::help},
    {"right_side", Shape::eResize},
    {"row-resize", Shape::nsResize},
    {"s-resize", Shape::sResize},
    {"sb_h_double_arrow", Shape::ewResize},
    {"sb_v_double_arrow", Shape::nsResize},
    {"se-resize", Shape::seResize},
    {"sw-resize", Shape::swResize},
    {"tcross", Shape::crosshair},
    {"text", Shape::text},
    {"top_left_corner", Shape::nwResize},
    {"top_right_corner", Shape::neResize},
    {"top_side", Shape::nResize},
    {"vertical-text", Shape::verticalText},
    {"w-resize", Shape::wResize},
    {"wait", Shape::wait},
    {"watch", Shape::wait},
    {"xterm", Shape::text},
    {"zoom-in", Shape::zoomIn},
    {"zoom-out", Shape::zoomOut},
};

// Catches a row lost or added by accident.
static_assert(std::size(acceptedNames) == 52);
// The lookup is a binary search: a name out of order would never be found.
static_assert(std::is_sorted(std::begin(acceptedNames), std::end(acceptedNames),
                             [](const NamedShape& a, const NamedShape& b) { return a.name < b.name; }));

// The count is a reference into the terminal, so a ShapeStack can be passed by value, even as
// const, and a change to its count still reaches the terminal.
struct ShapeStack {
    PAL::MousePointerShape* shapes;
    std::uint8_t& count;
};

// Chosen anew for each command, so a program that switches screens leaves the other screen's
// shapes untouched.
ShapeStack activeStack(Terminal& terminal)
{
    if (terminal.activeMode() == ScreenMode::primary)
        return {terminal.primaryPointerShapes, terminal.primaryPointerShapeCount};
    return {terminal.alternatePointerShapes, terminal.alternatePointerShapeCount};
}

// Pushes comma-separated names from left to right, so the last accepted one ends on top. Names not
// accepted are skipped without stopping the rest: "text,bogus,wait" pushes text and wait.
void push(ShapeStack stack, std::string_view names)
{
    while (true) {
        const std::size_t comma = names.find(',');
        Shape shape = Shape::standard;
        if (resolvePointerShapeName(names.substr(0, comma), shape)) {
            if (stack.count == Terminal::pointerShapeDepth) {
                // A full stack gives up its oldest shape: the others move down one slot and the
                // new one takes the freed top. A program that pushes without popping thus loses
                // the bottom entries, not the latest.
                std::move(stack.shapes + 1, stack.shapes + Terminal::pointerShapeDepth, stack.shapes);
                --stack.count;
            }
            stack.shapes[stack.count++] = shape;
        }
        if (comma == std::string_view::npos)
            return;
        names.remove_prefix(comma + 1);
    }
}

// Gives one answer per name, in the order asked: "1" or "0" for whether a name is accepted, a
// shape name for the two special questions about defaults and, if a shape is set, for
// "__current__". With an empty stack "text,bogus,__current__" is answered "1,0,0".
void answerQuery(Terminal& terminal, std::string_view names)
{
    // Taken before the first piece, so that a reply which could not be stored completely is rolled
    // back to here and the program does not receive half an answer.
    const std::int32_t mark = replyOverflowMark(terminal);
    const auto piece = [&](std::string_view text) {
        return respondBulk(terminal, Capability::reportState, std::span<const char>(text.data(), text.size()));
    };
    bool stored = piece("\x1b]22;");
    for (bool first = true; stored; first = false) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        std::string_view answer = "0";
        Shape shape = Shape::standard;
        if (name == "__current__")
            answer = isAppPointerShapeSet(terminal) ? pointerShapeWireName(appRequestedPointerShape(terminal)) : "0";
        else if (name == "__default__" || name == "__grabbed__")
            answer = "default";
        else if (resolvePointerShapeName(name, shape))
            answer = "1";
        // Short-circuits, so after a piece fails no later one is tried; the loop then ends and the
        // rollback follows.
        stored = (first || piece(",")) && piece(answer);
        if (comma == std::string_view::npos)
            break;
        names.remove_prefix(comma + 1);
    }
    // The terminator counts as part of the reply: if it cannot be stored, the pieces before it go
    // too.
    if (!stored || !piece(oscReplyTerminator(terminal)))
        rollBackReplies(terminal, mark);
}

} // namespace

bool resolvePointerShapeName(std::string_view name, PAL::MousePointerShape& shape)
{
    const auto found = std::lower_bound(std::begin(acceptedNames), std::end(acceptedNames), name,
                                        [](const NamedShape& entry, std::string_view wanted) { return entry.name < wanted; });
    // lower_bound stops at the first entry not less than the name, which need not be equal: "grap"
    // lands on "hand1". Without the comparison a misspelt name would give its neighbour's shape.
    if (found == std::end(acceptedNames) || found->name != name)
        return false;
    shape = found->shape;
    return true;
}

// A value beyond the table gives "default" instead of reading past its end.
std::string_view pointerShapeWireName(PAL::MousePointerShape shape)
{
    const auto index = static_cast<std::size_t>(shape);
    return index < wireNames.size() ? wireNames[index] : wireNames[0];
}

// Tells an empty stack from one whose top is the default shape; appRequestedPointerShape returns
// the same shape for both.
bool isAppPointerShapeSet(const Terminal& terminal)
{
    const bool primary = terminal.activeMode() == ScreenMode::primary;
    return (primary ? terminal.primaryPointerShapeCount : terminal.alternatePointerShapeCount) > 0;
}

PAL::MousePointerShape appRequestedPointerShape(const Terminal& terminal)
{
    const bool primary = terminal.activeMode() == ScreenMode::primary;
    const std::uint8_t count = primary ? terminal.primaryPointerShapeCount : terminal.alternatePointerShapeCount;
    if (count == 0)
        return Shape::standard;
    return (primary ? terminal.primaryPointerShapes : terminal.alternatePointerShapes)[count - 1];
}

// Does nothing when effectClient yields no window for this capability.
void notifyMousePointerShape(Terminal& terminal)
{
    if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::setCursorShape))
        window->setMousePointerShape(appRequestedPointerShape(terminal));
}

void handleMousePointerShape(Terminal& terminal, std::string_view payload)
{
    // Queries are handled before the setCursorShape check, so a program may ask even where it may
    // not change the shape; the replies go out under reportState instead.
    if (payload.starts_with('?')) {
        answerQuery(terminal, payload.substr(1));
        return;
    }
    if (!capabilityAllowed(terminal, Capability::setCursorShape))
        return;
    const ShapeStack stack = activeStack(terminal);
    if (payload.empty() || payload == "=") {
        // Emptying the stack brings the default shape back.
        stack.count = 0;
    } else if (payload == "<") {
        // A pop on an empty stack is ignored; without the test the unsigned count would wrap
        // around.
        if (stack.count > 0)
            --stack.count;
    } else if (payload.starts_with('>')) {
        push(stack, payload.substr(1));
    } else {
        // A plain list, with or without "=", replaces the whole stack. If none of its names is
        // accepted the stack stays empty and the default shows.
        stack.count = 0;
        push(stack, payload.starts_with('=') ? payload.substr(1) : payload);
    }
    // Told after each command that gets this far, even if the top shape is the same as before.
    notifyMousePointerShape(terminal);
}

void oscH_pointerShape(Terminal& terminal, std::string_view text)
{
    handleMousePointerShape(terminal, text);
}

} // namespace Halcyrune::OSC
