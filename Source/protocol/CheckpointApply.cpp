// Reading a checkpoint back and rebuilding a replica terminal from it. Everything is decoded and
// checked first (the sections into a scratch terminal, the rows into scratch cells, the tables into
// fresh stores); only then is the terminal touched.

#include "media/RichTextBlocks.h"
#include "media/RichTextTerminal.h"
#include "protocol/ContentHashes.h"
#include "protocol/RowRecords.h"
#include "protocol/ScreenPublisher.h"
#include "screen/CellText.h"
#include "screen/Hyperlinks.h"
#include "screen/LineStore.h"
#include "text/HyperlinkTable.h"
#include "vt/AlignedTab.h"
#include "vt/CharacterCancellation.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <unordered_set>

namespace Halcyrune::Protocol::Sync {

// Defaulted here, where RichText::Document is a complete type: the image owns its documents
// through unique_ptr, and destroying or move-assigning it must be able to delete them.
CheckpointImage::CheckpointImage() = default;
CheckpointImage::~CheckpointImage() = default;
CheckpointImage::CheckpointImage(CheckpointImage&&) noexcept = default;
CheckpointImage& CheckpointImage::operator=(CheckpointImage&&) noexcept = default;

namespace {

std::span<const std::uint8_t> takeBytes(WireReader& reader)
{
    const std::uint64_t length = reader.varint();
    if (!reader.ok || length > reader.remaining()) {
        reader.ok = false;
        return {};
    }
    const std::span<const std::uint8_t> taken(reader.data + reader.position, length);
    reader.position += length;
    return taken;
}

// A count of entries that each take at least one byte: never more than the bytes left.
std::uint64_t takeCount(WireReader& reader, std::uint64_t limit)
{
    const std::uint64_t count = reader.varint();
    if (count > limit || count > reader.remaining())
        reader.ok = false;
    // A failed count reads as 0, so callers can resize and loop on the result before they look at
    // reader.ok.
    return reader.ok ? count : 0;
}

bool takeCodePoints(WireReader& reader, std::uint64_t limit, std::vector<std::uint32_t>& codePoints)
{
    const std::uint64_t count = takeCount(reader, limit);
    codePoints.resize(count);
    for (std::uint32_t& codePoint : codePoints) {
        const std::uint64_t value = reader.varint();
        // Tested before the narrowing below, which would otherwise turn 0x100000041 into 0x41. The
        // bound is the highest Unicode code point.
        if (value > 0x10FFFF)
            return reader.ok = false;
        codePoint = static_cast<std::uint32_t>(value);
    }
    return reader.ok;
}

// Reads one link: its id, then the id parameter and the URI, each with its length. Id 0 is refused
// because a cell whose linkID is 0 has no link. Both texts are copied, so the definition does not
// depend on the input bytes.
bool takeLink(WireReader& reader, LinkDefinition& definition)
{
    definition.id = reader.u16();
    const std::span<const std::uint8_t> idParameter = takeBytes(reader);
    const std::span<const std::uint8_t> uri = takeBytes(reader);
    if (!reader.ok || definition.id == 0 || idParameter.size() > Attributes::Hyperlinks::idParamMaximum
        || uri.size() > Attributes::Hyperlinks::uriMaximum
        || std::find(idParameter.begin(), idParameter.end(), 0) != idParameter.end()
        || std::find(uri.begin(), uri.end(), 0) != uri.end())
        return false;
    definition.idParameter.assign(idParameter.begin(), idParameter.end());
    definition.uri.assign(uri.begin(), uri.end());
    return true;
}

// If the count itself fails, the list is empty and this returns true; the failure stays in
// reader.ok, which both callers test further on.
bool takeLinks(WireReader& reader, std::vector<LinkDefinition>& links)
{
    links.resize(takeCount(reader, Attributes::Hyperlinks::slotCount));
    return std::ranges::all_of(links, [&](LinkDefinition& link) { return takeLink(reader, link); });
}

// Clusters carry no id of their own: their position gives it, as rebuildTables checks. An empty
// cluster is refused. A failed count shows only in reader.ok, as in takeLinks.
bool takeClusters(WireReader& reader, std::uint64_t limit, std::vector<std::vector<std::uint32_t>>& clusters)
{
    clusters.resize(takeCount(reader, limit));
    return std::ranges::all_of(clusters, [&](std::vector<std::uint32_t>& cluster) {
        return takeCodePoints(reader, ClusterPool::maximumLength, cluster) && !cluster.empty();
    });
}

bool takeRunTexts(WireReader& reader, CheckpointImage& image)
{
    const std::uint64_t runs = takeCount(reader, RunTextStore::maximumRuns);
    // An empty store and a store of only empty entries both read as no entries.
    image.runTextsPresent = runs != 0;
    image.runTexts.resize(runs);
    std::uint64_t lastRun = 0;
    for (CheckpointImage::RunText& run : image.runTexts) {
        const std::uint64_t id = reader.varint();
        // Ids start at 1 and must rise strictly, though gaps are allowed: 2, 5 passes, while 5, 5
        // and 5, 2 fail. rebuildTables relies on this order when it takes the last id as the
        // highest.
        if (id <= lastRun || id > RunTextStore::maximumRuns
            || !takeCodePoints(reader, RunTextStore::maximumCodePoints, run.codePoints) || run.codePoints.empty())
            return false;
        run.id = static_cast<std::uint16_t>(id);
        lastRun = id;
    }
    return reader.ok;
}

// Writes the form takeCodePoints reads: the count, then each code point as a varint.
void putCodePoints(WireWriter& writer, std::span<const std::uint32_t> codePoints)
{
    writer.varint(codePoints.size());
    for (const std::uint32_t codePoint : codePoints)
        writer.varint(codePoint);
}

// The tables the checkpoint carries, rebuilt under their ids before the terminal is touched.
struct RebuiltTables {
    // The cluster with id n is the n-th one in the image.
    ClusterPool clusters;
    // The text with id n sits in slot n - 1; ids the checkpoint skips are empty slots.
    RunTextStore runTexts;
    // Only the ids, for checking references and finding duplicates; storeLinks later takes the
    // definitions from the image.
    std::unordered_set<std::uint16_t> linkIDs;
};

// Fills the fresh stores from the image and returns false if an id does not come out as written or
// an allocation fails. The terminal is not involved yet, so a failure here costs nothing.
bool rebuildTables(const CheckpointImage& image, RebuiltTables& tables)
{
    // Cells name clusters by number, so each must come back from intern under its place in the
    // list: the first as 1, the second as 2. Any other answer would make cells show the wrong
    // text.
    for (std::uint64_t k = 0; k < image.clusters.size(); ++k)
        if (tables.clusters.intern(image.clusters[k]) != k + 1)
            return false;
    if (image.runTextsPresent) {
        // The ids ascend, so the last one tells how many slots are needed.
        const std::uint16_t highest = image.runTexts.empty() ? 0 : image.runTexts.back().id;
        if (!tables.runTexts.runs.tryResize(highest))
            return false;
        for (const CheckpointImage::RunText& run : image.runTexts) {
            if (!tables.runTexts.runs[run.id - 1].tryAssign(run.codePoints.begin(), run.codePoints.end()))
                return false;
            tables.runTexts.totalCodePoints += run.codePoints.size();
        }
        // Collects the gaps from the top down, which leaves the lowest free id at the back: with
        // texts 2 and 5 there are five slots, and 4, 3, 1 are pushed in that order.
        for (std::uint64_t index = tables.runTexts.runs.size(); index > 0; --index)
            if (tables.runTexts.runs[index - 1].empty()
                && !tables.runTexts.freeIds.tryPushBack(static_cast<std::uint16_t>(index)))
                return false;
    }
    // Two definitions under one id would leave it open which of them a cell means.
    for (const LinkDefinition& link : image.links)
        if (!tables.linkIDs.insert(link.id).second)
            return false;
    return true;
}

// Whether every reference of a decoded cell names an entry the checkpoint carries.
bool knowsCellReferences(const CheckpointImage& image, const RebuiltTables& tables, const TextSizeTable& sizes,
                         const Cell& cell)
{
    if (cell.linkID != 0 && !tables.linkIDs.contains(cell.linkID))
        return false;
    const std::uint16_t reference = textRefID(cell);
    if (reference == 0)
        return true;
    // One reference field serves two tables, and the size table decides which one a cell means.
    // For a run text the slot must also be filled, since a skipped id lies within the range but
    // has no text.
    if (isRunTextAnchor(sizes, cell))
        return reference <= tables.runTexts.runs.size() && !tables.runTexts.runs[reference - 1].empty();
    // Cluster ids have no gaps, so comparing with the count is enough.
    return reference <= image.clusters.size();
}

// Replaces the terminal's links with those of the image. The caller allocates the table
// beforehand, while it can still refuse the checkpoint with the terminal untouched; the pointer
// may be null only when the image has no links.
void storeLinks(Terminal& terminal, const CheckpointImage& image, std::unique_ptr<Attributes::Hyperlinks::Table> table)
{
    namespace Links = Attributes::Hyperlinks;
    // Comes before the early return, so that a checkpoint without links also clears the ones the
    // terminal had.
    Links::reset(terminal);
    if (image.links.empty())
        return;
    terminal.hyperlinks = std::move(table);
    std::uint16_t highest = 0;
    for (const LinkDefinition& link : image.links) {
        // A link is hashed by its id parameter if it has one, and by its URI otherwise.
        const std::string_view key = link.idParameter.empty() ? link.uri : link.idParameter;
        Links::storeLink(*terminal.hyperlinks, terminal.linkStart, terminal.linkCount, Links::keyHash(key), link.id,
                         link.idParameter, link.uri);
        highest = std::max(highest, link.id);
    }
    // Numbering goes on after the highest id in use: links 3 and 7 give 8. After 65535 the value
    // is set to 0, as the next number does not fit in 16 bits.
    terminal.nextLinkID = highest == UINT16_MAX ? 0 : static_cast<std::uint16_t>(highest + 1);
}

// Reads the sections in checkpointSectionOrder, although the image stores them by enum value, and
// the facts last. applyCheckpoint runs this on the scratch terminal first and on the replica
// later.
bool readSections(const CheckpointImage& image, Terminal& terminal, const SectionContext& context)
{
    for (const Section section : checkpointSectionOrder)
        if (!readSection(section, image.sections[static_cast<int>(section)], terminal, context))
            return false;
    return readTerminalFacts(image.facts, terminal);
}

// Gives each block its document; the blocks and documents must pair up in order.
bool attachDocuments(Terminal& terminal, CheckpointImage& image, bool move)
{
    // A terminal without a record has no blocks, which is right only if the image has no documents
    // either; the final count comparison decides that.
    RichText::TerminalRecord* record = RichText::existingRecord(terminal);
    std::uint64_t k = 0;
    for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate}) {
        if (!record)
            break;
        for (RichText::Block& block : record->blocks.blocksOf(screen)) {
            // Documents come in block order, the primary screen's before the alternate's, and the
            // serials must agree at each step.
            if (k >= image.documents.size() || image.documents[k].first != block.serial)
                return false;
            // Without move this is a pure check that leaves the documents in the image for the
            // later call that hands them over.
            if (move)
                block.document = std::move(*image.documents[k].second);
            ++k;
        }
    }
    // Documents left over, with no block to take them, are a mismatch too.
    return k == image.documents.size();
}

} // namespace

// Decodes the whole checkpoint and verifies its digest. The sections, row records and facts in the
// image are views into bytes, so the caller must keep bytes alive and unchanged while it uses the
// image.
bool readCheckpoint(std::span<const std::uint8_t> bytes, CheckpointImage& image)
{
    // Starts from an empty image, so nothing from an earlier read survives in a reused one.
    image = CheckpointImage {};
    WireReader reader(bytes);
    if (!readCheckpointHeader(reader, image))
        return false;
    for (const Section section : checkpointSectionOrder)
        image.sections[static_cast<int>(section)] = takeBytes(reader);

    constexpr std::uint64_t penBytes = 20;
    const std::uint64_t pens = takeCount(reader, reader.remaining() / penBytes);
    image.pens.resize(pens);
    for (Pen& pen : image.pens) {
        std::memcpy(static_cast<void*>(&pen), reader.data + reader.position, penBytes);
        reader.position += penBytes;
    }
    if (!takeLinks(reader, image.links) || !takeClusters(reader, ClusterPool::maximumEntries, image.clusters)
        || !takeRunTexts(reader, image))
        return false;

    // The list covers both screens, hence twice the block limit.
    image.documents.resize(takeCount(reader, 2 * RichText::maximumBlocks));
    for (auto& [serial, document] : image.documents) {
        const std::uint64_t value = reader.varint();
        document = std::make_unique<RichText::Document>();
        // The serial must lie between 1 and UINT32_MAX, tested while it is still 64 bits wide so
        // that the cast below loses nothing.
        if (value == 0 || value > UINT32_MAX || !readDocument(reader, *document))
            return false;
        serial = static_cast<std::uint32_t>(value);
    }

    // Hashed while reading, for the digest below. Index 0 is the active screen, whichever that is,
    // not always the primary one.
    std::array<std::vector<std::uint64_t>, 2> rowHashes;
    for (int screen = 0; screen < 2; ++screen) {
        image.rowRecords[screen].resize(image.rows);
        rowHashes[screen].resize(image.rows);
        for (int row = 0; row < image.rows; ++row) {
            image.rowRecords[screen][row] = takeBytes(reader);
            rowHashes[screen][row] = rowHash(image.rowRecords[screen][row]);
        }
    }
    image.historyGeneration = reader.u32();
    image.historyEnd = reader.u64();
    image.facts = takeBytes(reader);
    image.digest = readID128(reader);
    // Bytes left after the digest are refused just like missing ones.
    if (!reader.ok || !reader.atEnd())
        return false;

    // The digest input is built again from what was read: the active screen, the size, the row
    // hashes with the active screen's first, then one hash per section. The sections go in by enum
    // value here, not in checkpointSectionOrder, so changing either order changes a different
    // thing.
    std::vector<std::uint8_t> input;
    WireWriter writer {&input};
    writer.u8(image.alternateActive ? 1 : 0);
    writer.u16(image.rows);
    writer.u16(image.columns);
    for (const auto& hashes : rowHashes)
        for (const std::uint64_t hash : hashes)
            writer.u64(hash);
    for (const auto section : image.sections)
        writer.u64(xxh3Hash64(section.data(), section.size()));
    return digestOf(input) == image.digest;
}

// Rebuilds the terminal from a checkpoint and returns false if it is refused. The terminal must
// already have a grid. The image made here points into bytes, which must therefore stay in place
// until the call returns.
bool applyCheckpoint(Terminal& terminal, std::span<const std::uint8_t> bytes)
{
    CheckpointImage image;
    if (!terminal.grid || !readCheckpoint(bytes, image))
        return false;

    RebuiltTables tables;
    if (!rebuildTables(image, tables))
        return false;
    // Takes the sections and facts first, so that a bad one is found without harm to the replica.
    // It also supplies the text sizes that tell run text anchors from cluster references while the
    // rows are checked.
    const std::unique_ptr<Terminal> scratch = std::make_unique<Terminal>(TerminalInitialization::keepBuffers);
    const Terminal& sizesFrom = *scratch;
    SectionContext context;
    context.rows = image.rows;
    context.columns = image.columns;
    context.activeScreen = image.alternateActive ? 1 : 0;
    context.pens = image.pens;
    context.knowsLink = [&](std::uint16_t id) { return tables.linkIDs.contains(id); };
    context.knowsReferences = [&](const Cell& cell) {
        return knowsCellReferences(image, tables, sizesFrom.textSizes, cell);
    };
    // Only tests that blocks and documents pair up; nothing is moved yet.
    if (!readSections(image, *scratch, context) || !attachDocuments(*scratch, image, false))
        return false;

    // Rows, active screen's first in the image, into cells by screen.
    const std::size_t columns = image.columns;
    const std::size_t screenCells = columns * image.rows;
    // One block for both screens, the primary's cells first. At 24 rows by 80 columns a screen
    // takes 1920 cells, so row 3 of the alternate screen starts at 1920 + 240 = 2160.
    std::vector<Cell> cells(2 * screenCells);
    std::array<std::vector<RowAttributes>, 2> attributes;
    for (int k = 0; k < 2; ++k) {
        // Turns the image's active-first order into screen numbers, 0 primary and 1 alternate:
        // with the alternate active, k = 0 is screen 1 and k = 1 is screen 0.
        const int screen = image.alternateActive ? 1 - k : k;
        attributes[screen].resize(image.rows);
        for (int row = 0; row < image.rows; ++row) {
            const std::span<Cell> rowCells(cells.data() + screen * screenCells + row * columns, columns);
            const auto decoded = decodeRowRecord(image.rowRecords[k][row], image.pens, rowCells);
            if (!decoded)
                return false;
            attributes[screen][row] = *decoded;
            // A row record can decode well and still name a link or text that the checkpoint does
            // not carry.
            for (const Cell& cell : rowCells)
                if (!knowsCellReferences(image, tables, scratch->textSizes, cell))
                    return false;
        }
    }
    // Allocated ahead of the first change, without throwing, so that running out of memory is
    // still an ordinary refusal.
    std::unique_ptr<Attributes::Hyperlinks::Table> linkTable;
    if (!image.links.empty()) {
        linkTable.reset(new (std::nothrow) Attributes::Hyperlinks::Table());
        if (!linkTable)
            return false;
    }

    // Checked: from here on the terminal changes. (A terminal is never resized below two rows and
    // two columns.)
    const bool resizes = terminal.rows != image.rows || terminal.columns != image.columns;
    // The limit concerns resizing only; a terminal that already has the image's size passes
    // whatever that size is.
    if (resizes && (image.rows < 2 || image.columns < 2))
        return false;
    if (resizes) {
        resize(terminal, image.rows, image.columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        // The size is read back because the loops below write image.rows rows of image.columns
        // cells into the grid.
        if (terminal.rows != image.rows || terminal.columns != image.columns)
            return false;
    }
    // The replica's screen changes as a program's output changes a local one: whatever compares
    // generations to tell what is already drawn sees the change.
    ++terminal.processedGeneration;
    // What refers to the cells as they were goes: the undo record of the last character, an aligned
    // string being gathered, the cell a combining mark would join.
    VT::discardGraphicCancellation(terminal);
    VT::finishAlignedTabString(terminal);
    terminal.lastCellKnown = false;
    terminal.setActiveScreen(image.alternateActive ? ScreenMode::alternate : ScreenMode::primary);
    // The cast relies on primary being 0 and alternate 1, the same numbering by which the cells
    // and attributes were laid out above.
    for (int screen = 0; screen < 2; ++screen) {
        const ScreenMode mode = static_cast<ScreenMode>(screen);
        for (int row = 0; row < image.rows; ++row) {
            terminal.grid->setRowSpan(mode, row, 0, {cells.data() + screen * screenCells + row * columns, columns});
            RowMeta& meta = terminal.grid->rowMetaOf(mode, row);
            const RowAttributes& rowAttributes = attributes[screen][row];
            meta.lineAttribute = lineAttributeOfCode(rowAttributes.lineAttribute);
            meta.mark = rowAttributes.marks;
            // Replaces only the wrapped bit; the row's other flags keep their values.
            meta.flags = static_cast<std::uint8_t>((meta.flags & ~RowFlag::wrapped)
                                                   | (rowAttributes.wrapped ? RowFlag::wrapped : 0));
        }
    }
    terminal.clusterPool = std::move(tables.clusters);
    terminal.runText = std::move(tables.runTexts);
    storeLinks(terminal, image, std::move(linkTable));
    if (!readSections(image, terminal, context))
        return false;
    // The pairing was tested on the scratch terminal, so this call is made for the move, which
    // empties the image's documents.
    attachDocuments(terminal, image, true);
    // The history numbering continues the checkpointed terminal's; lines the replica already holds
    // keep theirs.
    terminal.historyEpoch = image.historyGeneration;
    // Numbering restarts only where no lines are held: with historyEnd 500, an empty store goes on
    // from 500, while a store with lines keeps its base.
    if (!terminal.lineStore || terminal.lineStore->count == 0) {
        terminal.lineNumberBase = image.historyEnd;
        if (terminal.lineStore)
            terminal.lineStore->restartNumbering(image.historyEnd, Screen::LineStore::LineContinuity::starts);
    }
    return true;
}

namespace {

// What an update changes in the checkpoint it applies to.
struct UpdateChanges {
    // Must equal the epoch of the shown checkpoint, or applyUpdate refuses the update.
    std::uint32_t epoch = 0;
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    // 0 primary, 1 alternate; may differ from the shown checkpoint, as an update can switch
    // screens.
    std::uint8_t activeScreen = 0;
    // By enum value; a section without a value stays as shown. These spans, like those of the rows
    // and facts, point into the update's bytes.
    std::array<std::optional<std::span<const std::uint8_t>>, sectionCount> sections;
    // How many pens the update assumes are already there; its own are appended after them.
    std::uint64_t knownPens = 0;
    std::vector<Pen> pens;
    // No value keeps the shown links, whereas an empty list removes them all.
    std::optional<std::vector<LinkDefinition>> links;
    std::uint64_t knownClusters = 0;
    std::vector<std::vector<std::uint32_t>> clusters;
    std::optional<CheckpointImage> runTexts; // only its run texts
    std::array<std::map<std::uint16_t, std::span<const std::uint8_t>>, 2> changedRows; // new active screen's first
    std::uint32_t historyGeneration = 0;
    std::uint64_t historyEnd = 0;
    std::span<const std::uint8_t> facts;
    // The digest of the checkpoint that results, not of the update itself.
    ID128 digest;
};

// Row numbers are sent as steps from the row before, the first counting from 0: steps 3, 2, 1 mean
// rows 3, 5, 6. Only the first step may be 0, as a later one would name the same row twice.
bool takeChangedRows(WireReader& reader, std::uint16_t rows, std::map<std::uint16_t, std::span<const std::uint8_t>>& changed)
{
    const std::uint64_t count = takeCount(reader, rows);
    std::uint64_t row = 0;
    for (std::uint64_t k = 0; k < count && reader.ok; ++k) {
        const std::uint64_t step = reader.varint();
        row += step;
        if ((k > 0 && step == 0) || row >= rows)
            return false;
        changed[static_cast<std::uint16_t>(row)] = takeBytes(reader);
    }
    return reader.ok;
}

bool readUpdate(std::span<const std::uint8_t> bytes, UpdateChanges& changes)
{
    WireReader reader(bytes);
    changes.epoch = reader.u32();
    changes.rows = reader.u16();
    changes.columns = reader.u16();
    changes.activeScreen = reader.u8();
    // Bit k announces section k, so 5 means that sections 0 and 2 follow, in that order. A bit
    // with no section behind it is refused.
    const std::uint8_t changedSections = reader.u8();
    if (!reader.ok || changes.activeScreen > 1 || (changedSections >> sectionCount) != 0)
        return false;
    for (int k = 0; k < sectionCount; ++k)
        if (changedSections & (1u << k))
            changes.sections[k] = takeBytes(reader);
    constexpr std::uint64_t penBytes = 20;
    changes.knownPens = reader.varint();
    changes.pens.resize(takeCount(reader, reader.remaining() / penBytes));
    for (Pen& pen : changes.pens) {
        std::memcpy(static_cast<void*>(&pen), reader.data + reader.position, penBytes);
        reader.position += penBytes;
    }
    // A flag byte, 0 or 1 only. With 1 the complete new list follows, and emplace marks it as
    // present even if it is empty.
    const std::uint8_t linksChanged = reader.u8();
    if (linksChanged > 1 || (linksChanged == 1 && !takeLinks(reader, changes.links.emplace())))
        return false;
    changes.knownClusters = reader.varint();
    // Known and new clusters together must fit the pool. Testing the known count first keeps the
    // subtraction from wrapping below zero.
    if (!reader.ok || changes.knownClusters > ClusterPool::maximumEntries
        || !takeClusters(reader, ClusterPool::maximumEntries - changes.knownClusters, changes.clusters))
        return false;
    const std::uint8_t runTextsChanged = reader.u8();
    if (runTextsChanged > 1 || (runTextsChanged == 1 && !takeRunTexts(reader, changes.runTexts.emplace())))
        return false;
    for (auto& changed : changes.changedRows)
        if (!takeChangedRows(reader, changes.rows, changed))
            return false;
    changes.historyGeneration = reader.u32();
    changes.historyEnd = reader.u64();
    changes.facts = takeBytes(reader);
    changes.digest = readID128(reader);
    return reader.ok && reader.atEnd();
}

// Writes what takeRunTexts reads. The ids keep the ascending order they were read in, which the
// reader demands.
void putRunTexts(WireWriter& writer, const CheckpointImage& image)
{
    writer.varint(image.runTexts.size());
    for (const CheckpointImage::RunText& run : image.runTexts) {
        writer.varint(run.id);
        putCodePoints(writer, run.codePoints);
    }
}

// The checkpoint the update leads to: the shown one with the update's parts in place of its own.
std::vector<std::uint8_t> patchedCheckpoint(const CheckpointImage& image, const UpdateChanges& changes)
{
    // The fields must follow the exact order in which readCheckpoint takes them, since
    // applyCheckpoint reads these bytes like any other checkpoint.
    std::vector<std::uint8_t> bytes;
    WireWriter writer {&bytes};
    writer.u64(image.recordValue);
    writer.u32(changes.epoch);
    writer.u16(changes.rows);
    writer.u16(changes.columns);
    writer.u8(changes.activeScreen);
    for (const Section section : checkpointSectionOrder) {
        const int k = static_cast<int>(section);
        const std::span<const std::uint8_t> content = changes.sections[k].value_or(image.sections[k]);
        writer.varint(content.size());
        writer.bytes(content);
    }
    // The shown pens come first and the new ones after them, so row records that are carried over
    // still find their pens at the same positions.
    writer.varint(image.pens.size() + changes.pens.size());
    for (const auto* pens : {&image.pens, &changes.pens})
        for (const Pen& pen : *pens)
            writePen(writer, pen);
    const std::vector<LinkDefinition>& links = changes.links ? *changes.links : image.links;
    writer.varint(links.size());
    for (const LinkDefinition& link : links)
        writeLinkDefinition(writer, link);
    // Appended for the same reason: with three clusters shown, the first new one becomes id 4 and
    // the ids in unchanged rows stay valid.
    writer.varint(image.clusters.size() + changes.clusters.size());
    for (const auto* clusters : {&image.clusters, &changes.clusters})
        for (const std::vector<std::uint32_t>& cluster : *clusters)
            putCodePoints(writer, cluster);
    putRunTexts(writer, changes.runTexts ? *changes.runTexts : image);
    // An update carries no documents, so the shown ones are written again. If its sections
    // describe other blocks, the pairing in applyCheckpoint fails and the update is refused.
    writer.varint(image.documents.size());
    for (const auto& [serial, document] : image.documents) {
        writer.varint(serial);
        writeDocument(writer, *document);
    }
    // The image holds the rows of the screen that was active first.
    for (int k = 0; k < 2; ++k) {
        const int screen = changes.activeScreen ? 1 - k : k;
        // Finds where the shown image keeps this screen: 0 if it was active then, otherwise 1.
        // When an update switches from primary to alternate, k = 0 is screen 1, whose old records
        // are at 1, and k = 1 is screen 0, with its records at 0.
        const int shownAt = (screen == 1) == image.alternateActive ? 0 : 1;
        for (std::uint16_t row = 0; row < changes.rows; ++row) {
            const auto changed = changes.changedRows[k].find(row);
            // The old record exists for every row because applyUpdate has already required equal
            // sizes.
            const std::span<const std::uint8_t> record =
                changed != changes.changedRows[k].end() ? changed->second : image.rowRecords[shownAt][row];
            writer.varint(record.size());
            writer.bytes(record);
        }
    }
    writer.u32(changes.historyGeneration);
    writer.u64(changes.historyEnd);
    writer.varint(changes.facts.size());
    writer.bytes(changes.facts);
    // Copied from the update, not computed here: readCheckpoint works it out again from the
    // patched rows and sections, so a patch that leads to a different picture is refused.
    putID128(writer, changes.digest);
    return bytes;
}

} // namespace

// Applies an update by building the complete next checkpoint and applying that. shown holds the
// bytes of the checkpoint the terminal displays and is the base for the next update, so it is
// replaced only on success.
bool applyUpdate(Terminal& terminal, std::vector<std::uint8_t>& shown, std::span<const std::uint8_t> changes)
{
    CheckpointImage image;
    UpdateChanges update;
    // The update must continue the shown picture: its epoch, its size, every pen and cluster it holds.
    if (!readCheckpoint(shown, image) || !readUpdate(changes, update) || update.epoch != image.epoch
        || update.rows != image.rows || update.columns != image.columns || update.knownPens != image.pens.size()
        || update.knownClusters != image.clusters.size())
        return false;
    // Built in a separate buffer, because the image's spans still point into shown.
    std::vector<std::uint8_t> next = patchedCheckpoint(image, update);
    if (!applyCheckpoint(terminal, next))
        return false;
    shown = std::move(next);
    return true;
}

} // namespace Halcyrune::Protocol::Sync
