#pragma once

// The bottom layer of scrollback search: the normalisation form the whole process searches with,
// queries compiled into shared regular-expression programs, the searchable text of cells, and the
// matches of a program in one line of that text.

#include "text/Normalization.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune {
struct Cell;
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::Screen::ScrollSearch {

// The normalisation form that scrollback search applies to the searched text and to patterns, one for
// the whole process: the configuration sets it, every search request copies it.
void setNormalizationForm(Unicode::NormalizationForm form);
Unicode::NormalizationForm normalizationForm();

// Patterns and text are always compared normalised: "none" still means NFC here.
Unicode::NormalizationForm matchingNormalizationForm(Unicode::NormalizationForm form);

enum class CaseSensitivity : std::uint8_t { sensitive = 0, insensitive = 1 };

// One compiled pattern; never changed once built, so any number of threads may match with it at once.
struct ScrollSearchProgram;
// Shared by the controller and the scans that use it; empty when compiling failed.
using CompiledRegex = std::shared_ptr<const ScrollSearchProgram>;

// Patterns this long or longer are refused before the engine sees them.
inline constexpr std::size_t patternLengthLimit = 128;

// A pattern that matches the text literally.
std::string escapeLiteral(std::string_view text);

// Empty with `error` set ("pattern too long" or the engine's message) when the pattern is refused.
CompiledRegex compileProgram(std::string_view pattern, CaseSensitivity caseRule, Unicode::NormalizationForm form,
    std::string& error);
std::optional<CompiledRegex> compilePattern(std::string_view pattern, CaseSensitivity caseRule,
    Unicode::NormalizationForm form, std::string& error);

// Reused buffers for cell text. Every view handed out points into `text` and lasts until the scratch
// is used again.
struct CellTextScratch {
    std::vector<std::uint32_t> codePoints;
    std::string text;
};

// The searchable UTF-8 of a run of code points: normalised, controls and spaces as one space each,
// never empty.
std::string_view codePointSearchText(
    std::span<const std::uint32_t> codePoints, Unicode::NormalizationForm form, CellTextScratch& scratch);

// The searchable text of one cell: a space for a missing or never-written cell, nothing for a cell
// another one carries the text of. Disengaged when the text lives in the terminal and none is given.
std::optional<std::string_view> cellSearchText(
    const Terminal* terminal, const Cell* cell, Unicode::NormalizationForm form, CellTextScratch& scratch);

// Called with each match's byte offset and length, in order; answering false stops the enumeration.
using MatchVisitor = bool (*)(void* context, std::size_t offset, std::size_t length);

// Every match of the program in the line, the whole line being the context of each (so anchors see the
// real neighbours). Empty matches are reported too; an empty program reports nothing.
void forEachLineMatch(const CompiledRegex& program, std::string_view line, MatchVisitor visitor, void* context);

} // namespace Halcyrune::Screen::ScrollSearch
