/*
 * Turns a pen back into SGR parameter text and reports the rendition shared by a rectangle of
 * cells. writeParameters is the common writer: csiH_xtreportsgr gives it the pen that
 * commonRendition boils down from the cells, and the setting query for m gives it the active
 * screen's pen. Text goes into a ReplyBuilder in whole pieces, so an overflow drops a piece rather
 * than splitting a number, and both callers check the overflow flag before they send.
 */
#include "vt/Sgr.h"

#include "screen/RectangularAreas.h"
#include "vt/Dispatch.h"
#include "vt/RectangularAreas.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <charconv>
#include <string_view>

namespace Halcyrune::SGR {

using VT::Attribute;

namespace {

// One piece of SGR text, assembled before it goes into the builder whole.
struct Piece {
    // Room to spare: the longest piece built here, such as ;48:2::255:255:255, has 18 characters.
    char text[32];
    std::size_t length = 0;

    Piece& add(std::string_view part)
    {
        for (char c : part)
            if (length < sizeof text)
                text[length++] = c;
        return *this;
    }
    Piece& add(unsigned value)
    {
        const auto result = std::to_chars(text + length, text + sizeof text, value);
        length = static_cast<std::size_t>(result.ptr - text);
        return *this;
    }
    std::string_view view() const { return {text, length}; }
};

void putPiece(ReplyBuilder& builder, const Piece& piece)
{
    builder.put(piece.view());
}

// ;30-;37, ;90-;97, ;38:5:n or ;38:2::r:g:b (with 40, 100 and 48 for the background).
void putColor(ReplyBuilder& builder, std::uint16_t code, RGB rgb, unsigned base, unsigned brightBase)
{
    Piece piece;
    piece.add(";");
    // With base 30 and bright base 90, code 1 gives ;31, code 9 gives ;91 and code 208 gives
    // ;38:5:208. The default colour writes nothing, as the leading 0 of writeParameters already
    // selects it.
    if (code <= 7)
        piece.add(base + code);
    else if (code <= 15)
        piece.add(brightBase + code - 8);
    else if (code <= 255)
        piece.add(base + 8).add(":5:").add(code);
    else if (code == directColor)
        piece.add(base + 8).add(":2::").add(rgb.red).add(":").add(rgb.green).add(":").add(rgb.blue);
    else
        return;
    putPiece(builder, piece);
}

// The rendition every cell of the rectangle shares: attributes all of them have, and a colour
// only where every cell has the same one. The first cell's pen is the start.
Pen commonRendition(const Terminal& terminal, const Screen::RectArea& area)
{
    Pen common = defaultPen;
    unsigned firstStyle = 0;
    bool first = true;
    for (int row = area.top; row <= area.bottom; ++row)
        for (int column = area.left; column <= area.right; ++column) {
            // A position without a cell value counts as a default blank and takes part in the
            // comparison like the others.
            const Pen pen = terminal.grid->logicalCellValueAt(row, column).value_or(defaultBlankCell).pen;
            const unsigned style = PenFields::underlineStyle.get(pen.decoration);
            if (first) {
                common = pen;
                firstStyle = style;
                first = false;
                continue;
            }
            common.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(common.flags.raw() & pen.flags.raw()));
            // The stored style stays that of the first cell; with the flag gone writeParameters
            // ignores it.
            if (style != firstStyle)
                common.flags.remove(Attribute::underline);
            if (!PenFields::rapidBlink.get(pen.sizing))
                PenFields::rapidBlink.set(common.sizing, 0);
            // All direct colours have the same code, so their triples are compared as well. A
            // mismatch sets the default, and no later cell can bring the colour back, since a
            // colour that differs from the default ends there again.
            if (pen.foreground != common.foreground
                || (pen.foreground == directColor && !(pen.foregroundRGB == common.foregroundRGB)))
                common.foreground = defaultColor;
            if (pen.background != common.background
                || (pen.background == directColor && !(pen.backgroundRGB == common.backgroundRGB)))
                common.background = defaultColor;
        }
    return common;
}

} // namespace

void writeParameters(const Pen& pen, ReplyBuilder& builder)
{
    const auto has = [&pen](Attribute attribute) { return pen.flags.contains(attribute); };
    const unsigned style = PenFields::underlineStyle.get(pen.decoration);
    // The leading 0 makes the text complete by itself, whatever was set before: a bold pen with
    // foreground 1 gives 0;1;31.
    builder.put("0");
    if (has(Attribute::bold))
        builder.put(";1");
    // Styles 3 to 5 are written as 4:n and style 2 as 21 further down; other styles become a plain
    // 4.
    if (has(Attribute::underline) && style != 2) {
        Piece piece;
        piece.add(";4");
        if (style >= 3 && style <= 5)
            piece.add(":").add(style);
        putPiece(builder, piece);
    }
    if (has(Attribute::blink))
        builder.put(PenFields::rapidBlink.get(pen.sizing) ? ";6" : ";5");
    if (has(Attribute::inverse))
        builder.put(";7");
    if (has(Attribute::conceal))
        builder.put(";8");
    if (has(Attribute::faint))
        builder.put(";2");
    if (has(Attribute::italic))
        builder.put(";3");
    if (has(Attribute::strike))
        builder.put(";9");
    if (has(Attribute::underline) && style == 2)
        builder.put(";21");
    putColor(builder, pen.foreground, pen.foregroundRGB, 30, 90);
    putColor(builder, pen.background, pen.backgroundRGB, 40, 100);
}

} // namespace Halcyrune::SGR

namespace Halcyrune::VT {

void csiH_xtreportsgr(Terminal& terminal, std::uint8_t)
{
    Screen::RectArea area;
    // area is read just when decRectFromParameters succeeds; with no grid or no usable rectangle
    // the default pen is reported.
    const Pen common = terminal.grid && decRectFromParameters(terminal, 0, area) ? SGR::commonRendition(terminal, area)
                                                                                 : defaultPen;
    ReplyBuilder builder;
    builder.put("\x1b[");
    SGR::writeParameters(common, builder);
    builder.put("m");
    // Unlike dcsH_decrqss, which sends a refusal, this sends nothing when the text did not fit.
    if (!builder.overflow)
        respond(terminal, Capability::reportChecksum, builder.text());
}

} // namespace Halcyrune::VT
