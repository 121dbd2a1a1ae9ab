#pragma once

// The dense screen the frame benchmarks draw: 200 x 50 cells, each a printable glyph with its own
// colours, every fifth underlined.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "screen/Resize.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace DenseScreen {

inline constexpr int rows = 50;
inline constexpr int columns = 200;

inline std::string bytes()
{
    std::string out = "\x1b[H";
    char buffer[64];
    for (int row = 0; row < rows; ++row) {
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int column = 0; column < columns; ++column) {
            const int n = row * columns + column;
            std::snprintf(buffer, sizeof buffer, "\x1b[%sm\x1b[38;2;%d;%d;%dm\x1b[48;2;%d;%d;%dm%c",
                n % 5 == 0 ? "4" : "24", 128 + n % 127, 40 + n * 7 % 200, 255 - n % 200, n % 40, n * 3 % 50,
                20 + n % 30, char('!' + n % 94));
            out += buffer;
        }
    }
    return out;
}

inline void feed(Halcyrune::Terminal& terminal, std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); at += Halcyrune::VT::maximumBytesPerCall)
        Halcyrune::VT::processBytes(
            &terminal, text.substr(at, std::min<std::size_t>(Halcyrune::VT::maximumBytesPerCall, text.size() - at)));
}

// Sizes the terminal, turns autowrap off (the last column must not wrap) and draws the screen.
inline void fill(Halcyrune::Terminal& terminal)
{
    resize(terminal, rows, columns, Halcyrune::Modes::ReflowMode::keepLines, Halcyrune::Modes::AnchorMode::plain,
        Halcyrune::Modes::ResizeUrgency::complete);
    feed(terminal, "\x1b[?7l");
    feed(terminal, bytes());
}

} // namespace DenseScreen
