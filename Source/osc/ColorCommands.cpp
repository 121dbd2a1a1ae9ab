/*
 * Carries out the escape sequences with which programs query, set and reset the terminal's
 * colours. A command's text is split into fields; a query is answered from the colours in force
 * before any permission check, while a change first needs the changeColors capability. The live
 * values sit in terminal.palette and in colour and flag pairs on the Terminal, and resets take
 * palette values back from terminal.basePalette. The kitty commands and the short fixed palette
 * form end in the same setters and reset handlers as the numbered commands. Changes that need a
 * redraw go through notify, which also advances the palette generation.
 */
#include "osc/ColorCommands.h"

#include "codec/Base64.h"
#include "codec/Hex.h"
#include "osc/Characters.h"
#include "osc/ColorText.h"
#include "osc/Dispatch.h"
#include "platform/Context.h"
#include "vt/Capabilities.h"
#include "vt/Clients.h"
#include "vt/ColorStack.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::OSC {

namespace {

constexpr std::int32_t firstDynamicColor = 10;
constexpr std::int32_t lastDynamicColor = 19;
// OSC 4 accepts these indices beside the 256 palette entries and maps them to the special colours
// by subtracting 256, so index 258 is special colour 2.
constexpr std::int32_t firstSpecialIndex = 256;
constexpr std::int32_t lastSpecialIndex = 260;

std::string_view withoutLeadingBlanks(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return text.substr(at);
}

// The text up to the next ";", leaving the view after it (or empty).
std::string_view takeField(std::string_view& text)
{
    const std::size_t end = text.find(';');
    const std::string_view field = text.substr(0, end);
    // "a;" and "a" both leave an empty view, so a caller that must know whether another field
    // follows has to look for the ";" before calling.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return field;
}

// Only an outright allow counts; any other decision leaves the colours as they are.
bool allowedToSet(const Terminal& terminal)
{
    return decideCapability(terminal, Capability::changeColors) == CapabilityDecision::allow;
}

// Call this after the new value is stored. The generation advances even when there is no window to
// invalidate.
void notify(Terminal& terminal)
{
    ++terminal.paletteGeneration;
    if (WindowClient* window = terminal.windowClient.get())
        window->invalidate();
}

std::optional<PaletteRGB> parsedColor(std::string_view text)
{
    PaletteRGB color;
    // parseColorText returns 0 on success. On failure the partly filled colour is dropped, so
    // callers never store half a colour.
    if (parseColorText(text, color.red, color.green, color.blue) != 0)
        return std::nullopt;
    return color;
}

// ESC ] number [; index] ; rgb:rrrr/gggg/bbbb and the terminator of the request.
void colorReply(Terminal& terminal, std::int32_t number, std::int32_t index, const PaletteRGB& color)
{
    ReplyBuilder reply;
    reply.put("\x1b]");
    reply.putDecimal(number);
    // A negative index means the command has none: OSC 11 passes -1 and answers with its number
    // alone, while OSC 4 answers with number and index.
    if (index >= 0) {
        reply.put(";");
        reply.putDecimal(index);
    }
    reply.putColor(color.red, color.green, color.blue);
    reply.put(oscReplyTerminator(terminal));
    respond(terminal, Capability::reportColors, reply.text());
}

// "?" alone or followed by a blank.
bool isBlankEndedQuery(std::string_view colorText)
{
    return !colorText.empty() && colorText[0] == '?' && (colorText.size() == 1 || isBlank(colorText[1]));
}

// "?" alone or followed by ";".
bool isSemicolonEndedQuery(std::string_view colorText)
{
    return !colorText.empty() && colorText[0] == '?' && (colorText.size() == 1 || colorText[1] == ';');
}

void setIndexedColor(Terminal& terminal, std::int32_t index, const PaletteRGB& color)
{
    PaletteRGB& stored = terminal.palette.colors[index];
    std::uint8_t& flag = terminal.palette.indexFlags[index];
    // The tag counts as well as the colour: setting an index to the value it already has still
    // redraws when its tag was not directlySet. Both are compared before they are overwritten.
    const bool changed = !(stored == color) || flag != TermPalette::directlySet;
    stored = color;
    flag = TermPalette::directlySet;
    if (changed)
        notify(terminal);
}

void setSpecialColor(Terminal& terminal, std::int32_t special, const PaletteRGB& color)
{
    PaletteRGB& stored = terminal.palette.specialColors[special];
    const bool changed = !(stored == color);
    stored = color;
    terminal.palette.specialColorSet[special] = 1;
    if (changed)
        notify(terminal);
}

// A special colour that was never set has no value of its own to report, so a query gets the
// current default foreground.
PaletteRGB specialColorOrForeground(const Terminal& terminal, std::int32_t special)
{
    return terminal.palette.specialColorSet[special] ? terminal.palette.specialColors[special]
                                                      : terminal.palette.defaultForeground;
}

// OSC 10 and 11.
void applyDefaultColorField(Terminal& terminal, std::int32_t number, std::string_view field)
{
    // A reference into the live palette, so the assignment below changes the terminal directly.
    PaletteRGB& color = number == 10 ? terminal.palette.defaultForeground : terminal.palette.defaultBackground;
    const std::string_view colorText = withoutLeadingBlanks(field);
    if (colorText.empty())
        return;
    // Queries come before the permission check: a program that may not change colours can still
    // ask, and respond applies the separate reportColors capability.
    if (isBlankEndedQuery(colorText)) {
        colorReply(terminal, number, -1, color);
        return;
    }
    if (!allowedToSet(terminal))
        return;
    const auto parsed = parsedColor(colorText);
    // Unparseable text changes nothing, and setting the colour already in force causes no redraw.
    if (parsed && !(*parsed == color)) {
        color = *parsed;
        notify(terminal);
    }
}

void handleCursorColor(Terminal& terminal, std::string_view field)
{
    const std::string_view colorText = withoutLeadingBlanks(field);
    if (isSemicolonEndedQuery(colorText)) {
        colorReply(terminal, 12, -1, terminal.palette.cursorColor);
        return;
    }
    if (!allowedToSet(terminal))
        return;
    const auto parsed = parsedColor(colorText);
    if (parsed && !(*parsed == terminal.palette.cursorColor)) {
        terminal.palette.cursorColor = *parsed;
        notify(terminal);
    }
}

using ColorSetter = void (*)(Terminal* terminal, std::uint16_t red, std::uint16_t green, std::uint16_t blue);

// A colour kept beside the palette with its set byte; returns whether the field was a query.
bool handleOSCDynamicColor(Terminal& terminal, std::int32_t number, std::string_view field, PaletteRGB& color,
                           bool& set, const PaletteRGB& unsetReport, ColorSetter setter)
{
    const std::string_view colorText = withoutLeadingBlanks(field);
    if (isSemicolonEndedQuery(colorText)) {
        // While the set flag is false the stored colour is not in force, so the caller's
        // substitute is reported instead.
        colorReply(terminal, number, -1, set ? color : unsetReport);
        return true;
    }
    if (!allowedToSet(terminal))
        return false;
    const auto parsed = parsedColor(colorText);
    if (!parsed)
        return false;
    color = *parsed;
    set = true;
    // The setter is optional, and runs after the colour and flag are stored. Nothing here calls
    // notify; the caller decides about redrawing from the returned value.
    if (setter)
        setter(&terminal, parsed->red, parsed->green, parsed->blue);
    return false;
}

// The order of preference is the colour a program set, then the configured one, then the default
// foreground. The Tektronix cursor uses the same answer while it is unset.
PaletteRGB tektronixForegroundReport(const Terminal& terminal)
{
    if (terminal.tektronixForegroundSet)
        return terminal.tektronixForeground;
    return terminal.tektronixColorsConfigured ? terminal.configuredTektronixForeground : terminal.palette.defaultForeground;
}

// Maps one command number to its storage, its substitute for a query while unset, and its setter.
// Numbers 10 to 14, 17 and 19 return from the switch; 15, 16 and 18 fall through to the Tektronix
// code.
void handleDynamicColor(Terminal& terminal, std::int32_t number, std::string_view field)
{
    Terminal& t = terminal;
    switch (number) {
    case 10:
    case 11:
        applyDefaultColorField(t, number, field);
        return;
    case 12:
        handleCursorColor(t, field);
        return;
    case 13:
        // An unset pointer colour reports the base palette's default, so it does not follow a
        // default foreground or background that a program has changed.
        handleOSCDynamicColor(t, number, field, t.pointerForeground, t.pointerForegroundSet, t.basePalette.defaultForeground,
                              nullptr);
        return;
    case 14:
        handleOSCDynamicColor(t, number, field, t.pointerBackground, t.pointerBackgroundSet, t.basePalette.defaultBackground,
                              nullptr);
        return;
    case 17:
        // An unset selection reports the defaults swapped: its background is the default
        // foreground, and its foreground under 19 is the default background.
        handleOSCDynamicColor(t, number, field, t.selectionBackground, t.selectionBackgroundSet, t.palette.defaultForeground,
                              PAL::selectionBackgroundSetter());
        return;
    case 19:
        handleOSCDynamicColor(t, number, field, t.selectionForeground, t.selectionForegroundSet, t.palette.defaultBackground,
                              PAL::selectionForegroundSetter());
        return;
    default:
        break;
    }
    // The Tektronix colours redraw after any text but a query, changed or not.
    bool query = false;
    if (number == 15) {
        const PaletteRGB unset = tektronixForegroundReport(t);
        query = handleOSCDynamicColor(t, number, field, t.tektronixForeground, t.tektronixForegroundSet, unset, nullptr);
    } else if (number == 16) {
        const PaletteRGB unset = t.tektronixColorsConfigured ? t.configuredTektronixBackground : t.palette.defaultBackground;
        query = handleOSCDynamicColor(t, number, field, t.tektronixBackground, t.tektronixBackgroundSet, unset, nullptr);
    } else {
        const PaletteRGB unset = tektronixForegroundReport(t);
        query = handleOSCDynamicColor(t, number, field, t.tektronixCursor, t.tektronixCursorSet, unset, nullptr);
    }
    // False also covers refused and unparseable text, so those redraw too; only a query does not.
    if (!query)
        notify(t);
}

// OSC 10-19: the first field for the command's own number, each next one for the number after it.
void handleDynamicColors(Terminal& terminal, std::int32_t number, std::string_view text)
{
    // For OSC 10 with "red;;?", "red" sets colour 10, the empty field leaves 11 alone, and "?"
    // queries 12. Fields that would go past 19 are dropped.
    for (; number <= lastDynamicColor; ++number) {
        // This has to be read before takeField, which leaves an empty view both after the last
        // field and after a trailing ";".
        const bool last = text.find(';') == std::string_view::npos;
        const std::string_view field = takeField(text);
        if (!field.empty())
            handleDynamicColor(terminal, number, field);
        if (last)
            return;
    }
}

bool onlyWhenEmpty(std::string_view text)
{
    return text.empty();
}

// The member pointer picks the same colour in the live and the base palette, so one body serves
// the default foreground, the default background and the cursor. Text after the command makes it
// do nothing, and a colour already at its base value causes no redraw.
void resetPaletteColor(Terminal& terminal, PaletteRGB TermPalette::*member, std::string_view text)
{
    if (!onlyWhenEmpty(text) || !allowedToSet(terminal))
        return;
    const PaletteRGB& base = terminal.basePalette.*member;
    if (!(terminal.palette.*member == base)) {
        terminal.palette.*member = base;
        notify(terminal);
    }
}

void resetTektronixColor(Terminal& terminal, bool Terminal::*set, std::string_view text)
{
    // With the flag already clear there is nothing to undo and no redraw. The stored colour itself
    // stays; clearing the flag is what takes it out of force.
    if (!onlyWhenEmpty(text) || !allowedToSet(terminal) || !(terminal.*set))
        return;
    terminal.*set = false;
    notify(terminal);
}

// Colour and tag of one index from the base palette; whether either changed.
bool resetIndex(Terminal& terminal, int index)
{
    const bool changed = !(terminal.palette.colors[index] == terminal.basePalette.colors[index])
        || terminal.palette.indexFlags[index] != terminal.basePalette.indexFlags[index];
    terminal.palette.colors[index] = terminal.basePalette.colors[index];
    terminal.palette.indexFlags[index] = terminal.basePalette.indexFlags[index];
    return changed;
}

// The kitty protocol's colours by key; null for an unknown key. Index keys are decimal 0-255.
struct KittyTarget {
    enum class Kind : std::uint8_t { none, index, foreground, background, cursor, selectionBackground, selectionForeground, cursorText };
    Kind kind = Kind::none;
    int index = 0;
};

KittyTarget kittyTarget(std::string_view key)
{
    using Kind = KittyTarget::Kind;
    // A key made only of digits is an index and is never looked up as a name: "7" and "007" are
    // both index 7, while "256" is an unknown key.
    if (!key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int value = 0;
        // Capping at 1000 keeps a long run of digits from overflowing int, and a capped value
        // stays above 255 however many digits follow.
        for (char c : key)
            value = std::min(value * 10 + (c - '0'), 1000);
        return value <= 255 ? KittyTarget {Kind::index, value} : KittyTarget {};
    }
    static constexpr std::pair<std::string_view, Kind> names[] = {
        {"foreground", Kind::foreground},
        {"background", Kind::background},
        {"cursor", Kind::cursor},
        {"selection_background", Kind::selectionBackground},
        {"selection_foreground", Kind::selectionForeground},
        {"cursor_text", Kind::cursorText},
    };
    // Names match exactly, case included.
    for (const auto& [name, kind] : names)
        if (key == name)
            return {kind, 0};
    return {};
}

// Assembles OSC 21's reply across its items, so that a reply that cannot be stored whole leaves
// nothing behind.
class KittyReply {
public:
    // The overflow length is taken here, before any part is sent, since finish cuts back to it.
    // Create the object before handling the first item.
    explicit KittyReply(Terminal& terminal) : m_terminal(terminal), m_start(terminal.replies.replyOverflow.length) {}

    void part(std::string_view text)
    {
        // After one failure the remaining parts are dropped, the terminator included, so no later
        // piece is sent behind a gap.
        if (m_failed)
            return;
        if (!respondBulk(m_terminal, Capability::reportColors, std::span<const char>(text.data(), text.size())))
            m_failed = true;
    }

    // The separator before an item: the introducer first, ";" after.
    void beginItem()
    {
        // Since the introducer goes out with the first item, a command that asks nothing produces
        // no reply at all.
        part(m_items == 0 ? std::string_view("\x1b]21;") : std::string_view(";"));
        ++m_items;
    }

    // Call once, after the last item: it ends the reply or, after a failure, takes back what was
    // stored.
    void finish()
    {
        if (m_items > 0)
            part(oscReplyTerminator(m_terminal));
        if (!m_failed)
            return;
        ByteBuffer& overflow = m_terminal.replies.replyOverflow;
        // The smaller of the two is used because the buffer may by now be shorter than at the
        // start; the length is never raised over bytes that are no longer there.
        overflow.length = std::min(overflow.length, m_start);
        // Puts a zero byte after the kept bytes, but only when the capacity leaves room for one.
        if (overflow.data && overflow.capacity > overflow.length)
            overflow.data[overflow.length] = '\0';
    }

private:
    Terminal& m_terminal;
    std::int32_t m_start;
    int m_items = 0;
    bool m_failed = false;
};

// The unknown key is returned in base64, so whatever bytes it holds cannot end or split the reply.
void kittyUnknownKey(KittyReply& reply, std::string_view key)
{
    reply.beginItem();
    reply.part("unknown=");
    constexpr std::size_t chunk = 768; // a multiple of 3: no padding inside the text
    // 768 bytes encode to exactly 1024 characters, so each piece fits.
    char encoded[chunk / 3 * 4];
    for (std::size_t at = 0; at < key.size(); at += chunk) {
        const std::string_view piece = key.substr(at, chunk);
        const auto text = Codec::base64Encode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), encoded);
        if (!text)
            return;
        std::string_view written(text->data(), text->size());
        // Only the last piece can end in padding. A one-byte key encodes to four characters, two
        // of them "=", and two are sent.
        while (!written.empty() && written.back() == '=')
            written.remove_suffix(1);
        reply.part(written);
    }
}

struct KittyColor {
    PaletteRGB* color;
    bool* set; // null for the colours that are always in force
};

// The pointers lead into the Terminal itself, so writing through them changes live state. Both are
// null for Kind::none, which callers must rule out before dereferencing.
KittyColor kittyColor(Terminal& t, const KittyTarget& target)
{
    using Kind = KittyTarget::Kind;
    switch (target.kind) {
    case Kind::index: return {&t.palette.colors[target.index], nullptr};
    case Kind::foreground: return {&t.palette.defaultForeground, nullptr};
    case Kind::background: return {&t.palette.defaultBackground, nullptr};
    case Kind::cursor: return {&t.palette.cursorColor, nullptr};
    case Kind::selectionBackground: return {&t.selectionBackground, &t.selectionBackgroundSet};
    case Kind::selectionForeground: return {&t.selectionForeground, &t.selectionForegroundSet};
    case Kind::cursorText: return {&t.cursorTextColor, &t.cursorTextColorSet};
    case Kind::none: break;
    }
    return {nullptr, nullptr};
}

// Expects the permission check to have been made already. The forwarded resets get empty text
// because they ignore a call with any argument.
void kittyReset(Terminal& terminal, const KittyTarget& target)
{
    using Kind = KittyTarget::Kind;
    switch (target.kind) {
    case Kind::index:
        if (resetIndex(terminal, target.index))
            notify(terminal);
        return;
    case Kind::foreground: oscH_resetDefaultForeground(terminal, {}); return;
    case Kind::background: oscH_resetDefaultBackground(terminal, {}); return;
    case Kind::cursor: oscH_resetCursorColor(terminal, {}); return;
    case Kind::selectionBackground: oscH_resetSelectionBackground(terminal, {}); return;
    case Kind::selectionForeground: oscH_resetSelectionForeground(terminal, {}); return;
    case Kind::cursorText:
        // There is no base value to copy here; clearing the flag is the whole reset.
        if (terminal.cursorTextColorSet) {
            terminal.cursorTextColorSet = false;
            notify(terminal);
        }
        return;
    case Kind::none: return;
    }
}

void kittySet(Terminal& terminal, const KittyTarget& target, const PaletteRGB& value)
{
    using Kind = KittyTarget::Kind;
    const KittyColor slot = kittyColor(terminal, target);
    switch (target.kind) {
    case Kind::index:
        setIndexedColor(terminal, target.index, value);
        return;
    case Kind::foreground:
    case Kind::background:
    case Kind::cursor:
    case Kind::cursorText: {
        // A cursor text colour coming into force redraws even when its stored value was the same.
        const bool changed = !(*slot.color == value) || (slot.set && !*slot.set);
        *slot.color = value;
        if (slot.set)
            *slot.set = true;
        if (changed)
            notify(terminal);
        return;
    }
    case Kind::selectionBackground:
    case Kind::selectionForeground: {
        // Compared before storing, and an unset flag counts as a change even when the stored value
        // is equal.
        const bool changed = !(*slot.color == value) || !*slot.set;
        *slot.color = value;
        *slot.set = true;
        if (!changed)
            return;
        // Reached only on a change. The setter gets the colour after it has been stored and before
        // the redraw is requested.
        const ColorSetter setter = target.kind == Kind::selectionBackground ? PAL::selectionBackgroundSetter()
                                                                            : PAL::selectionForegroundSetter();
        if (setter)
            setter(&terminal, value.red, value.green, value.blue);
        notify(terminal);
        return;
    }
    case Kind::none:
        return;
    }
}

// Handles one "key", "key=?" or "key=value" item. Unknown keys and queries add to the reply and
// need no permission to change colours; the rest needs it and adds nothing to the reply.
void kittyItem(Terminal& terminal, KittyReply& reply, std::string_view item)
{
    const std::size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    // An item such as "=red" names no colour and is skipped without an answer.
    if (key.empty())
        return;
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? item.substr(equals + 1) : std::string_view();
    const KittyTarget target = kittyTarget(key);
    if (target.kind == KittyTarget::Kind::none) {
        kittyUnknownKey(reply, key);
        return;
    }
    if (value == "?") {
        const KittyColor slot = kittyColor(terminal, target);
        ReplyBuilder text;
        text.put("=");
        // A colour with a set flag that is clear is answered with an empty value, as in
        // "cursor_text=", which tells the program that none is in force.
        if (!slot.set || *slot.set)
            kittyColorValue(text, *slot.color);
        reply.beginItem();
        reply.part(key);
        reply.part({text.buffer, static_cast<std::size_t>(text.length)});
        return;
    }
    if (!allowedToSet(terminal))
        return;
    const bool resetsWhenEmpty = target.kind == KittyTarget::Kind::selectionBackground
        || target.kind == KittyTarget::Kind::selectionForeground || target.kind == KittyTarget::Kind::cursorText;
    // "foreground" without "=" resets, but "foreground=" does nothing. For the two selection
    // colours and cursor_text, both forms reset.
    if (!hasValue || (value.empty() && resetsWhenEmpty)) {
        kittyReset(terminal, target);
        return;
    }
    if (value.empty())
        return;
    if (const auto color = XParseColor::parseKittyColorTextification(value.substr(0, value.find('@'))))
        kittySet(terminal, target, *color);
}

} // namespace

void kittyColorValue(ReplyBuilder& reply, const PaletteRGB& color)
{
    constexpr char hex[] = "0123456789abcdef";
    reply.put("rgb:");
    const std::uint16_t channels[] = {color.red, color.green, color.blue};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            reply.put("/");
        const std::uint16_t value = channels[i];
        // A channel is a multiple of 257 exactly when its two bytes are equal, so two digits lose
        // nothing: 0x8080 is written as "80", while 0x1234 needs all four digits.
        if (value % 257 == 0) {
            const char digits[] = {hex[value >> 12], hex[(value >> 8) & 0xF]};
            reply.put({digits, 2});
        } else {
            reply.putHex16(value);
        }
    }
}

// Reads pairs of index and colour until the text runs out. Pairs already applied stay applied when
// a later one ends the command.
void oscH_indexedColor(Terminal& terminal, std::string_view text)
{
    for (;;) {
        text = withoutLeadingBlanks(text);
        if (text.empty())
            return;
        const auto number = takeColorNumber(text);
        if (!number)
            return;
        const std::string_view colorText = takeField(text);
        const std::int32_t n = *number;
        // An index out of range ends the whole command, so the pairs after it are not read.
        if (n < 0 || n > lastSpecialIndex)
            return;
        if (isBlankEndedQuery(colorText)) {
            colorReply(terminal, 4, n,
                       n < firstSpecialIndex ? terminal.palette.colors[n] : specialColorOrForeground(terminal, n - firstSpecialIndex));
            continue;
        }
        // An empty or refused colour skips just this pair, so a query later in the same command is
        // still answered.
        if (colorText.empty() || !allowedToSet(terminal))
            continue;
        const auto color = parsedColor(colorText);
        // A colour that does not parse ends the command here, whereas OSC 5 goes on with its next
        // pair.
        if (!color)
            return;
        if (n < firstSpecialIndex)
            setIndexedColor(terminal, n, *color);
        else
            setSpecialColor(terminal, n - firstSpecialIndex, *color);
    }
}

// Works through pairs as OSC 4 does, but counts special colours from 0 instead of from 256.
void oscH_specialColor(Terminal& terminal, std::string_view text)
{
    for (;;) {
        text = withoutLeadingBlanks(text);
        if (text.empty())
            return;
        const auto number = takeColorNumber(text);
        if (!number)
            return;
        const std::string_view colorText = takeField(text);
        const std::int32_t c = *number;
        if (c < 0 || c >= TermPalette::specialColorCount)
            return;
        if (isBlankEndedQuery(colorText)) {
            colorReply(terminal, 5, c, specialColorOrForeground(terminal, c));
            continue;
        }
        if (colorText.empty() || !allowedToSet(terminal))
            continue;
        const auto color = parsedColor(colorText);
        if (!color)
            continue;
        // The flag must be set as well: an unset colour whose stored value happens to be equal
        // still has to come into force.
        if (*color == terminal.palette.specialColors[c] && terminal.palette.specialColorSet[c])
            continue;
        terminal.palette.specialColors[c] = *color;
        terminal.palette.specialColorSet[c] = 1;
        notify(terminal);
    }
}

// Each of these ten only fixes the number its first field belongs to; further fields go to the
// numbers after it. OSC 19 is the last number, so it uses one field.
void oscH_defaultForeground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 10, text); }
void oscH_defaultBackground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 11, text); }
void oscH_cursorColor(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 12, text); }
void oscH_mousePointerForeground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 13, text); }
void oscH_mousePointerBackground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 14, text); }
void oscH_tektronixForeground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 15, text); }
void oscH_tektronixBackground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 16, text); }
void oscH_selectionBackground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 17, text); }
void oscH_tektronixCursor(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 18, text); }
void oscH_selectionForeground(Terminal& terminal, std::string_view text) { handleDynamicColors(terminal, 19, text); }

// Items are handled in order, so a query sees the sets and resets before it: "cursor=red;cursor=?"
// reports the new colour if the change was permitted.
void handleKittyColors(Terminal& terminal, std::string_view text)
{
    KittyReply reply(terminal);
    while (!text.empty()) {
        const std::string_view item = takeField(text);
        if (!item.empty())
            kittyItem(terminal, reply, item);
    }
    reply.finish();
}

// Checks no permission itself; both callers here do so first.
void resetIndexedColors(Terminal& terminal)
{
    bool changed = false;
    // The |= evaluates its right side even once changed is true, so the loop does not stop
    // resetting after the first difference. The redraw follows once, at the end.
    for (int index = 0; index < TermPalette::indexedColors; ++index)
        changed |= resetIndex(terminal, index);
    if (changed)
        notify(terminal);
}

void oscH_resetIndexedColor(Terminal& terminal, std::string_view text)
{
    if (!allowedToSet(terminal))
        return;
    if (text.empty()) {
        resetIndexedColors(terminal);
        return;
    }
    bool changed = false;
    std::size_t at = 0;
    // In "1;2;x;3" the indices 1 and 2 are reset and the loop ends at "x", so 3 is left alone. An
    // empty field ends it too.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        std::int32_t index = 0;
        // The cap keeps the arithmetic within 32 bits; a capped index is far past the palette and
        // is skipped below.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            index = std::min(index * 10 + (text[at++] - '0'), 65535);
        // A number followed by anything but ";" is not reset: "1;2x" resets index 1 only.
        if (at < text.size() && text[at] != ';')
            break;
        if (index < TermPalette::indexedColors)
            changed |= resetIndex(terminal, index);
        if (at == text.size())
            break;
        ++at;
    }
    if (changed)
        notify(terminal);
}

void oscH_resetSpecialColor(Terminal&, std::string_view) {}

void oscH_resetDefaultForeground(Terminal& terminal, std::string_view text)
{
    resetPaletteColor(terminal, &TermPalette::defaultForeground, text);
}

void oscH_resetDefaultBackground(Terminal& terminal, std::string_view text)
{
    resetPaletteColor(terminal, &TermPalette::defaultBackground, text);
}

void oscH_resetCursorColor(Terminal& terminal, std::string_view text)
{
    resetPaletteColor(terminal, &TermPalette::cursorColor, text);
}

void oscH_resetMousePointerForeground(Terminal& terminal, std::string_view text)
{
    // Only the flag is cleared; from then on a query reports the base palette's colour again.
    if (onlyWhenEmpty(text) && allowedToSet(terminal))
        terminal.pointerForegroundSet = false;
}

void oscH_resetMousePointerBackground(Terminal& terminal, std::string_view text)
{
    if (onlyWhenEmpty(text) && allowedToSet(terminal))
        terminal.pointerBackgroundSet = false;
}

void oscH_resetTektronixForeground(Terminal& terminal, std::string_view text)
{
    resetTektronixColor(terminal, &Terminal::tektronixForegroundSet, text);
}

void oscH_resetTektronixBackground(Terminal& terminal, std::string_view text)
{
    resetTektronixColor(terminal, &Terminal::tektronixBackgroundSet, text);
}

void oscH_resetTektronixCursor(Terminal& terminal, std::string_view text)
{
    resetTektronixColor(terminal, &Terminal::tektronixCursorSet, text);
}

void oscH_resetSelectionBackground(Terminal& terminal, std::string_view text)
{
    if (!onlyWhenEmpty(text) || !allowedToSet(terminal))
        return;
    // The flag is cleared before the resetter runs, so the resetter already finds the colour out
    // of force.
    terminal.selectionBackgroundSet = false;
    if (auto resetter = PAL::selectionBackgroundResetter())
        resetter(terminal);
}

void oscH_resetSelectionForeground(Terminal& terminal, std::string_view text)
{
    if (!onlyWhenEmpty(text) || !allowedToSet(terminal))
        return;
    terminal.selectionForegroundSet = false;
    if (auto resetter = PAL::selectionForegroundResetter())
        resetter(terminal);
}

void oscH_pushColors(Terminal& terminal, std::string_view text)
{
    // Only the bare command is handled; one with an argument is ignored.
    if (text.empty())
        VT::pushColors(terminal, 0);
}

void oscH_popColors(Terminal& terminal, std::string_view text)
{
    if (text.empty())
        VT::popColors(terminal, 0);
}

// Takes the short form without separators, "R" or "P" with one selector and six hex digits, and
// rewrites the latter into the text of a numbered command. "P1ff0000" becomes "1;#ff0000" for OSC
// 4.
void dispatchFixedPalette(Terminal& terminal, std::string_view text)
{
    if (!terminal.permissions.allowColorOps)
        return;
    if (text == "R") {
        // A full reset has to pass as number 104, so whatever holds that command back holds this
        // form back too.
        if (oscNumberPasses(terminal, 104) && allowedToSet(terminal))
            resetIndexedColors(terminal);
        return;
    }
    // Eight characters are the "P", the selector and six digits; any other length is ignored.
    if (text.size() != 8 || text[0] != 'P')
        return;
    const std::string_view digits = text.substr(2);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return Codec::hexDigitValue(c) >= 0; }))
        return;
    const char selector = text[1];
    // The longest result, such as "15;#ff0000", takes 10 of the 16 bytes. The put lambda does not
    // check for room, so a longer form needs a larger array.
    char rewritten[16] = {};
    std::size_t length = 0;
    std::int32_t number = 0;
    auto put = [&](std::string_view part) {
        std::memcpy(rewritten + length, part.data(), part.size());
        length += part.size();
    };
    // Hex selectors name palette entries 0 to 15, so "a" is entry 10. The letters g to l lie
    // outside the hex digits and cannot clash with them.
    if (Codec::hexDigitValue(selector) >= 0) {
        number = 4;
        const std::string_view indices[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"};
        put(indices[Codec::hexDigitValue(selector)]);
        put(";");
    } else {
        switch (selector) {
        case 'g': number = 10; break;
        case 'h': number = 11; break;
        // OSC 5 expects an index before the colour; here it is special colour 0.
        case 'i': number = 5; put("0;"); break;
        case 'j': number = 17; break;
        case 'k': number = 19; break;
        case 'l': number = 12; break;
        default: return;
        }
    }
    put("#");
    put(digits);
    // Checked under the number the command was rewritten to, before its handler is called
    // directly.
    if (!oscNumberPasses(terminal, number))
        return;
    const std::string_view command(rewritten, length);
    switch (number) {
    case 4: oscH_indexedColor(terminal, command); return;
    case 5: oscH_specialColor(terminal, command); return;
    // The rewritten text holds no ";" here, so just the one colour is set and no following number
    // is touched.
    default: handleDynamicColors(terminal, number, command); return;
    }
}

} // namespace Halcyrune::OSC
