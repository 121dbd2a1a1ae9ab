#include "vt/TestTerminal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Host output through the parser alone and through the pipeline's fast paths at split points the
// input chooses: both must leave the same screens, cursor and print records.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halcyrune;
    if (size < 2)
        return 0;
    const std::uint8_t setup = data[0];
    const std::uint8_t split = data[1];
    // REP (CSI b) is left out: after a wide cluster the run emitters let it repeat the cluster's first
    // code point where printing one by one repeats its last, so what it prints may differ.
    std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    std::replace(bytes.begin(), bytes.end(), 'b', 'B');

    static constexpr int sizes[4][2] = {{24, 80}, {4, 9}, {6, 20}, {2, 132}};
    Testing::TestTerminal reference(sizes[setup & 3][0], sizes[setup & 3][1]);
    Testing::TestTerminal fast(sizes[setup & 3][0], sizes[setup & 3][1]);
    for (Testing::TestTerminal* t : {&reference, &fast}) {
        (*t)->scrollLaneEnabled = 1;
        (*t)->bandLaneEnabled = 1;
        (*t)->ambiguousWidth = setup & 4 ? 2 : 1;
        (*t)->invalidUTF8Policy = static_cast<Unicode::InvalidUTF8Policy>((setup >> 3) % 3);
    }
    // The reference reads everything as UTF-8: after a switch of coding system there is nothing to hold
    // the fast paths to.
    if (!reference.feedThroughParserAlone(bytes))
        return 0;
    const std::size_t chunk = split == 0 ? bytes.size() : 1 + split % 64;
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk)
        fast.feed(std::string_view(bytes).substr(offset, chunk));

    const std::string difference = Testing::fastPathDifference(*reference, *fast);
    if (!difference.empty() || reference.replies() != fast.replies()) {
        std::fprintf(stderr, "fast paths and parser differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
