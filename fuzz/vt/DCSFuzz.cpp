#include "media/MediaServices.h"
#include "osc/Dispatch.h"
#include "vt/TerminalFuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Device control strings, each handler reached at once: the first byte picks the introducer (DECRQSS,
// XTGETTCAP, DECUDK, DECDLD, DECRSPS, sixel, sample uploads, tmux passthrough, ...) and how the string
// ends; the rest is its body. The cursor must stay on the screen. Seeds in corpus/DCSFuzz.
namespace {

using namespace Halcyrune;

const VT::Services& allServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        OSC::installServices(filled);
        Image::installServices(filled);
        return filled;
    }();
    return table;
}

constexpr const char* introducers[] = {"$q", "+q", "+p", "+Q", "1$t", "2$t", "1$p", "!u", "0;1|", "1;1{",
    "0;0;1;10;1;2;12;0{ @", "q", "0;1;0q\"1;1;9;9", "1+s", "+s", "tmux;", "1000p", "", "$", "2;1$q"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Testing::TestTerminal& t = Testing::reusedFuzzTerminal(24, 80, &allServices());
    const std::uint8_t setup = data[0];
    std::string bytes = "\x1bP";
    bytes += introducers[(setup & 31) % std::size(introducers)];
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    // ST, BEL (not a terminator here), C1 ST, or nothing: the string is then ended by CAN.
    static constexpr const char* endings[] = {"\x1b\\", "\a\x1b\\", "\x9c", "\x18"};
    bytes += endings[(setup >> 5) & 3];
    t.feed(bytes);
    t.replies();
    if (t.cursorRow() < 0 || t.cursorRow() >= t->rows || t.cursorColumn() < 0 || t.cursorColumn() >= t->columns) {
        std::fprintf(stderr, "after a DCS string the cursor is off the screen\n");
        std::abort();
    }
    return 0;
}
