/*
 * Supplies the default behaviour of the optional client operations and attaches clients to a
 * terminal. The defaults do nothing or answer 0 or false, so an implementation overrides just
 * those it supports. Each installClient overload rebinds one holder in the terminal, which moves
 * the use counts that the ClientObject destructor tests. A client must therefore be replaced,
 * removed with null or outlive its terminal before it is destroyed.
 */
#include "vt/Clients.h"

#include "platform/Context.h"
#include "platform/Log.h"
#include "vt/Terminal.h"

#include <cstdio>
#include <cstdlib>

namespace Halcyrune {

ClientObject::~ClientObject()
{
    // A terminal still holding this object would call into freed memory at its next effect.
    if (useCount != 0) {
        PAL::logLine(stderr, "halcyrune: a terminal client was destroyed while {} terminal(s) still held it", useCount);
        // Returning would also leave those bindings to decrement useCount in freed memory when
        // they are released.
        std::abort();
    }
}

// Takes the platform layer's raw integers and forwards them to the typed check, so a policy
// implements its decision once.
int CapabilityPolicy::check(std::uint32_t capability, std::uint8_t origin, std::string_view detail)
{
    // Tested before the cast, since narrowing 65536 to 16 bits would give 0, a different
    // capability number. 65535 still reaches the typed check.
    if (capability > UINT16_MAX)
        return static_cast<int>(CapabilityDecision::deny);
    return static_cast<int>(
        check(static_cast<Capability>(capability), static_cast<CapabilityOrigin>(origin), detail));
}

// A policy that answers ask for clipboard writes must override this, or the write is lost.
void CapabilityPolicy::holdClipboardWrite(CapabilityOrigin, std::span<const ClipboardBuffer>, std::span<const char>) {}

void ShellClient::setCurrentDirectory(std::string_view) {}
void ShellClient::postNotification(std::string_view, std::string_view) {}

void WindowClient::setMousePointerShape(PAL::MousePointerShape) {}
void WindowClient::setDisplayPower(DisplayPowerState) {}
void WindowClient::setPasswordPromptActive(bool) {}
void WindowClient::setEdgeToEdge(bool) {}
void WindowClient::setFullscreenContentDisplay(const FullscreenContentDisplay&) {}
void WindowClient::reportProgress(std::uint8_t, std::int32_t) {}
void WindowClient::invalidate() {}

std::int32_t TextMeasureClient::proportionalRunCells(std::span<const std::uint32_t>, ProportionalRunStyle)
{
    return 0;
}

std::uint8_t TextMeasureClient::proportionalQuery(Terminal&, std::span<const std::uint32_t>, ProportionalRunStyle,
                                                  std::uint32_t, std::string_view)
{
    // Neither 1 nor 2, so the terminal measures the run.
    return 0;
}

bool TextMeasureClient::holdReply(Terminal&, Capability, std::span<const char>)
{
    return false;
}

bool FileReadClient::supportsTemporaryFileTransport()
{
    return false;
}

bool ClipboardClient::captureClipboardForRemote(ClipboardBuffer, ItemReceiver, void*)
{
    return false;
}

void OSCFallbackClient::reserved() {}

// Reinstalling the same client leaves its count unchanged.
void installClient(Terminal& terminal, WindowClient* client) { terminal.windowClient.bind(client); }
void installClient(Terminal& terminal, ShellClient* client) { terminal.shellClient.bind(client); }
void installClient(Terminal& terminal, TriggerClient* client) { terminal.triggerClient.bind(client); }
void installClient(Terminal& terminal, TextMeasureClient* client) { terminal.textMeasureClient.bind(client); }
void installClient(Terminal& terminal, FileReadClient* client) { terminal.fileReadClient.bind(client); }
void installClient(Terminal& terminal, ClipboardClient* client) { terminal.clipboardClient.bind(client); }
void installClient(Terminal& terminal, EffectRoute* client) { terminal.effectRoute.bind(client); }
void installClient(Terminal& terminal, TerminalClock* client) { terminal.terminalClock.bind(client); }
void installClient(Terminal& terminal, OSCFallbackClient* client) { terminal.oscFallbackClient.bind(client); }
void installClient(Terminal& terminal, DragDrop::Client* client) { terminal.dragDropClient.bind(client); }
void installClient(Terminal& terminal, CapabilityPolicy* policy) { terminal.capabilityPolicy.bind(policy); }

std::optional<Ticks> terminalNow(const Terminal& terminal)
{
    // An installed clock takes precedence; the platform clock is then not consulted.
    if (TerminalClock* clock = terminal.terminalClock.get())
        return clock->now();
    if (auto platformClock = PAL::monotonicClock())
        return platformClock();
    return std::nullopt;
}

} // namespace Halcyrune
