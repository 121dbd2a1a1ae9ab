#pragma once

// The damage of one frame of a pane that keeps its previous image: which rows to draw again, whether
// the previous image may be reused at all, and the byte copies that move it after a scroll.

#include "rendering/FrameDamage.h"

#include <cstdint>
#include <cstdio>
#include <span>

namespace Halcyrune {
struct CellGrid;
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::Rendering {

// What decides whether the previous frame's image may be reused: each fact of the previous frame
// (the baseline) next to the same fact now.
struct CaptureEligibility {
    bool trust = false;
    bool initialised = false; // the baseline holds a previous frame
    bool sameGrid = false;    // ... made from this grid
    std::uint64_t baselineEpoch = 0;
    std::uint64_t currentEpoch = 0;
    std::int32_t baselineViewOffset = 0;
    std::int32_t currentViewOffset = 0;
    std::int32_t baselineRows = 0;
    std::int32_t baselineColumns = 0;
    std::int32_t currentRows = 0;
    std::int32_t currentColumns = 0;
    bool baselineReverseVideo = false;
    bool currentReverseVideo = false;
    std::uint64_t baselinePaletteGeneration = 0;
    std::uint64_t currentPaletteGeneration = 0;
    bool baselineImages = false; // images on the viewport
    bool currentImages = false;
};

bool isReusable(const CaptureEligibility& eligibility);

// The "[reusewhy] …" line that says why a frame could not reuse its previous image.
void writeReuseWhyLine(std::FILE* stream, const CaptureEligibility& eligibility);

// Runs one paint pass over the grid and writes its damage into `damage` (one byte per visible row,
// 1 = draw again): the rows the pending scroll uncovered and the rows that really changed. When the
// frame is not reusable and HZY_REUSEWHY is set, the reason goes to standard error.
FrameDamage drainFrameDamage(CellGrid& grid, const CaptureEligibility& eligibility, std::span<std::uint8_t> damage);

// Marks every screen row (up to the damage's length) that holds a blinking cell, keeping the grid's
// blink scan cache when the whole screen was scanned.
void markBlinkRowsDirty(const Terminal& terminal, std::span<std::uint8_t> damage);

// Copies inside the retained image that replay a scroll: the rows above the region, the rows that
// stay visible inside it, and the rows below it, in that order.
struct ScrollBlitCopy {
    std::int32_t source = 0; // byte offsets into the image
    std::int32_t destination = 0;
    std::int32_t length = 0;
};

struct ScrollBlitPlan {
    std::int32_t count = 0;
    ScrollBlitCopy copies[3] {};
};

// The copies for the damage's scroll over an image whose grid row r starts at baseOffset + r × rowBytes
// and which holds `limit` bytes; empty when there is no scroll or it cannot be replayed.
ScrollBlitPlan scrollBlitPlan(const FrameDamage& damage, std::int32_t rows, std::int32_t rowBytes,
                              std::int32_t baseOffset, std::int32_t limit);

} // namespace Halcyrune::Rendering
