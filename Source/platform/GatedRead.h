#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/CapabilityGate.h"

// Reads of files and shared-memory objects named by a program writing to the terminal. They run with
// the user's rights, so only regular files inside the temporary directories (TMPDIR and /tmp), both as
// named and once resolved, and only with the terminal's capability policy's consent, are read.
namespace Halcyrune::PAL::POSIX {

enum class GatedFileDisposition : std::uint8_t {
    keep = 0,
    // A temporary file to be deleted after reading: its own name must bear "tty-graphics-protocol".
    temporary = 1,
};

enum class SharedMemoryDisposition : std::uint8_t {
    keep = 0,
    unlinkAfterRead = 1,
};

// What a read records of the file it read, for verifiedUnlink. Unfilled while canonicalPath or
// baseName is empty.
struct GatedFileIdentity {
    std::string canonicalPath;
    std::string directory;
    std::string baseName;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

using GatedReadObserver = void (*)(void* context, const char* canonicalPath);

// Reads the file from its start into buffer. Returns the bytes read, or -1 when a gate refused or the
// read failed. Fills identity (when given) on success; calls observer (when given) with the canonical
// path just before reading. Never deletes anything.
int readGatedFile(const CapabilityGate& gate, const char* path, std::span<std::byte> buffer,
                  GatedFileDisposition disposition, GatedFileIdentity* identity, GatedReadObserver observer,
                  void* context);

// Reads a POSIX shared-memory object ("/name", 2 to 31 bytes, one '/'). Returns the bytes read or -1;
// with unlinkAfterRead the object is removed after a successful read only.
int readGatedSharedMemory(const CapabilityGate& gate, const char* name, std::span<std::byte> buffer,
                          SharedMemoryDisposition disposition);

// Deletes the file the identity records, only when it still is that very file, inside a temporary
// directory, and its own name bears "tty-graphics-protocol".
void verifiedUnlink(const GatedFileIdentity& identity);

} // namespace Halcyrune::PAL::POSIX
