#pragma once

// The bodies of a remote pane's input messages (numbered keys, pointer events and raw bytes, paste
// pieces, paste abandonment and focus) and the accounting size by which queued input is measured.
// The connection checks every limit before it encodes.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// One key event as the connection queues it; the fields go on the wire in this order.
struct KeyEntry {
    std::uint32_t code = 0;
    std::uint16_t modifiers = 0;
    std::uint8_t action = 0;
    std::string text;
    std::array<std::uint32_t, 3> values {};
    std::uint8_t flags = 0;
};

// One pointer event: twelve bytes on the wire.
struct PointerEntry {
    std::uint8_t button = 0;
    std::uint8_t action = 0;
    std::array<std::uint16_t, 5> values {};
};

struct RawInput {
    std::vector<std::uint8_t> bytes;
};

struct KeyInput {
    std::vector<KeyEntry> entries;
};

struct PointerInput {
    std::vector<PointerEntry> entries;
};

struct FocusInput {
    bool focused = false;
};

struct PasteInput {
    std::string text;
    std::uint64_t offset = 0;
    bool complete = false;
};

using NumberedInput = std::variant<RawInput, KeyInput, PointerInput, FocusInput, PasteInput>;

std::uint64_t intentBytes(const NumberedInput& input);

struct Keys {
    std::uint64_t number = 0;
    std::vector<KeyEntry> entries;
};

struct Pointer {
    std::uint64_t number = 0;
    std::vector<PointerEntry> entries;
};

struct Raw {
    std::uint64_t number = 0;
    std::vector<std::uint8_t> bytes;
};

struct Paste {
    std::uint64_t number = 0;
    std::uint64_t offset = 0;
    bool last = false;
    std::string piece;
};

struct PasteAbort {
    std::uint64_t number = 0;
};

struct Focus {
    bool focused = false;
};

void encode(std::vector<std::uint8_t>& out, const Keys& message);
void encode(std::vector<std::uint8_t>& out, const Pointer& message);
void encode(std::vector<std::uint8_t>& out, const Raw& message);
void encode(std::vector<std::uint8_t>& out, const Paste& message);
void encode(std::vector<std::uint8_t>& out, const PasteAbort& message);
void encode(std::vector<std::uint8_t>& out, const Focus& message);

} // namespace Halcyrune::Protocol::Sync
