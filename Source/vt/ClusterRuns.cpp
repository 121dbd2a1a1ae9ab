#include "vt/TextRuns.h"

#include "codec/FastUTF8.h"
#include "screen/Scrolling.h"
#include "text/UTF8.h"
#include "vt/CharacterCancellation.h"
#include "vt/Print.h"
#include "vt/PrintDetail.h"
#include "vt/Terminal.h"
#include "vt/TextRunsDetail.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace Halcyrune::VT {

using namespace PrintDetail;
using namespace RunDetail;

namespace {

constexpr int firstPassCodePoints = 16;
constexpr int laterPassCodePoints = 96;
constexpr int maximumClusterCodePoints = 16;
constexpr std::uint32_t textSelector = 0xFE0E;
constexpr std::uint32_t emojiSelector = 0xFE0F;

constexpr bool isVariationSelector(std::uint32_t cp) { return cp == textSelector || cp == emojiSelector; }

std::uint8_t graphemeClass(std::uint8_t properties) { return (properties & graphemeClassBits) >> 3; }

bool hasClassOrPictographic(std::uint8_t properties)
{
    return (properties & (graphemeClassBits | pictographicBit)) != 0;
}

// The code point of the well-formed UTF-8 sequence at data[index]; nothing when it is cut by the end
// of the buffer or ill-formed. ASCII bytes are their own code points.
std::optional<Decoded> decodeAt(const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    if (index >= end)
        return std::nullopt;
    if (data[index] < 0x80)
        return Decoded {data[index], 1};
    const auto [length, wellFormed] = Codec::FastUTF8::sequenceAt(
        std::string_view(reinterpret_cast<const char*>(data + index), static_cast<std::size_t>(end - index)));
    if (!wellFormed)
        return std::nullopt;
    std::uint32_t cp = data[index] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (data[index + static_cast<std::int32_t>(i)] & 0x3F);
    return Decoded {cp, static_cast<std::int32_t>(length)};
}

// Neither a grapheme class nor emoji presentation nor pictographic: a character the text emitter
// takes on its own.
bool isPlainText(std::uint32_t cp)
{
    return !hasClassOrPictographic(Unicode::unicodePropsOf(cp)) && !(Unicode::unicodePropsOf(cp) & emojiPresentationBit);
}

bool isControlCodePoint(std::uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// The decoded code points of one pass and the byte offset of each, relative to the run's start.
struct Pass {
    std::uint32_t codePoints[laterPassCodePoints];
    std::int32_t offsets[laterPassCodePoints + 1];
    int count = 0;
    bool full = false; // as many as asked: more may follow
};

void decodePass(Pass& pass, const std::uint8_t* data, std::int32_t at, std::int32_t end, int wanted)
{
    int consumed = 0;
    pass.count = Unicode::utf8DecodeRun(
        std::span<const char>(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(end - at)),
        std::span<std::uint32_t>(pass.codePoints, static_cast<std::size_t>(wanted)), consumed);
    pass.full = pass.count == wanted;
    pass.offsets[0] = at;
    for (int i = 0; i < pass.count; ++i)
        pass.offsets[i + 1] = pass.offsets[i] + utf8Length(pass.codePoints[i]);
}

// How a unit of the run is printed: whole under Skip, and under Capture whole only when what
// follows it supersedes the snapshot of its last character.
bool keepsLastCancellable(const std::uint8_t* data, std::int32_t after, std::int32_t end, GraphicCapture form)
{
    return form == GraphicCapture::Capture && !supersedesCapture(data, after, end, false);
}

// The code points from `first` that join the open cluster of the cell printed last, as the
// per-character path joins them one by one. Returns the index after the last one; states[i - first]
// holds the grapheme state after code point i.
int collectContinuation(const Terminal& terminal, const Pass& pass, int first, Unicode::GraphemeState* states)
{
    Unicode::GraphemeState state = terminal.graphemeState;
    std::uint32_t previous = terminal.lastCodePoint;
    int index = first;
    while (index < pass.count) {
        const std::uint32_t cp = pass.codePoints[index];
        if (cp < 0x300 && previous < 0x300)
            break;
        Unicode::GraphemeState trial = state;
        if (!Unicode::graphemeExtends(trial, previous, cp))
            break;
        state = trial;
        states[index - first] = state;
        previous = cp;
        ++index;
    }
    return index;
}

void appendContinuation(Terminal& terminal, const Pass& pass, int first, int end, const Unicode::GraphemeState* states,
                        const std::uint8_t* data, std::int32_t dataEnd, GraphicCapture form)
{
    Screen::State& screen = *terminal.activeScreen();
    if (terminal.lastTriggerRow == screen.cursorRow && !screen.pendingWrap)
        terminal.lastTriggerRow = -1;
    discardGraphicCancellation(terminal);
    int appended = end;
    if (keepsLastCancellable(data, pass.offsets[end], dataEnd, form))
        --appended;
    if (appended > first) {
        terminal.graphemeState = states[appended - 1 - first];
        // Printed one by one each code point would first become REP's record, then the cluster it
        // joined does (where there is a cell to join).
        const std::uint32_t last = pass.codePoints[appended - 1];
        setRepeatCharacter(terminal, last, last, 0);
        clusterAppendRun(terminal, std::span(pass.codePoints + first, static_cast<std::size_t>(appended - first)));
    }
    if (appended < end) {
        const std::uint32_t last = pass.codePoints[end - 1];
        emitCharacter(terminal, last, last, 0, GraphicCapture::Capture);
    }
}

// A cluster that takes two cells: its first code point has a grapheme class or is pictographic, and
// it is wide, or pictographic with an emoji selector after it.
bool startsWideCluster(const Terminal& terminal, const Pass& pass, int index)
{
    const std::uint8_t properties = Unicode::unicodePropsOf(pass.codePoints[index]);
    if (!hasClassOrPictographic(properties))
        return false;
    const int widthClass = properties & widthClassMask;
    if (widthClass == 2 || (widthClass == 3 && terminal.ambiguousWidth == 2))
        return true;
    return (properties & pictographicBit) && index + 1 < pass.count && pass.codePoints[index + 1] == emojiSelector;
}

// One wide cluster of the batch: where its code points are.
struct WideCluster {
    int first;
    int end;
};

// The cluster from index: the code points that graphemeExtends joins to its first. state ends as
// the grapheme state after it.
WideCluster clusterAt(const Pass& pass, int index, Unicode::GraphemeState& state)
{
    WideCluster cluster {index, index + 1};
    Unicode::graphemeStateReset(state, pass.codePoints[index]);
    while (cluster.end < pass.count) {
        Unicode::GraphemeState trial = state;
        if (!Unicode::graphemeExtends(trial, pass.codePoints[cluster.end - 1], pass.codePoints[cluster.end]))
            break;
        state = trial;
        ++cluster.end;
    }
    return cluster;
}

Cell wideClusterLead(Terminal& terminal, const Pass& pass, const WideCluster& cluster)
{
    const Pen& pen = terminal.activeScreen()->pen;
    const std::uint32_t base = pass.codePoints[cluster.first];
    const std::uint8_t properties = Unicode::unicodePropsOf(base);
    bool emoji = (properties & emojiPresentationBit) != 0;
    if (properties & pictographicBit) {
        for (int i = cluster.first + 1; i < cluster.end; ++i) {
            if (pass.codePoints[i] == emojiSelector)
                emoji = true;
            else if (pass.codePoints[i] == textSelector)
                emoji = false;
        }
    }
    Cell lead = penCell(terminal, base, static_cast<std::uint16_t>(withoutBits(pen.flags, leadBit | emojiBit) | leadBit | (emoji ? emojiBit : 0)));
    const int length = cluster.end - cluster.first;
    if (length >= 2) {
        lead.extraCodePoint = pass.codePoints[cluster.first + 1];
        lead.textRef = textRefExtraCodePoint;
    }
    if (length >= 3) {
        const std::uint16_t id = terminal.clusterPool.intern(std::span<const std::uint32_t>(
            pass.codePoints + cluster.first, static_cast<std::size_t>(std::min(length, maximumClusterCodePoints))));
        if (id != 0)
            setTextRefID(lead, id);
    }
    return lead;
}

// Wide emoji clusters from `first`, each a lead and a continuation cell, written in one span.
// Returns the index after the last cluster written; first when none was.
int emitWideClusters(Terminal& terminal, const Pass& pass, int first, const std::uint8_t* data, std::int32_t end,
                     GraphicCapture form)
{
    const std::optional<RunPlace> place = runPlace(terminal, true);
    if (!place || terminal.triggerEngine || place->column >= place->right)
        return first;
    WideCluster clusters[maximumGridColumns / 2];
    int count = 0;
    int index = first;
    bool stoppedByControl = false;
    while (index < pass.count && 2 * (count + 1) <= place->room) {
        if (isC1CodePoint(pass.codePoints[index])) {
            stoppedByControl = true;
            break;
        }
        if (!startsWideCluster(terminal, pass, index))
            break;
        Unicode::GraphemeState state;
        const WideCluster cluster = clusterAt(pass, index, state);
        // A cluster reaching the end of a short pass may go on: the next, longer pass takes it whole.
        if (cluster.end == pass.count && pass.full && pass.count < laterPassCodePoints)
            break;
        clusters[count++] = cluster;
        index = cluster.end;
    }
    if (stoppedByControl && count > 0)
        --count;
    if (count > 0 && keepsLastCancellable(data, pass.offsets[clusters[count - 1].end], end, form))
        --count;
    if (count == 0)
        return first;

    const std::int32_t endColumn = place->column + 2 * count;
    beginRunWrite(terminal, *place, endColumn - 1);
    const Pen& pen = terminal.activeScreen()->pen;
    const Cell continuation = penCell(terminal, 0, static_cast<std::uint16_t>(withoutBits(pen.flags, continuationBit | presentationFixedBit | emojiBit) | continuationBit));
    Cell cells[maximumGridColumns];
    for (int i = 0; i < count; ++i) {
        cells[2 * i] = wideClusterLead(terminal, pass, clusters[i]);
        cells[2 * i + 1] = continuation;
    }
    terminal.grid->setRowSpan(place->row, place->column, RowView(cells, static_cast<std::size_t>(2 * count)));
    placeCursorAfterRun(terminal, *place, endColumn - 2, endColumn);

    const WideCluster& last = clusters[count - 1];
    const std::uint32_t base = pass.codePoints[last.first];
    recordLastCell(terminal, place->row, endColumn - 2, base);
    clusterAt(pass, last.first, terminal.graphemeState);
    const int stored = std::min(last.end - last.first, maximumClusterCodePoints);
    std::copy(pass.codePoints + last.first, pass.codePoints + last.first + stored, terminal.clusterCodePoints);
    terminal.clusterLength = stored;
    setRepeatCluster(terminal, base);
    terminal.lastCodePoint = pass.codePoints[last.end - 1];
    return last.end;
}

// One character through the per-character path, with the variation selector after it. Returns the
// index after what it took.
int emitSingle(Terminal& terminal, const Pass& pass, int index, const std::uint8_t* data, std::int32_t end,
               GraphicCapture form)
{
    const std::uint32_t cp = pass.codePoints[index];
    std::uint32_t second = 0;
    // A zero-width character prints nothing, and a selector after it would join the cell before.
    if (index + 1 < pass.count && isVariationSelector(pass.codePoints[index + 1])
        && (Unicode::unicodePropsOf(cp) & widthClassMask) != 0 && !terminal.grid->hasSizedText)
        second = pass.codePoints[index + 1];
    const int next = index + (second ? 2 : 1);
    const GraphicCapture capture = form == GraphicCapture::Skip || !keepsLastCancellable(data, pass.offsets[next], end, form)
        ? GraphicCapture::Skip
        : GraphicCapture::Capture;
    emitCharacter(terminal, cp, cp, second, capture);
    return next;
}

} // namespace

std::int32_t emitClusterRun(Terminal& terminal, const std::uint8_t* data, std::int32_t start, std::int32_t end,
                            GraphicCapture form)
{
    if (!terminal.grid || terminal.alignedTabPending || terminal.statusLineActive || terminal.marginBell
        || terminal.rightToLeftMode)
        return 0;
    if (terminal.activeScreen()->pendingWrap) {
        // Only a code point that may still join the cell before the wrap is taken here.
        const std::optional<Decoded> first = decodeAt(data, start, end);
        if (!first || first->codePoint < 0x80 || !hasClassOrPictographic(Unicode::unicodePropsOf(first->codePoint)))
            return 0;
    }
    Pass pass;
    Unicode::GraphemeState states[laterPassCodePoints];
    std::int32_t at = start;
    int wanted = firstPassCodePoints;
    for (;;) {
        decodePass(pass, data, at, end, wanted);
        int index = 0;
        bool decodeLonger = false;
        while (index < pass.count) {
            // A character that wrapped may have left a band scroll deferred: it is committed before
            // the next one prints, as the per-byte path commits it before each byte.
            if (terminal.bandLaneActive)
                Screen::bandLaneFlushActive(terminal);
            const std::uint32_t cp = pass.codePoints[index];
            if (isC1CodePoint(cp))
                break;
            if (clusterMayExtend(terminal) && (cp >= 0x300 || terminal.lastCodePoint >= 0x300)) {
                const int joined = collectContinuation(terminal, pass, index, states);
                if (joined > index) {
                    appendContinuation(terminal, pass, index, joined, states, data, end, form);
                    index = joined;
                    continue;
                }
            }
            const int afterWide = emitWideClusters(terminal, pass, index, data, end, form);
            if (afterWide > index) {
                index = afterWide;
                continue;
            }
            // A wide cluster that the end of a short pass may have cut waits for a longer pass.
            if (pass.full && wanted < laterPassCodePoints && startsWideCluster(terminal, pass, index)) {
                decodeLonger = true;
                break;
            }
            // Plain text after the clusters is left to the text emitter.
            if (isPlainText(cp) && (index > 0 || at > start))
                break;
            index = emitSingle(terminal, pass, index, data, end, form);
        }
        at = pass.offsets[index];
        if (!decodeLonger && (index < pass.count || !pass.full))
            break;
        wanted = laterPassCodePoints;
    }
    return at - start;
}

bool shouldRouteUTF8LeadToClusterRun(const Terminal& terminal, const std::uint8_t* data, std::int32_t index,
                                     std::int32_t end)
{
    const std::optional<Decoded> decoded = decodeAt(data, index, end);
    if (!decoded || decoded->codePoint < 0x80)
        return false;
    const std::uint32_t cp = decoded->codePoint;
    const std::uint8_t properties = Unicode::unicodePropsOf(cp);
    if (inWideRange(cp) || (cp >= 0x2500 && cp <= 0x259F))
        return clusterMayExtend(terminal) && hasClassOrPictographic(properties);
    if (graphemeClass(properties) == 0 && (properties & (emojiPresentationBit | pictographicBit))) {
        if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029)
            return false;
        const std::optional<Decoded> next = decodeAt(data, index + decoded->length, end);
        if (!next)
            return true;
        if (isControlCodePoint(next->codePoint))
            return false;
        const std::uint8_t nextClass = graphemeClass(Unicode::unicodePropsOf(next->codePoint));
        if (nextClass == Unicode::GraphemeExtend || nextClass == Unicode::GraphemeZWJ)
            return true;
        Unicode::GraphemeState state;
        Unicode::graphemeStateReset(state, cp);
        return Unicode::graphemeExtends(state, cp, next->codePoint);
    }
    return hasClassOrPictographic(properties);
}

} // namespace Halcyrune::VT
