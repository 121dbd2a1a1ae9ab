/*
 * Keeps bytes a sink would not take, in one contiguous buffer with the unwritten part between
 * readPosition and writePosition. A parallel list of runs says who owns each stretch, and its
 * lengths must add up to exactly that part. Submitting appends and then flushes, and flushing
 * advances the read position and trims the runs by the same count. Discarding and repairing
 * rewrite buffer and runs together, and a detached copy is accepted only if its runs pass the same
 * check.
 */
#include "platform/OutputQueue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Halcyrune::PAL {

namespace {

// Runs that describe exactly `length` bytes: each non-empty, adjacent owners different.
bool runsDescribe(std::span<const OutputQueue::Run> runs, std::uint64_t length)
{
    if (length > OutputQueue::maximumBytes || runs.size() > OutputQueue::maximumRuns)
        return false;
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Comparing with what is left, rather than adding first, keeps a huge run length from
        // wrapping the sum. With length 5 and 3 covered, a run of 4 fails because only 2 remain.
        if (runs[i].length == 0 || runs[i].length > length - covered)
            return false;
        if (i > 0 && runs[i - 1].owner == runs[i].owner)
            return false;
        covered += runs[i].length;
    }
    return covered == length;
}

// Adds a run to a list under construction, merging it into the last run of the same owner.
bool pushRun(OutputQueue::Runs& list, std::uint64_t& count, std::uint64_t owner, std::uint64_t length)
{
    // Merging keeps adjacent owners different, which runsDescribe demands, and lets a full list
    // still grow when the owner repeats.
    if (count > 0 && list[count - 1].owner == owner) {
        list[count - 1].length += length;
        return true;
    }
    if (count == OutputQueue::maximumRuns)
        return false;
    list[count++] = {owner, length};
    return true;
}

} // namespace

// The run array is copied, but the source ends with no bytes and a run count of zero, so just one
// of the two objects frees the allocation.
OutputQueue::Unwritten::Unwritten(Unwritten&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0)), runs(other.runs),
      runCount(std::exchange(other.runCount, 0))
{
}

OutputQueue::Unwritten& OutputQueue::Unwritten::operator=(Unwritten&& other) noexcept
{
    if (this != &other) {
        std::free(bytes);
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
        runs = other.runs;
        runCount = std::exchange(other.runCount, 0);
    }
    return *this;
}

OutputQueue::Unwritten::~Unwritten() { std::free(bytes); }

std::optional<OutputQueue::Unwritten> OutputQueue::Unwritten::copyOf(std::span<const std::uint8_t> bytes,
                                                                     std::span<const Run> runs)
{
    if (!runsDescribe(runs, bytes.size()))
        return std::nullopt;
    Unwritten copy;
    // An empty copy holds a null pointer, a valid state that restoreUnwritten accepts for length
    // zero.
    if (!bytes.empty()) {
        copy.bytes = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
        if (!copy.bytes)
            return std::nullopt;
        std::memcpy(copy.bytes, bytes.data(), bytes.size());
    }
    copy.length = bytes.size();
    std::copy(runs.begin(), runs.end(), copy.runs.begin());
    copy.runCount = runs.size();
    return copy;
}

OutputQueue::~OutputQueue() { std::free(buffer); }

std::span<const std::uint8_t> OutputQueue::unwritten() const
{
    if (!buffer)
        return {};
    return {buffer + readPosition, static_cast<std::size_t>(writePosition - readPosition)};
}

// Makes room for length more bytes behind the pending ones and checks that a run is available for
// owner, without adding either. It may move or replace the buffer, so a span obtained from
// unwritten() earlier is no longer valid.
bool OutputQueue::reserve(std::uint64_t length, std::uint64_t owner)
{
    if (length == 0)
        return true;
    const std::uint64_t pending = unwrittenBytes();
    // Pending never exceeds the maximum, so this subtraction cannot wrap, whereas pending + length
    // could for a huge length.
    if (length > maximumBytes - pending)
        return false;
    if (runCount == maximumRuns && runs[runCount - 1].owner != owner)
        return false;
    // Sliding the pending bytes to the front reclaims the written prefix before any growth. The
    // copy into a larger buffer below also relies on them starting at offset 0.
    if (readPosition != 0) {
        if (pending > 0)
            std::memmove(buffer, buffer + readPosition, pending);
        writePosition = pending;
        readPosition = 0;
    }
    const std::uint64_t needed = writePosition + length;
    if (capacity >= needed)
        return true;
    // Capacity doubles until it fits: from 256 with 600 needed it goes to 512, then 1024. Clamping
    // to the maximum still leaves enough, since needed was bounded by it above.
    std::uint64_t grown = capacity ? capacity * 2 : 256;
    while (grown < needed)
        grown *= 2;
    grown = std::min(grown, maximumBytes);
    // The old buffer is released only after the new one exists, so running out of memory loses no
    // queued byte.
    auto* larger = static_cast<std::uint8_t*>(std::malloc(grown));
    if (!larger)
        return false;
    if (pending > 0)
        std::memcpy(larger, buffer, pending);
    std::free(buffer);
    buffer = larger;
    capacity = grown;
    return true;
}

std::int32_t OutputQueue::reserveOwned(std::uint64_t owner, std::uint64_t length)
{
    if (owner == 0)
        return OutputQueueNoOwner;
    return reserve(length, owner) ? 0 : OutputQueueFull;
}

bool OutputQueue::append(std::span<const std::uint8_t> bytes, std::uint64_t owner)
{
    if (bytes.empty())
        return true;
    if (!reserve(bytes.size(), owner))
        return false;
    std::memcpy(buffer + writePosition, bytes.data(), bytes.size());
    writePosition += bytes.size();
    // reserve has checked that a new run is free when the owner changes.
    pushRun(runs, runCount, owner, bytes.size());
    return true;
}

// Tries the sink directly when nothing is queued and stores just the remainder, as unowned. If 10
// bytes are offered and the sink takes 4, the last 6 are queued and the result is 0, so success
// means accepted, not written.
std::int32_t OutputQueue::submit(std::span<const std::uint8_t> bytes, Sink sink, void* context)
{
    if (bytes.empty())
        return 0;
    if (readPosition < writePosition) {
        // Queued bytes always go out first.
        if (!append(bytes, 0))
            return OutputQueueFull;
        return flush(sink, context);
    }
    const std::int32_t written = sink(context, bytes);
    if (written < 0)
        return written;
    const auto taken = std::min<std::size_t>(static_cast<std::size_t>(written), bytes.size());
    if (taken < bytes.size() && !append(bytes.subspan(taken), 0))
        return OutputQueueFull;
    return 0;
}

std::int32_t OutputQueue::submitOwned(std::uint64_t owner, std::span<const std::uint8_t> bytes, Sink sink,
                                      void* context)
{
    if (owner == 0)
        return OutputQueueNoOwner;
    // Owned bytes never bypass the queue, so every unwritten owned byte is described by a run.
    const bool reserved = reserve(bytes.size(), owner);
    // Once appended, the bytes stay queued even if flush returns the sink's error, so a caller
    // that submits them again would send them twice.
    if (!bytes.empty() && reserved) {
        if (!append(bytes, owner))
            return OutputQueueFull;
        return flush(sink, context);
    }
    return reserved ? 0 : OutputQueueFull;
}

// Offers the pending bytes until none remain or the sink takes 0, which is not an error. On a
// negative result, bytes taken in earlier rounds are gone and the rest stay queued for the next
// call.
std::int32_t OutputQueue::flush(Sink sink, void* context)
{
    while (readPosition < writePosition) {
        const std::int32_t written = sink(context, unwritten());
        if (written < 0)
            return written;
        if (written == 0)
            return 0;
        // Clamping protects the positions from a sink that reports more than it was offered.
        const auto taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(written), unwrittenBytes());
        readPosition += taken;
        consumeRuns(taken);
    }
    readPosition = 0;
    writePosition = 0;
    return 0;
}

std::int32_t OutputQueue::drain(Sink sink, void* context)
{
    return readPosition < writePosition ? flush(sink, context) : 0;
}

// Trims the run list from the front to match bytes just written. With runs of 5 and 4, a count of
// 7 removes the first and leaves 2 in the second.
void OutputQueue::consumeRuns(std::uint64_t count)
{
    std::uint64_t first = 0;
    while (first < runCount && count > 0) {
        if (runs[first].length <= count) {
            count -= runs[first].length;
            ++first;
        } else {
            runs[first].length -= count;
            count = 0;
        }
    }
    if (first > 0) {
        std::copy(runs.begin() + static_cast<std::ptrdiff_t>(first),
                  runs.begin() + static_cast<std::ptrdiff_t>(runCount), runs.begin());
        runCount -= first;
    }
}

std::uint64_t OutputQueue::pendingBytes(std::uint64_t owner) const
{
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < runCount; ++i)
        if (runs[i].owner == owner)
            total += runs[i].length;
    return total;
}

// Compacts the buffer and run list in place, dropping the owner's runs. Unowned bytes cannot be
// withdrawn, so owner 0 drops nothing.
std::uint64_t OutputQueue::discardPending(std::uint64_t owner)
{
    if (owner == 0)
        return 0;
    std::uint64_t dropped = 0;
    std::uint64_t kept = 0;
    std::uint64_t keptRuns = 0;
    std::uint64_t source = readPosition;
    for (std::uint64_t i = 0; i < runCount; ++i) {
        // A copy is needed because pushRun writes into the same array. It never overtakes the
        // reader, as keptRuns is at most i. Dropping B from A3 B2 A4 leaves a single run A7.
        const Run run = runs[i];
        if (run.owner == owner) {
            dropped += run.length;
        } else {
            if (kept != source && run.length > 0)
                std::memmove(buffer + kept, buffer + source, run.length);
            kept += run.length;
            pushRun(runs, keptRuns, run.owner, run.length);
        }
        source += run.length;
    }
    readPosition = 0;
    writePosition = kept;
    runCount = keptRuns;
    return dropped;
}

// Replaces all of the owner's pending bytes with one short unowned piece, placed where its first
// run stood, or at the end if it had none. The new run list is built aside, so a refusal leaves
// the pending bytes and their owners as they were.
bool OutputQueue::repairPending(std::uint64_t owner, std::span<const std::uint8_t> replacement)
{
    if (owner == 0 || replacement.size() > maximumRepairBytes)
        return false;

    Runs rebuilt{};
    std::uint64_t rebuiltCount = 0;
    std::uint64_t kept = 0;
    std::uint64_t insertion = 0;
    bool ownerSeen = false;
    for (std::uint64_t i = 0; i < runCount; ++i) {
        const Run run = runs[i];
        if (run.owner == owner) {
            if (!ownerSeen) {
                ownerSeen = true;
                // Insertion counts only kept bytes, so it is an offset into the buffer as it will
                // be after discarding. For A3 B2 A4 with B replaced by 1 byte, insertion is 3,
                // kept is 7 and total is 8.
                insertion = kept;
                if (!replacement.empty() && !pushRun(rebuilt, rebuiltCount, 0, replacement.size()))
                    return false;
            }
            continue;
        }
        if (run.length == 0)
            continue;
        if (!pushRun(rebuilt, rebuiltCount, run.owner, run.length))
            return false;
        kept += run.length;
    }
    if (!ownerSeen && !replacement.empty()) {
        insertion = kept;
        if (!pushRun(rebuilt, rebuiltCount, 0, replacement.size()))
            return false;
    }

    const std::uint64_t total = kept + replacement.size();
    if (total > maximumBytes)
        return false;
    if (total > unwrittenBytes()) {
        // The rebuilt list has already passed the run limit. Passing the last run's owner keeps
        // reserve from refusing because the current list is full.
        const std::uint64_t lastOwner = runCount > 0 ? runs[runCount - 1].owner : 0;
        if (!reserve(total - unwrittenBytes(), lastOwner))
            return false;
    }

    // This must follow every check that can fail, since it destroys the owner's bytes. It leaves
    // the kept bytes at offset 0, where the gap is then opened; in the example above, 4 bytes move
    // from offset 3 to 4.
    discardPending(owner);
    if (!replacement.empty()) {
        if (kept > insertion)
            std::memmove(buffer + insertion + replacement.size(), buffer + insertion, kept - insertion);
        std::memcpy(buffer + insertion, replacement.data(), replacement.size());
    }
    readPosition = 0;
    writePosition = total;
    runs = rebuilt;
    runCount = rebuiltCount;
    return true;
}

std::optional<OutputQueue::Unwritten> OutputQueue::copyUnwritten() const
{
    return Unwritten::copyOf(unwritten(), std::span<const Run>(runs.data(), runCount));
}

bool OutputQueue::restoreUnwritten(Unwritten& copy)
{
    if (unwrittenBytes() > 0)
        return false;
    // A hand-made copy whose runs do not describe its bytes would break every later walk.
    if (copy.runCount > maximumRuns
        || !runsDescribe(std::span<const Run>(copy.runs.data(), copy.runCount), copy.length)
        || (copy.length > 0 && !copy.bytes))
        return false;
    // The queue takes over the copy's allocation instead of copying it, and the copy is left
    // empty. Capacity equals the length, so the next append has to grow the buffer unless bytes
    // have been written by then.
    std::free(buffer);
    buffer = std::exchange(copy.bytes, nullptr);
    writePosition = copy.length;
    capacity = copy.length;
    readPosition = 0;
    runs = copy.runs;
    runCount = copy.runCount;
    copy.length = 0;
    copy.runCount = 0;
    return true;
}

void OutputQueue::clear()
{
    readPosition = 0;
    writePosition = 0;
    runCount = 0;
}

} // namespace Halcyrune::PAL
