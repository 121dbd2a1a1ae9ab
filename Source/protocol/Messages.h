#pragma once

// The bodies of the client's connection messages (facts, acknowledgements, probes, bulk chunks,
// goodbyes, proportional-face facts, resync requests, views and image requests), the sentence that
// explains each goodbye reason, and the judgement of a link's health from its timing facts. Every
// encoder appends a body; framing is appendFrame's.

#include "protocol/Builds.h"
#include "vt/TermPalette.h"
#include "workspace/PaneLink.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::OSC::TextSizing {
struct ProportionalFaceFacts;
}

namespace Halcyrune::Protocol::Sync {

struct Facts {
    std::array<std::uint16_t, 6> screenValues {}; // the connection's own values for the client
    std::uint32_t screenWord = 0;
    std::uint8_t wideAckPacing = 0;
    std::uint8_t doubleAckPacing = 0;
    std::uint8_t screenFocus = 0; // 1 when the client's screen has focus
    bool palettesPresent = false;
    TermPalette palette;
    TermPalette secondPalette;
};

struct AckPane {
    std::uint32_t channel = 0;
    std::array<std::uint64_t, 3> progress {};
};

struct Ack {
    std::uint64_t lastSequence = 0;
    std::uint32_t delayMicroseconds = 0;
    std::uint64_t receivedCount = 0;
    std::vector<AckPane> panes;
};

struct Probe {
    std::uint64_t value = 0;
};

struct BulkChunk {
    std::uint32_t transferId = 0;
    std::uint32_t index = 0;
    bool last = false;
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 32> tag {};     // written on the last chunk only
    std::optional<std::uint32_t> finalValue; // written on the last chunk only, when present
};

inline constexpr std::size_t maxBulkChunkData = 0xFFCE;

// A chunk as a host reads it; none when the body is malformed or has bytes left over.
std::optional<BulkChunk> decodeBulkChunk(std::span<const std::uint8_t> body);

enum class ByeReason : std::uint8_t {
    ended = 0,
    differentBuilds = 1,
    unreadableData = 2,
    oversizeMessage = 3,
    unsharedMessage = 4,
    unshownPane = 5,
    damagedTransfer = 6,
    movedConnection = 7,
    reconnectingElsewhere = 8,
    deviceSleeping = 9,
    hostUpdating = 10,
    tokenRequired = 11,
    tokenUnrecognized = 12,
    tokenExpired = 13,
    tokenRevoked = 14,
    tokenNotAllowed = 15,
    secondSignIn = 16,
    nobodyToAllow = 17,
    unusableDestination = 18,
    workspaceGone = 19,
    sessionLimit = 20,
    fellBehind = 21,
    hostHeardNothing = 22,
};

inline constexpr std::uint8_t lastByeReason = 22;

struct ByeTrailer {
    PeerBuild build; // its known flag must be set; it is implied on the wire
    std::string secondText;
};

struct Bye {
    ByeReason reason = ByeReason::ended;
    std::string text;
    std::optional<ByeTrailer> trailer;
};

enum class ResyncReason : std::uint8_t {};

struct Resync {
    ResyncReason reason {};
    std::uint64_t value = 0;
    std::vector<std::uint64_t> values;
};

struct View {
    ViewState state = ViewState::live;
};

struct ImageWant {
    std::array<std::uint64_t, 2> image {};
};

void putFacts(WireWriter& writer, const Facts& facts);
// The Facts a client sent, as a host reads them; none on a short or long body or a damaged palette.
std::optional<Facts> decodeFacts(std::span<const std::uint8_t> body);

void encode(std::vector<std::uint8_t>& out, const Facts& message);
void encode(std::vector<std::uint8_t>& out, const Ack& message);
void encode(std::vector<std::uint8_t>& out, const Probe& message);
void encode(std::vector<std::uint8_t>& out, const BulkChunk& message);
// Appends nothing when a limit is broken: a reason above 22, a text with a NUL or invalid UTF-8, a
// trailer without a generation or with overlong texts, or a body over 0xFFFF bytes.
void encode(std::vector<std::uint8_t>& out, const Bye& message);
void encode(std::vector<std::uint8_t>& out, const OSC::TextSizing::ProportionalFaceFacts& message);
void encode(std::vector<std::uint8_t>& out, const Resync& message);
void encode(std::vector<std::uint8_t>& out, const View& message);
void encode(std::vector<std::uint8_t>& out, const ImageWant& message);

std::string_view byeNotice(ByeReason reason);

struct LinkFacts {
    std::optional<std::uint64_t> stallSince;
    std::optional<std::uint64_t> silentSince;
    std::optional<std::uint64_t> stallAfter;
    std::uint64_t silenceAfter = 0;
};

struct LinkJudgement {
    std::optional<std::uint64_t> stallSince;
    std::optional<std::uint64_t> elapsed;
    bool stalled = false;
    bool silent = false;
};

LinkJudgement judgeLink(const LinkFacts& facts, std::uint64_t now);
// The next moment at which judgeLink's answer changes; none when it will not.
std::optional<std::uint64_t> nextStallMicroseconds(const LinkFacts& facts, std::uint64_t now);

} // namespace Halcyrune::Protocol::Sync
