/*
 * Sends whole Kitty graphics escape sequences through VT::processBytes into a terminal with no
 * window, so the time covers all that the call does with them. Each benchmark builds its bytes and
 * its terminal before the timed loop and reuses both, so image 1 is transmitted again in each
 * iteration. After the loop it checks image slot 0 and reports an error if the picture is not
 * there, since a refused transmission would otherwise pass for a quick one. The PNG benchmark also
 * runs ImageMagick's convert, first to make its picture and then for a time to compare with.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "media/ImageStore.h"
#include "media/MediaServices.h"
#include "vt/BytePipeline.h"
#include "vt/Replies.h"
#include "vt/Resize.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

// Kitty graphics transmissions as a client sends them: a 1920 x 1080 RGBA picture in 4,096-byte chunks,
// measured from the first chunk to the stored pixels, and a 1920 x 1080 RGB PNG from ImageMagick stored,
// with ImageMagick's own decoding of that PNG beside it (the counter convert_ms).

namespace {

namespace VT = Halcyrune::VT;

const VT::Services& kittyBenchServices()
{
    // The table is filled once, on the first call, and being static it stays valid for any
    // terminal that refers to it.
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        Halcyrune::Image::installServices(filled);
        return filled;
    }();
    return table;
}

std::unique_ptr<Halcyrune::Terminal> kittyBenchTerminal()
{
    auto terminal = std::make_unique<Halcyrune::Terminal>();
    VT::useServices(*terminal, kittyBenchServices());
    Halcyrune::resize(*terminal, 50, 200, Halcyrune::Modes::ReflowMode::keepLines, Halcyrune::Modes::AnchorMode::plain,
        Halcyrune::Modes::ResizeUrgency::complete);
    return terminal;
}

std::string base64Text(const std::vector<std::uint8_t>& bytes)
{
    // Each started group of three bytes becomes four characters: the 8,294,400 bytes of the RGBA
    // picture give 11,059,200.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const auto encoded = Halcyrune::Codec::base64Encode(bytes, std::span(text.data(), text.size()));
    // A failed encoding gives an empty string, from which chunkedCommands makes no command at all.
    return encoded ? std::string(encoded->data(), encoded->size()) : std::string();
}

// The commands of one transmission, the first carrying the keys, each with at most 4,096 bytes of text.
std::string chunkedCommands(const std::string& control, const std::string& payload)
{
    std::string bytes;
    for (std::size_t at = 0; at < payload.size(); at += 4096) {
        // With >= a payload that is an exact multiple of 4,096 still ends in m=0: the RGBA picture
        // makes 2,700 full chunks, the last starting at 11,055,104.
        const bool last = at + 4096 >= payload.size();
        bytes += "\x1b_G";
        bytes += at == 0 ? control + "," : std::string();
        bytes += last ? "m=0;" : "m=1;";
        bytes.append(payload, at, 4096);
        bytes += "\x1b\\";
    }
    return bytes;
}

void drainReplies(Halcyrune::Terminal& terminal)
{
    char buffer[256];
    while (Halcyrune::drainOutput(&terminal, buffer) > 0) {
    }
}

void KittyChunkedRGBA(benchmark::State& state)
{
    std::vector<std::uint8_t> pixels(std::size_t(1920) * 1080 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    // q=2 asks for no replies, so this loop has nothing to drain, unlike the PNG one.
    const std::string bytes = chunkedCommands("a=t,f=32,s=1920,v=1080,i=1,q=2", base64Text(pixels));
    auto terminal = kittyBenchTerminal();
    for (auto _ : state) {
        VT::processBytes(terminal.get(), bytes);
        benchmark::DoNotOptimize(terminal->imageSlots[0].pixels);
    }
    if (terminal->imageSlots[0].used != 1 || terminal->imageSlots[0].byteCount != pixels.size())
        state.SkipWithError("the picture was not stored");
    // Counts the bytes sent, base64 and framing included, so the rate is about a third above that
    // of the pixels.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

std::vector<std::uint8_t> plasmaPNG()
{
    std::vector<std::uint8_t> png;
    // The fixed seed repeats the same picture, and PNG24 keeps it RGB without alpha. popen
    // succeeds even when the shell finds no convert; the result is then empty, which the caller
    // tests.
    FILE* pipe = popen("convert -size 1920x1080 -seed 7 plasma: -depth 8 PNG24:- 2>/dev/null", "r");
    if (!pipe)
        return png;
    std::uint8_t chunk[65536];
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        png.insert(png.end(), chunk, chunk + read);
    pclose(pipe);
    return png;
}

// ImageMagick's decoding of the same file to raw RGB, a process start included, in milliseconds.
double convertDecodeMilliseconds(const std::vector<std::uint8_t>& png)
{
    char path[] = "/tmp/halcyrune-kitty-bench-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0)
        return -1;
    FILE* file = fdopen(descriptor, "wb");
    std::fwrite(png.data(), 1, png.size(), file);
    std::fclose(file);
    const std::string command = std::string("convert png:") + path + " rgb:/dev/null";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            best = -1;
        const double taken = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Keeps the shortest of three runs; after one failure best stays at -1, whatever later
        // runs take.
        if (best >= 0)
            best = std::min(best, taken);
    }
    std::remove(path);
    return best;
}

void KittyPNGStored(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; the
    // static makes the picture only once.
    static const std::vector<std::uint8_t> png = plasmaPNG();
    if (png.empty()) {
        state.SkipWithError("ImageMagick's convert is missing");
        return;
    }
    const std::string bytes = "\x1b_Ga=t,f=100,i=1;" + base64Text(png) + "\x1b\\";
    auto terminal = kittyBenchTerminal();
    for (auto _ : state) {
        VT::processBytes(terminal.get(), bytes);
        drainReplies(*terminal);
    }
    // The command says f=100, so 24 here shows that the slot no longer describes a PNG.
    if (terminal->imageSlots[0].used != 1 || terminal->imageSlots[0].format != 24)
        state.SkipWithError("the picture was not stored");
    state.counters["png_bytes"] = double(png.size());
    state.counters["convert_ms"] = convertDecodeMilliseconds(png);
}

} // namespace

BENCHMARK(KittyChunkedRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(KittyPNGStored)->Unit(benchmark::kMillisecond);
