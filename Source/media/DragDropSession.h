#pragma once

// The OSC 72 drag-and-drop state of one terminal, between the program in the pane and the window side.
// The program registers as a drop target, answers while a drag moves over the pane, reads the dropped
// items and finishes the drop; or enables dragging out, announces an offer, uploads its items in
// base64 chunks and answers the window's requests. Every packet is checked against the state and the
// limits; what the window needs goes out as commands, refusals go back to the program as E or R
// packets. Fields marked "window side" are set by the window, never by a packet. The session lives on
// the parsing thread under the pane's model lock and has no lock of its own.

#include "media/DragDropPackets.h"
#include "media/DragDropQueue.h"
#include "text/FallibleVector.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {
struct Services;
}

namespace DragDrop {

enum class DropState : std::uint8_t { idle = 0, over = 1, dropped = 2 };
enum class OfferState : std::uint8_t { idle = 0, requested = 1, announced = 2, ready = 3, reading = 4 };

struct Session {
    struct ReadSlot {
        std::uint64_t request = 0; // 0: free
        Metadata metadata;
        bool uriList = false;
    };
    struct Handle {
        std::uint64_t handle = 0;
        bool used = false;
    };
    struct OfferSlot {
        std::uint64_t decodedBytes = 0;
        Metadata metadata; // of the item's first data packet
        bool started = false;
        bool finished = false;
    };
    struct Key {
        std::uint64_t key = 0;
        bool used = false;
    };

    static constexpr std::size_t readSlotCount = 64;
    static constexpr std::size_t handleCount = 128;
    static constexpr std::size_t offerItemCount = 128;
    static constexpr std::size_t imageSlotCount = 16;
    static constexpr std::size_t keyCount = 1024;
    static constexpr std::uint64_t offerItemBudget = 67108864;
    static constexpr std::uint64_t offerImageBudget = 16777216;

    bool registered = false;
    bool offerEnabled = false;
    FallibleVector<char> acceptedTypes;
    FallibleVector<char> dropOfferedTypes; // window side
    FallibleVector<char> offerTypes;
    FallibleVector<char> dropMachineID;
    FallibleVector<char> offerMachineID;
    std::optional<std::uint32_t> registrationId;
    std::optional<std::uint32_t> offerId;
    DropState dropState = DropState::idle;     // over and dropped: window side
    OfferState offerState = OfferState::idle;  // requested and reading: window side
    std::uint64_t dropId = 0;                  // window side
    std::uint64_t dragId = 0;                  // window side
    std::uint64_t readRequestCounter = 0;
    std::uint32_t dropAllowedActions = 0;      // window side: bit 0 allows action 1, bit 1 action 2
    std::uint32_t dropChosenAction = 0;
    std::uint32_t offerOperations = 0;
    bool dropRestricted = false;               // window side
    bool dropExpandsUriList = false;           // window side
    std::array<ReadSlot, readSlotCount> readSlots {};
    std::array<Handle, handleCount> dropHandles {}; // window side
    std::array<OfferSlot, offerItemCount> offerItems {};
    std::array<OfferSlot, imageSlotCount> offerImages {}; // index -1 in slot 0 ... -16 in slot 15
    std::uint64_t offerImageCount = 0;
    std::uint64_t offerItemBytes = 0;
    std::uint64_t offerImageBytes = 0;
    std::array<bool, offerItemCount> offerRequestPending {}; // window side
    std::array<Key, keyCount> offerKeys {};                  // window side
    Metadata pendingMetadata;
    bool chunkPending = false;
    FallibleVector<char> chunkBuffer;
    std::array<char, 3> base64Carry {};
    std::uint8_t base64CarryCount = 0;

    void receive(std::string_view text, Channel& channel);
    void reset(Channel& channel);
    // Leaves the drop: tells the window when a drop was under way and forgets it.
    void endDrop(Channel& channel, std::uint32_t action);
    // Leaves the offer: tells the window when a drag was under way and forgets the offer.
    void endOffer(Channel& channel);

private:
    void dispatch(const Metadata& metadata, std::string_view payload, Channel& channel);
    void data(const Metadata& metadata, std::string_view payload, Channel& channel);
    void requestDropData(const Metadata& metadata, Channel& channel);
    Expected<std::size_t, Error> decode(std::string_view payload, std::span<std::uint8_t> output,
                                        const Metadata& metadata);
    void sendRegistration(Channel& channel);
    void failOffer(Error error, Channel& channel);
    void failRead(const Metadata& metadata, Error error, Channel& channel);

    void receiveChunk(const Metadata& metadata, std::string_view payload, Channel& channel);
    void dropChunk();
    void registerTarget(const Metadata& metadata, std::string_view payload, Channel& channel);
    void registerMachine(const Metadata& metadata, std::string_view payload, Channel& channel);
    void answerDrag(const Metadata& metadata, std::string_view payload, Channel& channel);
    void controlOffer(const Metadata& metadata, std::string_view payload, Channel& channel);
    void announceOffer(const Metadata& metadata, std::string_view payload, Channel& channel);
    void offerComplete(const Metadata& metadata, std::string_view payload, Channel& channel);
    void applicationError(const Metadata& metadata, std::string_view payload, Channel& channel);
    void finishDrop(const Metadata& request, Channel& channel);
    void readItem(const Metadata& request, bool uriList, Channel& channel);
    // The slot a p packet writes, with its budget; an error when the index is refused.
    struct OfferTarget {
        OfferSlot* slot = nullptr;
        std::uint64_t* total = nullptr;
        std::uint64_t budget = 0;
        bool image = false;
    };
    Expected<OfferTarget, Error> offerTarget(std::int64_t index);
    void writeReply(const Metadata& metadata, std::string_view payload, Channel& channel);
};

// The session of a terminal, made by its first packet that passes the capability gate.
void receive(Terminal& terminal, std::string_view text);
// Hard reset: the session is reset and kept.
void reset(Terminal& terminal);
// Fills the OSC 72 packet and hard-reset hooks of a services table.
void installServices(VT::Services& services);

} // namespace DragDrop
} // namespace Halcyrune
