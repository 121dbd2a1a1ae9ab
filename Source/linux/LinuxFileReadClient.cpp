/*
 * Reads files and shared-memory objects for a terminal through the platform's gated readers. Both
 * entry points first check their arguments, then pass on the gate derived from the terminal, the
 * caller's buffer as a byte span and what is to become of the source. They part over removal: a
 * file is unlinked here in a second step, a shared-memory object by the reader itself.
 */
#include "linux/LinuxFileReadClient.h"

#include <cstddef>
#include <span>

#include "platform/GatedRead.h"
#include "vt/Capabilities.h"

namespace Halcyrune::Linux {

namespace {

namespace POSIX = PAL::POSIX;

bool acceptsArguments(Terminal const* terminal, const char* source, std::uint8_t const* buffer, std::int32_t capacity)
{
    return terminal && source && buffer && capacity > 0;
}

// Needs a capacity already found positive by acceptsArguments: a negative one would become a huge
// size in the cast.
std::span<std::byte> bufferSpan(std::uint8_t* buffer, std::int32_t capacity)
{
    return {reinterpret_cast<std::byte*>(buffer), static_cast<std::size_t>(capacity)};
}

} // namespace

// A negative count leaves a temporary file in place, while a count of 0 still goes on to the
// unlink.
std::int32_t LinuxFileReadClient::readFile(const char* path, bool deleteAfter, std::uint8_t* buffer,
                                           std::int32_t capacity)
{
    if (!acceptsArguments(terminal, path, buffer, capacity))
        return -1;
    POSIX::GatedFileIdentity identity;
    POSIX::GatedFileDisposition const disposition
        = deleteAfter ? POSIX::GatedFileDisposition::temporary : POSIX::GatedFileDisposition::keep;
    int const count = POSIX::readGatedFile(capabilityGate(*terminal), path, bufferSpan(buffer, capacity), disposition,
                                           &identity, nullptr, nullptr);
    // An identity is recorded only for a file the gate let through; the unlink checks again that the
    // name still leads to the very file that was read.
    if (deleteAfter && count >= 0 && !identity.canonicalPath.empty() && !identity.baseName.empty())
        POSIX::verifiedUnlink(identity);
    return count;
}

std::int32_t LinuxFileReadClient::readSharedMemory(const char* name, bool unlinkAfter, std::uint8_t* buffer,
                                                   std::int32_t capacity)
{
    if (!acceptsArguments(terminal, name, buffer, capacity))
        return -1;
    // Nothing is left to do after the call, since the disposition carries the unlink request.
    POSIX::SharedMemoryDisposition const disposition
        = unlinkAfter ? POSIX::SharedMemoryDisposition::unlinkAfterRead : POSIX::SharedMemoryDisposition::keep;
    return POSIX::readGatedSharedMemory(capabilityGate(*terminal), name, bufferSpan(buffer, capacity), disposition);
}

} // namespace Halcyrune::Linux
