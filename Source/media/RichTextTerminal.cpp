/*
 * Keeps one TerminalRecord per terminal and connects it to the terminal through a table of service
 * functions. The record is made on first need by the calls that install typography, a shaper or a
 * font catalog; the hooks defined here that use it directly only look for an existing one and do
 * nothing, or answer false, without it. Block rows can also be handed out as numbered anchors and
 * written back after they have been moved.
 */
#include "media/RichTextTerminal.h"

#include "media/RichTextCommands.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune::RichText {

namespace {

// Block n travels as index 128 + n; lower indices are not blocks and are skipped when rows are
// written back.
constexpr std::int32_t firstBlockAnchor = 128;

void freeRecord(TerminalRecord* record)
{
    delete record;
}

// The cast is unchecked, so the hooks may only be given a model that is a Terminal.
Terminal& terminalOf(Screen::Model& model)
{
    return static_cast<Terminal&>(model);
}

const Terminal& terminalOf(const Screen::Model& model)
{
    return static_cast<const Terminal&>(model);
}

bool hasBlocksHook(const Screen::Model& model)
{
    return hasBlocks(terminalOf(model));
}

void noteRowsShiftedHook(Screen::Model& model, int top, int bottom, int delta)
{
    noteRowsShifted(terminalOf(model), top, bottom, delta);
}

void scrollIntoHistoryHook(Screen::Model& model, int n)
{
    scrollBlocksIntoHistory(terminalOf(model), n);
}

void shiftHook(Screen::Model& model, ScreenMode screen, int delta)
{
    shiftBlocks(terminalOf(model), screen, delta);
}

void removeOverlaysHook(Screen::Model& model)
{
    removeOverlays(terminalOf(model));
}

void reconcileHook(Screen::Model& model)
{
    reconcileBlocks(terminalOf(model));
}

// Forgets outstanding measurements and the typography subscription but leaves blocks, layouts and
// typography as they are.
void dropPendingHook(Screen::Model& model)
{
    TerminalRecord* record = existingRecord(terminalOf(model));
    if (!record)
        return;
    record->pendingMeasurements.clear();
    record->measurementSerial = 0;
    record->typographySubscriber = 0;
    record->typographyNotifyPending = false;
}

void resetHook(Terminal& terminal)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return;
    // The grid is cleared by the reset itself: the marks need no clearing one by one.
    record->blocks.primaryBlocks.clear();
    record->blocks.alternateBlocks.clear();
    // Must follow the two clears, since it decides what to keep from the block lists.
    record->layouts.retainOnly(record->blocks);
    record->pendingMeasurements.clear();
    record->typographySubscriber = 0;
    record->typographyNotifyPending = false;
}

// Answers from the first face only. On false both outputs are left untouched.
bool faceMetricsHook(const Terminal& terminal, std::uint16_t& ascent, std::uint16_t& lineHeight)
{
    const TerminalRecord* record = existingRecord(terminal);
    if (!record || !record->typography.facts || record->typography.facts->faceCount == 0)
        return false;
    ascent = record->typography.facts->faces[0].ascent;
    lineHeight = record->typography.facts->faces[0].lineHeight;
    return true;
}

bool cellSizeHook(const Terminal& terminal, std::uint32_t& width64, std::uint32_t& height64)
{
    const TerminalRecord* record = existingRecord(terminal);
    if (!record || !record->typography.facts)
        return false;
    width64 = record->typography.facts->cellWidth;
    height64 = record->typography.facts->cellHeight;
    return true;
}

} // namespace

// Returns the terminal's record, making it if there is none; null when the allocation fails, so
// callers must check. The terminal owns the record and frees it through freeRecord.
TerminalRecord* recordOf(Terminal& terminal)
{
    if (!terminal.richText) {
        TerminalRecord* made = new (std::nothrow) TerminalRecord;
        if (!made)
            return nullptr;
        terminal.richText = VT::OwnedBy<TerminalRecord>(made, VT::ReleasedBy<TerminalRecord> {freeRecord});
    }
    return terminal.richText.get();
}

const TerminalRecord* existingRecord(const Terminal& terminal)
{
    return terminal.richText.get();
}

TerminalRecord* existingRecord(Terminal& terminal)
{
    return terminal.richText.get();
}

// Null facts are accepted and clear the current ones; facts that fail isAdoptable leave everything
// unchanged. Under differentPointer, the pointer already held is ignored, while any other
// authority applies it again.
void adoptTypography(Terminal& terminal, std::shared_ptr<const TypographyFacts> facts, TypographyAuthority authority)
{
    TerminalRecord* record = recordOf(terminal);
    if (!record)
        return;
    if (authority == TypographyAuthority::differentPointer && facts == record->typography.facts)
        return;
    if (facts && !isAdoptable(*facts))
        return;
    record->typography.facts = std::move(facts);
    // Facts and generation are both updated before typographyChanged runs, so it finds the new
    // state in the record.
    ++record->typography.generation;
    OSC::RichTextBlocks::typographyChanged(terminal);
}

// Replaces the binding without raising the generation or calling typographyChanged, unlike
// adoptTypography.
void installShaper(Terminal& terminal, ShaperBinding shaper)
{
    if (TerminalRecord* record = recordOf(terminal))
        record->typography.shaper = shaper;
}

void installFontCatalog(Terminal& terminal, FontCatalogBinding catalog)
{
    if (TerminalRecord* record = recordOf(terminal))
        record->typography.fontCatalog = catalog;
}

// Lists the primary screen's blocks by position, so the third one gets index 130. It is all or
// nothing: if an entry cannot be added, out is emptied, including whatever it held before.
void collectBlockRows(const Terminal& terminal, FallibleVector<Screen::AnchoredRow>& out)
{
    const TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return;
    const FallibleVector<Block>& blocks = record->blocks.primaryBlocks;
    for (std::uint64_t n = 0; n < blocks.size(); ++n)
        if (!out.tryPushBack({firstBlockAnchor + static_cast<std::int32_t>(n), blocks[n].row})) {
            out.clear();
            return;
        }
}

// Matches entries by position, so the primary list must not be reordered or shortened since
// collectBlockRows.
void placeBlockRows(Terminal& terminal, std::span<const Screen::AnchoredRow> rows)
{
    TerminalRecord* record = existingRecord(terminal);
    if (!record)
        return;
    FallibleVector<Block>& blocks = record->blocks.primaryBlocks;
    // The lower bound is tested first because a smaller index would turn into a huge unsigned
    // number; indices past the last block are ignored.
    for (const Screen::AnchoredRow& entry : rows)
        if (entry.index >= firstBlockAnchor && std::uint64_t(entry.index - firstBlockAnchor) < blocks.size())
            blocks[static_cast<std::uint64_t>(entry.index - firstBlockAnchor)].row = entry.row;
}

// The hooks above hold no state of their own and find it through the terminal they are passed, so
// the same functions serve any number of terminals.
void installServices(VT::Services& services)
{
    services.hasRichTextBlocks = hasBlocksHook;
    services.noteRichTextRowsShifted = noteRowsShiftedHook;
    services.scrollRichTextBlocksIntoHistory = scrollIntoHistoryHook;
    services.shiftRichTextBlocks = shiftHook;
    services.removeRichTextOverlays = removeOverlaysHook;
    services.reconcileRichTextBlocks = reconcileHook;
    services.dropPendingMeasurements = dropPendingHook;
    services.richTextCommand = OSC::RichTextBlocks::handle;
    services.resetRichText = resetHook;
    services.typographyFaceMetrics = faceMetricsHook;
    services.typographyCellSize = cellSizeHook;
}

} // namespace Halcyrune::RichText
