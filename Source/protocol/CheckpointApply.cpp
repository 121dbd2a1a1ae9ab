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
#include <memory>
#include <new>
#include <unordered_set>

namespace Halcyrune::Protocol::Sync {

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
    return reader.ok ? count : 0;
}

bool takeCodePoints(WireReader& reader, std::uint64_t limit, std::vector<std::uint32_t>& codePoints)
{
    const std::uint64_t count = takeCount(reader, limit);
    codePoints.resize(count);
    for (std::uint32_t& codePoint : codePoints) {
        const std::uint64_t value = reader.varint();
        if (value > 0x10FFFF)
            return reader.ok = false;
        codePoint = static_cast<std::uint32_t>(value);
    }
    return reader.ok;
}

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

// The tables the checkpoint carries, rebuilt under their ids before the terminal is touched.
struct RebuiltTables {
    ClusterPool clusters;
    RunTextStore runTexts;
    std::unordered_set<std::uint16_t> linkIDs;
};

bool rebuildTables(const CheckpointImage& image, RebuiltTables& tables)
{
    for (std::uint64_t k = 0; k < image.clusters.size(); ++k)
        if (tables.clusters.intern(image.clusters[k]) != k + 1)
            return false;
    if (image.runTextsPresent) {
        const std::uint16_t highest = image.runTexts.empty() ? 0 : image.runTexts.back().id;
        if (!tables.runTexts.runs.tryResize(highest))
            return false;
        for (const CheckpointImage::RunText& run : image.runTexts) {
            if (!tables.runTexts.runs[run.id - 1].tryAssign(run.codePoints.begin(), run.codePoints.end()))
                return false;
            tables.runTexts.totalCodePoints += run.codePoints.size();
        }
        for (std::uint64_t index = tables.runTexts.runs.size(); index > 0; --index)
            if (tables.runTexts.runs[index - 1].empty()
                && !tables.runTexts.freeIds.tryPushBack(static_cast<std::uint16_t>(index)))
                return false;
    }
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
    if (isRunTextAnchor(sizes, cell))
        return reference <= tables.runTexts.runs.size() && !tables.runTexts.runs[reference - 1].empty();
    return reference <= image.clusters.size();
}

void storeLinks(Terminal& terminal, const CheckpointImage& image, std::unique_ptr<Attributes::Hyperlinks::Table> table)
{
    namespace Links = Attributes::Hyperlinks;
    Links::reset(terminal);
    if (image.links.empty())
        return;
    terminal.hyperlinks = std::move(table);
    std::uint16_t highest = 0;
    for (const LinkDefinition& link : image.links) {
        const std::string_view key = link.idParameter.empty() ? link.uri : link.idParameter;
        Links::storeLink(*terminal.hyperlinks, terminal.linkStart, terminal.linkCount, Links::keyHash(key), link.id,
                         link.idParameter, link.uri);
        highest = std::max(highest, link.id);
    }
    terminal.nextLinkID = highest == UINT16_MAX ? 0 : static_cast<std::uint16_t>(highest + 1);
}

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
    RichText::TerminalRecord* record = RichText::existingRecord(terminal);
    std::uint64_t k = 0;
    for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate}) {
        if (!record)
            break;
        for (RichText::Block& block : record->blocks.blocksOf(screen)) {
            if (k >= image.documents.size() || image.documents[k].first != block.serial)
                return false;
            if (move)
                block.document = std::move(*image.documents[k].second);
            ++k;
        }
    }
    return k == image.documents.size();
}

} // namespace

bool readCheckpoint(std::span<const std::uint8_t> bytes, CheckpointImage& image)
{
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
    image.links.resize(takeCount(reader, Attributes::Hyperlinks::slotCount));
    for (LinkDefinition& link : image.links)
        if (!takeLink(reader, link))
            return false;
    image.clusters.resize(takeCount(reader, ClusterPool::maximumEntries));
    for (std::vector<std::uint32_t>& cluster : image.clusters)
        if (!takeCodePoints(reader, ClusterPool::maximumLength, cluster) || cluster.empty())
            return false;

    const std::uint64_t runs = takeCount(reader, RunTextStore::maximumRuns);
    // An empty store and a store of only empty entries both read as no entries.
    image.runTextsPresent = runs != 0;
    image.runTexts.resize(runs);
    std::uint64_t lastRun = 0;
    for (CheckpointImage::RunText& run : image.runTexts) {
        const std::uint64_t id = reader.varint();
        if (id <= lastRun || id > RunTextStore::maximumRuns
            || !takeCodePoints(reader, RunTextStore::maximumCodePoints, run.codePoints) || run.codePoints.empty())
            return false;
        run.id = static_cast<std::uint16_t>(id);
        lastRun = id;
    }

    image.documents.resize(takeCount(reader, 2 * RichText::maximumBlocks));
    for (auto& [serial, document] : image.documents) {
        const std::uint64_t value = reader.varint();
        document = std::make_unique<RichText::Document>();
        if (value == 0 || value > UINT32_MAX || !readDocument(reader, *document))
            return false;
        serial = static_cast<std::uint32_t>(value);
    }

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
    if (!reader.ok || !reader.atEnd())
        return false;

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

bool applyCheckpoint(Terminal& terminal, std::span<const std::uint8_t> bytes)
{
    CheckpointImage image;
    if (!terminal.grid || !readCheckpoint(bytes, image))
        return false;

    RebuiltTables tables;
    if (!rebuildTables(image, tables))
        return false;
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
    if (!readSections(image, *scratch, context) || !attachDocuments(*scratch, image, false))
        return false;

    // Rows, active screen's first in the image, into cells by screen.
    const std::size_t columns = image.columns;
    const std::size_t screenCells = columns * image.rows;
    std::vector<Cell> cells(2 * screenCells);
    std::array<std::vector<RowAttributes>, 2> attributes;
    for (int k = 0; k < 2; ++k) {
        const int screen = image.alternateActive ? 1 - k : k;
        attributes[screen].resize(image.rows);
        for (int row = 0; row < image.rows; ++row) {
            const std::span<Cell> rowCells(cells.data() + screen * screenCells + row * columns, columns);
            const auto decoded = decodeRowRecord(image.rowRecords[k][row], image.pens, rowCells);
            if (!decoded)
                return false;
            attributes[screen][row] = *decoded;
            for (const Cell& cell : rowCells)
                if (!knowsCellReferences(image, tables, scratch->textSizes, cell))
                    return false;
        }
    }
    std::unique_ptr<Attributes::Hyperlinks::Table> linkTable;
    if (!image.links.empty()) {
        linkTable.reset(new (std::nothrow) Attributes::Hyperlinks::Table());
        if (!linkTable)
            return false;
    }

    // Checked: from here on the terminal changes. (A terminal is never resized below two rows and
    // two columns.)
    const bool resizes = terminal.rows != image.rows || terminal.columns != image.columns;
    if (resizes && (image.rows < 2 || image.columns < 2))
        return false;
    if (resizes) {
        resize(terminal, image.rows, image.columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        if (terminal.rows != image.rows || terminal.columns != image.columns)
            return false;
    }
    // What refers to the cells as they were goes: the undo record of the last character, an aligned
    // string being gathered, the cell a combining mark would join.
    VT::discardGraphicCancellation(terminal);
    VT::finishAlignedTabString(terminal);
    terminal.lastCellKnown = false;
    terminal.setActiveScreen(image.alternateActive ? ScreenMode::alternate : ScreenMode::primary);
    for (int screen = 0; screen < 2; ++screen) {
        const ScreenMode mode = static_cast<ScreenMode>(screen);
        for (int row = 0; row < image.rows; ++row) {
            terminal.grid->setRowSpan(mode, row, 0, {cells.data() + screen * screenCells + row * columns, columns});
            RowMeta& meta = terminal.grid->rowMetaOf(mode, row);
            const RowAttributes& rowAttributes = attributes[screen][row];
            meta.lineAttribute = lineAttributeOfCode(rowAttributes.lineAttribute);
            meta.mark = rowAttributes.marks;
            meta.flags = static_cast<std::uint8_t>((meta.flags & ~RowFlag::wrapped)
                                                   | (rowAttributes.wrapped ? RowFlag::wrapped : 0));
        }
    }
    terminal.clusterPool = std::move(tables.clusters);
    terminal.runText = std::move(tables.runTexts);
    storeLinks(terminal, image, std::move(linkTable));
    if (!readSections(image, terminal, context))
        return false;
    attachDocuments(terminal, image, true);
    // The history numbering continues the checkpointed terminal's; lines the replica already holds
    // keep theirs.
    terminal.historyEpoch = image.historyGeneration;
    if (!terminal.lineStore || terminal.lineStore->count == 0) {
        terminal.lineNumberBase = image.historyEnd;
        if (terminal.lineStore)
            terminal.lineStore->restartNumbering(image.historyEnd, Screen::LineStore::LineContinuity::starts);
    }
    return true;
}

} // namespace Halcyrune::Protocol::Sync
