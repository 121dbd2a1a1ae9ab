/*
 * Turns the bytes a program prints into code points through four set slots, G0 to G3, kept in
 * Terminal. A designation arrives in steps: an enter action notes the slot and set size, an
 * optional intermediate is stored, and the final byte makes designateCharacterSet write a set
 * number into the slot. Shifts only change which slot is read: glSet and grSet stay until changed,
 * while singleShift covers one character. resolveCodePoint and resolveGRByte then look up the
 * slot's set number and map the byte through its table. runTranslationForGL caches whole GL tables
 * for bulk printing.
 */
#include "vt/Charsets.h"

#include "text/Width.h"
#include "vt/CharsetTables.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

constexpr std::uint32_t softFontBase = 0xF4FE0; // + the 7-bit byte: 0x20 -> U+F5000

// The index of a byte here is also its column in CharsetTables::nationalReplacements, so the two
// orders must stay in step.
constexpr std::uint8_t nationalPositions[12] = {0x23, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// Distinct from Charset::ascii, which is 0: this value leaves a slot as it was, while ascii
// overwrites it.
constexpr std::int32_t notRecognised = -1;

// The soft font is not counted here, because its size is a property of the loaded font; callers
// test for it first.
bool is96CharacterSet(std::int32_t number)
{
    return number == Charset::isoLatin1 || number == Charset::decSupplemental
        || (number >= Charset::firstISORightHalf && number <= Charset::lastISORightHalf);
}

// A slot outside 0-3 reads as ASCII, which also keeps the array index in range.
std::int32_t slotSet(const Terminal& terminal, std::int32_t slot)
{
    return slot >= 0 && slot <= 3 ? terminal.charsets[slot] : Charset::ascii;
}

// The set a character is taken from: a pending single shift picks G2 or G3 once, else the invoked slot.
std::int32_t takeSet(Terminal& terminal, std::int32_t invokedSlot)
{
    // Zero can mean "none pending" because only G2 and G3 can be single-shifted. Clearing it here
    // limits the shift to one lookup, whatever the slot holds.
    if (terminal.singleShift != 0) {
        const std::int32_t slot = terminal.singleShift;
        terminal.singleShift = 0;
        return slotSet(terminal, slot);
    }
    return slotSet(terminal, invokedSlot);
}

bool softFontDefines(const Terminal& terminal, std::uint32_t sevenBit)
{
    const SoftFont* font = terminal.softFont.get();
    return font && font->loaded && sevenBit >= 0x20 && sevenBit <= 0x7F && font->defined[sevenBit - 0x20];
}

// A position the font leaves undefined falls back to the 7-bit byte, so it prints as ASCII.
std::uint32_t softFontCharacter(const Terminal& terminal, std::uint32_t sevenBit)
{
    return softFontDefines(terminal, sevenBit) ? softFontBase + sevenBit : sevenBit;
}

// A byte 0x00-0x7F under a 94-character set (ASCII, the DEC sets, the national sets).
std::uint32_t translate94(std::int32_t number, std::uint32_t c)
{
    if (number == Charset::decSpecialGraphics)
        return decSpecialToUnicode(static_cast<std::uint8_t>(c));
    if (number == Charset::decTechnical)
        return decTechnicalToUnicode(static_cast<std::uint8_t>(c));
    if (number >= Charset::unitedKingdom && number <= Charset::lastNational)
        return nrcsTranslate(number, static_cast<std::uint8_t>(c));
    // Also reached by a 96-character set for bytes below 0x20, which pass unchanged.
    return c;
}

// The set a designation names, before a soft font is considered; notRecognised when none.
std::int32_t recognise(const Terminal& terminal, std::uint8_t final, std::uint8_t intermediate, bool is96)
{
    if (is96) {
        if (intermediate != 0)
            return notRecognised;
        switch (final) {
        case '<': return Charset::decSupplemental;
        case 'A': return Charset::isoLatin1;
        default: break;
        }
        constexpr char isoFinals[] = "BFHLM";
        // The search stops at 5 to leave out the string's terminating zero, which a zero final
        // would otherwise match. The position gives the set: 'H' is at 2, so the result is 16 + 2
        // = 18, the Hebrew half.
        const char* found = std::find(isoFinals, isoFinals + 5, static_cast<char>(final));
        // The ISO right halves came with level 5.
        if (found != isoFinals + 5 && terminal.operatingLevel >= 'A')
            return Charset::firstISORightHalf + static_cast<std::int32_t>(found - isoFinals);
        return notRecognised;
    }
    // Some designations are known but have no table here. They answer ascii rather than
    // notRecognised, so the slot drops its earlier set, and a matching soft font may still claim
    // them.
    switch (intermediate) {
    case 0: break;
    case '"': return final == '4' || final == '>' || final == '?' ? Charset::ascii : notRecognised;
    case '%':
        if (final == '5')
            return Charset::decSupplemental;
        return final == '0' || final == '2' || final == '3' || final == '6' || final == '=' ? Charset::ascii
                                                                                             : notRecognised;
    case '&': return final == '4' || final == '5' ? Charset::ascii : notRecognised;
    default: return notRecognised;
    }
    // Several finals can name one national set. The numbers 3-12 select rows of
    // nationalReplacements after firstNational is subtracted: 'K' gives 4, which is row 1.
    switch (final) {
    case 'B':
    case '1':
    case '2':
    case 'I':
    case 'J': return Charset::ascii;
    case '0': return Charset::decSpecialGraphics;
    case 'A': return Charset::unitedKingdom;
    case 'R':
    case 'f': return 3;
    case 'K': return 4;
    case 'Y': return 5;
    case 'E':
    case '6':
    case '`': return 6;
    case 'H':
    case '7': return 7;
    case 'C':
    case '5': return 8;
    case '4': return 9;
    case '=': return 10;
    case 'Z': return 11;
    case 'Q':
    case '9': return 12;
    case '<': return Charset::decSupplemental;
    case '>': return Charset::decTechnical;
    default: return notRecognised;
    }
}

// Whether an entry keeps the run fast paths exact: one cell wide and never joining or reordering.
bool runSafe(std::uint32_t codePoint, Unicode::Width::AmbiguousWidth ambiguous)
{
    if (codePoint <= 0xA0)
        return true;
    return !isShapingCodePoint(codePoint) && Unicode::Width::forCodePoint(codePoint, ambiguous) == 1;
}

// Clearing the intermediate keeps one from a designation that never reached its final byte out of
// this one.
void designationTarget(Terminal& terminal, std::int32_t slot, bool is96)
{
    terminal.charsetTarget = slot;
    terminal.charsetIs96 = is96;
    terminal.charsetIntermediate = 0;
}

} // namespace

// Pure mappings --------------------------------------------------------------------------------------

std::uint16_t decSpecialToUnicode(std::uint8_t byte)
{
    return byte >= 0x60 && byte <= 0x7E ? CharsetTables::decSpecialGraphics[byte - 0x60] : byte;
}

std::uint16_t decTechnicalToUnicode(std::uint8_t byte)
{
    return byte >= 0x21 && byte <= 0x7E ? CharsetTables::decTechnical[byte - 0x21] : byte;
}

std::uint16_t nrcsTranslate(std::int32_t number, std::uint8_t byte)
{
    // The United Kingdom set differs from ASCII at one position only, so it needs no row in the
    // table.
    if (number == Charset::unitedKingdom)
        return byte == 0x23 ? 0x00A3 : byte;
    if (number < Charset::firstNational || number > Charset::lastNational)
        return byte;
    const std::uint8_t* end = std::end(nationalPositions);
    const std::uint8_t* found = std::find(std::begin(nationalPositions), end, byte);
    if (found == end)
        return byte;
    // The row is the set, the column the position: set 3 with byte 0x5B reads [0][2]. A zero entry
    // means the set keeps the ASCII character there.
    const std::uint16_t replacement =
        CharsetTables::nationalReplacements[number - Charset::firstNational][found - std::begin(nationalPositions)];
    return replacement != 0 ? replacement : byte;
}

std::uint16_t set96Translate(std::int32_t number, std::uint8_t byte)
{
    if (byte < 0xA0)
        return byte;
    const int index = byte - 0xA0;
    // ISO Latin-1 has no case because its right half equals the code points: 0xE9 is already
    // U+00E9.
    switch (number) {
    case Charset::decSupplemental: return CharsetTables::decSupplemental[index];
    case 16: return CharsetTables::isoLatin2RightHalf[index];
    case 17: return CharsetTables::isoGreekRightHalf[index];
    case 18: return CharsetTables::isoHebrewRightHalf[index];
    case 19: return CharsetTables::isoLatinCyrillicRightHalf[index];
    case 20: return CharsetTables::isoLatin5RightHalf[index];
    default: return byte;
    }
}

char characterSetDesignationFinal(std::int32_t number)
{
    // The set number is the index. Finals repeat between sizes, 'A' for sets 2 and 13 and 'B' for
    // 0 and 16, so a reader also needs to know whether the set has 94 or 96 characters. The soft
    // font, 100, is reported as 'B'.
    constexpr char finals[] = "B0ARKYEHC4=ZQA<>BFHLM"; // sets 0-20
    return number >= 1 && number <= 20 ? finals[number] : 'B';
}

// Translation ----------------------------------------------------------------------------------------

std::uint32_t resolveCodePoint(Terminal& terminal, std::uint32_t c)
{
    // The shortcut needs singleShift to be zero: returning early with one pending would leave it
    // to act on a later character.
    if (terminal.singleShift == 0 && terminal.charsets[terminal.glSet & 3] == Charset::ascii && !terminal.vt52GraphicsMode)
        return c;
    // VT52 graphics leaves a single shift pending for the next character.
    if (terminal.vt52GraphicsMode && c >= 0x60 && c <= 0x7E)
        return decSpecialToUnicode(static_cast<std::uint8_t>(c));
    // Taken before the range checks, so a character above 0x7F uses up the single shift even
    // though it comes back untranslated.
    const std::int32_t number = takeSet(terminal, terminal.glSet);
    if (number == Charset::softFont && c <= 0x7F)
        return c < 0x20 ? c : softFontCharacter(terminal, c);
    if (c > 0x7F)
        return c;
    // The 96-character tables are indexed by the high half, so a GL byte is moved up first: 0x69
    // becomes 0xE9, which is U+00E9 under ISO Latin-1.
    if (is96CharacterSet(number) && c >= 0x20)
        return set96Translate(number, static_cast<std::uint8_t>(c + 0x80));
    return translate94(number, c);
}

std::uint32_t resolveGRByte(Terminal& terminal, std::uint8_t byte)
{
    const std::int32_t number = takeSet(terminal, terminal.grSet);
    if (is96CharacterSet(number))
        return set96Translate(number, byte);
    // Sets of 94 characters are indexed by 7 bits, so 0xE1 is looked up as 0x61.
    const std::uint32_t c = byte & 0x7Fu;
    if (number == Charset::softFont) {
        const SoftFont* font = terminal.softFont.get();
        const bool font96 = font && font->loaded && font->is96;
        // 0xA0 and 0xFF correspond to 0x20 and 0x7F, positions a 94-character set does not have,
        // so they pass through. A 96-character font does define them.
        if (!font96 && (byte == 0xA0 || byte == 0xFF))
            return byte;
        return c < 0x20 ? c : softFontCharacter(terminal, c);
    }
    if (byte == 0xA0 || byte == 0xFF)
        return byte;
    return translate94(number, c);
}

std::int32_t resolveGraphicCharacter(Terminal& terminal, std::int32_t codePoint)
{
    if (codePoint < 0)
        return codePoint;
    // Both resolvers clear the single shift, so it is saved here and put back after the lookup.
    const std::int32_t pending = terminal.singleShift;
    std::int32_t resolved = codePoint;
    // A byte above 0x7F goes through GR only when a shift is pending or a GR set is invoked.
    // Otherwise resolveGRByte would read G0, and with ASCII there 0xE9 would shrink to 0x69.
    if (codePoint < 0x80)
        resolved = static_cast<std::int32_t>(resolveCodePoint(terminal, static_cast<std::uint32_t>(codePoint)));
    else if (codePoint <= 0xFF && (pending != 0 || terminal.grSet != 0))
        resolved = static_cast<std::int32_t>(resolveGRByte(terminal, static_cast<std::uint8_t>(codePoint)));
    terminal.singleShift = pending;
    return resolved;
}

bool isNationalReplacementEnabled(const Terminal& terminal)
{
    return (terminal.statusLineActive ? terminal.statusNationalReplacement : terminal.nationalReplacement) != 0;
}

bool charsetDesignatedASCII(const Terminal& terminal, std::int32_t slot)
{
    // Looks at the slot alone; a pending single shift can still send the next character to another
    // set.
    return slotSet(terminal, slot) == Charset::ascii;
}

const std::uint16_t* runTranslationForGL(Terminal& terminal, std::int32_t number)
{
    // The ISO right halves, 16-20, and the soft font have no cached table, so the caller must
    // translate character by character.
    if (number < 0 || number >= Charset::cachedSets)
        return nullptr;
    // The code points do not depend on the ambiguous width, but the single-cell verdict does, so a
    // changed setting discards every verdict.
    if (terminal.glTranslationWidthKey != terminal.ambiguousWidth) {
        terminal.glTranslationWidthKey = terminal.ambiguousWidth;
        std::fill(std::begin(terminal.glTranslationState), std::end(terminal.glTranslationState), 0);
    }
    std::uint16_t* table = terminal.glTranslationTables[number];
    std::uint8_t& state = terminal.glTranslationState[number];
    // State 0 is not built yet, 1 usable, 2 refused. A refusal is kept too, so an unsuitable set
    // is not examined again on each run.
    if (state == 0) {
        const auto ambiguous = terminal.ambiguousWidth == 2 ? Unicode::Width::AmbiguousWidth::Wide
                                                            : Unicode::Width::AmbiguousWidth::Narrow;
        bool usable = true;
        for (int index = 0; index < Charset::glTableEntries; ++index) {
            const std::uint32_t c = 0x20u + static_cast<std::uint32_t>(index);
            const std::uint32_t mapped = is96CharacterSet(number)
                ? set96Translate(number, static_cast<std::uint8_t>(c + 0x80))
                : translate94(number, c);
            // The cast loses nothing: every set below cachedSets maps to 16-bit values. The soft
            // font's code points would not fit.
            table[index] = static_cast<std::uint16_t>(mapped);
            // One unsuitable character rules out the whole table, since a run is printed without
            // checking characters one by one.
            usable = usable && runSafe(mapped, ambiguous);
        }
        state = usable ? 1 : 2;
    }
    return state == 1 ? table : nullptr;
}

// The cached GL tables stay, as they depend on set numbers and not on what the slots hold.
void resetCharacterSets(Terminal& terminal)
{
    std::fill(std::begin(terminal.charsets), std::end(terminal.charsets), Charset::ascii);
    terminal.glSet = 0;
    terminal.grSet = 0;
    terminal.singleShift = 0;
    terminal.charsetTarget = 0;
    terminal.charsetIs96 = false;
    terminal.charsetIntermediate = 0;
}

// Designation ----------------------------------------------------------------------------------------

void actEnterCharacterSetG0(Terminal& terminal, std::uint8_t) { designationTarget(terminal, 0, false); }
void actEnterCharacterSetG1(Terminal& terminal, std::uint8_t) { designationTarget(terminal, 1, false); }
void actEnterCharacterSetG2(Terminal& terminal, std::uint8_t) { designationTarget(terminal, 2, false); }
void actEnterCharacterSetG3(Terminal& terminal, std::uint8_t) { designationTarget(terminal, 3, false); }
// There is no G0 form for 96-character sets; designateCharacterSet refuses that pairing as well.
void actEnterCharacterSet96G1(Terminal& terminal, std::uint8_t) { designationTarget(terminal, 1, true); }
void actEnterCharacterSet96G2(Terminal& terminal, std::uint8_t) { designationTarget(terminal, 2, true); }
void actEnterCharacterSet96G3(Terminal& terminal, std::uint8_t) { designationTarget(terminal, 3, true); }

void actCharacterSetIntermediateByte(Terminal& terminal, std::uint8_t byte)
{
    // Only one intermediate is held, so a later one replaces an earlier one; bytes outside
    // 0x20-0x2F are ignored.
    if (byte >= 0x20 && byte <= 0x2F)
        terminal.charsetIntermediate = byte;
}

void actCharacterSetByte(Terminal& terminal, std::uint8_t final)
{
    std::int32_t slot = terminal.charsetTarget;
    if (slot < 0 || slot > 3)
        slot = 0;
    const bool is96 = terminal.charsetIs96 != 0;
    // Rebuilds the byte that chose the slot: slot 2 gives 0x2A '*' for a 94-character set and 0x2E
    // '.' for a 96-character one.
    const std::uint8_t designator = static_cast<std::uint8_t>(is96 ? 0x2C + slot : 0x28 + slot);
    recordEscapeForRepeat(terminal, final, designator);
    const std::uint8_t intermediate = terminal.charsetIntermediate;
    terminal.charsetIntermediate = 0;
    designateCharacterSet(terminal, slot, is96, intermediate, final);
}

void designateCharacterSet(Terminal& terminal, std::int32_t slot, bool is96, std::uint8_t intermediate, std::uint8_t final)
{
    if (slot < 0 || slot > 3 || (is96 && slot == 0))
        return;
    // Finals are 7-bit; anything higher leaves the slot unchanged.
    if (final >= 0x80)
        return;

    const std::int32_t recognised = recognise(terminal, final, intermediate, is96);
    // A soft font may take over any designation but the plain ESC ( B, which always means ASCII.
    const bool plainASCII = recognised == Charset::ascii && !is96 && intermediate == 0 && final == 'B';
    const SoftFont* font = terminal.softFont.get();
    // The font is considered only when the designation is unknown or would merely give ASCII, so
    // it cannot displace a set with its own table, such as final '0'. Intermediate and final must
    // both match the font's.
    if ((recognised == notRecognised || (recognised == Charset::ascii && !plainASCII)) && font && font->loaded
        && font->intermediate == intermediate && font->final == final) {
        // The slot stores just the number 100, and the font is looked up at each character, so
        // loading another font changes what the slot prints. If the sizes differ, a known
        // designation still gives ASCII and an unknown one changes nothing.
        if ((font->is96 != 0) == is96)
            terminal.charsets[slot] = Charset::softFont;
        else if (recognised != notRecognised)
            terminal.charsets[slot] = recognised;
        return;
    }
    if (recognised != notRecognised)
        terminal.charsets[slot] = recognised;
}

// Invocation -----------------------------------------------------------------------------------------

void actExecuteShiftOut(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    // A locking shift: G1 stays in GL until another shift or a reset.
    terminal.glSet = 1;
}

void actExecuteShiftIn(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    terminal.glSet = 0;
}

void escapeH_ls2(Terminal& terminal, std::uint8_t) { terminal.glSet = 2; }
void escapeH_ls3(Terminal& terminal, std::uint8_t) { terminal.glSet = 3; }
// GR can be given G1 to G3 only; grSet 0 stands for no GR invocation, and resetCharacterSets
// restores it.
void escapeH_ls1r(Terminal& terminal, std::uint8_t) { terminal.grSet = 1; }
void escapeH_ls2r(Terminal& terminal, std::uint8_t) { terminal.grSet = 2; }
void escapeH_ls3r(Terminal& terminal, std::uint8_t) { terminal.grSet = 3; }
// Remains pending until takeSet uses it; a second single shift before then replaces the first.
void escapeH_ss2(Terminal& terminal, std::uint8_t) { terminal.singleShift = 2; }
void escapeH_ss3(Terminal& terminal, std::uint8_t) { terminal.singleShift = 3; }

void actC1SingleShift2(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    terminal.singleShift = 2;
}

void actC1SingleShift3(Terminal& terminal, std::uint8_t byte)
{
    beginControl(terminal, byte);
    terminal.singleShift = 3;
}

} // namespace Halcyrune::VT
