/*
 * Answers the window manipulation sequences: it resizes, passes window changes to the client,
 * reports sizes and titles, and saves and restores titles on a stack. Reports are built from the
 * terminal's window facts, which publishPixelGeometry fills, with cell counts and default cell
 * sizes standing in for sides not known. The title stack is a pair of arrays with a bit mask each,
 * where a set bit says that the slot really holds a saved title. The title modes set and reset
 * here decide how a title is encoded when it is reported.
 */
#include "vt/WindowOperations.h"

#include "vt/Capabilities.h"
#include "vt/Clients.h"
#include "vt/Dispatch.h"
#include "vt/Replies.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune {

namespace VT {

namespace {

// Used for a side of the cell whose pixel size is still 0, so that reports stay plausible and
// divisions by the cell size never meet zero.
constexpr int defaultCellWidth = 8;
constexpr int defaultCellHeight = 16;
// The most rows or columns a sequence can give the terminal when it resizes itself.
constexpr int maximumSide = 1024;

bool allowed(const Terminal& terminal, Capability capability)
{
    return decideCapability(terminal, capability) == CapabilityDecision::allow;
}

int cellWidth(const Terminal& terminal)
{
    const int width = terminal.windowFacts.cellPixelSize.width;
    return width > 0 ? width : defaultCellWidth;
}

int cellHeight(const Terminal& terminal)
{
    const int height = terminal.windowFacts.cellPixelSize.height;
    return height > 0 ? height : defaultCellHeight;
}

// The text area as the size reports give it: a side not known is cells times the cell size.
std::pair<int, int> textAreaForReports(const Terminal& terminal)
{
    // Each side falls back on its own. With nothing known, 80 columns by 24 rows give 640 by 384
    // pixels.
    auto [width, height] = reportedTextAreaPixels(terminal);
    if (width == 0)
        width = cellWidth(terminal) * terminal.columns;
    if (height == 0)
        height = cellHeight(terminal) * terminal.rows;
    return {width, height};
}

// CSI code ; first ; second t
void sendTriple(Terminal& terminal, Capability capability, int code, int first, int second)
{
    ReplyBuilder reply;
    reply.put("\x1b[");
    reply.putDecimal(code);
    reply.put(";");
    reply.putDecimal(first);
    reply.put(";");
    reply.putDecimal(second);
    reply.put("t");
    // A reply that did not fit is dropped whole, since a cut one would lack its final byte.
    if (!reply.overflow)
        respond(terminal, capability, reply.text());
}

void sendTitleReport(Terminal& terminal, std::string_view introducer, const FallibleString& title)
{
    std::string reply(introducer);
    reply += titleReportBody(title.view(), terminal.titles.titleModes);
    reply += "\x1b\\";
    respond(terminal, Capability::reportTitle, std::span<const char>(reply.data(), reply.size()));
}

void assignCut(FallibleString& to, std::string_view text)
{
    // A refused allocation leaves the old text, which is still a whole title.
    (void)to.tryAssign(cutAtCharacterBoundary(text, Titles::maximumBytes));
}

int slotIndex(std::int32_t slot)
{
    // Slots are numbered from 1 and wrap: slot 1 is index 0, and so is slot stackSlots + 1.
    // Callers pass positive numbers only.
    return (slot - 1) % Titles::stackSlots;
}

// The minutes of a Linux console timer: the second parameter clamped to 0-60, 0 without one.
std::uint16_t consoleMinutes(const Parameters& parameters)
{
    if (parameters.count < 2 || parameters.omitted(1))
        return 0;
    return static_cast<std::uint16_t>(std::clamp(parameters.values[1], 0, 60));
}

} // namespace

// Cuts to at most limit bytes without splitting a UTF-8 character. With limit 4 and "abc" followed
// by the bytes E2 82 AC, the byte at index 4 is a continuation, so the search steps back to index
// 3; that character would end at 6, and the result is "abc".
std::string_view cutAtCharacterBoundary(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t lead = limit;
    // Three steps reach the lead of the longest character. In ill-formed text the search may end
    // on a continuation byte, which counts as one byte long, and the cut then stays at the limit.
    for (int back = 0; back < 3 && lead > 0 && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80; ++back)
        --lead;
    const auto first = static_cast<std::uint8_t>(text[lead]);
    std::size_t length = 1;
    if (first >= 0xF0)
        length = 4;
    else if (first >= 0xE0)
        length = 3;
    else if (first >= 0xC0)
        length = 2;
    // The sequence starting at the lead byte ends past the cut: the cut goes before it.
    return text.substr(0, lead + length > limit ? lead : limit);
}

void storeWindowTitle(Terminal& terminal, std::string_view text)
{
    Titles& titles = terminal.titles;
    titles.windowTitleOwner = 0;
    assignCut(titles.windowTitle, text);
    titles.titleChanged = true;
}

// Saves the current titles. A slot of 0 or less pushes on top of the stack; a positive one
// overwrites that slot and leaves the depth alone.
void titleStackPush(Terminal& terminal, TitleTarget target, std::int32_t slot)
{
    Titles& titles = terminal.titles;
    int index = 0;
    if (slot <= 0) {
        if (titles.stackDepth >= Titles::stackSlots) {
            // A full stack loses its oldest entry: texts and mask bits move down together, so that
            // bit i still describes slot i. A mask of 0110 becomes 0011.
            for (int i = 0; i + 1 < Titles::stackSlots; ++i) {
                titles.stackWindow[i] = std::move(titles.stackWindow[i + 1]);
                titles.stackIcon[i] = std::move(titles.stackIcon[i + 1]);
            }
            titles.stackWindowMask = static_cast<std::uint16_t>(titles.stackWindowMask >> 1);
            titles.stackIconMask = static_cast<std::uint16_t>(titles.stackIconMask >> 1);
            titles.stackDepth = Titles::stackSlots - 1;
        }
        index = titles.stackDepth++;
    } else {
        index = slotIndex(slot);
    }
    const bool window = includes(target, TitleTarget::window);
    const bool icon = includes(target, TitleTarget::icon);
    (void)titles.stackWindow[index].tryAssign(window ? titles.windowTitle.view() : std::string_view {});
    (void)titles.stackIcon[index].tryAssign(icon ? titles.iconName.view() : std::string_view {});
    // The mask, not the text, tells whether a title was saved, because an empty title can be saved
    // too. The side not asked for has its bit cleared, so a pop looks further down for it.
    const auto bit = static_cast<std::uint16_t>(1u << index);
    titles.stackWindowMask = static_cast<std::uint16_t>(window ? titles.stackWindowMask | bit : titles.stackWindowMask & ~bit);
    titles.stackIconMask = static_cast<std::uint16_t>(icon ? titles.stackIconMask | bit : titles.stackIconMask & ~bit);
}

// Restores titles from the top of the stack or from a given slot. Window and icon are searched for
// separately, downwards from the start: after a push of both and then one of the icon alone, a pop
// of both takes the icon from index 1 and the window title from index 0.
void titleStackPop(Terminal& terminal, TitleTarget target, std::int32_t slot)
{
    Titles& titles = terminal.titles;
    if (slot <= 0 && titles.stackDepth == 0)
        return;
    const int start = slot <= 0 ? titles.stackDepth - 1 : slotIndex(slot);
    if (includes(target, TitleTarget::icon)) {
        for (int i = start; i >= 0; --i)
            if ((titles.stackIconMask >> i) & 1u) {
                assignCut(titles.iconName, titles.stackIcon[i].view());
                break;
            }
    }
    if (includes(target, TitleTarget::window)) {
        for (int i = start; i >= 0; --i)
            if ((titles.stackWindowMask >> i) & 1u) {
                assignCut(titles.windowTitle, titles.stackWindow[i].view());
                titles.windowTitleOwner = 0;
                titles.titleChanged = true;
                break;
            }
    }
    // Only a plain pop removes an entry, and only the top one: an older entry that supplied a
    // title stays for later pops. Reading a numbered slot changes nothing on the stack.
    if (slot <= 0) {
        (void)titles.stackWindow[start].tryAssign({});
        (void)titles.stackIcon[start].tryAssign({});
        const auto keep = static_cast<std::uint16_t>(~(1u << start));
        titles.stackWindowMask &= keep;
        titles.stackIconMask &= keep;
        --titles.stackDepth;
    }
}

// Encodes a title for a report. The bit tested first is the one title mode 1 sets (1 << 1), and it
// turns the bytes into hexadecimal: "Hi" becomes "4869". Without it the text goes out as it is,
// less its control characters, since an ESC inside would break off the report's own string.
std::string titleReportBody(std::string_view title, std::uint8_t titleModes)
{
    std::string body;
    if (titleModes & 2) {
        static constexpr char digits[] = "0123456789abcdef";
        body.reserve(title.size() * 2);
        for (char c : title) {
            const auto byte = static_cast<std::uint8_t>(c);
            body += digits[byte >> 4];
            body += digits[byte & 15];
        }
        return body;
    }
    body.reserve(title.size());
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(title[i]);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        // C1 controls are C2 80 to C2 9F in UTF-8, and both bytes are dropped. C2 A9 is kept, and
        // so is a byte such as 82 without C2 before it, as it belongs to a longer character.
        if (byte == 0xC2 && i + 1 < title.size()) {
            const auto next = static_cast<std::uint8_t>(title[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        body += static_cast<char>(byte);
    }
    return body;
}

void csiH_xtwinops(Terminal& terminal, std::uint8_t)
{
    const Parameters& parameters = terminal.parser.csiParameters;
    const int operation = parameters.count > 0 ? parameters.values[0] : 0;
    // From 24 up the number is itself the count of rows, not an operation. This comes before the
    // allowWindowOps test, so that setting does not govern it.
    if (operation >= 24) {
        const int rows = std::min(operation, maximumSide);
        if (rows != terminal.rows)
            resize(terminal, rows, terminal.columns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
                   Modes::ResizeUrgency::live);
        return;
    }
    if (!terminal.permissions.allowWindowOps || operation == 0)
        return;
    // An omitted parameter becomes -1, which lets the client tell it from an explicit 0.
    const auto parameter = [&](int index) { return parameters.omitted(index) ? -1 : parameters.values[index]; };
    switch (operation) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeWindow))
            window->performWindowOperation(operation, parameter(1), parameter(2));
        break;
    // A position takes 0 for an omitted coordinate, unlike the operations above.
    case 3:
        if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeWindow))
            window->performWindowOperation(3, parameters.valueOr(1, 0), parameters.valueOr(2, 0));
        break;
    case 8: {
        // Asked separately from looking up the client, because a terminal without a client still
        // resizes itself when the capability is allowed. It does so only if both sides are given
        // and positive.
        if (!allowed(terminal, Capability::changeWindow))
            break;
        const int rows = parameter(1);
        const int columns = parameter(2);
        if (WindowClient* window = terminal.windowClient.get())
            window->resize(rows, columns);
        else if (rows > 0 && columns > 0)
            // Like a live resize, the older history waits for the reflow a later window resize completes.
            resize(terminal, std::min(rows, maximumSide), std::min(columns, maximumSide), Modes::ReflowMode::rewrap,
                   Modes::AnchorMode::plain, Modes::ResizeUrgency::live);
        break;
    }
    case 11:
        respond(terminal, Capability::reportState, terminal.windowFacts.windowIconified ? "\x1b[2t" : "\x1b[1t");
        break;
    case 13:
        sendTriple(terminal, Capability::reportGeometry, 3, terminal.windowFacts.windowPosition[0],
                   terminal.windowFacts.windowPosition[1]);
        break;
    case 14: {
        // The pair is width first, but the reports carry the height first.
        const auto [width, height] = textAreaForReports(terminal);
        sendTriple(terminal, Capability::reportGeometry, 4, height, width);
        break;
    }
    case 15: {
        const auto [areaWidth, areaHeight] = textAreaForReports(terminal);
        // A side of the screen that is not known is reported as that side of the text area.
        const PixelSize screen = terminal.windowFacts.screenPixelSize;
        sendTriple(terminal, Capability::reportGeometry, 5, screen.height ? screen.height : areaHeight,
                   screen.width ? screen.width : areaWidth);
        break;
    }
    case 16:
        sendTriple(terminal, Capability::reportGeometry, 6, cellHeight(terminal), cellWidth(terminal));
        break;
    case 18:
        sendTriple(terminal, Capability::reportSize, 8, terminal.rows, terminal.columns);
        break;
    case 19: {
        const PixelSize screen = terminal.windowFacts.screenPixelSize;
        // Whole cells only: a screen 1080 pixels high with 16-pixel cells gives 67 rows. The lower
        // bound below keeps a screen smaller than one cell from being reported as 0.
        const int height = screen.height ? screen.height / cellHeight(terminal) : terminal.rows;
        const int width = screen.width ? screen.width / cellWidth(terminal) : terminal.columns;
        sendTriple(terminal, Capability::reportSize, 9, std::max(height, 1), std::max(width, 1));
        break;
    }
    case 20:
        sendTitleReport(terminal, "\x1b]L", terminal.titles.iconName);
        break;
    case 21:
        sendTitleReport(terminal, "\x1b]l", terminal.titles.windowTitle);
        break;
    case 22:
    case 23: {
        // 0 or nothing means both titles, 1 the icon name and 2 the window title; a higher number
        // is ignored.
        const int which = parameters.omitted(1) ? 0 : parameters.values[1];
        if (which > 2)
            break;
        const TitleTarget target = which == 1 ? TitleTarget::icon : which == 2 ? TitleTarget::window : TitleTarget::both;
        const std::int32_t slot = parameters.count >= 3 ? parameters.values[2] : 0;
        if (operation == 22)
            titleStackPush(terminal, target, slot);
        else
            titleStackPop(terminal, target, slot);
        break;
    }
    default:
        break;
    }
}

// Every parameter from 0 to 3 sets the bit of its number, several in one sequence if given; others
// are passed over, and a sequence without parameters changes nothing.
void csiH_settitlemode(Terminal& terminal, std::uint8_t)
{
    const Parameters& parameters = terminal.parser.csiParameters;
    for (int i = 0; i < parameters.count && i < maximumCSIParameters; ++i)
        if (!parameters.omitted(i) && parameters.values[i] <= 3)
            terminal.titles.titleModes = static_cast<std::uint8_t>(terminal.titles.titleModes | (1u << parameters.values[i]));
}

// Clears the same bits that csiH_settitlemode sets and leaves the modes not named as they were.
void csiH_resettitlemode(Terminal& terminal, std::uint8_t)
{
    const Parameters& parameters = terminal.parser.csiParameters;
    for (int i = 0; i < parameters.count && i < maximumCSIParameters; ++i)
        if (!parameters.omitted(i) && parameters.values[i] <= 3)
            terminal.titles.titleModes = static_cast<std::uint8_t>(terminal.titles.titleModes & ~(1u << parameters.values[i]));
}

// Reports how many titles are stacked; titles stored in numbered slots do not count, as they leave
// the depth alone.
void csiH_xttitlepos(Terminal& terminal, std::uint8_t)
{
    ReplyBuilder reply;
    reply.put("\x1b[");
    reply.putDecimal(terminal.titles.stackDepth);
    reply.put(";10#S");
    respond(terminal, Capability::reportState, reply.text());
}

// The Linux console's power settings: two operations only record minutes, and 13 wakes an idle
// display.
void csiH_linuxPower(Terminal& terminal, std::uint8_t)
{
    const Parameters& parameters = terminal.parser.csiParameters;
    const int operation = parameters.count > 0 ? parameters.values[0] : 0;
    switch (operation) {
    case 9:
        terminal.windowFacts.displayBlankMinutes = consoleMinutes(parameters);
        break;
    case 14:
        terminal.windowFacts.displayPowerdownMinutes = consoleMinutes(parameters);
        break;
    case 13:
        // The capability is asked only when the display is idle. If it is refused the display
        // stays marked idle, so a later request can still wake it; once woken, repeats do nothing.
        if (terminal.displayIdle && allowed(terminal, Capability::setDisplayPower)) {
            terminal.displayIdle = false;
            if (WindowClient* window = terminal.windowClient.get())
                window->setDisplayPower(0);
        }
        break;
    default:
        break;
    }
}

} // namespace VT

// Stores the window's pixel sizes for later reports. They are kept in 16 bits, so 70000 becomes
// 65535 and a negative size becomes 0, which the reports read as not known.
void publishPixelGeometry(Terminal& terminal, const PixelGeometry& geometry)
{
    const auto clamp = [](std::int32_t value) { return static_cast<std::uint16_t>(std::clamp(value, 0, 65535)); };
    VT::WindowFacts& facts = terminal.windowFacts;
    facts.cellPixelSize = {clamp(geometry.cellWidth), clamp(geometry.cellHeight)};
    facts.textAreaPixelSize = {clamp(geometry.textAreaWidth), clamp(geometry.textAreaHeight)};
    facts.fullscreenAreaPixelSize = {clamp(geometry.fullscreenWidth), clamp(geometry.fullscreenHeight)};
}

std::pair<std::int32_t, std::int32_t> reportedTextAreaPixels(const Terminal& terminal)
{
    const VT::WindowFacts& facts = terminal.windowFacts;
    const VT::PixelSize fullscreen = facts.fullscreenAreaPixelSize;
    // The fullscreen area counts only when both its sides are known, so the result never mixes
    // sides of two areas.
    if (terminal.fullscreenContentMode && fullscreen.width && fullscreen.height)
        return {fullscreen.width, fullscreen.height};
    return {facts.textAreaPixelSize.width, facts.textAreaPixelSize.height};
}

// The same choice made from a geometry passed in rather than the stored facts. Its values are
// signed and not clamped, hence the tests for greater than zero.
std::pair<std::int32_t, std::int32_t> reportedTextAreaPixels(const Terminal& terminal, const PixelGeometry& geometry)
{
    if (terminal.fullscreenContentMode && geometry.fullscreenWidth > 0 && geometry.fullscreenHeight > 0)
        return {geometry.fullscreenWidth, geometry.fullscreenHeight};
    return {geometry.textAreaWidth, geometry.textAreaHeight};
}

} // namespace Halcyrune
