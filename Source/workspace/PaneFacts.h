#pragma once

// The summary of a pane that everything outside its terminal reads: title, directory, foreground
// program, size, exit state, progress, tab decorations, attention and host-side measures, as one
// comparable value bounded so that the Sync protocol can carry it; and the pane's program statuses.

#include "codec/Wire.h"
#include "vt/ShellIntegrationState.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Halcyrune {

struct Terminal;

namespace Protocol::Sync {

struct ForegroundFacts {
    std::uint32_t processGroup = 0;
    std::string name;
    std::int32_t changeCount = 0; // raised whenever the group or the name changes

    friend bool operator==(const ForegroundFacts&, const ForegroundFacts&) = default;
};

// The tab status a program set in the pane.
struct IndicatorFacts {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::string text;

    friend bool operator==(const IndicatorFacts&, const IndicatorFacts&) = default;
};

struct UserVariableFact {
    std::string name;
    std::string value;

    friend bool operator==(const UserVariableFact&, const UserVariableFact&) = default;
};

struct AttentionFacts {
    std::uint8_t bell = 0;         // 1 while a bell is unseen
    std::uint8_t notification = 0; // 1 while a program's notification is unseen
    std::string title;
    std::string body;

    friend bool operator==(const AttentionFacts&, const AttentionFacts&) = default;
};

struct GeometryOwner {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    friend bool operator==(const GeometryOwner&, const GeometryOwner&) = default;
};

// Who owns the pane's geometry on the host side; empty for a local pane.
struct GeometryStatus {
    std::optional<GeometryOwner> owner;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::optional<std::array<std::uint64_t, 2>> pair; // kept only while first is set

    friend bool operator==(const GeometryStatus&, const GeometryStatus&) = default;
};

struct ExitRecord {
    std::uint8_t exited = 0;
    std::uint8_t detail = 0;       // 1 a status was collected, 2 a signal ended the child, 0 unknown
    std::uint8_t secondDetail = 0;
    std::int32_t code = 0;         // the exit status or the signal number

    friend bool operator==(const ExitRecord&, const ExitRecord&) = default;
};

// What the pane's runtime and link know of it that the terminal does not.
struct PaneHostFacts {
    std::string homeDirectory;
    std::string sampledDirectory;
    std::string processName;
    std::string processCommandLine;
    std::string shellCommand;
    std::string deviceName;
    std::string hostName;
    std::uint8_t remoteChain = 0; // the foreground chain is a remote login
    ExitRecord exit;
    ForegroundFacts foreground;
    std::uint8_t foregroundFlag = 0;
    std::int16_t cellWidth = 0;
    std::int16_t cellHeight = 0;
    std::int16_t textAreaWidth = 0;
    std::int16_t textAreaHeight = 0;
    std::array<std::uint64_t, 2> activityStamps = {};
    std::uint64_t further = 0;
    std::uint8_t remote = 0; // the session talks to a host program

    friend bool operator==(const PaneHostFacts&, const PaneHostFacts&) = default;
};

struct PaneFacts {
    static constexpr std::size_t titleBytes = 4096;
    static constexpr std::size_t directoryBytes = 4096;
    static constexpr std::size_t homeBytes = 1024;
    static constexpr std::size_t fourthTextBytes = 4096;
    static constexpr std::size_t processNameBytes = 1024;
    static constexpr std::size_t commandLineBytes = 2048;
    static constexpr std::size_t shortTextBytes = 255; // shell, device, host and foreground names
    static constexpr std::size_t indicatorTextBytes = 48;
    static constexpr std::size_t badgeBytes = 256;
    static constexpr std::size_t userVariableLimit = 32;
    static constexpr std::size_t userVariableNameBytes = 128;
    static constexpr std::size_t userVariableValueBytes = 1024;
    static constexpr std::size_t attentionTextBytes = 255;

    std::uint32_t revision = 0;
    std::string title;
    std::string directory;
    std::string homeDirectory;
    std::string fourthText;
    std::string processName;
    std::string processCommandLine;
    std::string shellCommand;
    std::string deviceName;
    std::string hostName;
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    ExitRecord exit;
    ForegroundFacts foreground;
    std::uint8_t foregroundFlag = 0;
    std::uint8_t prompt = 0;
    std::uint8_t progressState = 0;
    std::uint8_t progressPercent = 0;
    std::optional<IndicatorFacts> tabStatus;
    std::optional<std::array<std::uint8_t, 3>> tabColor;
    std::string badge;
    std::vector<UserVariableFact> userVariables;
    std::optional<std::int32_t> lastExitStatus;
    std::int16_t cellWidth = 0;
    std::int16_t cellHeight = 0;
    std::int16_t textAreaWidth = 0;
    std::int16_t textAreaHeight = 0;
    GeometryStatus geometry;
    std::array<std::uint64_t, 2> activityStamps = {};
    std::uint64_t further = 0;
    std::uint8_t remote = 0;
    AttentionFacts attention;

    friend bool operator==(const PaneFacts&, const PaneFacts&) = default;
};

// A status record as the wire carries it (plain texts, so that the record can leave the terminal).
struct StatusRecord {
    std::string id;
    std::string app;
    std::string title;
    std::string message;
    OSC::ProgramState state = OSC::ProgramState::none;
    OSC::BlockedKind kind = OSC::BlockedKind::none;
    std::int32_t progress = -1;

    friend bool operator==(const StatusRecord&, const StatusRecord&) = default;
};

struct StatusRecords {
    static constexpr std::size_t recordLimit = 256;
    static constexpr std::size_t idBytes = 128;
    static constexpr std::size_t appBytes = 32;

    std::uint32_t number = 0;
    std::vector<StatusRecord> records; // in the store's order, newest last

    friend bool operator==(const StatusRecords&, const StatusRecords&) = default;
};

// Builds a pane's facts from its terminal and host facts, bounded for the wire; revision 0. The
// caller holds the pane's model lock.
PaneFacts paneFactsOf(const Terminal& terminal, const PaneHostFacts& host);
PaneFacts boundedForWire(PaneFacts facts);
StatusRecords statusRecordsOf(const Terminal& terminal);
StatusRecords boundedForWire(StatusRecords records);
// Whether the facts hold the title, directory, fourth text and user variables that paneFactsOf would
// take from the terminal and host facts now. The caller holds the pane's model lock.
bool holdsTextsOf(const PaneFacts& facts, const Terminal& terminal, const PaneHostFacts& host);
// True when the facts differ in anything but the revision and the activity stamps.
bool differsBeyondActivity(const PaneFacts& a, const PaneFacts& b);

StatusRecord statusRecordOf(const OSC::ProgramStatus& status);
void writeStatusRecord(WireWriter& writer, const StatusRecord& record);
void writeStatusRecord(WireWriter& writer, const OSC::ProgramStatus& status);

} // namespace Protocol::Sync
} // namespace Halcyrune
