/*
 * Routes one collected OSC string to the code that handles it. dispatch takes the fixed palette
 * form and the dtterm label forms first, then reads a command number, passes it through the
 * terminal's sequence gate, finds it in a sorted table and checks the permission its kind needs
 * before the handler runs. A number that passes the gate but has no entry goes to the fallback
 * client. The DCS and APC decisions follow the same deny-then-allow order on their own lists.
 * installServices publishes these functions in a service table, through which terminals reach
 * them.
 */
#include "osc/Dispatch.h"

#include "osc/ApplicationCommands.h"
#include "osc/Characters.h"
#include "osc/ColorCommands.h"
#include "osc/Clipboard.h"
#include "osc/FontRequests.h"
#include "osc/Hyperlinks.h"
#include "osc/Notifications.h"
#include "osc/PointerShape.h"
#include "osc/ProgramStatus.h"
#include "osc/ShellIntegration.h"
#include "osc/TabStatus.h"
#include "osc/TextSizing.h"
#include "osc/WindowCommands.h"
#include "osc/WorkingDirectory.h"
#include "vt/Clients.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <array>

namespace Halcyrune::OSC {

namespace {

// Rich-text blocks and drag and drop belong to the media component, reached through the terminal's
// services.
void oscH_richText(Terminal& terminal, std::string_view text)
{
    // The entry may be null in a table that has no media component behind it; the command is then
    // dropped without a reply.
    if (auto command = terminal.services().richTextCommand)
        command(terminal, text);
}

// Works like oscH_richText: the packet is passed on unread, and a null service entry drops it.
void oscH_dragDrop(Terminal& terminal, std::string_view text)
{
    if (auto packet = terminal.services().dragDropPacket)
        packet(terminal, text);
}

// dispatch searches this table by number, so the rows must stay ascending. The kind only selects
// the permission that kindPermitted checks; a handler marked free runs as soon as the gate lets
// its number through.
constexpr HandlerEntry entries[] = {
    {0, oscH_title, HandlerKind::title},
    {1, oscH_iconName, HandlerKind::title},
    {2, oscH_windowTitle, HandlerKind::title},
    {4, oscH_indexedColor, HandlerKind::color},
    {5, oscH_specialColor, HandlerKind::color},
    {6, oscH_currentFileURL, HandlerKind::free},
    {7, oscH_workingDirectory, HandlerKind::free},
    {8, oscH_hyperlink, HandlerKind::free},
    {9, oscH_notification, HandlerKind::free},
    {10, oscH_defaultForeground, HandlerKind::color},
    {11, oscH_defaultBackground, HandlerKind::color},
    {12, oscH_cursorColor, HandlerKind::color},
    {13, oscH_mousePointerForeground, HandlerKind::color},
    {14, oscH_mousePointerBackground, HandlerKind::color},
    {15, oscH_tektronixForeground, HandlerKind::color},
    {16, oscH_tektronixBackground, HandlerKind::color},
    {17, oscH_selectionBackground, HandlerKind::color},
    {18, oscH_tektronixCursor, HandlerKind::color},
    {19, oscH_selectionForeground, HandlerKind::color},
    {21, handleKittyColors, HandlerKind::color},
    {22, oscH_pointerShape, HandlerKind::free},
    {50, handleFont, HandlerKind::font},
    {52, oscH_clipboard, HandlerKind::free},
    {60, oscH_allowedOperations, HandlerKind::free},
    {61, oscH_disallowedOperations, HandlerKind::free},
    {62, oscH_allowableOperations, HandlerKind::free},
    {66, oscH_textSizing, HandlerKind::free},
    {72, oscH_dragDrop, HandlerKind::free},
    {99, oscH_kittyNotification, HandlerKind::free},
    {104, oscH_resetIndexedColor, HandlerKind::color},
    {105, oscH_resetSpecialColor, HandlerKind::color},
    {110, oscH_resetDefaultForeground, HandlerKind::color},
    {111, oscH_resetDefaultBackground, HandlerKind::color},
    {112, oscH_resetCursorColor, HandlerKind::color},
    {113, oscH_resetMousePointerForeground, HandlerKind::color},
    {114, oscH_resetMousePointerBackground, HandlerKind::color},
    {115, oscH_resetTektronixForeground, HandlerKind::color},
    {116, oscH_resetTektronixBackground, HandlerKind::color},
    {117, oscH_resetSelectionBackground, HandlerKind::color},
    {118, oscH_resetTektronixCursor, HandlerKind::color},
    {119, oscH_resetSelectionForeground, HandlerKind::color},
    {133, oscH_shellIntegration, HandlerKind::free},
    {176, oscH_applicationIdentifier, HandlerKind::free},
    {633, oscH_vscodeShellIntegration, HandlerKind::free},
    {666, oscH_progressProperties, HandlerKind::free},
    {702, oscH_urxvtVersion, HandlerKind::free},
    {776, oscH_urxvtCellSize, HandlerKind::free},
    {777, oscH_urxvtModule, HandlerKind::free},
    {1337, oscH_iTerm2, HandlerKind::free},
    {3008, oscH_context, HandlerKind::free},
    {5522, oscH_extendedClipboard, HandlerKind::free},
    {7402, oscH_fullscreenContentDisplay, HandlerKind::free},
    {7404, oscH_richText, HandlerKind::free},  // rich-text blocks
    {7501, oscH_programStatus, HandlerKind::free},
    {7770, handleFontSize, HandlerKind::font},
    {7777, handleFontAndWindowSize, HandlerKind::font},
    {21337, oscH_tabStatus, HandlerKind::free},
    {30001, oscH_pushColors, HandlerKind::color},
    {30101, oscH_popColors, HandlerKind::color},
};

// Adding or removing a row must be matched here, which catches a row lost or doubled by accident.
static_assert(std::size(entries) == 59);
// The lookup is a binary search: an entry out of order would never be found.
static_assert(std::is_sorted(std::begin(entries), std::end(entries),
                             [](const HandlerEntry& a, const HandlerEntry& b) { return a.number < b.number; }));

// Command numbers are clamped here while their digits are read, so a long run of digits cannot
// overflow the 32-bit value.
constexpr std::int32_t largestNumber = 65535;

// A count of zero makes an empty range, so nothing is listed and the list pointer is not read.
bool listed(const std::int32_t* list, std::int32_t count, std::int32_t value)
{
    return std::find(list, list + count, value) != list + count;
}

// The byte counterpart of listed, which serves both the DCS and the APC lists whatever their
// element type is.
template <typename T>
bool listedByte(const T* list, std::int32_t count, std::uint8_t value)
{
    return std::find(list, list + count, value) != list + count;
}

// Whether the gate lets an OSC number through (the overflow of the deny list aside).
bool numberPasses(const VT::SequenceGate& gate, std::int32_t number)
{
    // Denial wins: a number on both lists is refused.
    if (listed(gate.oscDeny, gate.oscDenyCount, number))
        return false;
    // An empty allow list means no restriction, not that nothing is allowed. With an allow list of
    // 0 and 2, number 52 is refused; with an empty one it passes unless it is denied.
    return gate.oscAllowCount == 0 || listed(gate.oscAllow, gate.oscAllowCount, number);
}

// Permissions are read from the terminal at each call, so a changed setting takes effect with the
// next command.
bool kindPermitted(const Terminal& terminal, HandlerKind kind)
{
    const VT::OperationPermissions& permissions = terminal.permissions;
    switch (kind) {
    case HandlerKind::free:
        return true;
    case HandlerKind::title:
        return permissions.allowTitleOps;
    case HandlerKind::color:
        return permissions.allowColorOps;
    case HandlerKind::font:
        return permissions.allowFontOps;
    }
    // Reached only by a value outside the enumeration, which is refused. Leaving default out of
    // the switch lets the compiler warn when a new kind has no case.
    return false;
}

// The dtterm label forms (digits, then l, L or I): true when the string was one and is done with.
bool dispatchLabelForm(Terminal& terminal, std::string_view text)
{
    // The digits may be absent altogether, so a string that starts with the letter itself is a
    // label form too.
    std::size_t at = 0;
    std::int32_t value = 0;
    while (at < text.size() && isDigit(text[at])) {
        // The clamp is one above the largest number, so that too large a value stays recognisable:
        // 99999 becomes 65536 and fails the test below, while 65535 is still accepted.
        value = std::min(value * 10 + (text[at] - '0'), largestNumber + 1);
        ++at;
    }
    // Digits alone are an ordinary command without text, such as 104. Returning false hands the
    // string to the general parse in dispatch.
    if (at == text.size() || value > largestNumber)
        return false;
    const char letter = text[at];
    // This form is recognised and swallowed: it counts as handled, but nothing is done and no
    // fallback hears of it.
    if (letter == 'I')
        return true;
    if (letter != 'l' && letter != 'L')
        return false;
    // The digits before the letter play no part in the gate. The label forms are judged as the
    // commands they equal, l as OSC 2 and L as OSC 1, so denying OSC 2 also stops a window label
    // sent this way.
    const VT::SequenceGate& gate = terminal.sequenceGate;
    const std::int32_t number = letter == 'l' ? 2 : 1;
    if (!gate.oscDenyOverflowed && numberPasses(gate, number) && terminal.permissions.allowTitleOps)
        setLabels(terminal, text.substr(at + 1), letter == 'l' ? LabelTarget::window : LabelTarget::icon);
    // A label refused by the gate or the permission still counts as handled; otherwise dispatch
    // would go on to parse it as a numbered command.
    return true;
}

} // namespace

// Constant initialisation makes the table usable from other static initialisers, whatever order
// they run in.
constinit const std::span<const HandlerEntry> oscHandlers {entries};

void dispatch(Terminal& terminal)
{
    // A terminal that has collected nothing may have a null buffer. It becomes an empty string,
    // which falls through both special forms and ends at the last return of the number parse.
    const std::string_view string(terminal.strings.stringBuffer ? terminal.strings.stringBuffer : "",
                                  terminal.strings.stringBuffer ? static_cast<std::size_t>(terminal.strings.stringLength) : 0);
    // Strings starting with P carry no command number, so they leave here before the OSC gate and
    // the kind permissions are consulted.
    if (!string.empty() && string[0] == 'P') {
        if (auto palette = terminal.services().dispatchFixedPalette)
            palette(terminal, string);
        return;
    }
    if (dispatchLabelForm(terminal, string))
        return;

    // A string that starts with a semicolon keeps this zero, so an omitted number means OSC 0, the
    // title command.
    std::int32_t number = 0;
    std::string_view text;
    if (!string.empty() && string[0] == ';') {
        text = string.substr(1);
    } else if (!string.empty() && isDigit(string[0])) {
        std::size_t at = 0;
        while (at < string.size() && isDigit(string[at])) {
            // Unlike the label form, this clamps to the largest number itself: 99999 is gated and
            // looked up as 65535.
            number = std::min(number * 10 + (string[at] - '0'), largestNumber);
            ++at;
        }
        if (at < string.size()) {
            // Only a semicolon may follow the digits. A string such as 4x is dropped here, while a
            // bare 104 goes on with an empty text.
            if (string[at] != ';')
                return;
            text = string.substr(at + 1);
        }
    } else {
        return;
    }

    const VT::SequenceGate& gate = terminal.sequenceGate;
    // The gate comes before the lookup, so a denied number does not reach the fallback client
    // either. An overflowed deny list stops every number, because the entries that did not fit are
    // unknown here.
    if (gate.oscDenyOverflowed || !numberPasses(gate, number))
        return;
    const auto found = std::lower_bound(oscHandlers.begin(), oscHandlers.end(), number,
                                        [](const HandlerEntry& entry, std::int32_t wanted) { return entry.number < wanted; });
    // lower_bound gives the first entry not below the number, which may be a larger one: 3 lands
    // on the row for 4, so equality must be checked as well.
    if (found == oscHandlers.end() || found->number != number) {
        // The client receives the text only up to its first NUL, whereas the table's handlers get
        // it whole. No permission applies here, as an unlisted number has no kind.
        if (OSCFallbackClient* fallback = terminal.oscFallbackClient.get())
            fallback->unhandledOSC(static_cast<std::uint32_t>(number), text.substr(0, text.find('\0')));
        return;
    }
    if (kindPermitted(terminal, found->kind))
        found->handler(terminal, text);
}

// Answers for the gate alone, with the overflow rule included. A true result says nothing about
// the permission that dispatch also requires.
bool oscNumberPasses(const Terminal& terminal, std::int32_t number)
{
    return !terminal.sequenceGate.oscDenyOverflowed && numberPasses(terminal.sequenceGate, number);
}

bool dcsAllowed(const Terminal& terminal, DCSKind kind)
{
    const VT::SequenceGate& gate = terminal.sequenceGate;
    const auto value = static_cast<std::uint8_t>(kind);
    // The overflow flag is tested before the lists, so a deny list that was cut short refuses all
    // DCS kinds, even those on the allow list.
    if (gate.dcsDenyOverflowed || listedByte(gate.dcsDeny, gate.dcsDenyCount, value))
        return false;
    return gate.dcsAllowCount == 0 || listedByte(gate.dcsAllow, gate.dcsAllowCount, value);
}

// Follows dcsAllowed step by step, with the command byte taking the place of the kind.
bool apcAllowed(const Terminal& terminal, std::uint8_t command)
{
    const VT::SequenceGate& gate = terminal.sequenceGate;
    if (gate.apcDenyOverflowed || listedByte(gate.apcDeny, gate.apcDenyCount, command))
        return false;
    return gate.apcAllowCount == 0 || listedByte(gate.apcAllow, gate.apcAllowCount, command);
}

// Overwrites only the entries named here and leaves the rest of the table as the caller filled it.
void installServices(VT::Services& services)
{
    services.dispatchOSC = dispatch;
    services.apcAllowed = apcAllowed;
    services.dcsAllowed = dcsAllowed;
    services.dispatchFixedPalette = dispatchFixedPalette;
    services.resetIndexedColors = resetIndexedColors;
    // The service signature knows only the model, so the cast requires that each model using this
    // table is the base of a Terminal.
    services.notifyMousePointerShape = [](Screen::Model& model) { notifyMousePointerShape(static_cast<Terminal&>(model)); };
    services.proportionalRunCells = [](Screen::Model& model, std::span<const std::uint32_t> codePoints, const Pen& pen) {
        return TextSizing::proportionalRunCells(static_cast<Terminal&>(model), codePoints, TextSizing::runStyleOf(pen));
    };
}

// The table is built once, on the first call, and shared by all callers; the language makes that
// first initialisation thread-safe. It starts from the inert table, so entries that
// installServices does not touch keep their inert values.
const VT::Services& services()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        installServices(filled);
        return filled;
    }();
    return table;
}

} // namespace Halcyrune::OSC
