#include "screen/Hyperlinks.h"

#include "platform/Diagnostics.h"
#include "screen/LineStore.h"
#include "screen/Model.h"

#include <memory>
#include <new>

namespace Halcyrune::Attributes::Hyperlinks {

namespace {

constexpr std::int32_t reclaimBackOff = 4095;
constexpr std::uint16_t lastLinkID = 0xFFFF;

std::uint16_t closeLink(Screen::Model& terminal)
{
    terminal.activeLinkID = 0;
    return 0;
}

std::uint16_t activate(Screen::Model& terminal, std::uint16_t id)
{
    terminal.activeLinkID = id;
    return id;
}

// Marks every id that some cell of the history still carries. False when a row could not be read,
// so its ids are unknown.
bool markHistoryLinks(Screen::Model& terminal, LinkIDMarks& marks)
{
    Screen::LineStore* history = terminal.lineStore.get();
    if (!history)
        return true;
    for (int p = 0; p < history->count; ++p) {
        const Screen::ScrollLine* line = history->at(p); // decodes a folded block when needed
        if (!line || line->length <= 0)
            continue;
        if (!line->cells)
            return false;
        markCellLinks(std::span<const Cell>(line->cells, static_cast<std::size_t>(line->length)), marks);
    }
    return true;
}

// Marks every id still in use anywhere a cell may be shown again, and lists the others as free. Returns
// the number of free ids.
std::size_t reclaimLinkIDs(Screen::Model& terminal)
{
    // 8 KiB of marks; the scan runs at most once per 4,096 refused links, so it lives on the heap.
    std::unique_ptr<LinkIDMarks> marks(new (std::nothrow) LinkIDMarks);
    terminal.freeLinkIDs.clear();
    if (!marks)
        return 0;
    marks->set(0);
    marks->set(terminal.activeLinkID);
    if (terminal.hyperlinks)
        for (std::int32_t i = 0; i < terminal.linkCount && i < slotCount; ++i)
            marks->set(terminal.hyperlinks->ids[(terminal.linkStart + i) % slotCount]);
    if (terminal.grid)
        markGridLinks(*terminal.grid, *marks);
    if (terminal.statusRowCells)
        markCellLinks(std::span<const Cell>(terminal.statusRowCells, maximumGridColumns), *marks);
    marks->set(terminal.scrollLaneBlank.linkID);
    marks->set(terminal.bandLaneBlank.linkID);
    // A history row that cannot be read may hold any id: hand none out rather than one it still shows.
    if (!markHistoryLinks(terminal, *marks))
        return 0;
    if (!collectUnmarkedLinkIDs(*marks, terminal.freeLinkIDs))
        return 0;
    return terminal.freeLinkIDs.size();
}

// A fresh id, a reclaimed one, or 0 when none can be had now.
std::uint16_t allocateLinkID(Screen::Model& terminal)
{
    if (terminal.nextLinkID != 0) {
        const std::uint16_t id = terminal.nextLinkID;
        if (id == lastLinkID)
            Diagnostics::diagLog(terminal, "link-ids-exhausted", lastLinkID);
        terminal.nextLinkID = static_cast<std::uint16_t>(id + 1);
        return id;
    }
    if (terminal.freeLinkIDs.empty()) {
        if (terminal.linkReclaimCountdown > 0) {
            --terminal.linkReclaimCountdown;
            return 0;
        }
        const std::size_t freed = reclaimLinkIDs(terminal);
        Diagnostics::diagLog(terminal, "link-ids-reclaimed", static_cast<std::uint32_t>(freed));
        if (freed == 0) {
            terminal.linkReclaimCountdown = reclaimBackOff;
            return 0;
        }
    }
    const std::uint16_t id = terminal.freeLinkIDs.back();
    terminal.freeLinkIDs.pop_back();
    return id;
}

} // namespace

std::uint16_t intern(Screen::Model* terminal, std::string_view idParam, std::string_view uri)
{
    if (!terminal)
        return 0;
    if (uri.empty())
        return closeLink(*terminal);
    const bool keyIsID = !idParam.empty();
    const std::string_view key = keyIsID ? idParam : uri;

    if (Table* links = terminal->hyperlinks.get()) {
        if (const std::uint16_t cached = cachedLinkID(*links, key, keyIsID))
            return activate(*terminal, cached);
        if (const std::uint16_t found = findLink(*links, terminal->linkStart, terminal->linkCount, key, keyIsID))
            return activate(*terminal, found);
    } else {
        // Made before an id is taken, so a refused table costs no id.
        terminal->hyperlinks.reset(new (std::nothrow) Table());
        if (!terminal->hyperlinks) {
            Diagnostics::diagLog(*terminal, "link-table-refused", 0);
            return closeLink(*terminal);
        }
    }

    const std::uint16_t id = allocateLinkID(*terminal);
    if (id == 0)
        return closeLink(*terminal);
    storeLink(*terminal->hyperlinks, terminal->linkStart, terminal->linkCount, keyHash(key), id, idParam, uri);
    return activate(*terminal, id);
}

const char* uri(const Screen::Model* terminal, std::uint16_t id)
{
    const Table* links = table(terminal);
    if (!links || id == 0)
        return nullptr;
    const int slot = slotOfID(*links, terminal->linkStart, terminal->linkCount, id);
    return slot < 0 ? nullptr : links->uris[slot];
}

Table* table(Screen::Model* terminal)
{
    return terminal ? terminal->hyperlinks.get() : nullptr;
}

const Table* table(const Screen::Model* terminal)
{
    return terminal ? terminal->hyperlinks.get() : nullptr;
}

void reset(Screen::Model& terminal)
{
    terminal.hyperlinks.reset();
    terminal.activeLinkID = 0;
    terminal.nextLinkID = 1;
    terminal.linkCount = 0;
    terminal.linkStart = 0;
    terminal.freeLinkIDs = {};
    terminal.linkReclaimCountdown = 0;
}

} // namespace Halcyrune::Attributes::Hyperlinks

namespace Halcyrune::Attributes::LinkRun {

LinkKind kindForLinkID(const Screen::Model* terminal, std::uint16_t id)
{
    const char* stored = Hyperlinks::uri(terminal, id);
    return stored ? kindForURI(stored) : LinkKind::none;
}

} // namespace Halcyrune::Attributes::LinkRun
