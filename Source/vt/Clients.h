#pragma once

// The terminal reaches the world outside its record only through these interfaces, which the session
// runtime and the front end implement and install. Each operation is called on the thread that holds
// the pane's model lock; implementations that must act elsewhere queue the request.

#include "platform/CapabilityGate.h"
#include "platform/Clock.h"
#include "platform/MousePointerShape.h"
#include "vt/Capabilities.h"
#include "vt/ClientTypes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace Halcyrune {

struct Terminal;

namespace DragDrop {
struct Command;
}

// The shared base of every client and of the policy: a terminal that holds one counts itself in
// useCount, and the object must not be destroyed while the count is above 0.
class ClientObject {
public:
    virtual ~ClientObject();
    std::uint32_t useCount = 0;
};

// A terminal's hold on one client. Binding counts the new client and releases the old one; moving
// hands the hold over without counting, so a terminal rebuilt in place keeps its clients as they were.
template <typename Interface>
class ClientBinding {
public:
    ClientBinding() = default;
    ClientBinding(const ClientBinding&) = delete;
    ClientBinding& operator=(const ClientBinding&) = delete;
    ClientBinding(ClientBinding&& other) noexcept : m_client(std::exchange(other.m_client, nullptr)) {}
    ClientBinding& operator=(ClientBinding&& other) noexcept
    {
        if (this != &other) {
            release();
            m_client = std::exchange(other.m_client, nullptr);
        }
        return *this;
    }
    ~ClientBinding() { release(); }

    void bind(Interface* client)
    {
        if (client == m_client)
            return;
        if (client)
            ++client->useCount;
        release();
        m_client = client;
    }
    void release()
    {
        if (m_client)
            --m_client->useCount;
        m_client = nullptr;
    }
    Interface* get() const { return m_client; }
    explicit operator bool() const { return m_client != nullptr; }

private:
    Interface* m_client = nullptr;
};

// A client reached through effectClient, which asks the capability decision first. The few
// operations that need no decision read get() directly.
template <typename Interface>
class GatedClient : public ClientBinding<Interface> {};

// The decision maker for every capability. It also answers the platform's gated file reads, so one
// object decides for both layers.
class CapabilityPolicy : public ClientObject, public PAL::CapabilityChecker {
public:
    // The detail is empty except for the trigger command, which passes the command text.
    virtual CapabilityDecision check(Capability capability, CapabilityOrigin origin, std::string_view detail) = 0;
    // Receives a clipboard write that check answered with ask, to confirm and perform it later. The
    // base drops it.
    virtual void holdClipboardWrite(CapabilityOrigin origin, std::span<const ClipboardBuffer> targets,
                                    std::span<const char> bytes);

    int check(std::uint32_t capability, std::uint8_t origin, std::string_view detail) final;
};

class ShellClient : public ClientObject {
public:
    virtual void setCurrentDirectory(std::string_view path);
    // Not called by the terminal itself; notifications arrive as postNotificationRequest.
    virtual void postNotification(std::string_view title, std::string_view body);
    virtual void postNotificationRequest(const NotificationRequest& request) = 0;
};

class WindowClient : public ClientObject {
public:
    // Rows first, as XTWINOPS gives them; a dimension the request left out is -1.
    virtual void resize(std::int32_t rows, std::int32_t columns) = 0;
    virtual void setColumnMode(bool columns132) = 0;
    // An XTWINOPS operation the terminal does not carry out itself.
    virtual void performWindowOperation(std::int32_t operation, std::int32_t first, std::int32_t second) = 0;
    virtual void requestAttention(AttentionRequest request) = 0;
    virtual void stealFocus() = 0;
    virtual void setMousePointerShape(PAL::MousePointerShape shape);
    // True when the request was accepted.
    virtual bool setFont(std::string_view face, double size, double relativeStep) = 0;
    virtual bool resetFontSize() = 0;
    virtual void selectColorPreset(std::string_view preset) = 0;
    virtual void setDisplayPower(DisplayPowerState state);
    virtual void setPasswordPromptActive(bool active);
    virtual void setEdgeToEdge(bool enabled);
    virtual void setFullscreenContentDisplay(const FullscreenContentDisplay& display);
    virtual void reportProgress(std::uint8_t state, std::int32_t percent);
    // The terminal's colours or drawing changed: the pane must be redrawn.
    virtual void invalidate();
};

// Told after a user clear of the buffer, the scrollback or back to a prompt mark, so that what was
// drawn or derived from the cleared rows is refreshed.
class ClearNotifier : public ClientObject {
public:
    virtual void bufferCleared() = 0;
};

class TriggerClient : public ClientObject {
public:
    virtual void onTrigger(std::uint8_t kind, std::string_view argument, std::string_view matchedText,
                           std::int32_t firstColumn, std::int32_t lastColumn) = 0;
};

class TextMeasureClient : public ClientObject {
public:
    // The count of glyphs written, 0 when the run cannot be shaped.
    virtual std::int32_t shapeProportionalRun(std::span<const std::uint32_t> codePoints, ProportionalRunStyle style,
                                              std::span<ProportionalShapedGlyph> glyphs) = 0;
    virtual float proportionalCellAdvanceInPixels() = 0;
    // The cells the run takes; 0 is no answer.
    virtual std::int32_t proportionalRunCells(std::span<const std::uint32_t> codePoints, ProportionalRunStyle style);
    // 1 the client answers the text-sizing query itself, 2 the terminal answers from character
    // widths, anything else the terminal measures the run.
    virtual std::uint8_t proportionalQuery(Terminal& terminal, std::span<const std::uint32_t> codePoints,
                                           ProportionalRunStyle style, std::uint32_t value,
                                           std::string_view replyTerminator);
    // True when the client took the reply and sends it later itself.
    virtual bool holdReply(Terminal& terminal, Capability capability, std::span<const char> reply);
};

class FileReadClient : public ClientObject {
public:
    // Bytes read, -1 on refusal or failure; a temporary file is deleted after a successful read.
    virtual std::int32_t readFile(const char* path, bool temporary, std::uint8_t* buffer, std::int32_t capacity) = 0;
    virtual std::int32_t readSharedMemory(const char* name, bool unlink, std::uint8_t* buffer, std::int32_t capacity) = 0;
    virtual bool supportsSharedMemoryTransport() = 0;
    virtual bool supportsTemporaryFileTransport();
};

class ClipboardClient : public ClientObject {
public:
    using ItemReceiver = void (*)(void* context, std::span<const ClipboardItem> items);

    virtual void writeClipboardItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items) = 0;
    // Bytes written; the reads answer a negative count when nothing is available.
    virtual std::int32_t readClipboardTypes(ClipboardBuffer buffer, std::span<char> output) = 0;
    virtual std::int32_t readClipboardItem(ClipboardBuffer buffer, std::string_view type, std::span<char> output) = 0;
    virtual void writeClipboard(ClipboardBuffer buffer, std::span<const char> bytes) = 0;
    virtual std::int32_t readClipboard(ClipboardBuffer buffer, std::span<char> output) = 0;
    // The front end's answers to a deferred read; the terminal does not call these.
    virtual void provideClipboardReadBytes(ClipboardBuffer buffer, std::span<const char> bytes) = 0;
    virtual void provideClipboardReadItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items) = 0;
    // True when reads must be requested and answered later.
    virtual bool requiresAsynchronousClipboardRead() = 0;
    // Starts a deferred read; true when it was taken and will be answered.
    virtual bool requestClipboardRead(ClipboardBuffer buffer, std::string_view selectors,
                                      ClipboardReadConfirmation confirmation) = 0;
    // Not called by the terminal. The base captures nothing.
    virtual bool captureClipboardForRemote(ClipboardBuffer buffer, ItemReceiver receive, void* context);
};

class EffectRoute : public ClientObject {
public:
    virtual void ringBell() = 0;
};

class TerminalClock : public ClientObject {
public:
    virtual Ticks now() = 0;
};

class OSCFallbackClient : public ClientObject {
public:
    // Never called by the terminal.
    virtual void reserved();
    // An OSC whose number has no handler, and OSC 777 texts other than notifications.
    virtual void unhandledOSC(std::uint32_t number, std::string_view text) = 0;
};

namespace DragDrop {

// The window side of drag and drop.
class Client : public ClientObject {
public:
    // True when the command was taken.
    virtual bool sendCommand(const Command& command) = 0;
};

} // namespace DragDrop

// The client of a gated holder when the decision for the capability allows it; null otherwise,
// and null without asking when the holder is empty.
template <typename Interface>
Interface* effectClient(Terminal& terminal, GatedClient<Interface>& holder, Capability capability,
                        std::string_view detail = {})
{
    Interface* client = holder.get();
    if (!client)
        return nullptr;
    return decideCapability(terminal, capability, detail) == CapabilityDecision::allow ? client : nullptr;
}

// Installs or replaces (null removes) one of the terminal's clients, moving the use counts.
void installClient(Terminal& terminal, WindowClient* client);
void installClient(Terminal& terminal, ShellClient* client);
void installClient(Terminal& terminal, TriggerClient* client);
void installClient(Terminal& terminal, TextMeasureClient* client);
void installClient(Terminal& terminal, FileReadClient* client);
void installClient(Terminal& terminal, ClipboardClient* client);
void installClient(Terminal& terminal, EffectRoute* client);
void installClient(Terminal& terminal, TerminalClock* client);
void installClient(Terminal& terminal, OSCFallbackClient* client);
void installClient(Terminal& terminal, DragDrop::Client* client);
void installClient(Terminal& terminal, CapabilityPolicy* policy);

// The current time from the terminal's clock, else from the platform clock; none when neither exists.
std::optional<Ticks> terminalNow(const Terminal& terminal);

} // namespace Halcyrune
