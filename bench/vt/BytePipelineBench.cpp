#include <benchmark/benchmark.h>

#include "screen/Resize.h"
#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <random>
#include <string>

using namespace Halcyrune;

// Host output through the whole pipeline on a 200 x 50 terminal, in reads of at most the runtime's
// 4096 bytes, reported as input bytes per second.

namespace {

constexpr int benchRows = 50;
constexpr int benchColumns = 200;
constexpr std::size_t streamBytes = 1 << 20;

void append(std::string& text, std::u32string_view codePoints)
{
    for (char32_t codePoint : codePoints)
        Unicode::appendUTF8(text, codePoint);
}

// A stream of about streamBytes made of pieces until it is long enough.
template <typename Piece>
std::string streamOf(Piece piece)
{
    std::mt19937 random(26);
    std::string text;
    while (text.size() < streamBytes)
        piece(text, random);
    return text;
}

void feedStream(benchmark::State& state, const std::string& text, std::string_view setup = {}, int historyLimit = 0)
{
    Terminal terminal;
    if (historyLimit > 0)
        terminal.scrollbackLimit = historyLimit;
    resize(terminal, benchRows, benchColumns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
           Modes::ResizeUrgency::complete);
    VT::processBytes(&terminal, setup);
    // Line feeds at the bottom of the full screen are deferred, as the session runtime sets it up.
    terminal.scrollLaneEnabled = 1;
    terminal.bandLaneEnabled = 1;
    for (auto _ : state) {
        for (std::size_t at = 0; at < text.size(); at += VT::maximumBytesPerCall) {
            const std::size_t length = std::min<std::size_t>(VT::maximumBytesPerCall, text.size() - at);
            VT::processBytes(&terminal, std::string_view(text).substr(at, length));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Lines of printable ASCII of varied lengths, as a build log or a cat of source code gives them.
const std::string& plainASCIILines()
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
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
    return text;
}

// Every line that leaves the top of the primary screen goes into history.
void BM_PipelinePlainASCIILines(benchmark::State& state)
{
    feedStream(state, plainASCIILines());
}
BENCHMARK(BM_PipelinePlainASCIILines);

// The same lines on the alternate screen, whose scrolled-off lines are dropped: the pipeline
// without the history's cost.
void BM_PipelinePlainASCIILinesAlternateScreen(benchmark::State& state)
{
    feedStream(state, plainASCIILines(), "\x1b[?1049h");
}
BENCHMARK(BM_PipelinePlainASCIILinesAlternateScreen);

// Every cell with its own SGR: a 256-colour foreground and background, bold, italic and underline.
void BM_PipelineDenseSGRCells(benchmark::State& state)
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        for (int column = 0; column < benchColumns; ++column) {
            out += "\x1b[1;3;4;38;5;" + std::to_string(random() % 256) + ";48;5;" + std::to_string(random() % 256) + "m";
            out += static_cast<char>('!' + random() % 94);
        }
        out += "\x1b[0m\r\n";
    });
    feedStream(state, text);
}
BENCHMARK(BM_PipelineDenseSGRCells);

// Every cell after its own short SGR, of the forms programs write most: a 256-colour or direct
// foreground or background, a basic or bright colour, attributes set or cleared, a reset.
void BM_PipelineDenseShortSGRCells(benchmark::State& state)
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        for (int column = 0; column < benchColumns; ++column) {
            switch (random() % 9) {
            case 0: out += "\x1b[38;5;" + std::to_string(random() % 256) + "m"; break;
            case 1: out += "\x1b[48;5;" + std::to_string(random() % 256) + "m"; break;
            case 2: out += "\x1b[1;4m"; break;
            case 3: out += "\x1b[22;24m"; break;
            case 4: out += "\x1b[3" + std::to_string(random() % 8) + "m"; break;
            case 5: out += "\x1b[9" + std::to_string(random() % 8) + "m"; break;
            case 6:
                out += "\x1b[38;2;" + std::to_string(random() % 256) + ';' + std::to_string(random() % 256) + ';'
                       + std::to_string(random() % 256) + "m";
                break;
            case 7: out += "\x1b[0m"; break;
            default: out += "\x1b[m"; break;
            }
            out += static_cast<char>('!' + random() % 94);
        }
        out += "\x1b[0m\r\n";
    });
    feedStream(state, text);
}
BENCHMARK(BM_PipelineDenseShortSGRCells);

// Lines of Han, kana and Hangul, now and then a space between words.
void BM_PipelineCJKText(benchmark::State& state)
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        for (int i = 0; i < 90; ++i) {
            const std::uint32_t base = random() % 8 == 0 ? 0xAC00 : random() % 4 == 0 ? 0x3041 : 0x4E00;
            Unicode::appendUTF8(out, base + random() % 80);
            if (random() % 16 == 0)
                out += ' ';
        }
        out += "\r\n";
    });
    feedStream(state, text);
}
BENCHMARK(BM_PipelineCJKText);

// Lines of about 60 characters mixing Latin with accents (precomposed and with combining marks), Greek,
// Cyrillic, Han, kana, Hangul and emoji (single, with skin tones, ZWJ families).
const std::string& mixedUnicodeLines()
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        static const std::u32string_view pieces[] = {
            U"Gr\u00FC\u00DFe aus K\u00F6ln ", U"caf\u00E9 na\u00EFve r\u00E9sum\u00E9 ",
            U"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 ",
            U"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440 ",
            U"\u6F22\u5B57\u304B\u306A\u6DF7\u3058\u308A ", U"\uD55C\uAD6D\uC5B4 \u65E5\u672C\u8A9E ",
            U"\U0001F600 \U0001F44D\U0001F3FD ", U"\U0001F468\u200D\U0001F469\u200D\U0001F467 ",
            U"e\u0301a\u0300o\u0302u\u0308 ", U"plain words ",
        };
        std::size_t characters = 0;
        const std::size_t length = 50 + random() % 21;
        while (characters < length) {
            const std::u32string_view piece = pieces[random() % std::size(pieces)];
            append(out, piece);
            characters += piece.size();
        }
        out += "\r\n";
    });
    return text;
}

// The mixed lines scrolling into a history of 10,000 lines.
void BM_PipelineMixedUnicodeLines(benchmark::State& state)
{
    feedStream(state, mixedUnicodeLines(), {}, 10'000);
}
BENCHMARK(BM_PipelineMixedUnicodeLines);

// The same lines on the alternate screen, whose scrolled-off lines are dropped: the difference from
// the row above is what history's row encoding costs.
void BM_PipelineMixedUnicodeLinesAlternateScreen(benchmark::State& state)
{
    feedStream(state, mixedUnicodeLines(), "\x1b[?1049h");
}
BENCHMARK(BM_PipelineMixedUnicodeLinesAlternateScreen);

// Lines of 30 to 90 wide characters (Han, kana, Hangul, full-width punctuation), scrolling into a
// history of 10,000 lines.
void BM_PipelineCJKLines(benchmark::State& state)
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        const int length = 30 + static_cast<int>(random() % 61);
        for (int i = 0; i < length; ++i) {
            const std::uint32_t pick = random() % 16;
            const std::uint32_t codePoint = pick == 0   ? 0x3001 + random() % 2
                                            : pick < 3  ? 0xAC00 + random() % 2000
                                            : pick < 6  ? 0x3041 + random() % 80
                                                        : 0x4E00 + random() % 4000;
            Unicode::appendUTF8(out, codePoint);
        }
        out += "\r\n";
    });
    feedStream(state, text, {}, 10'000);
}
BENCHMARK(BM_PipelineCJKLines);

// Lines of emoji between words: single ones, skin tones, ZWJ families and variation selectors.
void BM_PipelineEmojiText(benchmark::State& state)
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        static const std::u32string emoji[] = {U"\U0001F600", U"\U0001F44D\U0001F3FD", U"\u2764\uFE0F",
                                               U"\U0001F468\u200D\U0001F469\u200D\U0001F467", U"\U0001F680\U0001F525"};
        static constexpr const char* words[] = {"ok", "ship it", "nice", "lgtm", "done"};
        for (int i = 0; i < 24; ++i) {
            out += words[random() % std::size(words)];
            out += ' ';
            append(out, emoji[random() % std::size(emoji)]);
            out += ' ';
        }
        out += "\r\n";
    });
    feedStream(state, text);
}
BENCHMARK(BM_PipelineEmojiText);

// A scrolling region below a fixed header, as a pager or a chat client sets one: each line feed at
// its bottom scrolls rows 5 to 45.
void BM_PipelineScrollingRegion(benchmark::State& state)
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        if (out.empty())
            out += "\x1b[5;45r\x1b[45;1H";
        const std::size_t length = 10 + random() % 120;
        for (std::size_t i = 0; i < length; ++i)
            out += static_cast<char>('a' + random() % 26);
        out += "\r\n";
    });
    feedStream(state, text);
}
BENCHMARK(BM_PipelineScrollingRegion);

// A full-screen program redrawing: cursor positioning, a colour and a short word at each place.
void BM_PipelineCursorMotion(benchmark::State& state)
{
    static const std::string text = streamOf([](std::string& out, std::mt19937& random) {
        out += "\x1b[" + std::to_string(1 + random() % benchRows) + ';' + std::to_string(1 + random() % benchColumns) + 'H';
        if (random() % 4 == 0)
            out += "\x1b[3" + std::to_string(random() % 8) + 'm';
        const std::size_t length = 1 + random() % 12;
        for (std::size_t i = 0; i < length; ++i)
            out += static_cast<char>('a' + random() % 26);
    });
    feedStream(state, text);
}
BENCHMARK(BM_PipelineCursorMotion);

} // namespace
