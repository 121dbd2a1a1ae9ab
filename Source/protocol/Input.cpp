/*
 * Turns input into message bodies and measures queued input. Each record has one field list, a
 * fields template whose visitor either writes or reads, so both directions share one byte order.
 * The encode overloads append a body through encodeFields, and the MessageBody instantiations
 * offer the same lists to the kind table. Sizing stands apart: intentBytes works on the unnumbered
 * input types and gives an accounting figure, not the encoded length.
 */
#include "protocol/Input.h"

#include "protocol/WireFields.h"

#include <tuple>

namespace Halcyrune::Protocol::Sync {

namespace {

constexpr std::uint64_t keyEntryBytes = 32;
constexpr std::uint64_t pointerEntryBytes = 32;
constexpr std::uint64_t focusBytes = 3;
constexpr std::uint64_t pasteOverhead = 12;

// One overload for each alternative of NumberedInput; std::visit does not compile if one is
// missing.
struct IntentSize {
    std::uint64_t operator()(const RawInput& input) const { return input.bytes.size(); }
    std::uint64_t operator()(const KeyInput& input) const
    {
        std::uint64_t size = 0;
        // An entry costs its text plus a flat 32, so entries with the texts "ab" and "" count 34 +
        // 32 = 66. An empty list counts 0.
        for (const KeyEntry& entry : input.entries)
            size += entry.text.size() + keyEntryBytes;
        return size;
    }
    std::uint64_t operator()(const PointerInput& input) const { return input.entries.size() * pointerEntryBytes; }
    std::uint64_t operator()(const FocusInput&) const { return focusBytes; }
    // The whole text counts whatever offset says, so the size does not shrink as offset advances.
    std::uint64_t operator()(const PasteInput& input) const { return input.text.size() + pasteOverhead; }
};

} // namespace

std::uint64_t intentBytes(const NumberedInput& input) { return std::visit(IntentSize {}, input); }

// Keys and pointer events: the input's number, then its entries.
template<typename V, typename Input, typename Fields>
void numberedEntries(V& v, Input& input, Fields entryFields)
{
    v.le64(input.number);
    v.list(input.entries, maxPayloadBytes, entryFields);
}

template<typename V>
void fields(V& v, FieldsOf<V, Keys>& m)
{
    numberedEntries(v, m, [&](auto& entry) {
        v.le32(entry.code);
        v.le16(entry.modifiers);
        v.raw(entry.action);
        v.text(entry.text, maxPayloadBytes);
        v.le32(entry.values[0], entry.values[1], entry.values[2]);
        v.raw(entry.flags);
    });
}

template<typename V>
void fields(V& v, FieldsOf<V, Pointer>& m)
{
    numberedEntries(v, m, [&](auto& entry) {
        v.raw(entry.button);
        v.raw(entry.action);
        // Unpacks the five values into one call in array order: 2 + 5 * 2 = 12 bytes with the two
        // fields before them.
        std::apply([&](auto&... values) { v.le16(values...); }, entry.values);
    });
}

template<typename V>
void fields(V& v, FieldsOf<V, Raw>& m) { v.le64(m.number); v.sized(m.bytes, maxPayloadBytes); }

template<typename V>
void fields(V& v, FieldsOf<V, Paste>& m)
{
    v.le64(m.number, m.offset);
    v.raw(m.last);
    v.text(m.piece, maxPayloadBytes);
}

template<typename V>
void fields(V& v, FieldsOf<V, PasteAbort>& m) { v.le64(m.number); }

// Unlike the other bodies here, focus carries no number.
template<typename V>
void fields(V& v, FieldsOf<V, Focus>& m) { v.raw(m.focused); }

template struct MessageBody<Keys>;
template struct MessageBody<Pointer>;
template struct MessageBody<Raw>;
template struct MessageBody<Paste>;
template struct MessageBody<PasteAbort>;
template struct MessageBody<Focus>;

void encode(std::vector<std::uint8_t>& out, const Keys& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const Pointer& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const Raw& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const Paste& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const PasteAbort& message) { encodeFields(out, message); }

void encode(std::vector<std::uint8_t>& out, const Focus& message) { encodeFields(out, message); }

} // namespace Halcyrune::Protocol::Sync
