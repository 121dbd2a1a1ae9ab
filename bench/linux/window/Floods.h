#pragma once

// What the flood benchmarks share: the three texts a pane `cat`s, the span of a `cat` as the child shell
// timed it, the same `cat` into a bare pseudo-terminal (the floor of a window's time), and the pipe
// through which the harness tells the pane's program when to start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace WindowBench {

using WallClock = std::chrono::system_clock;

// ascii: lines of words, 0 to 199 columns long. dense: the same lines with an SGR colour (and now and
// then bold, underline or a background) before every character. unicode: Latin, accented Latin, Greek,
// Cyrillic, CJK (two columns), emoji (two columns, some with a variation selector) and combining marks.
enum class FloodText { ascii, dense, unicode };
char const* nameOf(FloodText text);
// The text cut to `bytes`, the same from run to run (a fixed seed); a character is never cut in half.
void writeText(std::filesystem::path const& path, std::int64_t bytes, FloodText text);

// When a child's `cat` started and ended, by the wall clock (the harness's clock for log lines too).
struct CatSpan {
    WallClock::time_point start;
    WallClock::time_point end;
    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

// The shell words that `cat` the files named by "$@" and write "start end" in nanoseconds to `times`.
std::string timedCat(std::filesystem::path const& times);
std::optional<CatSpan> readCatSpan(std::filesystem::path const& times);

// `cat` of the file into a pseudo-terminal of the grid whose other end is read as fast as it comes: the
// speed the kernel's terminal layer allows.
std::optional<CatSpan> barePty(std::filesystem::path const& file, std::filesystem::path const& times,
    unsigned short columns = 200, unsigned short rows = 50);

// Hands the child waiting on the pipe a line (a number of copies) once it waits there, for up to
// `patience`.
bool startFlood(std::filesystem::path const& pipe, int copies,
    std::chrono::milliseconds patience = std::chrono::milliseconds(30'000));

} // namespace WindowBench
