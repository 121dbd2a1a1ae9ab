/*
 * Gives every text a program reports about itself an owner, the foreground process group, and
 * empties the text once another non-zero group is sampled. Both recordReportedTextGroups and
 * expires fill in an owner only where it is 0, so the first group recorded stays until the text is
 * dropped or found empty. What expireReportedTexts changed is returned to the caller, markExpiry
 * turns that into marks on the terminal, and the two take functions read and clear those marks.
 */
#include "runtime/ProcessSampleTexts.h"

#include "osc/WorkingDirectory.h"
#include "vt/Terminal.h"

namespace Halcyrune::Runtime {

namespace {

bool labelsSet(const Terminal& terminal)
{
    return !terminal.titles.windowTitle.empty() || !terminal.titles.iconName.empty();
}

void dropLabels(Terminal& terminal)
{
    // Both labels go: a program that named its window usually named its icon with the same sequence.
    (void)terminal.titles.windowTitle.tryAssign({});
    (void)terminal.titles.iconName.tryAssign({});
    terminal.titles.windowTitleOwner = 0;
}

// Ties a set text to the group when it has none; true when it belongs to another program that is
// no longer in front. A group of 0 (not known) never drops a text.
bool expires(bool set, std::int32_t& owner, std::int32_t group)
{
    if (!set) {
        // An empty text gives up its owner, so the next text set starts unowned instead of
        // inheriting an old group.
        owner = 0;
        return false;
    }
    if (owner == 0)
        owner = group;
    // With owner 0 and group 41 the text now belongs to 41 and stays; a later call with 57 returns
    // true, one with 0 returns false.
    return group != 0 && owner != group;
}

} // namespace

bool reportedTextAwaitsGroup(const Terminal& terminal)
{
    // Without a pending mark an unowned text does not count, so the answer turns false once the
    // marks are taken, even if no group was ever recorded.
    const bool directoryMark = terminal.directoryChanged;
    return (directoryMark && !terminal.reportedDirectory.empty() && terminal.reportedDirectoryOwner == 0)
        || (directoryMark && !terminal.reportedHost.empty() && terminal.reportedHostOwner == 0)
        || (terminal.titles.titleChanged && labelsSet(terminal) && terminal.titles.windowTitleOwner == 0);
}

void recordReportedTextGroups(Terminal& terminal, std::int32_t group)
{
    const auto record = [group](bool set, std::int32_t& owner) {
        if (set && owner == 0)
            owner = group;
    };
    record(!terminal.reportedDirectory.empty(), terminal.reportedDirectoryOwner);
    record(!terminal.reportedHost.empty(), terminal.reportedHostOwner);
    // The window title and the icon name share one owner, so a single non-empty label is enough to
    // record it.
    record(labelsSet(terminal), terminal.titles.windowTitleOwner);
}

ReportedTextExpiry expireReportedTexts(Terminal& terminal, std::int32_t group,
                                       std::optional<std::string_view> sampledDirectory)
{
    ReportedTextExpiry expiry;
    if (expires(!terminal.reportedDirectory.empty(), terminal.reportedDirectoryOwner, group))
        expiry.directoryChanged = OSC::setReportedDirectoryString(terminal, {});
    if (sampledDirectory && OSC::setSampledDirectoryString(terminal, *sampledDirectory))
        expiry.directoryChanged = true;
    if (expires(!terminal.reportedHost.empty(), terminal.reportedHostOwner, group)) {
        OSC::setReportedHostString(terminal, {});
        expiry.hostDropped = true;
    }
    if (expires(labelsSet(terminal), terminal.titles.windowTitleOwner, group)) {
        dropLabels(terminal);
        expiry.labelsDropped = true;
    }
    return expiry;
}

void markExpiry(Terminal& terminal, const ReportedTextExpiry& expiry)
{
    // A dropped host has no mark of its own and travels with the directory mark.
    if (expiry.directoryChanged || expiry.hostDropped)
        terminal.directoryChanged = true;
    if (expiry.labelsDropped)
        terminal.titles.titleChanged = true;
}

bool takeDirectoryMark(Terminal& terminal)
{
    const bool marked = terminal.directoryChanged;
    terminal.directoryChanged = false;
    return marked;
}

bool takeTitleMark(Terminal& terminal)
{
    const bool marked = terminal.titles.titleChanged;
    terminal.titles.titleChanged = false;
    return marked;
}

std::string_view reportedHostOf(const Terminal& terminal)
{
    return terminal.reportedHost.view();
}

} // namespace Halcyrune::Runtime
