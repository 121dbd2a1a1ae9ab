#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

// Command lines as the process readers give them: arguments joined by single spaces, without
// quoting, so an argument holding a space reads as several words.
namespace Halcyrune::PAL::Process {

// Walks the words (maximal runs of bytes other than the separators, by default the space) of a text.
class WordCursor {
public:
    explicit WordCursor(std::string_view text, std::string_view separators = " ")
        : rest(text), separators(separators)
    {
    }
    // The next word, or an empty view when there is none.
    std::string_view next();

private:
    std::string_view rest;
    std::string_view separators;
};

// All words of a text; short command lines need no allocation.
class WordList {
public:
    explicit WordList(std::string_view text);
    WordList(const WordList&) = delete;
    WordList& operator=(const WordList&) = delete;
    std::span<const std::string_view> words() const { return list; }

private:
    std::array<std::string_view, 64> inlineWords;
    std::vector<std::string_view> heapWords;
    std::span<const std::string_view> list;
};

// The part after the last '/' (the whole word without one; empty when it ends with '/').
constexpr std::string_view baseNameOf(std::string_view word)
{
    const auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// Whether name is one of the space-separated entries of list; an empty name matches nothing.
bool isListedName(std::string_view list, std::string_view name);

} // namespace Halcyrune::PAL::Process
