#include "vt/Sgr.h"

#include "screen/ScreenState.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <charconv>
#include <new>
#include <string_view>

namespace Halcyrune::SGR {

using VT::Attribute;

namespace {

bool hasMaskBit(std::uint32_t mask, int bit)
{
    return (mask >> bit) & 1u;
}

void restoreFlag(Pen& pen, const Pen& saved, Attribute attribute)
{
    pen.flags.set(attribute, saved.flags.contains(attribute));
}

// The single and fancy underlines (every style but double) and the double underline are restored
// apart, as xterm keeps them apart: a saved one comes back, else a current one of that kind goes.
void restoreUnderline(Pen& pen, const Pen& saved, bool doubleKind)
{
    const auto isKind = [doubleKind](const Pen& p) {
        return p.flags.contains(Attribute::underline) && (PenFields::underlineStyle.get(p.decoration) == 2) == doubleKind;
    };
    if (isKind(saved)) {
        pen.flags.insert(Attribute::underline);
        PenFields::underlineStyle.set(pen.decoration, PenFields::underlineStyle.get(saved.decoration));
    } else if (isKind(pen)) {
        pen.flags.remove(Attribute::underline);
        PenFields::underlineStyle.set(pen.decoration, 0);
    }
}

void restore(Pen& pen, const VT::SGRStackSlot& slot)
{
    const Pen& saved = slot.pen;
    const std::uint32_t mask = slot.mask;
    if (hasMaskBit(mask, 0))
        restoreFlag(pen, saved, Attribute::bold);
    if (hasMaskBit(mask, 1))
        restoreFlag(pen, saved, Attribute::faint);
    if (hasMaskBit(mask, 2))
        restoreFlag(pen, saved, Attribute::italic);
    if (hasMaskBit(mask, 3))
        restoreUnderline(pen, saved, false);
    if (hasMaskBit(mask, 20))
        restoreUnderline(pen, saved, true);
    if (hasMaskBit(mask, 4)) {
        restoreFlag(pen, saved, Attribute::blink);
        PenFields::rapidBlink.set(pen.sizing, PenFields::rapidBlink.get(saved.sizing));
    }
    if (hasMaskBit(mask, 6))
        restoreFlag(pen, saved, Attribute::inverse);
    if (hasMaskBit(mask, 7))
        restoreFlag(pen, saved, Attribute::conceal);
    if (hasMaskBit(mask, 8))
        restoreFlag(pen, saved, Attribute::strike);
    if (mask & foregroundMaskBit) {
        pen.foreground = saved.foreground;
        pen.foregroundRGB = saved.foregroundRGB;
        PenFields::foregroundIsNormalText.set(pen.underline, PenFields::foregroundIsNormalText.get(saved.underline));
    }
    if (mask & backgroundMaskBit) {
        pen.background = saved.background;
        pen.backgroundRGB = saved.backgroundRGB;
        PenFields::backgroundIsNormalText.set(pen.underline, PenFields::backgroundIsNormalText.get(saved.underline));
    }
}

// One piece of SGR text, assembled before it goes into the builder whole.
struct Piece {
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

} // namespace

void push(Terminal& terminal, std::uint32_t mask)
{
    if (terminal.sgrStackDepth < VT::sgrStackSlots)
        terminal.sgrStack[terminal.sgrStackDepth] = {mask, terminal.activeScreen->pen};
    if (terminal.sgrStackDepth != 65535)
        ++terminal.sgrStackDepth;
}

void pop(Terminal& terminal)
{
    if (terminal.sgrStackDepth == 0)
        return;
    --terminal.sgrStackDepth;
    Pen& pen = terminal.activeScreen->pen;
    // Levels pushed past the last slot were never stored; popping them restores nothing.
    if (terminal.sgrStackDepth < VT::sgrStackSlots)
        restore(pen, terminal.sgrStack[terminal.sgrStackDepth]);
    applyNormalTextColors(terminal, pen);
}

void writeParameters(const Pen& pen, ReplyBuilder& builder)
{
    const auto has = [&pen](Attribute attribute) { return pen.flags.contains(attribute); };
    const unsigned style = PenFields::underlineStyle.get(pen.decoration);
    builder.put("0");
    if (has(Attribute::bold))
        builder.put(";1");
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

void csiH_xtpushsgr(Terminal& terminal, std::uint8_t)
{
    if (terminal.csiParameterCount == 0) {
        SGR::push(terminal, SGR::everyMaskBit);
        return;
    }
    std::uint32_t mask = 0;
    for (int i = 0; i < terminal.csiParameterCount && i < maximumCSIParameters; ++i) {
        const std::int32_t value = terminal.csiParameters[i];
        if (value == 10)
            mask |= SGR::foregroundMaskBit;
        else if (value == 11)
            mask |= SGR::backgroundMaskBit;
        else if (value >= 1 && value <= 31)
            mask |= 1u << (value - 1);
    }
    SGR::push(terminal, mask);
}

void csiH_xtpopsgr(Terminal& terminal, std::uint8_t)
{
    SGR::pop(terminal);
}

void csiH_decac(Terminal& terminal, std::uint8_t)
{
    if (terminal.csiParameterCount != 3)
        return;
    const std::int32_t item = terminal.csiParameters[0];
    const std::uint16_t colors[2] = {static_cast<std::uint16_t>(terminal.csiParameters[1]),
                                     static_cast<std::uint16_t>(terminal.csiParameters[2])};
    if (terminal.csiParameters[1] > 15 || terminal.csiParameters[2] > 15)
        return;
    if (item == 2) {
        terminal.alternateTextColors[0] = colors[0];
        terminal.alternateTextColors[1] = colors[1];
        return;
    }
    if (item != 1)
        return;
    terminal.normalTextColors[0] = colors[0];
    terminal.normalTextColors[1] = colors[1];
    Screen::applyNormalTextColors(terminal, colors);
    for (Screen::State& screen : terminal.screens) {
        SGR::applyNormalTextColors(terminal, screen.pen);
        SGR::applyNormalTextColors(terminal, screen.savedPen);
    }
}

void csiH_decatc(Terminal& terminal, std::uint8_t)
{
    if (terminal.csiParameterCount != 3)
        return;
    const std::int32_t index = terminal.csiParameters[0];
    const std::int32_t foreground = terminal.csiParameters[1];
    const std::int32_t background = terminal.csiParameters[2];
    if (index > 15 || foreground > 15 || background > 15)
        return;
    if (!terminal.attributeColorTable) {
        terminal.attributeColorTable.reset(new (std::nothrow) AttributeColorTable);
        if (!terminal.attributeColorTable)
            return;
        terminal.attributeColorTable->fill({defaultColor, defaultColor});
    }
    (*terminal.attributeColorTable)[static_cast<std::size_t>(index)] = {static_cast<std::uint16_t>(foreground),
                                                                        static_cast<std::uint16_t>(background)};
}

} // namespace Halcyrune::VT
