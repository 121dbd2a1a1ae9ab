#pragma once

// The host's list of the clients attached to a session and what each holds. The decoder refuses the
// whole list on any fault; the size check says how many bytes a list takes and whether it keeps every
// rule, so that a list it calls valid always decodes.

#include "protocol/ID128.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::Protocol::Sync {

inline constexpr std::size_t maxAttachmentEntries = 1024;
inline constexpr std::size_t maxAttachmentPanes = 256;
inline constexpr std::size_t maxAttachmentPresences = 256;
inline constexpr std::size_t maxAttachmentText = 0xFFFF;
inline constexpr std::size_t maxAttachmentShortText = 256;

struct AttachmentPresence {
    ID128 identity;
    std::uint8_t state = 0; // 0, 1 or 2

    friend bool operator==(const AttachmentPresence&, const AttachmentPresence&) = default;
};

struct AttachmentDetail {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::string firstText;  // at most 0xFFFF bytes
    std::string secondText; // at most 256 bytes
    std::string thirdText;  // at most 0xFFFF bytes
    bool flag = false;

    friend bool operator==(const AttachmentDetail&, const AttachmentDetail&) = default;
};

struct AttachmentEntry {
    ID128 identity;
    bool flag = false;
    std::uint8_t state = 0; // 0, 1 or 2
    std::array<bool, 4> flags {};
    std::vector<ID128> heldPanes;
    std::optional<std::string> text;
    std::optional<AttachmentDetail> detail;
    std::vector<AttachmentPresence> presences;

    friend bool operator==(const AttachmentEntry&, const AttachmentEntry&) = default;
};

struct AttachmentsList {
    std::uint64_t revision = 0;
    std::vector<AttachmentEntry> entries;

    friend bool operator==(const AttachmentsList&, const AttachmentsList&) = default;
};

std::optional<AttachmentsList> decodeAttachments(std::span<const std::uint8_t> bytes);

struct AttachmentsSize {
    std::uint64_t bytes = 0;
    bool valid = false;
};

// The list's size in its notice form and whether it keeps the rules: identities not zero, flags and
// states in range, no pane held twice, texts and counts within their bounds.
AttachmentsSize attachmentsNotifySize(const AttachmentsList& list);

} // namespace Halcyrune::Protocol::Sync
