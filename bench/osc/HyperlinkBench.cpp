#include <benchmark/benchmark.h>

#include "osc/Dispatch.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <cstdio>
#include <string>

using namespace Halcyrune;

namespace {

constexpr int nameCount = 8192;

// A listing of 20-byte names, four to a line, each inside an OSC 8 link to a URI of its own (as
// `ls --hyperlink` writes), or the same names plain.
std::string listing(bool linked)
{
    std::string stream;
    char name[32];
    for (int i = 0; i < nameCount; ++i) {
        std::snprintf(name, sizeof name, "file-%010d.txt    ", i);
        if (linked) {
            stream += "\x1b]8;;file://host/home/user/project/";
            stream.append(name, 20 - 4);
            stream += "\x1b\\";
        }
        stream.append(name, 20);
        if (linked)
            stream += "\x1b]8;;\x1b\\";
        if (i % 4 == 3)
            stream += "\r\n";
    }
    return stream;
}

void feed(benchmark::State& state, const std::string& stream, std::size_t counted)
{
    Terminal terminal;
    VT::useServices(terminal, OSC::services());
    for (auto _ : state)
        VT::processBytes(&terminal, stream);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(counted));
}

// Every byte of the stream counts, the link sequences included.
void HyperlinkedListing(benchmark::State& state)
{
    const std::string stream = listing(true);
    feed(state, stream, stream.size());
}
BENCHMARK(HyperlinkedListing);

// The same names without links: the plain-text pipeline this is compared with.
void PlainListing(benchmark::State& state)
{
    const std::string stream = listing(false);
    feed(state, stream, stream.size());
}
BENCHMARK(PlainListing);

} // namespace
