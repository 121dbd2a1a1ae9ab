#pragma once

// The window side of drops into a pane whose program registered as an OSC 72 drop target. The front end
// reports a drag moving over the pane, leaving it and being dropped; the bridge sets the drag-and-drop
// session's window-side state under the model lock and tells the program with packets written to its
// input. On the drag-and-drop bit it takes every queued command, keeping what the window acts on: the
// program's answer (which decides whether the drop is allowed), the items it asks to read, and the end
// of the drop. The read data goes back to the program in base64 packets. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    PendingRead* pendingRead(std::uint64_t requestId);
    void finishRead(std::uint64_t requestId, std::string bytes);
    void writeToProgram(const std::string& bytes);

    TerminalSession& m_session;
    std::uint64_t m_lastDropId = 0;
    std::uint64_t m_dropId = 0;
    std::string m_announcedTypes;
    std::uint32_t m_acceptedAction = 0;
    std::vector<Read> m_reads;
    std::vector<PendingRead> m_pending;
    std::optional<std::uint32_t> m_ending;
};

} // namespace Halcyrune::Runtime
