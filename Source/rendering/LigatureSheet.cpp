/*
 * Packs images of shaped text into one coverage sheet of equal slots, sized once from the cell
 * size and the font. shapeRow cuts a row into runs, looks each up in the slot cache by its text
 * and has rasteriseRunInto draw it only when the slot is fresh; fillRunEntries then points the
 * cells at their pieces. proportionalStrip uses the same slots, scratch image and pixels for text
 * in the proportional face. m_text, m_glyphs and m_inks hold the latest run, so
 * deriveShapedAnswers has to follow its drawing directly.
 */
#include "rendering/LigatureSheet.h"

#include "rendering/ProportionalGlyphSheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Halcyrune::Rendering {

namespace {

constexpr int inkColumns = 32;
// A run's text: a leading space, left context, the run, right context and a trailing space.
constexpr std::size_t longestText
    = 1 + LigatureSheet::longestContext + LigatureSheet::longestRun + LigatureSheet::longestContext + 1;
constexpr std::size_t keySuffixWords = 4;
// Shaping may give more glyphs than code points (decompositions); a run needing more is not shaped.
constexpr std::size_t glyphCapacity = 4 * longestText;

// Text whose glyphs tell whether a font substitutes glyphs in plain words.
constexpr std::u32string_view participationProbe = U"mmm www nnn iii lll 111 000 illmw";

// Rounds up for a of 0 or more and b above 0: 7 by 3 gives (7 + 2) / 3 = 3.
std::int64_t ceilDivide(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

// Bit 31 is set, 23 hash bits fill bits 5 to 27 and the low five bits stay 0. Different words can
// give the same key, which is why shapeRow hands the cache the words as well.
std::uint64_t slotKeyFor(std::span<const std::uint32_t> words)
{
    return 0x80000000u | (std::uint64_t(slotWordsHash(words) & 0x7FFFFFu) << 5);
}

// Where a long run may end: at a space, or where ligature-prone characters meet others.
bool breaksBetween(std::uint32_t before, std::uint32_t after)
{
    return before == ' ' || after == ' ' || isLigatureProne(before) != isLigatureProne(after);
}

} // namespace

// Even an unusable decision may carry participation and verticalOrigin, since both are settled
// before the slot size is checked. With cells of 10 × 20 pixels, both paddings 2 and no overhang,
// a slot is 325 × 24 pixels and the plain budget of 12,582,912 holds 1613 of them.
LigatureSheet::SheetDecision LigatureSheet::decideSheet(
    int cellWidth, int cellHeight, int padX, int padY, GlyphRasterizer* rasterizer)
{
    SheetDecision decision;
    if (rasterizer == nullptr)
        return decision;
    if (rasterizer->hasLigatureShaping())
        decision.participation = probeLigatureParticipation(rasterizer);
    else if (!rasterizer->hasProportionalFace())
        return decision;

    const std::int64_t padding = std::int64_t(padY) + rasterizer->proportionalStripOverhangInPixels();
    decision.verticalOrigin = int(std::clamp<std::int64_t>(-padding, INT32_MIN, INT32_MAX));
    if (cellWidth <= 0 || cellHeight <= 0)
        return decision;

    const std::int64_t slotWidth = 32 * std::int64_t(cellWidth) + 2 * std::int64_t(padX) + 1;
    const std::int64_t slotHeight = std::int64_t(cellHeight) + 2 * padding;
    decision.slotWidth = int(std::clamp<std::int64_t>(slotWidth, INT32_MIN, INT32_MAX));
    decision.slotHeight = int(std::clamp<std::int64_t>(slotHeight, INT32_MIN, INT32_MAX));
    // A sheet holds no slot larger than itself; the sides are checked first so that the area cannot overflow.
    if (slotWidth < 1 || slotHeight < 1 || slotWidth > largestSide || slotHeight > largestSide)
        return decision;
    const std::int64_t budget = decision.participation ? participationBudget : plainBudget;
    const std::int64_t slotPixels = slotWidth * slotHeight;
    if (slotPixels > budget)
        return decision;
    // The floor can ask for more slots than the budget holds; the caps on rows and columns then
    // decide. Slots of 1000 × 1000 in a plain font fit the budget 12 times, the floor asks for
    // 256, and the caps leave 4 × 4 = 16.
    const std::int64_t wanted = std::max<std::int64_t>(budget / slotPixels, decision.participation ? 1024 : 256);

    // Columns near the square root of the wanted slots, so that the sheet comes out near square.
    std::int64_t across = 1;
    // For 1613 slots of 325 × 24 this stops at 11, because 11 × 325 = 3575 is no longer below 24 ×
    // 146 = 3504. The result is 147 rows of 11 columns, a sheet of 3575 × 3528.
    while (across < wanted && across * slotWidth < slotHeight * (wanted / across))
        ++across;
    const std::int64_t t = std::max<std::int64_t>(across, 4);
    const std::int64_t u = ceilDivide(wanted, t);
    // Rows come first and columns follow from them, each capped so that the sheet stays within
    // largestSide. Both caps are at least 1 because larger slots were refused above.
    const std::int64_t rows
        = std::min(ceilDivide(t * u, std::min(largestSide / slotWidth, t)), std::int64_t(largestSide) / slotHeight);
    const std::int64_t columns = std::min(ceilDivide(t * u, rows), std::int64_t(largestSide) / slotWidth);
    decision.rows = int(rows);
    decision.columns = int(columns);
    // Slot numbers are 16-bit: a sheet of tiny cells keeps the slots that can be numbered.
    decision.slotCount = int(std::min<std::int64_t>(columns * rows, GlyphSlotCache::maximumSlots));
    decision.usable = decision.slotCount > 0;
    return decision;
}

// Shapes the probe as a whole and then letter by letter; a different glyph count or a different
// glyph means that context changed something. A letter that does not give exactly one glyph on its
// own leaves nothing to compare with, so the answer is then false, whatever the whole text gave.
bool LigatureSheet::probeLigatureParticipation(GlyphRasterizer* rasterizer)
{
    if (rasterizer == nullptr || !rasterizer->hasLigatureShaping())
        return false;
    std::array<std::uint32_t, participationProbe.size()> text {};
    std::copy(participationProbe.begin(), participationProbe.end(), text.begin());
    std::array<GlyphRasterizer::ShapedGlyph, 2 * participationProbe.size()> run {};
    const int count = rasterizer->shapeTextRun(text, 0, run);
    if (count <= 0)
        return false;
    std::array<std::uint32_t, participationProbe.size()> isolated {};
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::array<GlyphRasterizer::ShapedGlyph, 4> alone {};
        if (rasterizer->shapeTextRun({&text[i], 1}, 0, alone) != 1)
            return false;
        isolated[i] = alone[0].glyph;
    }
    if (std::size_t(count) != text.size())
        return true;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (run[i].glyph != isolated[i])
            return true;
    return false;
}

// m_decision has to stay declared before m_slots, whose size is taken from it. An unusable sheet
// still builds a slot cache, of one slot. After an early return m_sheetWidth is 0 and m_usable
// false, which the drawing and shaping methods test.
LigatureSheet::LigatureSheet(int cellWidth, int cellHeight, int padX, int padY, GlyphRasterizer* rasterizer)
    : m_decision(decideSheet(cellWidth, cellHeight, padX, padY, rasterizer))
    , m_padX(padX)
    , m_rasterizer(rasterizer)
    , m_slots(m_decision.usable ? m_decision.slotCount : 1, 2 * (m_decision.usable ? m_decision.slotCount : 1),
          std::max(m_decision.columns, 1))
{
    m_text.reserve(longestText);
    // shapeRow holds a span into m_key while it appends to it, so this capacity keeps that span
    // valid and does not merely save time.
    m_key.reserve(longestText + keySuffixWords);
    m_glyphs.resize(glyphCapacity);
    m_inks.reserve(glyphCapacity);
    m_answers.reserve(longestRun);
    if (!m_decision.usable || rasterizer == nullptr)
        return;
    const std::uint64_t width = std::uint64_t(m_decision.columns) * std::uint64_t(m_decision.slotWidth);
    const std::uint64_t height = std::uint64_t(m_decision.rows) * std::uint64_t(m_decision.slotHeight);
    const std::uint64_t slotPixels = std::uint64_t(m_decision.slotWidth) * std::uint64_t(m_decision.slotHeight);
    // A sheet whose memory is refused stays unusable: every run is then drawn cell by cell. The pixels
    // themselves wait for the first run drawn: most fonts draw plain text cell by cell and never need them.
    if (!m_runScratch.tryResize(slotPixels) || !m_hasLigature.tryResize(std::uint64_t(m_decision.slotCount))
        || m_slots.slotCount() != m_decision.slotCount)
        return;
    m_slots.enableOwnedInkRecords(inkColumns, m_decision.slotWidth);
    m_sheetWidth = int(width);
    m_sheetHeight = int(height);
    m_usable = rasterizer->hasLigatureShaping() || rasterizer->hasProportionalFace();
}

// Slots are numbered row by row: with 11 columns of 325 × 24 pixels, slot 12 is column 1 of row 1
// and covers (325, 24) to (650, 48). A slot out of range gives a rectangle marked invalid.
LigatureSlotRect LigatureSheet::rectForSlot(int slot) const
{
    if (slot < 0 || slot >= m_decision.slotCount || m_decision.columns < 1)
        return {};
    const std::int64_t column = slot % m_decision.columns;
    const std::int64_t row = slot / m_decision.columns;
    const std::int64_t x0 = column * m_decision.slotWidth;
    const std::int64_t y0 = row * m_decision.slotHeight;
    return {{float(x0), float(y0), float(x0 + m_decision.slotWidth), float(y0 + m_decision.slotHeight)}, true};
}

bool LigatureSheet::slotHasLigature(int slot) const
{
    return slot >= 0 && std::uint64_t(slot) < m_hasLigature.size() && m_hasLigature[std::uint64_t(slot)] != 0;
}

// The font is asked once per code point, at weight 0, and the result is remembered even when it is
// 0.
std::uint32_t LigatureSheet::isolatedGlyphFor(std::uint32_t codePoint)
{
    if (auto found = m_isolatedGlyphs.find(codePoint); found != m_isolatedGlyphs.end())
        return found->second;
    if (m_rasterizer == nullptr)
        return 0;
    std::array<GlyphRasterizer::ShapedGlyph, 4> alone {};
    const std::uint32_t glyph = m_rasterizer->shapeTextRun({&codePoint, 1}, 0, alone) == 1 ? alone[0].glyph : 0;
    m_isolatedGlyphs.emplace(codePoint, glyph);
    return glyph;
}

// Shapes the text, moves each glyph onto its cell, draws into the scratch image and copies that
// into the slot. Left context lands left of the padding, largely outside the slot. When the result
// is not drawn, the slot's pixels and ink records are untouched and may belong to an older run, so
// the caller has to forget the key or note that the slot has no image.
LigatureSheet::RunImage LigatureSheet::rasteriseRunInto(
    int slot, std::span<const std::uint32_t> text, std::uint32_t weight, int firstCell, int cellCount, float cellWidth)
{
    // Emptied before any return, so that deriveShapedAnswers refuses a run that was not measured.
    m_inks.clear();
    if (m_rasterizer == nullptr || slot < 0 || slot >= m_decision.slotCount || m_sheetWidth == 0)
        return RunImage::failed;
    // The answers derived afterwards read the text of the run drawn last.
    if (text.data() != m_text.data() || text.size() != m_text.size())
        m_text.assign(text.begin(), text.end());
    const int count = m_rasterizer->shapeTextRun(text, weight, m_glyphs);
    if (count <= 0)
        return RunImage::failed;
    const std::span<GlyphRasterizer::ShapedGlyph> glyphs(m_glyphs.data(), std::size_t(count));

    // In a font without participation, a run whose glyphs are its letters' own, in order, needs no
    // image, and returning here also avoids allocating the pixels. A participating font skips the
    // test and goes on to drawing.
    if (!m_decision.participation && glyphs.size() == text.size()) {
        bool isolated = true;
        for (std::size_t i = 0; i < glyphs.size() && isolated; ++i)
            isolated = glyphs[i].cluster == i && glyphs[i].glyph == isolatedGlyphFor(text[i]);
        if (isolated)
            return RunImage::isolatedGlyphs;
    }

    // Every glyph starts at its own cell, whatever advance the font gives it.
    std::int64_t penSum = 0;
    for (GlyphRasterizer::ShapedGlyph& glyph : glyphs) {
        // Subtracting the advances so far cancels the pen movement. With firstCell 1, cellWidth
        // 10, padding 2 and earlier advances of 18, the glyph of cluster 2 gets 2 + 10 - 18 = -6,
        // and the pen at 18 puts it at 12, one cell past the padding.
        const std::int64_t cellX = std::llround((std::int64_t(glyph.cluster) - firstCell) * double(cellWidth));
        const std::int64_t offset = std::int64_t(glyph.xOffset) + m_padX + cellX - penSum;
        penSum += glyph.advance;
        glyph.xOffset = std::int32_t(std::clamp<std::int64_t>(offset, INT32_MIN, INT32_MAX));
    }

    if (!ensurePixels())
        return RunImage::failed;
    const int width = m_decision.slotWidth;
    const int height = m_decision.slotHeight;
    const std::span<std::uint8_t> scratch(m_runScratch.data(), m_runScratch.size());
    std::fill(scratch.begin(), scratch.end(), std::uint8_t(0));
    m_inks.resize(glyphs.size());
    // The measured drawing also yields each glyph's ink extent, from which the slot records the
    // ink that belongs to each cell of the run.
    if (m_rasterizer->rasteriseShapedRunMeasured(glyphs, width, height, scratch, m_inks)) {
        m_slots.beginOwnedInkRecord(slot);
        for (std::size_t i = 0; i < glyphs.size(); ++i)
            m_slots.recordShapedGlyphInk(
                slot, int(glyphs[i].cluster), firstCell, cellCount, m_inks[i].first, m_inks[i].end, 0);
        m_slots.finalizeOwnedInkRecord(slot);
    } else {
        // The attempt may have left pixels behind, so the scratch is blanked again before the
        // plain drawing. With m_inks empty this run gives no per-cell answers.
        m_inks.clear();
        std::fill(scratch.begin(), scratch.end(), std::uint8_t(0));
        if (!m_rasterizer->rasteriseShapedRun(glyphs, width, height, scratch))
            return RunImage::failed;
        m_slots.clearOwnedInkRecord(slot);
    }
    m_slots.recordInkRows(slot, scratch, width, height);

    copyScratchToSlot(slot);
    m_dirty = true;
    return RunImage::drawn;
}

// A refusal is not remembered, so the next drawing asks for the memory again.
bool LigatureSheet::ensurePixels()
{
    return !m_pixels.empty() || m_pixels.tryResize(std::uint64_t(m_sheetWidth) * std::uint64_t(m_sheetHeight));
}

// Needs a valid slot and allocated pixels. The scratch is packed at the slot's width while the
// sheet's rows are m_sheetWidth apart, hence the copy row by row. Blank pixels are copied too,
// which wipes whatever image the slot held before.
void LigatureSheet::copyScratchToSlot(int slot)
{
    const int width = m_decision.slotWidth;
    const LigatureSlotRect place = rectForSlot(slot);
    const std::size_t x0 = std::size_t(place.rect.x0);
    const std::size_t y0 = std::size_t(place.rect.y0);
    for (int row = 0; row < m_decision.slotHeight; ++row)
        std::memcpy(m_pixels.data() + (y0 + std::size_t(row)) * std::size_t(m_sheetWidth) + x0,
            m_runScratch.data() + std::size_t(row) * std::size_t(width), std::size_t(width));
}

// Succeeds only if the whole text, context included, came out as one glyph per code point in
// order. Then glyph firstCell + i is the answer for cell i of the run. On failure m_answers is
// left empty.
bool LigatureSheet::deriveShapedAnswers(int firstCell, int cellCount)
{
    m_answers.clear();
    if (m_inks.empty() || cellCount > longestRun || firstCell < 0 || m_inks.size() != m_text.size())
        return false;
    for (std::size_t i = 0; i < m_inks.size(); ++i) {
        const bool inked = m_inks[i].first < m_inks[i].end;
        // A letter without ink may have been drawn as part of a neighbour's glyph, so its own
        // glyph would not show it; a space is blank anyway.
        if (m_glyphs[i].cluster != i || (!inked && m_text[i] != ' '))
            return false;
    }
    for (int i = 0; i < cellCount; ++i) {
        const std::size_t glyph = std::size_t(firstCell) + std::size_t(i);
        // Glyph 0 is the missing glyph in OpenType fonts; a single one in the run discards the
        // answers gathered so far.
        if (glyph >= m_text.size() || m_glyphs[glyph].glyph == 0) {
            m_answers.clear();
            return false;
        }
        m_answers.push_back({m_glyphs[glyph].glyph, 0.0f, 1});
    }
    return true;
}

// Walks the row from left to right, one run of equal style at a time, and leaves cellCount 0 for
// cells to be drawn on their own. cellWidth is not part of the slot key, so it has to stay the
// same for as long as slots are reused.
void LigatureSheet::shapeRow(std::span<const LigatureCell> cells, float cellWidth, std::span<LigatureRun> runs)
{
    for (LigatureRun& run : runs)
        run.cellCount = 0;
    if (!m_usable || cells.empty())
        return;
    const std::size_t n = std::min(cells.size(), runs.size());
    const bool participation = m_decision.participation;
    const auto anyProne = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (isLigatureProne(cells[i].codePoint))
                return true;
        return false;
    };

    std::size_t v = 0;
    while (v < n) {
        if (cells[v].codePoint == 0) {
            ++v;
            continue;
        }
        const std::uint32_t style = cells[v].style;
        const auto continues = [&](std::size_t i) { return cells[i].codePoint != 0 && cells[i].style == style; };

        // Left context exists only where the cell before v has the same style, which happens when
        // the previous run was cut short of its text.
        std::size_t left = 0;
        while (left < longestContext && left < v && continues(v - 1 - left))
            ++left;
        std::size_t end = v;
        bool prone = false;
        while (end < n && end - v < longestRun && continues(end))
            prone |= isLigatureProne(cells[end++].codePoint);
        // The run is full and its text goes on, so the cut moves back to a natural boundary,
        // leaving at least shortestBrokenRun cells. Ten letters, "->" and eight more letters first
        // reach 16 cells, then are cut at 12, just after the arrow. Without a boundary the cut
        // stays at 16.
        if (end - v == longestRun && end < n && continues(end)) {
            for (std::size_t k = v + longestRun; k >= v + shortestBrokenRun; --k) {
                if (!breaksBetween(cells[k - 1].codePoint, cells[k].codePoint))
                    continue;
                // The cells given up may have held the only operator characters, so the shortened
                // run is tested again.
                if (k != end && !participation)
                    prone = anyProne(v, k);
                end = k;
                break;
            }
        }
        const std::size_t length = end - v;
        // A lone cell has nothing to join with, and in a font without participation a run lacking
        // operator characters is left to cell-by-cell drawing.
        if (length < 2 || (!participation && !prone)) {
            v = end;
            continue;
        }
        // Right context is found only after a cut; otherwise the run ended at the row's end or at
        // a cell that does not continue it.
        std::size_t right = 0;
        while (right < longestContext && end + right < n && continues(end + right))
            ++right;

        // At a row's edge a space stands in for the missing neighbour. A leading space rules out
        // left context, so firstCell is 1 for a run at the start of a row.
        const bool leadingSpace = v == 0;
        const bool trailingSpace = end == n && right == 0;
        m_text.clear();
        if (leadingSpace)
            m_text.push_back(' ');
        for (std::size_t i = v - left; i < end + right; ++i)
            m_text.push_back(cells[i].codePoint);
        if (trailingSpace)
            m_text.push_back(' ');
        const std::uint32_t weight = ligatureWeightCode(style);
        const int firstCell = int(left) + (leadingSpace ? 1 : 0);
        // The answer key is the text, where the run lies in it and its weight; the slot also tells the face,
        // so that a bold and a regular run of the same text never share an image.
        m_key.assign(m_text.begin(), m_text.end());
        m_key.push_back(std::uint32_t(firstCell));
        m_key.push_back(std::uint32_t(length));
        m_key.push_back(weight);
        // This span stays valid across the next push_back only because m_key never outgrows its
        // reserved capacity.
        const std::span<const std::uint32_t> answerKey(m_key.data(), m_key.size());
        m_key.push_back(style & LigatureStyle::bold);
        const std::span<const std::uint32_t> slotWords(m_key.data(), m_key.size());

        // Known answers outlive the slot's image, so a run drawn again need not derive them; a run
        // known to have none counts as answered too.
        std::span<const ShapedCell> answers = m_answerCache.lookup(answerKey, 0);
        const bool answered = !answers.empty() || m_answerCache.holdsNoAnswer(answerKey, 0);
        const std::uint64_t slotKey = slotKeyFor(slotWords);
        bool fresh = false;
        // Without a slot the run's cells keep cellCount 0 and are drawn one by one.
        const int slot = m_slots.slotForKeyVerified(slotKey, slotWords, &fresh);
        if (slot < 0) {
            v = end;
            continue;
        }
        // A run of isolated glyphs keeps its slot with m_hasLigature at 0, so that the same text
        // is recognised later without shaping. A failed run gives up its key and is tried again
        // the next time it appears.
        if (fresh) {
            const RunImage image = rasteriseRunInto(slot, m_text, weight, firstCell, int(length), cellWidth);
            if (image == RunImage::failed) {
                m_slots.forgetKeyAtSlot(slotKey, slot);
                v = end;
                continue;
            }
            m_hasLigature[std::uint64_t(slot)] = image == RunImage::drawn ? 1 : 0;
            if (image == RunImage::drawn && !answered) {
                const bool derived = m_slots.slotHasOwnedInk(slot) && deriveShapedAnswers(firstCell, int(length));
                answers
                    = m_answerCache.publish(answerKey, 0, derived ? shapedAnswers() : std::span<const ShapedCell>());
            }
        }
        if (slotHasLigature(slot))
            fillRunEntries(slot, v, length, left, right, cellWidth, answers, runs);
        v = end;
    }
}

// With padding 2, cells of 10 and three cells, the image is 2 × 2 + 30 + 1 = 35 wide and 35 - 32 =
// 3 of it lie beyond the run. The clips are set only on a side with context, to keep the
// neighbours' letters from being drawn twice.
void LigatureSheet::fillRunEntries(int slot, std::size_t first, std::size_t length, std::size_t left, std::size_t right,
    float cellWidth, std::span<const ShapedCell> answers, std::span<LigatureRun> runs) const
{
    const float slotWidth = float(m_decision.slotWidth);
    const float runWidth = float(length) * cellWidth;
    const float drawnWidth = std::min(slotWidth, std::ceil(2.0f * float(m_padX) + runWidth + 1.0f));
    const float beyondRun = drawnWidth - (runWidth + float(m_padX));
    const LigatureSlotRect place = rectForSlot(slot);
    const bool hasInk = m_slots.slotHasOwnedInk(slot);
    const InkRows inkRows = m_slots.inkRowsForSlot(slot);
    for (std::size_t i = 0; i < length; ++i) {
        LigatureRun& run = runs[first + i];
        run.slot = place;
        run.drawnWidth = drawnWidth;
        run.leftClip = left > 0 ? float(m_padX) : 0.0f;
        run.rightClip = right > 0 && beyondRun > 0 ? beyondRun : 0.0f;
        run.slotWidth = slotWidth;
        run.hasInk = hasInk;
        run.ink = hasInk ? m_slots.ownedInkForSlot(slot, int(i)) : OwnedInk {};
        run.hasAnswer = i < answers.size();
        run.answer = run.hasAnswer ? answers[i] : ShapedCell {0, 0, 1};
        run.inkRows = inkRows;
        run.firstColumn = std::int32_t(first);
        run.cellCount = std::uint32_t(length);
    }
}

void LigatureSheet::endFrame()
{
    m_slots.endFrame();
    m_answerCache.endFrame();
}

// The methods below rely on this test before they dereference m_rasterizer.
bool LigatureSheet::hasProportionalFace() const
{
    return m_usable && m_rasterizer != nullptr && m_rasterizer->hasProportionalFace();
}

int LigatureSheet::shapeProportionalRun(
    std::span<const std::uint32_t> codePoints, FontFace face, std::span<ProportionalShapedGlyph> glyphs)
{
    return hasProportionalFace() ? m_rasterizer->shapeProportionalRun(codePoints, face, glyphs) : 0;
}

int LigatureSheet::proportionalRunCells(std::span<const std::uint32_t> codePoints, float cellWidth)
{
    return hasProportionalFace() ? proportionalRunCellsInFace(m_rasterizer, codePoints, cellWidth) : 0;
}

// Lays the text out once, then cuts strip stripIndex from that layout and draws it if its slot is
// fresh. Empty text, a stripIndex outside the layout, no free slot or a failed drawing give an
// empty strip. The comparison with 0 is negated so that a NaN cell width is refused too.
ProportionalStrip LigatureSheet::proportionalStrip(std::span<const std::uint32_t> codePoints, int cells,
    std::uint8_t alignment, float penOrigin, float atlasCellWidth, FontFace face, std::uint32_t weight, int stripIndex,
    SizedTile tile)
{
    if (!hasProportionalFace() || codePoints.empty() || cells <= 0 || !(atlasCellWidth > 0))
        return {};
    ProportionalStripRequest request;
    request.cells = cells;
    request.alignment = alignment;
    request.penOrigin = penOrigin;
    request.cellWidth = atlasCellWidth;
    request.paddingX = float(m_padX);
    request.slotWidth = m_decision.slotWidth;
    request.slotHeight = m_decision.slotHeight;
    request.face = face;
    // Kept at 0 for the comparison below, so that every strip of one run matches the remembered
    // request. The weight is not compared, as it goes only to the slot lookup.
    request.stripIndex = 0;
    request.widthFactor = tile.doubleWidth() ? 2 : 1;
    request.scale = std::uint8_t(tile.effectiveScale());
    request.tileRow = tile.row() < request.scale ? tile.row() : 0;

    if (!m_stripRemembered || request != m_stripRequest
        || !std::equal(codePoints.begin(), codePoints.end(), m_stripText.begin(), m_stripText.end())) {
        m_stripText.assign(codePoints.begin(), codePoints.end());
        m_stripRequest = request;
        m_stripLayout = shapeProportionalStrip(*m_rasterizer, codePoints, request, m_stripGlyphs);
        m_stripTextHash = slotWordsHash(codePoints);
        m_stripRemembered = true;
    }
    const ProportionalStripLayout& first = m_stripLayout;
    if (stripIndex < 0 || stripIndex >= first.stripCount)
        return {};

    // Strip g is strip 0 seen through a window g slot widths further right.
    const double stride = double(request.slotWidth) - 2.0 * first.margin;
    // With slots of 325 and a margin of 2 the stride is 321. A run 700 wide then has strip 1 at
    // shift 321 with width 321, and strip 2 at shift 642 with the remaining 58.
    const double shift = stripIndex * stride;
    ProportionalStripLayout layout = first;
    layout.glyphOriginX -= shift;
    layout.leftClip -= shift;
    layout.rightClip -= shift;
    layout.stripWidth = float(std::min(double(first.totalWidth) - shift, stride));
    layout.stripX = float(shift + first.stripX);
    request.stripIndex = stripIndex;

    const ProportionalStripSlot slot
        = resolveProportionalStripSlot(m_slots, codePoints, request, layout, weight, m_stripKey, m_stripTextHash);
    if (slot.slot < 0)
        return {};
    // m_stripGlyphs still belongs to this text, either just shaped or remembered. A drawing that
    // fails gives up the key, so that the blank or outdated slot is not taken for this strip
    // later.
    if (slot.fresh) {
        const std::span<std::uint8_t> scratch(m_runScratch.data(), m_runScratch.size());
        if (!ensurePixels() || !rasteriseProportionalStrip(*m_rasterizer, m_stripGlyphs, request, layout, scratch)) {
            m_slots.forgetKeyAtSlot(slot.key, slot.slot);
            return {};
        }
        // The slot may have held a ligature run before, whose ink records do not describe a strip.
        m_slots.clearOwnedInkRecord(slot.slot);
        copyScratchToSlot(slot.slot);
        m_dirty = true;
    }
    ProportionalStrip strip;
    strip.slot = rectForSlot(slot.slot);
    // The rectangle leaves out the margin on the left and everything right of the strip's width,
    // so that neighbouring strips meet without overlap.
    strip.slot.rect.x0 += first.margin;
    strip.slot.rect.x1 = strip.slot.rect.x0 + layout.stripWidth;
    strip.stripX = layout.stripX;
    strip.stripWidth = layout.stripWidth;
    // The origin grows with the scale, and each tile row lies one slot height further down: origin
    // -2, scale 2, slot height 24 and tile row 1 give -4 + 24 = 20.
    strip.verticalOrigin = m_decision.verticalOrigin * request.scale + request.slotHeight * request.tileRow;
    strip.stripCount = first.stripCount;
    strip.horizontalScale = float(request.widthFactor * request.scale);
    strip.scale = float(request.scale);
    return strip;
}

} // namespace Halcyrune::Rendering
