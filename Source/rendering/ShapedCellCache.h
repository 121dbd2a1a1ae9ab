#pragma once

#include "text/FallibleVector.h"

#include <cstdint>
#include <optional>
#include <span>

namespace Halcyrune::Rendering {

// What shaping gave one cell of a run: the glyph, its offset and a flag byte of the ligature sheet.
struct ShapedCell {
    std::uint32_t glyphId = 0;
    float offset = 0;
    std::uint8_t flag = 0;
    friend bool operator==(const ShapedCell&, const ShapedCell&) = default;
};

// Per-cell shaping answers of ligature runs, keyed by the run's key words and an extra key. Answers
// used this frame sit in the current store, those of the previous frame in a second one; answers that
// fall out of use are parked in a bounded long-term store, from which a later lookup brings them back.
// Spans returned by lookup and publish point into the current store and stay valid until the next
// lookup, publish or endFrame.
class ShapedCellCache {
public:
    static constexpr std::uint32_t noSlot = ~std::uint32_t(0);
    static constexpr std::uint32_t keptCapacity = 4096;
    static constexpr std::uint32_t keptIndexLength = 8192;
    static constexpr std::uint32_t keptKeyWords = 40;
    static constexpr std::uint32_t keptAnswers = 16;

    struct Entry {
        std::uint64_t hash = 0;
        std::uint32_t extraKey = 0;
        std::uint32_t keyOffset = 0;
        std::uint32_t keyCount = 0;
        std::uint32_t answerOffset = 0;
        std::uint32_t answerCount = 0;
    };

    // One frame's answers: entries, their key words and answers back to back, and an open-addressed
    // index of entry numbers (noSlot for empty) whose length is 0 or a power of two of at least 512.
    // The lists keep their capacity from frame to frame.
    struct Frame {
        FallibleVector<Entry> entries;
        FallibleVector<std::uint32_t> keyWords;
        FallibleVector<ShapedCell> answers;
        FallibleVector<std::uint32_t> index;
    };

    // A parked answer: key and answers inline, linked into a recency list (noSlot for none).
    struct Kept {
        std::uint64_t hash = 0;
        std::uint32_t extraKey = 0;
        std::uint16_t keyCount = 0;
        std::uint16_t answerCount = 0;
        std::uint32_t newer = noSlot;
        std::uint32_t older = noSlot;
        std::uint32_t keyWords[keptKeyWords] = {};
        ShapedCell answers[keptAnswers] = {};
    };

    // The answers stored under the key, brought into the current frame when found in an older store;
    // an empty span with a null pointer on a miss.
    std::span<const ShapedCell> lookup(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey);
    // Stores the answers (possibly none) unless the current frame holds the key already, and returns
    // what the current frame holds. When storage is refused, the answers are handed back unstored.
    std::span<const ShapedCell> publish(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey,
                                        std::span<const ShapedCell> answers);
    // Whether the current frame holds the key with an empty answer: the run was shaped and gave nothing.
    bool holdsNoAnswer(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey) const;
    // Parks what the previous frame held and this one did not, then rotates the stores.
    void endFrame();

    static std::uint64_t hashKey(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey);

    // The steps of the stores, also used by endFrame.
    static std::uint32_t find(const Frame& frame, std::uint64_t hash, std::span<const std::uint32_t> keyWords,
                              std::uint32_t extraKey);
    // The stored answers, or nothing when storage was refused (the frame is then unchanged).
    static std::optional<std::span<const ShapedCell>> append(Frame& frame, std::uint64_t hash,
                                                             std::span<const std::uint32_t> keyWords,
                                                             std::uint32_t extraKey,
                                                             std::span<const ShapedCell> answers);
    // Makes the index large enough for `entryCount` entries, rebuilding it when it grows.
    static bool reserveIndex(Frame& frame, std::uint64_t entryCount);
    std::uint32_t findKept(std::uint64_t hash, std::span<const std::uint32_t> keyWords, std::uint32_t extraKey) const;
    void keepSegment(std::uint64_t hash, std::span<const std::uint32_t> keyWords, std::uint32_t extraKey,
                     std::span<const ShapedCell> answers);
    void forgetKept(std::uint32_t record);

    // How many answers the long-term store holds.
    std::uint32_t keptLive() const { return m_kept.live; }

private:
    // Allocated whole on first use and never grown.
    struct KeptStore {
        FallibleVector<Kept> records;
        FallibleVector<std::uint32_t> index; // by the hash's low 13 bits, linear probing
        std::uint32_t newest = noSlot;
        std::uint32_t oldest = noSlot;
        std::uint32_t freeHead = noSlot; // threaded through the newer links
        std::uint32_t taken = 0;         // records ever taken into use
        std::uint32_t live = 0;
    };

    bool createKeptStore();

    Frame m_current;
    Frame m_previous;
    KeptStore m_kept;
};

} // namespace Halcyrune::Rendering
