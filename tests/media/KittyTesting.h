/*
 * Lets tests talk to a terminal the way a graphics client does. base64 and command build the bytes
 * to feed, replies collects what the terminal answers, reply builds the expected answer, and
 * imageWithId looks at what was stored. For transfers by file or shared memory, RealFileReadClient
 * does the reading on the terminal's behalf, while SharedMemoryObject creates the source and can
 * tell afterwards whether it was unlinked.
 */
#pragma once

// Helpers of the kitty graphics tests: commands built as a client sends them, the replies the child
// would read, and a file-read client over real files and shared-memory objects.

#include "MediaTerminal.h"
#include "codec/Base64.h"
#include "media/ImageStore.h"
#include "vt/Clients.h"
#include "vt/Replies.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KittyTesting {

inline std::string base64(std::span<const std::uint8_t> bytes)
{
    // Four characters for every three bytes begun: 12 bytes need 16, 13 need 20. An encoder that
    // returns nothing yields an empty string.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const auto encoded = Halcyrune::Codec::base64Encode(bytes, std::span(text.data(), text.size()));
    return encoded ? std::string(encoded->data(), encoded->size()) : std::string();
}

inline std::string base64(std::string_view text)
{
    return base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ESC _ G control ; payload ESC \ (no ";" when the payload is absent).
inline std::string command(std::string_view control, std::string_view payload, bool separator = true)
{
    std::string bytes = "\x1b_G";
    bytes += control;
    // Without the separator the payload is ignored as well; with it, an empty payload still leaves
    // the ";" in place.
    if (separator) {
        bytes += ';';
        bytes += payload;
    }
    bytes += "\x1b\\";
    return bytes;
}

inline std::string replies(Halcyrune::Terminal& terminal)
{
    std::string all;
    char buffer[4096];
    // Reads until nothing is left, so answers longer than the buffer are joined and a later call
    // returns just what was added since.
    for (;;) {
        const std::int32_t count = Halcyrune::drainOutput(&terminal, buffer);
        if (count <= 0)
            return all;
        all.append(buffer, static_cast<std::size_t>(count));
    }
}

inline std::string reply(std::string_view keys, std::string_view message)
{
    return "\x1b_G" + std::string(keys) + ";" + std::string(message) + "\x1b\\";
}

// Returns the first match, or null if no slot holds the id. The terminal keeps ownership, so the
// pointer must not outlive it.
inline const Halcyrune::Image::TerminalImage* imageWithId(const Halcyrune::Terminal& terminal, std::uint32_t id)
{
    for (int i = 0; i < Halcyrune::Image::imageSlotCount; ++i)
        if (const auto* image = Halcyrune::Image::stored(&terminal, i); image && image->id == id)
            return image;
    return nullptr;
}

// Reads real files and POSIX shared-memory objects, as the window's client does but without its gate.
class RealFileReadClient final : public Halcyrune::FileReadClient {
public:
    // Consulted on each query, so a test can switch temporary-file support off after creating the
    // client.
    bool temporaryFiles = true;

    // Gives the number of bytes read or -1. A temporary file is removed only after a successful
    // read, so a failed one leaves it in place.
    std::int32_t readFile(const char* path, bool temporary, std::uint8_t* buffer, std::int32_t capacity) override
    {
        const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return -1;
        const std::int32_t count = readAll(descriptor, buffer, capacity);
        ::close(descriptor);
        if (count >= 0 && temporary)
            ::unlink(path);
        return count;
    }
    // Follows the same rule as readFile: the name is unlinked only once the contents have been
    // read.
    std::int32_t readSharedMemory(const char* name, bool unlink, std::uint8_t* buffer, std::int32_t capacity) override
    {
        const int descriptor = ::shm_open(name, O_RDONLY, 0);
        if (descriptor < 0)
            return -1;
        const std::int32_t count = readAll(descriptor, buffer, capacity);
        ::close(descriptor);
        if (count >= 0 && unlink)
            ::shm_unlink(name);
        return count;
    }
    bool supportsSharedMemoryTransport() override { return true; }
    bool supportsTemporaryFileTransport() override { return temporaryFiles; }

private:
    static std::int32_t readAll(int descriptor, std::uint8_t* buffer, std::int32_t capacity)
    {
        std::int32_t total = 0;
        // One read may deliver less than asked, so it repeats until end of file or a full buffer.
        // Longer content is cut at capacity, and an error discards the partial count.
        while (total < capacity) {
            const ssize_t count = ::read(descriptor, buffer + total, static_cast<std::size_t>(capacity - total));
            if (count < 0)
                return -1;
            if (count == 0)
                break;
            total += static_cast<std::int32_t>(count);
        }
        return total;
    }
};

// A shared-memory object holding the bytes, unlinked with the object unless the terminal took it.
struct SharedMemoryObject {
    std::string name;

    SharedMemoryObject(std::string objectName, std::span<const std::uint8_t> bytes) : name(std::move(objectName))
    {
        // O_TRUNC empties an object of the same name left from an earlier run, so old bytes cannot
        // trail the new ones.
        const int descriptor = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        if (descriptor < 0)
            return;
        [[maybe_unused]] const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        ::close(descriptor);
    }
    // If the terminal has already unlinked the name, this call merely fails and the result is
    // ignored.
    ~SharedMemoryObject() { ::shm_unlink(name.c_str()); }
    bool exists() const
    {
        // Opening without O_CREAT probes the name and never brings it back, so false after a
        // transfer shows that the object was taken.
        const int descriptor = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (descriptor < 0)
            return false;
        ::close(descriptor);
        return true;
    }
};

} // namespace KittyTesting
