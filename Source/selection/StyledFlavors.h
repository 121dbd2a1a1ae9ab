#pragma once

// The clipboard flavours of a styled copy: the plain text always, and on request an RTF and an HTML
// document keeping each run's colours, bold, italic and underline, the font family and the size.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/OptionSet.h"
#include "selection/SelectedText.h"
#include "text/Pen.h"

namespace Halcyrune::Selection {

enum class StyledFlavor : std::uint8_t { rtf = 1, html = 2 };
using StyledFlavors = Bits::OptionSet<StyledFlavor>;

struct ClipboardFlavors {
    std::string plain;
    std::string rtf; // empty unless asked for
    std::string html; // empty unless asked for
};

// The RTF colour table, numbered from 1 in order of first use (0 is RTF's empty default entry).
struct ColorTable {
    std::vector<RGB> entries;
    std::unordered_map<std::uint32_t, int> numbers;

    int indexFor(RGB rgb);
};

void appendDecimal(std::string& out, int value);
// "#rrggbb" in lower-case hex.
void appendHTMLColor(std::string& out, RGB rgb);

ClipboardFlavors emitStyledFlavors(const StyledRuns& runs, StyledFlavors flavors);

} // namespace Halcyrune::Selection
