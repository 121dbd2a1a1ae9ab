/*
 * Builds commands that carry their text inside themselves, so that they can be copied without
 * pointing at the caller's string, and reads that text back as a view into the command.
 */
#include "runtime/Command.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Runtime {

namespace {

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

Command Command::focusChange(bool focused)
{
    Command command;
    command.kind = CommandKind::focusChange;
    command.value = focused ? 1 : 0;
    return command;
}

Command Command::focusState(bool focused)
{
    Command command;
    command.kind = CommandKind::focusState;
    command.value = focused ? 1 : 0;
    return command;
}

Command Command::clipboardAnswer(bool allowed, std::string_view tag)
{
    Command command;
    command.kind = CommandKind::clipboardAnswer;
    command.value = allowed ? 1 : 0;
    // For a 20-byte tag whose bytes 14 and 15 form one é, the cut at 15 would split it, so length
    // drops to 14.
    std::size_t length = std::min(tag.size(), textCapacity - 1);
    if (length < tag.size())
        while (length > 0 && isContinuationByte(tag[length]))
            --length;
    std::memcpy(command.text, tag.data(), length);
    return command;
}

std::string_view Command::tag() const
{
    return {text, ::strnlen(text, textCapacity - 1)};
}

} // namespace Halcyrune::Runtime
