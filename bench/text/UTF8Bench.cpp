/*
 * Compares ways of decoding UTF-8 (in bulk, in runs with a per-byte fallback, and byte by byte)
 * and also times validation and repair. All but the repair benchmark run over five sample texts.
 * The benchmark's argument picks both the text and its label, so the two arrays and the DenseRange
 * limits have to be kept in step. The samples are built once, on first use, and shared by all
 * later runs.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codec/FastUTF8.h"
#include "text/UTF8.h"

using namespace Halcyrune;

namespace {

// Only whole pieces are appended, so no multi-byte character is cut and the result may be a little
// longer than size: the 22-byte Cyrillic piece is repeated 2,979 times, giving 65,538 bytes for
// 65,536. The piece must not be empty, or the loop would never end.
std::string repeatTo(const std::string& piece, std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += piece;
    return text;
}

constexpr std::size_t sampleSize = 64 * 1024;

// The index is not checked, so kind must be 0 to 4.
const std::string& sample(int kind)
{
    static const std::string samples[] = {
        repeatTo("int main(int argc, char** argv) { return printf(\"%d\\n\", argc); } // plain ASCII source\n",
                 sampleSize),
        repeatTo("The build \xE6\x88\x90\xE5\x8A\x9F\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F: caf\xC3\xA9 "
                 "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
                 "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9\n",
                 sampleSize),
        repeatTo("\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE2\x9D\xA4\xEF\xB8\x8F"
                 "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\xF0\x9F\x9A\x80\xF0\x9F\x94\xA5",
                 sampleSize),
        repeatTo("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
                 "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE2\x94\x80\xE2\x94\x82",
                 sampleSize),
        repeatTo("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD1\x8E", sampleSize),
    };
    return samples[kind];
}

const char* sampleName(int kind)
{
    static const char* names[] = {"ascii", "latin_cjk", "emoji", "cjk_only", "cyrillic_only"};
    return names[kind];
}

void BM_ConvertToUTF32(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    // A code point takes at least one byte of UTF-8, so one element per input byte is enough; pure
    // ASCII uses them all.
    std::vector<std::uint32_t> out(text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec::FastUTF8::convertToUTF32(text.data(), text.size(), out.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(sampleName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ConvertToUTF32)->DenseRange(0, 4);

void BM_Validate(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec::FastUTF8::validate(text.data(), text.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(sampleName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Validate)->DenseRange(0, 4);

// The print path's shape: ASCII bytes are taken directly, runs of other bytes go through utf8DecodeRun, and
// anything it stops at is fed to the per-byte decoder.
void BM_PrintPathDecode(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    // Room for 1,024 code points a call. A longer run, such as the CJK sample, which has no ASCII
    // in it, is taken in several calls, each going on from where the last one stopped.
    std::vector<std::uint32_t> out(1024);
    for (auto _ : state) {
        std::size_t at = 0;
        std::uint64_t sum = 0;
        Unicode::UTF8Decoder decoder;
        while (at < text.size()) {
            const auto byte = static_cast<std::uint8_t>(text[at]);
            if (byte < 0x80) {
                sum += byte;
                ++at;
                continue;
            }
            int consumed = 0;
            const int count = Unicode::utf8DecodeRun(std::span(text).subspan(at), out, consumed);
            // No progress was made, so a single byte goes to the per-byte decoder. Stepping over
            // that byte is what keeps the loop from trying the same place for ever.
            if (consumed == 0) {
                std::uint32_t cp = 0;
                Unicode::utf8Feed(decoder, byte, cp);
                sum += cp;
                ++at;
                continue;
            }
            // Only the last code point of the run is added, which is enough to make the output
            // count as used. This relies on count being at least 1 whenever bytes were consumed.
            sum += out[static_cast<std::size_t>(count) - 1];
            at += static_cast<std::size_t>(consumed);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(sampleName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PrintPathDecode)->DenseRange(0, 4);

void BM_FeedPerByte(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh decoder for each pass, so no partial character is carried over from the one
        // before.
        Unicode::UTF8Decoder decoder;
        std::uint64_t sum = 0;
        for (char c : text) {
            std::uint32_t cp = 0;
            // A character of several bytes needs several calls, and cp is added only for a call
            // that returns 1. The two bytes of an accented e, for instance, are fed one after the
            // other.
            if (Unicode::utf8Feed(decoder, static_cast<std::uint8_t>(c), cp) == 1)
                sum += cp;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(sampleName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_FeedPerByte)->DenseRange(0, 4);

void BM_RepairValidText(benchmark::State& state)
{
    // A copy, so the shared sample stays unchanged whatever repairUTF8 does with its argument.
    // Sample 1 mixes ASCII with valid two-byte and three-byte characters, so this times text with
    // nothing to repair.
    std::string text = sample(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Unicode::repairUTF8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RepairValidText);

} // namespace
