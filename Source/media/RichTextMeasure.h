#pragma once

// The size a document needs: laid out in the requested rectangle, or with a free width or height in the
// natural size it takes, clamped to 1024 columns and 5120 rows; with the narrowest width that still holds
// its widest word.

#include "media/RichTextDocument.h"
#include "media/RichTextLayout.h"
#include "media/RichTextTypography.h"
#include "text/FallibleVector.h"

#include <cstdint>
#include <optional>

namespace Halcyrune::RichText {

inline constexpr std::uint32_t freeColumns = 1024;
inline constexpr std::uint32_t freeRows = 5120;

struct Measurement {
    std::uint32_t width = 1;  // cells
    std::uint32_t height = 1; // cells
    std::uint32_t visibleLines = 0;
    std::uint32_t visibleLength = 0; // characters shown
    // How many characters of the first run's style fit on a line, and how many of its lines fit.
    std::uint32_t capacityColumns = 0;
    std::uint32_t capacityLines = 0;
    // The facts used: the first run's font size, and the cell, baseline, first grid factor, flag bytes and
    // catalogue kind (0 without typography).
    std::uint16_t fontSize = 24;
    std::uint16_t cellWidth = 0;
    std::uint16_t cellHeight = 0;
    std::uint16_t baseline = 0;
    std::uint16_t gridFactor = 0;
    std::uint8_t flags[2] = {};
    std::uint8_t catalogKind = 0;
    std::uint64_t typographyGeneration = 0;
    std::uint8_t complete = 1;
    std::uint8_t exact = 0;
    std::uint8_t shaped = 0;
    FallibleVector<std::uint32_t> lineEnds;
    ShapedText geometry; // the shaped lines and spans, when shaped
    std::optional<std::uint32_t> minimumWidth; // cells: the widest word and the insets
};

Measurement measure(const Document& document, const ShapeRequest& request, const PublishedTypography& published);

// The largest extent of the characters between two break opportunities (space, tab, line breaks, and
// both sides of a wide character) in a layout of the document.
std::int64_t widestWord(const Layout& layout, const Document& document);

// A layout's lines and spans in the shaped form; a built layout gets one span per grapheme cluster.
Expected<ShapedText, StorageError> geometryOf(const Layout& layout);

} // namespace Halcyrune::RichText
