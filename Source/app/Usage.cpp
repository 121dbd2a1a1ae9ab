/*
 * Builds the help text as one string, from fixed passages and from two tables. usageText puts the
 * introduction first, then the window's options, then the entries of modeTable sorted under their
 * headings, and last the fixed passages on snapshot options, environment and files. appendLine
 * lays out the table rows so that their summaries line up; the fixed passages carry their own line
 * breaks and indentation.
 */
#include "app/Usage.h"

#include <array>
#include <string_view>

#include "app/Modes.h"

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

// An option without arguments leaves that field empty, and appendLine then adds no space for it.
struct UsageLine {
    std::string_view option;
    std::string_view arguments;
    std::string_view summary;
};

// The options of the window, which no mode table holds: the launch arguments and the configuration.
constexpr std::array<UsageLine, 6> windowLines {{
    {"-e"sv, "PROGRAM [ARG...]"sv, "run PROGRAM in the first pane; everything after it is PROGRAM's"sv},
    {"--"sv, "PROGRAM [ARG...]"sv, "the same as -e"sv},
    {"--hold"sv, ""sv, "keep a pane open after its program exits"sv},
    {"--attach"sv, "SOCKET"sv, "show the host session behind the Unix socket SOCKET in the first pane"sv},
    {"--config"sv, "PATH"sv, "apply PATH whole in place of config.toml (first on the line; repeatable)"sv},
    {"-h, --help"sv, ""sv, "print this text and exit"sv},
}};

// Ties a group to the title printed above its modes. usageText goes by these entries, so a mode
// whose group has none would not appear in the text.
struct GroupHeading {
    ModeGroup group;
    std::string_view heading;
};

// The order here is the order in which the groups are printed, whatever the order of the mode
// table.
constexpr std::array<GroupHeading, 3> headings {{
    {ModeGroup::headless, "Headless modes (no window; a PNG out):"sv},
    {ModeGroup::diagnostics, "Diagnostics:"sv},
    {ModeGroup::selfTest, "Self-tests (status 0 passed, 1 failed, 77 skipped):"sv},
}};

// Ends with the "Window:" title because the rows of windowLines are appended directly after it.
constexpr std::string_view introduction
    = "Usage: halcyrune-linux [--config PATH]... [--hold] [--attach SOCKET] [-e PROGRAM [ARG...]]\n"
      "       halcyrune-linux [--config PATH]... MODE [ARGUMENTS]\n"
      "\n"
      "A GPU-drawn terminal emulator. Without a mode it opens a window whose first pane runs PROGRAM,\n"
      "or else $SHELL as a login shell. A mode runs without a window and exits with its status.\n"
      "\n"
      "Window:\n"sv;

// Written by hand, not built from snapshotOptionNames, so a new option has to be added here as
// well. The leading newline makes the blank line that sets the passage off from the last mode.
constexpr std::string_view snapshotOptions
    = "\n"
      "Options of --snapshot: --feed TEXT (escapes such as \\e, \\r, \\x41) or --feed-file PATH, --columns N,\n"
      "  --rows N, --device-scale 1-4, --view-offset N, --reflow-from-columns N, --select-rect R,C,R,C,\n"
      "  --select-points X,Y,X,Y, --search TEXT, --unfocused, --clear-to-mark, --clear-preserve-input,\n"
      "  --draws-sized-text, --bg-opacity A, --bg-image PATH, --bg-image-opacity A, --bg-image-mode MODE,\n"
      "  --padding-x N, --padding-y N, --tek-glow, --tek-color-mode 0|1, --tek-beam RRGGBB, --tek-bg RRGGBB.\n"sv;

constexpr std::string_view environmentAndFiles
    = "\n"
      "Environment:\n"
      "  HALCYRUNE_TERM          TERM of the programs in panes (default xterm-256color); the installed\n"
      "                          terminfo entry xterm-halcyrune describes this terminal exactly\n"
      "  HALCYRUNE_FONT          font family in place of the configured one (\"GNU Unifont\": built-in)\n"
      "  HALCYRUNE_FONT_SIZE     font size in points in place of the configured one\n"
      "  HALCYRUNE_RENDERER      vulkan, software or auto (the default): auto draws with Vulkan on a\n"
      "                          graphics device, with the software renderer where the only Vulkan\n"
      "                          device draws on the processor (lavapipe)\n"
      "  HALCYRUNE_PERFLOG       when set, one line of frame statistics a second on standard error\n"
      "  HALCYRUNE_GRID_CACHE    off or 0: draw every frame whole instead of from the last one\n"
      "  HALCYRUNE_LINUX_NO_DMABUF  when set, frames reach the window by read-back, not dma-buf\n"
      "  HALCYRUNE_SOUND_DEVICE  the ALSA device of the bell's tone (default \"default\")\n"
      "  HALCYRUNE_POINTER_LOCK_TRACE  when set, the pointer lock's steps on standard error\n"
      "\n"
      "Files:\n"
      "  $XDG_CONFIG_HOME/halcyrune/config.toml (~/.config/halcyrune/config.toml when XDG_CONFIG_HOME is\n"
      "  unset): the configuration, read at start and again whenever it is saved.\n"sv;

// Options wider than this take their summary on the next line.
constexpr std::size_t summaryColumn = 34;

// The width counts the two leading spaces, and at least two more must fit before the summary. "
// --config PATH" is 15 wide and gets 19 spaces, which reaches 34. A width of 32 still fits; from
// 33 on the summary moves to a new line, so the subtraction cannot go below zero.
void appendLine(std::string& text, std::string_view option, std::string_view arguments, std::string_view summary)
{
    // The string already holds the earlier rows, so the width is measured from where this one
    // starts.
    std::size_t const start = text.size();
    text.append("  ").append(option);
    if (!arguments.empty())
        text.append(" ").append(arguments);
    std::size_t const width = text.size() - start;
    if (width + 2 > summaryColumn)
        text.append("\n").append(summaryColumn, ' ');
    else
        text.append(summaryColumn - width, ' ');
    text.append(summary).append("\n");
}

} // namespace

std::string usageText()
{
    std::string text(introduction);
    for (UsageLine const& line : windowLines)
        appendLine(text, line.option, line.arguments, line.summary);
    for (GroupHeading const& heading : headings) {
        text += "\n";
        text += heading.heading;
        text += '\n';
        // The whole table is walked once per heading, which keeps the modes of a group in table
        // order without requiring them to be adjacent there.
        for (ModeEntry const& mode : modeTable()) {
            if (mode.group == heading.group)
                appendLine(text, mode.option, mode.arguments, mode.summary);
        }
    }
    text += snapshotOptions;
    text += environmentAndFiles;
    return text;
}

} // namespace Halcyrune::App
