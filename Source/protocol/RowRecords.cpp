#include "protocol/RowRecords.h"

#include "screen/CellText.h"
#include "screen/LineStore.h"
#include "screen/RowForms.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune::Protocol::Sync {

namespace {

// The row walk's pen numbering: positions in the pane's pen list.
struct DictionaryPens {
    PaneDictionaries& dictionaries;
    std::uint32_t indexOf(const Pen& pen) { return dictionaries.penIndexOf(pen); }
    std::uint32_t indexOfNotLast(const Pen& pen) { return dictionaries.penIndexOf(pen); }
};

// The row walk's references: a cluster must be the one the dictionaries hashed, a run-text anchor
// needs its text to travel and to be there, and every link's definition is noted.
struct CheckedReferences {
    // The second code point is read only where the cell announces it.
    static constexpr bool refusesUnannouncedCodePoint = false;

    const Terminal& terminal;
    PaneDictionaries& dictionaries;
    RunTextDefinitions runTexts;
    std::uint16_t lastLink = 0; // noted already: a link's cells come in runs

    bool textReference(const Cell& cell)
    {
        if (isRunTextAnchor(&terminal, cell))
            return runTexts == RunTextDefinitions::carried && !runTextCodePoints(&terminal, cell).empty();
        return dictionaries.noteCluster(terminal, textRefID(cell));
    }
    void link(std::uint16_t id)
    {
        if (id == lastLink)
            return;
        dictionaries.noteLink(terminal, id);
        lastLink = id;
    }
};

} // namespace

RowAttributes rowAttributesOf(const RowMeta& meta)
{
    return {static_cast<std::uint8_t>(meta.lineAttribute), static_cast<std::uint8_t>(meta.flags & RowFlag::wrapped),
            meta.mark};
}

void writePen(WireWriter& writer, const Pen& pen)
{
    writer.u16(pen.flags.raw());
    writer.u16(pen.foreground);
    writer.u16(pen.background);
    writer.u16(static_cast<std::uint16_t>(pen.underline & 0x1FFF));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&pen);
    writer.bytes({bytes + 8, sizeof(Pen) - 8});
}

bool encodeRowRecord(const Terminal& terminal, std::span<const Cell> cells, RowAttributes attributes,
                     PaneDictionaries& dictionaries, RunTextDefinitions runTexts, std::vector<std::uint8_t>& out)
{
    // The walk's buffers are kept between rows: a refresh encodes many.
    thread_local Screen::detail::RowFormWriter writer;
    const std::size_t start = out.size();
    try {
        out.insert(out.end(), {attributes.lineAttribute, attributes.wrapped, attributes.marks});
        WireWriter wire {&out};
        DictionaryPens numbering {dictionaries};
        CheckedReferences references {terminal, dictionaries, runTexts};
        if (writer.write(cells.data(), static_cast<int>(cells.size()), numbering, wire, references))
            return true;
    } catch (const std::bad_alloc&) {
    }
    out.resize(start);
    return false;
}

std::optional<RowAttributes> decodeRowRecord(std::span<const std::uint8_t> bytes, std::span<const Pen> pens,
                                             std::span<Cell> cells)
{
    std::optional<RowAttributes> attributes;
    if (bytes.size() >= 3 && bytes[0] <= static_cast<std::uint8_t>(LineAttribute::doubleHeightBottom) && bytes[1] <= 1)
        attributes = RowAttributes {bytes[0], bytes[1], bytes[2]};
    if (!attributes || !Screen::LineStore::decodeRowForm(bytes.subspan(3), pens, cells)) {
        std::fill(cells.begin(), cells.end(), defaultBlankCell);
        return std::nullopt;
    }
    return attributes;
}

} // namespace Halcyrune::Protocol::Sync
