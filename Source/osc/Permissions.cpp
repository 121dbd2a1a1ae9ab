/*
 * Answers which terminal operations a program may use, and reports them through OSC 60, 61 and 62.
 * Tables pair an operation's name with a predicate, and a predicate usually joins a flag of the
 * terminal with a capability decision, so an answer follows the state at the moment of asking. OSC
 * 60 names the flags that are on, 61 the refused operations of one category, and 62 the operations
 * that category has, refused or not. Each reply grows in one string and leaves through
 * sendExtensionReply, which adds the terminator and picks the path by length.
 */
#include "osc/WindowCommands.h"

#include "platform/ASCIICase.h"
#include "vt/Capabilities.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <array>
#include <string>

namespace Halcyrune::OSC {

namespace {

// Replies longer than this go through the bulk path.
constexpr std::size_t inlineReplyLimit = 128;

// Anything but an outright allow counts as a refusal. The predicates test their flag first, so
// with the flag off the capability is not consulted.
bool decide(Terminal& terminal, Capability capability)
{
    return decideCapability(terminal, capability) == CapabilityDecision::allow;
}

// The predicate is asked for OSC 61 alone; OSC 62 prints the name without calling it.
struct Operation {
    std::string_view name;
    bool (*allowed)(Terminal& terminal);
};

constexpr Operation colorOperations[] = {
    {"SetColor", colorSetAllowed},
    {"GetColor", colorReadAllowed},
    {"GetAnsiColor", colorReadAllowed},
};

constexpr Operation fontOperations[] = {
    {"SetFont", fontSetAllowed},
    {"GetFont", fontReadAllowed},
};

// The modes share one predicate, so they are granted or refused together.
constexpr Operation mouseOperations[] = {
    {"X10", mouseAllowed},      {"Locator", mouseAllowed},     {"VT200Click", mouseAllowed}, {"VT200Hilite", mouseAllowed},
    {"AnyButton", mouseAllowed}, {"AnyEvent", mouseAllowed},   {"FocusEvent", mouseAllowed}, {"Extended", mouseAllowed},
    {"SGR", mouseAllowed},      {"URXVT", mouseAllowed},       {"AlternateScroll", mouseAllowed},
};

constexpr Operation terminalCapabilityOperations[] = {
    {"SetTcap", terminalCapabilityAllowed},
    {"GetTcap", terminalCapabilityAllowed},
};

// OSC 62 prints the rows in this order, and windowRefusalOrder refers to them by index, so a row
// put in the middle shifts the indices after it.
constexpr Operation windowOperations[] = {
    {"RestoreWin", windowMutationAllowed},
    {"MinimizeWin", windowMutationAllowed},
    {"SetWinPosition", windowMutationAllowed},
    {"SetWinSizePixels", windowMutationAllowed},
    {"RaiseWin", windowMutationAllowed},
    {"LowerWin", windowMutationAllowed},
    {"RefreshWin", windowMutationAllowed},
    {"SetWinSizeChars", windowMutationAllowed},
    {"MaximizeWin", windowMutationAllowed},
    {"FullscreenWin", windowMutationAllowed},
    {"GetWinState", windowStateAllowed},
    {"GetWinPosition", windowGeometryAllowed},
    {"GetWinSizePixels", windowGeometryAllowed},
    {"GetWinSizeChars", windowSizeAllowed},
    {"GetScreenSizeChars", windowSizeAllowed},
    {"GetIconTitle", windowTitleReadAllowed},
    {"GetWinTitle", windowTitleReadAllowed},
    {"PushTitle", titleStackAllowed},
    {"PopTitle", titleStackAllowed},
    {"SetWinLines", pageAllowed},
    {"ColumnMode", pageAllowed},
    {"GetChecksum", checksumAllowed},
    {"SetChecksum", neverAllowed},
    {"GetSelection", selectionReadAllowed},
    {"SetSelection", selectionWriteAllowed},
    {"SetXprop", neverAllowed},
};
// A row added without an index below would make reportCategoryOperations read past the order
// array. The check covers the count but not the order: whoever moves a row must rewrite the
// indices. After ColumnMode (20) the refusals continue with SetXprop (25), GetSelection (23),
// SetSelection (24), GetChecksum (21) and SetChecksum (22).
static_assert(std::size(windowOperations) == 26);

// The order in which OSC 61 names the refused window operations: indices into the table above.
constexpr std::array<std::uint8_t, 26> windowRefusalOrder = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                             13, 14, 15, 16, 17, 18, 19, 20, 25, 23, 24, 21, 22};

struct Category {
    std::string_view name;
    std::span<const Operation> operations;
};

// The last two names lead to the same table, so a program may ask by either and gets the same
// list.
constexpr Category categories[] = {
    {"allowColorOps", colorOperations},
    {"allowFontOps", fontOperations},
    {"allowMouseOps", mouseOperations},
    {"allowTcapOps", terminalCapabilityOperations},
    {"allowWinOps", windowOperations},
    {"allowWindowOps", windowOperations},
};

// The first name follows the number after ';', later ones follow ',', which gives
// "61;SetTcap,GetTcap". When no name is added, the reply stays the bare number without a ';'.
void appendName(std::string& reply, bool& first, std::string_view name)
{
    reply += first ? ';' : ',';
    reply.append(name);
    first = false;
}

// The length is measured with the terminator in place. The full mouse list takes 104 bytes before
// it and goes inline, while the full window list, 26 names of at least 8 letters, takes the bulk
// path.
void sendExtensionReply(Terminal& terminal, std::string& reply)
{
    reply.append(oscReplyTerminator(terminal));
    const std::span<const char> bytes(reply.data(), reply.size());
    if (reply.size() > inlineReplyLimit)
        respondBulk(terminal, Capability::reportExtensionStatus, bytes);
    else
        respond(terminal, Capability::reportExtensionStatus, bytes);
}

} // namespace

bool colorSetAllowed(Terminal& terminal)
{
    return terminal.permissions.allowColorOps && decide(terminal, Capability::changeColors);
}

bool colorReadAllowed(Terminal& terminal)
{
    return terminal.permissions.allowColorOps && decide(terminal, Capability::reportColors);
}

bool fontSetAllowed(Terminal& terminal)
{
    return terminal.permissions.allowFontOps && decide(terminal, Capability::changeFonts);
}

// The flag alone decides here; unlike setting a font, reading one consults no capability.
bool fontReadAllowed(Terminal& terminal)
{
    return terminal.permissions.allowFontOps;
}

bool mouseAllowed(Terminal& terminal)
{
    return terminal.allowMouseOps && decide(terminal, Capability::pointerInteraction);
}

bool terminalCapabilityAllowed(Terminal& terminal)
{
    return terminal.permissions.allowTcapOps && decide(terminal, Capability::queryTerminalCapabilities);
}

bool windowMutationAllowed(Terminal& terminal)
{
    return terminal.permissions.allowWindowOps && decide(terminal, Capability::changeWindow);
}

bool windowStateAllowed(Terminal& terminal)
{
    return terminal.permissions.allowWindowOps && decide(terminal, Capability::reportState);
}

bool windowGeometryAllowed(Terminal& terminal)
{
    return terminal.permissions.allowWindowOps && decide(terminal, Capability::reportGeometry);
}

bool windowSizeAllowed(Terminal& terminal)
{
    return terminal.permissions.allowWindowOps && decide(terminal, Capability::reportSize);
}

bool windowTitleReadAllowed(Terminal& terminal)
{
    return terminal.permissions.allowWindowOps && decide(terminal, Capability::reportTitle);
}

// The flag alone decides, as for reading fonts.
bool titleStackAllowed(Terminal& terminal)
{
    return terminal.permissions.allowWindowOps;
}

// Holds whatever the flags say, so SetWinLines and ColumnMode are listed by OSC 62 but not among
// the OSC 61 refusals.
bool pageAllowed(Terminal&)
{
    return true;
}

// Does not look at allowWindowOps although the window table lists it, so GetChecksum can be
// granted while that flag is off.
bool checksumAllowed(Terminal& terminal)
{
    return decide(terminal, Capability::reportChecksum);
}

// Keeps SetChecksum and SetXprop among the refusals under any setting.
bool neverAllowed(Terminal&)
{
    return false;
}

// Reading needs OSC 52 enabled, a read policy of exactly allow, and the capability. allowWindowOps
// plays no part, here or for writing.
bool selectionReadAllowed(Terminal& terminal)
{
    const VT::ClipboardPolicy& policy = terminal.clipboardPolicy;
    return policy.osc52Enabled && policy.osc52ReadPolicy == VT::ClipboardReadPolicy::allow && decide(terminal, Capability::readClipboard);
}

// Writing is open unless the policy denies it, whereas reading must be allowed explicitly.
bool selectionWriteAllowed(Terminal& terminal)
{
    const VT::ClipboardPolicy& policy = terminal.clipboardPolicy;
    return policy.osc52Enabled && !policy.osc52WriteDenied && decide(terminal, Capability::writeClipboard);
}

// Answers the bare request alone; text after the number gets no reply.
void oscH_allowedOperations(Terminal& terminal, std::string_view text)
{
    if (!text.empty())
        return;
    const VT::OperationPermissions& permissions = terminal.permissions;
    // allowMouseOps lives on the terminal itself, the other flags in its permissions.
    // allowTitleOps is reported here but has no row in categories.
    const std::pair<std::string_view, bool> flags[] = {
        {"allowColorOps", permissions.allowColorOps}, {"allowFontOps", permissions.allowFontOps},
        {"allowMouseOps", terminal.allowMouseOps},    {"allowTcapOps", permissions.allowTcapOps},
        {"allowTitleOps", permissions.allowTitleOps}, {"allowWindowOps", permissions.allowWindowOps},
    };
    std::string reply = "\x1b]60";
    bool first = true;
    for (const auto& [name, set] : flags)
        if (set)
            appendName(reply, first, name);
    sendExtensionReply(terminal, reply);
}

void oscH_disallowedOperations(Terminal& terminal, std::string_view text)
{
    reportCategoryOperations(terminal, text, 61, CategoryReport::disallowed);
}

void oscH_allowableOperations(Terminal& terminal, std::string_view text)
{
    reportCategoryOperations(terminal, text, 62, CategoryReport::allowable);
}

// Empty text gets no reply. An unknown category gets the number without names, so the program
// still hears back.
void reportCategoryOperations(Terminal& terminal, std::string_view text, std::int32_t number, CategoryReport report)
{
    if (text.empty())
        return;
    std::string reply = "\x1b]";
    reply += std::to_string(number);
    bool first = true;
    for (const Category& category : categories) {
        if (!PAL::equalsIgnoringASCIICase(text, category.name))
            continue;
        const std::span<const Operation> operations = category.operations;
        // Compares the table's address rather than the category's name, so both window names get
        // the special refusal order.
        const bool window = operations.data() == std::data(windowOperations);
        for (std::size_t i = 0; i < operations.size(); ++i) {
            const Operation& operation =
                report == CategoryReport::disallowed && window ? operations[windowRefusalOrder[i]] : operations[i];
            // For allowable the test short-circuits and each name is listed; for disallowed the
            // names whose predicate says no remain.
            if (report == CategoryReport::allowable || !operation.allowed(terminal))
                appendName(reply, first, operation.name);
        }
        break;
    }
    sendExtensionReply(terminal, reply);
}

} // namespace Halcyrune::OSC
