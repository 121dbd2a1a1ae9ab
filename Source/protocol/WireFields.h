#pragma once

// One field list per wire record, walked by a writer or by a reader. A record's list is a template
// `fields(V& v, FieldsOf<V, Record>& r)` naming each field once with its wire form and its bounds;
// FieldWriter appends the fields, FieldReader reads them back and refuses a value beyond its bounds.
// Both ends run the same walk, so a field cannot be forgotten on one side.

#include "codec/Wire.h"
#include "protocol/ID128.h"
#include "protocol/MessageKinds.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// The record as a field list walks it: read-only for the writer, written by the reader.
template<typename V, typename Record>
using FieldsOf = std::conditional_t<V::decoding, Record, const Record>;

template<typename T>
constexpr std::uint64_t widestOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return 1;
    else if constexpr (std::is_enum_v<T>)
        return std::numeric_limits<std::underlying_type_t<T>>::max();
    else
        return std::numeric_limits<T>::max();
}

template<typename T>
constexpr std::int64_t lowestOf()
{
    return std::numeric_limits<T>::min();
}

template<typename T>
constexpr std::int64_t highestOf()
{
    return std::numeric_limits<T>::max();
}

// Writes each visited field; bounds and checks are the reader's.
struct FieldWriter {
    static constexpr bool decoding = false;
    WireWriter writer;

    template<typename T>
    void raw(const T& value, std::uint64_t = 0)
    {
        writer.u8(static_cast<std::uint8_t>(value));
    }
    template<typename T>
    void var(const T& value, std::uint64_t = 0)
    {
        writer.varint(static_cast<std::uint64_t>(value));
    }
    template<typename T>
    void zig(const T& value, std::int64_t = lowestOf<T>(), std::int64_t = highestOf<T>())
    {
        writer.svarint(value);
    }
    // Fixed widths, little-endian; fields of one width may share a call.
    template<std::same_as<std::uint16_t>... T>
    void le16(const T&... values)
    {
        (writer.u16(values), ...);
    }
    template<std::same_as<std::uint32_t>... T>
    void le32(const T&... values)
    {
        (writer.u32(values), ...);
    }
    template<std::same_as<std::uint64_t>... T>
    void le64(const T&... values)
    {
        (writer.u64(values), ...);
    }
    // A u64 where 0 stands for none.
    void le64OrNone(const std::optional<std::uint64_t>& value) { writer.u64(value.value_or(0)); }
    void id(const ID128& value) { putID128(writer, value); }
    void text(const std::string& value, std::size_t) { writer.utf8(value); }
    template<std::size_t N>
    void bytes(const std::array<std::uint8_t, N>& value)
    {
        writer.bytes(value);
    }
    // The rest of the body.
    void rest(const std::span<const std::uint8_t>& value) { writer.bytes(value); }
    // Bytes behind their varint length.
    template<typename Bytes>
    void sized(const Bytes& value, std::uint64_t)
    {
        writer.varint(value.size());
        writer.bytes(value);
    }
    void require(bool) {}
    template<typename T, typename U>
    void implied(const T&, const U&)
    {
    }
    // A presence byte, then the value's fields when present.
    template<typename Value, typename Fields>
    void optional(const std::optional<Value>& value, Fields fields)
    {
        writer.boolean(value.has_value());
        if (value)
            fields(*value);
    }
    // A last, optional field: a 1 byte then the value's fields, or the body's end.
    template<typename Value, typename Fields>
    void tail(const std::optional<Value>& value, Fields fields)
    {
        if (!value)
            return;
        writer.u8(1);
        fields(*value);
    }
    // The count as a varint (or a byte), then each element's fields.
    template<typename List, typename Fields>
    void list(const List& list, std::uint64_t, Fields fields)
    {
        writer.varint(list.size());
        for (const auto& element : list)
            fields(element);
    }
    template<typename List, typename Fields>
    void shortList(const List& list, std::uint64_t, Fields fields)
    {
        writer.u8(static_cast<std::uint8_t>(list.size()));
        for (const auto& element : list)
            fields(element);
    }
    bool ok() const { return true; }
};

// Reads each visited field, refusing a value beyond its field's bounds.
struct FieldReader {
    static constexpr bool decoding = true;
    WireReader reader;

    void fail() { reader.ok = false; }
    bool ok() const { return reader.ok; }

    template<typename T>
    void store(T& field, std::uint64_t value, std::uint64_t most)
    {
        if (!reader.ok || value > most) {
            fail();
            return;
        }
        field = static_cast<T>(value);
    }
    template<typename T>
    void raw(T& value, std::uint64_t most = widestOf<T>())
    {
        store(value, reader.u8(), most);
    }
    template<typename T>
    void var(T& value, std::uint64_t most = widestOf<T>())
    {
        store(value, reader.varint(), most);
    }
    template<typename T>
    void zig(T& value, std::int64_t least = lowestOf<T>(), std::int64_t most = highestOf<T>())
    {
        const std::int64_t read = reader.svarint();
        if (!reader.ok || read < least || read > most) {
            fail();
            return;
        }
        value = static_cast<T>(read);
    }
    template<std::same_as<std::uint16_t>... T>
    void le16(T&... values)
    {
        ((values = reader.u16()), ...);
    }
    template<std::same_as<std::uint32_t>... T>
    void le32(T&... values)
    {
        ((values = reader.u32()), ...);
    }
    template<std::same_as<std::uint64_t>... T>
    void le64(T&... values)
    {
        ((values = reader.u64()), ...);
    }
    void le64OrNone(std::optional<std::uint64_t>& value)
    {
        const std::uint64_t read = reader.u64();
        value = read != 0 ? std::optional(read) : std::nullopt;
    }
    void id(ID128& value) { value = readID128(reader); }
    void text(std::string& value, std::size_t limit) { value = reader.utf8(limit); }
    template<std::size_t N>
    void bytes(std::array<std::uint8_t, N>& value)
    {
        for (std::uint8_t& byte : value)
            byte = reader.u8();
    }
    void rest(std::span<const std::uint8_t>& value)
    {
        if (!reader.ok)
            return;
        value = {reader.data + reader.position, static_cast<std::size_t>(reader.remaining())};
        reader.position = reader.size;
    }
    void sized(std::span<const std::uint8_t>& value, std::uint64_t most)
    {
        const std::uint64_t length = reader.varint();
        if (!reader.ok || length > most || length > reader.remaining()) {
            fail();
            return;
        }
        value = {reader.data + reader.position, static_cast<std::size_t>(length)};
        reader.position += length;
    }
    void sized(std::vector<std::uint8_t>& value, std::uint64_t most)
    {
        std::span<const std::uint8_t> taken;
        sized(taken, most);
        value.assign(taken.begin(), taken.end());
    }
    void require(bool holds)
    {
        if (!holds)
            fail();
    }
    // A field the wire leaves out because the reader knows its value.
    template<typename T, typename U>
    void implied(T& field, const U& value)
    {
        field = static_cast<T>(value);
    }
    template<typename Value, typename Fields>
    void optional(std::optional<Value>& value, Fields fields)
    {
        value.reset();
        if (reader.boolean() && reader.ok)
            fields(value.emplace());
    }
    template<typename Value, typename Fields>
    void tail(std::optional<Value>& value, Fields fields)
    {
        value.reset();
        if (!reader.ok || reader.atEnd())
            return;
        require(reader.u8() == 1);
        if (reader.ok)
            fields(value.emplace());
    }
    template<typename List, typename Fields>
    void list(List& list, std::uint64_t limit, Fields fields)
    {
        elements(list, reader.varint(), limit, fields);
    }
    template<typename List, typename Fields>
    void shortList(List& list, std::uint64_t limit, Fields fields)
    {
        elements(list, reader.u8(), limit, fields);
    }

private:
    template<typename List, typename Fields>
    void elements(List& list, std::uint64_t count, std::uint64_t limit, Fields fields)
    {
        list.clear();
        if (!reader.ok || count > limit) {
            fail();
            return;
        }
        for (std::uint64_t k = 0; k < count && reader.ok; ++k)
            fields(list.emplace_back());
    }
};

// The body of a record from its field list.
template<typename Record>
void encodeFields(std::vector<std::uint8_t>& out, const Record& record)
{
    FieldWriter writer {WireWriter {&out}};
    fields(writer, record);
}

// The record read from a whole body: none when a field is out of bounds or a byte is left over.
template<typename Record>
std::optional<Record> decodeFields(std::span<const std::uint8_t> body)
{
    FieldReader reader {WireReader(body)};
    Record record {};
    fields(reader, record);
    if (!reader.ok() || !reader.reader.atEnd())
        return std::nullopt;
    return record;
}

template<typename Record>
void MessageBody<Record>::encode(std::vector<std::uint8_t>& out, const Record& record)
{
    encodeFields(out, record);
}

template<typename Record>
std::optional<Record> MessageBody<Record>::decode(std::span<const std::uint8_t> body)
{
    return decodeFields<Record>(body);
}

} // namespace Halcyrune::Protocol::Sync
