#pragma once

// Which record each Sync frame kind carries, in both directions, as one table ordered by kind byte.
// Every record in it reads and writes through its one field list (MessageBody). Kinds whose body is
// read in place stay out: notice (7), the call text (13) and the typography facts (11).

#include "osc/TextSizing.h"
#include "protocol/Frame.h"
#include "protocol/HostImageMessages.h"
#include "protocol/HostMessages.h"
#include "protocol/Input.h"
#include "protocol/Messages.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// The body of one record kind, both ways; each record's file instantiates it from the record's fields.
template<typename Record>
struct MessageBody {
    static void encode(std::vector<std::uint8_t>& out, const Record& record);
    // None when a field is out of its bounds or a byte is left over.
    static std::optional<Record> decode(std::span<const std::uint8_t> body);
};

// A kind is a HostKind byte or a client's FrameKind.
template<auto Kind, typename Record>
struct KindRow {
    static constexpr std::uint8_t kind = static_cast<std::uint8_t>(Kind);
    using Type = Record;
};

template<typename... Rows>
struct KindTable {
    static constexpr std::array<std::uint8_t, sizeof...(Rows)> kinds {Rows::kind...};

    template<typename Record>
    static constexpr int rowsOf = (0 + ... + (std::is_same_v<Record, typename Rows::Type> ? 1 : 0));

    // The kind byte of a record that the table names once.
    template<typename Record>
    static constexpr std::uint8_t kindOf()
    {
        static_assert(rowsOf<Record> == 1, "a record travels under one kind");
        std::uint8_t kind = 0;
        ((std::is_same_v<Record, typename Rows::Type> ? (kind = Rows::kind) : 0), ...);
        return kind;
    }

    // Calls visit.template operator()<Row>() for every row in kind order.
    template<typename Visit>
    static void forEach(Visit&& visit)
    {
        (visit.template operator()<Rows>(), ...);
    }

    static constexpr bool rising()
    {
        for (std::size_t k = 1; k < kinds.size(); ++k)
            if (kinds[k - 1] >= kinds[k])
                return false;
        return true;
    }
};

using ProportionalFaceFacts = OSC::TextSizing::ProportionalFaceFacts;

using MessageKinds = KindTable<
    KindRow<HostKind::accept, AcceptMessage>,
    KindRow<HostKind::welcome, WelcomeMessage>,
    KindRow<FrameKind::Facts, Facts>,
    KindRow<FrameKind::Ack, Ack>,
    KindRow<FrameKind::Probe, Probe>,
    KindRow<HostKind::probeAnswer, ProbeAnswer>,
    KindRow<HostKind::closing, ClosingMessage>,
    KindRow<FrameKind::BulkChunk, BulkChunk>,
    KindRow<FrameKind::Bye, Bye>,
    KindRow<HostKind::resultPiece, ResultPiece>,
    KindRow<HostKind::bulk, BulkPiece>,
    KindRow<HostKind::structure, StructureMessage>,
    KindRow<HostKind::listed, ListedMessage>,
    KindRow<HostKind::sequence, SequenceMessage>,
    KindRow<FrameKind::ProportionalFaceFacts, ProportionalFaceFacts>,
    KindRow<HostKind::bind, BindMessage>,
    KindRow<HostKind::picture, PictureMessage>,
    KindRow<HostKind::update, UpdateHead>,
    KindRow<FrameKind::Resync, Resync>,
    KindRow<FrameKind::View, View>,
    KindRow<HostKind::receipt, ReceiptMessage>,
    KindRow<HostKind::pasteAck, PasteAckMessage>,
    KindRow<HostKind::facts, PaneFacts>,
    KindRow<HostKind::ended, EndedMessage>,
    KindRow<HostKind::history, HistoryPiece>,
    KindRow<HostKind::effect, EffectMessage>,
    KindRow<HostKind::clipboardRequest, ClipboardRequestMessage>,
    KindRow<HostKind::images, ImagesMessage>,
    KindRow<HostKind::imageData, ImageDataMessage>,
    KindRow<HostKind::sample, SampleMessage>,
    KindRow<FrameKind::Keys, Keys>,
    KindRow<FrameKind::Pointer, Pointer>,
    KindRow<FrameKind::Paste, Paste>,
    KindRow<FrameKind::PasteAbort, PasteAbort>,
    KindRow<FrameKind::Raw, Raw>,
    KindRow<FrameKind::Focus, Focus>,
    KindRow<FrameKind::ImageWant, ImageWant>>;

// A row out of order or a kind named twice would let two records claim one frame.
static_assert(MessageKinds::rising());

template<typename Record>
constexpr std::uint8_t kindOf()
{
    return MessageKinds::kindOf<Record>();
}

} // namespace Halcyrune::Protocol::Sync
