/*
 * Ties the bytes that identify a CSI, ESC or DCS sequence to the function that carries it out. CSI
 * finals without prefix or intermediate are spread over an array indexed by the final byte, so
 * finding one is a single load; the other three tables stay compact lists ordered by key. The
 * lists live in the unnamed namespace and the exported spans at the end only view them. Everything
 * is computed at compile time, and the order the searches rely on is checked there too, so a
 * misplaced row stops the build.
 */
#include "vt/Dispatch.h"

#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/DeviceControl.h"
#include "vt/Printer.h"
#include "vt/RectangularAreas.h"
#include "vt/StateReports.h"
#include "vt/TabStops.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// A row of the compact source list that buildJumpTable expands; the prefixed, ESC and DCS tables
// are exported in their row form instead.
struct FinalEntry {
    std::uint8_t final;
    CSIHandler handler;
};

// Order is free here, since each row is written to the slot of its own final. A final listed twice
// would compile, and the later row would win.
constexpr FinalEntry unprefixedEntries[] = {
    {'@', csiH_ich},
    {'A', csiH_cuu},
    {'B', csiH_cud},
    {'C', csiH_cuf},
    {'D', csiH_cub},
    {'E', csiH_cnl},
    {'F', csiH_cpl},
    {'G', csiH_cha},
    {'H', csiH_cup},
    {'I', csiH_cht},
    {'J', csiH_ed},
    {'K', csiH_el},
    {'L', csiH_il},
    {'M', csiH_dl},
    {'N', csiH_ef},
    {'O', csiH_ea},
    {'P', csiH_dch},
    {'S', csiH_su},
    {'T', csiH_sd},
    {'W', csiH_ctc},
    {'X', csiH_ech},
    {'Y', csiH_cvt},
    {'Z', csiH_cbt},
    {']', csiH_linuxPower},
    {'^', csiH_simd},
    {'`', csiH_hpa},
    {'a', csiH_hpr},
    {'b', csiH_rep},
    {'c', csiH_da},
    {'d', csiH_vpa},
    {'e', csiH_vpr},
    {'f', csiH_cup},
    {'g', csiH_tbc},
    {'h', csiH_sm},
    {'i', csiH_mc},
    {'j', csiH_hpb},
    {'k', csiH_vpb},
    {'l', csiH_rm},
    {'m', csiH_sgr},
    {'n', csiH_dsr},
    {'o', csiH_daq},
    {'r', csiH_decstbm},
    {'s', csiH_scosc},
    {'t', csiH_xtwinops},
    {'u', csiH_scorc},
    {'x', csiH_decreqtparm},
};

// Rows go by prefix, then intermediate, then final, in byte order: '?' '$' 'p' gives 63 * 65536 +
// 36 * 256 + 112 = 4138096 and so follows '?' 'u' at 4128885. Where two rows share both handler
// and final, as '>' 'g' and '?' 'g' do, the final passed to the handler cannot tell them apart.
constexpr CSIPrefixedEntry prefixedEntries[] = {
    {0, ' ', '@', csiH_sl},
    {0, ' ', 'A', csiH_sr},
    {0, ' ', 'H', csiH_quad},
    {0, ' ', 'S', csiH_spd},
    {0, ' ', 'U', csiH_slh},
    {0, ' ', 'V', csiH_sll},
    {0, ' ', '`', csiH_alignedTab},
    {0, ' ', 'a', csiH_alignedTab},
    {0, ' ', 'b', csiH_alignedTab},
    {0, ' ', 'c', csiH_alignedTab},
    {0, ' ', 'd', csiH_tsr},
    {0, ' ', 'q', csiH_decscusr},
    {0, '!', 'p', csiH_decstr},
    {0, '"', 'p', csiH_decscl},
    {0, '"', 'q', csiH_decsca},
    {0, '"', 'v', csiH_decrqde},
    {0, '#', 'P', csiH_xtpushcolors},
    {0, '#', 'Q', csiH_xtpopcolors},
    {0, '#', 'R', csiH_xtreportcolors},
    {0, '#', 'S', csiH_xttitlepos},
    {0, '#', 'p', csiH_xtpushsgr},
    {0, '#', 'q', csiH_xtpopsgr},
    {0, '#', 'y', csiH_xtchecksum},
    {0, '#', '{', csiH_xtpushsgr},
    {0, '#', '|', csiH_xtreportsgr},
    {0, '#', '}', csiH_xtpopsgr},
    {0, '$', 'p', csiH_decrqm_ansi},
    {0, '$', 'r', csiH_deccara},
    {0, '$', 't', csiH_decrara},
    {0, '$', 'u', csiH_decrqtsr},
    {0, '$', 'v', csiH_deccra},
    {0, '$', 'w', csiH_decrqpsr},
    {0, '$', 'x', csiH_decfra},
    {0, '$', 'z', csiH_decera},
    {0, '$', '{', csiH_decsera},
    {0, '$', '|', csiH_decscpp},
    {0, '$', '}', csiH_decsasd},
    {0, '$', '~', csiH_decssdt},
    {0, '&', 'u', csiH_decrqupss},
    {0, '\'', 'w', csiH_decefr},
    {0, '\'', 'z', csiH_decelr},
    {0, '\'', '{', csiH_decsle},
    {0, '\'', '|', csiH_decrqlp},
    {0, '\'', '}', csiH_decic},
    {0, '\'', '~', csiH_decdc},
    {0, '*', 'x', csiH_decsace},
    {0, '*', 'y', csiH_decrqcra},
    {0, '*', '|', csiH_decsnls},
    {0, '+', 'p', csiH_decsr},
    {0, '+', 'r', csiH_decsmkr},
    {0, ',', 'u', csiH_decrqkt},
    {0, ',', '|', csiH_decac},
    {0, ',', '}', csiH_decatc},
    {0, ',', '~', csiH_decps},
    {'<', 0, 'u', csiH_kitty_pop},
    {'=', 0, 'c', csiH_da3},
    {'=', 0, 'u', csiH_kitty_set},
    {'>', 0, 'T', csiH_resettitlemode},
    {'>', 0, 'c', csiH_da2},
    {'>', 0, 'f', csiH_xtmod_set_f},
    {'>', 0, 'g', csiH_xtfmt_query_g},
    {'>', 0, 'm', csiH_xtmod_set_m},
    {'>', 0, 'n', csiH_xtmod_clear_n},
    {'>', 0, 'q', csiH_xtversion},
    {'>', 0, 't', csiH_settitlemode},
    {'>', 0, 'u', csiH_kitty_push},
    {'?', 0, 'J', csiH_decsed},
    {'?', 0, 'K', csiH_decsel},
    {'?', 0, 'S', csiH_xtsmgraphics},
    {'?', 0, 'W', csiH_decst8c},
    {'?', 0, 'g', csiH_xtfmt_query_g},
    {'?', 0, 'h', csiH_decset},
    {'?', 0, 'i', csiH_mc_dec},
    {'?', 0, 'l', csiH_decrst},
    {'?', 0, 'm', csiH_xtmod_query_m},
    {'?', 0, 'n', csiH_dsr_dec},
    {'?', 0, 'r', csiH_xtrestore},
    {'?', 0, 's', csiH_xtsave},
    {'?', 0, 'u', csiH_kitty_query},
    {'?', '$', 'p', csiH_decrqm_dec},
};

// The final is the whole key, so a sequence with an intermediate cannot be expressed here. Byte
// order puts digits before capitals and capitals before small letters.
constexpr EscapeEntry escapeEntries[] = {
    {'6', escapeH_decbi},
    {'7', escapeH_decsc},
    {'8', escapeH_decrc},
    {'9', escapeH_decfi},
    {'=', escapeH_deckpam},
    {'>', escapeH_deckpnm},
    {'D', escapeH_ind},
    {'E', escapeH_nel},
    {'H', escapeH_hts},
    {'I', escapeH_htj},
    {'J', escapeH_vts},
    {'M', escapeH_ri},
    {'N', escapeH_ss2},
    {'O', escapeH_ss3},
    {'T', escapeH_cch},
    {'V', escapeH_spa},
    {'W', escapeH_epa},
    {'Z', escapeH_decid},
    {'c', escapeH_ris},
    {'l', escapeH_memoryLock},
    {'m', escapeH_memoryUnlock},
    {'n', escapeH_ls2},
    {'o', escapeH_ls3},
    {'|', escapeH_ls3r},
    {'}', escapeH_ls2r},
    {'~', escapeH_ls1r},
};

// The same final may recur under another intermediate: 'q' has the keys 113, 9329 ('$') and 11121
// ('+'), each with its own handler.
constexpr DCSEntry dcsEntries[] = {
    {0, 'q', dcsH_sixel},
    {0, '{', dcsH_decdld},
    {0, '|', dcsH_decudk},
    {'!', 'u', dcsH_decaupss},
    {'$', 'p', dcsH_decrsts},
    {'$', 'q', dcsH_decrqss},
    {'$', 't', dcsH_decrsps},
    {'+', 'Q', dcsH_xtgetxres},
    {'+', 'p', dcsH_xtsettcap},
    {'+', 'q', dcsH_xtgettcap},
    {'+', 's', dcsH_sampleUpload},
};
// Pins the number of rows, so adding or removing a DCS handler means changing this figure as well.
static_assert(std::size(dcsEntries) == 11);

constexpr std::array<CSIHandler, 256> buildJumpTable()
{
    // The empty braces set every slot to null, which is what marks a final without a handler.
    std::array<CSIHandler, 256> table {};
    // The index is a byte, so it cannot run past the 256 slots.
    for (const FinalEntry& entry : unprefixedEntries)
        table[entry.final] = entry.handler;
    return table;
}

// Lookups are binary searches, so an entry out of order would silently never match.
static_assert(std::is_sorted(std::begin(prefixedEntries), std::end(prefixedEntries),
                             [](const auto& a, const auto& b) {
                                 // Equal neighbours pass this test too, so it proves order but not
                                 // uniqueness: a new row needs a key no other row has.
                                 return csiKey(a.prefix, a.intermediate, a.final) < csiKey(b.prefix, b.intermediate, b.final);
                             }));
static_assert(std::is_sorted(std::begin(escapeEntries), std::end(escapeEntries),
                             [](const auto& a, const auto& b) { return a.final < b.final; }));
static_assert(std::is_sorted(std::begin(dcsEntries), std::end(dcsEntries), [](const auto& a, const auto& b) {
    return dcsKey(a.intermediate, a.final) < dcsKey(b.intermediate, b.final);
}));

} // namespace

// constinit demands a value fixed at compile time, so static initialisers in other source files
// can already read the table. The extern declaration in the header gives this const object
// external linkage.
constinit const std::array<CSIHandler, 256> cSIJumpTable = buildJumpTable();
// The span takes its length from the array, so a new row needs no change here, and the array's
// static storage keeps the view valid for the whole run.
constinit const std::span<const CSIPrefixedEntry> csiPrefixedHandlers {prefixedEntries};
constinit const std::span<const EscapeEntry> escapeHandlers {escapeEntries};
constinit const std::span<const DCSEntry> dcsHandlers {dcsEntries};

} // namespace Halcyrune::VT
