#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Halcyrune {

struct Terminal;

namespace VT {

// CSI and ESC handlers take the final byte; DCS handlers read the header and payload from the terminal.
using CSIHandler = void (*)(Terminal& terminal, std::uint8_t final);
using EscapeHandler = void (*)(Terminal& terminal, std::uint8_t final);
using DCSHandler = void (*)(Terminal& terminal);

struct CSIPrefixedEntry {
    std::uint8_t prefix;
    std::uint8_t intermediate;
    std::uint8_t final;
    CSIHandler handler;
};

struct EscapeEntry {
    std::uint8_t final;
    EscapeHandler handler;
};

struct DCSEntry {
    std::uint8_t intermediate;
    std::uint8_t final;
    DCSHandler handler;
};

constexpr std::uint32_t csiKey(std::uint8_t prefix, std::uint8_t intermediate, std::uint8_t final)
{
    return static_cast<std::uint32_t>(prefix) * 65536u + static_cast<std::uint32_t>(intermediate) * 256u + final;
}
constexpr std::uint32_t dcsKey(std::uint8_t intermediate, std::uint8_t final)
{
    return static_cast<std::uint32_t>(intermediate) * 256u + final;
}

// CSI without prefix or intermediate, by final byte.
extern const std::array<CSIHandler, 256> cSIJumpTable;
// Sorted ascending by csiKey, by final and by dcsKey.
extern const std::span<const CSIPrefixedEntry> csiPrefixedHandlers;
extern const std::span<const EscapeEntry> escapeHandlers;
extern const std::span<const DCSEntry> dcsHandlers;

// Whether the collected CSI is well formed for this final byte: a valid prefix and intermediate, and
// sub-parameters only where the function takes them.
bool csiSequenceAccepted(const Terminal& terminal, std::uint8_t final);
// The handler CSI dispatch calls for the collected parameters and this final byte; null when the
// sequence is ignored (invalid, sub-parameters where none are accepted, or no handler).
CSIHandler csiHandlerFor(const Terminal& terminal, std::uint8_t final);
EscapeHandler escapeHandlerFor(std::uint8_t final);
const DCSEntry* dcsEntryFor(std::uint8_t intermediate, std::uint8_t final);

// Handlers registered here; each lives in the file of its concern.
void csiH_rep(Terminal& terminal, std::uint8_t final);
void escapeH_ris(Terminal& terminal, std::uint8_t final);

void csiH_decscl(Terminal& terminal, std::uint8_t final);

void csiH_da(Terminal& terminal, std::uint8_t final);
void csiH_da2(Terminal& terminal, std::uint8_t final);
void csiH_da3(Terminal& terminal, std::uint8_t final);
void csiH_xtversion(Terminal& terminal, std::uint8_t final);
// Window operations and titles.
void csiH_xtwinops(Terminal& terminal, std::uint8_t final);
void csiH_settitlemode(Terminal& terminal, std::uint8_t final);
void csiH_resettitlemode(Terminal& terminal, std::uint8_t final);
void csiH_xttitlepos(Terminal& terminal, std::uint8_t final);
void csiH_linuxPower(Terminal& terminal, std::uint8_t final);
void escapeH_decid(Terminal& terminal, std::uint8_t final);
void csiH_dsr(Terminal& terminal, std::uint8_t final);
void csiH_dsr_dec(Terminal& terminal, std::uint8_t final);
void csiH_decrqde(Terminal& terminal, std::uint8_t final);
void csiH_decrqupss(Terminal& terminal, std::uint8_t final);
void csiH_xtsmgraphics(Terminal& terminal, std::uint8_t final);
void csiH_decsr(Terminal& terminal, std::uint8_t final);
void csiH_decst8c(Terminal& terminal, std::uint8_t final);

// Cursor movement.
void csiH_cuu(Terminal& terminal, std::uint8_t final);
void csiH_cud(Terminal& terminal, std::uint8_t final);
void csiH_cuf(Terminal& terminal, std::uint8_t final);
void csiH_cub(Terminal& terminal, std::uint8_t final);
void csiH_cnl(Terminal& terminal, std::uint8_t final);
void csiH_cpl(Terminal& terminal, std::uint8_t final);
void csiH_cha(Terminal& terminal, std::uint8_t final);
void csiH_cup(Terminal& terminal, std::uint8_t final); // CUP and HVP
void csiH_hpa(Terminal& terminal, std::uint8_t final);
void csiH_hpr(Terminal& terminal, std::uint8_t final);
void csiH_hpb(Terminal& terminal, std::uint8_t final);
void csiH_vpa(Terminal& terminal, std::uint8_t final);
void csiH_vpr(Terminal& terminal, std::uint8_t final);
void csiH_vpb(Terminal& terminal, std::uint8_t final);

// Margins, saved cursor, scrolling and the line step.
void csiH_decstbm(Terminal& terminal, std::uint8_t final);
void csiH_scosc(Terminal& terminal, std::uint8_t final); // SCOSC, or DECSLRM under DECLRMM
void csiH_scorc(Terminal& terminal, std::uint8_t final);
void escapeH_decsc(Terminal& terminal, std::uint8_t final);
void escapeH_decrc(Terminal& terminal, std::uint8_t final);
void escapeH_memoryLock(Terminal& terminal, std::uint8_t final);
void escapeH_memoryUnlock(Terminal& terminal, std::uint8_t final);
void escapeH_ind(Terminal& terminal, std::uint8_t final);
void escapeH_nel(Terminal& terminal, std::uint8_t final);
void escapeH_ri(Terminal& terminal, std::uint8_t final);
void csiH_su(Terminal& terminal, std::uint8_t final);
void csiH_sd(Terminal& terminal, std::uint8_t final);
void csiH_sl(Terminal& terminal, std::uint8_t final);
void csiH_sr(Terminal& terminal, std::uint8_t final);
void csiH_quad(Terminal& terminal, std::uint8_t final);

// Erasing and editing.
void csiH_ed(Terminal& terminal, std::uint8_t final);
void csiH_el(Terminal& terminal, std::uint8_t final);
void csiH_ich(Terminal& terminal, std::uint8_t final);
void csiH_dch(Terminal& terminal, std::uint8_t final);
void csiH_ech(Terminal& terminal, std::uint8_t final);
void csiH_il(Terminal& terminal, std::uint8_t final);
void csiH_dl(Terminal& terminal, std::uint8_t final);
void csiH_ef(Terminal& terminal, std::uint8_t final);
void csiH_ea(Terminal& terminal, std::uint8_t final);
void escapeH_decbi(Terminal& terminal, std::uint8_t final);
void escapeH_decfi(Terminal& terminal, std::uint8_t final);

// Presentation functions, the status line and DECREQTPARM.
void csiH_simd(Terminal& terminal, std::uint8_t final);
void csiH_slh(Terminal& terminal, std::uint8_t final);
void csiH_sll(Terminal& terminal, std::uint8_t final);
void csiH_spd(Terminal& terminal, std::uint8_t final);
void csiH_decssdt(Terminal& terminal, std::uint8_t final);
void csiH_decsasd(Terminal& terminal, std::uint8_t final);
void csiH_decreqtparm(Terminal& terminal, std::uint8_t final);

// The pen.
void csiH_sgr(Terminal& terminal, std::uint8_t final);
void csiH_xtpushsgr(Terminal& terminal, std::uint8_t final);
void csiH_xtpopsgr(Terminal& terminal, std::uint8_t final);
// The colour stack.
void csiH_xtpushcolors(Terminal& terminal, std::uint8_t final);
void csiH_xtpopcolors(Terminal& terminal, std::uint8_t final);
void csiH_xtreportcolors(Terminal& terminal, std::uint8_t final);
void csiH_xtreportsgr(Terminal& terminal, std::uint8_t final);
void csiH_decac(Terminal& terminal, std::uint8_t final);
void csiH_decatc(Terminal& terminal, std::uint8_t final);

// Modes, their reports and saving, the soft reset and the page size.
void csiH_sm(Terminal& terminal, std::uint8_t final);
void csiH_rm(Terminal& terminal, std::uint8_t final);
void csiH_decset(Terminal& terminal, std::uint8_t final);
void csiH_decrst(Terminal& terminal, std::uint8_t final);
void csiH_decrqm_ansi(Terminal& terminal, std::uint8_t final);
void csiH_decrqm_dec(Terminal& terminal, std::uint8_t final);
void csiH_xtsave(Terminal& terminal, std::uint8_t final);
void csiH_xtrestore(Terminal& terminal, std::uint8_t final);
void csiH_decstr(Terminal& terminal, std::uint8_t final);
void csiH_decscusr(Terminal& terminal, std::uint8_t final);
// DECPS: played by the sound service, when there is one.
void csiH_decps(Terminal& terminal, std::uint8_t final);
void csiH_decsnls(Terminal& terminal, std::uint8_t final);
void csiH_decscpp(Terminal& terminal, std::uint8_t final);
void escapeH_deckpam(Terminal& terminal, std::uint8_t final);
void escapeH_deckpnm(Terminal& terminal, std::uint8_t final);

// Key reporting settings.
void csiH_xtmod_set_m(Terminal& terminal, std::uint8_t final);
void csiH_xtmod_set_f(Terminal& terminal, std::uint8_t final);
void csiH_xtmod_clear_n(Terminal& terminal, std::uint8_t final);
void csiH_xtmod_query_m(Terminal& terminal, std::uint8_t final);
void csiH_xtfmt_query_g(Terminal& terminal, std::uint8_t final);
void csiH_kitty_set(Terminal& terminal, std::uint8_t final);
void csiH_kitty_push(Terminal& terminal, std::uint8_t final);
void csiH_kitty_pop(Terminal& terminal, std::uint8_t final);
void csiH_kitty_query(Terminal& terminal, std::uint8_t final);
void csiH_decsmkr(Terminal& terminal, std::uint8_t final);
void csiH_decrqkt(Terminal& terminal, std::uint8_t final);

// The DEC locator.
void csiH_decelr(Terminal& terminal, std::uint8_t final);
void csiH_decsle(Terminal& terminal, std::uint8_t final);
void csiH_decefr(Terminal& terminal, std::uint8_t final);
void csiH_decrqlp(Terminal& terminal, std::uint8_t final);

} // namespace VT
} // namespace Halcyrune
