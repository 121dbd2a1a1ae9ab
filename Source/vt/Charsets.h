#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// Character-set numbers a G slot holds.
namespace Charset {
inline constexpr std::int32_t ascii = 0;
inline constexpr std::int32_t decSpecialGraphics = 1;
inline constexpr std::int32_t unitedKingdom = 2;
inline constexpr std::int32_t firstNational = 3; // French .. French Canadian: 3-12
inline constexpr std::int32_t lastNational = 12;
inline constexpr std::int32_t isoLatin1 = 13;
inline constexpr std::int32_t decSupplemental = 14;
inline constexpr std::int32_t decTechnical = 15;
inline constexpr std::int32_t firstISORightHalf = 16; // Latin-2, Greek, Hebrew, Latin/Cyrillic, Latin-5: 16-20
inline constexpr std::int32_t lastISORightHalf = 20;
inline constexpr std::int32_t softFont = 100;
// Sets 0-15 have a cached table of their GL bytes.
inline constexpr std::int32_t cachedSets = 16;
inline constexpr int glTableEntries = 95; // bytes 0x20-0x7E
} // namespace Charset

// The code point a graphic character takes through the set invoked into GL (or the single shift):
// characters below 0x80, and every code point that did not come through GR. Ends a single shift.
std::uint32_t resolveCodePoint(Terminal& terminal, std::uint32_t codePoint);
// The code point of a byte 0xA0-0xFF taken through GR (or a single shift). Ends the single shift.
std::uint32_t resolveGRByte(Terminal& terminal, std::uint8_t byte);
// The same translation as printing would apply, leaving a pending single shift in place: for
// characters a function draws itself (DECFRA, the aligned-tab character).
std::int32_t resolveGraphicCharacter(Terminal& terminal, std::int32_t codePoint);
// DECNRCM of the display being addressed (the status line keeps its own). Designations and
// translation never consult it: national sets act whether or not it is set.
bool isNationalReplacementEnabled(const Terminal& terminal);
// Whether the set in slot 0-3 is plain ASCII, so printable bytes need no translation.
bool charsetDesignatedASCII(const Terminal& terminal, std::int32_t slot);

// The 95 code points of the GL bytes 0x20-0x7E under a set, for the run fast paths; null when the set
// has no table or its characters are not all single-cell and left-to-right.
const std::uint16_t* runTranslationForGL(Terminal& terminal, std::int32_t number);

// Designates a set into slot 0-3 as ESC ( ) * + (or - . / for a 96-character set) with this
// intermediate (0 none) and final would, without recording anything for REP.
void designateCharacterSet(Terminal& terminal, std::int32_t slot, bool is96, std::uint8_t intermediate, std::uint8_t final);

// The final byte that designates the set, as the cursor information report gives it.
char characterSetDesignationFinal(std::int32_t number);

// Pure mappings. Bytes without a mapping come back unchanged.
std::uint16_t nrcsTranslate(std::int32_t number, std::uint8_t byte);
std::uint16_t decSpecialToUnicode(std::uint8_t byte);
std::uint16_t decTechnicalToUnicode(std::uint8_t byte);
std::uint16_t set96Translate(std::int32_t number, std::uint8_t byte);

// Back to ASCII everywhere, G0 in GL, no GR invocation, no single shift (soft reset).
void resetCharacterSets(Terminal& terminal);

void escapeH_ls2(Terminal& terminal, std::uint8_t final);
void escapeH_ls3(Terminal& terminal, std::uint8_t final);
void escapeH_ls1r(Terminal& terminal, std::uint8_t final);
void escapeH_ls2r(Terminal& terminal, std::uint8_t final);
void escapeH_ls3r(Terminal& terminal, std::uint8_t final);
void escapeH_ss2(Terminal& terminal, std::uint8_t final);
void escapeH_ss3(Terminal& terminal, std::uint8_t final);

} // namespace VT
} // namespace Halcyrune
