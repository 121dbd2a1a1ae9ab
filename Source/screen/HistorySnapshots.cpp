// Snapshots of the history for readers on other threads, and the gate that keeps the blocks they
// read alive while the writer appends and evicts.
//
// The protocol: a reader stores the block it is about to read in readingBlock, then reads floor;
// the writer raises floor, then reads readingBlock. With sequentially consistent atomics either
// the writer sees the announcement and parks the block's memory in the gate, or the reader sees
// the raised floor and leaves the block alone. In-place changes raise the generation and then take
// the gate lock once, which waits for a read in progress and lets no stale read start.

#include "screen/LineStore.h"

#include <algorithm>

namespace Halcyrune::Screen {

// ---- gate ----------------------------------------------------------------------------------

void LineStore::ReaderGate::releaseDeferred()
{
    CellStorage storage(deferredStorage.exchange(nullptr));
    std::unique_ptr<FoldedForms> forms(deferredForms.exchange(nullptr));
}

void LineStore::quiesceReaders()
{
    if (!gate)
        return;
    gate->generation.fetch_add(1);
    if (gate->readers.load() > 0 && gate->lock) {
        gate->lock->lock();
        gate->lock->unlock();
    }
}

void LineStore::retireFrontBlock(Block& block)
{
    if (gate) {
        gate->floor.exchange(block.sequence + 1);
        if (gate->readingBlock.load() == block.sequence) {
            // The reader frees them on its way out. Whatever an earlier retirement left there is
            // no longer read by anyone.
            CellStorage previousStorage(gate->deferredStorage.exchange(block.storage.release()));
            std::unique_ptr<FoldedForms> previousForms(gate->deferredForms.exchange(block.forms.release()));
        }
    }
    releaseBlock(block);
}

// ---- capture (writer side) -----------------------------------------------------------------

LineStore::RowFacts LineStore::RowFacts::of(const ScrollLine& line)
{
    const auto length = static_cast<std::uint32_t>(std::clamp(line.length, 0, 0xFFFF));
    return RowFacts{length | (std::uint32_t(line.wrapped != 0) << 16) | (std::uint32_t(line.needsShaping != 0) << 17)
                    | (std::uint32_t(line.lineAttribute) << 24)};
}

LineStore::Snapshot::~Snapshot() { releaseSnapshot(*this); }

void LineStore::releaseSnapshot(Snapshot& snapshot)
{
    if (snapshot.registered && snapshot.gate)
        snapshot.gate->readers.fetch_sub(1);
    snapshot.registered = 0;
    snapshot.gate.reset();
    snapshot.regions.clear();
    snapshot.facts.clear();
}

bool LineStore::captureSnapshot(Snapshot& snapshot, std::uint64_t factsBudget, std::optional<SnapshotRange> range)
{
    if (snapshot.gate && snapshot.gate != gate)
        releaseSnapshot(snapshot);
    snapshot.regions.clear();
    snapshot.facts.clear();
    if (!gate)
        return false;
    if (!gate->lock)
        gate->lock = std::move(snapshot.lock);
    if (!gate->lock)
        return false;
    if (!snapshot.registered) {
        gate->readers.fetch_add(1);
        snapshot.gate = gate;
        snapshot.registered = 1;
    }

    snapshot.generation = gate->generation.load();
    snapshot.firstIndex = oldestIndex();
    snapshot.endIndex = endIndex;
    snapshot.endNumber = nextNumber;
    snapshot.frontNumber = firstNumber;
    snapshot.frontContinues = static_cast<std::uint8_t>(frontContinues);
    if (range) {
        const std::uint64_t first = std::clamp(range->first, frontLineNumber(), nextNumber);
        const std::uint64_t end = std::clamp(range->end, first, nextNumber);
        snapshot.endNumber = end;
        snapshot.frontNumber = first;
        snapshot.frontContinues = 0;
        if (first == end) {
            snapshot.firstIndex = snapshot.endIndex = endIndex;
        } else {
            const std::optional<LineRun> front = logicalLine(first);
            const std::optional<LineRun> back = logicalLine(end - 1);
            if (!front || !back)
                return false;
            snapshot.firstIndex = oldestIndex() + static_cast<std::uint64_t>(front->first);
            snapshot.endIndex = oldestIndex() + static_cast<std::uint64_t>(back->first + back->count);
        }
    }

    const std::uint64_t first = snapshot.firstIndex;
    const std::uint64_t end = snapshot.endIndex;
    if (first < end) {
        // The blocks overlapping first..end-1: from the one holding the first row (or the front
        // block when the range starts before it) to the one holding the last.
        std::size_t from = blockHoldingIndex(first);
        if (from >= directory.count)
            from = 0;
        const std::size_t through = directory.count > 0 ? blockHoldingIndex(end - 1) : directory.count;
        const std::uint64_t blocks = through < directory.count ? through - from + 1 : 0;
        if (!snapshot.regions.tryReserve(blocks + 1))
            return false;
        if (directory.count == 0 || first < directory.front().firstIndex) {
            SnapshotRegion empty;
            empty.firstIndex = first;
            empty.endIndex = directory.count == 0 ? end : std::min(end, directory.front().firstIndex);
            snapshot.regions.tryPushBack(empty);
        }
        for (std::uint64_t i = 0; i < blocks; ++i) {
            const std::size_t position = from + static_cast<std::size_t>(i);
            const Block& block = directory[position];
            SnapshotRegion region;
            region.firstIndex = std::max(first, block.firstIndex);
            region.endIndex = std::min(end, blockEndIndex(position));
            if (region.firstIndex >= region.endIndex)
                continue;
            region.blockSequence = block.sequence;
            region.folded = block.folded;
            if (block.folded && block.forms) {
                const FoldedForms& forms = *block.forms;
                region.formBytes = forms.bytes.data();
                region.formBytesSize = forms.bytes.size();
                region.formEntries = forms.entries.data();
                region.formEntryCount = forms.entries.size();
                region.pens = forms.pens.data();
                region.penCount = forms.pens.size();
                region.blockFirstIndex = block.firstIndex;
            }
            snapshot.regions.tryPushBack(region);
        }
    }

    // Facts for the newest unfolded regions, as far as the budget goes.
    for (std::uint64_t i = snapshot.regions.size(); i > 0; --i) {
        const SnapshotRegion& region = snapshot.regions[i - 1];
        if (region.folded)
            continue;
        const std::uint64_t rowCount = region.endIndex - region.firstIndex;
        if (rowCount > factsBudget)
            break;
        if (!captureRegionFacts(snapshot, static_cast<std::size_t>(i - 1)))
            return false;
        factsBudget -= rowCount;
    }
    return true;
}

bool LineStore::captureRegionFacts(Snapshot& snapshot, std::size_t regionIndex)
{
    if (!gate || snapshot.gate != gate || gate->generation.load() != snapshot.generation
        || regionIndex >= snapshot.regions.size() || !lines)
        return false;
    SnapshotRegion& region = snapshot.regions[regionIndex];
    if (region.folded || region.factsCaptured)
        return true;

    const std::uint64_t oldest = oldestIndex();
    const std::uint64_t start = std::max(region.firstIndex, oldest);
    if (start >= region.endIndex)
        return false;
    region.firstIndex = start;
    if (snapshot.firstIndex < oldest) {
        snapshot.firstIndex = oldest;
        snapshot.frontNumber = firstNumber;
        snapshot.frontContinues = static_cast<std::uint8_t>(frontContinues);
    }

    const std::uint64_t rowCount = region.endIndex - start;
    const std::uint64_t total = snapshot.facts.size() + rowCount;
    if (total >= (std::uint64_t(1) << 32) || !snapshot.facts.tryReserve(total))
        return false;
    region.factsIndex = static_cast<std::uint32_t>(snapshot.facts.size());
    region.cells = nullptr;
    for (std::uint64_t index = start; index < region.endIndex; ++index) {
        const ScrollLine& line = slotAt(static_cast<int>(index - oldest));
        snapshot.facts.tryPushBack(RowFacts::of(line));
        if (region.cells == nullptr && line.length > 0)
            region.cells = line.cells;
    }
    region.factsCaptured = 1;
    return true;
}

// ---- reading (any thread, no model lock) ---------------------------------------------------

LineStore::RegionRead::RegionRead(const Snapshot& snapshot, const SnapshotRegion& region)
{
    if (!snapshot.gate || !snapshot.gate->lock)
        return;
    if (region.blockSequence == 0) {
        valid = region.factsCaptured != 0;
        return;
    }
    ReaderGate& gate = *snapshot.gate;
    held = &gate;
    gate.lock->lock();
    gate.readingBlock.exchange(region.blockSequence);
    valid = region.blockSequence >= gate.floor.load() && gate.generation.load() == snapshot.generation;
}

LineStore::RegionRead::~RegionRead()
{
    if (held == nullptr)
        return;
    held->readingBlock.store(0);
    held->releaseDeferred();
    held->lock->unlock();
}

} // namespace Halcyrune::Screen
