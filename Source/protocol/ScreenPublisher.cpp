/*
 * Gathers a terminal's two screens into cached row records and state sections, then writes them as
 * a whole image or as the difference from an earlier one. capture has to succeed first: it
 * refreshes rows, sections and dictionaries and notes the size and history position. checkpoint
 * and update write from that stored state, but read links, clusters, run texts and terminal facts
 * from the terminal they are handed. Both describe what they wrote in an AttachmentBaseline, which
 * a later update takes as its starting point, and both end with a digest over the row and section
 * hashes.
 */
#include "protocol/ScreenPublisher.h"

#include "media/RichTextBlocks.h"
#include "media/RichTextTerminal.h"
#include "protocol/ContentHashes.h"
#include "screen/LineStore.h"
#include "text/HyperlinkTable.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Protocol::Sync {

namespace {

std::uint64_t nextHistoryLineNumber(const Terminal& terminal)
{
    // Without a line store the terminal's own base number stands in for the next number.
    return terminal.lineStore ? terminal.lineStore->nextNumber : terminal.lineNumberBase;
}

// The digest input: the size and active screen, every row hash (active screen's first), the section
// hashes in publisher order.
ID128 checkpointDigest(std::uint8_t activeScreen, std::uint16_t rows, std::uint16_t columns,
                       std::span<const std::uint64_t> activeHashes, std::span<const std::uint64_t> otherHashes,
                       std::span<const std::uint64_t, sectionCount> sectionHashes)
{
    std::vector<std::uint8_t> input;
    // The 5 is one byte for the screen and two each for rows and columns. With 24 rows and seven
    // sections the input is 5 + 8 * (24 + 24 + 7) = 445 bytes.
    input.reserve(5 + 8 * (activeHashes.size() + otherHashes.size() + sectionCount));
    WireWriter writer {&input};
    writer.u8(activeScreen);
    writer.u16(rows);
    writer.u16(columns);
    for (const auto hashes : {activeHashes, otherHashes})
        for (const std::uint64_t hash : hashes)
            writer.u64(hash);
    for (const std::uint64_t hash : sectionHashes)
        writer.u64(hash);
    return digestOf(input);
}

void writeCodePoints(WireWriter& writer, std::span<const std::uint32_t> codePoints)
{
    writer.varint(codePoints.size());
    for (const std::uint32_t codePoint : codePoints)
        writer.varint(codePoint);
}

// Every slot in use of the terminal's link table, oldest first, whatever the cells use.
std::vector<std::uint8_t> linkTableBytes(const Terminal& terminal)
{
    std::vector<std::uint8_t> bytes;
    WireWriter writer {&bytes};
    namespace Links = Attributes::Hyperlinks;
    const Links::Table* table = terminal.hyperlinks.get();
    std::vector<LinkDefinition> definitions;
    for (int k = 0; table && k < terminal.linkCount && k < Links::slotCount; ++k) {
        // The table is a ring: with linkStart at the last slot, k = 0 reads that slot and k = 1
        // wraps round to slot 0.
        const int slot = (terminal.linkStart + k) % Links::slotCount;
        if (table->ids[slot] == 0)
            continue;
        // strnlen bounds the read, so an entry that fills its array without a terminator still
        // yields a string of limited length.
        definitions.push_back({table->ids[slot],
                               std::string(table->idParams[slot], strnlen(table->idParams[slot], Links::idParamMaximum + 1)),
                               std::string(table->uris[slot], strnlen(table->uris[slot], Links::uriMaximum + 1))});
    }
    writer.varint(definitions.size());
    for (const LinkDefinition& definition : definitions)
        writeLinkDefinition(writer, definition);
    return bytes;
}

std::vector<std::uint8_t> runTextBytes(const RunTextStore& store)
{
    std::vector<std::uint8_t> bytes;
    WireWriter writer {&bytes};
    if (store.runs.empty()) {
        writer.u8(0);
        return bytes;
    }
    std::uint64_t count = 0;
    for (const auto& run : store.runs)
        count += run.empty() ? 0 : 1;
    writer.varint(count);
    for (std::uint64_t index = 0; index < store.runs.size(); ++index) {
        const auto& run = store.runs[index];
        if (run.empty())
            continue;
        // The id is the position plus one, counted over empty runs too, so ids survive gaps: for
        // runs A, empty, C the ids written are 1 and 3.
        writer.varint(index + 1);
        writeCodePoints(writer, {run.data(), run.size()});
    }
    return bytes;
}

// Writes the clusters from position `from` to the end, preceded by their number. `from` must not
// exceed pool.count, or the unsigned subtraction wraps; checkpoint passes 0 and update checks its
// value beforehand. Ids are not written, since entry k has id k + 1.
void writeClusters(WireWriter& writer, const ClusterPool& pool, std::uint64_t from)
{
    writer.varint(pool.count - from);
    for (std::uint64_t k = from; k < pool.count; ++k)
        writeCodePoints(writer, {pool.entries[k].codePoints, pool.entries[k].length});
}

std::uint64_t hashOf(std::span<const std::uint8_t> bytes) { return xxh3Hash64(bytes.data(), bytes.size()); }

void writeDocuments(WireWriter& writer, const Terminal& terminal)
{
    const RichText::TerminalRecord* record = RichText::existingRecord(terminal);
    if (!record) {
        writer.varint(0);
        return;
    }
    const RichText::BlockStore& store = record->blocks;
    writer.varint(store.primaryBlocks.size() + store.alternateBlocks.size());
    for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate})
        for (const RichText::Block& block : store.blocksOf(screen)) {
            writer.varint(block.serial);
            writeDocument(writer, block.document);
        }
}

} // namespace

// Rows and sections are written against the same dictionaries and may both extend them; the
// cluster hashes are caught up last. A failure part way leaves some rows and sections new and
// others old, so the result counts only when this returns true.
bool ScreenPublisher::refreshScreens(const Terminal& terminal)
{
    if (!primaryRows.refresh(terminal, ScreenMode::primary, dictionaries)
        || !alternateRows.refresh(terminal, ScreenMode::alternate, dictionaries))
        return false;
    for (auto& section : sections)
        section.clear();
    // Sections are written in refreshSectionOrder but stored by their own number, so the order of
    // writing does not affect the order of the hashes.
    for (const Section section : refreshSectionOrder)
        if (!writeSection(section, sections[static_cast<int>(section)], terminal, dictionaries))
            return false;
    return dictionaries.takeClusters(terminal);
}

bool ScreenPublisher::capture(const Terminal& terminal)
{
    // Cleared before any work, so that after a failed capture checkpoint and update refuse instead
    // of mixing old and new state.
    captured = 0;
    if (!terminal.grid)
        return false;
    if (!refreshScreens(terminal) || dictionaries.isPastEpochLimits()) {
        // The roll starts a new dictionary epoch, which makes both row caches drop their records
        // and encode every row again. The limits are not tested a second time, so one capture
        // rolls at most once.
        dictionaries.roll();
        if (!refreshScreens(terminal))
            return false;
    }
    for (int k = 0; k < sectionCount; ++k)
        sectionHashes[k] = xxh3Hash64(sections[k].data(), sections[k].size());
    activeScreen = terminal.activeScreenIndex;
    rows = terminal.rows;
    columns = terminal.columns;
    historyGeneration = terminal.historyEpoch;
    historyEnd = nextHistoryLineNumber(terminal);
    captured = 1;
    return true;
}

bool ScreenPublisher::checkpoint(const Terminal& terminal, std::uint64_t recordValue, std::vector<std::uint8_t>& out,
                                 AttachmentBaseline& baseline)
{
    // Records name clusters by id, so a pool with fewer entries than were hashed can no longer
    // back them. takeClusters also picks up clusters added since the capture, before the baseline
    // counts them.
    if (!captured || terminal.clusterPool.count < dictionaries.clusterHashes.size()
        || !dictionaries.takeClusters(terminal))
        return false;

    const RowEncodingCache& active = activeScreen ? alternateRows : primaryRows;
    const RowEncodingCache& other = activeScreen ? primaryRows : alternateRows;
    std::vector<std::uint8_t> bytes;
    WireWriter writer {&bytes};
    // The fixed header, in the order readCheckpointHeader reads it: 8 + 4 + 2 + 2 + 1 = 17 bytes.
    writer.u64(recordValue);
    writer.u32(dictionaries.epoch);
    writer.u16(static_cast<std::uint16_t>(rows));
    writer.u16(static_cast<std::uint16_t>(columns));
    writer.u8(activeScreen);
    for (const Section section : checkpointSectionOrder) {
        const std::vector<std::uint8_t>& content = sections[static_cast<int>(section)];
        writer.varint(content.size());
        writer.bytes(content);
    }
    writer.varint(dictionaries.pens.size());
    for (const Pen& pen : dictionaries.pens)
        writePen(writer, pen);
    // Kept as bytes instead of being written straight out, because their hash goes into the
    // baseline below.
    const std::vector<std::uint8_t> links = linkTableBytes(terminal);
    writer.bytes(links);
    writeClusters(writer, terminal.clusterPool, 0);
    const std::vector<std::uint8_t> runTexts = runTextBytes(terminal.runText);
    writer.bytes(runTexts);
    writeDocuments(writer, terminal);
    for (const RowEncodingCache* cache : {&active, &other})
        for (const RowEncodingCache::Row& row : cache->rows) {
            writer.varint(row.bytes.size());
            writer.bytes(row.bytes);
        }
    writer.u32(historyGeneration);
    writer.u64(historyEnd);
    writeTerminalFacts(writer, terminal);
    const std::vector<std::uint64_t> activeHashes = hashesOf(active);
    const std::vector<std::uint64_t> otherHashes = hashesOf(other);
    putID128(writer, checkpointDigest(activeScreen, static_cast<std::uint16_t>(rows),
                                      static_cast<std::uint16_t>(columns), activeHashes, otherHashes, sectionHashes));
    // The image is built apart and appended in one piece, so `out` never holds part of a
    // checkpoint.
    out.insert(out.end(), bytes.begin(), bytes.end());

    dictionaries.noteCheckpointed();
    fillBaseline(terminal, baseline);
    baseline.linkTableHash = hashOf(links);
    baseline.runTextHash = hashOf(runTexts);
    return true;
}

// Copies the counts, hashes and block serials that describe the last capture. The link table and
// run text hashes are left to the callers, which take them from the bytes they have just built.
void ScreenPublisher::fillBaseline(const Terminal& terminal, AttachmentBaseline& baseline) const
{
    baseline.epoch = dictionaries.epoch;
    baseline.pens = dictionaries.pens.size();
    baseline.links = dictionaries.links.size();
    baseline.clusters = dictionaries.clusterHashes.size();
    baseline.activeScreen = activeScreen;
    baseline.columns = static_cast<std::uint32_t>(columns);
    baseline.primaryRowHashes = hashesOf(primaryRows);
    baseline.alternateRowHashes = hashesOf(alternateRows);
    baseline.sectionHashes = sectionHashes;
    const RichText::TerminalRecord* record = RichText::existingRecord(terminal);
    baseline.blockSerials = record ? richTextSerials(record->blocks) : std::vector<std::uint32_t> {};
}

bool ScreenPublisher::update(const Terminal& terminal, const AttachmentBaseline& base, std::vector<std::uint8_t>& out,
                             AttachmentBaseline& next)
{
    constexpr int richText = static_cast<int>(Section::richText);
    const auto rowCount = static_cast<std::size_t>(rows);
    // Each test guards something the changes cannot express or the code below relies on: row
    // records must belong to the same epoch and width, the hash lists must have one entry per row
    // for the comparison by index, and pens and clusters must not have shrunk, or the unsigned
    // counts of new ones would wrap. A switch of the active screen is allowed, since baselines
    // keep hashes by primary and alternate.
    if (!captured || dictionaries.epoch != base.epoch || base.columns != static_cast<std::uint32_t>(columns)
        || base.primaryRowHashes.size() != rowCount || base.alternateRowHashes.size() != rowCount
        || sectionHashes[richText] != base.sectionHashes[richText] || dictionaries.pens.size() < base.pens
        || terminal.clusterPool.count < dictionaries.clusterHashes.size() || !dictionaries.takeClusters(terminal)
        || terminal.clusterPool.count < base.clusters)
        return false;
    AttachmentBaseline after;
    fillBaseline(terminal, after);
    // Documents are not part of an update, so a block added or removed calls for a checkpoint even
    // when the rich-text section's hash is unchanged.
    if (after.blockSerials != base.blockSerials)
        return false;

    std::vector<std::uint8_t> bytes;
    WireWriter writer {&bytes};
    writer.u32(dictionaries.epoch);
    writer.u16(static_cast<std::uint16_t>(rows));
    writer.u16(static_cast<std::uint16_t>(columns));
    writer.u8(activeScreen);
    std::uint8_t changedSections = 0;
    // Bit k stands for section k in publisher order: changes in sections 0 and 3 give 1 + 8 = 9.
    // The rich-text bit stays clear, because a change there was refused above.
    for (int k = 0; k < sectionCount; ++k)
        if (sectionHashes[k] != base.sectionHashes[k])
            changedSections |= static_cast<std::uint8_t>(1u << k);
    writer.u8(changedSections);
    for (int k = 0; k < sectionCount; ++k)
        if (changedSections & (1u << k)) {
            writer.varint(sections[k].size());
            writer.bytes(sections[k]);
        }
    // Relies on the first base.pens entries being unchanged within an epoch and sends just the
    // tail: with 5 pens before and 7 now it writes 5, 2 and then pens 5 and 6.
    writer.varint(base.pens);
    writer.varint(dictionaries.pens.size() - base.pens);
    for (std::uint64_t k = base.pens; k < dictionaries.pens.size(); ++k)
        writePen(writer, dictionaries.pens[k]);
    const std::vector<std::uint8_t> links = linkTableBytes(terminal);
    after.linkTableHash = hashOf(links);
    // The flag byte tells the reader whether a table follows. A changed table is sent whole, as
    // slots can be reused; the new hash is kept either way for the next comparison.
    writer.u8(after.linkTableHash != base.linkTableHash ? 1 : 0);
    if (after.linkTableHash != base.linkTableHash)
        writer.bytes(links);
    writer.varint(base.clusters);
    writeClusters(writer, terminal.clusterPool, base.clusters);
    const std::vector<std::uint8_t> runTexts = runTextBytes(terminal.runText);
    after.runTextHash = hashOf(runTexts);
    writer.u8(after.runTextHash != base.runTextHash ? 1 : 0);
    if (after.runTextHash != base.runTextHash)
        writer.bytes(runTexts);

    // The rows whose records changed, active screen's first, each after its distance from the last.
    const bool alternate = activeScreen != 0;
    // The loop variable is true for the alternate screen, so the active screen comes first
    // whichever it is.
    for (const bool screen : {alternate, !alternate}) {
        const RowEncodingCache& cache = screen ? alternateRows : primaryRows;
        const std::vector<std::uint64_t>& before = screen ? base.alternateRowHashes : base.primaryRowHashes;
        const std::vector<std::uint64_t>& now = screen ? after.alternateRowHashes : after.primaryRowHashes;
        std::vector<std::size_t> changed;
        for (std::size_t row = 0; row < rowCount; ++row)
            if (now[row] != before[row])
                changed.push_back(row);
        writer.varint(changed.size());
        std::size_t previous = 0;
        for (const std::size_t row : changed) {
            // The first distance counts from row 0: changed rows 2, 3 and 7 are written as 2, 1
            // and 4.
            writer.varint(row - previous);
            previous = row;
            writer.varint(cache.rows[row].bytes.size());
            writer.bytes(cache.rows[row].bytes);
        }
    }
    writer.u32(historyGeneration);
    writer.u64(historyEnd);
    writeTerminalFacts(writer, terminal);
    // The digest covers the hashes of unchanged rows and sections as well, so it describes the
    // full resulting picture and a patch applied to the wrong base does not match it.
    const auto& active = alternate ? after.alternateRowHashes : after.primaryRowHashes;
    const auto& other = alternate ? after.primaryRowHashes : after.alternateRowHashes;
    putID128(writer, checkpointDigest(activeScreen, static_cast<std::uint16_t>(rows),
                                      static_cast<std::uint16_t>(columns), active, other, sectionHashes));
    out.insert(out.end(), bytes.begin(), bytes.end());
    // Assigned last, after the final read of `base`, so a caller may pass one object as both
    // `base` and `next`.
    next = std::move(after);
    return true;
}

std::vector<std::uint32_t> richTextSerials(const RichText::BlockStore& store)
{
    std::vector<std::uint32_t> serials;
    for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate})
        for (const RichText::Block& block : store.blocksOf(screen))
            serials.push_back(block.serial);
    // Sorting lets update compare two lists directly, whatever order the blocks are stored in.
    std::sort(serials.begin(), serials.end());
    return serials;
}

bool readCheckpointHeader(WireReader& reader, CheckpointImage& image)
{
    image.recordValue = reader.u64();
    image.epoch = reader.u32();
    image.rows = reader.u16();
    image.columns = reader.u16();
    const std::uint8_t active = reader.u8();
    // The image is filled in before the checks, so its fields mean something only when the result
    // is true; an active byte of 2, say, leaves alternateActive false and fails below.
    image.alternateActive = active == 1;
    const auto inRange = [](std::uint16_t count) { return count >= 1 && count <= 1024; };
    return reader.ok && inRange(image.rows) && inRange(image.columns) && active <= 1;
}

// Reads just the header, so the need can be known before the rest is decoded: 80 columns by 24
// rows give 122,880 bytes, and the largest accepted size, 1024 by 1024, gives 67,108,864.
std::optional<std::uint64_t> checkpointCellStorageBytes(std::span<const std::uint8_t> bytes)
{
    WireReader reader(bytes);
    CheckpointImage image;
    if (!readCheckpointHeader(reader, image))
        return std::nullopt;
    return std::uint64_t {image.columns} * image.rows * 64;
}

} // namespace Halcyrune::Protocol::Sync
