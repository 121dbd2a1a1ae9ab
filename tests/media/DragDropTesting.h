#pragma once

// A channel that records what a drag-and-drop session writes and sends, for the session and queue tests.

#include "media/DragDropQueue.h"

#include <string>
#include <vector>

namespace DragDropTesting {

struct SentCommand {
    Halcyrune::DragDrop::CommandKind kind;
    std::uint64_t id;
    std::uint64_t requestId;
    Halcyrune::DragDrop::Metadata metadata;
    std::string payload;
    bool final;
};

inline SentCommand copyOf(const Halcyrune::DragDrop::Command& command)
{
    return {command.kind, command.id, command.requestId, command.metadata,
        std::string(command.payload.data(), command.payload.size()), command.final};
}

class RecordingChannel final : public Halcyrune::DragDrop::Channel {
public:
    bool writeReply(std::span<const char> bytes) override
    {
        replies += std::string(bytes.data(), bytes.size());
        return true;
    }
    bool sendCommand(const Halcyrune::DragDrop::Command& command) override
    {
        commands.push_back(copyOf(command));
        return takesCommands;
    }
    // The replies so far, taken.
    std::string takeReplies() { return std::exchange(replies, {}); }

    std::string replies;
    std::vector<SentCommand> commands;
    bool takesCommands = true;
};

// An error reply as the program reads it.
inline std::string errorReply(std::string_view name, std::string_view fields = {})
{
    return "\x1b]72;t=E" + std::string(fields) + ";" + std::string(name) + "\x1b\\";
}

} // namespace DragDropTesting
