#include "vt/Dispatch.h"
#include "vt/Modes.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

// DECSCL: the level (61 VT100 to 65 VT500) decides which reports and character sets a program gets;
// it starts with a soft reset; every level above the VT100 answers in 8-bit controls unless the second parameter asks for 7-bit.
void csiH_decscl(Terminal& terminal, std::uint8_t)
{
    const std::int32_t level = parameterOr(terminal, 0, 0);
    if (level < 61 || level > 65)
        return;
    softResetInternal(terminal);
    terminal.operatingLevel = static_cast<std::uint8_t>(level);
    const bool sevenBit = level == 61 || parameterOr(terminal, 1, 0) == 1;
    terminal.replies.eightBitControls = !sevenBit;
}

} // namespace Halcyrune::VT
