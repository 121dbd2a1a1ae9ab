/*
 * Snapshots a terminal and what its host knows of the pane into plain facts, cut to the limits of
 * the wire format. The builders for pane facts and for status records both end in boundedForWire.
 * The comparisons test kept facts against the live terminal under the same text limits, without
 * building a new snapshot, or set two snapshots against each other. Status records are written out
 * field by field.
 */
#include "workspace/PaneFacts.h"

#include "osc/ProgramStatus.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace Halcyrune::Protocol::Sync {

namespace {

std::uint16_t clampedSize(std::int64_t value)
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

std::string textOf(const FallibleString& text) { return text.copyToString(); }

// A remote login's own report, else the pane's directory, else the sampled one.
std::string_view directorySource(const Terminal& terminal, const PaneHostFacts& host)
{
    // Returned even when empty: with a remote chain no local directory takes its place. The result
    // borrows its characters, so it is copied before it is kept.
    if (host.remoteChain)
        return terminal.reportedDirectory.view();
    if (!terminal.paneDirectory.empty())
        return terminal.paneDirectory.view();
    return host.sampledDirectory;
}

bool equalsBounded(const std::string& kept, std::string_view text, std::size_t limit)
{
    // Compares with the shortened text without copying it. This relies on cutPoint and cut ending
    // a text at the same place; otherwise facts with a long text would look changed at each check.
    return kept == text.substr(0, cutPoint(text, limit));
}

// The facts list the used slots in slot order, as bounding keeps them (a slot never holds an empty
// name, and names are unique).
bool holdsUserVariablesOf(const PaneFacts& facts, const Terminal& terminal)
{
    std::size_t listed = 0;
    for (const UserVariableSlot& slot : terminal.userVariables) {
        if (!slot.used || slot.nameLength == 0)
            continue;
        if (listed == facts.userVariables.size())
            return false;
        const UserVariableFact& fact = facts.userVariables[listed++];
        if (fact.name != slot.nameView() || !equalsBounded(fact.value, slot.valueView(), PaneFacts::userVariableValueBytes))
            return false;
    }
    // Facts left over here have no matching variable in the terminal.
    return listed == facts.userVariables.size();
}

} // namespace

PaneFacts boundedForWire(PaneFacts facts)
{
    cut(facts.title, PaneFacts::titleBytes);
    cut(facts.directory, PaneFacts::directoryBytes);
    cut(facts.homeDirectory, PaneFacts::homeBytes);
    cut(facts.fourthText, PaneFacts::fourthTextBytes);
    cut(facts.processName, PaneFacts::processNameBytes);
    cut(facts.processCommandLine, PaneFacts::commandLineBytes);
    cut(facts.shellCommand, PaneFacts::shortTextBytes);
    cut(facts.deviceName, PaneFacts::shortTextBytes);
    cut(facts.hostName, PaneFacts::shortTextBytes);
    cut(facts.foreground.name, PaneFacts::shortTextBytes);

    // Values out of range become the upper bound: state 9 turns into 4, 130 percent into 100.
    facts.progressState = std::min<std::uint8_t>(facts.progressState, 4);
    facts.progressPercent = std::min<std::uint8_t>(facts.progressPercent, 100);

    if (facts.tabStatus)
        cut(facts.tabStatus->text, PaneFacts::indicatorTextBytes);
    cut(facts.badge, PaneFacts::badgeBytes);

    std::vector<UserVariableFact> kept;
    std::unordered_set<std::string> names;
    // The limit counts kept entries, so skipped ones use up no place. An over-long name drops the
    // whole variable, as a shortened name would be a different one; a value is just cut. Of
    // entries with the same name the first wins.
    for (UserVariableFact& variable : facts.userVariables) {
        if (kept.size() == PaneFacts::userVariableLimit)
            break;
        if (variable.name.empty() || variable.name.size() > PaneFacts::userVariableNameBytes)
            continue;
        if (names.contains(variable.name))
            continue;
        names.insert(variable.name);
        cut(variable.value, PaneFacts::userVariableValueBytes);
        kept.push_back(std::move(variable));
    }
    facts.userVariables = std::move(kept);

    if (facts.geometry.first == 0)
        facts.geometry.pair.reset();

    // Texts without a notification are dropped, so two facts that both have none cannot differ by
    // leftover text.
    if (facts.attention.notification == 0) {
        facts.attention.title.clear();
        facts.attention.body.clear();
    }
    cut(facts.attention.title, PaneFacts::attentionTextBytes);
    cut(facts.attention.body, PaneFacts::attentionTextBytes);
    return facts;
}

PaneFacts paneFactsOf(const Terminal& terminal, const PaneHostFacts& host)
{
    PaneFacts facts;
    facts.title = textOf(terminal.titles.windowTitle);
    facts.directory = std::string(directorySource(terminal, host));
    facts.homeDirectory = host.homeDirectory;
    facts.processName = host.processName;
    facts.processCommandLine = host.processCommandLine;
    facts.shellCommand = host.shellCommand;
    facts.deviceName = host.deviceName;
    facts.hostName = host.hostName;
    facts.rows = clampedSize(terminal.rows);
    facts.columns = clampedSize(terminal.columns);
    facts.exit = host.exit;
    facts.foreground = host.foreground;
    facts.foregroundFlag = host.foregroundFlag;
    facts.prompt = terminal.promptSeen ? 1 : 0;
    facts.progressState = terminal.progressState;
    facts.progressPercent = terminal.progressValue;
    // Left unset without a tab status, which keeps that apart from a status with an empty text.
    // The text is built from its stored length, not from a terminator.
    if (terminal.tabStatusSet)
        facts.tabStatus = IndicatorFacts{terminal.tabStatusColor[0], terminal.tabStatusColor[1],
                                         terminal.tabStatusColor[2],
                                         std::string(terminal.tabStatusText, terminal.tabStatusTextLength)};
    if (terminal.tabColorSet)
        facts.tabColor = std::array<std::uint8_t, 3>{terminal.tabColor[0], terminal.tabColor[1], terminal.tabColor[2]};
    facts.badge = textOf(terminal.badgeFormat);
    for (const UserVariableSlot& slot : terminal.userVariables)
        if (slot.used)
            facts.userVariables.push_back({std::string(slot.nameView()), std::string(slot.valueView())});
    // A negative status leaves the fact unset; 0 is a real result and is kept.
    if (terminal.lastExitStatus >= 0)
        facts.lastExitStatus = terminal.lastExitStatus;
    facts.cellWidth = host.cellWidth;
    facts.cellHeight = host.cellHeight;
    facts.textAreaWidth = host.textAreaWidth;
    facts.textAreaHeight = host.textAreaHeight;
    facts.activityStamps = host.activityStamps;
    facts.further = host.further;
    facts.remote = host.remote;
    facts.attention.bell = terminal.bellPending ? 1 : 0;
    facts.attention.notification = terminal.notificationAttention ? 1 : 0;
    if (facts.attention.notification) {
        facts.attention.title = textOf(terminal.attentionTitle);
        facts.attention.body = textOf(terminal.attentionBody);
    }
    // The texts above are copied at full length and get their limits here.
    return boundedForWire(std::move(facts));
}

// Lets a caller see whether kept facts still match the terminal's texts without building new ones.
// True covers the title, the directory, the fourth text and the user variables, and says nothing
// of the other fields.
bool holdsTextsOf(const PaneFacts& facts, const Terminal& terminal, const PaneHostFacts& host)
{
    // The terminal keeps no fourth text, so it stays empty.
    return equalsBounded(facts.title, terminal.titles.windowTitle.view(), PaneFacts::titleBytes)
        && equalsBounded(facts.directory, directorySource(terminal, host), PaneFacts::directoryBytes)
        && facts.fourthText.empty() && holdsUserVariablesOf(facts, terminal);
}

bool differsBeyondActivity(const PaneFacts& a, const PaneFacts& b)
{
    // Takes b's values for the two ignored fields and compares the rest as a whole, so no list of
    // fields has to be kept up here.
    PaneFacts left = a;
    left.revision = b.revision;
    left.activityStamps = b.activityStamps;
    return !(left == b);
}

StatusRecord statusRecordOf(const OSC::ProgramStatus& status)
{
    return {status.id.copyToString(), status.app.copyToString(), status.title.copyToString(),
            status.message.copyToString(), status.state, status.blockedKind, status.progress};
}

StatusRecords boundedForWire(StatusRecords records)
{
    // A record that breaks a rule goes as a whole; nothing is cut. This comes before the count
    // limit, so that invalid records do not push out valid ones.
    std::erase_if(records.records, [](const StatusRecord& record) {
        const OSC::ProgramStatusView view{record.id, record.app, record.title, record.message,
                                          record.state, record.kind, record.progress};
        return !OSC::validProgramStatus(view) || record.id.size() > StatusRecords::idBytes
            || record.app.size() > StatusRecords::appBytes;
    });
    // Drops the surplus from the front: with two records too many, the first two go and the rest
    // keep their order.
    if (records.records.size() > StatusRecords::recordLimit)
        records.records.erase(records.records.begin(),
                              records.records.end() - static_cast<std::ptrdiff_t>(StatusRecords::recordLimit));
    return records;
}

StatusRecords statusRecordsOf(const Terminal& terminal)
{
    StatusRecords records;
    records.records.reserve(terminal.programStatuses.statuses.size());
    for (const OSC::ProgramStatus& status : terminal.programStatuses.statuses)
        records.records.push_back(statusRecordOf(status));
    return boundedForWire(std::move(records));
}

void writeStatusRecord(WireWriter& writer, const StatusRecord& record)
{
    // The order of these fields is the format, so a reader has to take them in the same order.
    // Progress is written signed because it can be negative.
    writer.utf8(record.id);
    writer.utf8(record.app);
    writer.utf8(record.title);
    writer.utf8(record.message);
    writer.u8(static_cast<std::uint8_t>(record.state));
    writer.u8(static_cast<std::uint8_t>(record.kind));
    writer.svarint(record.progress);
}

void writeStatusRecord(WireWriter& writer, const OSC::ProgramStatus& status)
{
    // Goes through the record form so that both overloads share one field order.
    writeStatusRecord(writer, statusRecordOf(status));
}

} // namespace Halcyrune::Protocol::Sync
