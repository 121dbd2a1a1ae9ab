#pragma once

// The cell walk's body, one template over the walk class, letter layout and the compiled-in link map.
// Each class's bodies are instantiated in a translation unit of their own; a body tests no feature its
// tags leave out. Included only by those units.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "rendering/BoxDrawing.h"
#include "rendering/CellWalk.h"
#include "rendering/Decorations.h"
#include "rendering/GlyphEmission.h"
#include "rendering/ProportionalGridCells.h"
#include "rendering/ProportionalRunPlacement.h"
#include "rendering/SizedCellPlacement.h"
#include "rendering/SizedCellWindows.h"
#include "rendering/SizedTextRun.h"
#include "text/Width.h"

namespace Halcyrune::Rendering::WalkBody {

constexpr std::uint16_t bit(VT::Attribute attribute)
{
    return static_cast<std::uint16_t>(attribute);
}

// A blank cell draws nothing but its background: no text, no line, no mark, no part of a wider character.
constexpr std::uint16_t inkAttributes = bit(VT::Attribute::underline) | bit(VT::Attribute::strike)
    | bit(VT::Attribute::multicellLead) | bit(VT::Attribute::multicellContinuation)
    | bit(VT::Attribute::emojiPresentation) | bit(VT::Attribute::overline) | bit(VT::Attribute::framed)
    | bit(VT::Attribute::encircled);
constexpr std::uint8_t inkDecorations = PenFields::underlineStyle.mask() | PenFields::ideogram.mask();
// Runs shorter than this are cheaper cell by cell.
constexpr int shortestBlankRun = 4;

inline bool isBlank(const Cell& cell)
{
    return (cell.codePoint == 0 || cell.codePoint == U' ') && cell.textRef == 0
        && !cell.pen.flags.containsAny(inkAttributes) && (cell.pen.decoration & inkDecorations) == 0;
}

inline bool isLead(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellLead);
}

inline RGBA withAlpha(const float* unit, RGB8 color, float alpha)
{
    return {unit[color.red], unit[color.green], unit[color.blue], alpha};
}

inline std::uint8_t roundedByte(float channel)
{
    return std::uint8_t(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
}

// A pen no cell has, so that the first cell of a frame resolves its colours.
constexpr Pen unresolvedPen {{0}, 0xFFFF, 0, 0, {}, {}, {}, 0, 0, 0};

// The colours of the last pen the walk resolved, with everything that follows from the pen alone.
struct PenColors {
    Pen pen = unresolvedPen;
    ResolvedCell resolved;
    std::uint8_t luminanceClass = 0;
    RGBA text; // with the text alpha, blinking included
    float steadyTextAlpha = 0; // without blinking
    RGBA background; // with the background alpha, unsigned
    bool distinctBackground = false; // the background differs from the frame's
};

// One cell as the stages after colour resolution see it.
struct CellState {
    FontFace face = FontFace::regular;
    RGBA text;
    RGBA background;
    std::uint8_t luminanceClass = 0;
};

// What is prepared once per row.
struct RowState {
    int row = 0;
    int scale = 1; // 2 on double-width and double-height rows
    LineAttribute lineAttribute = LineAttribute::single;
    bool blankRuns = false;
    const Cell* cells = nullptr;
};

// What a cell's hyperlink changes in its drawing.
struct CellLink {
    std::uint8_t underline = 0; // the link underline's style; 0 none
    bool replacesOwn = false;   // a hovered link's single underline stands in for the cell's own
    RGBA color;
};

template <WalkClass Class, bool LetterLayout, bool LinkMap> class Walk {
public:
    explicit Walk(FrameContext& frame)
        : m_frame(frame)
        , m_inputs(frame.inputs)
        , m_columns(frame.inputs.columns)
        , m_unit(srgbTransferTables().unit)
    {
        if constexpr (Class != WalkClass::plain) {
            const BuildInputs& inputs = frame.inputs;
            const bool spans = inputs.selectionSpans && inputs.selectionSpanCount > 0;
            m_selectionInk = spans && inputs.selectionForegroundSet;
            m_selectionTint = spans && inputs.selectionFillOpaque;
            m_selectionActive = m_selectionInk || m_selectionTint;
        }
        if constexpr (Class == WalkClass::general) {
            const BuildInputs& inputs = frame.inputs;
            m_searchActive = inputs.searchMatchSpans && inputs.searchMatchSpanCount > 0;
            m_vibrant = inputs.effectFlags.generalWalk;
            m_edgeToEdge = inputs.edgeToEdgeFill;
            m_textSizes = inputs.textSizes;
        }
        const EffectFlags& effects = frame.inputs.effectFlags;
        m_shapesAsGrounds
            = effects.contrastEnhancement || effects.backgroundBlending || effects.backgroundAlphaSign || m_vibrant;
    }

    void run()
    {
        const BuildInputs& inputs = m_inputs;
        for (int row = 0; row < inputs.rows; ++row) {
            if (inputs.damageRows && inputs.damageRows[row] == 0)
                continue;
            walkRow(row, false);
        }
        if (!m_frame.features.blockCursorBaked)
            return;
        // The cursor row is walked again with the cursor baked in; what this adds is drawn above images.
        m_frame.bandSplit = m_frame.counts;
        m_frame.bandSplitSet = true;
        walkRow(inputs.cursor.row, true);
    }

private:
    void walkRow(int row, bool cursorPass)
    {
        const BuildInputs& inputs = m_inputs;
        if (!cursorPass && inputs.damageRows)
            appendPaddingFills(row);
        RowState state;
        state.row = row;
        state.cells = inputs.cells + std::size_t(row) * std::size_t(m_columns);
        const LineAttribute lineAttribute
            = inputs.lineAttributes ? inputs.lineAttributes[row] : LineAttribute::single;
        state.scale = isDoubleSized(lineAttribute) ? 2 : 1;
        state.lineAttribute = state.scale == 2 ? lineAttribute : LineAttribute::single;
        m_frame.rowRuns = {};
        m_frame.rowExtents = nullptr;
        const bool letterRow = layOutLetters(state);
        const bool rowHasLigatureRuns = !letterRow && shapeLigatures(state);
        if (letterRow)
            appendTailFill(state, cursorPass);
        state.blankRuns = !LinkMap && !blankRunsForbidden() && state.scale == 1 && !rowHasLigatureRuns
            && inputs.cellMetrics.skipInkEnabled == 0 && row != inputs.cursor.row
            && (m_frame.ablation & (Ablate::colorResolution | Ablate::cellBackgrounds)) == 0;
        if constexpr (Class == WalkClass::general)
            markDisplacedBands(state);
        const bool rowHoldsRuns
            = m_textSizes && (!inputs.rowFlags || (inputs.rowFlags[row] & RowFlag::holdsFlowedRun) != 0);

        if constexpr (Class == WalkClass::general)
            beginProportionalRunRow(m_frame, row, rowHoldsRuns, cursorPass);

        const int cursorColumn = inputs.cursor.column;
        for (int column = 0; column < m_columns; ++column) {
            if constexpr (Class == WalkClass::general) {
                const int runEnd = rowHoldsRuns ? proportionalRunEnd(state, column, cursorPass) : column;
                if (runEnd > column) {
                    column = runEnd - 1;
                    continue;
                }
            }
            const Cell& cell = rowHoldsRuns ? gridFaceOf(row, column, state.cells[column]) : state.cells[column];
            if (cursorPass) {
                if (column > cursorColumn)
                    break;
                if (isMulticellContinuation(cell) || column + cellSpanOf(cell) <= cursorColumn)
                    continue;
            }
            if (state.blankRuns && isBlank(cell)) {
                const int length = blankRunLength(state.cells, column);
                if (length >= shortestBlankRun) {
                    appendBlankRun(state, column, length);
                    column += length - 1;
                    continue;
                }
            }
            if (isMulticellContinuation(cell))
                continue;
            drawCell(state, cell, column, cursorPass);
        }
    }

    // Backdrop fills over the glyph ink padding around the grid, in the frame background.
    void appendPaddingFills(int row)
    {
        const BuildInputs& inputs = m_inputs;
        const float padX = inputs.slotGeometry.padX;
        const float padY = inputs.slotGeometry.padY;
        if (!(padX > 0 || padY > 0))
            return;
        const float originX = inputs.gridOrigin.x;
        const float cellHeight = inputs.cellMetrics.cellHeight;
        const float gridRight = originX + float(m_columns) * inputs.cellMetrics.cellWidth;
        const float rowTop = inputs.gridOrigin.y + float(row) * cellHeight;
        const float rowBottom = rowTop + cellHeight;
        const bool first = row == 0;
        const bool last = row == inputs.rows - 1;
        const float top = first ? rowTop - padY : rowTop;
        const float bottom = last ? rowBottom + padY : rowBottom;
        const float s = inputs.backgroundOpacityScale;
        const RGBA& background = inputs.backgroundColor;
        const RGBA color {background.red * s, background.green * s, background.blue * s, s};
        const auto fill = [&](float x0, float y0, float x1, float y1) {
            if (!(x0 < x1 && y0 < y1))
                return;
            OverlayInstance record;
            record.rectMin = {x0, y0};
            record.rectMax = {x1, y1};
            record.color = color;
            appendInstance(m_frame.buffers.backdropFills, m_frame.counts.backdropFills, record);
        };
        fill(originX - padX, top, originX, bottom);
        fill(gridRight, top, gridRight + padX, bottom);
        if (first)
            fill(originX, rowTop - padY, gridRight, rowTop);
        if (last)
            fill(originX, rowBottom, gridRight, rowBottom + padY);
    }

    // A row laid out letter by letter: in bodies with letter layout, while the frame lays letters out and
    // the row can be drawn that way. Its flag byte says whether it was.
    bool layOutLetters(const RowState& state)
    {
        const std::span<std::uint8_t> rowFlags = m_frame.letterRows;
        if (std::size_t(state.row) < rowFlags.size())
            rowFlags[std::size_t(state.row)] = 0;
        if constexpr (!LetterLayout) {
            return false;
        } else {
            const std::size_t columns = std::size_t(m_columns);
            const std::size_t first = std::size_t(state.row) * columns;
            if (!m_frame.features.letterLayoutActive || m_frame.letterExtents.size() < first + columns)
                return false;
            if (state.scale == 2 && !m_frame.buffers.sizedGlyphs.supplied() && !m_frame.backend.sizedWindowGlyph)
                return false;
            if (!classifyLetters(state))
                return false;
            BuilderScratch& scratch = m_frame.scratch;
            const GlyphBackend& backend = m_frame.backend;
            LetterExtent* extents = m_frame.letterExtents.data() + first;
            const std::span<const std::uint32_t> text(scratch.letterPool.data(), scratch.letterPool.size());
            layoutRowLetters({scratch.letterCells.data(), columns}, text, double(m_inputs.cellMetrics.cellWidth),
                double(state.scale), backend.shapePrimaryRun, backend.context, scratch.letterScratch,
                {extents, columns});
            if (std::size_t(state.row) < rowFlags.size())
                rowFlags[std::size_t(state.row)] = 1;
            m_frame.rowExtents = extents;
            return true;
        }
    }

    // The row as letter layout sees it: letters shaped in runs of one pen, characters of a fixed width
    // (wide, sized, colour, box-drawing, braille and soft-font ones), and the columns they cover.
    bool classifyLetters(const RowState& state)
    {
        BuilderScratch& scratch = m_frame.scratch;
        if (!scratch.letterCells.tryResize(std::uint64_t(m_columns)))
            return false;
        std::fill(scratch.letterCells.begin(), scratch.letterCells.end(), LetterCell {});
        scratch.letterPool.clear();
        const float scale = float(state.scale);
        std::uint32_t runId = 0;
        const Pen* lastPen = nullptr;
        for (int column = 0; column < m_columns; ++column) {
            const Cell& cell = state.cells[column];
            LetterCell& letter = scratch.letterCells[std::uint64_t(column)];
            const float wide = isLead(cell) ? 2.0f : 1.0f;
            if (isMulticellContinuation(cell) || cell.codePoint == 0) {
                letter.kind = LetterKind::continuation;
            } else if (PenFields::textSizeSlot.get(cell.pen.sizing) != 0) {
                letter.kind = LetterKind::spanning;
                letter.widthFactor = sizedRowScale(state, cell) * wide;
            } else if (keepsItsWidth(cell)) {
                letter.kind = LetterKind::spanning;
                letter.widthFactor = scale * wide;
            } else {
                if (!lastPen || std::memcmp(lastPen, &cell.pen, sizeof(Pen)) != 0)
                    ++runId;
                lastPen = &cell.pen;
                letter.kind = LetterKind::letter;
                letter.face = cellFace(cell.pen);
                letter.weight = PenFields::weight.get(cell.pen.sizing);
                letter.runId = runId;
                const std::uint64_t offset = scratch.letterPool.size();
                if (!appendLetterText(cell))
                    return false;
                letter.textOffset = std::uint32_t(offset);
                letter.textLength = std::uint16_t(std::min<std::uint64_t>(scratch.letterPool.size() - offset, 65535));
            }
        }
        return true;
    }

    // The scale of the line a sized cell's block starts on, when the block starts on an earlier row.
    float sizedRowScale(const RowState& state, const Cell& cell) const
    {
        const int above = PenFields::blockRow.get(cell.pen.face);
        if (!m_inputs.lineAttributes || above <= 0 || state.row - above < 0)
            return float(state.scale);
        return isDoubleSized(m_inputs.lineAttributes[state.row - above]) ? 2.0f : 1.0f;
    }

    // Characters drawn in cells of their own width however the letters around them are laid out.
    bool keepsItsWidth(const Cell& cell) const
    {
        constexpr std::uint16_t ownWidth = std::uint16_t(VT::Attribute::multicellLead)
            | std::uint16_t(VT::Attribute::emojiPresentation);
        const std::uint32_t codePoint = cell.codePoint;
        return cell.pen.flags.containsAny(ownWidth) || BoxDrawing::covers(codePoint)
            || (codePoint >= 0x2800 && codePoint <= 0x28FF)
            || (m_frame.features.softFont && codePoint - 0xF5000u < 96u);
    }

    // The code points of a letter: its own, the one stored beside it, or its cluster; at least its own.
    bool appendLetterText(const Cell& cell)
    {
        FallibleVector<std::uint32_t>& pool = m_frame.scratch.letterPool;
        if (cell.textRef == textRefExtraCodePoint)
            return pool.tryPushBack(cell.codePoint) && pool.tryPushBack(cell.extraCodePoint);
        if (cell.textRef != 0 && m_inputs.clusterResolver) {
            std::array<std::uint32_t, 16> text;
            const int count = m_inputs.clusterResolver(cell, text, m_inputs.clusterResolverContext);
            for (int i = 0; i < std::min(count, int(text.size())); ++i)
                if (!pool.tryPushBack(text[std::size_t(i)]))
                    return false;
            if (count > 0)
                return true;
        }
        return bool(pool.tryPushBack(cell.codePoint));
    }

    // The rest of a row whose letters end before the grid's right edge, in the default colours.
    void appendTailFill(const RowState& state, bool cursorPass)
    {
        const float cellWidth = m_inputs.cellMetrics.cellWidth;
        if (!m_frame.rowExtents || !(cellWidth > 0) || (m_frame.ablation & Ablate::cellBackgrounds) != 0)
            return;
        const LetterExtent& last = m_frame.rowExtents[m_columns - 1];
        const float end = (last.x + last.width) / cellWidth;
        if (!(end < float(m_columns)))
            return;
        const RGB8 foreground = m_frame.palette.entries[Palette8::defaultForeground];
        const RGB8 background = m_frame.palette.entries[Palette8::defaultBackground];
        CellInstance record;
        record.column = end;
        record.row = float(state.row);
        record.widthInCells = float(m_columns) - end;
        record.coverageColor = withAlpha(m_unit, foreground, 1);
        record.backgroundColor = signedGround(m_inputs, withAlpha(m_unit, background, 1), !cursorPass);
        appendInstance(m_frame.buffers.cells, m_frame.counts.cells, record);
    }

    // Shapes the row into ligature runs when the frame draws them, the backend shapes rows and the row may
    // hold one; answers whether any run was shaped.
    bool shapeLigatures(const RowState& state)
    {
        const BuildInputs& inputs = m_inputs;
        const GlyphBackend& backend = m_frame.backend;
        BuilderScratch& scratch = m_frame.scratch;
        const std::uint32_t ablation = m_frame.ablation;
        const auto columns = std::size_t(m_columns);
        if (!m_frame.features.ligatureRuns || !backend.shapeLigatureRow || state.scale != 1
            || scratch.ligatureRuns.size() != columns || scratch.ligatureCells.size() != columns
            || (ablation & Ablate::ligatureShaping) != 0)
            return false;
        const std::span<const Cell> cells(state.cells, columns);
        if ((ablation & Ablate::ligatureTriggerTest) == 0
            && !rowMayFormLigatures(cells, inputs.slotGeometry.ligatureTrigger))
            return false;
        const std::span<LigatureCell> shapingCells(scratch.ligatureCells.data(), columns);
        if ((ablation & Ablate::ligatureCells) == 0) {
            distilLigatureRow(cells, shapingCells);
            if (inputs.luminanceVariant)
                for (std::size_t column = 0; column < columns; ++column)
                    if (shapingCells[column].codePoint != 0)
                        shapingCells[column].luminance = colorsFor(cells[column].pen).luminanceClass;
        }
        // A block cursor splits a ligature it stands in: its cell shows its own character in the cursor's
        // colours, and the cells either side of it are shaped without it.
        const int cursorColumn = inputs.cursor.column;
        if (m_frame.features.blockCursorBaked && state.row == inputs.cursor.row && cursorColumn >= 0
            && std::size_t(cursorColumn) < columns)
            shapingCells[std::size_t(cursorColumn)].codePoint = 0;
        const std::span<LigatureRun> runs(scratch.ligatureRuns.data(), columns);
        const float scale = m_frame.derived.stripScale;
        backend.shapeLigatureRow(backend.context, shapingCells, inputs.gridOrigin.x / scale,
            m_frame.derived.stripCellWidth, GlyphPass::glyphs, runs);
        if (std::none_of(runs.begin(), runs.end(), [](const LigatureRun& run) { return run.cellCount > 0; }))
            return false;
        m_frame.rowRuns = runs;
        return true;
    }

    int blankRunLength(const Cell* cells, int column) const
    {
        int end = column + 1;
        while (end < m_columns && cells[end] == cells[column])
            ++end;
        return end - column;
    }

    // A run of identical blank cells: colours resolved once, one background record per cell.
    void appendBlankRun(const RowState& state, int column, int length)
    {
        const PenColors& colors = colorsFor(state.cells[column].pen);
        CellInstance record;
        record.row = float(state.row);
        record.widthInCells = 1;
        record.coverageColor = colors.text;
        record.coverageColor.alpha = colors.steadyTextAlpha;
        record.coverageColor = decidedInk(record.coverageColor, colors.background);
        record.backgroundColor = signedBackground(colors, false);
        const InstanceList<CellInstance>& list = m_frame.buffers.cells;
        std::uint64_t& count = m_frame.counts.cells;
        const float cellWidth = m_inputs.cellMetrics.cellWidth;
        const std::span<const std::uint8_t> cover = rowCover();
        for (int i = 0; i < length; ++i) {
            if (!cover.empty() && cover[std::size_t(column + i)] != 0)
                continue;
            record.column = float(column + i);
            if (const LetterExtent* letter = letterOf(column + i)) {
                record.column = letter->x / cellWidth;
                record.widthInCells = letter->width / cellWidth;
            }
            appendInstance(list, count, record);
        }
    }

    void drawCell(const RowState& state, const Cell& cell, int column, bool cursorPass)
    {
        const PenColors& colors = colorsFor(cell.pen);
        RGBA ground = colors.background;
        CellState cellState;
        cellState.face = cellFace(cell.pen);
        cellState.text = colors.text;
        cellState.background = signedBackground(colors, cursorPass);
        cellState.luminanceClass = colors.luminanceClass;
        const RGBA ownText = cellState.text;
        CellLink link;
        if (hasLinkMap())
            link = applyLinkKind(state.row, column, cellState, cursorPass);
        const TextSizeSpec* sizeRecord = sizeRecordOf(cell);
        // The selection tints the pieces of a proportional run one by one.
        const bool tintsOwnPieces = m_selectionTint && sizeRecord && sizeRecord->proportional != 0;
        if constexpr (Class != WalkClass::plain)
            if (m_selectionActive && selected(state.row, column, cell))
                recolourSelected(cellState, ground, cursorPass, tintsOwnPieces);
        if constexpr (Class == WalkClass::general)
            if (m_searchActive && inSearchMatch(state.row, column)) {
                replaceInk(cellState, opaqueBlack);
                replaceGround(cellState, ground, m_inputs.searchMatchColor, cursorPass);
            }
        if (cursorPass)
            bakeCursor(cellState);
        std::optional<BandEdgeCut> displacedCut;
        if constexpr (Class == WalkClass::general) {
            // A block anchored on a row of another line size is drawn at its anchor's scale.
            const int cellScale = sizeRecord ? anchorScaleOf(state, cell) : state.scale;
            const int span = cellSpanOf(cell);
            if (cellScale == 2 && column * 2 >= m_columns)
                return;
            const SpanBackground background {state.row, 0, 0, cellState.text, cellState.background, !cursorPass};
            if (sizeRecord && cellScale != state.scale) {
                SpanBackground own = background;
                own.first = column * state.scale;
                own.end = std::min((column + span) * state.scale, m_columns);
                emitSpanBackground(m_frame, own, rowCover());
            } else if (!rowCover().empty()) {
                // A band of sized text from another row lies over this cell: wholly, and only its ground
                // shows between the band's columns; partly, and the cell is cut at the band's edge.
                const int first = column * cellScale;
                const int end = std::min(m_columns, first + span * cellScale);
                const std::span<const std::uint8_t> cover = rowCover();
                int lo = -1;
                int hi = -1;
                for (int c = first; c < end; ++c)
                    if (cover[std::size_t(c)] != 0) {
                        lo = lo < 0 ? c : lo;
                        hi = c;
                    }
                if (lo >= 0 && lo <= first && hi + 1 >= end) {
                    SpanBackground covered = background;
                    covered.first = first;
                    covered.end = end;
                    emitSpanBackground(m_frame, covered, cover);
                    return;
                }
                if (lo >= 0) {
                    BandWindow window;
                    window.originX = m_inputs.gridOrigin.x;
                    window.columnWidth = m_inputs.cellMetrics.cellWidth;
                    if (lo > first)
                        window.right = window.originX + float(lo) * window.columnWidth;
                    else
                        window.left = window.originX + float(hi + 1) * window.columnWidth;
                    displacedCut.emplace(m_frame.buffers, m_frame.counts, window);
                }
            }
            if (m_edgeToEdge) {
                appendEdgeFill(state, cell, column);
                return;
            }
            if (sizeRecord) {
                const SizedBlockGeometry block = drawSizedCell(
                    state, cell, column, cellScale, cellState, ground, *sizeRecord, tintsOwnPieces && !cursorPass);
                const DecorationBlock lines {block.origin, block.offset, block.scaleFactor, block.vertical,
                    block.decorationStretch, float(span * cellScale)};
                decorate({state, cell, column, cellScale, cellState, link, ownText}, {}, &lines);
                return;
            }
        } else if (state.scale == 2 && column * 2 >= m_columns) {
            return;
        }
        // The glyph comes first: the background record carries the glyphs drawn as its coverage.
        const GlyphCell glyphCell {.cell = &cell,
            .column = column,
            .row = state.row,
            .rowScale = state.scale,
            .lineAttribute = state.lineAttribute,
            .face = cellState.face,
            .style = std::uint32_t(cellState.luminanceClass) << 8,
            .ink = glyphInk(cell, cellState.text, ground, cursorPass),
            // Glyph edges blend towards the cell's own ground, never towards the frame's.
            .ground = cursorPass ? cellState.background : ground,
            .letter = letterOf(column),
            .shapeInk = m_shapesAsGrounds && !cursorPass ? &cellState.text : nullptr};
        CellGlyphResult glyph;
        emitCellGlyph(m_frame, glyphCell, glyph);
        appendBackground(state, cell, column, cellState, glyph.coverage);
        decorate({state, cell, column, state.scale, cellState, link, ownText}, glyph.ink, nullptr);
    }

    // A drawn cell as its lines see it.
    struct DecoratedCell {
        const RowState& state;
        const Cell& cell;
        int column;
        int scale; // the horizontal scale the cell is drawn at
        const CellState& colors;
        const CellLink& link;
        const RGBA& ownText; // the text colour before a link recoloured it
    };

    // The cell's lines: its own, and its link's underline. A cell of a sized block draws them at the block's
    // size.
    void decorate(const DecoratedCell& drawn, const GlyphInkExtent& ink, const DecorationBlock* block)
    {
        const Cell& cell = drawn.cell;
        const CellLink& link = drawn.link;
        const bool linkLine = link.underline != 0 && !cell.pen.flags.contains(VT::Attribute::conceal);
        if ((m_frame.ablation & Ablate::decorations) != 0 || !(decorates(cell.pen) || linkLine))
            return;
        emitCellDecorations(m_frame,
            {.cell = &cell,
                .column = drawn.column,
                .row = drawn.state.row,
                .rowScale = drawn.scale,
                .lineAttribute = drawn.state.lineAttribute,
                .text = drawn.colors.text,
                .opacity = blinkOpacityOf(cell.pen),
                .style = std::uint32_t(drawn.colors.luminanceClass) << 8,
                .ink = ink,
                .block = block,
                .letter = letterOf(drawn.column),
                .linkUnderline = linkLine ? link.underline : std::uint8_t(0),
                .linkReplacesOwn = link.replacesOwn,
                .linkUnderlineColor = link.color,
                .ownText = link.underline != 0 ? &drawn.ownText : nullptr,
                .metricsLog = &s_metricsLog});
    }

    // The run-of-blanks shortcut draws no cell on its own: not for classes that recolour single cells.
    bool blankRunsForbidden() const
    {
        if constexpr (Class == WalkClass::plain)
            return false;
        else
            return m_selectionActive || m_searchActive || m_edgeToEdge || m_inputs.linkCellMap != nullptr;
    }

    // Palette black on the default ground of a light-on-dark palette: under vibrant secondary ink it is
    // drawn as a dim share of the default foreground, which the secondary-ink ramp then recognises.
    bool dimmedPaletteBlack(const Pen& pen) const
    {
        const Palette8& palette = m_frame.palette;
        return pen.foreground == 0 && pen.background == defaultColor && !pen.flags.contains(VT::Attribute::inverse)
            && !pen.flags.contains(VT::Attribute::conceal)
            && palette.entries[Palette8::defaultForeground].red > palette.entries[Palette8::defaultBackground].red;
    }

    // The ink an instance carries: under vibrant secondary ink, as the decision against the instance's
    // own ground gives it.
    RGBA decidedInk(const RGBA& ink, const RGBA& ground) const
    {
        if constexpr (Class != WalkClass::general)
            return ink;
        else if (!m_vibrant)
            return ink;
        else
            return nativeSecondaryInkVibrant(ink, ground, m_inputs, m_frame.palette.entries[Palette8::defaultForeground]);
    }

    // The ink of a cell's glyph records. Colour glyphs keep their own colours, and the shapes drawn for the
    // cell under a block cursor keep the cursor's baked ink.
    RGBA glyphInk(const Cell& cell, const RGBA& ink, const RGBA& ground, bool cursorPass) const
    {
        if constexpr (Class != WalkClass::general)
            return ink;
        else {
            const std::uint32_t codePoint = cell.codePoint;
            const bool shape = BoxDrawing::covers(codePoint) || (codePoint >= 0x2800 && codePoint <= 0x28FF);
            if (!m_vibrant || cell.pen.flags.contains(VT::Attribute::emojiPresentation) || (cursorPass && shape))
                return ink;
            return decidedInk(ink, ground);
        }
    }

    bool inSearchMatch(int row, int column) const
    {
        const BuilderScratch& scratch = m_frame.scratch;
        if (row < 0 || std::uint64_t(row) >= scratch.searchMatchColumn1.size())
            return false;
        return column >= scratch.searchMatchColumn0[std::uint64_t(row)]
            && column <= scratch.searchMatchColumn1[std::uint64_t(row)];
    }

    // The cell's text-size request while its slot is in use; only the general class draws sized text.
    const TextSizeSpec* sizeRecordOf(const Cell& cell) const
    {
        if constexpr (Class != WalkClass::general)
            return nullptr;
        else {
            const unsigned slot = PenFields::textSizeSlot.get(cell.pen.sizing);
            return m_textSizes && slot != 0 ? m_textSizes->specOf(slot) : nullptr;
        }
    }

    // A cell of a proportional run, while no step draws runs whole, shows its code point of the run in
    // the grid's own face.
    const Cell& gridFaceOf(int row, int column, const Cell& cell)
    {
        if constexpr (Class != WalkClass::general)
            return cell;
        else if (PenFields::textSizeSlot.get(cell.pen.sizing) == 0)
            return cell;
        else
            return gridFaceCellOfProportionalRun(m_inputs, std::int64_t(row) * m_columns, column, cell, m_gridCell)
                ? m_gridCell
                : cell;
    }

    // A proportional run anchored at the column, drawn whole when a way to draw one exists: answers the
    // column after its cells, or the column itself when its cells are left to the grid face.
    int proportionalRunEnd(const RowState& state, int column, bool cursorPass)
    {
        const Cell& anchor = state.cells[column];
        const TextSizeSpec* sizeRecord = sizeRecordOf(anchor);
        if (!m_frame.features.proportionalAny || m_edgeToEdge || !sizeRecord || sizeRecord->proportional == 0
            || anchor.codePoint == 0 || isMulticellContinuation(anchor))
            return column;
        const int end = std::min(column + cellSpanOf(anchor), m_columns);
        const int cursorColumn = m_inputs.cursor.column;
        if (cursorPass && (column > cursorColumn || end <= cursorColumn))
            return column > cursorColumn ? column : end;
        const int cellScale = anchorScaleOf(state, anchor);
        if (cellScale == 2 && column * 2 >= m_columns)
            return end;
        const PenColors& colors = colorsFor(anchor.pen);
        CellState anchorState = cellStateOf(anchor.pen, colors, cursorPass);
        if (m_selectionInk && selected(state.row, column, anchor))
            replaceInk(anchorState, m_inputs.selectionForeground);
        if (cursorPass && column == cursorColumn)
            bakeCursor(anchorState);
        RGBA claim = colors.background;
        const RGBA& tint = m_inputs.selectionFill;
        claim.red += (tint.red - claim.red) * tint.alpha;
        claim.green += (tint.green - claim.green) * tint.alpha;
        claim.blue += (tint.blue - claim.blue) * tint.alpha;
        claim.alpha = backgroundAlphaOf(claim);
        const LetterExtent* letter = letterOf(column);
        const ProportionalRunCell run {.anchor = &anchor,
            .sizeRecord = sizeRecord,
            .x = letter ? letter->x / m_inputs.cellMetrics.cellWidth : float(column * cellScale),
            .gridColumn = float(column * cellScale),
            .column = column,
            .row = state.row,
            .doubled = cellScale == 2,
            .lineAttribute = state.lineAttribute,
            .face = anchorState.face,
            .faceSelector = std::uint32_t(PenFields::weight.get(anchor.pen.sizing)) & 7u,
            .style = std::uint32_t(anchorState.luminanceClass) << 8,
            .ink = glyphInk(anchor, anchorState.text, colors.background, cursorPass),
            .ground = anchorState.background,
            .selectionClaims = m_selectionTint,
            .selectionColor = claim,
            .cursorPass = cursorPass};
        const ProportionalRunResult result = placeProportionalRun(m_frame, run);
        if (!result.drawn)
            return column;
        // The cursor pass draws the run's glyphs again over the cursor cell's ground, and no other ground.
        for (int c = column; c < end && c * cellScale < m_columns; ++c)
            if (!cursorPass || c == cursorColumn)
                drawRunCell(state, c, cellScale, result, cursorPass);
        return end;
    }

    // A cell's state as its pen's colours give it.
    CellState cellStateOf(const Pen& pen, const PenColors& colors, bool cursorPass) const
    {
        CellState state;
        state.face = cellFace(pen);
        state.text = colors.text;
        state.background = signedBackground(colors, cursorPass);
        state.luminanceClass = colors.luminanceClass;
        return state;
    }

    // The ground and lines of one cell of a drawn proportional run. Its selection is tinted here only
    // when the run made no claims of its own; its lines follow the run's ink.
    void drawRunCell(const RowState& state, int column, int cellScale, const ProportionalRunResult& run, bool cursorPass)
    {
        Cell cell = state.cells[column];
        cell.pen.flags.remove(VT::Attribute::multicellLead);
        cell.pen.flags.remove(VT::Attribute::multicellContinuation);
        PenFields::textSizeSlot.set(cell.pen.sizing, 0);
        const PenColors& colors = colorsFor(cell.pen);
        RGBA ground = colors.background;
        CellState cellState = cellStateOf(cell.pen, colors, cursorPass);
        if (m_selectionActive && !run.claimed && selected(state.row, column, cell))
            recolourSelected(cellState, ground, cursorPass, false);
        if (m_searchActive && inSearchMatch(state.row, column)) {
            replaceInk(cellState, opaqueBlack);
            replaceGround(cellState, ground, m_inputs.searchMatchColor, cursorPass);
        }
        if (cursorPass && column == m_inputs.cursor.column)
            bakeCursor(cellState);
        RowState cellRow = state;
        cellRow.scale = cellScale;
        appendBackground(cellRow, cell, column, cellState, {});
        if ((m_frame.ablation & Ablate::decorations) != 0 || !decorates(cell.pen))
            return;
        GlyphInkExtent ink;
        if (run.inkSpan) {
            const CellInstance box = placedRecord(cellRow, column, 1);
            const float cellWidth = m_inputs.cellMetrics.cellWidth;
            const float left = box.column * cellWidth + m_inputs.gridOrigin.x;
            const float right = left + box.widthInCells * cellWidth;
            ink = {true, std::max(left, run.inkStart), std::min(right, run.inkEnd), true};
            if (ink.left >= ink.right)
                return;
        }
        emitCellDecorations(m_frame,
            {.cell = &cell,
                .column = column,
                .row = state.row,
                .rowScale = cellScale,
                .lineAttribute = state.lineAttribute,
                .text = cellState.text,
                .opacity = blinkOpacityOf(cell.pen),
                .style = std::uint32_t(cellState.luminanceClass) << 8,
                .ink = ink,
                .letter = letterOf(column)});
    }

    // The scale of the row that anchors a sized cell's block: 2 on a double-width or double-height line.
    int anchorScaleOf(const RowState& state, const Cell& cell) const
    {
        const int above = int(PenFields::blockRow.get(cell.pen.face));
        if (!m_inputs.lineAttributes || above == 0 || above > state.row)
            return state.scale;
        return isDoubleSized(m_inputs.lineAttributes[state.row - above]) ? 2 : 1;
    }

    // The columns of the current row under bands of sized text anchored on rows of another line size,
    // empty when there are none.
    std::span<const std::uint8_t> rowCover() const
    {
        if constexpr (Class != WalkClass::general)
            return {};
        else if (!m_rowCovered)
            return {};
        else
            return {m_frame.scratch.displacedBandCover.data(), std::size_t(m_columns)};
    }

    // Marks the columns the current row's cells of blocks anchored on a row of another line size cover
    // in that row's scale. Rows whose six rows above share their line size have none.
    void markDisplacedBands(const RowState& state)
    {
        m_rowCovered = false;
        const LineAttribute* lines = m_inputs.lineAttributes;
        if (!m_textSizes || !lines)
            return;
        const bool doubled = state.scale == 2;
        bool mixed = false;
        for (int above = std::max(state.row - 6, 0); above < state.row; ++above)
            mixed = mixed || isDoubleSized(lines[above]) != doubled;
        if (!mixed)
            return;
        FallibleVector<std::uint8_t>& cover = m_frame.scratch.displacedBandCover;
        for (int column = 0; column < m_columns; ++column) {
            const Cell& cell = state.cells[column];
            const int above = int(PenFields::blockRow.get(cell.pen.face));
            if (above == 0 || above > state.row || PenFields::textSizeSlot.get(cell.pen.sizing) == 0
                || isMulticellContinuation(cell))
                continue;
            const bool anchorDoubled = isDoubleSized(lines[state.row - above]);
            if (anchorDoubled == doubled)
                continue;
            if (!m_rowCovered) {
                if (!cover.tryResize(std::uint64_t(m_columns)))
                    return;
                std::fill(cover.begin(), cover.end(), std::uint8_t(0));
                m_rowCovered = true;
            }
            const int shift = anchorDoubled ? 1 : 0;
            const int end = std::min((column + cellSpanOf(cell)) << shift, m_columns);
            for (int c = column << shift; c < end; ++c)
                cover[std::uint64_t(c)] = 1;
        }
    }

    // The columns a cell covers: a sized cell its request's block, a wide character two, any other one.
    int cellSpanOf(const Cell& cell) const
    {
        const TextSizeSpec* sizeRecord = sizeRecordOf(cell);
        if (!sizeRecord)
            return isLead(cell) ? 2 : 1;
        return sizedCellSpan(*sizeRecord, cell.codePoint, m_inputs.ambiguousWidth);
    }

    // One opaque rectangle of the edge colour stands for the whole cell.
    // A record at the cell's place: `span` cells wide (doubled on a double-width line, cut at the grid's
    // edge), or the letter's own extent under letter layout.
    CellInstance placedRecord(const RowState& state, int column, int span) const
    {
        CellInstance record;
        record.column = float(column * state.scale);
        record.row = float(state.row);
        int width = span * state.scale;
        if (state.scale == 2)
            width = std::min(width, m_columns - column * 2);
        record.widthInCells = float(width);
        if (const LetterExtent* letter = letterOf(column)) {
            const float cellWidth = m_inputs.cellMetrics.cellWidth;
            record.column = letter->x / cellWidth;
            record.widthInCells = letter->width / cellWidth;
        }
        return record;
    }

    void appendEdgeFill(const RowState& state, const Cell& cell, int column)
    {
        if (m_frame.ablation & Ablate::cellBackgrounds)
            return;
        CellInstance record = placedRecord(state, column, cellSpanOf(cell));
        const RGBA& edge = m_inputs.edgeFillColor;
        record.backgroundColor = {edge.red, edge.green, edge.blue, 1};
        appendInstance(m_frame.buffers.cells, m_frame.counts.cells, record);
    }

    // A cell of a sized block: its background records carry the block's windows over the columns it
    // covers, and a run kept whole draws its text over them.
    SizedBlockGeometry drawSizedCell(const RowState& state, const Cell& cell, int column, int cellScale,
        const CellState& cellState, const RGBA& ground, const TextSizeSpec& sizeRecord, bool tintsSelectedPieces)
    {
        const BuildInputs& inputs = m_inputs;
        const CellMetrics& metrics = inputs.cellMetrics;
        const float span = float(cellSpanOf(cell));
        const float width = span * float(cellScale);
        const bool wide = isWideSizedCell(cell);
        SizedCell sized;
        sized.glyph = {.cell = &cell,
            .column = column,
            .row = state.row,
            .rowScale = cellScale,
            .lineAttribute = state.lineAttribute,
            .face = cellState.face,
            .style = std::uint32_t(cellState.luminanceClass) << 8,
            .ink = decidedInk(cellState.text, ground),
            .ground = ground,
            .letter = letterOf(column)};
        sized.background = cellState.background;
        sized.undecidedInk = cellState.text;
        sized.tintsSelectedPieces = tintsSelectedPieces;
        sized.horizontalScale = float(cellScale);
        sized.sizeRecord = &sizeRecord;
        const SizedBlockPlace place {state.row, column, int(PenFields::blockRow.get(cell.pen.face)), width,
            float(cellScale), state.lineAttribute};
        sized.block = sizedBlockGeometry(inputs, sizeRecord, place);
        sized.entry = std::uint64_t(column);
        sized.wideLead = wide;
        sized.glyphCells = std::min(float(cellScale * sizeRecord.scale) * (wide ? 2.0f : 1.0f), width);
        sized.drawnCells = std::max(0.0f, std::min(width, float(m_columns - column * cellScale)));
        const bool keptWhole = sizeRecord.textRun != 0 && cell.codePoint != 0;
        sized.hidesGlyph = keptWhole || (m_frame.ablation & Ablate::cellGlyphs) != 0
            || cell.pen.flags.contains(VT::Attribute::conceal);
        if (!sized.hidesGlyph)
            sized.coverage = ownGlyphOfCell(m_frame, sized.glyph);
        // Text shrunk to a fraction of its block is drawn from tiles of the glyph at its drawn size, above
        // the block's grounds.
        if (sizedFraction(sizeRecord) != 1.0f && !sized.hidesGlyph) {
            SizedCell grounds = sized;
            grounds.hidesGlyph = true;
            sizedWindowsOfCell(m_frame, grounds);
            sized.routes.sizedTile = true;
            sizedGlyphTilesOfCell(m_frame, sized);
            return sized.block;
        }
        // Without windows of the glyph drawn larger, each row of the block shows its slice of the glyph.
        if (sized.coverage.present && sizeRecord.scale >= 2) {
            const ScaledBlockSlice slice = scaledBlockSlice({sized.coverage.v0, sized.coverage.v1}, sizeRecord.scale,
                int(PenFields::blockRow.get(cell.pen.face)), inputs.slotGeometry);
            sized.coverage.v0 = slice.top;
            sized.coverage.v1 = slice.bottom;
            sized.sliceTopPad = slice.padAbove;
        }
        sizedWindowsOfCell(m_frame, sized);
        if (!keptWhole || (m_frame.ablation & Ablate::cellGlyphs) != 0)
            return sized.block;
        SizedRun run;
        run.anchor = &cell;
        run.sizeRecord = &sizeRecord;
        run.x = float(column * cellScale) * metrics.cellWidth + inputs.gridOrigin.x;
        run.y = float(state.row) * metrics.cellHeight + inputs.gridOrigin.y;
        run.width = metrics.cellWidth * sized.drawnCells;
        run.face = cellState.face;
        run.style = sized.glyph.style;
        run.ink = sized.glyph.ink;
        run.ground = cellState.background;
        const SizedPlacement::SlotValues slots = SizedPlacement::slotValuesOf(m_frame);
        run.windows = {slots.padX, slots.padY, slots.windowWidth, slots.heightLimit, slots.rasterScale,
            m_frame.mono.sheetSelector};
        emitSizedTextRun(inputs, m_frame.backend, run, m_frame.buffers, m_frame.counts);
        return sized.block;
    }

    // A sized cell is drawn wide when its character is: by its width class from U+00A1 on, else as the
    // placement marked it.
    bool isWideSizedCell(const Cell& cell) const
    {
        if (cell.codePoint >= 0xA1) {
            const int widthClass = Unicode::widthByte(cell.codePoint) & 3;
            return (widthClass == 3 ? int(m_inputs.ambiguousWidth) : widthClass) >= 2;
        }
        return cell.pen.flags.contains(VT::Attribute::emojiPresentation);
    }

    // Whether the cells' link kinds are looked at: compiled in for the plain class, at run time for the
    // others.
    bool hasLinkMap() const
    {
        if constexpr (LinkMap)
            return true;
        else if constexpr (Class == WalkClass::plain)
            return false;
        else
            return m_inputs.linkCellMap != nullptr;
    }

    // Whether the cell whose first column is `column` lies in the selection; a row with several pieces is
    // decided piece by piece, and a cell under rich text is never selected.
    bool selected(int row, int column, const Cell& cell) const
    {
        return PenFields::richTextCovered.get(cell.pen.face) == 0
            && selectionCoversColumn(m_frame.scratch, row, column);
    }

    // A selected cell takes the selection's ink and its ground is tinted toward the selection colour.
    // A cell of a proportional run leaves the tint to its pieces, which the selection may cover in part.
    void recolourSelected(CellState& cell, RGBA& ground, bool cursorPass, bool tintsOwnPieces) const
    {
        if (m_selectionInk) {
            const RGBA& ink = m_inputs.selectionForeground;
            replaceInk(cell, ink);
        }
        if (m_selectionTint && !tintsOwnPieces)
            replaceGround(cell, ground, selectionTinted(m_inputs, cell.background), cursorPass);
    }

    void replaceInk(CellState& cell, const RGBA& ink) const
    {
        cell.text.red = ink.red;
        cell.text.green = ink.green;
        cell.text.blue = ink.blue;
        if (m_inputs.luminanceVariant)
            cell.luminanceClass = luminanceClassOf(
                {roundedByte(cell.text.red), roundedByte(cell.text.green), roundedByte(cell.text.blue)});
    }

    // A ground of a new colour takes its opacity afresh, and its sign outside the cursor pass.
    void replaceGround(CellState& cell, RGBA& ground, RGBA color, bool cursorPass) const
    {
        color.alpha = backgroundAlphaOf(color);
        ground = color;
        cell.background = signedGround(m_inputs, color, !cursorPass);
    }

    // The cell's byte of the link map: a linked cell's text takes the link colour and the cell an
    // underline; a hovered link of the program's own scheme only tints its ground toward its text.
    CellLink applyLinkKind(int row, int column, CellState& cell, bool cursorPass) const
    {
        enum : std::uint8_t { none = 0, link = 1, hoveredLink = 2, fileLink = 3, mailLink = 4, ownScheme = 5,
            hoveredOwnScheme = 6 };
        CellLink result;
        const std::uint8_t kind = m_inputs.linkCellMap[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)];
        if (kind == none || kind == ownScheme)
            return result;
        if (kind == hoveredOwnScheme) {
            constexpr float tint = 0.18f;
            RGBA& ground = cell.background;
            ground.red += (cell.text.red - ground.red) * tint;
            ground.green += (cell.text.green - ground.green) * tint;
            ground.blue += (cell.text.blue - ground.blue) * tint;
            if (!cursorPass && m_inputs.effectFlags.backgroundAlphaSign && ground.alpha > 0)
                ground.alpha = -ground.alpha;
            return result;
        }
        const RGBA& linkColor = kind == hoveredLink ? m_inputs.hoveredLinkColor : m_inputs.linkColor;
        cell.text.red = linkColor.red;
        cell.text.green = linkColor.green;
        cell.text.blue = linkColor.blue;
        if (m_inputs.luminanceVariant)
            cell.luminanceClass = luminanceClassOf(
                {roundedByte(cell.text.red), roundedByte(cell.text.green), roundedByte(cell.text.blue)});
        std::uint8_t style = m_inputs.linkUnderlineStyle;
        if (kind == hoveredLink)
            style = 1;
        else if (kind == fileLink)
            style = m_inputs.fileLinkUnderlineStyle;
        else if (kind == mailLink)
            style = m_inputs.mailLinkUnderlineStyle;
        result.underline = style != 0 ? style : 1;
        result.replacesOwn = kind == hoveredLink;
        result.color = {linkColor.red, linkColor.green, linkColor.blue, cell.text.alpha};
        return result;
    }

    void bakeCursor(CellState& cell) const
    {
        const CursorRenderState& cursor = m_inputs.cursor;
        const CursorTextInk ink = cursor.textColorSet
            ? CursorTextInk {CursorTextInk::Mode::explicitColor, cursor.textColor}
            : CursorTextInk {static_cast<CursorTextInk::Mode>(cursor.styleFlag), opaqueBlack};
        const RGBA color = legibleCursorColor(cursor.color, cell.text, cell.background);
        const BakedCursorCell baked = bakeBlockCursor(cell.text, cell.background, color, cursor.opacity, ink);
        cell.text = baked.text;
        cell.background = baked.background;
        if (m_inputs.luminanceVariant)
            cell.luminanceClass = luminanceClassOf(
                {roundedByte(cell.text.red), roundedByte(cell.text.green), roundedByte(cell.text.blue)});
    }

    void appendBackground(
        const RowState& state, const Cell& cell, int column, const CellState& cellState, const AtlasGlyph& coverage)
    {
        if (m_frame.ablation & Ablate::cellBackgrounds)
            return;
        CellInstance record = placedRecord(state, column, isLead(cell) ? 2 : 1);
        record.coverageColor = decidedInk(cellState.text, cellState.background);
        record.backgroundColor = cellState.background;
        if (coverage.present) {
            record.coverageOrigin = {coverage.u0, coverage.v0};
            record.coverageEnd = {coverage.u1, coverage.v1};
        }
        appendInstance(m_frame.buffers.cells, m_frame.counts.cells, record);
    }

    // Where the row's letter layout puts the column, or null on the grid.
    const LetterExtent* letterOf(int column) const
    {
        return m_frame.rowExtents ? m_frame.rowExtents + column : nullptr;
    }

    // Outside the cursor pass, a background unlike the frame's carries a negated alpha when asked.
    RGBA signedBackground(const PenColors& colors, bool cursorPass) const
    {
        RGBA background = colors.background;
        if (!cursorPass && m_inputs.effectFlags.backgroundAlphaSign && background.alpha > 0
            && colors.distinctBackground)
            background.alpha = -background.alpha;
        return background;
    }

    const PenColors& colorsFor(const Pen& pen)
    {
        if (std::memcmp(&pen, &m_colors.pen, sizeof(Pen)) == 0)
            return m_colors;
        const BuildInputs& inputs = m_inputs;
        m_colors.pen = pen;
        // With colour resolution switched off, cells keep the colours the cache started with.
        if ((m_frame.ablation & Ablate::colorResolution) == 0) {
            m_colors.resolved = resolveCell(pen, m_frame.palette, false, inputs.boldIsBright);
            // Under vibrant secondary ink the ink is judged as resolved, never contrast-adjusted.
            if (inputs.effectFlags.contrastEnhancement && !m_vibrant)
                m_colors.resolved = enhanceTextContrast(m_colors.resolved, pen);
            if (inputs.luminanceVariant)
                m_colors.luminanceClass = luminanceClassOf(m_colors.resolved.foreground);
        }
        const bool concealed = pen.flags.contains(VT::Attribute::conceal);
        m_colors.steadyTextAlpha = concealed ? 0 : textAlphaOf(pen);
        m_colors.text = withAlpha(m_unit, m_colors.resolved.foreground, m_colors.steadyTextAlpha * blinkOpacityOf(pen));
        if (m_vibrant && dimmedPaletteBlack(pen)) {
            const RGB8 foreground = m_frame.palette.entries[Palette8::defaultForeground];
            constexpr float share = 0.3f;
            m_colors.text.red = m_unit[foreground.red] * share;
            m_colors.text.green = m_unit[foreground.green] * share;
            m_colors.text.blue = m_unit[foreground.blue] * share;
        }
        m_colors.background = withAlpha(m_unit, m_colors.resolved.background, 0);
        m_colors.background.alpha = backgroundAlphaOf(m_colors.background);
        m_colors.distinctBackground = groundDiffersFromFrame(inputs, m_colors.background);
        return m_colors;
    }

    // The alpha of the text colour's code: the default colour's alpha byte, an index's byte, or opaque.
    float textAlphaOf(const Pen& pen) const
    {
        if (pen.foreground == defaultColor)
            return float(m_inputs.defaultColorAlpha) / 255.0f;
        if (pen.foreground < 256 && m_inputs.paletteAlpha)
            return float(m_inputs.paletteAlpha[pen.foreground]) / 255.0f;
        return 1;
    }

    float blinkOpacityOf(const Pen& pen) const
    {
        if (!m_inputs.textBlink || !pen.flags.contains(VT::Attribute::blink))
            return 1;
        return textBlinkOpacity(m_inputs.nowTicks, PenFields::rapidBlink.get(pen.sizing) != 0);
    }

    float backgroundAlphaOf(const RGBA& background) const
    {
        return cellGroundAlpha(m_frame, background);
    }

    FrameContext& m_frame;
    const BuildInputs& m_inputs;
    const int m_columns;
    const float* m_unit; // byte to unit channel
    PenColors m_colors;
    // The selection's switches: its ink, its tint, and whether either applies.
    bool m_selectionInk = false;
    bool m_selectionTint = false;
    bool m_selectionActive = false;
    // The general class's switches: the focused search match, vibrant secondary ink, edge-to-edge painting
    // and the frame's text sizes.
    bool m_searchActive = false;
    bool m_vibrant = false;
    bool m_edgeToEdge = false;
    const TextSizeTable* m_textSizes = nullptr;
    // Solid shapes are drawn as cell grounds: when text contrast or ground blending is on, or under vibrant
    // secondary ink.
    bool m_shapesAsGrounds = false;
    static inline MetricsLogSwitch s_metricsLog; // this form's own
    bool m_rowCovered = false; // the current row has columns under displaced bands
    Cell m_gridCell; // the cell a proportional run shows in the grid's face
};


} // namespace Halcyrune::Rendering::WalkBody

namespace Halcyrune::Rendering {

template <WalkClass Class, bool LetterLayout, bool LinkMap> void walkCells(FrameContext& frame)
{
    WalkBody::Walk<Class, LetterLayout, LinkMap>(frame).run();
}

} // namespace Halcyrune::Rendering
