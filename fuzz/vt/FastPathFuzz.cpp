#include "vt/TerminalFuzzInput.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The reference's state is written once and compared with each fed terminal's: after a long REP the
// text of every cell in the scrollback costs far more than the feeds that made it.
struct ReferenceState {
    std::string text;
    std::string repeat;
    std::string replies;
};

void failWhenDifferent(const ReferenceState& reference, Halcyrune::Testing::TestTerminal& fed, const char* how)
{
    const std::string text = Halcyrune::Testing::terminalStateText(*fed);
    std::string difference;
    if (text != reference.text)
        difference = Halcyrune::Testing::firstStateDifference(reference.text, text);
    else if (Halcyrune::Testing::repeatRecordText(*fed) != reference.repeat)
        difference = reference.repeat + " vs " + Halcyrune::Testing::repeatRecordText(*fed);
    if (!difference.empty() || reference.replies != fed.replies()) {
        std::fprintf(stderr, "parser and pipeline fed %s differ: %s\n", how, difference.c_str());
        std::abort();
    }
}

} // namespace

// Host output through the parser alone and through the pipeline read whole, one byte per read and
// cut at points the input chooses: all must leave the same screens, cursor and print records.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halcyrune;
    if (size < 3)
        return 0;
    const std::uint8_t setup = data[0];
    const std::uint8_t cuts = data[1];
    const std::uint8_t shortest = data[2];
    const std::string bytes(reinterpret_cast<const char*>(data + 3), size - 3);

    static constexpr int sizes[4][2] = {{24, 80}, {4, 9}, {6, 20}, {2, 132}};
    const int rows = sizes[setup & 3][0];
    const int columns = sizes[setup & 3][1];
    // Four terminals made once per process and reset between inputs: building them costs far more
    // than most inputs.
    static std::unique_ptr<Testing::TestTerminal> terminals[4];
    for (std::unique_ptr<Testing::TestTerminal>& t : terminals) {
        if (!t)
            t = std::make_unique<Testing::TestTerminal>(rows, columns);
        else
            Testing::resetForNextInput(*t, rows, columns);
    }
    Testing::TestTerminal& reference = *terminals[0];
    Testing::TestTerminal& whole = *terminals[1];
    Testing::TestTerminal& bytewise = *terminals[2];
    Testing::TestTerminal& split = *terminals[3];
    for (Testing::TestTerminal* t : {&reference, &whole, &bytewise, &split}) {
        (*t)->scrollLaneEnabled = 1;
        (*t)->bandLaneEnabled = 1;
        (*t)->ambiguousWidth = setup & 4 ? 2 : 1;
        (*t)->invalidUTF8Policy = static_cast<Unicode::InvalidUTF8Policy>((setup >> 3) % 3);
    }
    // The reference reads everything as UTF-8: after a switch of coding system there is nothing to hold
    // the pipeline to.
    if (!reference.feedThroughParserAlone(bytes))
        return 0;
    whole.feed(bytes);
    bytewise.feedBytewise(bytes);
    // Read lengths from the input's own bytes, so the fuzzer steers where the cuts fall.
    std::size_t step = 0;
    for (std::size_t offset = 0; offset < bytes.size(); ++step) {
        const std::uint8_t roll = static_cast<std::uint8_t>(bytes[(step * 7 + cuts) % bytes.size()] ^ cuts);
        const std::size_t length = std::min<std::size_t>(1 + shortest % 16 + roll % 97, bytes.size() - offset);
        split.feed(std::string_view(bytes).substr(offset, length));
        offset += length;
    }

    const ReferenceState state {Testing::terminalStateText(*reference), Testing::repeatRecordText(*reference),
                                reference.replies()};
    failWhenDifferent(state, whole, "whole");
    failWhenDifferent(state, bytewise, "one byte per read");
    failWhenDifferent(state, split, "in cuts");
    return 0;
}
