/*
 * Measures the throughput of the Base64, zlib, SHA-256 and JSON code with Google Benchmark. Each
 * benchmark prepares its input before the timed loop, so that work stays out of the result.
 * DoNotOptimize keeps the compiler from discarding unused results, and SetBytesProcessed turns the
 * iteration count into bytes per second.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "codec/JSON.h"
#include "codec/SHA256.h"
#include "codec/Zlib.h"

namespace {

using namespace Halcyrune;

std::vector<std::uint8_t> sampleBytes(std::size_t size)
{
    // The fixed seed gives the same bytes on every run, which keeps results comparable.
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Terminal-like text: short repeated words and numbers, what reference images and dumps compress like.
std::vector<std::uint8_t> sampleText(std::size_t size)
{
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; text.size() < size; ++i)
        for (char c : "drwxr-xr-x 2 user user " + std::to_string(i * 7919 % 100000) + " Jan  1 file.txt\n")
            text.push_back(static_cast<std::uint8_t>(c));
    // Whole lines are appended until the size is reached or passed, so the last one is cut to fit.
    text.resize(size);
    return text;
}

void Base64Encode(benchmark::State& state)
{
    const auto input = sampleBytes(1 << 20);
    // Four characters for every started group of three bytes: 1048576 bytes make 349526 groups and
    // 1398104 characters.
    std::vector<char> output((input.size() + 2) / 3 * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec::base64Encode(input, output));
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(Base64Encode);

void Base64Decode(benchmark::State& state)
{
    const auto input = sampleBytes(1 << 20);
    std::string text((input.size() + 2) / 3 * 4, '\0');
    Codec::base64Encode(input, text);
    std::vector<std::uint8_t> output(input.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec::base64Decode(text, output));
    // Counts encoded characters, whereas Base64Encode counts raw bytes, so equal times would show
    // decoding about a third faster.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(Base64Decode);

void DeflateCompress(benchmark::State& state)
{
    const auto input = sampleText(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec::Zlib::compress(input));
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(DeflateCompress);

void InflateExact(benchmark::State& state)
{
    const auto input = sampleText(1 << 20);
    const auto stream = Codec::Zlib::compress(input);
    // Sized to the original length and reused by every pass, so its allocation is not timed.
    std::vector<std::uint8_t> output(input.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec::Zlib::inflateExact(stream, output));
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(InflateExact);

void SHA256(benchmark::State& state)
{
    const auto input = sampleBytes(1 << 20);
    std::array<std::uint8_t, 32> digest;
    for (auto _ : state) {
        // A fresh state for each pass makes every digest start from the beginning.
        Crypto::SHA256Detail::State hash;
        hash.update(input);
        // The length is passed in bits: 1048576 bytes are 8388608.
        hash.finalize(input.size() * 8, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(SHA256);

void JSONParseAndSerialize(benchmark::State& state)
{
    std::string text = "[";
    for (int i = 0; i < 2000; ++i)
        text += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                R"(,"method":"pane.read","params":{"rows":[1,2,3],"text":"caf\u00e9 \"quoted\""}})";
    text += "]";
    for (auto _ : state) {
        bool ok = false;
        const auto value = Codec::JSON::parse(text, ok);
        benchmark::DoNotOptimize(Codec::JSON::serialize(value));
    }
    // The input text is counted once per pass, although each pass both parses and serializes.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(JSONParseAndSerialize);

} // namespace
