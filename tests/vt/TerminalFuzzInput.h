#pragma once

// The one entry point for arbitrary host output: the libFuzzer target and the fixed-count test in
// the normal suite both feed their inputs through here.

#include "vt/TestTerminal.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune::Testing {

// The first two bytes choose the terminal (size, input encoding, VT52 or a legacy emulation, origin,
// invalid-UTF-8 policy) and how the rest is split into reads; the rest is the host's output.
inline void feedFuzzInput(std::span<const std::uint8_t> input)
{
    if (input.size() < 2)
        return;
    const std::uint8_t setup = input[0];
    const std::uint8_t split = input[1];
    input = input.subspan(2);

    // Grids stay small enough that a terminal per input is cheap under the sanitizers.
    static constexpr int sizes[4][2] = {{24, 80}, {3, 5}, {12, 132}, {2, 240}};
    // Every input encoding; UTF-8 and the first legacy ones come up most often.
    static constexpr Unicode::Encoding encodings[10] = {
        Unicode::Encoding::UTF8,     Unicode::Encoding::Latin1,      Unicode::Encoding::ShiftJIS,
        Unicode::Encoding::GB18030,  Unicode::Encoding::KOI8R,       Unicode::Encoding::Windows1252,
        Unicode::Encoding::EUCJP,    Unicode::Encoding::CP949,       Unicode::Encoding::Big5,
        Unicode::Encoding::ISO8859_15};
    TestTerminal t(sizes[setup & 3][0], sizes[setup & 3][1]);
    const int encoding = (((setup >> 2) & 3) + 4 * ((split >> 6) & 3)) % 10;
    Unicode::encReset(t->inputDecoder, encodings[encoding]);
    if (setup & 0x10) {
        t->vt52Mode = 1;
        t->parser.parserState = VT::Parser::State::VT52Ground;
    }
    if ((setup & 0x60) == 0x60)
        t->parser.emulation = static_cast<VT::Emulation>(3 + split % 5);
    if (setup & 0x40)
        t->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
    if (setup & 0x80)
        t->invalidUTF8Policy = static_cast<Unicode::InvalidUTF8Policy>(split % 3);

    const std::size_t chunk = split == 0 ? input.size() : 1 + split % 97;
    const auto* bytes = reinterpret_cast<const char*>(input.data());
    for (std::size_t offset = 0; offset < input.size(); offset += chunk)
        t.feed(std::string_view(bytes + offset, std::min(chunk, input.size() - offset)));
    t.replies();
    t.rowText(t->rows - 1);
}

} // namespace Halcyrune::Testing
