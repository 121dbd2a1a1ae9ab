#pragma once

// The window side of OSC 72 drag and drop for one pane. Drops into a pane whose program registered as a
// drop target: the front end reports a drag moving over the pane, leaving it and being dropped; the
// bridge sets the drag-and-drop session's window-side state under the model lock and tells the program
// with packets written to its input. Drags out of a pane whose program enabled them: the front end
// reports where the user began dragging, the program hears it (t=o with the cell and pixel), announces
// its offer and uploads the items, and the front end hands them to the desktop's drag; when the drag
// ends the program hears the action the target took (t=o at -1, -1; o=0 when none). On the drag-and-drop bit
// the bridge takes every queued command, keeping what the window acts on: for a drop the program's
// answer, the items it asks to read and the end of the drop; for a drag the offer's types, its items'
// bytes and its completion. The read data goes back to the program in base64 packets. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::DragDrop {
struct Command;
struct Session;
} // namespace Halcyrune::DragDrop

namespace Halcyrune::Runtime {

class TerminalSession;

class DropBridge {
public:
    // Where the drag is: the 0-based cell and the pixel from the pane's corner.
    struct Position {
        std::int32_t column = 0;
        std::int32_t row = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    // A read the window is to start: the item's MIME type, and its index for the program.
    struct Read {
        std::uint64_t requestId = 0;
        std::int64_t item = 0;
        std::string mimeType;
    };

    // What the program offers for a drag out of the pane: per item its MIME type and its bytes.
    struct Offer {
        struct Item {
            std::string mimeType;
            std::string bytes;
        };
        std::vector<Item> items;
        std::uint32_t actions = 0; // copy bit 0, move bit 1
    };
    enum class OfferProgress : std::uint8_t { none, waiting, ready, refused };

    static constexpr std::uint32_t copyAction = 1;
    static constexpr std::uint32_t moveAction = 2;

    explicit DropBridge(TerminalSession& session) : m_session(session) {}

    // Whether the pane's program registered as a drop target.
    bool programTakesDrops();
    // A drag with these MIME types (space-separated) and allowed actions (copy bit 0, move bit 1) moved
    // over the pane; false when the program does not take drops.
    bool dragMoved(std::string_view mimeTypes, std::uint32_t actions, Position position);
    void dragLeft();
    // The drag was dropped at the position; false when no drag the program saw is under way.
    bool dropped(Position position);

    // The user began dragging at the position: asks the program for its offer. False when the program
    // does not offer drags.
    bool requestOffer(Position position);
    // How far the requested offer has come; its items once it is ready.
    OfferProgress offerProgress() const { return m_offerProgress; }
    const Offer& offer() const { return m_offer; }
    // The drag ended with this action (0 when the target took nothing): the program hears it and the
    // offer ends.
    void dragEnded(std::uint32_t action);

    // Takes every queued drag-and-drop command (on the drag-and-drop bit).
    void takeCommands();
    // The action the program accepted for the current drag, 0 while it refuses.
    std::uint32_t acceptedAction() const { return m_acceptedAction; }
    std::vector<Read> takeReads();
    // The action the drop ended with, once, after the program finished it or it ended otherwise.
    std::optional<std::uint32_t> takeEnding();

    // A read's data as it arrives, its end, or its failure; the read's slot is freed by the last two.
    void readData(std::uint64_t requestId, std::span<const std::uint8_t> bytes);
    void readEnded(std::uint64_t requestId);
    void readFailed(std::uint64_t requestId);

private:
    struct PendingRead {
        std::uint64_t requestId = 0;
        std::int64_t item = 0;
        std::string carry; // fewer bytes than a packet holds, waiting for more
    };
    void takeDropCommand(const DragDrop::Command& command, const DragDrop::Session* session);
    void takeOfferCommand(const DragDrop::Command& command);
    PendingRead* pendingRead(std::uint64_t requestId);
    void finishRead(std::uint64_t requestId, std::string bytes);
    void writeToProgram(const std::string& bytes);

    TerminalSession& m_session;
    // Drops and drags draw their identifiers from one count: the queue drops a drop's commands and a
    // drag's by the identifier alone.
    std::uint64_t m_lastId = 0;
    std::uint64_t m_dropId = 0;
    std::uint64_t m_dragId = 0;
    Offer m_offer;
    OfferProgress m_offerProgress = OfferProgress::none;
    std::string m_announcedTypes;
    std::uint32_t m_acceptedAction = 0;
    std::vector<Read> m_reads;
    std::vector<PendingRead> m_pending;
    std::optional<std::uint32_t> m_ending;
};

} // namespace Halcyrune::Runtime
