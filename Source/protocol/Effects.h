#pragma once

// Host effects: things that must happen once on the client (a sound, data put on the clipboard, ...),
// sent in numbered packets grouped in batches that may wait for a screen picture. The decoders refuse
// a whole packet on any bound or format fault; the receive cursor accepts packets only in order.

#include "platform/Expected.h"
#include "platform/PlayTonesRequest.h"
#include "protocol/ID128.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace Halcyrune::Protocol::Sync {

enum class EffectDecodeError : std::uint8_t {
    malformed = 0,
    tooLong = 1,
};

enum class ClipboardDecodeError : std::uint8_t {
    malformed = 0,
    limitsOutOfRange = 1,
};

// Kinds 0 to 5; the meaning of 0, 1, 2 and 4 is the host's.
enum class EffectKind : std::uint8_t {
    sound = 3,
    clipboard = 5,
};
inline constexpr std::uint8_t effectKindCount = 6;

inline constexpr std::size_t effectPacketHeaderBytes = 18;
inline constexpr std::size_t effectHeaderBytes = 37;
inline constexpr std::size_t maxEffectBodyBytes = 65498;
inline constexpr std::uint64_t inlineClipboardDataLimit = 0x100000;
inline constexpr std::uint64_t maxClipboardDataLimit = 0x400000;
inline constexpr std::size_t maxClipboardFlavours = 32;

// One effect as it lies in its packet; the body is a view into the packet's bytes.
struct EffectView {
    ID128 pane;
    std::uint64_t pictureDependency = 0;
    std::uint64_t number = 0;
    std::array<std::uint64_t, 2> values {};
    EffectKind kind {};
    std::uint32_t word = 0;
    std::span<const std::uint8_t> body;
    std::uint8_t clipboardSelector = 0; // kind 5 only
};

struct EffectPacket {
    ID128 pane;
    std::uint64_t picture = 0;
    std::uint64_t batchEnd = 0;
    std::uint16_t remaining = 0;
    std::optional<EffectView> effect;
};

struct ClipboardFlavour {
    std::string_view name;
    std::span<const std::uint8_t> data;
};

struct ClipboardFlavours {
    std::array<ClipboardFlavour, maxClipboardFlavours> items {};
    std::size_t count = 0;

    std::span<const ClipboardFlavour> flavours() const { return std::span(items).first(count); }
};

struct SampleIdentity {
    std::uint32_t word = 0;
    std::uint32_t sampleCount = 0;
    std::array<std::uint8_t, 32> digest {};
};

inline constexpr std::uint32_t maxSampleCount = 441000;
inline constexpr std::size_t soundFixedBytes = 29;
inline constexpr std::size_t soundStepBytes = 7;
inline constexpr std::uint8_t maxSoundSteps = 16;

struct SoundBody {
    std::span<const std::uint8_t> fixedPart; // the 29 checked bytes
    std::uint8_t stepCount = 0;
    std::span<const std::uint8_t> steps; // 7 bytes a step
    std::optional<SampleIdentity> sample;
};

struct ClipboardBody {
    std::uint8_t selector = 0;
    std::uint32_t transferId = 0; // 0: the payload is inline
    std::uint32_t payloadLength = 0;
    std::optional<ClipboardFlavours> flavours; // inline payloads only
};

struct TextsBody {
    std::string_view first;
    std::string_view second;
    std::string_view third;
    std::uint8_t choice = 0;
};

struct ValueBody {
    std::int32_t signedValue = 0;
    std::uint64_t value = 0;
    std::string_view first;
    std::string_view second;
};

struct EffectBody {
    EffectKind kind {};
    std::optional<TextsBody> texts;     // kind 1
    std::optional<ValueBody> value;     // kind 2
    std::optional<SoundBody> sound;     // kind 3
    std::optional<ClipboardBody> clipboard; // kind 5
};

Expected<EffectPacket, EffectDecodeError> decodeEffectPacket(ID128 pane, std::span<const std::uint8_t> bytes);
Expected<EffectView, EffectDecodeError> decodeEffect(ID128 pane, std::span<const std::uint8_t> bytes);
Expected<EffectBody, EffectDecodeError> decodeEffectBody(EffectKind kind, std::span<const std::uint8_t> body);
Expected<ClipboardFlavours, ClipboardDecodeError> decodeEffectClipboard(std::span<const std::uint8_t> payload,
                                                                        std::uint64_t dataLimit);

bool isValidSampleIdentity(const SampleIdentity& identity);

// The host's side of the same layouts: a packet with its effect (the body as given), a clipboard payload
// of flavours, and a clipboard body whose payload is inline (transfer 0) or travels as that transfer.
void encode(std::vector<std::uint8_t>& out, const EffectPacket& packet);
void encodeEffectClipboard(std::vector<std::uint8_t>& out, std::span<const ClipboardFlavour> flavours);
void encodeClipboardEffectBody(std::vector<std::uint8_t>& out, std::uint8_t selector, std::uint32_t transfer,
                               std::span<const std::uint8_t> payload);

// A sound's tones as the player takes them: the fixed part and steps of a decoded sound body. The
// samples of a sound that plays an uploaded sample are not carried: those notes play as rests.
PAL::PlayTonesRequest toneRequestOf(const SoundBody& sound);
// The host's side: the body of a sound effect for a request (its notes, no sample).
void encodeSoundEffectBody(std::vector<std::uint8_t>& out, const PAL::PlayTonesRequest& request);

// 0: the packet's picture must already be shown; 1 and 2 are the caller's.
enum class EffectScreenBoundary : std::uint8_t {
    pictureShown = 0,
};
inline constexpr std::uint8_t effectScreenBoundaryCount = 3;

struct OpenEffectBatch {
    std::uint64_t picture = 0;
    std::uint64_t batchEnd = 0;
    std::uint64_t lastEffect = 0;
    std::uint16_t expected = 0;

    friend bool operator==(const OpenEffectBatch&, const OpenEffectBatch&) = default;
};

// Which effect packets of one pane come next.
struct EffectReceiveCursor {
    ID128 pane;
    std::uint64_t lastCompletedBatchEnd = 0;
    std::uint64_t highWater = 0;
    std::optional<OpenEffectBatch> batch;
    bool started = false;

    // None when refused (the cursor unchanged); else true unless the packet's effect raised the
    // high-water effect number.
    std::optional<bool> accept(const EffectPacket& packet, EffectScreenBoundary boundary, std::uint64_t shownPicture);

    friend bool operator==(const EffectReceiveCursor&, const EffectReceiveCursor&) = default;
};

enum class ClientKind : std::uint8_t {};
enum class Role : std::uint32_t {};

// 0, 1 or 2, as the connection's tick reads them.
std::uint8_t effectDisposition(const EffectView& view, ID128 viewerPane, ClientKind kind, Role role);

} // namespace Halcyrune::Protocol::Sync
