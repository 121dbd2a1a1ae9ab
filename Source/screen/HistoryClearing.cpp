#include "screen/HistoryClearing.h"

#include "screen/PositionMaintenance.h"
#include "screen/SizedText.h"
#include "vt/Terminal.h"

namespace Halcyrune::Screen {

void dropScrollback(Terminal* terminal)
{
    if (!terminal)
        return;
    const int oldCount = terminal->scrollbackCount;
    if (terminal->promptMarkRow >= 0)
        terminal->promptMarkRow = terminal->promptMarkRow < oldCount ? -1 : terminal->promptMarkRow - oldCount;
    if (terminal->lineStore)
        terminal->lineStore->clear();
    terminal->scrollbackCount = 0;
    // Absolute rows were renumbered other than by appending.
    ++terminal->bufferRowEpoch;
    sweepRunText(*terminal);
    retireHistory(*terminal);
}

} // namespace Halcyrune::Screen
