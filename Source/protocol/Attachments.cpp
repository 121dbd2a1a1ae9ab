/*
 * Decodes a list of attachments from bytes and, separately, works out how many bytes a list takes
 * and whether it keeps the limits. Decoding moves one WireReader forward from the revision through
 * the entries to the end, and a failed step gives up the whole list. The size path visits the same
 * fields through entrySize, adding up bytes and rule checks without writing anything. Both paths
 * share the constants and caps, so a change of field, width or limit has to be made in both.
 */
#include "protocol/Attachments.h"

#include "codec/FastUTF8.h"
#include "protocol/WireSizes.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

namespace {

constexpr std::uint8_t stateCount = 3;
constexpr std::uint64_t revisionBytes = 8;
constexpr std::uint64_t minEntryBytes = 25;
constexpr std::uint64_t idBytes = 16;
constexpr std::uint64_t presenceBytes = 17;

std::optional<std::string> readText(WireReader& reader, std::size_t limit)
{
    const std::string_view text = reader.utf8(limit);
    if (!reader.ok)
        return std::nullopt;
    return std::string(text);
}

// A count announced before its items: within its cap and within what the bytes left could hold.
std::optional<std::uint64_t> readCount(WireReader& reader, std::uint64_t cap, std::uint64_t itemBytes)
{
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 40 bytes
    // left and 16-byte items, 40 / 16 is 2, so a count of 3 is refused before the caller reserves
    // memory for it.
    const std::uint64_t count = reader.varint();
    if (!reader.ok || count > cap || count > reader.remaining() / itemBytes)
        return std::nullopt;
    return count;
}

std::optional<AttachmentDetail> readDetail(WireReader& reader)
{
    AttachmentDetail detail;
    detail.first = reader.u32();
    detail.second = reader.u32();
    auto first = readText(reader, maxAttachmentText);
    auto second = readText(reader, maxAttachmentShortText);
    auto third = readText(reader, maxAttachmentText);
    detail.flag = reader.boolean();
    if (!reader.ok || !first || !second || !third)
        return std::nullopt;
    detail.firstText = std::move(*first);
    detail.secondText = std::move(*second);
    detail.thirdText = std::move(*third);
    return detail;
}

std::optional<AttachmentEntry> readEntry(WireReader& reader)
{
    AttachmentEntry entry;
    entry.identity = readID128(reader);
    entry.flag = reader.boolean();
    entry.state = reader.u8();
    for (bool& flag : entry.flags)
        flag = reader.boolean();
    if (!reader.ok || entry.state >= stateCount)
        return std::nullopt;

    const auto panes = readCount(reader, maxAttachmentPanes, idBytes);
    if (!panes)
        return std::nullopt;
    entry.heldPanes.reserve(*panes);
    // The loop needs no check of its own: readCount has already found 16 bytes for each pane, and
    // reader.ok is tested again further down.
    for (std::uint64_t i = 0; i < *panes; ++i)
        entry.heldPanes.push_back(readID128(reader));

    if (reader.boolean()) {
        entry.text = readText(reader, maxAttachmentText);
        if (!entry.text)
            return std::nullopt;
    }
    if (reader.boolean()) {
        entry.detail = readDetail(reader);
        if (!entry.detail)
            return std::nullopt;
    }

    const auto presences = readCount(reader, maxAttachmentPresences, presenceBytes);
    if (!presences)
        return std::nullopt;
    entry.presences.reserve(*presences);
    for (std::uint64_t i = 0; i < *presences; ++i) {
        // Braces evaluate their elements left to right, so the identity is read before the state;
        // as function arguments the two reads could happen in either order.
        AttachmentPresence presence {readID128(reader), reader.u8()};
        if (presence.state >= stateCount)
            return std::nullopt;
        entry.presences.push_back(presence);
    }
    if (!reader.ok)
        return std::nullopt;
    return entry;
}

bool textKeepsLimit(const std::string& text, std::size_t limit)
{
    return text.size() <= limit && Codec::FastUTF8::validate(text.data(), text.size());
}

bool heldOnce(std::vector<ID128> panes)
{
    // The argument is a copy, so sorting leaves the caller's order alone. Equal panes end up side
    // by side: (1,2), (0,5), (1,2) becomes (0,5), (1,2), (1,2), which gives false. An empty list
    // gives true.
    std::sort(panes.begin(), panes.end(),
              [](ID128 a, ID128 b) { return a.high != b.high ? a.high < b.high : a.low < b.low; });
    return std::adjacent_find(panes.begin(), panes.end()) == panes.end();
}

AttachmentsSize entrySize(const AttachmentEntry& entry)
{
    // The fixed part is 22 bytes: a 16-byte identity, the flag, the state and four flags.
    AttachmentsSize size {idBytes + 1 + 1 + 4, !entry.identity.isZero() && entry.state < stateCount};
    const auto addText = [&](const std::string& text, std::size_t limit) {
        size.bytes += textWireSize(text);
        size.valid = size.valid && textKeepsLimit(text, limit);
    };
    size.bytes += varintSize(entry.heldPanes.size()) + idBytes * entry.heldPanes.size();
    // The count is tested first, so heldOnce does not copy and sort a list that is over the cap.
    size.valid = size.valid && entry.heldPanes.size() <= maxAttachmentPanes && heldOnce(entry.heldPanes)
        && std::none_of(entry.heldPanes.begin(), entry.heldPanes.end(), [](ID128 id) { return id.isZero(); });
    // The byte that says whether a text follows is counted in both cases, as readEntry reads it
    // before deciding.
    size.bytes += 1;
    if (entry.text)
        addText(*entry.text, maxAttachmentText);
    size.bytes += 1;
    if (entry.detail) {
        size.bytes += 8 + 1;
        addText(entry.detail->firstText, maxAttachmentText);
        addText(entry.detail->secondText, maxAttachmentShortText);
        addText(entry.detail->thirdText, maxAttachmentText);
    }
    size.bytes += varintSize(entry.presences.size()) + presenceBytes * entry.presences.size();
    size.valid = size.valid && entry.presences.size() <= maxAttachmentPresences
        && std::all_of(entry.presences.begin(), entry.presences.end(), [](const AttachmentPresence& presence) {
               return !presence.identity.isZero() && presence.state < stateCount;
           });
    return size;
}

} // namespace

std::optional<AttachmentsList> decodeAttachments(std::span<const std::uint8_t> bytes)
{
    WireReader reader(bytes);
    AttachmentsList list;
    list.revision = reader.u64();
    const auto count = readCount(reader, maxAttachmentEntries, minEntryBytes);
    if (!count)
        return std::nullopt;
    list.entries.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto entry = readEntry(reader);
        if (!entry)
            return std::nullopt;
        list.entries.push_back(std::move(*entry));
    }
    // Bytes left over after the last entry refuse the list too.
    if (!reader.ok || !reader.atEnd())
        return std::nullopt;
    return list;
}

AttachmentsSize attachmentsNotifySize(const AttachmentsList& list)
{
    AttachmentsSize size {revisionBytes + varintSize(list.entries.size()), list.entries.size() <= maxAttachmentEntries};
    // Adding goes on after a broken rule, so the byte count covers the entire list even when valid
    // is false.
    for (const AttachmentEntry& entry : list.entries) {
        const AttachmentsSize one = entrySize(entry);
        size.bytes += one.bytes;
        size.valid = size.valid && one.valid;
    }
    return size;
}

} // namespace Halcyrune::Protocol::Sync
