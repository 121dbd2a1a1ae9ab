#pragma once

#include <cstdint>
#include <span>

namespace Halcyrune {

struct Cell;
namespace Screen {
struct Model;
} // namespace Screen

// Readers of the text a cell keeps outside itself: the run text of a sized or proportional run's
// anchor cell, or the interned cluster of a cell with three or more code points.

// Slot 1..15 in use with a proportional size record.
bool isProportionalTextSizeSpec(const Screen::Model& terminal, std::uint32_t slot);
// False for a null terminal.
bool isRunTextAnchor(const Screen::Model* terminal, const Cell& cell);
// The run's code points for a run anchor naming a stored run; empty otherwise.
std::span<const std::uint32_t> runTextCodePoints(const Screen::Model* terminal, const Cell& cell);
// The run text of a run anchor or the pooled cluster of any other cell (the whole cluster, base
// code point first); empty when the cell keeps no such text.
std::span<const std::uint32_t> cellStoredText(const Screen::Model& terminal, const Cell& cell);
// Copies up to capacity code points of the run text or pooled cluster and returns how many; -1 when
// the cell keeps no such text (cells of one or two code points included: read those directly).
int cellStoredClusterCodePoints(const Screen::Model& terminal, const Cell& cell, std::uint32_t* destination, int capacity);

} // namespace Halcyrune
