#pragma once

// The fixture every terminal test builds on: a Terminal with recording client doubles and a fake
// clock installed, bytes fed through the real pipeline, and readers for replies, rows and cells.

#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Clients.h"
#include "vt/Lifecycle.h"
#include "vt/Replies.h"
#include "vt/ScreenHooks.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Halcyrune::Testing {

// Pens have no equality of their own: they are compared byte for byte, as cells are.
inline bool samePen(const Pen& a, const Pen& b)
{
    return std::memcmp(&a, &b, sizeof(Pen)) == 0;
}

// The UTF-8 bytes of a text written as code points.
inline std::string utf8(std::u32string_view text)
{
    std::string bytes;
    for (char32_t codePoint : text)
        Unicode::appendUTF8(bytes, codePoint);
    return bytes;
}

// Every call a double receives, as one line of text ("window.invalidate", "bell", ...), in order.
using EventLog = std::vector<std::string>;

class RecordingWindowClient final : public WindowClient {
public:
    explicit RecordingWindowClient(EventLog& log) : m_log(log) {}
    void resize(std::int32_t rows, std::int32_t columns) override
    {
        record("window.resize " + std::to_string(rows) + " " + std::to_string(columns));
    }
    void setColumnMode(bool columns132) override { record(columns132 ? "window.columns 132" : "window.columns 80"); }
    void performWindowOperation(std::int32_t operation, std::int32_t first, std::int32_t second) override
    {
        record("window.operation " + std::to_string(operation) + " " + std::to_string(first) + " " + std::to_string(second));
    }
    void requestAttention(AttentionRequest request) override
    {
        record("window.attention " + std::to_string(static_cast<int>(request)));
    }
    void stealFocus() override { record("window.stealFocus"); }
    bool setFont(std::string_view face, double size, double step) override
    {
        record("window.font " + std::string(face) + " " + std::to_string(size) + " " + std::to_string(step));
        return true;
    }
    bool resetFontSize() override
    {
        record("window.resetFontSize");
        return true;
    }
    void selectColorPreset(std::string_view preset) override { record("window.preset " + std::string(preset)); }
    void setMousePointerShape(PAL::MousePointerShape shape) override
    {
        record("window.pointer " + std::to_string(static_cast<int>(shape)));
    }
    void setDisplayPower(DisplayPowerState state) override { record("window.power " + std::to_string(state)); }
    void setFullscreenContentDisplay(const FullscreenContentDisplay& display) override
    {
        record("window.fullscreen " + std::to_string(display.fit));
    }
    void setPasswordPromptActive(bool active) override { record(active ? "window.password 1" : "window.password 0"); }
    void setEdgeToEdge(bool enabled) override { record(enabled ? "window.edgeToEdge 1" : "window.edgeToEdge 0"); }
    void reportProgress(std::uint8_t state, std::int32_t percent) override
    {
        record("window.progress " + std::to_string(state) + " " + std::to_string(percent));
    }
    void invalidate() override { record("window.invalidate"); }

private:
    void record(std::string event) { m_log.push_back(std::move(event)); }
    EventLog& m_log;
};

class RecordingShellClient final : public ShellClient {
public:
    explicit RecordingShellClient(EventLog& log) : m_log(log) {}
    void setCurrentDirectory(std::string_view path) override { m_log.push_back("shell.directory " + std::string(path)); }
    void postNotification(std::string_view title, std::string_view body) override
    {
        m_log.push_back("shell.notification " + std::string(title) + "|" + std::string(body));
    }
    void postNotificationRequest(const NotificationRequest& request) override
    {
        m_log.push_back("shell.notify " + std::string(request.title) + "|" + std::string(request.body) + "|"
                        + std::string(request.identifier) + "|" + std::to_string(static_cast<int>(request.occasion)));
    }

private:
    EventLog& m_log;
};

class RecordingTriggerClient final : public TriggerClient {
public:
    explicit RecordingTriggerClient(EventLog& log) : m_log(log) {}
    void onTrigger(std::uint8_t kind, std::string_view argument, std::string_view matched, std::int32_t first,
                   std::int32_t last) override
    {
        m_log.push_back("trigger " + std::to_string(kind) + " " + std::string(argument) + "|" + std::string(matched) + " "
                        + std::to_string(first) + " " + std::to_string(last));
    }

private:
    EventLog& m_log;
};

class RecordingEffectRoute final : public EffectRoute {
public:
    explicit RecordingEffectRoute(EventLog& log) : m_log(log) {}
    void ringBell() override { m_log.push_back("bell"); }

private:
    EventLog& m_log;
};

class FakeClock final : public TerminalClock {
public:
    Ticks now() override { return ticks; }
    Ticks ticks = 1000;
};

// Answers every capability from a table; capabilities not set get fallback. Records each question as
// "capability/origin/detail".
class ScriptedPolicy final : public CapabilityPolicy {
public:
    using CapabilityPolicy::check;
    CapabilityDecision check(Capability capability, CapabilityOrigin origin, std::string_view detail) override
    {
        asked.push_back(std::to_string(static_cast<int>(capability)) + "/" + std::to_string(static_cast<int>(origin))
                        + "/" + std::string(detail));
        const auto index = static_cast<std::size_t>(capability);
        return index < decisions.size() ? decisions[index] : fallback;
    }
    void set(Capability capability, CapabilityDecision decision)
    {
        const auto index = static_cast<std::size_t>(capability);
        if (decisions.size() <= index)
            decisions.resize(index + 1, fallback);
        decisions[index] = decision;
    }
    std::vector<CapabilityDecision> decisions;
    CapabilityDecision fallback = CapabilityDecision::allow;
    std::vector<std::string> asked;
};

class TestTerminal {
public:
    explicit TestTerminal(int rows = Terminal::initialRows, int columns = Terminal::initialColumns)
        : window(log), shell(log), trigger(log), bell(log), terminal(std::make_unique<Terminal>())
    {
        VT::installScreenHooks();
        if (rows != terminal->rows || columns != terminal->columns)
            VT::setSizeDiscardingContent(*terminal, rows, columns);
        installClient(*terminal, &window);
        installClient(*terminal, &shell);
        installClient(*terminal, &trigger);
        installClient(*terminal, &bell);
        installClient(*terminal, &clock);
    }

    Terminal& operator*() { return *terminal; }
    Terminal* operator->() { return terminal.get(); }

    void feed(std::string_view bytes) { VT::processBytes(terminal.get(), bytes); }
    // Feeds one byte per call, as a reader that splits everything would.
    void feedBytewise(std::string_view bytes)
    {
        for (char byte : bytes)
            VT::processBytes(terminal.get(), std::string_view(&byte, 1));
    }

    // Takes every reply queued so far, oldest first.
    std::string replies()
    {
        std::string taken;
        char buffer[4096];
        for (std::int32_t count; (count = drainOutput(terminal.get(), buffer)) > 0;)
            taken.append(buffer, static_cast<std::size_t>(count));
        return taken;
    }

    // The cell the terminal shows at a position of the active screen; a blank outside the grid.
    Cell cell(int row, int column) const
    {
        if (!terminal->grid)
            return defaultBlankCell;
        return terminal->grid->logicalCellValueAt(row, column).value_or(defaultBlankCell);
    }

    // A row's text as UTF-8, never-written cells as spaces, trailing spaces removed.
    std::string rowText(int row) const
    {
        std::string text;
        for (int column = 0; column < terminal->columns; ++column) {
            const Cell value = cell(row, column);
            if (value.pen.flags.contains(VT::Attribute::multicellContinuation))
                continue;
            Unicode::appendUTF8(text, value.codePoint == 0 ? U' ' : value.codePoint);
            if (hasExtraCodePoint(value))
                Unicode::appendUTF8(text, value.extraCodePoint);
        }
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    int cursorRow() const { return terminal->activeScreen->cursorRow; }
    // Bells the effect route has rung so far.
    long bells() const { return static_cast<long>(std::count(log.begin(), log.end(), "bell")); }
    int cursorColumn() const { return terminal->activeScreen->cursorColumn; }

    // Declared before the terminal, so they outlive its hold on them.
    EventLog log;
    RecordingWindowClient window;
    RecordingShellClient shell;
    RecordingTriggerClient trigger;
    RecordingEffectRoute bell;
    FakeClock clock;
    std::unique_ptr<Terminal> terminal;
};

// Records the strings the parser hands on (OSC, Linux palette forms, APC) while it lives, restoring
// the services installed before it.
class StringDispatchLog {
public:
    StringDispatchLog() : m_previous(VT::services())
    {
        entries().clear();
        VT::Services recording = m_previous;
        recording.dispatchOSC = [](Terminal& terminal) {
            entries().push_back((terminal.oscTerminatedByBell ? "osc(bel) " : "osc ")
                                + std::string(terminal.stringBuffer, static_cast<std::size_t>(terminal.stringLength)));
        };
        recording.dispatchFixedPalette = [](Terminal&, std::string_view text) {
            entries().push_back("palette " + std::string(text));
        };
        recording.dispatchAPC = [](Terminal& terminal) {
            entries().push_back("apc " + std::string(terminal.apcBuffer ? terminal.apcBuffer : "",
                                                     static_cast<std::size_t>(terminal.apcLength)));
        };
        VT::installServices(recording);
    }
    ~StringDispatchLog() { VT::installServices(m_previous); }
    StringDispatchLog(const StringDispatchLog&) = delete;
    StringDispatchLog& operator=(const StringDispatchLog&) = delete;

    static std::vector<std::string>& entries()
    {
        static std::vector<std::string> recorded;
        return recorded;
    }

private:
    VT::Services m_previous;
};

} // namespace Halcyrune::Testing
