#pragma once

// How captured positions follow the rows: the screen operations report every move, rewrite,
// renumbering and removal of rows here, after they changed the rows, and skip the notes of the
// active buffer while it has no pins (hasActivePins).

#include <cstdint>

#include "screen/LineIdentity.h"
#include "text/FallibleVector.h"

namespace Halcyrune {
namespace Screen {
struct Model;
} // namespace Screen
}

namespace Halcyrune::Screen {

// Kept by a reflowing resize between beginPositionReflow and finishPositionReflow.
struct PositionReflow {
    struct Place {
        std::uint64_t number = 0; // the pin's line
        std::uint64_t offset = 0; // written cells of that line before the pinned row
    };
    FallibleVector<Place> places; // one per primary pin
    std::uint64_t nextNumber = 0;
    std::uint64_t endIndex = 0;
    std::uint8_t hadOpenLine = 0;
    std::uint8_t active = 0;
};

// What a hard reset carries over so that no old name resolves in the rebuilt terminal.
struct LineIdentityContinuation {
    std::uint8_t valid = 0;
    std::uint64_t freshName = 0;
    std::uint64_t primaryNextAnonymous = 1;
    std::uint64_t alternateNextAnonymous = 1;
};

struct HistoryAddress {
    std::uint32_t epoch = 0;
    std::uint64_t firstNumber = 0;
    std::uint64_t endNumber = 0;
    std::uint64_t base = 0;
};

// Row changes. Rows are screen rows of the active buffer unless said otherwise.
void notePositionsShiftedInPlace(Screen::Model& terminal, int top, int bottom, int n);
void notePositionsShiftedInBand(Screen::Model& terminal, int top, int bottom, int left, int right, int n);
void notePositionsRewritten(Screen::Model& terminal, int top, int bottom);
void notePositionsScreenReplaced(Screen::Model& terminal, Buffer buffer);
void notePositionsHistoryTailDeleted(Screen::Model& terminal, std::uint64_t oldEndIndex);
void notePositionsPulledFromHistory(Screen::Model& terminal, std::uint64_t oldEndIndex);
void notePositionsBlankRowsInsertedAtSeam(Screen::Model& terminal, int historyRows, int blankRows);
void notePositionsResized(Screen::Model& terminal);
void forgetPositions(Screen::Model& terminal, Buffer buffer);

// Numbering and names.
void retireHistory(Screen::Model& terminal);
bool hasNumberedHistoryInEpoch(const Screen::Model& terminal);
void notePositionsRenumbered(Screen::Model& terminal, std::uint64_t newFirstNumber);
void startFreshLineNames(Screen::Model& terminal);
HistoryAddress historyAddress(const Screen::Model& terminal);

// Reflow bracket.
void beginPositionReflow(Screen::Model& terminal, PositionReflow& reflow);
void finishPositionReflow(Screen::Model& terminal, PositionReflow& reflow);

// Hard reset.
LineIdentityContinuation lineIdentityContinuation(const Screen::Model& terminal);
void restoreLineIdentity(Screen::Model& terminal, const LineIdentityContinuation& continuation);

} // namespace Halcyrune::Screen
