#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// DA1: also the answer to DECID and the C1 identify control.
void emitPrimaryDA(Terminal& terminal);
// Answers DEC status requests 5, 62, 63, 75 and 85; false for any other.
bool emitDECDSRFixedStatus(Terminal& terminal, std::int32_t ps, std::int32_t pid);
// CSI, text, a, then ";" b when b is 0 or more, then final. A reply that does not fit is not sent.
void respondCSIParameter(Terminal& terminal, const char* text, std::int32_t a, std::int32_t b, char final);
// The in-band resize report, when mode 2048 asks for it.
void emitInBandResize(Terminal& terminal);
// Announces the ambiguous width when it differs from the one last announced.
void announceAmbiguousWidthIfMoved(Terminal& terminal);
// CSI ? 997 ; 1 n for a dark default background, 2 for a light one.
void reportColorScheme(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
