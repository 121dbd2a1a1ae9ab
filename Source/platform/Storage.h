#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Halcyrune::PAL {

// With a buffer and a positive capacity: the bytes read into it (fewer than capacity only at end of
// file). Otherwise the size of the whole file, found by reading it through. -1 on failure, and for a
// file of 2 GiB or more, whose size an int cannot hold.
int storageReadFile(const char* path, void* buffer, int capacity);

// mkdir -p with mode 0700 (less the file-creation mask). True when path names a directory afterwards.
bool storageEnsureDirectory(const char* path);

// Replaces the file at path by a file of mode 0600 holding exactly bytes, through a temporary file
// beside it and a rename, so that readers and crashes see the old or the new file, never a mixture.
// Missing parent directories are created. On false the old file is untouched and no temporary is left.
bool storageWriteAtomic(const char* path, std::span<const std::byte> bytes);

// Where the symbolic links starting at path lead, link after link (a relative link counts from the
// link's own directory); path itself when it is no link. The file there need not exist. Empty, with
// errno set, when a link cannot be read or the chain runs on for more than 40 links.
std::string storageLinkTarget(const char* path);

// The canonical path of the file open on descriptor, copied with its terminator into buffer; returns
// its length, or -1 when it cannot be named, the name no longer leads to that very file (renamed over
// or deleted), or it does not fit.
int fileCanonicalPathForDescriptor(int descriptor, char* buffer, int capacity);

// The steps of an atomic write that can fail after the temporary file exists.
enum class AtomicWriteStep : std::uint8_t { write, changeMode, sync, close, rename };

// Test seam: when set, the hook is asked before each step and a true answer makes that step fail as
// if its system call had. Null (the default) in the program.
using AtomicWriteFaultHook = bool (*)(AtomicWriteStep step);
void setAtomicWriteFaultHook(AtomicWriteFaultHook hook);

} // namespace Halcyrune::PAL
