#pragma once

// The pane's file reader for graphics transmissions that name a file, a temporary file or a shared-memory
// object. Which paths may be read, and which temporary files deleted, the platform's gated readers decide
// with the terminal's capability policy; this client adds the argument checks and deletes a temporary file
// once it was read whole.

#include <cstdint>

#include "vt/Clients.h"

namespace Halcyrune::Linux {

class LinuxFileReadClient final : public FileReadClient {
public:
    LinuxFileReadClient() = default;
    LinuxFileReadClient(LinuxFileReadClient const&) = delete;
    LinuxFileReadClient& operator=(LinuxFileReadClient const&) = delete;

    std::int32_t readFile(const char* path, bool deleteAfter, std::uint8_t* buffer, std::int32_t capacity) override;
    std::int32_t readSharedMemory(const char* name, bool unlinkAfter, std::uint8_t* buffer,
                                  std::int32_t capacity) override;
    bool supportsSharedMemoryTransport() override { return true; }

    // The terminal the reads are for, asked for its capability decisions; null until the pane wires it.
    // Not owned.
    Terminal* terminal = nullptr;
};

} // namespace Halcyrune::Linux
