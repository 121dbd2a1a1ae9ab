#include "protocol/Input.h"

#include "codec/Wire.h"

namespace Halcyrune::Protocol::Sync {

namespace {

constexpr std::uint64_t keyEntryBytes = 32;
constexpr std::uint64_t pointerEntryBytes = 32;
constexpr std::uint64_t focusBytes = 3;
constexpr std::uint64_t pasteOverhead = 12;

struct IntentSize {
    std::uint64_t operator()(const RawInput& input) const { return input.bytes.size(); }
    std::uint64_t operator()(const KeyInput& input) const
    {
        std::uint64_t size = 0;
        for (const KeyEntry& entry : input.entries)
            size += entry.text.size() + keyEntryBytes;
        return size;
    }
    std::uint64_t operator()(const PointerInput& input) const { return input.entries.size() * pointerEntryBytes; }
    std::uint64_t operator()(const FocusInput&) const { return focusBytes; }
    std::uint64_t operator()(const PasteInput& input) const { return input.text.size() + pasteOverhead; }
};

} // namespace

std::uint64_t intentBytes(const NumberedInput& input) { return std::visit(IntentSize {}, input); }

void encode(std::vector<std::uint8_t>& out, const Keys& message)
{
    WireWriter writer {&out};
    writer.u64(message.number);
    writer.varint(message.entries.size());
    for (const KeyEntry& entry : message.entries) {
        writer.u32(entry.code);
        writer.u16(entry.modifiers);
        writer.u8(entry.action);
        writer.utf8(entry.text);
        for (const std::uint32_t value : entry.values)
            writer.u32(value);
        writer.u8(entry.flags);
    }
}

void encode(std::vector<std::uint8_t>& out, const Pointer& message)
{
    WireWriter writer {&out};
    writer.u64(message.number);
    writer.varint(message.entries.size());
    for (const PointerEntry& entry : message.entries) {
        writer.u8(entry.button);
        writer.u8(entry.action);
        for (const std::uint16_t value : entry.values)
            writer.u16(value);
    }
}

void encode(std::vector<std::uint8_t>& out, const Raw& message)
{
    WireWriter writer {&out};
    writer.u64(message.number);
    writer.varint(message.bytes.size());
    writer.bytes(message.bytes);
}

void encode(std::vector<std::uint8_t>& out, const Paste& message)
{
    WireWriter writer {&out};
    writer.u64(message.number);
    writer.u64(message.offset);
    writer.boolean(message.last);
    writer.utf8(message.piece);
}

void encode(std::vector<std::uint8_t>& out, const PasteAbort& message) { WireWriter {&out}.u64(message.number); }

void encode(std::vector<std::uint8_t>& out, const Focus& message) { out.push_back(message.focused ? 1 : 0); }

} // namespace Halcyrune::Protocol::Sync
