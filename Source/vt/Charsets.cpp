#include "vt/Charsets.h"

#include "vt/Parser.h"
#include "vt/Terminal.h"

namespace Halcyrune::VT {

// Until designations are built every set is ASCII (G0) and Latin-1 supplemental.
std::uint32_t resolveCodePoint(Terminal&, std::uint32_t codePoint)
{
    return codePoint;
}

void actExecuteShiftOut(Terminal&, std::uint8_t) {}
void actExecuteShiftIn(Terminal&, std::uint8_t) {}
void actC1SingleShift2(Terminal&, std::uint8_t) {}
void actC1SingleShift3(Terminal&, std::uint8_t) {}
void actEnterCharacterSetG0(Terminal&, std::uint8_t) {}
void actEnterCharacterSetG1(Terminal&, std::uint8_t) {}
void actEnterCharacterSetG2(Terminal&, std::uint8_t) {}
void actEnterCharacterSetG3(Terminal&, std::uint8_t) {}
void actEnterCharacterSet96G1(Terminal&, std::uint8_t) {}
void actEnterCharacterSet96G2(Terminal&, std::uint8_t) {}
void actEnterCharacterSet96G3(Terminal&, std::uint8_t) {}
void actCharacterSetByte(Terminal&, std::uint8_t) {}
void actCharacterSetIntermediateByte(Terminal&, std::uint8_t) {}

} // namespace Halcyrune::VT
