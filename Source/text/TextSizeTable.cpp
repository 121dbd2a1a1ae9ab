/*
 * Maps text-size requests to the small slot numbers that cells carry, and answers from a cell
 * whether it anchors a run. Slots are 1-based and array entries 0-based, which leaves 0 for normal
 * text.
 */
#include "text/TextStores.h"

#include "text/Cell.h"

namespace Halcyrune {

std::uint32_t TextSizeTable::intern(const TextSizeSpec& sizeSpec)
{
    int firstFree = -1;
    for (int i = 0; i < slotCount; ++i) {
        if (!inUse[i]) {
            if (firstFree < 0)
                firstFree = i;
            // The search goes on past a free slot, because an equal record may sit further on:
            // with slot 1 free and a match in slot 3, the result is 3.
            continue;
        }
        if (entries[i] == sizeSpec)
            return static_cast<std::uint32_t>(i + 1);
    }
    if (firstFree < 0)
        return 0;
    entries[firstFree] = sizeSpec;
    inUse[firstFree] = 1;
    return static_cast<std::uint32_t>(firstFree + 1);
}

const TextSizeSpec* TextSizeTable::specOf(std::uint32_t slot) const
{
    if (slot < 1 || slot > slotCount || !inUse[slot - 1])
        return nullptr;
    return &entries[slot - 1];
}

int TextSizeTable::slotsInUse() const
{
    int used = 0;
    for (std::uint8_t flag : inUse)
        used += flag ? 1 : 0;
    return used;
}

bool isRunTextAnchor(const TextSizeTable& table, const Cell& cell)
{
    // Continuation cells carry the same slot as their lead, so the slot alone cannot identify the
    // anchor.
    if (cell.pen.flags.contains(VT::Attribute::multicellContinuation))
        return false;
    const TextSizeSpec* sizeSpec = table.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
    return sizeSpec && (sizeSpec->proportional || sizeSpec->textRun);
}

} // namespace Halcyrune
