#pragma once

// A 200 x 50 screen where every cell has a pen of its own (a 256-colour foreground and background
// with bold, italic and underline), for the screen encoding benchmarks.

#include <memory>
#include <random>
#include <string>

#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::Bench {

constexpr int denseRows = 50;
constexpr int denseColumns = 200;

// What the screen is fed: two screens' worth of rows, so that the first half scrolls away.
inline std::string denseScreenText()
{
    std::mt19937 random(50);
    std::string text;
    for (int row = 0; row < 2 * denseRows; ++row) {
        for (int column = 0; column < denseColumns; ++column) {
            text += "\x1b[1;3;4;38;5;" + std::to_string(random() % 256) + ";48;5;" + std::to_string(random() % 256) + "m";
            text += static_cast<char>('!' + random() % 94);
        }
        text += "\x1b[0m\r\n";
    }
    return text;
}

inline std::unique_ptr<Terminal> denseScreen()
{
    auto terminal = std::make_unique<Terminal>();
    resize(*terminal, denseRows, denseColumns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
           Modes::ResizeUrgency::complete);
    VT::processBytes(terminal.get(), denseScreenText());
    return terminal;
}

} // namespace Halcyrune::Bench
