/*
 * Carries out OSC 66 requests, which print text at a chosen size or in a proportional face, or ask
 * how many cells a text needs. handleOSC66 splits and validates the request, decodes its text and
 * passes it to the proportional or the scaled path; where a feature is off or no size slot is to
 * be had, both mostly fall back to ordinary printing. The functions in TextSizing also serve
 * callers that measure a run or find the character at a position. They lay the run out again
 * through the terminal's text measuring client, so they depend on the same code points, cells,
 * alignment and style being passed each time.
 */
#include "osc/TextSizing.h"

#include "screen/SizedText.h"
#include "text/GraphemeBreak.h"
#include "text/TextStores.h"
#include "text/UTF8.h"
#include "text/Width.h"
#include "vt/Clients.h"
#include "vt/Print.h"
#include "vt/ProportionalLayout.h"
#include "vt/Replies.h"
#include "vt/SizedText.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Halcyrune::OSC {

namespace {

// Counted in bytes of the encoded text, before decoding.
constexpr std::size_t textLimit = 4096;
constexpr std::int32_t cellLimit = 1024;
constexpr std::uint32_t extendedPictographic = 0x80;

using TextSizing::Request;

// What one metadata key accepts: at most this many digits, leading zeros included, and a value
// from lowest to highest inclusive.
struct KeyRule {
    char key;
    int digits;
    int lowest;
    int highest;
};

// The digit counts also keep the parsed number small, at most 99999, so it cannot overflow an int.
// The keys p and q accept only 1; they are switched off by leaving them out.
constexpr KeyRule keyRules[] = {
    {'c', 5, 1, 1024}, {'d', 3, 0, 15}, {'h', 3, 0, 3}, {'i', 3, 0, 255}, {'n', 3, 0, 15},
    {'p', 3, 1, 1},    {'q', 3, 1, 1},  {'s', 3, 1, 7}, {'v', 3, 0, 2},   {'w', 3, 0, 7},
};

// Relies on parseRequest having checked the range, so no cast loses bits. The cell count reaches
// 1024 and is the one value that needs 16 bits.
void setField(Request& request, char key, int value)
{
    switch (key) {
    case 'c': request.cells = static_cast<std::uint16_t>(value); break;
    case 'd': request.denominator = static_cast<std::uint8_t>(value); break;
    case 'h': request.horizontal = static_cast<std::uint8_t>(value); break;
    case 'i': request.id = static_cast<std::uint8_t>(value); break;
    case 'n': request.numerator = static_cast<std::uint8_t>(value); break;
    case 'p': request.proportional = 1; break;
    case 'q': request.query = 1; break;
    case 's': request.scale = static_cast<std::uint8_t>(value); break;
    case 'v': request.vertical = static_cast<std::uint8_t>(value); break;
    case 'w': request.width = static_cast<std::uint8_t>(value); break;
    default: break;
    }
}

// The width a character counts in a run: below U+00A1 one column, else its width class.
int characterWidth(const Terminal& terminal, std::uint32_t codePoint)
{
    if (codePoint < 0xA1)
        return 1;
    // The low two bits hold the width class. Class 3 is ambiguous and takes the width set on the
    // terminal; class 0 stands for characters that take no column of their own.
    const int widthClass = Unicode::unicodePropsOf(codePoint) & 3;
    return widthClass == 3 ? terminal.ambiguousWidth : widthClass;
}

std::int32_t characterWidthSum(const Terminal& terminal, std::span<const std::uint32_t> codePoints)
{
    std::int32_t cells = 0;
    for (std::uint32_t codePoint : codePoints) {
        cells += characterWidth(terminal, codePoint);
        // Stops at the limit, so a long text costs no further lookups and the sum stays within
        // 1024.
        if (cells >= cellLimit)
            return cellLimit;
    }
    return cells;
}

std::vector<std::uint32_t> decodeText(std::string_view text)
{
    std::vector<std::uint32_t> codePoints;
    codePoints.reserve(text.size());
    Unicode::UTF8Decoder decoder;
    Unicode::utf8Reset(decoder);
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t codePoint = 0;
        // Has to be read before feeding, since the feed changes the decoder. For the bytes E2 41,
        // the 41 breaks the open sequence: U+FFFD is stored, the position stays, and the next pass
        // reads 41 as "A".
        const bool midSequence = decoder.remaining != 0;
        const std::uint8_t result = Unicode::utf8Feed(decoder, static_cast<std::uint8_t>(text[at]), codePoint);
        if (result == 1)
            codePoints.push_back(codePoint);
        else if (result == 2)
            codePoints.push_back(0xFFFD);
        // A byte that broke an open sequence was not taken: it is read again on its own.
        if (!(result == 2 && midSequence))
            ++at;
    }
    return codePoints;
}

void printPlainly(Terminal& terminal, std::span<const std::uint32_t> codePoints)
{
    for (std::uint32_t codePoint : codePoints)
        VT::emitCharacter(terminal, codePoint, codePoint, 0, VT::GraphicCapture::Capture);
}

// The id and the query flag stay behind: they matter only for the reply and not for how text is
// drawn.
TextSizeSpec specOf(const Request& request)
{
    TextSizeSpec sizing;
    sizing.scale = request.scale;
    sizing.width = request.width;
    sizing.numerator = request.numerator;
    sizing.denominator = request.denominator;
    sizing.verticalAlign = request.vertical;
    sizing.horizontalAlign = request.horizontal;
    sizing.proportional = request.proportional;
    sizing.cells = request.cells;
    return sizing;
}

// The result of shaping and placing one run. Callers take a placement count or a cell width that
// is not positive to mean that there is no layout.
struct MeasuredLayout {
    std::vector<ProportionalShapedGlyph> glyphs;
    std::vector<Rendering::ProportionalGlyphPlacement> placements;
    Rendering::ProportionalRunLayout layout;
    double cellWidth = 0;
};

MeasuredLayout layoutThroughMeasurer(const Terminal& terminal, std::span<const std::uint32_t> codePoints,
                                     ProportionalRunStyle style, std::int32_t cells, std::uint8_t horizontal)
{
    MeasuredLayout measured;
    TextMeasureClient* client = terminal.textMeasureClient.get();
    if (!client || codePoints.empty())
        return measured;
    // Leaves room for more glyphs than code points. The count the client returns is cut to this
    // size below, so the span never reaches past the buffer.
    measured.glyphs.resize(2 * codePoints.size() + 1);
    measured.placements.resize(measured.glyphs.size());
    const std::int32_t shaped = client->shapeProportionalRun(codePoints, style, measured.glyphs);
    const double advance = client->proportionalCellAdvanceInPixels();
    // Written as a negated comparison so that a NaN advance is refused as well.
    if (shaped <= 0 || !(advance > 0))
        return measured;
    measured.cellWidth = advance;
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(shaped), measured.glyphs.size());
    // Zero cells asks for the natural width alone: the layout gets one cell, as it needs a
    // positive count, and alignment 0, since there is no box to align in.
    measured.layout = Rendering::layoutProportionalRun(std::span(measured.glyphs).first(count), codePoints,
                                                       std::max(cells, 1), cells == 0 ? 0 : horizontal, advance,
                                                       measured.placements);
    return measured;
}

void answerQuery(Terminal& terminal, std::span<const std::uint32_t> codePoints, const Request& request)
{
    // A query that may not be answered ends silently; its text is not printed either.
    if (!terminal.proportionalTextEnabled
        || replyDisposition(terminal, Capability::reportTextMeasurement) != replySent)
        return;
    const ProportionalRunStyle style = TextSizing::runStyleOf(terminal.activeScreen()->pen);
    const std::string_view terminator = oscReplyTerminator(terminal);
    std::int32_t cells = 0;
    std::uint8_t answer = 0;
    if (TextMeasureClient* client = terminal.textMeasureClient.get())
        answer = client->proportionalQuery(terminal, codePoints, style, request.id, terminator);
    // With answer 1 nothing is sent from here. Answer 2 counts plain character widths, and any
    // other value measures the run.
    if (answer == 1)
        return;
    if (answer == 2)
        cells = std::clamp(characterWidthSum(terminal, codePoints), 1, cellLimit);
    else
        cells = TextSizing::proportionalRunCells(terminal, codePoints, style);
    char reply[48];
    // For id 7 and 12 cells the reply is ESC, "]66;i=7:c=12" and the terminator. The terminator is
    // a view, so its length is passed along instead of relying on a closing zero.
    const int length = std::snprintf(reply, sizeof reply, "\x1b]66;i=%u:c=%d%.*s", static_cast<unsigned>(request.id),
                                     cells, static_cast<int>(terminator.size()), terminator.data());
    if (length > 0)
        respond(terminal, Capability::reportTextMeasurement,
                std::span<const char>(reply, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof reply - 1)));
}

void proportionalRequest(Terminal& terminal, std::span<const std::uint32_t> codePoints, const Request& request)
{
    // Handled before the check of the setting below, so a query never prints its text, even with
    // proportional text off.
    if (request.query) {
        answerQuery(terminal, codePoints, request);
        return;
    }
    if (!terminal.proportionalTextEnabled) {
        printPlainly(terminal, codePoints);
        return;
    }
    TextSizeSpec spec = specOf(request);
    // The run keeps its proportional face at normal size when only scaling is off.
    if (!terminal.scaledTextEnabled)
        spec.scale = 1;
    const VT::ProportionalRunPlacement placement = VT::fitProportionalRun(terminal, spec);
    if (!placement.found) {
        printPlainly(terminal, codePoints);
        return;
    }
    // The fit is known before a slot is interned, so a run with no room uses none. Slot 0 means
    // that none was available; the run is then set in the grid's face at the place already found.
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, spec);
    if (slot != 0 && VT::placeProportionalRun(terminal, codePoints, spec, slot))
        return;
    VT::setProportionalRunInGridFace(terminal, codePoints, spec, placement);
}

// Tells whether a cluster is shown as an emoji two columns wide although its first character may
// be narrow. U+FE0F asks for emoji presentation and U+20E3 draws a keycap: "1" U+FE0F U+20E3 is
// widened, "1" U+FE0F is not.
bool emojiWidened(std::span<const std::uint32_t> cluster)
{
    const std::uint32_t first = cluster.front();
    // Keeps the property lookup within the range of Unicode.
    if (first > 0x10FFFF)
        return false;
    const bool pictographic = (Unicode::unicodePropsOf(first) & extendedPictographic) != 0;
    const bool keycap = Unicode::isKeycapBase(first);
    const auto holds = [&](std::uint32_t codePoint) {
        return std::find(cluster.begin(), cluster.end(), codePoint) != cluster.end();
    };
    if (pictographic)
        return holds(0xFE0F) || (keycap && holds(0x20E3));
    return keycap && holds(0x20E3);
}

void sizedCluster(Terminal& terminal, std::span<const std::uint32_t> cluster, const Request& request)
{
    TextSizeSpec spec = specOf(request);
    // Width 0 means that the text decides. A cluster starting with a zero-width character has
    // nothing to put in a box and is printed plainly.
    if (spec.width == 0) {
        int width = characterWidth(terminal, cluster.front());
        if (width == 0) {
            printPlainly(terminal, cluster);
            return;
        }
        if (emojiWidened(cluster))
            width = 2;
        spec.width = static_cast<std::uint8_t>(width);
    }
    // A box larger than the screen is dropped without printing. Scale 3 and width 2 need 3 rows
    // and 6 columns.
    if (terminal.rows < spec.scale || spec.scale * spec.width > terminal.columns)
        return;
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, spec);
    if (slot == 0) {
        printPlainly(terminal, cluster);
        return;
    }
    // On the status line the size goes through the pen and the normal printing path instead of
    // block placement. The pen is restored afterwards, or the text that follows would keep the
    // size slot.
    if (terminal.statusLineActive) {
        Pen& pen = terminal.activeScreen()->pen;
        const Pen saved = pen;
        PenFields::textSizeSlot.set(pen.sizing, slot);
        PenFields::blockRow.set(pen.face, 0);
        printPlainly(terminal, cluster);
        pen = saved;
        return;
    }
    if (!VT::placeSizedCluster(terminal, cluster, spec, slot))
        printPlainly(terminal, cluster);
}

// Handles several clusters that share one explicit width, marked by textRun. The size check
// matches that of sizedCluster, but the status line gets such a run as plain text.
void sizedRun(Terminal& terminal, std::span<const std::uint32_t> text, const Request& request)
{
    TextSizeSpec spec = specOf(request);
    spec.textRun = 1;
    if (terminal.rows < spec.scale || spec.width * spec.scale > terminal.columns)
        return;
    if (terminal.statusLineActive) {
        printPlainly(terminal, text);
        return;
    }
    const std::uint32_t slot = Screen::internTextSizeSpec(terminal, spec);
    if (slot == 0 || !VT::placeSizedTextRun(terminal, text, spec, slot))
        printPlainly(terminal, text);
}

// Where each grapheme cluster of the text ends.
std::vector<std::size_t> clusterEnds(std::span<const std::uint32_t> text)
{
    // The ends are exclusive and the last one equals the text length: "e" U+0301 "x" gives 2 and
    // 3. An empty text gives no ends.
    std::vector<std::size_t> ends;
    Unicode::GraphemeState state;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0) {
            Unicode::graphemeStateReset(state, text[0]);
        } else if (!Unicode::graphemeExtends(state, text[i - 1], text[i])) {
            ends.push_back(i);
        }
    }
    if (!text.empty())
        ends.push_back(text.size());
    return ends;
}

void scaledRequest(Terminal& terminal, std::span<const std::uint32_t> text, const Request& request)
{
    // Scale 1 without a width or a fraction changes nothing, so the text needs no box. Testing the
    // denominator is enough, because parseRequest refuses a numerator without one.
    if (!terminal.scaledTextEnabled || (request.scale == 1 && request.width == 0 && request.denominator == 0)) {
        printPlainly(terminal, text);
        return;
    }
    const std::vector<std::size_t> ends = clusterEnds(text);
    // An explicit width with several clusters makes one shared run. In all other cases each
    // cluster gets its own box, so "ab" at scale 2 becomes two boxes of 2 columns.
    if (request.width > 0 && ends.size() > 1) {
        sizedRun(terminal, text, request);
        return;
    }
    std::size_t start = 0;
    for (std::size_t end : ends) {
        sizedCluster(terminal, text.subspan(start, end - start), request);
        start = end;
    }
}

} // namespace

namespace TextSizing {

// Reads "key=digits" items separated by colons and refuses the whole request at the first bad one.
// Empty metadata is valid and gives the defaults, but a trailing colon leaves an empty item and is
// refused.
std::optional<Request> parseRequest(std::string_view metadata)
{
    Request request;
    if (metadata.empty())
        return request;
    std::uint32_t seen = 0;
    while (true) {
        const std::size_t colon = metadata.find(':');
        const std::string_view item = metadata.substr(0, colon);
        if (item.size() < 3 || item[1] != '=')
            return std::nullopt;
        const auto rule = std::find_if(std::begin(keyRules), std::end(keyRules),
                                       [&](const KeyRule& r) { return r.key == item[0]; });
        if (rule == std::end(keyRules))
            return std::nullopt;
        const std::string_view digits = item.substr(2);
        if (digits.size() > static_cast<std::size_t>(rule->digits)
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int value = 0;
        for (char c : digits)
            value = value * 10 + (c - '0');
        // One bit per letter records which keys were given and refuses a repeated one. The shift
        // stays within 32 bits because the key has matched a rule and is a lowercase letter.
        const std::uint32_t bit = 1u << (item[0] - 'a');
        if (value < rule->lowest || value > rule->highest || (seen & bit))
            return std::nullopt;
        seen |= bit;
        setField(request, item[0], value);
        if (colon == std::string_view::npos)
            break;
        metadata.remove_prefix(colon + 1);
    }
    const auto given = [&](char key) { return (seen & (1u << (key - 'a'))) != 0; };
    // The fraction must be below one: n=1:d=2 passes, n=2:d=2 does not.
    if (request.numerator != 0 && (request.denominator == 0 || request.numerator >= request.denominator))
        return std::nullopt;
    if (request.horizontal == 3 && !request.proportional)
        return std::nullopt;
    if (request.proportional) {
        // Tests whether the keys were present, not their values, so even w=0 is refused beside
        // p=1. A run to be printed must say how many cells it takes; a query asks for just that,
        // so its count is reset.
        if (given('w') || given('n') || given('d') || given('v') || (!request.query && !given('c')))
            return std::nullopt;
        if (request.query)
            request.cells = 0;
    } else if (given('c') || given('i') || given('q')) {
        return std::nullopt;
    }
    return request;
}

// Bit 0 is bold, bit 1 is italic and the weight starts at bit 32. The low two bits thus number the
// four faces that measureProportionalFaces walks through.
ProportionalRunStyle runStyleOf(const Pen& pen)
{
    ProportionalRunStyle style = 0;
    if (pen.flags.contains(VT::Attribute::bold))
        style |= 1;
    if (pen.flags.contains(VT::Attribute::italic) || PenFields::font.get(pen.face) == 2)
        style |= 2;
    style |= static_cast<ProportionalRunStyle>(PenFields::weight.get(pen.sizing)) << 32;
    return style;
}

// Tries three sources in turn: the client's own count, the natural width of a layout, and the sum
// of character widths. The result lies between 1 and 1024, even for text without width.
std::int32_t proportionalRunCells(Terminal& terminal, std::span<const std::uint32_t> codePoints,
                                  ProportionalRunStyle style)
{
    if (TextMeasureClient* client = terminal.textMeasureClient.get()) {
        const std::int32_t answered = client->proportionalRunCells(codePoints, style);
        if (answered > 0)
            return std::min(answered, cellLimit);
    }
    std::int32_t cells = 0;
    const MeasuredLayout measured = layoutThroughMeasurer(terminal, codePoints, style, 0, 0);
    if (measured.layout.placementCount > 0 && measured.cellWidth > 0) {
        // The small subtraction keeps rounding noise from costing a cell: with cells of 10 pixels,
        // 30.000001 needs 3 cells, while 25 also needs 3. The limit is applied before the cast, so
        // a huge width cannot overflow it.
        const double needed = std::ceil(measured.layout.naturalWidth / measured.cellWidth - 0.000001);
        if (needed > 0)
            cells = static_cast<std::int32_t>(std::min(needed, static_cast<double>(cellLimit)));
    }
    if (cells <= 0)
        cells = characterWidthSum(terminal, codePoints);
    return std::clamp(cells, 1, cellLimit);
}

bool mayOfferFaceFacts(const Terminal& terminal)
{
    return terminal.proportionalTextEnabled;
}

// Checks that the facts are plausible before use. Advances are in 64ths of a pixel, so a cell may
// be 1 to 1024 pixels wide. No glyph may exceed eight cells, which is 8 * cellAdvance here and 128
// in sixteenths of a cell.
bool isAdoptable(const ProportionalFaceFacts& facts)
{
    if (facts.cellAdvance < 64 || facts.cellAdvance > 65536)
        return false;
    const std::uint64_t largest = 8ull * facts.cellAdvance;
    for (std::size_t face = 0; face < 4; ++face) {
        if (facts.meanLetterAdvance[face] < 1 || facts.meanLetterAdvance[face] > largest)
            return false;
        if (std::any_of(facts.advances[face].begin(), facts.advances[face].end(),
                        [&](std::uint16_t a) { return a > largest; }))
            return false;
        if (std::any_of(facts.variantCellSixteenths[face].begin(), facts.variantCellSixteenths[face].end(),
                        [](std::uint8_t w) { return w > 128; }))
            return false;
    }
    return true;
}

// Fills the facts by shaping every covered code point alone in four faces and eight weights. They
// are reset first and may be partly filled when the result is false, so they count only on
// success.
bool measureProportionalFaces(TextMeasureClient& client, ProportionalFaceFacts& facts)
{
    facts = ProportionalFaceFacts {};
    std::array<ProportionalShapedGlyph, 8> glyphs;
    // Shaping one letter shows early whether the client can shape at all, before the long loop
    // starts.
    const std::uint32_t probe = 'a';
    if (client.shapeProportionalRun(std::span(&probe, 1), 0, glyphs) <= 0)
        return false;
    // The cell is rounded down and glyph advances are rounded up, so a glyph is not taken to be
    // narrower than it is.
    const double cellAdvance = std::floor(client.proportionalCellAdvanceInPixels() * 64.0 + 0.000000001);
    if (!(cellAdvance >= 64 && cellAdvance <= 65536))
        return false;
    facts.cellAdvance = static_cast<std::uint32_t>(cellAdvance);
    for (std::size_t face = 0; face < 4; ++face) {
        std::uint64_t letterSum = 0;
        for (std::size_t index = 0; index < coveredCodePoints; ++index) {
            // The table joins two ranges: indices 0 to 559 are U+0020 to U+024F, and index 560
            // continues at U+0300.
            const std::uint32_t codePoint = index < 560 ? static_cast<std::uint32_t>(index + 32)
                                                        : static_cast<std::uint32_t>(index + 208);
            for (std::uint64_t weight = 0; weight < 8; ++weight) {
                const ProportionalRunStyle style = face | weight << 32;
                const std::int32_t count = client.shapeProportionalRun(std::span(&codePoint, 1), style, glyphs);
                double sum = 0;
                // The count is cut to the array's size. A negative count skips the loop and leaves
                // an advance of 0.
                for (std::int32_t g = 0; g < std::min<std::int32_t>(count, 8); ++g)
                    sum += glyphs[static_cast<std::size_t>(g)].advance;
                const double advance = std::ceil(std::max(sum, 0.0) * 64.0 - 0.000000001);
                if (advance > 65535)
                    return false;
                const auto a = static_cast<std::uint32_t>(advance);
                // Weight 0 keeps the exact advance. The other seven weights share one entry, which
                // holds the widest of them.
                if (weight == 0) {
                    facts.advances[face][index] = static_cast<std::uint16_t>(a);
                    if ((codePoint >= 'A' && codePoint <= 'Z') || (codePoint >= 'a' && codePoint <= 'z'))
                        letterSum += a;
                    continue;
                }
                // Rounded up: an advance of 700 in a cell of 640 is 17.5 sixteenths and is stored
                // as 18.
                const std::uint32_t sixteenths = (a * 16 + facts.cellAdvance - 1) / facts.cellAdvance;
                if (sixteenths > 128)
                    return false;
                facts.variantCellSixteenths[face][index] =
                    std::max(facts.variantCellSixteenths[face][index], static_cast<std::uint8_t>(sixteenths));
            }
        }
        // The mean over the 52 letters A to Z and a to z, rounded up. It is 1 when they have no
        // width, because isAdoptable refuses 0.
        facts.meanLetterAdvance[face] = letterSum == 0 ? 1 : static_cast<std::uint16_t>((letterSum + 51) / 52);
    }
    return isAdoptable(facts);
}

// Needs at least one owner entry per code point. On false neither the owners nor textCells are
// written; textCells may be null.
bool proportionalRunCellOwners(const Terminal& terminal, std::span<const std::uint32_t> codePoints, std::int32_t cells,
                               std::uint8_t horizontal, ProportionalRunStyle style, std::span<std::uint16_t> owners,
                               std::int32_t* textCells)
{
    if (cells < 1 || owners.size() < codePoints.size())
        return false;
    const MeasuredLayout measured = layoutThroughMeasurer(terminal, codePoints, style, cells, horizontal);
    if (measured.layout.placementCount <= 0 || !(measured.cellWidth > 0))
        return false;
    Rendering::proportionalRunCellOwners(measured.placements, measured.layout, static_cast<int>(codePoints.size()),
                                         cells, measured.cellWidth, owners);
    if (textCells)
        *textCells = Rendering::proportionalRunTextCells(measured.layout, cells, measured.cellWidth);
    return true;
}

std::int32_t proportionalRunCodePointUnder(Terminal& terminal, std::span<const std::uint32_t> codePoints,
                                           std::int32_t cells, std::uint8_t horizontal, ProportionalRunStyle style,
                                           double position)
{
    if (codePoints.empty() || cells < 1)
        return -1;
    const MeasuredLayout measured = layoutThroughMeasurer(terminal, codePoints, style, cells, horizontal);
    if (measured.layout.placementCount <= 0 || !(measured.cellWidth > 0))
        return -1;
    // The position comes in cells and the layout is in pixels: 2.5 cells of 8 pixels is 20.
    return Rendering::proportionalRunCodePointAt(measured.placements, measured.layout,
                                                 static_cast<int>(codePoints.size()), position * measured.cellWidth);
}

// Widens the code point found to its whole grapheme cluster, as the half-open range from first to
// end. For "e" U+0301 "x", index 1 gives 0 and 2. On false both outputs keep their values.
bool proportionalRunLetterUnder(Terminal& terminal, std::span<const std::uint32_t> codePoints, std::int32_t cells,
                                std::uint8_t horizontal, ProportionalRunStyle style, double position,
                                std::int32_t& first, std::int32_t& end)
{
    const std::int32_t index = proportionalRunCodePointUnder(terminal, codePoints, cells, horizontal, style, position);
    if (index < 0 || index >= static_cast<std::int32_t>(codePoints.size()))
        return false;
    std::size_t start = 0;
    for (std::size_t clusterEnd : clusterEnds(codePoints)) {
        if (static_cast<std::size_t>(index) < clusterEnd) {
            first = static_cast<std::int32_t>(start);
            end = static_cast<std::int32_t>(clusterEnd);
            return true;
        }
        start = clusterEnd;
    }
    return false;
}

} // namespace TextSizing

void handleOSC66(Terminal& terminal, std::string_view text)
{
    // The first semicolon ends the metadata, so the text may contain more of them. Text over the
    // limit is dropped whole, not cut.
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos || text.size() - semicolon - 1 > textLimit)
        return;
    const std::optional<Request> request = TextSizing::parseRequest(text.substr(0, semicolon));
    // A request with bad metadata prints nothing: its text is not shown plainly either.
    if (!request)
        return;
    const std::vector<std::uint32_t> codePoints = decodeText(text.substr(semicolon + 1));
    if (codePoints.empty())
        return;
    if (request->proportional)
        proportionalRequest(terminal, codePoints, *request);
    else
        scaledRequest(terminal, codePoints, *request);
}

void oscH_textSizing(Terminal& terminal, std::string_view text)
{
    handleOSC66(terminal, text);
}

} // namespace Halcyrune::OSC
