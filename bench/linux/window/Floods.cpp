/*
 * Generates the flood texts and times a `cat` of them. writeText appends lines of one kind, drawn
 * from a seeded Sequence, until the byte count is reached, then cuts the surplus. For the bare
 * measure, barePty runs the timedCat script in a child, drains its output and lets readCatSpan
 * parse the two times the script left in a file. startFlood works apart from these, releasing a
 * program that waits on a named pipe.
 */
#include "Floods.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "WindowBench.h"

namespace WindowBench {

namespace {

// A linear congruential generator: the same file on every run.
class Sequence {
public:
    // The state wraps modulo 2^32. Its lowest bits repeat after short periods, so they are shifted
    // out, leaving values from 0 to 2^24 - 1.
    std::uint32_t next() { return (m_state = m_state * 1664525u + 1013904223u) >> 8; }
    template <typename Table>
    auto const& pick(Table const& table)
    {
        return table[next() % std::size(table)];
    }

private:
    std::uint32_t m_state = 12345;
};

char const* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
    "juliet", "kilo", "lima", "mike", "november", "oscar", "papa", "0123456789", "{[()]}", "--", "quebec", "romeo",
    "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee", "zulu"};

// Each piece with the columns it takes.
struct Piece {
    // UTF-8 bytes, so the string's length says nothing about its width: "日本語 " is 10 bytes but 7
    // columns, the space included.
    char const* text;
    int columns;
};
Piece const unicodePieces[] = {{"word ", 5}, {"naïve ", 6}, {"façade ", 7}, {"Straße ", 7}, {"ελληνικά ", 9},
    {"русский ", 8}, {"日本語 ", 7}, {"漢字かな ", 9}, {"한국어 ", 7}, {"中文字符 ", 9}, {"😀 ", 3}, {"🎉🚀 ", 5},
    {"❤️ ", 3}, {"👍🏽 ", 3}, {"e\xCC\x81 ", 2}, {"→ ", 2}, {"─┼─ ", 4}, {"0123 ", 5}};

// Lines of 0 to 199 columns, so that a 200-column flood scrolls rather than wraps.
void appendAsciiLine(std::string& text, Sequence& sequence)
{
    std::size_t const length = sequence.next() % 200;
    std::size_t const start = text.size();
    while (text.size() - start < length) {
        text += sequence.pick(words);
        text += ' ';
    }
    // The last word usually overshoots and is cut here: for a length of 7, "alpha bravo " becomes
    // "alpha b". A length of 0 leaves an empty line.
    text.resize(start + length);
    text += '\n';
}

// As a full-screen program colours its cells: a colour before every character, now and then an attribute
// or a background, reset at the line's end.
void appendDenseLine(std::string& text, Sequence& sequence)
{
    static char const* const attributes[] = {"1", "4", "3", "7", "22", "24", "23", "27"};
    std::string line;
    appendAsciiLine(line, sequence);
    // Drops the newline, so that the reset written after the loop comes before the line's end.
    line.pop_back();
    for (char const letter : line) {
        // One roll decides everything for this character: the remainders by 7 and 11 choose
        // whether extras appear, and higher bits choose which background or attribute.
        std::uint32_t const roll = sequence.next();
        text += "\033[38;5;" + std::to_string(roll % 256) + "m";
        if (roll % 7 == 0)
            text += "\033[48;5;" + std::to_string((roll >> 8) % 256) + "m";
        if (roll % 11 == 0)
            text += std::string("\033[") + attributes[(roll >> 16) % std::size(attributes)] + "m";
        text += letter;
    }
    text += "\033[0m\n";
}

void appendUnicodeLine(std::string& text, Sequence& sequence)
{
    int const length = int(sequence.next() % 200);
    int columns = 0;
    while (true) {
        Piece const& piece = sequence.pick(unicodePieces);
        // The first piece that does not fit ends the line, so it may fall short of the drawn
        // length but never exceeds it.
        if (columns + piece.columns > length)
            break;
        text += piece.text;
        columns += piece.columns;
    }
    text += '\n';
}

// The byte length of `text` cut to at most `bytes` without splitting a UTF-8 sequence.
std::size_t wholeCharacters(std::string const& text, std::size_t bytes)
{
    // Looks at the first byte to be dropped: a continuation byte (10xxxxxx) there means the cut
    // falls inside a character, so it moves back to the lead byte. Cutting the two-byte "ï" after
    // one byte gives 0.
    while (bytes > 0 && bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return bytes;
}

} // namespace

char const* nameOf(FloodText text)
{
    switch (text) {
    case FloodText::ascii: return "ascii";
    case FloodText::dense: return "dense";
    case FloodText::unicode: return "unicode";
    }
    return "?";
}

void writeText(std::filesystem::path const& path, std::int64_t bytes, FloodText kind)
{
    Sequence sequence;
    std::string text;
    text.reserve(static_cast<std::size_t>(bytes) + 4096);
    while (std::int64_t(text.size()) < bytes) {
        switch (kind) {
        case FloodText::ascii: appendAsciiLine(text, sequence); break;
        case FloodText::dense: appendDenseLine(text, sequence); break;
        case FloodText::unicode: appendUnicodeLine(text, sequence); break;
        }
    }
    text.resize(wholeCharacters(text, static_cast<std::size_t>(bytes)));
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

std::string timedCat(std::filesystem::path const& times)
{
    return "t0=$(date +%s%N); cat \"$@\"; t1=$(date +%s%N); echo \"$t0 $t1\" > " + times.string();
}

std::optional<CatSpan> readCatSpan(std::filesystem::path const& times)
{
    std::int64_t start = 0;
    std::int64_t end = 0;
    // A missing file, fewer than two numbers or an end before the start all give no span.
    if (!(std::ifstream(times) >> start >> end) || end < start)
        return std::nullopt;
    auto const at = [](std::int64_t nanoseconds) {
        return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(nanoseconds)));
    };
    return CatSpan {at(start), at(end)};
}

std::optional<CatSpan> barePty(std::filesystem::path const& file, std::filesystem::path const& times,
    unsigned short columns, unsigned short rows)
{
    // winsize takes the rows first, the reverse of this function's parameters.
    struct winsize size {rows, columns, 0, 0};
    int master = -1;
    std::string const script = timedCat(times);
    pid_t const child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        // The "sh" after the script becomes $0, so the file is $1 and the script's "$@" expands to
        // it alone.
        execlp("sh", "sh", "-c", script.c_str(), "sh", file.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed; the forked copy must not run on into the harness.
        _exit(127);
    }
    if (child < 0)
        return std::nullopt;
    std::vector<char> buffer(1 << 16);
    // The child blocks once the terminal's buffer is full, so its output has to be drained. On
    // Linux the read fails when the child's side is closed, which ends the loop.
    while (read(master, buffer.data(), buffer.size()) > 0) {
    }
    close(master);
    waitpid(child, nullptr, 0);
    return readCatSpan(times);
}

bool startFlood(std::filesystem::path const& pipe, int copies, std::chrono::milliseconds patience)
{
    int writer = -1;
    // A non-blocking open of a pipe for writing fails until a reader has it open, so success shows
    // that the child is waiting.
    waitFor([&] { return (writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, patience);
    if (writer < 0)
        return false;
    std::string const line = std::to_string(copies) + "\n";
    bool const written = write(writer, line.data(), line.size()) == ssize_t(line.size());
    close(writer);
    return written;
}

} // namespace WindowBench
