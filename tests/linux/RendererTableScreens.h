#pragma once

// Small screens that both renderers must draw alike, each a few rows of one style or feature: the SGR
// styles and underline kinds, underline colours, 256 and true colours on coloured grounds, wide CJK and
// emoji at the ends of rows, box drawing and blocks, double-size lines, a reverse-video screen, every
// cursor shape and highlighted spans. They are drawn with an anti-aliased system face, so that glyph
// edges meet coloured grounds. Each screen has a committed picture under goldens/table/.

#include <cstdint>
#include <string_view>

namespace Halcyrune::Testing {

struct TableHighlight {
    std::int32_t row = 0; // screen row
    std::int32_t first = 0;
    std::int32_t last = -1; // none
};

struct TableScreen {
    std::string_view name; // also the picture's file name
    std::string_view bytes;
    bool cursor = false;    // shown; otherwise the screen hides it first
    bool unfocused = false; // drawn through a cursor overlay that has lost focus
    TableHighlight highlights[2] = {};
};

inline constexpr std::int32_t tableRows = 3;
inline constexpr std::int32_t tableColumns = 12;

inline constexpr TableScreen tableScreens[] = {
    {"bold", "plain \x1b[1mbold\x1b[0m\r\n\x1b[1;31mred bold\x1b[0m\r\n\x1b[1;37;41m on red \x1b[0m"},
    {"faint", "\x1b[2mfaint\x1b[0m \x1b[2;32mgreen\x1b[0m\r\n\x1b[1;2mboth\x1b[0m \x1b[2;45mon\x1b[0m"},
    {"italic", "\x1b[3mitalic\x1b[0m \x1b[1;3mbold\x1b[0m\r\n\x1b[3;44m on blue \x1b[0m"},
    {"underline-single", "\x1b[4:1mone\x1b[0m \x1b[4:1;41mred\x1b[0m\r\n\x1b[4mgjpq\x1b[0m \x1b[4;33mWW\x1b[0m"},
    {"underline-double", "\x1b[4:2mtwo\x1b[0m \x1b[4:2;42mgreen\x1b[0m\r\n\x1b[4:2mgjpq\x1b[0m"},
    {"underline-curly", "\x1b[4:3mcurly\x1b[0m \x1b[4:3;43myel\x1b[0m\r\n\x1b[4:3mgjpq\x1b[0m"},
    {"underline-dotted", "\x1b[4:4mdotted\x1b[0m \x1b[4:4;44mbl\x1b[0m\r\n\x1b[4:4mgjpq\x1b[0m"},
    {"underline-dashed", "\x1b[4:5mdashed\x1b[0m \x1b[4:5;45mmg\x1b[0m\r\n\x1b[4:5mgjpq\x1b[0m"},
    {"underline-colours",
        "\x1b[4;58;5;196mred\x1b[0m \x1b[4:3;58;2;0;160;255mblue\x1b[0m\r\n"
        "\x1b[4:2;58;2;255;0;255;46mmagenta\x1b[0m\r\n\x1b[9;53;58;5;226mlines\x1b[0m"},
    {"blink", "\x1b[5mblink\x1b[0m \x1b[5;45mon\x1b[0m\r\n\x1b[5;4mboth\x1b[0m"},
    {"reverse", "\x1b[7mreverse\x1b[0m\r\n\x1b[7;31;43m both \x1b[0m\r\n\x1b[7;38;2;200;40;40mtrue\x1b[0m"},
    {"conceal", "a\x1b[8mhidden\x1b[0mb\r\n\x1b[8;44mxx\x1b[0m \x1b[8;4mline\x1b[0m"},
    {"strike", "\x1b[9mstrike\x1b[0m\r\n\x1b[9;46m cyan \x1b[0m\r\n\x1b[9;1;31mbold\x1b[0m"},
    {"overline", "\x1b[53mover\x1b[0m \x1b[53;4mboth\x1b[0m\r\n\x1b[53;42mgreen\x1b[0m"},
    {"palette-256",
        "\x1b[38;5;208;48;5;24m orange \x1b[0m\r\n\x1b[38;5;51;48;5;52m cyan \x1b[0m\r\n"
        "\x1b[38;5;231;48;5;236m grey \x1b[38;5;16;48;5;226mblk\x1b[0m"},
    {"true-colour",
        "\x1b[38;2;250;250;90;48;2;10;120;200m yellow \x1b[0m\r\n"
        "\x1b[38;2;20;20;20;48;2;240;180;200m dark pink \x1b[0m\r\n"
        "\x1b[38;2;0;255;0;48;2;60;0;90m green\x1b[0m"},
    {"coloured-grounds", "\x1b[42m green \x1b[0m\r\n\x1b[31;107m red white \x1b[0m\r\n\x1b[30;46m black \x1b[0m"},
    // 中 in the last two columns; 文 does not fit after eleven cells and goes to the next row.
    {"cjk-row-end", "abcdefghij\xe4\xb8\xad\r\n\x1b[44mabcdefghijk\xe6\x96\x87\x1b[0m"},
    {"emoji-row-end", "abcdefghij\xf0\x9f\x98\x80\r\n\x1b[43mabcdefghijk\xf0\x9f\x8e\x89\x1b[0m"},
    {"box-drawing",
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\xac\xe2\x94\x90\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xe2\x94\x8f\xe2\x94\x81"
        "\xe2\x94\x93\r\n"
        "\xe2\x94\x82 \xe2\x94\x82\xe2\x94\x82\xe2\x95\x91 \xe2\x95\x91\xe2\x94\x83 \xe2\x94\x83\r\n"
        "\xe2\x94\x94\xe2\x94\x80\xe2\x94\xb4\xe2\x94\x98\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x9d\xe2\x94\x97\xe2\x94\x81"
        "\xe2\x94\x9b"},
    {"blocks",
        "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88\xe2\x96\x80\xe2\x96\x84\xe2\x96\x8c\xe2\x96\x90\r\n"
        "\x1b[44m\xee\x82\xb0\x1b[0m \x1b[45m\xee\x82\xb2\x1b[0m \xe2\x95\xad\xe2\x95\xae\xe2\x95\xb0\xe2\x95\xaf\r\n"
        "\xe2\xa0\x81\xe2\xa0\x83\xe2\xa0\x87\xe2\xa1\x87\xe2\xa3\xbf"},
    {"double-height", "\x1b#3Top\r\n\x1b#4Top\r\nplain"},
    {"double-width", "\x1b#6Wide\r\n\x1b#6\x1b[4;31mline\x1b[0m\r\nplain"},
    {"reverse-screen", "\x1b[?5h\x1b[2 qreverse\r\n\x1b[31mred\x1b[0m \x1b[44mblue\x1b[0m\r\n  ", true},
    {"cursor-block", "\x1b[2 qblock", true},
    {"cursor-underline", "\x1b[4 qunder", true},
    {"cursor-bar", "\x1b[6 qbar", true},
    {"cursor-hollow", "\x1b[2 qhollow", true, true},
    {"cursor-on-colour", "\x1b[2 q\x1b[42mgreen\x1b[0m\x1b[D", true},
    {"highlights", "error: disk\r\nwarn: hot\r\nplain", false, false, {{0, 0, 4}, {1, 0, 3}}},
};

} // namespace Halcyrune::Testing
