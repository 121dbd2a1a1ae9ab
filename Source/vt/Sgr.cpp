/*
 * Applies the attributes and colours of CSI m to the active screen's pen and keeps the colour
 * settings of DECAC and DECATC. csiH_sgr first takes back colours borrowed from the normal-text
 * pair, then apply picks one of three routes: applyCommonShape for frequent lists,
 * applySemicolonList for lists without colons, applyParameters for the rest. The routes must give
 * the same pen for the same list, so a change to one has to be matched in the others. Attributes
 * go through applyOne or its short form applyDigitAttribute, colours through setColor. Last,
 * applyNormalTextColors fills in colours still at default.
 */
#include "vt/Sgr.h"

#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "vt/Dispatch.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyrune::SGR {

using VT::Attribute;

namespace {

enum class ColorTarget : std::uint8_t {
    foreground,
    background,
    underline,
};

// Every colour SGR sets goes through here: a palette or default colour clears its direct-colour
// triple, so pens that draw alike are equal byte for byte (see Pen).
void setColor(Pen& pen, ColorTarget target, std::int32_t code)
{
    const auto value = static_cast<std::uint16_t>(code);
    switch (target) {
    case ColorTarget::foreground: pen.foreground = value; break;
    case ColorTarget::background: pen.background = value; break;
    // The underline colour shares its word with other fields, the two normal-text marks among
    // them, so it is set through its field accessor.
    case ColorTarget::underline: PenFields::underlineColor.set(pen.underline, value); break;
    }
    // A direct colour keeps its triple here; setDirectColor writes the new one right after this
    // call.
    if (value == directColor)
        return;
    switch (target) {
    case ColorTarget::foreground: pen.foregroundRGB = {}; break;
    case ColorTarget::background: pen.backgroundRGB = {}; break;
    case ColorTarget::underline: pen.underlineRGB = {}; break;
    }
}

// Out-of-range components leave the colour as it was: xterm never clamps them.
void setDirectColor(Pen& pen, ColorTarget target, const std::int32_t* components)
{
    // One bad component rejects the whole colour before setColor could mark the pen as direct:
    // 38;2;300;0;0 changes nothing.
    if (components[0] > 255 || components[1] > 255 || components[2] > 255)
        return;
    const RGB rgb {static_cast<std::uint8_t>(components[0]), static_cast<std::uint8_t>(components[1]),
                   static_cast<std::uint8_t>(components[2])};
    setColor(pen, target, directColor);
    switch (target) {
    case ColorTarget::foreground: pen.foregroundRGB = rgb; break;
    case ColorTarget::background: pen.backgroundRGB = rgb; break;
    case ColorTarget::underline: pen.underlineRGB = rgb; break;
    }
}

void setPaletteColor(Pen& pen, ColorTarget target, std::int32_t index)
{
    // An index of 256 would read as the default colour, so larger values are ignored and the old
    // colour stays.
    if (index <= 255)
        setColor(pen, target, index);
}

// 38, 48 and 58 at index i: 5 picks a palette index, 2 a direct colour, in the colon form (with an
// optional colour-space slot before the components) or the semicolon form. Returns the last index
// the colour took.
int applyExtendedColor(Pen& pen, ColorTarget target, const std::int32_t* parameters, const std::uint8_t* subParameter,
                       int count, int i)
{
    if (i + 1 >= count)
        return i;
    const std::int32_t selector = parameters[i + 1];
    // A colon after the introducer means the whole run of colon values belongs to this colour, and
    // all of it is consumed even when it is too short or its selector is unknown.
    if (subParameter[i + 1]) {
        int end = i + 1;
        while (end + 1 < count && subParameter[end + 1])
            ++end;
        // Five values have no colour-space slot, six or more do: 38:2:10:20:30 has length 5 and
        // its components start at i + 2, while 38:2::10:20:30 has length 6 and they start at i +
        // 3.
        const int length = end - i + 1;
        if (selector == 5 && length > 2)
            setPaletteColor(pen, target, parameters[i + 2]);
        else if (selector == 2 && length > 4)
            setDirectColor(pen, target, parameters + (length == 5 ? i + 2 : i + 3));
        return end;
    }
    // In the semicolon form the operands are consumed even when some are missing, so they are not
    // taken for attributes: in 38;2;1;4 the 1 and 4 do not turn on bold and underline. An unknown
    // selector is consumed alone.
    int last = i + 1;
    if (selector == 5) {
        if (i + 2 < count)
            setPaletteColor(pen, target, parameters[i + 2]);
        last = i + 2;
    } else if (selector == 2) {
        if (i + 4 < count)
            setDirectColor(pen, target, parameters + i + 2);
        last = i + 4;
    }
    // Caps the result for a cut-off list: 38;2;1;4 gives 4, brought back to index 3.
    return std::min(last, count - 1);
}

void setFlag(Pen& pen, Attribute attribute, bool on)
{
    pen.flags.set(attribute, on);
}

void setUnderline(Pen& pen, unsigned style)
{
    // Style and flag change together, so style 0 also clears the flag.
    PenFields::underlineStyle.set(pen.decoration, style);
    setFlag(pen, Attribute::underline, style != 0);
}

// One parameter; sub is the colon sub-parameter that follows it, when there is one.
void applyOne(Pen& pen, std::int32_t value, const std::int32_t* sub)
{
    switch (value) {
    case 0: resetPen(pen); break;
    case 1:
        // 1:n stores a weight of at most 7 and leaves the bold flag alone; plain 1 sets the flag
        // and leaves the weight alone.
        if (sub)
            PenFields::weight.set(pen.sizing, static_cast<unsigned>(std::min(*sub, 7)));
        else
            setFlag(pen, Attribute::bold, true);
        break;
    case 2: setFlag(pen, Attribute::faint, true); break;
    case 3: setFlag(pen, Attribute::italic, true); break;
    // 4:0 turns the underline off, 4:1 to 4:5 pick a style, and 4:6 or more falls back to style 1.
    case 4: setUnderline(pen, sub ? (*sub >= 6 ? 1u : static_cast<unsigned>(*sub)) : 1u); break;
    case 5:
    case 6:
        setFlag(pen, Attribute::blink, true);
        // 5 and 6 share the blink flag and differ in this field, so 5 after 6 has to clear it.
        PenFields::rapidBlink.set(pen.sizing, value == 6);
        break;
    case 7: setFlag(pen, Attribute::inverse, true); break;
    case 8: setFlag(pen, Attribute::conceal, true); break;
    case 9: setFlag(pen, Attribute::strike, true); break;
    case 10: PenFields::font.set(pen.face, 0); break;
    case 20: PenFields::font.set(pen.face, 2); break;
    case 21: setUnderline(pen, 2); break;
    case 22:
        setFlag(pen, Attribute::bold, false);
        setFlag(pen, Attribute::faint, false);
        // Ends a weight set by 1:n along with the bold and faint flags.
        PenFields::weight.set(pen.sizing, 0);
        break;
    case 23:
        setFlag(pen, Attribute::italic, false);
        // 23 also ends font 2, the one chosen by 20; another font is kept.
        if (PenFields::font.get(pen.face) == 2)
            PenFields::font.set(pen.face, 0);
        break;
    case 24: setUnderline(pen, 0); break;
    case 25:
        setFlag(pen, Attribute::blink, false);
        PenFields::rapidBlink.set(pen.sizing, 0);
        break;
    case 26: PenFields::proportional.set(pen.face, 1); break;
    case 27: setFlag(pen, Attribute::inverse, false); break;
    case 28: setFlag(pen, Attribute::conceal, false); break;
    case 29: setFlag(pen, Attribute::strike, false); break;
    case 39: setColor(pen, ColorTarget::foreground, defaultColor); break;
    case 49: setColor(pen, ColorTarget::background, defaultColor); break;
    case 50: PenFields::proportional.set(pen.face, 0); break;
    case 51: setFlag(pen, Attribute::framed, true); break;
    case 52: setFlag(pen, Attribute::encircled, true); break;
    case 53: setFlag(pen, Attribute::overline, true); break;
    case 54:
        setFlag(pen, Attribute::framed, false);
        setFlag(pen, Attribute::encircled, false);
        break;
    case 55: setFlag(pen, Attribute::overline, false); break;
    case 59: setColor(pen, ColorTarget::underline, defaultColor); break;
    case 65: PenFields::ideogram.set(pen.decoration, 0); break;
    case 73:
        // Superscript and subscript exclude each other, so setting one clears the other.
        PenFields::superscript.set(pen.decoration, 1);
        PenFields::subscript.set(pen.decoration, 0);
        break;
    case 74:
        PenFields::superscript.set(pen.decoration, 0);
        PenFields::subscript.set(pen.decoration, 1);
        break;
    case 75:
        PenFields::superscript.set(pen.decoration, 0);
        PenFields::subscript.set(pen.decoration, 0);
        break;
    case 76: {
        // 76:1 sets both flags, 76:2 the override alone, and a bare 76 or another value clears
        // both.
        const std::int32_t presentation = sub ? *sub : 0;
        setFlag(pen, Attribute::presentationOverride, presentation == 1 || presentation == 2);
        setFlag(pen, Attribute::emojiPresentation, presentation == 1);
        break;
    }
    default:
        // Ranges become stored codes: 11 to 19 all select font 1, 60 to 64 give ideogram 1 to 5,
        // and 90 to 97 continue the palette at 8, so 91 stores 9.
        if (value >= 11 && value <= 19)
            PenFields::font.set(pen.face, 1);
        else if (value >= 30 && value <= 37)
            setColor(pen, ColorTarget::foreground, value - 30);
        else if (value >= 40 && value <= 47)
            setColor(pen, ColorTarget::background, value - 40);
        else if (value >= 60 && value <= 64)
            PenFields::ideogram.set(pen.decoration, static_cast<unsigned>(value - 59));
        else if (value >= 90 && value <= 97)
            setColor(pen, ColorTarget::foreground, value - 90 + 8);
        else if (value >= 100 && value <= 107)
            setColor(pen, ColorTarget::background, value - 100 + 8);
        break;
    }
}

// The flag each one-digit attribute sets and nothing else; 0 where applyOne does more (0 resets,
// 4 and 5 set a style too) or where 6 is not taken by the common shapes.
constexpr Attribute lonePlainFlag[10] = {Attribute {},    Attribute::bold,    Attribute::faint,
                                         Attribute::italic, Attribute {},      Attribute {},
                                         Attribute {},    Attribute::inverse, Attribute::conceal,
                                         Attribute::strike};

// applyOne of an attribute of one digit, without the call and the full switch for the common ones.
inline void applyDigitAttribute(Pen& pen, std::int32_t attribute)
{
    // The attribute indexes a ten-entry table, so callers must have ruled out values above 9. A 0
    // or 5 has no flag here and takes the applyOne path.
    if (const Attribute flag = lonePlainFlag[attribute]; flag != Attribute {})
        pen.flags.insert(flag);
    else if (attribute == 4)
        setUnderline(pen, 1);
    else
        applyOne(pen, attribute, nullptr);
}

bool isColorIntroducer(std::int32_t value)
{
    return value == 38 || value == 48;
}

ColorTarget targetOf(std::int32_t introducer)
{
    return introducer == 38 ? ColorTarget::foreground : ColorTarget::background;
}

// 38;5;n or 48;5;n at index i, one separator kind inside.
bool isPaletteGroup(const std::int32_t* parameters, const std::uint8_t* subParameter, int i)
{
    // Reads up to i + 2, so the caller must know the list is that long. Equal separator flags
    // accept 38;5;n and 38:5:n and refuse a mix such as 38;5:n.
    return isColorIntroducer(parameters[i]) && parameters[i + 1] == 5 && subParameter[i + 1] == subParameter[i + 2]
        && parameters[i + 2] <= 255;
}

// Eight flags a word, then the few left.
bool anySubParameter(const std::uint8_t* subParameter, int count)
{
    std::uint64_t any = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        // memcpy reads eight bytes at any alignment. A count of 20 takes two words and then four
        // single flags.
        std::memcpy(&word, subParameter + i, sizeof word);
        any |= word;
    }
    for (; i < count; ++i)
        any |= subParameter[i];
    return any != 0;
}

// Attributes of one digit, then 38;5;n and 48;5;m in either order, with no colon anywhere: the
// values alone decide, and each colour goes straight to its own field.
bool applyPlainTwoPaletteColours(Pen& pen, const std::int32_t* parameters, int start)
{
    // Everything is tested before the pen changes, because a refusal sends the same list through
    // another route from its start.
    for (int i = 0; i < start; ++i) {
        if (parameters[i] > 9 || parameters[i] == 6)
            return false;
    }
    const std::int32_t* colours = parameters + start;
    const bool foregroundFirst = colours[0] == 38;
    // For 1;48;5;17;38;5;208 start is 1 and the first introducer is 48, so colours[3] must be 38;
    // the foreground then comes from colours[5], 208, and the background from colours[2], 17. Two
    // colours for the same target are refused.
    if (colours[foregroundFirst ? 3 : 0] != 48 || (!foregroundFirst && colours[3] != 38))
        return false;
    if (colours[1] != 5 || colours[4] != 5 || colours[2] > 255 || colours[5] > 255)
        return false;
    // Attributes go first, since a 0 among them resets the pen and would wipe out the new colours.
    for (int i = 0; i < start; ++i)
        applyDigitAttribute(pen, parameters[i]);
    setColor(pen, ColorTarget::foreground, foregroundFirst ? colours[2] : colours[5]);
    setColor(pen, ColorTarget::background, foregroundFirst ? colours[5] : colours[2]);
    return true;
}

// The shapes most output uses, applied without the general loop; each leaves exactly what the loop
// would. False when the parameters have another shape.
bool applyCommonShape(Pen& pen, const std::int32_t* parameters, const std::uint8_t* subParameter, int count)
{
    // One parameter is one group, with no sub-parameter after it.
    if (count == 1) {
        // A lone introducer is no attribute; the later routes consume it without effect.
        if (isColorIntroducer(parameters[0]) || parameters[0] == 58)
            return false;
        applyOne(pen, parameters[0], nullptr);
        return true;
    }
    if (count == 3) {
        if (!isPaletteGroup(parameters, subParameter, 0))
            return false;
        setColor(pen, targetOf(parameters[0]), parameters[2]);
        return true;
    }
    if (count == 5) {
        if (!isColorIntroducer(parameters[0]) || parameters[1] != 2)
            return false;
        // All separators must match: 38;2;r;g;b and 38:2:r:g:b both place the components at index
        // 2, while a mix is left to the general loop.
        if (subParameter[2] != subParameter[1] || subParameter[3] != subParameter[1] || subParameter[4] != subParameter[1])
            return false;
        if (parameters[2] > 255 || parameters[3] > 255 || parameters[4] > 255)
            return false;
        setDirectColor(pen, targetOf(parameters[0]), parameters + 2);
        return true;
    }
    // Two palette colours after up to three attributes of one digit (1;3;4;38;5;n;48;5;m).
    if (count < 6 || count > 9)
        return false;
    const int start = count - 6;
    if (!anySubParameter(subParameter, count))
        return applyPlainTwoPaletteColours(pen, parameters, start);
    // A colon after an attribute is refused here: 4:3;38:5:1;48:5:2 has eight values and start 2,
    // and the flag on index 1 sends it to applyParameters, which reads the underline style.
    for (int i = 0; i < start; ++i) {
        const std::int32_t attribute = parameters[i];
        if (attribute > 9 || attribute == 6 || subParameter[i + 1])
            return false;
    }
    if (!isPaletteGroup(parameters, subParameter, start) || !isPaletteGroup(parameters, subParameter, start + 3))
        return false;
    // A colon before the second introducer would make it part of the first colour's group, not a
    // colour of its own.
    if (subParameter[start + 3] || parameters[start] == parameters[start + 3])
        return false;
    for (int i = 0; i < start; ++i)
        applyDigitAttribute(pen, parameters[i]);
    setColor(pen, targetOf(parameters[start]), parameters[start + 2]);
    setColor(pen, targetOf(parameters[start + 3]), parameters[start + 5]);
    return true;
}

} // namespace

void applyParameters(Pen& pen, const std::int32_t* parameters, const std::uint8_t* subParameter, int count)
{
    // An empty list acts as a single 0.
    if (count <= 0) {
        resetPen(pen);
        return;
    }
    for (int i = 0; i < count;) {
        // A parameter and the colon sub-parameters after it form one group; what a parameter does
        // not use of its group is skipped (3:1 is italic).
        int groupEnd = i;
        while (groupEnd + 1 < count && subParameter[groupEnd + 1])
            ++groupEnd;
        const std::int32_t value = parameters[i];
        int last = i;
        if (isColorIntroducer(value) || value == 58)
            last = applyExtendedColor(pen, value == 58 ? ColorTarget::underline : targetOf(value), parameters,
                                      subParameter, count, i);
        else
            applyOne(pen, value, groupEnd > i ? parameters + i + 1 : nullptr);
        // Takes the further of the two ends: 38;5;208 has a group of one value but the colour used
        // up index 2, while 4:3 ends its group at index 1 although last is still 0. The step is at
        // least one, so the loop ends.
        i = std::max(last, groupEnd) + 1;
    }
}

namespace {

// applyParameters for a list without colons, where every parameter is a group of its own: a cell's
// attributes and two colours (1;3;4;38;5;n;48;5;m) without the search for each group's end.
void applySemicolonList(Pen& pen, const std::int32_t* parameters, int count)
{
    // Needs a list without colons, which apply checks first. The added steps leave out the loop's
    // own increment: 38;5;208;1 moves i from 0 to 2, then to 3, where 1 sets bold. A cut-off
    // colour moves i to count or beyond and ends the loop.
    for (int i = 0; i < count; ++i) {
        const std::int32_t value = parameters[i];
        if (!isColorIntroducer(value) && value != 58) {
            applyOne(pen, value, nullptr);
            continue;
        }
        if (i + 1 >= count)
            return;
        const ColorTarget target = value == 58 ? ColorTarget::underline : targetOf(value);
        const std::int32_t selector = parameters[i + 1];
        if (selector == 5) {
            if (i + 2 < count)
                setPaletteColor(pen, target, parameters[i + 2]);
            i += 2;
        } else if (selector == 2) {
            if (i + 4 < count)
                setDirectColor(pen, target, parameters + i + 2);
            i += 4;
        } else {
            i += 1;
        }
    }
}

} // namespace

void apply(Terminal& terminal)
{
    Pen& pen = terminal.activeScreen()->pen;
    const VT::Parameters& parameters = terminal.parser.csiParameters;
    // Keeps the loops within maximumCSIParameters values, whatever count the parser holds.
    const int count = std::min(parameters.count, VT::maximumCSIParameters);
    if (applyCommonShape(pen, parameters.values, parameters.subParameterFlags, count))
        return;
    // An empty list goes to applyParameters, which resets the pen; applySemicolonList would do
    // nothing with it.
    if (count > 0 && !anySubParameter(parameters.subParameterFlags, count))
        applySemicolonList(pen, parameters.values, count);
    else
        applyParameters(pen, parameters.values, parameters.subParameterFlags, count);
}

void applyNormalTextColors(const Terminal& terminal, Pen& pen)
{
    const std::uint16_t foreground = terminal.normalTextColors[0];
    const std::uint16_t background = terminal.normalTextColors[1];
    if (foreground > 15 || background > 15)
        return;
    // The mark lets a later DECAC replace a colour taken from an earlier one: with normal
    // foreground 7 a default pen becomes 7 and marked, and a change to 2 turns it into 2. A 7
    // chosen through SGR has no mark and stays.
    if (pen.foreground == defaultColor || PenFields::foregroundIsNormalText.get(pen.underline)) {
        pen.foreground = foreground;
        PenFields::foregroundIsNormalText.set(pen.underline, 1);
    }
    if (pen.background == defaultColor || PenFields::backgroundIsNormalText.get(pen.underline)) {
        pen.background = background;
        PenFields::backgroundIsNormalText.set(pen.underline, 1);
    }
}

} // namespace Halcyrune::SGR

namespace Halcyrune::VT {

void csiH_sgr(Terminal& terminal, std::uint8_t)
{
    Pen& pen = terminal.activeScreen()->pen;
    // In this mode each SGR starts from a reset pen instead of adding to the current one.
    if (terminal.sgrReplacing)
        resetPen(pen);
    // Colours that came from the normal-text colours go back to the default first, so the
    // parameters see the pen the host believes it has.
    if (PenFields::foregroundIsNormalText.get(pen.underline)) {
        pen.foreground = defaultColor;
        PenFields::foregroundIsNormalText.set(pen.underline, 0);
    }
    if (PenFields::backgroundIsNormalText.get(pen.underline)) {
        pen.background = defaultColor;
        PenFields::backgroundIsNormalText.set(pen.underline, 0);
    }
    SGR::apply(terminal);
    // A colour the parameters left at default takes the normal colour again; one they set stays
    // unmarked.
    SGR::applyNormalTextColors(terminal, pen);
    if (terminal.scrollLaneActive || terminal.bandLaneActive)
        Screen::scrollLaneFlushIfBlankChanged(terminal);
}


void csiH_decac(Terminal& terminal, std::uint8_t)
{
    if (terminal.parser.csiParameters.count != 3)
        return;
    const std::int32_t item = terminal.parser.csiParameters.values[0];
    const std::uint16_t colors[2] = {static_cast<std::uint16_t>(terminal.parser.csiParameters.values[1]),
                                     static_cast<std::uint16_t>(terminal.parser.csiParameters.values[2])};
    // Tests the full values, as narrowing could bring a large one into range: 65537 would become
    // 1.
    if (terminal.parser.csiParameters.values[1] > 15 || terminal.parser.csiParameters.values[2] > 15)
        return;
    // The alternate pair is just stored here; pens and screen content are left as they are.
    if (item == 2) {
        terminal.alternateTextColors[0] = colors[0];
        terminal.alternateTextColors[1] = colors[1];
        return;
    }
    if (item != 1)
        return;
    // Stored before the pens are updated, because SGR::applyNormalTextColors reads the pair from
    // the terminal.
    terminal.normalTextColors[0] = colors[0];
    terminal.normalTextColors[1] = colors[1];
    Screen::applyNormalTextColors(terminal, colors);
    // Saved pens are updated too, so that restoring one does not bring back the earlier normal
    // colours.
    for (Screen::State& screen : terminal.screens) {
        SGR::applyNormalTextColors(terminal, screen.pen);
        SGR::applyNormalTextColors(terminal, screen.savedPen);
    }
}

void csiH_decatc(Terminal& terminal, std::uint8_t)
{
    if (terminal.parser.csiParameters.count != 3)
        return;
    const std::int32_t index = terminal.parser.csiParameters.values[0];
    const std::int32_t foreground = terminal.parser.csiParameters.values[1];
    const std::int32_t background = terminal.parser.csiParameters.values[2];
    // Keeps index inside the sixteen-entry table and the colours in the range putColors will
    // report.
    if (index > 15 || foreground > 15 || background > 15)
        return;
    // The table is allocated at the first valid assignment. When memory runs out the request is
    // dropped and the pointer stays null, which decrqssSettingReport allows for.
    if (!terminal.attributeColorTable) {
        terminal.attributeColorTable.reset(new (std::nothrow) AttributeColorTable);
        if (!terminal.attributeColorTable)
            return;
        // A new array holds indeterminate values; the fill marks all entries unset before one is
        // written.
        terminal.attributeColorTable->fill({defaultColor, defaultColor});
    }
    (*terminal.attributeColorTable)[static_cast<std::size_t>(index)] = {static_cast<std::uint16_t>(foreground),
                                                                        static_cast<std::uint16_t>(background)};
}

} // namespace Halcyrune::VT
