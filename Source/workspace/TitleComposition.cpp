/*
 * Turns a pane's facts, the viewer's facts and the settings into a window title, a tab label or a
 * pane label. Composition derives the directory segment and the name, collects the enabled parts
 * and joins them; outside windows it then adds the pin and host marks and gathers shorter
 * variants. A pane's own label bypasses the parts, and an empty join gives way to the fallback
 * label. No state outlives a call. A separate conversion fills the pane facts from synchronized
 * records.
 */
#include "workspace/TitleComposition.h"

#include "platform/ASCIICase.h"
#include "platform/RemoteTarget.h"
#include "workspace/ActivityLabels.h"

#include <fmt/format.h>

namespace Halcyrune::App {

namespace {

using PAL::Process::TitleSeparator;

std::string_view trimmed(std::string_view text, std::string_view blanks)
{
    // An all-blank text returns early, so the second search is sure to find a byte: "  a b " gives
    // 2 and 4, hence a length of 3.
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The name of the program running in the pane, as the list of programs that hide the directory
// names it: "ssh" for "ssh -p 22 host", "tmux" for "/usr/bin/tmux ▸ zsh".
std::string_view runningProgram(const PaneTitleFacts& facts)
{
    std::string_view text = facts.foregroundCommand;
    if (text.empty())
        text = PAL::Process::firstChainMember(facts.processName.empty() ? facts.processCommandLine : facts.processName);
    text = text.substr(0, text.find(" \u2039 "));
    // Arguments must go before the path does: "/usr/bin/ssh -i /keys/a" becomes "/usr/bin/ssh" and
    // then "ssh", whereas cutting at the last slash first would leave "a".
    text = text.substr(0, text.find(' '));
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole text.
    return text.substr(text.rfind('/') + 1);
}

// Items are separated by commas or line ends; letter case counts.
bool listedProgram(std::string_view list, std::string_view program)
{
    if (program.empty())
        return false;
    for (;;) {
        // npos marks the last item; substr then takes the whole rest of the list. Trimming "\r"
        // lets items from a list with CRLF line ends match.
        const std::size_t end = list.find_first_of(",\n");
        const std::string_view item = trimmed(list.substr(0, end), " \t\r");
        if (!item.empty() && item == program)
            return true;
        if (end == std::string_view::npos)
            return false;
        list.remove_prefix(end + 1);
    }
}

std::string directorySegment(const PaneTitleFacts& facts, const Preferences::Effective::TitleComposition& settings)
{
    if (!settings.directory || facts.directory.empty() || (settings.directoryHiddenInFullScreen && facts.fullScreen))
        return {};
    // Inside a multiplexer or a remote login the local directory says nothing about what is shown.
    if (listedProgram(settings.directoryHiddenFor, runningProgram(facts)))
        return {};
    return Title::titleDirectorySegment(facts.directory, facts.homeDirectory,
                                        settings.directoryPath ? Title::PathFormat::fullPath
                                                               : Title::PathFormat::lastComponent);
}

std::string_view shortHostName(std::string_view host)
{
    return host.substr(0, host.find('.'));
}

// A window title need not name the program that logs in to the very machine the viewer runs on.
bool connectsToViewerHost(std::string_view process, std::string_view viewerHost)
{
    // Returning false keeps the process in the title: without a viewer host nothing can match, and
    // a chain names more than the login program.
    if (viewerHost.empty() || process.find(PAL::Process::chainChildSeparator) != std::string_view::npos
        || process.find(PAL::Process::chainParentSeparator) != std::string_view::npos)
        return false;
    const PAL::Process::RemoteTarget remote = PAL::Process::remoteTargetForCommand(process);
    if (remote.kind == PAL::Process::remoteKindNone || remote.target.empty())
        return false;
    // Either the full names match or the parts before the first dot do, so "Alpha.lan" matches
    // "alpha".
    return PAL::equalsIgnoringASCIICase(remote.target, viewerHost)
        || PAL::equalsIgnoringASCIICase(shortHostName(remote.target), shortHostName(viewerHost));
}

Title::ResolvedTitle titleParts(const PaneTitleFacts& facts, const TitleViewerFacts& viewer,
                                const Preferences::Effective::TitleComposition& settings,
                                const Session::ResolvedTitleNames& names, bool window, const std::string& segment)
{
    Title::ResolvedTitle parts;
    parts.text = settings.text;
    if (settings.directory)
        parts.directory = segment;
    // A label the user gave stands even when program titles are off, and replaces the program.
    if (settings.appTitle || names.label)
        parts.name = names.name;
    if (settings.process && !names.label) {
        const std::string& process = settings.processArguments ? facts.processCommandLine : facts.processName;
        // Only a window drops the process here; a tab of the same pane still names it.
        if (!(window && connectsToViewerHost(process, viewer.viewerHost)))
            parts.process = process;
    }
    if (settings.shellCommand && !names.label)
        parts.shellCommand = facts.shellCommand;
    if (settings.profileName)
        parts.profileName = viewer.profileName;
    if (settings.ttyName)
        parts.ttyName = facts.ttyName;
    // Both counts must be positive, so the default of 0 by 0 adds no part; 80 columns and 24 rows
    // give "80×24".
    if (settings.dimensions && facts.columns > 0 && facts.rows > 0)
        parts.dimensions = fmt::format("{}\u00D7{}", facts.columns, facts.rows);
    if (settings.programStatus)
        parts.programStatus = facts.programStatus;
    // Comes after the parts are filled, so it overrides the settings: what the child was running
    // or reporting is dropped, while name, directory and dimensions stay.
    if (facts.childExited != 0) {
        parts.process.clear();
        parts.shellCommand.clear();
        parts.programStatus.clear();
    }
    return parts;
}

} // namespace

ComposedTitle composeTitle(const PaneTitleFacts& facts, const TitleViewerFacts& viewer,
                           const Preferences::Effective::TitleComposition& settings, Session::TitleSurface surface)
{
    ComposedTitle result;
    const bool window = surface == Session::TitleSurface::window;
    std::string segment = directorySegment(facts, settings);

    // The initializers are positional and all strings, so they must follow the member order of
    // TitleNames; a swap would still compile. The views in names point into this object, which
    // therefore has to live until the parts are filled.
    const Session::TitleNames nameTexts{facts.tabLabel, facts.windowLabel, facts.tabTitle, facts.title,
                                        facts.paneLabel};
    const Session::ResolvedTitleNames names = Session::resolveTitleNames(nameTexts, surface);

    Title::TabLabelMarks marks;
    marks.pinned = !window && viewer.pinned;
    // Marks a host that differs from the viewer's, or any host when the viewer asks for it. A
    // window or a pane showing its own label gets no host mark.
    if (!window && names.lead.empty() && (viewer.alwaysMarkHost || facts.hostName != viewer.viewerHost))
        marks.host = facts.hostName;

    // Only a pane label arrives as a lead. It is final: apart from the pin mark nothing is added,
    // and directory, dimensions, status and steps stay empty in the result.
    if (!names.lead.empty()) {
        if (marks.pinned)
            result.markPrefix = Title::pinMark;
        result.text = result.markPrefix;
        result.text += names.lead;
        result.fullText = result.text;
        return result;
    }

    Title::ResolvedTitle parts = titleParts(facts, viewer, settings, names, window, segment);
    const bool compact = window && !viewer.inlineDetails;
    if (compact) {
        // Taken out before joining, so a compact title hands them over separately. If they were
        // the only parts, the join is empty and the fallback label is used.
        result.dimensions = std::move(parts.dimensions);
        result.programStatus = std::move(parts.programStatus);
        // A moved-from string has an unspecified value, so both are cleared before parts is
        // joined.
        parts.dimensions.clear();
        parts.programStatus.clear();
    }
    std::string join = Title::joinTitle(parts, compact ? TitleSeparator::Tight : TitleSeparator::Spaced);
    // Has to be read before join is moved from on the following line.
    result.usedFallback = join.empty();
    std::string label = result.usedFallback ? viewer.fallbackLabel : std::move(join);
    result.directory = std::move(segment);

    if (window) {
        // The full text of a compact title joins the same parts with wide separators; dimensions
        // and status are absent from it too. In the other cases label is copied here, before the
        // move below empties it.
        result.fullText = compact && !result.usedFallback ? Title::joinTitle(parts, TitleSeparator::Spaced) : label;
        result.text = std::move(label);
        return result;
    }

    // Clearing the host here, rather than relying on markTabLabel alone, keeps markPrefix in step
    // with the text. It also keeps the host mark out of every shorter step, even where shortening
    // cuts the host's name from the label.
    if (Title::labelNamesHost(label, marks.host))
        marks.host.clear();
    result.text = Title::markTabLabel(label, marks);
    result.fullText = result.text;
    result.dimensions = parts.dimensions;
    if (marks.pinned)
        result.markPrefix = Title::pinMark;
    if (!marks.host.empty()) {
        result.markPrefix += marks.host;
        result.markPrefix += Title::hostMarkSeparator;
    }
    if (!result.usedFallback)
        result.steps = Title::fittingSteps(parts, TitleSeparator::Spaced, marks);
    return result;
}

// Labels, tab title, foreground command and full-screen flag keep their defaults. Unless the
// caller sets them, composeTitle names the pane by its plain title and does not hide the directory
// for full screen.
PaneTitleFacts paneTitleFacts(const Protocol::Sync::PaneFacts& facts, const Protocol::Sync::StatusRecords& records)
{
    PaneTitleFacts title;
    title.title = facts.title;
    title.directory = facts.directory;
    title.homeDirectory = facts.homeDirectory;
    title.processName = facts.processName;
    title.processCommandLine = facts.processCommandLine;
    title.shellCommand = facts.shellCommand;
    title.ttyName = facts.deviceName;
    title.hostName = facts.hostName;
    title.columns = facts.columns;
    title.rows = facts.rows;
    title.childExited = facts.exit.exited;
    title.exitDetail = facts.exit.detail;
    title.exitSecondDetail = facts.exit.secondDetail;
    title.exitCode = static_cast<std::uint32_t>(facts.exit.code);
    title.programStatus = programActivityLabel(records);
    if (title.programStatus.empty() && facts.tabStatus)
        title.programStatus = facts.tabStatus->text;
    return title;
}

} // namespace Halcyrune::App
