/*
 * Times clipboard writes from the terminal's byte stream through to a client, beside the bare
 * base64 decode of the same text. Both benchmarks count base64 characters, not decoded bytes, so
 * their rates compare directly. The client must be installed before the stream is fed, and its
 * running total is checked once the loop ends.
 */
#include <benchmark/benchmark.h>

#include "codec/Base64.h"
#include "osc/Dispatch.h"
#include "vt/BytePipeline.h"
#include "vt/Clients.h"
#include "vt/Terminal.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace Halcyrune;

namespace {

// This and chunkSize are multiples of 4, so the text needs no padding and each chunk holds whole
// base64 groups: 16,384 characters stand for 12,288 bytes.
constexpr std::size_t textSize = 1048576; // base64 characters
constexpr std::size_t chunkSize = 16384;

// Adds up the sizes of plain writes and keeps none of the bytes. Reads are answered with -1 or
// false, as the stream asks for none.
class CountingClipboard final : public ClipboardClient {
public:
    void writeClipboardItems(ClipboardBuffer, std::span<const ClipboardItem>) override {}
    std::int32_t readClipboardTypes(ClipboardBuffer, std::span<char>) override { return -1; }
    std::int32_t readClipboardItem(ClipboardBuffer, std::string_view, std::span<char>) override { return -1; }
    void writeClipboard(ClipboardBuffer, std::span<const char> bytes) override { written += bytes.size(); }
    std::int32_t readClipboard(ClipboardBuffer, std::span<char>) override { return -1; }
    void provideClipboardReadBytes(ClipboardBuffer, std::span<const char>) override {}
    void provideClipboardReadItems(ClipboardBuffer, std::span<const ClipboardItem>) override {}
    bool requiresAsynchronousClipboardRead() override { return false; }
    bool requestClipboardRead(ClipboardBuffer, std::string_view, ClipboardReadConfirmation) override { return false; }

    std::size_t written = 0;
};

std::string sampleBase64()
{
    std::vector<std::uint8_t> bytes(textSize / 4 * 3);
    // The product is taken before the shift, and the cast keeps the low eight bits of the result:
    // index 0 gives 0, index 1 gives 187. The text is therefore varied yet the same in every run.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    std::string text(textSize, '\0');
    Codec::base64Encode(bytes, text);
    return text;
}

// 1 MiB of base64 as 64 chunked OSC 52 writes of 16 KiB, fed as a program would send them.
void Osc52ChunkedWrite(benchmark::State& state)
{
    const std::string text = sampleBase64();
    std::string stream;
    for (std::size_t at = 0; at < text.size(); at += chunkSize) {
        stream += "\x1b]52;c;";
        stream.append(text, at, chunkSize);
        // The first 63 sequences end in '!' after their base64. The last one, where at + chunkSize
        // reaches 1,048,576, goes without.
        if (at + chunkSize < text.size())
            stream += '!';
        stream += "\x1b\\";
    }
    CountingClipboard clipboard;
    Terminal terminal;
    VT::useServices(terminal, OSC::services());
    installClient(terminal, &clipboard);
    for (auto _ : state)
        VT::processBytes(&terminal, stream);
    // The client counts across all iterations, so each must have delivered 786,432 bytes. Without
    // this check, dropped chunks would pass for a faster run.
    if (clipboard.written != static_cast<std::size_t>(state.iterations()) * (textSize / 4 * 3))
        state.SkipWithError("the writes did not arrive whole");
    // The terminal lets go of the client before either is destroyed. The cast carries the client's
    // type, which a bare nullptr lacks.
    installClient(terminal, static_cast<ClipboardClient*>(nullptr));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(textSize));
}
BENCHMARK(Osc52ChunkedWrite);

// The codec's decode of the same text alone: the floor of the write above.
void Base64DecodeAlone(benchmark::State& state)
{
    const std::string text = sampleBase64();
    // Sized once for the exact decoded length, so the loop times no allocation of the output.
    std::vector<std::uint8_t> output(textSize / 4 * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec::base64Decode(text, output));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(textSize));
}
BENCHMARK(Base64DecodeAlone);

} // namespace
