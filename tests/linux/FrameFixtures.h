#pragma once

// The small terminals whose frames every renderer must draw alike: each is fed fixed bytes and drawn with
// the built-in bitmap face at scale 1 (8 × 16 cells), so the pictures do not depend on system fonts. The
// processor path compares them with committed PNGs; the graphics renderer compares with the same list.

#include <cstdint>
#include <string_view>

namespace Halcyrune::Testing {

struct TriggerMark {
    std::int32_t row = 0; // screen row
    std::int32_t first = 0;
    std::int32_t last = -1; // none
};

struct FrameFixture {
    std::string_view name; // also the PNG's file name
    std::int32_t rows = 4;
    std::int32_t columns = 20;
    std::string_view bytes;
    bool unfocusedCursor = false;      // drawn through a cursor overlay that has lost focus
    std::u32string_view preedit;       // the input method's text at the cursor
    TriggerMark triggers[2] = {};      // marks with last >= first are recorded
};

inline constexpr FrameFixture frameFixtures[] = {
    {"text", 4, 20,
        "\x1b[31mred \x1b[42mgreen\x1b[0m \x1b[7mrev\x1b[0m\r\n"
        "\x1b[38;5;208m256 \x1b[38;2;250;250;90;48;2;10;120;200mtrue\x1b[0m\r\n"
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e e\xcc\x81 ok"},
    {"decorations", 4, 20,
        "\x1b[4:1mone\x1b[0m \x1b[4:2mtwo\x1b[0m \x1b[4:3mcurly\x1b[0m\r\n"
        "\x1b[4:4mdot\x1b[0m \x1b[4:5mdash\x1b[0m \x1b[9mstrike\x1b[0m\r\n"
        "\x1b[53mover\x1b[0m \x1b[4;58;2;255;0;0mred\x1b[0m \x1b[4mgjpq\x1b[0m"},
    {"cursor-bar", 4, 20, "\x1b[6 qbar"},
    {"cursor-underline", 4, 20, "\x1b[4 qunderline"},
    {"cursor-block", 4, 20, "\x1b[2 qblock"},
    {"cursor-unfocused", 4, 20, "\x1b[2 qhollow", true},
    {"boxes", 4, 20,
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\xac\xe2\x94\x90\xe2\x94\x82\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88"
        "\xe2\x95\xb0\xe2\x95\xaf\r\n"
        "\x1b[44m\xee\x82\xb0\x1b[0m \x1b[45m\xee\x82\xb2\x1b[0m\r\n"
        "\xe2\xa0\x81\xe2\xa0\x83\xe2\xa0\x87\xe2\xa1\x87\xe2\xa3\xbf"},
    {"triggers", 4, 20, "error: disk full\r\nwarning: hot", false, U"", {{0, 0, 4}, {1, 0, 6}}},
    {"preedit", 4, 20, "input: ", false, U"n\u00ed\u597d"},
    // A line at double height over two rows, one at double width and one back at single size.
    {"double-size", 4, 20, "\x1b#3Top\r\n\x1b#4Top\r\n\x1b#6Wide\r\n\x1b#5back"},
};

} // namespace Halcyrune::Testing
