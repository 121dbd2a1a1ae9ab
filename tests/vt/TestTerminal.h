#pragma once

// The fixture every terminal test builds on: a Terminal with recording client doubles and a fake
// clock installed, bytes fed through the real pipeline, and readers for replies, rows and cells.

#include "screen/Resize.h"
#include "screen/RowSpace.h"
#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Clients.h"
#include "vt/Lifecycle.h"
#include "vt/Modes.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Resize.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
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

// A cell as text: code point, flag word, colours and styles, link and every code point it shows (its
// pooled cluster spelled out, so that cells holding the same text compare equal whatever their id).
inline std::string cellStateText(const Terminal& terminal, const Cell& cell)
{
    std::ostringstream out;
    const Pen& pen = cell.pen;
    out << std::hex << cell.codePoint << '/' << pen.flags.raw() << '/' << pen.foreground << '/' << pen.background << '/'
        << pen.underline << '/' << int(pen.foregroundRGB.red) << '.' << int(pen.foregroundRGB.green) << '.'
        << int(pen.foregroundRGB.blue) << '/' << int(pen.backgroundRGB.red) << '.' << int(pen.backgroundRGB.green) << '.'
        << int(pen.backgroundRGB.blue) << '/' << int(pen.underlineRGB.red) << '.' << int(pen.underlineRGB.green) << '.'
        << int(pen.underlineRGB.blue) << '/' << int(pen.decoration) << '/' << int(pen.sizing) << '/' << int(pen.face)
        << '/' << cell.linkID;
    if (hasExtraCodePoint(cell)) {
        out << "+" << cell.extraCodePoint;
        if (textRefID(cell) != 0)
            for (std::uint32_t codePoint : terminal.clusterPool.sequence(textRefID(cell)))
                out << ',' << codePoint;
    }
    return out.str();
}

// The rows of a buffer (history first for the primary one), one line each: wrapped flag, line
// attribute, row mark and the written cells.
inline std::string bufferStateText(Terminal& terminal, Screen::Buffer buffer)
{
    std::ostringstream out;
    const Screen::RowSpace space = Screen::makeRowSpace(terminal, buffer);
    const ScreenMode screen = buffer;
    for (int row = 0; row < space.size(); ++row) {
        const Screen::RowSpace::Row cells = space.cellsOf(row);
        out << (space.isHistoryRow(row) ? "history " : "row ") << row - (space.isHistoryRow(row) ? 0 : space.historyRows)
            << (space.isWrapped(row) ? " wrapped" : "");
        if (!space.isHistoryRow(row) && space.grid) {
            const RowMeta meta = space.grid->rowMetaOf(screen, row - space.historyRows);
            out << " attribute " << int(meta.lineAttribute) << " mark " << int(meta.mark);
        }
        out << ':';
        for (int column = 0; column < cells.extent; ++column)
            out << ' ' << cellStateText(terminal, cells.cells[column]);
        out << '\n';
    }
    return out.str();
}

// What two feeds of the same bytes must agree on, a line per item: both buffers, each screen's
// cursor, pending wrap and pen, the parser and the record of the cell printed last. The REP record
// has its own text.
inline std::string terminalStateText(Terminal& terminal)
{
    std::ostringstream out;
    out << bufferStateText(terminal, Screen::Buffer::primary) << "alternate\n"
        << bufferStateText(terminal, Screen::Buffer::alternate);
    out << "active screen " << int(terminal.activeScreenIndex) << '\n';
    for (const Screen::State& screen : terminal.screens)
        out << "cursor " << screen.cursorRow << ',' << screen.cursorColumn << " pending " << int(screen.pendingWrap)
            << " margins " << screen.marginTop << ',' << screen.marginBottom << ',' << screen.marginLeft << ','
            << screen.marginRight << " pen " << cellStateText(terminal, Cell {0, screen.pen, 0, 0, 0}) << '\n';
    const VT::Parameters& csi = terminal.parser.csiParameters;
    out << "parser " << int(terminal.parser.parserState) << " csi " << csi.count << ' ' << terminal.parser.csiPrefix << ' '
        << terminal.parser.csiIntermediate << ' ' << csi.omittedMask << ' ' << int(csi.overflow);
    for (int i = 0; i < csi.count && i < VT::maximumCSIParameters; ++i)
        out << ' ' << csi.values[i] << (csi.subParameterFlags[i] ? ":" : "");
    const Unicode::UTF8Decoder& decoder = terminal.utf8Decoder;
    // The lead byte kept for the invalid-UTF-8 policy matters only while its sequence is open.
    out << " decoder " << decoder.partial << ' ' << int(decoder.remaining) << ' '
        << (decoder.remaining ? int(terminal.pendingLeadByte) : 0) << " string " << terminal.strings.stringLength << ' '
        << terminal.strings.apcBuffer.length << '\n';
    out << "last cell " << int(terminal.lastCellKnown) << ' ' << terminal.lastCellRow << ',' << terminal.lastCellColumn
        << ' ' << int(terminal.lastCellScreen) << " code point " << std::hex << terminal.lastCodePoint << std::dec
        << " cursor " << terminal.lastCursor[1] << ',' << terminal.lastCursor[0] << " pending "
        << int(terminal.lastPendingWrap);
    const Unicode::GraphemeState& state = terminal.graphemeState;
    out << " grapheme " << int(state.riCount) << ',' << int(state.pictographic) << ',' << int(state.zwjArmed) << ','
        << int(state.lastProps) << ',' << int(state.incb) << " cluster" << std::hex;
    for (int i = 0; i < terminal.clusterLength && i < 16; ++i)
        out << ' ' << terminal.clusterCodePoints[i];
    out << '\n';
    return out.str();
}

// The first line where two state texts differ, from a little before the first differing
// character; empty when they are equal.
inline std::string firstStateDifference(const std::string& expected, const std::string& actual)
{
    std::istringstream a(expected);
    std::istringstream b(actual);
    std::string lineA;
    std::string lineB;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB)
            return {};
        if (lineA != lineB || moreA != moreB) {
            // From a little before the first differing character.
            std::size_t at = 0;
            while (at < lineA.size() && at < lineB.size() && lineA[at] == lineB[at])
                ++at;
            const std::size_t from = at > 60 ? at - 60 : 0;
            return "line " + std::to_string(line) + ", at character " + std::to_string(at)
                + "\n  expected: " + (moreA ? lineA.substr(from, 240) : "(none)")
                + "\n  actual:   " + (moreB ? lineB.substr(from, 240) : "(none)");
        }
    }
}

// What REP would repeat: the character (or whole cluster) for kind 1, the control for kind 2, the
// sequence for kind 3.
inline std::string repeatRecordText(const Terminal& terminal)
{
    std::ostringstream out;
    out << "repeat " << int(terminal.lastGraphicKind) << " unit " << terminal.lastGraphicUnit << std::hex;
    if (terminal.lastGraphicKind == RepeatKind::character) {
        out << ' ' << terminal.lastGraphicCharacter[0] << ' ' << terminal.lastGraphicCharacter[1] << ' '
            << terminal.lastGraphicCharacter[2];
        if (terminal.lastGraphicClusterLength >= 2) {
            out << " cluster";
            for (int i = 0; i < terminal.lastGraphicClusterLength && i < 16; ++i)
                out << ' ' << terminal.lastGraphicCluster[i];
        }
    } else if (terminal.lastGraphicKind == RepeatKind::control || terminal.lastGraphicKind == RepeatKind::escape) {
        out << " control " << int(terminal.lastControlByte);
    }
    if (terminal.lastGraphicKind == RepeatKind::escape)
        out << ' ' << int(terminal.lastEscapeIntermediate);
    return out.str();
}

// Empty when a terminal fed through the fast paths holds what the reference fed byte by byte
// through the parser holds, REP's record included; otherwise where they part.
inline std::string fastPathDifference(Terminal& reference, Terminal& fast)
{
    const std::string difference = firstStateDifference(terminalStateText(reference), terminalStateText(fast));
    if (!difference.empty())
        return difference;
    if (repeatRecordText(reference) != repeatRecordText(fast))
        return repeatRecordText(reference) + " vs " + repeatRecordText(fast);
    return {};
}

// Empty when the active screens of two terminals hold the same cells byte for byte; otherwise the
// first cell that differs. A pooled cluster's id depends on which clusters the pool met first, so
// two cells naming the same code points through different ids count as equal.
inline std::string cellBytesDifference(const Terminal& a, const Terminal& b)
{
    if (a.rows != b.rows || a.columns != b.columns || !a.grid || !b.grid)
        return "different sizes or no grid";
    for (int row = 0; row < a.rows; ++row) {
        for (int column = 0; column < a.columns; ++column) {
            Cell left = a.grid->logicalCellValueAt(row, column).value_or(defaultBlankCell);
            Cell right = b.grid->logicalCellValueAt(row, column).value_or(defaultBlankCell);
            if (textRefID(left) != 0 && textRefID(right) != 0) {
                const std::span<const std::uint32_t> l = a.clusterPool.sequence(textRefID(left));
                const std::span<const std::uint32_t> r = b.clusterPool.sequence(textRefID(right));
                if (std::equal(l.begin(), l.end(), r.begin(), r.end()))
                    right.textRef = left.textRef;
            }
            if (std::memcmp(&left, &right, sizeof(Cell)) != 0)
                return "row " + std::to_string(row) + " column " + std::to_string(column) + ": "
                    + cellStateText(a, left) + " vs " + cellStateText(b, right);
        }
    }
    return {};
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
        resize(*terminal, rows, columns, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        installClient(*terminal, &window);
        installClient(*terminal, &shell);
        installClient(*terminal, &trigger);
        installClient(*terminal, &bell);
        installClient(*terminal, &clock);
    }
    // A terminal that works through the given table (which must outlive it).
    explicit TestTerminal(const VT::Services& services, int rows = Terminal::initialRows,
                          int columns = Terminal::initialColumns)
        : TestTerminal(rows, columns)
    {
        VT::useServices(*terminal, services);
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

    // Every byte through the parser on its own, as UTF-8, with no fast path at all: the reference
    // the pipeline's fast paths are held to. False, having stopped there, when a byte switched the
    // input to another coding system.
    bool feedThroughParserAlone(std::string_view bytes)
    {
        terminal->utf8Mode = 1;
        bool allUTF8 = true;
        for (char byte : bytes) {
            VT::processByteInner(*terminal, static_cast<std::uint8_t>(byte), VT::GraphicCapture::Capture);
            if (terminal->inputDecoder.encoding != Unicode::Encoding::UTF8) {
                allUTF8 = false;
                break;
            }
        }
        terminal->utf8Mode = 0;
        VT::flushPendingLanes(*terminal);
        return allUTF8;
    }

    int cursorRow() const { return terminal->activeScreen()->cursorRow; }
    // Bells the effect route has rung so far.
    long bells() const { return static_cast<long>(std::count(log.begin(), log.end(), "bell")); }
    int cursorColumn() const { return terminal->activeScreen()->cursorColumn; }

    // Where the cursor of the active screen stands, and whether the next character wraps first.
    struct Cursor {
        int row = 0;
        int column = 0;
        bool pendingWrap = false;

        bool operator==(const Cursor&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Cursor& cursor)
        {
            return out << "row " << cursor.row << " column " << cursor.column
                       << (cursor.pendingWrap ? " wrap pending" : "");
        }
    };
    Cursor cursor() const
    {
        const Screen::State& screen = *terminal->activeScreen();
        return {screen.cursorRow, screen.cursorColumn, screen.pendingWrap != 0};
    }

    // The pen the next character is written with.
    const Pen& pen() const { return terminal->activeScreen()->pen; }

    // Whether the mode is set, as DECRQM reports it (permanently set counts as set).
    bool modeSet(VT::PrivateMode mode) const { return isSet(VT::decrqmDECState(*terminal, mode)); }
    bool modeSet(VT::ANSIMode mode) const { return isSet(VT::decrqmANSIState(*terminal, mode)); }

    static bool isSet(VT::ModeReport report)
    {
        return report == VT::ModeReport::set || report == VT::ModeReport::permanentlySet;
    }

    // Declared before the terminal, so they outlive its hold on them.
    EventLog log;
    RecordingWindowClient window;
    RecordingShellClient shell;
    RecordingTriggerClient trigger;
    RecordingEffectRoute bell;
    FakeClock clock;
    std::unique_ptr<Terminal> terminal;
};

// A service table that records the strings the parser hands on (OSC, Linux palette forms, APC); a
// terminal built with services() records into entries(), which the log empties when it is made.
class StringDispatchLog {
public:
    StringDispatchLog() : m_services(VT::inertServices())
    {
        entries().clear();
        m_services.dispatchOSC = [](Terminal& terminal) {
            entries().push_back((terminal.replies.oscTerminatedByBell ? "osc(bel) " : "osc ")
                                + std::string(terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength)));
        };
        m_services.dispatchFixedPalette = [](Terminal&, std::string_view text) {
            entries().push_back("palette " + std::string(text));
        };
        m_services.dispatchAPC = [](Terminal& terminal) {
            entries().push_back("apc " + std::string(terminal.strings.apcBuffer.view()));
        };
    }
    StringDispatchLog(const StringDispatchLog&) = delete;
    StringDispatchLog& operator=(const StringDispatchLog&) = delete;

    const VT::Services& services() const { return m_services; }

    static std::vector<std::string>& entries()
    {
        static std::vector<std::string> recorded;
        return recorded;
    }

private:
    VT::Services m_services;
};

// A printer made of a memory stream. The terminal owns and closes the stream; the memory behind it
// is freed here, so a sink must outlive the terminal it is attached to.
class MemoryPrinter {
public:
    MemoryPrinter() = default;
    MemoryPrinter(const MemoryPrinter&) = delete;
    MemoryPrinter& operator=(const MemoryPrinter&) = delete;
    ~MemoryPrinter() { std::free(m_data); }

    // False when the stream cannot be made.
    bool attach(TestTerminal& t)
    {
        m_stream = open_memstream(&m_data, &m_size);
        t->printSink = m_stream;
        return m_stream != nullptr;
    }

    std::string text()
    {
        if (!m_stream)
            return {};
        std::fflush(m_stream);
        return std::string(m_data, m_size);
    }

private:
    std::FILE* m_stream = nullptr;
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace Halcyrune::Testing
