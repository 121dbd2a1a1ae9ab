/*
 * Encodes and decodes the client's connection messages and judges whether a link is silent or
 * stalled. One fields template per record drives both a writer and a reader, so a change to a list
 * changes the format in both directions. Where the directions differ, as for palettes, overloads
 * on the visitor type split them. A goodbye gets a whole-message check besides its field bounds,
 * before encoding and after decoding. The link functions are separate and keep no state: the
 * caller passes in the facts and the time.
 */
#include "protocol/Messages.h"

#include "codec/FastUTF8.h"
#include "osc/TextSizing.h"
#include "protocol/PaletteBlock.h"
#include "protocol/WireFields.h"
#include "protocol/WireSizes.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace Halcyrune::Protocol::Sync {

namespace {

// Caps the whole body and also serves as the text's own limit. A text of exactly 0xFFFF bytes
// passes the text check but fails the total, which adds the reason and trailer bytes.
constexpr std::uint64_t maxByeBody = 0xFFFF;
constexpr std::size_t maxByeVersion = 32;
constexpr std::size_t maxByeSecondText = 64;

// The limit counts bytes, not characters. NUL needs its own search because it is valid UTF-8.
bool wireText(std::string_view text, std::size_t limit)
{
    return text.size() <= limit && std::memchr(text.data(), 0, text.size()) == nullptr
        && Codec::FastUTF8::validate(text.data(), text.size());
}

// Shared by encode and the decoding field list, so both directions accept the same goodbyes. The
// size sum has to follow the field list: a field added there must be counted here.
bool byeFits(const Bye& bye)
{
    if (static_cast<std::uint8_t>(bye.reason) > lastByeReason || !wireText(bye.text, maxByeBody))
        return false;
    // The reason byte, the text, and one byte that tells whether a trailer follows.
    std::uint64_t size = 1 + textWireSize(bye.text) + 1;
    if (bye.trailer) {
        const ByeTrailer& trailer = *bye.trailer;
        if (!trailer.build.known || trailer.build.generation == 0 || !wireText(trailer.build.appVersion, maxByeVersion)
            || !wireText(trailer.secondText, maxByeSecondText))
            return false;
        // The 2 is the generation. The known flag adds nothing because it is implied on the wire.
        size += 2 + textWireSize(trailer.build.appVersion) + textWireSize(trailer.secondText);
    }
    return size <= maxByeBody;
}

// ~b is the largest value that can be added to b without wrapping, so a larger a gives the maximum
// instead. With b = 2, an a of max - 2 still sums exactly to max, and max - 1 is held there.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t(0) : a + b; }

// Indexed by the reason's wire value, so the sentences must stand in ByeReason order. The
// assertion below checks their count, not their order.
constexpr std::string_view byeSentences[] = {
    "The connection ended.",
    "This app and the host are from different builds of Halcyrune. Update the older one.",
    "The connection ended on data that couldn\u2019t be read. Connect again.",
    "The connection ended on a message over the size limit. Connect again.",
    "The connection ended on a message this app and the host don\u2019t share. Update both to the same build.",
    "The connection ended on data for a pane it wasn\u2019t showing. Connect again.",
    "The connection ended on a transfer that arrived damaged or too large. Connect again.",
    "This workspace moved to another connection.",
    "This workspace is already reconnecting on another connection.",
    "The connection is paused while this device sleeps.",
    "The host is updating. Your workspaces are being kept for reconnecting.",
    "This host requires an access token.",
    "This host doesn\u2019t recognize the access token.",
    "The access token for this host has expired.",
    "The access token for this host was revoked.",
    "This access token doesn\u2019t allow this request.",
    "The host refused a second sign-in on one connection. Connect again.",
    "Nobody on the host could allow this connection. Open this workspace on the host first.",
    "The host can\u2019t open that SSH destination. Give a plain host name or user@host.",
    "This workspace is no longer available on the host. Choose another workspace, or create a new one.",
    "The host has reached its session limit. Close a session on the host, then try again.",
    "This device fell too far behind the host\u2019s output. Reconnecting after a pause.",
    "The host heard nothing from this device for too long and dropped the connection. Reconnecting.",
};
static_assert(std::size(byeSentences) == lastByeReason + 1);

} // namespace

void paletteFields(FieldWriter& v, const Facts& m) { putPaletteBlock(v.writer, m.palette, m.secondPalette); }

// The second palette is written against the first.
void paletteFields(FieldReader& v, Facts& m)
{
    // The order matters: defaults are seeded before the first palette is read, and the second
    // starts as a copy of the finished first. If the first cannot be read, the second is left
    // untouched.
    m.palette.seedDefaults();
    if (readPalette(v.reader, m.palette)) {
        m.secondPalette = m.palette;
        readPalette(v.reader, m.secondPalette);
    }
}

std::string_view byeNotice(ByeReason reason)
{
    const auto index = static_cast<std::uint8_t>(reason);
    // A value past the last reason gets the general first sentence instead of reading beyond the
    // array.
    return byeSentences[index <= lastByeReason ? index : 0];
}

LinkJudgement judgeLink(const LinkFacts& facts, std::uint64_t now)
{
    LinkJudgement judgement;
    judgement.stallSince = facts.stallSince;
    if (facts.silentSince) {
        // A start time later than now counts as zero elapsed, since the unsigned difference would
        // wrap to a huge silence.
        const std::uint64_t elapsed = now > *facts.silentSince ? now - *facts.silentSince : 0;
        judgement.elapsed = elapsed;
        judgement.silent = elapsed >= facts.silenceAfter;
    }
    // Stalling needs strictly more than stallAfter, while silence begins at exactly silenceAfter.
    // With stallSince 100 and stallAfter 50, the link is not stalled at 150 but is at 151.
    if (facts.stallAfter && facts.stallSince)
        judgement.stalled = now > *facts.stallSince && now - *facts.stallSince > *facts.stallAfter;
    return judgement;
}

std::optional<std::uint64_t> nextStallMicroseconds(const LinkFacts& facts, std::uint64_t now)
{
    const LinkJudgement judgement = judgeLink(facts, now);
    std::optional<std::uint64_t> next;
    // A limit already passed is left out, so the result is the nearest change still to come.
    if (facts.silentSince && !judgement.silent)
        next = saturatingSum(*facts.silentSince, facts.silenceAfter);
    if (facts.stallSince && facts.stallAfter && !judgement.stalled) {
        // The extra 1 matches the strict comparison in judgeLink: 100 + 50 + 1 = 151. Saturation
        // keeps a huge limit from wrapping into a moment in the past.
        const std::uint64_t stall = saturatingSum(saturatingSum(*facts.stallSince, *facts.stallAfter), 1);
        next = next ? std::min(*next, stall) : stall;
    }
    return next;
}

// Kept apart from the palettes so that putFacts can write this part alone.
template<typename V>
void screenFactFields(V& v, FieldsOf<V, Facts>& m)
{
    std::apply([&](auto&... values) { v.le16(values...); }, m.screenValues);
    v.le32(m.screenWord);
    v.raw(m.wideAckPacing);
    v.raw(m.doubleAckPacing);
    v.raw(m.screenFocus);
}

template<typename V>
void fields(V& v, FieldsOf<V, Facts>& m)
{
    screenFactFields(v, m);
    v.raw(m.palettesPresent);
    // The flag is read just above, so a reader that has already failed must not go on to the
    // palettes.
    if (m.palettesPresent && v.ok())
        paletteFields(v, m);
}

template<typename V>
void fields(V& v, FieldsOf<V, Ack>& m)
{
    v.le64(m.lastSequence);
    v.le32(m.delayMicroseconds);
    v.le64(m.receivedCount);
    v.list(m.panes, maxPayloadBytes, [&](auto& pane) {
        v.var(pane.channel);
        for (auto& value : pane.progress)
            v.le64(value);
    });
}

template<typename V>
void fields(V& v, FieldsOf<V, Probe>& m) { v.le64(m.value); }

// The tag, and the final value when there is one, close the last chunk only.
template<typename V>
void fields(V& v, FieldsOf<V, BulkChunk>& m)
{
    v.le32(m.transferId, m.index);
    v.raw(m.last);
    v.sized(m.data, maxBulkChunkData);
    // The last flag precedes the branch so that a reader knows whether a tag follows. A tag or
    // final value set on an earlier chunk is not written.
    if (!m.last)
        return;
    v.bytes(m.tag);
    v.tail(m.finalValue, [&](auto& value) { v.le32(value); });
}

template<typename V>
void fields(V& v, FieldsOf<V, Bye>& m)
{
    v.raw(m.reason, lastByeReason);
    v.text(m.text, maxByeBody);
    v.optional(m.trailer, [&](auto& trailer) {
        v.implied(trailer.build.known, true);
        v.le16(trailer.build.generation);
        v.text(trailer.build.appVersion, maxByeVersion);
        v.text(trailer.secondText, maxByeSecondText);
    });
    // Catches what the single bounds do not, such as a generation of 0 or a total over the limit.
    // Writing skips it because encode has already checked.
    if constexpr (V::decoding)
        v.require(byeFits(m));
}

// No counts are written; the array sizes in the record fix the length, so changing one changes the
// format.
template<typename V>
void fields(V& v, FieldsOf<V, OSC::TextSizing::ProportionalFaceFacts>& m)
{
    v.le32(m.cellAdvance);
    for (auto& value : m.meanLetterAdvance)
        v.le16(value);
    for (auto& table : m.advances)
        for (auto& value : table)
            v.le16(value);
    for (auto& table : m.variantCellSixteenths)
        v.bytes(table);
}

template<typename V>
void fields(V& v, FieldsOf<V, Resync>& m)
{
    // ResyncReason names no values, so no upper bound is given here.
    v.raw(m.reason);
    v.le64(m.value);
    v.list(m.values, maxPayloadBytes, [&](auto& value) { v.le64(value); });
}

// The bound is ViewState::live, so a state numbered above it would need a new bound here.
template<typename V>
void fields(V& v, FieldsOf<V, View>& m) { v.raw(m.state, static_cast<std::uint64_t>(ViewState::live)); }

template<typename V>
void fields(V& v, FieldsOf<V, ImageWant>& m) { v.le64(m.image[0], m.image[1]); }

// MessageKinds.h only declares the members of MessageBody, so a record in its table needs its
// instantiation in a source file.
template struct MessageBody<Facts>;
template struct MessageBody<Ack>;
template struct MessageBody<Probe>;
template struct MessageBody<BulkChunk>;
template struct MessageBody<Bye>;
template struct MessageBody<OSC::TextSizing::ProportionalFaceFacts>;
template struct MessageBody<Resync>;
template struct MessageBody<View>;
template struct MessageBody<ImageWant>;

// Writes the screen facts without the palette flag or palettes, so decodeFacts cannot read this
// output as a full body.
void putFacts(WireWriter& writer, const Facts& facts)
{
    FieldWriter v {writer};
    screenFactFields(v, facts);
}

void encode(std::vector<std::uint8_t>& out, const Facts& message) { encodeFields(out, message); }
std::optional<Facts> decodeFacts(std::span<const std::uint8_t> body) { return decodeFields<Facts>(body); }

void encode(std::vector<std::uint8_t>& out, const Ack& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const Probe& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const BulkChunk& message) { encodeFields(out, message); }
std::optional<BulkChunk> decodeBulkChunk(std::span<const std::uint8_t> body) { return decodeFields<BulkChunk>(body); }

void encode(std::vector<std::uint8_t>& out, const Bye& message)
{
    // Checked before the first byte, so a refused goodbye leaves out unchanged.
    if (byeFits(message))
        encodeFields(out, message);
}

void encode(std::vector<std::uint8_t>& out, const OSC::TextSizing::ProportionalFaceFacts& message)
{
    encodeFields(out, message);
}

void encode(std::vector<std::uint8_t>& out, const Resync& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const View& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const ImageWant& message) { encodeFields(out, message); }

} // namespace Halcyrune::Protocol::Sync
