#pragma once

// The child output the runtime's benchmarks feed: the same corpora as the terminal core's pipeline
// benchmarks, cut to the size asked for.

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

namespace Halcyrune::Benchmarks {

template <typename Piece>
std::string corpusOf(std::size_t size, Piece piece)
{
    std::mt19937 random(26);
    std::string text;
    text.reserve(size + 4096);
    while (text.size() < size)
        piece(text, random);
    text.resize(size);
    return text;
}

// Lines of words and code-like tokens between 20 and 190 columns.
inline std::string plainASCIILines(std::size_t size)
{
    return corpusOf(size, [](std::string& out, std::mt19937& random) {
        static constexpr char words[][12] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "Terminal",
                                            "if", "(x)", "{", "return", "0;", "}", "=", "std::string", "//", "TODO:"};
        const std::size_t length = 20 + random() % 170;
        const std::size_t start = out.size();
        while (out.size() - start < length) {
            out += words[random() % std::size(words)];
            out += ' ';
        }
        out += "\r\n";
    });
}

// Every cell with its own SGR: a 256-colour foreground and background, bold, italic and underline.
inline std::string denseSGRCells(std::size_t size, int columns)
{
    return corpusOf(size, [columns](std::string& out, std::mt19937& random) {
        for (int column = 0; column < columns; ++column) {
            out += "\x1b[1;3;4;38;5;" + std::to_string(random() % 256) + ";48;5;" + std::to_string(random() % 256) + "m";
            out += static_cast<char>('!' + random() % 94);
        }
        out += "\x1b[0m\r\n";
    });
}

} // namespace Halcyrune::Benchmarks
