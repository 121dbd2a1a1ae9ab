/*
 * Builds a terminal in a usable starting state and takes it apart again. The constructor first
 * sets up what needs no buffers, then, unless told to keep buffers, adds the string buffer and
 * grid and makes both screens again on that grid. The destructor drops queued decodes before it
 * frees the images and buffers.
 */
#include "vt/Terminal.h"

#include "platform/TaskQueue.h"
#include "screen/Hooks.h"
#include "screen/Hyperlinks.h"
#include "vt/ControlStrings.h"
#include "vt/DeviceControl.h"
#include "vt/Parser.h"
#include "vt/Services.h"
#include "vt/TabStops.h"

#include <algorithm>
#include <new>

namespace Halcyrune {

namespace {

// The VT340's default sixel colours in percent.
constexpr std::uint8_t vt340Percent[16][3] = {
    {0, 0, 0},    {20, 20, 80}, {80, 13, 13}, {20, 80, 20}, {80, 20, 80}, {20, 80, 80}, {80, 80, 20}, {53, 53, 53},
    {26, 26, 26}, {33, 33, 60}, {60, 26, 26}, {33, 60, 33}, {60, 33, 60}, {33, 60, 60}, {60, 60, 33}, {80, 80, 80},
};

} // namespace

Terminal::Terminal(TerminalInitialization initialization)
{
    hooks = &VT::inertServices();
    // Without a grid for now; a keepBuffers terminal stays like this until its caller supplies
    // one.
    screens[0] = Screen::initialState(rows, columns, nullptr, ScreenMode::primary);
    screens[1] = Screen::initialState(rows, columns, nullptr, ScreenMode::alternate);
    VT::resetTabStops(*this);
    for (int index = 0; index < 16; ++index)
        for (int channel = 0; channel < 3; ++channel)
            sixelColorRegisters[index][channel] = static_cast<std::uint8_t>(
                (std::min<int>(vt340Percent[index][channel], 100) * 51 + 10) / 20);
    Protocol::Tmux::init(tmuxClient);
    Attributes::Hyperlinks::reset(*this);
    palette.seedDefaults();
    basePalette = palette;

    if (initialization == TerminalInitialization::keepBuffers)
        return;
    VT::allocateStringBuffer(*this);
    grid.reset(new (std::nothrow) CellGrid);
    // A refused allocation leaves the terminal without a grid, so grid has to be tested before
    // use.
    if (grid) {
        grid->init(rows, columns);
        grid->requestFullRedraw();
    }
    screens[0] = Screen::initialState(rows, columns, grid.get(), ScreenMode::primary);
    screens[1] = Screen::initialState(rows, columns, grid.get(), ScreenMode::alternate);
}

Terminal::~Terminal()
{
    // Decode completions still queued see the change and drop their results.
    ++decodeGeneration;
    VT::discardPendingSixelDecodes(this);
    if (hooks && (pngDecodeQueue || inflateQueue))
        if (auto discardKitty = services().discardKittyDecodes)
            discardKitty(*this);
    Screen::disposeAllImages(*this);
    VT::Parser::State& state = parser.parserState;
    if (state == VT::Parser::State::DCSHeader || state == VT::Parser::State::DCSPayload
        || state == VT::Parser::State::DCSEscape || state == VT::Parser::State::APCString
        || state == VT::Parser::State::APCEscape)
        state = VT::Parser::State::Ground;
    VT::clearDCSHeader(*this);
    triggerEngine.reset();
    if (printSink)
        std::fclose(printSink);
    if (grid)
        grid->freeBuffers();
    VT::freeStringBuffers(*this);
}

} // namespace Halcyrune
