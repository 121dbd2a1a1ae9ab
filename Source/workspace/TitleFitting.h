#pragma once

// The text work behind titles and tab labels: the directory segment, the pin and host marks in front
// of a label, the ever shorter variants of a label for narrow tabs, and shortening around an
// ellipsis. Every length is counted in code points (UTF-8 bytes that are not continuation bytes);
// text is not validated, and cuts fall at the start of a code point.

#include "platform/ProcessChain.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Title {

// The parts of a title in the order they are joined.
struct ResolvedTitle {
    std::string text; // the settings' custom text
    std::string directory;
    std::string name;
    std::string process;
    std::string shellCommand;
    std::string profileName;
    std::string ttyName;
    std::string dimensions;
    std::string programStatus;
};

struct TabLabelMarks {
    bool pinned = false;
    std::string host; // empty: no host mark
};

struct FittingStep {
    std::string label;     // the marked label
    std::string directory; // the directory part this label shows
};

enum class PathFormat : std::uint8_t {
    lastComponent = 0,
    fullPath = 1,
};

inline constexpr std::string_view pinMark = "\U0001F4CC ";
inline constexpr std::string_view hostMarkSeparator = " \u2014 ";
inline constexpr std::string_view ellipsis = "\u2026";

std::size_t codePointCount(std::string_view text);

// The non-empty parts in order, with " — " between them (Tight: "—").
std::string joinTitle(const ResolvedTitle& title, PAL::Process::TitleSeparator separator);

// The directory as a title shows it: under home as "~"; format lastComponent keeps only its last
// component ("~" for home itself, "/" for the root).
std::string titleDirectorySegment(std::string_view path, std::string_view home, PathFormat format);

// Whether the label already names the host: the host (letter case aside) at the label's start or end,
// not run together with further host-name characters.
bool labelNamesHost(std::string_view label, std::string_view host);

// The pin mark, then the host mark unless the label names the host, then the label.
std::string markTabLabel(std::string_view label, const TabLabelMarks& marks);

// The label, then shorter variants of it (shortened directory, first program of a chain, shortened
// program, shortened name and text); each step has fewer code points than the one before.
std::vector<FittingStep> fittingSteps(const ResolvedTitle& title, PAL::Process::TitleSeparator separator,
                                      const TabLabelMarks& marks);

// Keeps the path's head and as many of its last components as fit ("/…/applications"), at most 64 of
// them and never the first; a path that cannot be shortened enough keeps its head and a shortened
// last component, and may exceed max.
std::string truncatePath(std::string_view path, std::size_t max);

// The text's start and end around "…", exactly max code points when it is longer than max.
std::string truncateMiddle(std::string_view text, std::size_t max);

} // namespace Halcyrune::Title
