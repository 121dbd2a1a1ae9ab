#include "media/Tektronix.h"
#include "vt/TerminalFuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

// What a program sends in Tektronix 4014 mode (after CSI ? 38 h), read at once: alpha text, vectors,
// point and incremental plots, escapes, graphic input and form feeds. The input is cut at 0xFF bytes
// into reads; after each read the page lists must stay within their capacity and hold only primitives
// the renderer knows, and a crosshair waiting for graphic input is answered with a point taken from
// the read. Seeds in corpus/TektronixFuzz.
namespace {

using namespace Halcyrune;

const VT::Services& tektronixServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        Tek::installServices(filled);
        return filled;
    }();
    return table;
}

bool sane(const Tek::Primitive* primitives, std::int32_t count)
{
    if (count < 0 || count > Tek::pageCapacity)
        return false;
    for (std::int32_t i = 0; i < count; ++i) {
        const Tek::Primitive& p = primitives[i];
        if (p.kind > Tek::PrimitiveKind::character || p.lineStyle > 4 || p.charSize > 3)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Testing::TestTerminal& t = Testing::reusedFuzzTerminal(24, 80, &tektronixServices());
    // The reset between inputs drops the Tektronix state with its 128 KiB of page lists, and making
    // them again for every input cost more than reading it: the last input's state is kept aside and
    // given back set as new.
    static decltype(t->tek) kept;
    if (!t->tek)
        t->tek = std::move(kept);
    if (t->tek)
        Tek::tekInit(*t->tek);
    t.feed("\x1b[?38h");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\xff', start), input.size());
        const std::string_view piece = input.substr(start, end - start);
        start = end + 1;
        t.feed(piece);
        if (!sane(Tek::tekPrimitives(*t), Tek::tekPrimitiveCount(*t))
            || !sane(Tek::tekDisplayPrimitives(*t), Tek::tekDisplayCount(*t))) {
            std::fprintf(stderr, "a page list holds what the renderer cannot draw\n");
            std::abort();
        }
        if (Tek::tekGINActive(*t) && !piece.empty()) {
            const Tek::DevicePoint point {std::int16_t(std::uint8_t(piece[0]) * 16), std::int16_t(piece.size() % 3120)};
            Tek::tekGINReport(*t, piece[0], point);
        }
    }
    t.replies();
    kept = std::move(t->tek);
    return 0;
}
