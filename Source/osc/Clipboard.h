#pragma once

// Clipboard access for programs: OSC 52 (writes, possibly in chunks, and reads under the read
// policy, answered at once or after the front end's decision) and the extended clipboard OSC 5522
// (typed items both ways in packets). Clipboards are reached only through the ClipboardClient.

#include "vt/ClientTypes.h"
#include "vt/SequenceGate.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

enum class ClipboardWritePolicy : std::uint8_t {
    allow = 0,
    deny = 1,
};

struct OSC52Policy {
    VT::ClipboardReadPolicy read = VT::ClipboardReadPolicy::ask;
    ClipboardWritePolicy write = ClipboardWritePolicy::allow;
};

// The front end's answer to a deferred read.
enum class ClipboardReadDecision : std::uint8_t {
    allowed = 0,
    refused = 1,
};

// The clipboard_read and clipboard_write settings; ASCII case is ignored, anything unknown is the
// default (ask, allow).
VT::ClipboardReadPolicy clipboardReadPolicyFromString(std::string_view text);
ClipboardWritePolicy clipboardWritePolicyFromString(std::string_view text);
void applyOSC52Policy(Terminal& terminal, const OSC52Policy& policy);
// Whether programs may write clipboards at all (the capability decision aside).
bool osc52WriteAllowed(const Terminal& terminal);

void oscH_clipboard(Terminal& terminal, std::string_view text);
void handleClipboard(Terminal& terminal, std::string_view text);

// c, p, q, s and 0-7 name their buffers; anything else the clipboard.
ClipboardBuffer osc52BufferForSelector(char selector);
// Writes the bytes to every buffer the selectors name (the clipboard when none), once each, after
// the write policy and the capability decision; an ask goes to the policy to hold.
void osc52WriteToSet(Terminal& terminal, std::string_view selectors, std::span<const char> bytes);

// Finishes the read that waits for the front end (OSC 52 or OSC 5522); nothing when none waits.
void completeClipboardReadQuery(Terminal& terminal, std::string_view selectors, ClipboardReadDecision decision);

void oscH_extendedClipboard(Terminal& terminal, std::string_view text);
void handleExtendedClipboard(Terminal& terminal, std::string_view text);
void completeExtendedClipboardRead(Terminal& terminal, ClipboardReadDecision decision);

// The packets that tell a program which announced paste events that a paste happened: the type
// list of a read answer, offering text/plain, which the program then reads with an ordinary read.
std::string clipboardPasteNotification(std::string_view pastedText, ClipboardBuffer buffer);

// A 1 MiB scratch area for clipboard reads, allocated without throwing; span() is empty when the
// allocation was refused.
class ClipboardReadBuffer {
public:
    static constexpr std::size_t size = 1048576;

    ClipboardReadBuffer();
    std::span<char> span() const;

private:
    std::unique_ptr<char[]> m_bytes;
};

} // namespace OSC
} // namespace Halcyrune
