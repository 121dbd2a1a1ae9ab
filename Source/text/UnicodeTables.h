#pragma once

// The generated Unicode property tables (see tools/unicode/). Every range list is sorted by its first code
// point and disjoint; ranges are inclusive.

#include <cstddef>
#include <cstdint>

namespace Halcyrune::Unicode::detail {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

struct ClassRange {
    std::uint32_t first;
    std::uint32_t last;
    std::uint8_t value;
};

struct DecompMapping {
    std::uint32_t codePoint;
    std::uint32_t start;         // index into decompData
    std::uint16_t length;
    std::uint8_t compatibility;  // 1 for a compatibility mapping
};

struct CompositionPair {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t composite;
};

struct PresentationForms {
    std::uint32_t letter;
    std::uint32_t isolated;  // 0 where the letter has no such form
    std::uint32_t final;
    std::uint32_t initial;
    std::uint32_t medial;
};

// Widths (Unicode 17.0).
extern const CodePointRange zeroWidthRanges[];
extern const std::size_t zeroWidthRangesCount;
extern const CodePointRange wideRanges[];
extern const std::size_t wideRangesCount;
extern const CodePointRange ambiguousRanges[];
extern const std::size_t ambiguousRangesCount;
extern const CodePointRange emojiPresentationRanges[];
extern const std::size_t emojiPresentationRangesCount;

// Grapheme break data (Unicode 17.0).
extern const CodePointRange extend[];
extern const std::size_t extendCount;
extern const CodePointRange spacingMark[];
extern const std::size_t spacingMarkCount;
extern const CodePointRange incbConsonant[];
extern const std::size_t incbConsonantCount;
extern const CodePointRange incbLinker[];
extern const std::size_t incbLinkerCount;
extern const CodePointRange extPict[];
extern const std::size_t extPictCount;
extern const std::uint8_t incbBlockBitmap[36];

// Normalisation (Unicode 15.1).
extern const DecompMapping decompMappings[];
extern const std::size_t decompMappingCount;
extern const std::uint32_t decompData[];
extern const std::size_t decompDataCount;
extern const ClassRange combiningClassRanges[];
extern const std::size_t combiningClassRangeCount;
extern const CompositionPair compositionPairs[];
extern const std::size_t compositionPairCount;

// Arabic letters and their presentation forms (Unicode 15.1).
extern const PresentationForms presFormB[];
extern const std::size_t presFormBCount;

// Binary search of a range list.
bool inRanges(const CodePointRange* ranges, std::size_t count, std::uint32_t codePoint);

// Two-stage tables share 256-byte blocks by content: returns the number of the first stored block equal to
// block, storing it as a new one when none is; -1 when it is new and maxBlocks are already stored.
int internBlock(std::uint8_t* blocks, int& blockCount, int maxBlocks, const std::uint8_t* block);

} // namespace Halcyrune::Unicode::detail
