#pragma once

// The one entry point for arbitrary host output: the libFuzzer target and the fixed-count test in
// the normal suite both feed their inputs through here.

#include "screen/HistoryClearing.h"
#include "vt/Lifecycle.h"
#include "vt/TestTerminal.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Halcyrune::Testing {

// Brings a terminal that took an earlier input back to a new terminal's state at the given size: a
// hard reset (which drops the history and all state the host set but the few settings a reset
// keeps), those settings as a new terminal has them, and no replies or events left.
inline void resetForNextInput(TestTerminal& t, int rows, int columns)
{
    static const std::unique_ptr<Terminal> pristine = std::make_unique<Terminal>();
    hardReset(*t);
    dropScrollback(&*t);
    resize(*t, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain, Modes::ResizeUrgency::complete);
    t->utf8Mode = pristine->utf8Mode;
    t->windowFocused = pristine->windowFocused;
    t->passwordDetect = pristine->passwordDetect;
    t->windowFacts = pristine->windowFacts;
    t->permissions = pristine->permissions;
    t->sequenceGate = pristine->sequenceGate;
    t->clipboardPolicy = pristine->clipboardPolicy;
    t->allowMouseOps = pristine->allowMouseOps;
    t->allowPasteControls = pristine->allowPasteControls;
    t->ambiguousWidth = pristine->ambiguousWidth;
    t->scrollLaneEnabled = pristine->scrollLaneEnabled;
    t->bandLaneEnabled = pristine->bandLaneEnabled;
    t->invalidUTF8Policy = pristine->invalidUTF8Policy;
    t->parser.emulation = pristine->parser.emulation;
    Unicode::encReset(t->inputDecoder, pristine->inputDecoder.encoding);
    t.replies();
    t.log.clear();
}

// The one terminal every input of a process goes to: building a terminal costs far more than most
// inputs, so it is made once and reset between inputs. The services (which must outlive it) are those
// of its first input.
inline TestTerminal& reusedFuzzTerminal(int rows, int columns, const VT::Services* services = nullptr)
{
    static std::unique_ptr<TestTerminal> terminal;
    if (!terminal)
        terminal = services ? std::make_unique<TestTerminal>(*services, rows, columns)
                            : std::make_unique<TestTerminal>(rows, columns);
    else
        resetForNextInput(*terminal, rows, columns);
    return *terminal;
}

// The first two bytes choose the terminal (size, input encoding, VT52 or a legacy emulation, origin,
// invalid-UTF-8 policy) and how the rest is split into reads; the rest is the host's output. A fuzz target
// may give the terminal the services of the components above the core.
inline void feedFuzzInput(std::span<const std::uint8_t> input, const VT::Services* services = nullptr)
{
    if (input.size() < 2)
        return;
    const std::uint8_t setup = input[0];
    const std::uint8_t split = input[1];
    input = input.subspan(2);

    static constexpr int sizes[4][2] = {{24, 80}, {3, 5}, {12, 132}, {2, 240}};
    // Every input encoding; UTF-8 and the first legacy ones come up most often.
    static constexpr Unicode::Encoding encodings[10] = {
        Unicode::Encoding::UTF8,     Unicode::Encoding::Latin1,      Unicode::Encoding::ShiftJIS,
        Unicode::Encoding::GB18030,  Unicode::Encoding::KOI8R,       Unicode::Encoding::Windows1252,
        Unicode::Encoding::EUCJP,    Unicode::Encoding::CP949,       Unicode::Encoding::Big5,
        Unicode::Encoding::ISO8859_15};
    TestTerminal& t = reusedFuzzTerminal(sizes[setup & 3][0], sizes[setup & 3][1], services);
    const int encoding = (((setup >> 2) & 3) + 4 * ((split >> 6) & 3)) % 10;
    Unicode::encReset(t->inputDecoder, encodings[encoding]);
    if (setup & 0x10) {
        t->vt52Mode = 1;
        t->parser.parserState = VT::Parser::State::VT52Ground;
    }
    t->parser.emulation = (setup & 0x60) == 0x60 ? static_cast<VT::Emulation>(3 + split % 5) : VT::Emulation::vt;
    t->capabilityOrigin = setup & 0x40 ? static_cast<std::uint8_t>(CapabilityOrigin::childProgram) : 0;
    t->invalidUTF8Policy = setup & 0x80 ? static_cast<Unicode::InvalidUTF8Policy>(split % 3)
                                        : Unicode::InvalidUTF8Policy::Replacement;

    const std::size_t chunk = split == 0 ? input.size() : 1 + split % 97;
    const auto* bytes = reinterpret_cast<const char*>(input.data());
    for (std::size_t offset = 0; offset < input.size(); offset += chunk)
        t.feed(std::string_view(bytes + offset, std::min(chunk, input.size() - offset)));
    t.replies();
    t.rowText(t->rows - 1);
}

} // namespace Halcyrune::Testing
