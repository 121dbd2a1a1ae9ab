/*
 * Turns a font sent as a device control string into the terminal's single SoftFont. dcsH_decdld
 * takes the collected payload, checks permission and cell size, reads the designation, and then
 * has startGlyph and paintGlyphs fill in the pixels. An existing font stays as it was until those
 * checks have passed. The loaded mark and a new serial are written last.
 */
#include "vt/DeviceControl.h"

#include "vt/Capabilities.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <atomic>
#include <new>
#include <string_view>

namespace Halcyrune::VT {

namespace {

// These three match the array sizes and the 16-bit rows in SoftFont, so raising one means widening
// the arrays there too.
constexpr int glyphCount = 96;
constexpr int widestCell = 16;
constexpr int tallestCell = 24;

bool fontsAllowed(const Terminal& terminal)
{
    // Without a policy every origin may load a font: it changes only how this terminal draws.
    return !terminal.capabilityPolicy.get()
        || decideCapability(terminal, Capability::changeFonts) == CapabilityDecision::allow;
}

// Clears the old pixels first, because a download that keeps the font may redefine a glyph, and
// painting only ever sets bits.
void startGlyph(SoftFont& font, int index)
{
    for (std::uint16_t& row : font.glyphs[index])
        row = 0;
    font.defined[index] = 1;
}

// The sixel-coded glyph data after the designation, painted from glyph index on.
void paintGlyphs(SoftFont& font, std::string_view data, int index)
{
    // Each data byte is a column of six pixels, lowest bit on top. In sixel row 2, bit 3 lands on
    // pixel row 2 * 6 + 3 = 15.
    int sixelRow = 0;
    int column = 0;
    for (const char byte : data) {
        if (byte == '/') {
            ++sixelRow;
            column = 0;
        } else if (byte == ';') {
            // Stops before index could reach 96, so glyphs past the end of the set are dropped.
            if (index >= glyphCount - 1)
                return;
            startGlyph(font, ++index);
            sixelRow = 0;
            column = 0;
        } else if (byte >= 0x3F && byte <= 0x7E) {
            const int bits = byte - 0x3F;
            for (int bit = 0; bit < 6; ++bit) {
                const int row = sixelRow * 6 + bit;
                // Pixels outside the cell are clipped here, which also keeps the shift below 16
                // and the row inside the array. The column still advances past the edge.
                if ((bits >> bit & 1) && column < font.cellWidth && row < font.cellHeight && index < glyphCount)
                    font.glyphs[index][row] = static_cast<std::uint16_t>(font.glyphs[index][row] | 1u << column);
            }
            ++column;
        }
    }
}

} // namespace

std::int32_t nextSoftFontSerial()
{
    // One counter serves all terminals, so two fonts do not share a serial. Relaxed order is
    // enough, since only the number itself matters.
    static std::atomic<std::int32_t> serial {0};
    std::int32_t next = serial.fetch_add(1, std::memory_order_relaxed) + 1;
    while (next <= 0) // after wrapping around: 0 must never be handed out
        next = serial.fetch_add(1, std::memory_order_relaxed) + 1;
    return next;
}

void dcsH_decdld(Terminal& terminal)
{
    const std::string_view text = terminal.strings.stringBuffer
        ? std::string_view(terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength))
        : std::string_view();
    // Dropped before any return below, so the payload is consumed even when refused; text keeps
    // its own length and still sees the bytes.
    terminal.strings.stringLength = 0;
    if (!fontsAllowed(terminal))
        return;
    const Parameters& parameters = terminal.parser.dcsParameters;
    const int width = parameters.omitted(3) || parameters.values[3] < 1 ? 8 : parameters.values[3];
    const int height = parameters.omitted(6) || parameters.values[6] < 1 ? 12 : parameters.values[6];
    if (width > widestCell || height > tallestCell)
        return;

    std::size_t at = 0;
    std::uint8_t intermediate = 0;
    // Any number of intermediates is accepted and the last one is kept.
    for (; at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F; ++at)
        intermediate = static_cast<std::uint8_t>(text[at]);
    if (at == text.size() || text[at] < 0x30 || text[at] > 0x7E)
        return;
    const auto final = static_cast<std::uint8_t>(text[at++]);

    if (!terminal.softFont)
        terminal.softFont.reset(new (std::nothrow) SoftFont);
    SoftFont* font = terminal.softFont.get();
    if (!font)
        return;
    // Glyphs survive only when parameter 2 is 1 and a font was loaded before; otherwise all 96
    // start out undefined.
    const bool keep = !parameters.omitted(2) && parameters.values[2] == 1 && font->loaded;
    if (!keep)
        *font = SoftFont {};
    const bool is96 = !parameters.omitted(7) && parameters.values[7] == 1;
    font->is96 = is96;
    font->cellWidth = static_cast<std::uint8_t>(width);
    font->cellHeight = static_cast<std::uint8_t>(height);
    font->intermediate = intermediate;
    font->final = final;

    // A 94-character set begins at glyph 1, leaving out the space at 0x20. An explicit 0 for the
    // first glyph counts as omitted.
    int first = is96 ? 0 : 1;
    if (!parameters.omitted(1) && parameters.values[1] >= 1)
        first = parameters.values[1];
    const std::string_view data = text.substr(at);
    if (!data.empty() && first < glyphCount) {
        // Marks the first glyph defined even if its data paints no pixel; with no data at all,
        // only the font's properties change.
        startGlyph(*font, first);
        paintGlyphs(*font, data, first);
    }
    font->loaded = 1;
    font->serial = nextSoftFontSerial();
}

} // namespace Halcyrune::VT
