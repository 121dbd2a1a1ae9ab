#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "preferences/Enumerations.h"

// The command line of "--snapshot": which file to draw, from which configuration and bytes, at which
// size, and the overrides written into the configuration before it is applied.

namespace Halcyrune::App {

// A selection from (start row, start column) to (end row, end column), rows counted on the screen.
struct SnapshotSelectRect {
    std::int32_t startRow = 0;
    std::int32_t startColumn = 0;
    std::int32_t endRow = 0;
    std::int32_t endColumn = 0;
    friend bool operator==(SnapshotSelectRect const&, SnapshotSelectRect const&) = default;
};

// A selection between two points in cell units (x in columns, y in screen rows).
struct SnapshotSelectPoints {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    friend bool operator==(SnapshotSelectPoints const&, SnapshotSelectPoints const&) = default;
};

struct SnapshotOptions {
    std::string outputPath;
    std::string configPath;
    std::optional<std::string> feedFilePath;
    std::string feed; // already decoded
    std::int32_t columns = 80;
    std::int32_t rows = 24;
    double scale = 2.0; // read for compatibility; it changes nothing
    std::int32_t viewOffset = 0;
    bool drawsSizedText = false;
    std::optional<std::string> searchQuery;
    std::int32_t deviceScale = 2; // 1 to 4
    std::optional<SnapshotSelectRect> selectRect;
    std::optional<SnapshotSelectPoints> selectPoints;
    std::int32_t reflowFromColumns = 0; // 0: fed at the final width
    bool unfocused = false;
    bool clearToMark = false;
    bool clearPreserveInput = false;
    std::optional<double> backgroundOpacity;
    std::optional<std::string> backgroundImagePath;
    double backgroundImageOpacity = 1.0;
    Rendering::BackgroundImageMode backgroundImageMode = Rendering::BackgroundImageMode::Fill;
    bool tekGlow = false;
    bool tekColorMode = false;
    std::uint32_t tekBeamColor = 0x33ff66; // 0xRRGGBB
    std::uint32_t tekBackgroundColor = 0x0a0a0a; // 0xRRGGBB
    std::optional<double> horizontalPadding;
    std::optional<double> verticalPadding;
};

// Reads the arguments after the program's name (those before "-e" or "--"). None when an argument
// is no option, a value is missing or malformed, or the result cannot be drawn: no output or
// configuration path, a grid size outside 2..1024, a reflow width that is neither 0 nor in 2..1024,
// a negative view offset or a selection rectangle outside the grid.
std::optional<SnapshotOptions> parseSnapshotOptions(std::span<char const* const> arguments);

// Every option that parseSnapshotOptions reads, "--snapshot" and "--config" included.
std::vector<std::string_view> snapshotOptionNames();

// The bytes that a "--feed" text stands for: C-like backslash escapes (\0 \a \b \t \n \v \f \r \e
// \\ and \xHH with one or two hexadecimal digits); a backslash that starts no escape is kept.
std::string decodeFeed(std::string_view text);

// The configuration file's text with the command line's overrides written into it: background
// opacity and image, the Tektronix glow, colour mode and colours (always written), and the
// page margins. None when an override could not be written.
std::optional<std::string> composeSnapshotDocument(SnapshotOptions const& options, std::string document);

} // namespace Halcyrune::App
