/*
 * Draws proportional text runs as glyph quads, or as strips when the glyph path cannot serve the
 * whole run. beginProportionalRunRow resets the row's state and marks the columns its runs cover;
 * placeProportionalRun then shapes and lays out one run, adds selection backgrounds and appends
 * the instances. Glyphs are all or nothing: one failure takes back the run's quads, and strips are
 * tried instead. Skip-ink taps gathered on the way go into the row's state. That state lives in
 * per-thread storage, so the frame's spans and proportionalRunRowState's views last only until the
 * next row resets it.
 */
#include "rendering/ProportionalRunPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "rendering/GlyphSlotCache.h"
#include "rendering/ProportionalStrips.h"
#include "rendering/SizedTextRun.h"
#include "vt/ProportionalLayout.h"

namespace Halcyrune::Rendering {

namespace {

// The sheet and strip taps a skip-ink tap names.
constexpr std::uint8_t stripTapSheet = 1;
constexpr std::uint8_t glyphTapSheet = 3;
constexpr int longestStripRun = 1024;
// Tile columns 0 to 15 fill the four bits sizedGlyphKey has for them; a column 16 would share the
// key of column 0.
constexpr int mostTileColumns = 16;
// The tile row count has three bits in the key, so 7 is the largest count that stays distinct.
constexpr int mostTileRows = 7;

// Grown to the largest run and row seen, never shrunk.
struct RunScratch {
    std::vector<ProportionalShapedGlyph> shaped;
    std::vector<ProportionalGlyphPlacement> placements;
    std::vector<SkipInkTap> stripTaps; // of the run's visible cells while strips are drawn
    std::vector<std::uint16_t> owners;
    // The row's: a tap and a claim per column, the columns runs drawn by glyphs cover, the glyph inks.
    std::vector<SkipInkTap> rowTaps;
    // Claims are marked from the cells before any run is drawn. claimedColumns is filled
    // afterwards, by unscaled runs that were drawn as glyphs.
    std::vector<std::uint8_t> rowClaims;
    std::vector<std::uint8_t> claimedColumns;
    std::vector<ProportionalGlyphInk> inks;
    // -1 stands for no row yet.
    std::int32_t row = -1; // the row the claims are of
};

RunScratch& runScratch()
{
    thread_local RunScratch scratch;
    return scratch;
}

float positiveOr(float value, float fallback)
{
    return std::isfinite(value) && value > 0 ? value : fallback;
}

// Where a run lies: its cells, scale and column factor, the band of the row being walked inside its
// block, and how much of it the grid's right edge leaves.
struct RunGeometry {
    int cells = 1;
    int scale = 1;
    // Grid columns per run cell: the scale, twice that on a doubled line.
    int columnFactor = 1;
    int tileRows = 1;
    int blockRow = 0;
    bool split = false;
    float rowTop = 0;
    float blockTop = 0;
    // Infinite clips leave a run that is not split uncut.
    float clipTop = -std::numeric_limits<float>::infinity();
    float clipBottom = std::numeric_limits<float>::infinity();
    float anchorX = 0;
    float columnsToEdge = 0;
    float runColumns = 0;
    float rightClip = 0;
    int cellsToEdge = 0;
    int visibleCells = 0;
    float pointScale = 1;
    float unitWidth = 1;
    float cellWidth = 0;
    float cellHeight = 0;
    float stripScale = 1; // frame pixels per strip-sheet pixel, down
};

RunGeometry runGeometry(const FrameContext& frame, const ProportionalRunCell& run)
{
    const BuildInputs& inputs = frame.inputs;
    const CellMetrics& metrics = inputs.cellMetrics;
    const TextSizeSpec& size = *run.sizeRecord;
    RunGeometry g;
    g.cells = std::max<int>(size.cells, 1);
    g.scale = std::max<int>(size.scale, 1);
    g.columnFactor = run.doubled ? g.scale << 1 : g.scale;
    // A scale of 2 or more decides the block alone, even on a double-height line. The block row is
    // held to scale - 1, so the band cannot fall below the block.
    if (g.scale >= 2) {
        g.split = true;
        g.tileRows = g.scale;
        g.blockRow = std::min<int>(PenFields::blockRow.get(run.anchor->pen.face), g.scale - 1);
    } else if (isDoubleHeight(run.lineAttribute)) {
        g.split = true;
        g.tileRows = 2;
        g.blockRow = run.lineAttribute == LineAttribute::doubleHeightBottom ? 1 : 0;
    }
    g.cellWidth = metrics.cellWidth;
    g.cellHeight = metrics.cellHeight;
    g.rowTop = float(run.row) * g.cellHeight + inputs.gridOrigin.y;
    // The block starts above the walked row by its block row: with cells 20 high, a row top of 100
    // and block row 1, it starts at 80.
    g.blockTop = std::round(g.rowTop - float(g.blockRow) * g.cellHeight);
    if (g.blockRow != 0)
        g.clipTop = std::round(g.rowTop);
    // The band is cut only where the block continues in a neighbouring row. The first row's top
    // and the last row's bottom stay open, so ink reaching past the block is kept.
    if (g.blockRow + 1 < g.tileRows)
        g.clipBottom = std::round(g.rowTop + g.cellHeight);
    g.anchorX = run.x * g.cellWidth + inputs.gridOrigin.x;
    g.columnsToEdge = float(inputs.columns) - run.gridColumn;
    g.runColumns = float(g.cells * g.columnFactor);
    g.rightClip = std::min(g.columnsToEdge, g.runColumns) * g.cellWidth + g.anchorX;
    // Only whole run cells count: 5 columns left at factor 2 make 2 cells.
    g.cellsToEdge = std::max(0, int(g.columnsToEdge / float(g.columnFactor)));
    g.visibleCells = std::min(g.cells, g.cellsToEdge);
    g.pointScale = positiveOr(metrics.glyphRasterScale, 1);
    // Frame pixels per layout unit across. Layout and slot positions are unscaled and are
    // multiplied by this.
    g.unitWidth = g.pointScale * float(g.columnFactor);
    g.stripScale = frame.derived.stripScale;
    return g;
}

// A band-cut of a quad [y, y + height) whose atlas rows run from v0 to v1: false when nothing remains.
bool cutToBand(float& y, float& height, float& v0, float& v1, float clipTop, float clipBottom)
{
    // Also keeps a zero height out of the divisions below.
    if (!(height > 0))
        return false;
    const float top = std::max(clipTop, y);
    const float bottom = std::min(clipBottom, y + height);
    if (top >= bottom)
        return false;
    const float span = v1 - v0;
    const float from = v0;
    // Both atlas ends are worked out before y and height change. A quad at y = 80, 40 high, over
    // atlas rows 0 to 20 and cut to the band 100 to 120 keeps rows 10 to 20.
    v0 = from + (top - y) * span / height;
    v1 = from + (bottom - y) * span / height;
    y = top;
    height = bottom - top;
    return true;
}

// Packs the phase into bits 0-2, the face into 3-4, the selector into 5-7, the glyph into 8-39 and
// three style bits into 40-42. Glyph 65 at phase 3 with face 1 and the rest 0 gives 65 × 256 + 8 +
// 3 = 16651. Whatever changes the drawn pixels has to be in the key, or two drawings would share a
// slot.
std::uint64_t unitGlyphKey(std::uint32_t glyph, std::uint32_t phase, FontFace face, std::uint32_t selector,
    std::uint32_t style)
{
    return std::uint64_t(phase & 7u) | std::uint64_t(std::uint32_t(face) & 3u) << 3 | std::uint64_t(selector & 7u) << 5
        | std::uint64_t(glyph) << 8 | std::uint64_t((style >> 8) & 7u) << 40;
}

// Adds the tile to the unit key above bit 42. Bit 47 is set here and clear in unit keys, so both
// kinds can live in one cache without meeting.
std::uint64_t sizedGlyphKey(std::uint64_t unitKey, int tileColumn, int tileRows, int tileRow, int horizontalScale)
{
    return unitKey | std::uint64_t(tileColumn & 15) << 43 | std::uint64_t(1) << 47 | std::uint64_t(tileRows & 7) << 48
        | std::uint64_t(tileRow & 7) << 51 | std::uint64_t(horizontalScale == 2 ? 1 : 0) << 54;
}

AtlasRect slotRect(const ProportionalAtlasBinding& binding, int slot)
{
    // An empty sheet layout gives an empty rectangle and keeps zero out of the divisions below.
    if (binding.columns <= 0 || binding.rows <= 0 || binding.slotWidth <= 0 || binding.slotHeight <= 0)
        return {};
    // With 10 columns of slots 16 × 20, slot 23 is column 3 of row 2 and starts at (48, 40).
    const float x = float((slot % binding.columns) * binding.slotWidth);
    const float y = float((slot / binding.columns) * binding.slotHeight);
    return {x, y, x + float(binding.slotWidth), y + float(binding.slotHeight)};
}

GlyphInstance glyphRecord(const ProportionalRunCell& run, float x, float y, float width, float height,
    const AtlasRect& rect)
{
    GlyphInstance record;
    record.position = {x, y};
    record.size = {width, height};
    record.inkColor = run.ink;
    record.groundColor = run.ground;
    record.atlasOrigin = {rect.x0, rect.y0};
    record.atlasEnd = {rect.x1, rect.y1};
    return record;
}

// One run's shaping, layout and drawing.
class RunPlacement {
public:
    // The scratch is the thread's own and shared by its placements, so a second one alive at the
    // same time would overwrite the first. The run and text are referenced and must outlive the
    // object.
    RunPlacement(FrameContext& frame, const ProportionalRunCell& run, std::span<const std::uint32_t> text)
        : m_frame(frame)
        , m_run(run)
        , m_g(runGeometry(frame, run))
        , m_text(text)
        , m_scratch(runScratch())
    {
    }

    ProportionalRunResult place()
    {
        const FeatureFlags& features = m_frame.features;
        // Emptied first, because strips fill only the cells they cover and the list still holds
        // the previous run's taps.
        if (skipInkOn())
            m_scratch.stripTaps.assign(std::size_t(m_g.visibleCells), SkipInkTap {});
        // The ink list grows over the whole row. This mark separates the current run's inks for
        // export and for taking them back.
        m_inkStart = m_scratch.inks.size();
        if (features.proportionalGlyphs)
            m_result.byGlyphs = drawByGlyphs();
        // Strips are asked for only when the glyph path gave up or is off.
        m_result.drawn = m_result.byGlyphs || drawStrips();
        exportSkipInk();
        m_frame.skipInk.column = -2;
        return m_result;
    }

private:
    bool skipInkOn() const { return m_frame.inputs.cellMetrics.skipInkEnabled == 1; }

    bool drawByGlyphs()
    {
        const GlyphBackend& backend = m_frame.backend;
        const int n = int(m_text.size());
        // Leaves room for more glyphs than code points, 11 for a text of 5. A count outside 1 to
        // 11 then gives the glyph path up.
        const int capacity = 2 * n + 1;
        m_scratch.shaped.assign(std::size_t(capacity), ProportionalShapedGlyph {});
        const int count = backend.shapeProportionalRun(
            backend.context, m_text, m_run.face, m_run.faceSelector, m_scratch.shaped.data(), capacity);
        if (count < 1 || count > capacity)
            return false;
        m_scratch.placements.assign(std::size_t(count), ProportionalGlyphPlacement {});
        m_advance = double(positiveOr(m_frame.inputs.slotGeometry.fallbackWindowWidth, m_g.cellWidth / m_g.pointScale));
        m_layout = layoutProportionalRun({m_scratch.shaped.data(), std::size_t(count)}, m_text, m_g.cells,
            m_run.sizeRecord->horizontalAlign, m_advance, m_scratch.placements);
        if (m_layout.placementCount > 0 && m_layout.naturalWidth > 0) {
            // The ink span is kept in the result even if a glyph fails later and strips draw the
            // run. Both ends are held to the right clip, and a span with nothing left is not
            // reported.
            const float start
                = std::min(float(m_layout.startOffset) * m_g.unitWidth + m_g.anchorX, m_g.rightClip);
            const float end = std::min(float(m_layout.naturalWidth) * m_g.unitWidth + start, m_g.rightClip);
            if (end > start) {
                m_result.inkSpan = true;
                m_result.inkStart = start;
                m_result.inkEnd = end;
            }
        }
        const auto& scratch = m_frame.scratch;
        // Selection backgrounds need the layout but not the glyph slots, so they are made before
        // any glyph is placed and stay when the glyph path gives up. The cursor pass skips them.
        if (m_run.selectionClaims && m_frame.buffers.boxFills.supplied() && !m_run.cursorPass
            && std::uint64_t(m_run.row) < scratch.selectionColumn1.size() && m_layout.placementCount > 0)
            makeClaims();
        if (m_layout.placementCount <= 0)
            return false;
        // Remembered so that a failure can drop the quads this run has already appended; otherwise
        // the strips would be drawn on top of them.
        const std::uint64_t noted = m_frame.counts.proportionalGlyphs;
        // No ink lies before the first glyph, so it cannot fail the overlap test.
        m_prevInkRight = -std::numeric_limits<float>::infinity();
        for (int i = 0; i < m_layout.placementCount; ++i)
            if (!placeGlyph(m_scratch.placements[std::size_t(i)])) {
                m_frame.counts.proportionalGlyphs = noted;
                m_scratch.inks.resize(m_inkStart);
                return false;
            }
        return true;
    }

    // One placement; false gives the glyph path up.
    bool placeGlyph(const ProportionalGlyphPlacement& placement)
    {
        if (placement.glyph == 0)
            return false;
        const GlyphBackend& backend = m_frame.backend;
        const ProportionalAtlasBinding& binding = m_frame.proportional;
        GlyphSlotCache& cache = *binding.cache;
        const float x = placement.x * m_g.unitWidth + m_g.anchorX;
        const int phases = std::clamp(binding.phaseCount, 1, 8);
        const float f = x - std::floor(x);
        // With 8 phases, x = 10.97 gives phase 7 of pixel 10 when rounded down. Rounded to the
        // nearest it gives 8, which is carried below into phase 0 of pixel 11.
        int p = m_frame.inputs.subpixelPositioning ? int(std::floor(float(phases) * f))
                                                   : int(std::lround(float(phases) * f));
        int carry = 0;
        if (p >= phases) {
            carry = 1;
            p -= phases;
        }
        p = std::max(p, 0);
        const std::uint32_t style = m_run.style;
        const std::uint64_t key = unitGlyphKey(placement.glyph, std::uint32_t(p), m_run.face, m_run.faceSelector, style);
        bool fresh = false;
        const int slot = cache.slotForKey(key, &fresh);
        if (slot < 0)
            return false;
        // A fresh slot holds no drawing of this glyph yet. If drawing fails the key is forgotten,
        // or the next lookup would find the slot and take it as drawn.
        if (fresh
            && backend.proportionalGlyph(backend.context, placement.glyph, m_run.face, m_run.faceSelector,
                   style | std::uint32_t(p), slot)
                == 0) {
            cache.forgetKey(key);
            return false;
        }
        // The slot begins its padding to the left of the glyph's origin, so the quad starts that
        // much earlier. The fraction of x is already in the chosen phase.
        const float xDraw = (std::floor(x) + float(carry)) - float(binding.paddingX) * m_g.unitWidth;
        // A glyph wholly past the right clip counts as placed, so it does not send the run to
        // strips.
        if (xDraw >= m_g.rightClip)
            return true;
        const float width = std::min(m_g.rightClip - xDraw, m_g.unitWidth * float(binding.slotWidth));
        if (!(width > 0))
            return true;
        // Without recorded ink bounds the overlap test cannot be made, so the glyph path ends.
        if (slot >= cache.slotCount() || !cache.slotHasOwnedInk(slot))
            return false;
        const OwnedInk owned = cache.ownedInkForSlot(slot, 0);
        const float ink0 = owned.exactLeft;
        const float ink1 = owned.exactRight;
        if (ink1 > ink0) {
            const float inkLeft = ink0 * m_g.unitWidth + xDraw;
            const float inkRight = std::min(ink1 * m_g.unitWidth + xDraw, m_g.rightClip);
            // Ink that starts before the furthest ink so far gives up the glyph path: after ink
            // ending at 42.5, a glyph starting at 42 sends the run to strips. Glyphs without ink,
            // such as spaces, skip the test and leave the mark alone.
            if (inkRight > inkLeft && inkLeft < m_prevInkRight)
                return false;
            m_prevInkRight = std::max(inkRight, m_prevInkRight);
        }
        // Raises the quad by the slot's top padding and the glyph's own offset. In a split run the
        // drawing is tileRows times as tall, so the lift grows with it and counts from the block's
        // top.
        const float lift = m_g.pointScale * (float(binding.paddingY) + placement.yOffset);
        const float y = m_g.split ? m_g.blockTop - float(m_g.tileRows) * lift : std::round(m_g.rowTop) - lift;
        // When the tiles cannot be had, the unit glyph below is stretched over the same area.
        if (m_g.columnFactor != 1 && ink1 > ink0 && backend.proportionalSizedGlyph
            && drawTiles(placement.glyph, key, std::uint32_t(p), xDraw, y, ink1))
            return true;
        drawUnitGlyph(slot, xDraw, y, width, ink0, ink1);
        return true;
    }

    void drawUnitGlyph(int slot, float xDraw, float y, float width, float ink0, float ink1)
    {
        const ProportionalAtlasBinding& binding = m_frame.proportional;
        AtlasRect rect = slotRect(binding, slot);
        float height = m_g.pointScale * float(binding.slotHeight) * float(m_g.tileRows);
        // The atlas width shrinks with the quad so that cutting does not squeeze the glyph: 12
        // pixels left of a 16-pixel quad keep three quarters of the slot.
        if (binding.slotWidth > 0)
            rect.x1 = rect.x0 + (rect.x1 - rect.x0) * width / (m_g.unitWidth * float(binding.slotWidth));
        if (m_g.split && !cutToBand(y, height, rect.y0, rect.y1, m_g.clipTop, m_g.clipBottom))
            return;
        std::uint64_t& count = m_frame.counts.proportionalGlyphs;
        const InstanceList<GlyphInstance>& list = m_frame.buffers.proportionalGlyphs;
        // Read before the append changes the count, so that ink is noted only for a quad that
        // fitted in the list.
        const bool written = list.records != nullptr && count < list.capacity;
        appendInstance(list, count, glyphRecord(m_run, xDraw, y, width, height, rect));
        if (!written)
            return;
        if (m_g.columnFactor == 1 && skipInkOn() && ink1 > ink0 && !m_frame.runClaims.empty()) {
            // The tap is limited by the whole slot, not by the cut rectangle. The row offset
            // stored with it is the distance from the quad's top to the row's top in sheet pixels.
            const AtlasRect whole = slotRect(binding, slot);
            m_scratch.inks.push_back({ink0 * m_g.pointScale + xDraw,
                std::min(ink1 * m_g.pointScale + xDraw, m_g.rightClip), xDraw,
                (m_g.rowTop - y) / m_g.pointScale, whole});
        }
    }

    // A scaled glyph in tiles of the sheet; false when a tile cannot be had, and the glyph is then drawn
    // once at unit scale.
    bool drawTiles(std::uint32_t glyph, std::uint64_t unitKey, std::uint32_t phase, float xDraw, float y, float ink1)
    {
        const GlyphBackend& backend = m_frame.backend;
        const ProportionalAtlasBinding& binding = m_frame.proportional;
        GlyphSlotCache& cache = *binding.cache;
        // Padding 2 and ink to 20 at factor 2 cover 44 pixels, which slots 16 wide hold in 3
        // tiles.
        const int tiles = std::clamp(
            int(std::ceil((float(binding.paddingX) + ink1) * float(m_g.columnFactor) / float(binding.slotWidth))), 1,
            mostTileColumns);
        // The extra widening beyond the height: scale 2 on a doubled line has factor 4 over 2 rows
        // and gives 2, while a double-height line at scale 1 has 2 over 2 and gives 1.
        const int horizontalScale = m_g.columnFactor / m_g.tileRows;
        const float tileHeight = float(binding.slotHeight) * m_g.pointScale;
        const float tileWidth = float(binding.slotWidth) * m_g.pointScale;
        int rows[mostTileRows];
        int rowCount = 0;
        // Only tile rows that meet the walked row's band are fetched; the block's other rows fetch
        // theirs when they are walked.
        for (int j = 0; j < std::min(m_g.tileRows, mostTileRows); ++j)
            if (!m_g.split || (y + float(j) * tileHeight < m_g.clipBottom && y + float(j + 1) * tileHeight > m_g.clipTop))
                rows[rowCount++] = j;
        int slots[mostTileRows][mostTileColumns];
        // Every slot is obtained before the first quad is appended, so a failure here leaves
        // nothing to take back.
        for (int r = 0; r < rowCount; ++r)
            for (int t = 0; t < tiles; ++t) {
                const std::uint64_t key = sizedGlyphKey(unitKey, t, m_g.tileRows, rows[r], horizontalScale);
                bool fresh = false;
                const int slot = cache.slotForKey(key, &fresh);
                if (slot < 0)
                    return false;
                const SizedTile tile = SizedTile::make(std::uint8_t(m_g.tileRows), std::uint8_t(rows[r]),
                    std::uint8_t(t), std::uint8_t(horizontalScale));
                if (fresh
                    && backend.proportionalSizedGlyph(backend.context, glyph, m_run.face, m_run.faceSelector,
                           m_run.style | phase, tile, slot)
                        == 0) {
                    cache.forgetKey(key);
                    return false;
                }
                slots[r][t] = slot;
            }
        for (int r = 0; r < rowCount; ++r) {
            const float tileY = y + float(rows[r]) * tileHeight;
            for (int t = 0; t < tiles; ++t) {
                const float tileX = xDraw + float(t) * tileWidth;
                const float w = std::min(m_g.rightClip - tileX, tileWidth);
                // Tiles run from left to right, so the first one past the right clip ends the row.
                if (!(w > 0))
                    break;
                AtlasRect rect = slotRect(binding, slots[r][t]);
                rect.x1 = rect.x0 + (rect.x1 - rect.x0) * w / tileWidth;
                float top = tileY;
                float height = tileHeight;
                if (m_g.split && !cutToBand(top, height, rect.y0, rect.y1, m_g.clipTop, m_g.clipBottom))
                    continue;
                appendInstance(m_frame.buffers.proportionalGlyphs, m_frame.counts.proportionalGlyphs,
                    glyphRecord(m_run, tileX, top, w, height, rect));
            }
        }
        return true;
    }

    // The screen x of the glyph holding code point c.
    float codePointX(int c) const
    {
        // Takes the last placement whose cluster is not past c, which relies on clusters that do
        // not fall. With clusters 0, 2 and 3, code point 1 gets the x of cluster 0, as for a
        // joined glyph. With none before c the result is the anchor.
        float x = 0;
        for (int i = 0; i < m_layout.placementCount; ++i) {
            const ProportionalGlyphPlacement& placement = m_scratch.placements[std::size_t(i)];
            if (int(placement.cluster) > c)
                break;
            x = placement.x;
        }
        return x * m_g.unitWidth + m_g.anchorX;
    }

    // Selection backgrounds that follow the selected letters of the row's selection pieces.
    void makeClaims()
    {
        const int n = int(m_text.size());
        const int cells = m_g.cells;
        std::vector<std::uint16_t>& owners = m_scratch.owners;
        owners.assign(std::size_t(n), 0);
        // Gives each code point the run cell that owns it, which turns selected cells into ranges
        // of letters.
        proportionalRunCellOwners({m_scratch.placements.data(), std::size_t(m_layout.placementCount)}, m_layout, n,
            cells, m_advance, owners);
        const BuilderScratch& scratch = m_frame.scratch;
        const auto r = std::size_t(m_run.row);
        // A row's pieces lie between its start and the next row's, so both entries must exist.
        if (r + 1 >= scratch.selectionPieceStart.size())
            return;
        const int first = scratch.selectionPieceStart[r];
        const int end = scratch.selectionPieceStart[r + 1];
        const int s = m_g.scale;
        const int anchor = m_run.column;
        // The first code point owned by this cell or a later one, or n when there is none. The
        // binary search needs owners that do not fall.
        const auto lowestAtLeast = [&](int cell) {
            return int(std::lower_bound(owners.begin(), owners.end(), std::uint16_t(std::max(cell, 0))) - owners.begin());
        };
        for (int i = first; i < end; ++i) {
            const SelectionRowSpan& piece = scratch.selectionPieces[std::uint64_t(i)];
            if (piece.lastColumn < anchor || piece.firstColumn >= anchor + s * cells)
                continue;
            // Floor, not integer division: a piece starting one column before the anchor at scale
            // 2 gives -0.5 and must become cell -1, not cell 0.
            const int firstCell = int(std::floor(float(piece.firstColumn - anchor) / float(s)));
            const int lastCell = (piece.lastColumn - anchor) / s;
            const bool startCut = piece.startSubColumn > 0 && firstCell >= 0 && firstCell < cells;
            const bool endCut = piece.endSubColumn > 0 && lastCell >= 0 && lastCell < cells;
            int lo = -1;
            int hi = -1;
            for (int c = 0; c < n; ++c)
                if (owners[std::size_t(c)] >= firstCell && owners[std::size_t(c)] <= lastCell) {
                    lo = lo < 0 ? c : lo;
                    hi = c;
                }
            // A sub-column counts code points within the cell: if cell 2 begins at code point 5, a
            // start of 1 moves lo to 6.
            if (startCut && lo >= 0)
                lo = std::max(lo, std::min(n, lowestAtLeast(firstCell) + piece.startSubColumn));
            // The end is exclusive: an end of 2 in a cell beginning at code point 7 leaves hi at
            // 8.
            if (endCut && hi >= 0)
                hi = std::min(hi, lowestAtLeast(lastCell) + piece.endSubColumn - 1);
            if (lo > hi)
                lo = hi = -1;
            // An explicit code point range replaces what the cells gave. Start 3 and end 6 select
            // 3 to 5, and an empty range selects no letter.
            if (piece.codePointStart >= 0) {
                lo = std::min(piece.codePointStart, n);
                const int e = std::min(std::max(piece.codePointEnd, 0), n);
                hi = e - 1;
                if (piece.codePointStart >= e)
                    lo = hi = -1;
            }
            const int cf = std::min(std::max(firstCell, 0), cells);
            const int cl = std::min(lastCell >= 0 ? lastCell : -1, cells - 1);
            if (cl < cf)
                continue;
            const float cellAdvance = m_g.cellWidth * float(m_g.columnFactor);
            const float x0cell = m_g.anchorX + float(cf) * cellAdvance;
            const float x1cell = m_g.anchorX + float(cl + 1) * cellAdvance;
            float left = 0;
            float right = 0;
            if (lo >= 0) {
                const float xLo = codePointX(lo);
                // Decides whether the background reaches back to the cell's left edge across space
                // before the first letter. With cells 10 wide, a letter 25 past the anchor lies in
                // cell 2, so a selection from cell 1 starts at 10. A start cut inside a cell stays
                // at its letter.
                const bool extends = !startCut
                    && ((piece.codePointStart >= 0 && firstCell <= 0)
                        || (piece.codePointStart < 0
                            && float(cf) < std::floor((xLo - m_g.anchorX) / std::max(1.0f, cellAdvance))));
                left = extends || firstCell < 0 ? std::min(xLo, x0cell) : xLo;
                if (hi + 1 < n) {
                    // The background ends where the next letter starts. After the last letter it
                    // ends with the text, or at the cell edge when an uncut selection takes in the
                    // last cell.
                    right = codePointX(hi + 1);
                } else {
                    right = float(m_layout.startOffset + m_layout.naturalWidth) * m_g.unitWidth + m_g.anchorX;
                    if (lastCell >= cells - 1 && !endCut)
                        right = std::max(right, x1cell);
                }
            } else if (piece.codePointStart >= 0 || (!startCut && !endCut)) {
                // No letter is selected but whole cells are, as in the empty part of a run, so the
                // cells themselves are filled.
                left = x0cell;
                right = x1cell;
            } else {
                continue;
            }
            // Held to the run's own area, so a selection that goes on to either side is not
            // painted twice.
            left = std::max(left, m_g.anchorX);
            right = std::min(right, m_g.rightClip);
            if (!(right > left))
                continue;
            OverlayInstance record;
            record.rectMin = {std::round(left), std::round(m_g.rowTop)};
            record.rectMax = {std::round(right), std::round(m_g.rowTop + m_g.cellHeight)};
            record.color = m_run.selectionColor;
            appendInstance(m_frame.buffers.boxFills, m_frame.counts.boxFills, record);
            m_result.claimed = true;
        }
    }

    // The whole run as strips of the strip sheet; false when no strip could be had.
    bool drawStrips()
    {
        const GlyphBackend& backend = m_frame.backend;
        if (!m_frame.features.proportionalStrips)
            return false;
        std::uint64_t& count = m_frame.counts.firstLigatureGlyphs;
        // Restoring this count drops the strips already appended when a later one fails.
        const std::uint64_t noted = count;
        int stripCount = 1;
        // The strip is asked for at the anchor's fraction of a pixel, and placeStrip puts it at
        // the whole pixel, so the fraction is not applied twice.
        const float xPhase = m_g.anchorX - std::floor(m_g.anchorX);
        const int horizontalScale = m_g.columnFactor / m_g.tileRows;
        const std::uint8_t alignment = m_run.sizeRecord->horizontalAlign;
        const auto ask = [&](int strip, int tileRow) {
            ProportionalStrip answer;
            backend.proportionalStrip(backend.context, m_text, m_g.cells, alignment, xPhase, m_run.face,
                m_run.faceSelector, m_run.style, strip, SizedTile::make(std::uint8_t(m_g.tileRows),
                    std::uint8_t(tileRow), 0, std::uint8_t(horizontalScale)),
                &answer);
            return answer;
        };
        // A split run whose strips come in tiles draws only the tile rows meeting this row's band.
        int rows[mostTileRows] = {0};
        int rowCount = 1;
        bool tiled = false;
        if (m_g.split) {
            // The first answer shows whether strips come at the block's full scale. If not, one
            // unscaled strip is stretched over the block and cut to the band.
            const ProportionalStrip probe = ask(0, 0);
            if (probe.slot.valid && probe.scale >= float(m_g.tileRows)) {
                tiled = true;
                const float h = (probe.slot.rect.y1 - probe.slot.rect.y0) * m_g.stripScale;
                const float y0 = float(probe.verticalOrigin) * m_g.stripScale + m_g.blockTop;
                rowCount = 0;
                for (int j = 0; j < std::min(m_g.tileRows, mostTileRows); ++j)
                    if (y0 + float(j) * h < m_g.clipBottom && y0 + float(j + 1) * h > m_g.clipTop)
                        rows[rowCount++] = j;
            }
        }
        int completed = 0;
        // The strip count is learnt from the answers: it starts at 1, and a first answer of 3
        // makes the loop go on to strips 1 and 2.
        for (int r = 0; r < rowCount; ++r)
            for (int k = 0; k < stripCount; ++k) {
                const ProportionalStrip answer = ask(k, rows[r]);
                if (!answer.slot.valid || answer.stripCount < 1 || answer.stripCount > longestStripRun) {
                    count = noted;
                    return false;
                }
                stripCount = answer.stripCount;
                placeStrip(answer, tiled, stripCount);
                // Counted in the first tile row alone, since the further rows repeat the same
                // strips.
                if (r == 0)
                    ++completed;
            }
        m_stripCount = stripCount;
        m_stripsComplete = rowCount > 0 && completed == stripCount;
        // When no tile row meets the band nothing was drawn, and the run is reported so.
        return rowCount > 0;
    }

    void placeStrip(const ProportionalStrip& answer, bool tiled, int stripCount)
    {
        const AtlasRect& slot = answer.slot.rect;
        float stripHeight = slot.y1 - slot.y0;
        // A strip without a height takes the slot height, or else the unscaled cell height.
        if (!(stripHeight > 0))
            stripHeight = positiveOr(m_frame.inputs.slotGeometry.slotHeight, m_g.cellHeight / m_g.pointScale);
        if (skipInkOn() && m_g.columnFactor == 1 && m_g.stripScale > 0 && answer.stripWidth > 0)
            stripTaps(answer, stripCount);
        // The strip may already be widened, so that factor is divided out: unit width 2 with a
        // strip widened by 2 draws at 1.
        const float xScale = m_g.unitWidth / std::max(answer.horizontalScale, 1.0f);
        const float x = std::floor(m_g.anchorX) + answer.stripX * xScale;
        float y = std::round(m_g.rowTop) + float(answer.verticalOrigin) * m_g.stripScale;
        const float w = answer.stripWidth * xScale;
        float height = stripHeight * m_g.stripScale;
        float fraction = 1;
        float width = w;
        // Only a run reaching past the grid's edge is cut. An 80-pixel strip with 60 pixels left
        // keeps 0.75 of its atlas width.
        if (m_g.runColumns > m_g.columnsToEdge && w > 0) {
            width = std::min(w, std::max(0.0f, m_g.rightClip - x));
            fraction = width / w;
        }
        AtlasRect rect {slot.x0, slot.y0, slot.x0 + (slot.x1 - slot.x0) * fraction, slot.y1};
        bool kept = width > 0 && height > 0;
        if (kept && m_g.split) {
            if (tiled) {
                // A tile's vertical origin is measured from the block's top, so no row offset is
                // added here.
                y = float(answer.verticalOrigin) * m_g.stripScale + m_g.blockTop;
            } else {
                // An unscaled strip is enlarged whole, its origin as well as its height, before
                // the cut.
                y = float(answer.verticalOrigin) * float(m_g.tileRows) * m_g.stripScale + m_g.blockTop;
                height *= float(m_g.tileRows);
            }
            kept = cutToBand(y, height, rect.y0, rect.y1, m_g.clipTop, m_g.clipBottom);
        }
        GlyphInstance record = glyphRecord(m_run, x, y, width, height, rect);
        // A strip with nothing visible is still appended, with an empty quad, so the list gets one
        // record for each strip placed.
        if (!kept) {
            record.position = {};
            record.size = {};
            record.atlasOrigin = {};
            record.atlasEnd = {};
        }
        appendInstance(m_frame.buffers.firstLigatureGlyphs, m_frame.counts.firstLigatureGlyphs, record);
    }

    // The taps of the visible cells a strip's ink covers; a lone strip gives the first cell the whole run.
    void stripTaps(const ProportionalStrip& answer, int stripCount)
    {
        const AtlasRect& slot = answer.slot.rect;
        const float pointScale = m_g.pointScale;
        const float perSlot = m_g.stripScale;
        const float stripInkX = answer.stripX * pointScale + std::floor(m_g.anchorX);
        const float stripY = float(answer.verticalOrigin) * perSlot + std::round(m_g.rowTop);
        // Turns the row's top into a sheet row and keeps it inside the slot, so that a tap does
        // not read a neighbouring strip.
        const float vTop = std::clamp((m_g.rowTop - stripY) / perSlot + slot.y0, slot.y0, slot.y1);
        const float vBottom = std::clamp(vTop + m_g.cellHeight / perSlot, slot.y0, slot.y1);
        const Vec4 clip {slot.x0, slot.y0, slot.x1, slot.y1};
        std::vector<SkipInkTap>& taps = m_scratch.stripTaps;
        if (stripCount == 1 && m_g.cellsToEdge > 0 && vBottom > vTop && !taps.empty()) {
            const float u0 = (m_g.anchorX - stripInkX) / pointScale + slot.x0;
            taps[0] = {{u0, vTop, u0 + m_g.cellWidth * float(m_g.visibleCells) / pointScale, vBottom}, clip, 1,
                stripTapSheet};
        }
        if (!(vTop < vBottom))
            return;
        const float inkEnd = stripInkX + answer.stripWidth * pointScale;
        // For a lone strip the first tap already spans all visible cells and must not be replaced
        // by a single cell's.
        for (int i = stripCount == 1 ? 1 : 0; i < m_g.visibleCells; ++i) {
            const float cx0 = m_g.anchorX + float(i) * m_g.cellWidth;
            const float cx1 = cx0 + m_g.cellWidth;
            // A cell gets a tap only when the strip covers it completely; cells at its ragged ends
            // keep what they had.
            if (cx0 >= stripInkX && cx1 <= inkEnd)
                taps[std::size_t(i)] = {{(cx0 - stripInkX) / pointScale + slot.x0, vTop,
                                            (cx1 - stripInkX) / pointScale + slot.x0, vBottom},
                    clip, 1, stripTapSheet};
        }
    }

    // The run's taps into the row's claimed taps, and the columns a run drawn by glyphs covers.
    void exportSkipInk()
    {
        if (!skipInkOn() || m_g.columnFactor != 1 || m_frame.runClaims.empty())
            return;
        std::vector<SkipInkTap>& rowTaps = m_scratch.rowTaps;
        const std::size_t anchor = std::size_t(m_run.column);
        if (!m_result.byGlyphs) {
            // Taps of an incomplete set of strips are left out, so the row keeps empty taps there.
            if (m_result.drawn && m_stripCount > 0 && m_stripsComplete)
                for (std::size_t i = 0; i < m_scratch.stripTaps.size() && anchor + i < rowTaps.size(); ++i)
                    rowTaps[anchor + i] = m_scratch.stripTaps[i];
            return;
        }
        if (m_g.cellsToEdge <= 0)
            return;
        const float pointScale = m_g.pointScale;
        for (int i = 0; i < m_g.visibleCells && anchor + std::size_t(i) < rowTaps.size(); ++i) {
            const float cx0 = m_g.anchorX + float(i) * m_g.cellWidth;
            const float cx1 = cx0 + m_g.cellWidth;
            const ProportionalGlyphInk* chosen = nullptr;
            float best = 0;
            // Starts at this run's mark, because the list also holds inks of earlier runs in the
            // row.
            for (std::size_t k = m_inkStart; k < m_scratch.inks.size(); ++k) {
                const ProportionalGlyphInk& ink = m_scratch.inks[k];
                // The ink with the largest share of the cell wins, the earlier one on a tie. For a
                // cell from 10 to 20, inks 8-13 and 14-19 overlap by 3 and 5, so the second is
                // taken.
                const float overlap = std::min(ink.inkRight, cx1) - std::max(ink.inkLeft, cx0);
                if (overlap > best) {
                    best = overlap;
                    chosen = &ink;
                }
            }
            SkipInkTap& tap = rowTaps[anchor + std::size_t(i)];
            tap = {};
            if (!chosen)
                continue;
            const AtlasRect& rect = chosen->rect;
            const float top = rect.y0 + chosen->rowOffset;
            tap = {{(cx0 - chosen->glyphX) / pointScale + rect.x0, top, (cx1 - chosen->glyphX) / pointScale + rect.x0,
                       top + m_g.cellHeight / pointScale},
                {rect.x0, rect.y0, rect.x1, rect.y1}, 1, glyphTapSheet};
        }
        std::vector<std::uint8_t>& claimed = m_scratch.claimedColumns;
        // All visible columns are marked, also those whose tap stayed empty for lack of ink.
        for (int i = 0; i < m_g.visibleCells && anchor + std::size_t(i) < claimed.size(); ++i)
            claimed[anchor + std::size_t(i)] = 1;
    }

    FrameContext& m_frame;
    const ProportionalRunCell& m_run;
    const RunGeometry m_g;
    std::span<const std::uint32_t> m_text;
    RunScratch& m_scratch;
    ProportionalRunResult m_result;
    ProportionalRunLayout m_layout;
    double m_advance = 0;
    std::size_t m_inkStart = 0;
    float m_prevInkRight = 0;
    int m_stripCount = 0;
    bool m_stripsComplete = false;
};

} // namespace

void beginProportionalRunRow(FrameContext& frame, std::int32_t row, bool rowHoldsRuns, bool cursorPass)
{
    RunScratch& scratch = runScratch();
    // The cursor pass over the row just walked keeps what its runs exported.
    if (cursorPass && scratch.row == row && frame.runClaims.data() == scratch.rowClaims.data())
        return;
    scratch.row = row;
    scratch.rowTaps.clear();
    scratch.rowClaims.clear();
    scratch.claimedColumns.clear();
    scratch.inks.clear();
    // Emptied before the early return and before the vectors change, so the frame does not keep
    // views of the previous row.
    frame.runTaps = {};
    frame.runClaims = {};
    const BuildInputs& inputs = frame.inputs;
    if (inputs.cellMetrics.skipInkEnabled != 1 || !rowHoldsRuns || !frame.features.proportionalAny || !inputs.textSizes
        || !inputs.cells)
        return;
    const auto columns = std::size_t(inputs.columns);
    scratch.rowTaps.assign(columns, SkipInkTap {});
    scratch.rowClaims.assign(columns, 0);
    scratch.claimedColumns.assign(columns, 0);
    const Cell* cells = inputs.cells + std::size_t(row) * columns;
    for (std::size_t column = 0; column < columns;) {
        const Cell& cell = cells[column];
        const TextSizeSpec* size = inputs.textSizes->specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
        // Ordinary cells, and cells without a code point, start no run.
        if (!size || size->proportional == 0 || cell.codePoint == 0) {
            ++column;
            continue;
        }
        // A run of 3 cells at scale 2 claims 6 columns, fewer at the end of the row. The walk then
        // steps over them all.
        const std::size_t n = std::min(
            std::size_t(std::max<int>(size->scale, 1) * std::max<int>(size->cells, 1)), columns - column);
        std::fill_n(scratch.rowClaims.begin() + std::ptrdiff_t(column), n, std::uint8_t(1));
        column += n;
    }
    // Set once the vectors have their final size, since assigning may move their storage.
    frame.runTaps = scratch.rowTaps;
    frame.runClaims = scratch.rowClaims;
}

ProportionalRunResult placeProportionalRun(FrameContext& frame, const ProportionalRunCell& run)
{
    if (!run.anchor || !run.sizeRecord || frame.inputs.columns <= 0)
        return {};
    const RunText text = resolveRunText(frame.inputs, *run.anchor);
    const std::uint32_t own = run.anchor->codePoint;
    // An anchor without resolved text is drawn as its own single code point. The span then points
    // at `own`, which lives until place() has returned.
    const std::span<const std::uint32_t> codePoints = text.count > 0 ? text.codePoints : std::span(&own, 1);
    return RunPlacement(frame, run, codePoints).place();
}

ProportionalRunRowState proportionalRunRowState()
{
    // Returns views of the calling thread's scratch, so it must be asked on the thread that placed
    // the runs.
    const RunScratch& scratch = runScratch();
    return {scratch.rowTaps, scratch.rowClaims, scratch.claimedColumns, scratch.inks};
}

} // namespace Halcyrune::Rendering
