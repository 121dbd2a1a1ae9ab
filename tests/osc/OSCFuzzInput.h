#pragma once

// The one entry point for arbitrary host output to a terminal whose OSC strings go through the
// dispatcher: the libFuzzer target and the fixed-count test in the suite both feed through here.

#include "osc/ClipboardTerminal.h"

#include "osc/Dispatch.h"
#include "vt/Lifecycle.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune::Testing {

// The first byte chooses the gate, the permissions, the origin and the read size; the rest is the
// host's output.
inline void feedOSCFuzzInput(std::span<const std::uint8_t> input)
{
    if (input.empty())
        return;
    const std::uint8_t setup = input[0];
    input = input.subspan(1);

    static constexpr OSC::SequenceGateTexts gates[4] = {
        {},
        {.oscAllow = "0 2 60 61 62 776", .dcsAllow = "decrqss", .apcAllow = "G"},
        {.oscDeny = "0 1 2 7402", .dcsDeny = "sixel tmux", .apcDeny = "G"},
        {.oscDeny = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,"
                    "37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65"},
    };
    ClipboardTerminal t(setup & 0x80 ? 3 : 24, setup & 0x80 ? 7 : 80);
    // Clipboard reads find something to answer; odd inputs are allowed to read it.
    t.clipboard.contents[0] = "clipboard text";
    t.clipboard.types = "text/plain text/html";
    t.clipboard.items["text/plain"] = "plain";
    if (input.size() % 2 == 1)
        t.readPolicy(VT::ClipboardReadPolicy::allow);
    if ((setup & 3) == 3) {
        static const VT::SequenceGate overflowed = [] {
            // The warning this gate prints once is expected; it is no finding.
            return OSC::buildSequenceGate(gates[3]);
        }();
        t->sequenceGate = overflowed;
    } else {
        t->sequenceGate = OSC::buildSequenceGate(gates[setup & 3]);
    }
    if (setup & 4) {
        t->permissions = {.allowTitleOps = false, .allowFontOps = false, .allowColorOps = false, .allowWindowOps = false, .allowTcapOps = false};
        t->allowMouseOps = false;
    }
    if (setup & 8)
        t->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
    if (setup & 0x10)
        publishPixelGeometry(*t, {.cellWidth = 9, .cellHeight = 19, .textAreaWidth = 700, .textAreaHeight = 500});

    const std::size_t chunk = (setup & 0x60) == 0 ? input.size() : 1 + ((setup >> 5) & 3) * 7;
    const auto* bytes = reinterpret_cast<const char*>(input.data());
    for (std::size_t offset = 0; offset < input.size(); offset += chunk)
        t.feed(std::string_view(bytes + offset, std::min(chunk, input.size() - offset)));
    t.replies();
}

} // namespace Halcyrune::Testing
