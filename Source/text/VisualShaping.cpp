/*
 * Turns a row of code points from logical order into the order in which it is drawn from left to
 * right. shapeVisualRow copies the row, then shapeArabic replaces letters by their contextual
 * forms, and reverseRuns flips each right-to-left stretch along with its index entries. Shaping
 * has to come first, because it needs each letter's logical neighbours. Joining types come from a
 * static range table and the forms from the generated presentation table, so no state is kept
 * between rows.
 */
#include "text/VisualShaping.h"

#include <algorithm>
#include <iterator>

#include "text/UnicodeTables.h"

namespace Halcyrune::Unicode {

namespace {

// An inclusive range of code points with one joining type. Rows must stay sorted by first and must
// not overlap, because joiningTypeOf finds them by binary search.
struct JoiningRange {
    std::uint32_t first;
    std::uint32_t last;
    JoiningType type;
};

// The Arabic joining classes the terminal shapes with; code points outside are non-joining.
constexpr JoiningRange joiningRanges[] = {
    {0x0600, 0x0605, JoiningType::NonJoining}, {0x0608, 0x0608, JoiningType::NonJoining}, {0x060B, 0x060B, JoiningType::NonJoining},
    {0x060D, 0x060D, JoiningType::NonJoining}, {0x0610, 0x061A, JoiningType::Transparent}, {0x061C, 0x061C, JoiningType::Transparent},
    {0x0620, 0x0620, JoiningType::DualJoining}, {0x0621, 0x0621, JoiningType::NonJoining}, {0x0622, 0x0625, JoiningType::RightJoining},
    {0x0626, 0x0626, JoiningType::DualJoining}, {0x0627, 0x0627, JoiningType::RightJoining}, {0x0628, 0x0628, JoiningType::DualJoining},
    {0x0629, 0x0629, JoiningType::RightJoining}, {0x062A, 0x062E, JoiningType::DualJoining}, {0x062F, 0x0632, JoiningType::RightJoining},
    {0x0633, 0x063F, JoiningType::DualJoining}, {0x0640, 0x0640, JoiningType::JoinCausing}, {0x0641, 0x0647, JoiningType::DualJoining},
    {0x0648, 0x0648, JoiningType::RightJoining}, {0x0649, 0x064A, JoiningType::DualJoining}, {0x064B, 0x065F, JoiningType::Transparent},
    {0x0660, 0x0669, JoiningType::NonJoining}, {0x066A, 0x066D, JoiningType::NonJoining}, {0x066E, 0x066F, JoiningType::DualJoining},
    {0x0670, 0x0670, JoiningType::Transparent}, {0x0671, 0x0673, JoiningType::RightJoining}, {0x0674, 0x0674, JoiningType::NonJoining},
    {0x0675, 0x0678, JoiningType::RightJoining}, {0x0679, 0x068D, JoiningType::DualJoining}, {0x068E, 0x0699, JoiningType::RightJoining},
    {0x069A, 0x06BF, JoiningType::DualJoining}, {0x06C0, 0x06C0, JoiningType::RightJoining}, {0x06C1, 0x06C2, JoiningType::DualJoining},
    {0x06C3, 0x06CB, JoiningType::RightJoining}, {0x06CC, 0x06CC, JoiningType::DualJoining}, {0x06CD, 0x06CD, JoiningType::RightJoining},
    {0x06CE, 0x06CE, JoiningType::DualJoining}, {0x06CF, 0x06CF, JoiningType::RightJoining}, {0x06D0, 0x06D1, JoiningType::DualJoining},
    {0x06D2, 0x06D3, JoiningType::RightJoining}, {0x06D4, 0x06D4, JoiningType::NonJoining}, {0x06D5, 0x06D5, JoiningType::RightJoining},
    {0x06D6, 0x06DC, JoiningType::Transparent}, {0x06DD, 0x06DD, JoiningType::NonJoining}, {0x06DF, 0x06E4, JoiningType::Transparent},
    {0x06E5, 0x06E6, JoiningType::NonJoining}, {0x06E7, 0x06E8, JoiningType::Transparent}, {0x06EA, 0x06ED, JoiningType::Transparent},
    {0x06EE, 0x06EF, JoiningType::RightJoining}, {0x06F0, 0x06F9, JoiningType::NonJoining}, {0x06FA, 0x06FC, JoiningType::DualJoining},
    {0x06FF, 0x06FF, JoiningType::DualJoining}, {0x0750, 0x077F, JoiningType::DualJoining}, {0x08A0, 0x08B4, JoiningType::DualJoining},
    {0x08B6, 0x08BD, JoiningType::DualJoining}, {0x08D3, 0x08E1, JoiningType::Transparent}, {0x08E2, 0x08E2, JoiningType::NonJoining},
    {0x08E3, 0x08FF, JoiningType::Transparent}, {0x200C, 0x200C, JoiningType::NonJoining}, {0x200D, 0x200D, JoiningType::JoinCausing},
};

// The ligature that replaces lam followed by this alef. It has only isolated and final forms
// because alef does not join to the letter after it.
struct LamAlef {
    std::uint32_t alef;
    std::uint32_t isolated;
    std::uint32_t final;
};

constexpr LamAlef lamAlef[] = {
    {0x0622, 0xFEF5, 0xFEF6}, {0x0623, 0xFEF7, 0xFEF8}, {0x0625, 0xFEF9, 0xFEFA}, {0x0627, 0xFEFB, 0xFEFC},
};

constexpr std::uint32_t lam = 0x0644;

bool isRightToLeft(std::uint32_t cp)
{
    // Arabic digits lie inside the ranges below but read from left to right. Excluding them makes
    // a number end the run, so its digits keep their order.
    if ((cp >= 0x0660 && cp <= 0x0669) || (cp >= 0x06F0 && cp <= 0x06F9))
        return false;
    return (cp >= 0x0590 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) || (cp >= 0x08A0 && cp <= 0x08FF)
        || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

// The next letter in logical order stands to the left, which is why LeftJoining counts here and
// RightJoining counts in joinsTowardPrevious.
bool joinsTowardNext(JoiningType type)
{
    return type == JoiningType::LeftJoining || type == JoiningType::DualJoining || type == JoiningType::JoinCausing;
}

bool joinsTowardPrevious(JoiningType type)
{
    return type == JoiningType::RightJoining || type == JoiningType::DualJoining || type == JoiningType::JoinCausing;
}

// JoinCausing is left out: tatweel (U+0640) makes its neighbours connect but is not itself
// replaced by another form.
bool isJoiningLetter(JoiningType type)
{
    return type == JoiningType::RightJoining || type == JoiningType::LeftJoining || type == JoiningType::DualJoining;
}

const LamAlef* lamAlefFor(std::uint32_t alef)
{
    for (const LamAlef& row : lamAlef) {
        if (row.alef == alef)
            return &row;
    }
    return nullptr;
}

// Needs presFormB sorted by letter; a letter without a row is returned unchanged.
std::uint32_t presentationForm(std::uint32_t letter, int form)
{
    const detail::PresentationForms* begin = detail::presFormB;
    const detail::PresentationForms* end = begin + detail::presFormBCount;
    const detail::PresentationForms* it = std::lower_bound(begin, end, letter,
        [](const detail::PresentationForms& row, std::uint32_t value) { return row.letter < value; });
    if (it == end || it->letter != letter)
        return letter;
    // The order must match the numbers resolveForm returns: 0 isolated, 1 final, 2 initial, 3
    // medial. A form the letter lacks falls back to the isolated one.
    const std::uint32_t forms[] = {it->isolated, it->final, it->initial, it->medial};
    return forms[form] != 0 ? forms[form] : it->isolated;
}

// Works in place from the logical start. Cells after j still hold source values, so looking ahead
// never meets a form that has already been substituted.
void shapeArabic(std::uint32_t* output, int count)
{
    JoiningType previous = JoiningType::NonJoining;
    for (int j = 0; j < count; ++j) {
        const std::uint32_t x = output[j];
        const JoiningType type = joiningTypeOf(x);
        // Marks leave previous alone, so two letters still connect across the vowel signs between
        // them.
        if (type == JoiningType::Transparent)
            continue;
        if (!isJoiningLetter(type)) {
            previous = type;
            continue;
        }
        int k = j + 1;
        while (k < count && joiningTypeOf(output[k]) == JoiningType::Transparent)
            ++k;
        // Past the end of the row counts as non-joining, so the last letter never reaches out to a
        // neighbour.
        const JoiningType next = k < count ? joiningTypeOf(output[k]) : JoiningType::NonJoining;
        const int form = resolveForm(x, previous, next);
        if (x == lam && k < count) {
            if (const LamAlef* row = lamAlefFor(output[k])) {
                // Lam before alef resolves to 2, or to 3 when the letter before it connects.
                // Alone, 0644 0627 gives the isolated FEFB; after beh (0628) it gives the final
                // FEFC.
                output[k] = (form == 1 || form == 3) ? row->final : row->isolated;
                // The ligature takes the alef's cell and lam's cell becomes empty, so the row
                // keeps its length and any marks between them stay in place.
                output[j] = 0;
                // The ligature ends in an alef, so the following letter must not join to it.
                previous = JoiningType::RightJoining;
                j = k;
                continue;
            }
        }
        output[j] = presentationForm(x, form);
        previous = type;
    }
}

// Tells which cells that are not right-to-left may sit inside a run without ending it: empty
// cells, blanks and marks. An emptied lam needs no help here, as its source still counts as
// right-to-left.
bool passesWithinRun(std::uint32_t source, std::uint32_t shaped)
{
    return shaped == 0 || source == '\t' || source == 0x20 || source == 0xA0 || source == 0x202F
        || joiningTypeOf(source) == JoiningType::Transparent;
}

// Direction is judged on source, because shaping may have put 0 in output. Reversing a run leaves
// the cells after it in place, so source and output still line up for the rest of the scan.
void reverseRuns(const std::uint32_t* source, std::uint32_t* output, std::uint16_t* index, int count)
{
    for (int l = 0; l < count; ++l) {
        if (!isRightToLeft(source[l]))
            continue;
        int end = l;
        for (int m = l + 1; m < count; ++m) {
            // Only a right-to-left cell moves end, so trailing blanks stay outside the run. For A,
            // beh, space, beh, space, B the run is 1..3 and index becomes 0 3 2 1 4 5.
            if (isRightToLeft(source[m]))
                end = m;
            else if (!passesWithinRun(source[m], output[m]))
                break;
        }
        std::reverse(output + l, output + end + 1);
        std::reverse(index + l, index + end + 1);
        l = end;
    }
}

} // namespace

// upper_bound finds the first range that starts after cp, so only the one before it can contain
// cp. U+06FD falls in the gap after 06FC and is therefore non-joining.
JoiningType joiningTypeOf(std::uint32_t cp)
{
    const JoiningRange* begin = joiningRanges;
    const JoiningRange* end = begin + std::size(joiningRanges);
    const JoiningRange* it = std::upper_bound(begin, end, cp,
        [](std::uint32_t value, const JoiningRange& range) { return value < range.first; });
    return (it != begin && cp <= (it - 1)->last) ? (it - 1)->type : JoiningType::NonJoining;
}

// previous and next must be the nearest types that are not Transparent, as shapeArabic passes
// them; a mark given here would count as not joining.
int resolveForm(std::uint32_t cp, JoiningType previous, JoiningType next)
{
    const JoiningType type = joiningTypeOf(cp);
    if (!isJoiningLetter(type))
        return 0;
    const bool joinsBefore = joinsTowardNext(previous);
    const bool joinsAfter = joinsTowardPrevious(next);
    const bool rightOnly = type == JoiningType::RightJoining;
    if (joinsAfter) {
        // Between two dual-joining letters, beh becomes medial (3), but alef can only become final
        // (1) because it joins on one side.
        if (joinsBefore && !rightOnly)
            return 3;
        if (joinsBefore)
            return 1;
        if (!rightOnly)
            return 2;
        return 0;
    }
    return joinsBefore ? 1 : 0;
}

// output must not share storage with source, since reverseRuns reads source after output has been
// changed. Positions are stored in 16 bits, so they stay distinct only up to 65536 cells.
bool shapeVisualRow(const std::uint32_t* source, std::uint32_t* output, std::uint16_t* index, int count)
{
    if (count <= 0)
        return false;
    bool rightToLeft = false;
    for (int i = 0; i < count; ++i) {
        output[i] = source[i];
        index[i] = static_cast<std::uint16_t>(i);
        rightToLeft = rightToLeft || isRightToLeft(source[i]);
    }
    if (!rightToLeft)
        return false;
    shapeArabic(output, count);
    reverseRuns(source, output, index, count);
    return true;
}

} // namespace Halcyrune::Unicode
