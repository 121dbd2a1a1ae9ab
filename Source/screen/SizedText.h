#pragma once

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Cell;
namespace Screen {
struct Model;
} // namespace Screen
struct TextSizeSpec;

namespace Screen {

// Stores text as a run and returns its id, sweeping runs no cell names when the store is full or
// large (after a sweep that freed nothing, the next 63 stores go without one); 0 when refused.
std::uint16_t internRunText(Screen::Model& terminal, std::span<const std::uint32_t> text);
// Gives a lead cell its cluster's text: pooled for three or more code points, else (or when the pool
// is full) the first two in the cell itself.
void storeClusterText(Screen::Model& terminal, Cell& cell, std::span<const std::uint32_t> cluster);
// Stores the run's text followed by extra as a new run and returns its id; 0 when refused (the run
// is unknown or would exceed 4,096 code points). The old run stays until the next sweep.
std::uint16_t appendRunText(Screen::Model& terminal, std::uint16_t id, std::span<const std::uint32_t> extra);

// The slot of the size record, reclaiming slots no cell names when the table is full; 0 when refused. After
// a reclaim that freed nothing, the next 64 requests are refused without scanning.
std::uint32_t internTextSizeSpec(Screen::Model& terminal, const TextSizeSpec& sizeSpec);
// Frees the slots that no cell of either screen, the status row or the history names.
void reclaimTextSizeSpecs(Screen::Model& terminal);
// Frees the run text that no run anchor of either screen or the history names.
void sweepRunText(Screen::Model& terminal);

} // namespace Screen
} // namespace Halcyrune
