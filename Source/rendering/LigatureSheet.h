#pragma once

// The atlas of shaped runs. Programming fonts draw "->", "!=" or "===" as ligatures and may substitute
// contextual alternates even in plain words, while the grid draws one glyph per cell; so short runs of a
// row are shaped as a whole, drawn once into a slot of this sheet (with their neighbours as context) and
// kept across frames. Each cell of a run then draws its own piece of the slot.
//
// Used only on the thread that builds frames.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/LigatureRuns.h"
#include "rendering/ProportionalStrips.h"
#include "rendering/SizedWindows.h"
#include "rendering/ShapedCellCache.h"
#include "text/FallibleVector.h"

namespace Halcyrune::Rendering {

class LigatureSheet {
public:
    // What sizing a sheet decided. A sheet that is not usable shapes nothing.
    struct SheetDecision {
        bool participation = false; // the font substitutes glyphs even in plain text
        int columns = 0;
        int rows = 0;
        int slotCount = 0;
        int slotWidth = 0; // pixels
        int slotHeight = 0;
        bool usable = false;
        int verticalOrigin = 0; // minus the vertical padding
        friend bool operator==(const SheetDecision&, const SheetDecision&) = default;
    };

    // What drawing a run into a slot came to.
    enum class RunImage : std::uint8_t {
        failed = 0,
        isolatedGlyphs = 1, // the run shapes to its letters' own glyphs: nothing to draw
        drawn = 2,
    };

    // No sheet is ever wider or taller than this.
    static constexpr int largestSide = 4096;
    // Pixel budgets: a font that substitutes in plain text shapes far more runs.
    static constexpr std::int64_t participationBudget = 48ll << 20;
    static constexpr std::int64_t plainBudget = 12ll << 20;
    static constexpr int longestRun = 16;
    static constexpr int shortestBrokenRun = 8;
    static constexpr int longestContext = 8;

    // The rasterizer is not owned. Without one, or with one that neither shapes ligatures nor has a
    // proportional face, the sheet is unusable.
    LigatureSheet(int cellWidth, int cellHeight, int padX, int padY, GlyphRasterizer* rasterizer);

    static SheetDecision decideSheet(int cellWidth, int cellHeight, int padX, int padY, GlyphRasterizer* rasterizer);
    // Whether the font changes glyphs even in text without ligature-prone characters.
    static bool probeLigatureParticipation(GlyphRasterizer* rasterizer);

    // Fills one run entry per cell of a row: shapes the runs worth shaping and points the cells of every
    // run that shaped to something else than its letters' own glyphs at their pieces of its slot.
    void shapeRow(std::span<const LigatureCell> cells, float cellWidth, std::span<LigatureRun> runs);

    // Shapes the text and draws it into the slot with the cells [firstCell, firstCell + cellCount) of the
    // text on the grid, starting at the padding.
    RunImage rasteriseRunInto(int slot, std::span<const std::uint32_t> text, std::uint32_t weight, int firstCell,
        int cellCount, float cellWidth);
    LigatureSlotRect rectForSlot(int slot) const;
    // The font's glyph for a code point shaped alone; 0 when it gives no single glyph.
    std::uint32_t isolatedGlyphFor(std::uint32_t codePoint);
    // Per-cell answers from the run drawn last (see shapedAnswers); false when its glyphs do not map
    // one to one onto its cells.
    bool deriveShapedAnswers(int firstCell, int cellCount);
    std::span<const ShapedCell> shapedAnswers() const { return {m_answers.data(), m_answers.size()}; }

    // The strip sheet's proportional face: false, 0 and 0 unless the sheet is usable and its rasterizer
    // has one.
    bool hasProportionalFace() const;
    int shapeProportionalRun(std::span<const std::uint32_t> codePoints, FontFace face,
        std::span<ProportionalShapedGlyph> glyphs);
    int proportionalRunCells(std::span<const std::uint32_t> codePoints, float cellWidth);
    // Strip `stripIndex` of a proportional run, drawn into a slot unless the sheet holds it already. The
    // strips of one run come from one shaping: the sheet remembers the last run it laid out.
    ProportionalStrip proportionalStrip(std::span<const std::uint32_t> codePoints, int cells, std::uint8_t alignment,
        float penOrigin, float atlasCellWidth, FontFace face, std::uint32_t weight, int stripIndex, SizedTile tile);

    // Ends the frame: the frame's slots become evictable again and the shaping answers rotate.
    void endFrame();

    bool usable() const { return m_usable; }
    bool participates() const { return m_decision.participation; }
    const SheetDecision& decision() const { return m_decision; }
    int paddingX() const { return m_padX; }
    int sheetWidth() const { return m_sheetWidth; }
    int sheetHeight() const { return m_sheetHeight; }
    // The sheet's coverage, sheet width × sheet height bytes; empty for an unusable sheet, and until the
    // first run or strip is drawn into it (the sheet is all blank until then).
    std::span<const std::uint8_t> pixels() const { return {m_pixels.data(), m_pixels.size()}; }
    // Set whenever pixels change, until the renderer has uploaded them.
    bool dirty() const { return m_dirty; }
    void markUploaded() { m_dirty = false; }
    bool slotHasLigature(int slot) const;
    GlyphSlotCache& slotCache() { return m_slots; }
    ShapedCellCache& answerCache() { return m_answerCache; }

private:
    // Allocates the pixels at the first drawing; false when the memory is refused.
    bool ensurePixels();
    void copyScratchToSlot(int slot);
    void fillRunEntries(int slot, std::size_t first, std::size_t length, std::size_t left, std::size_t right,
        float cellWidth, std::span<const ShapedCell> answers, std::span<LigatureRun> runs) const;

    SheetDecision m_decision;
    int m_padX = 0;
    int m_sheetWidth = 0;
    int m_sheetHeight = 0;
    bool m_usable = false;
    bool m_dirty = true;
    GlyphRasterizer* m_rasterizer = nullptr;
    GlyphSlotCache m_slots;
    FallibleVector<std::uint8_t> m_pixels;
    FallibleVector<std::uint8_t> m_runScratch; // one slot's image while it is drawn
    FallibleVector<std::uint8_t> m_hasLigature; // per slot
    std::unordered_map<std::uint32_t, std::uint32_t> m_isolatedGlyphs;
    // Scratch of one run, kept at capacity so that a warm row allocates nothing.
    std::vector<std::uint32_t> m_text;
    std::vector<std::uint32_t> m_key; // the text, then left context, run length, weight code and face bits
    std::vector<GlyphRasterizer::ShapedGlyph> m_glyphs;
    std::vector<GlyphRasterizer::GlyphInkExtent> m_inks;
    std::vector<ShapedCell> m_answers;
    ShapedCellCache m_answerCache;
    // The last proportional run laid out, at strip 0.
    bool m_stripRemembered = false;
    std::vector<std::uint32_t> m_stripText;
    ProportionalStripRequest m_stripRequest;
    std::vector<ProportionalShapedGlyph> m_stripGlyphs;
    ProportionalStripLayout m_stripLayout;
    std::uint32_t m_stripTextHash = 0;
    std::vector<std::uint32_t> m_stripKey;
};

} // namespace Halcyrune::Rendering
