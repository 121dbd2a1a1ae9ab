/*
 * Turns a host's workspaces, windows, tabs and panes into a session tree with a summary on each
 * level, and flattens that tree into sorted rows. Assembly fills the panes with looked-up facts
 * and status records, sorts the workspaces and hands the tree to deriveSessionTree. Derivation
 * runs bottom-up: names are repaired, then panes derived, then tabs, windows, workspaces and the
 * tree are rolled up from the summaries and attendees of their children. sessionRows reads the
 * derived fields, so it has to come after derivation. Workspaces of form 2 stay apart throughout:
 * they get no lookups, their panes are merely counted, and each gives one row of its own.
 */
#include "protocol/SessionTree.h"

#include "text/UTF8.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace Halcyrune::Session {

namespace {

using Protocol::Sync::PaneFacts;
using Protocol::Sync::StatusRecords;
using Protocol::Sync::TopologyNode;

// Gathers the childless nodes depth first in child order, so that the i-th leaf belongs to the
// i-th pane of the tab. The limit is checked on entry to each node, so the list never grows past
// it, however many leaves the layout has.
void collectLeaves(const TopologyNode& node, std::vector<const TopologyNode*>& leaves, std::size_t limit)
{
    if (leaves.size() >= limit)
        return;
    if (node.children.empty()) {
        leaves.push_back(&node);
        return;
    }
    for (const TopologyNode& child : node.children)
        collectLeaves(child, leaves, limit);
}

void repairAll(std::vector<std::string>& texts)
{
    for (std::string& text : texts)
        Unicode::repairUTF8(text);
}

// Packs a colour as 0xAARRGGBB with full alpha: red 0x12, green 0x34 and blue 0x56 give
// 0xFF123456.
std::uint32_t opaque(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return 0xFF000000u | (std::uint32_t {red} << 16) | (std::uint32_t {green} << 8) | blue;
}

// Ranks a pane's activity from its facts and status records; a higher number wins when summaries
// are rolled up. Reads pane.badgeText, so that must be set before, and leaves attendeeCounts for
// the caller to fill.
TreeSummary paneSummary(const TreePane& pane, std::uint8_t form)
{
    TreeSummary summary;
    summary.paneCount = 1;
    // A pane of a form 2 workspace adds to the pane count and nothing else; the rest of its
    // summary keeps its defaults.
    if (form == 2)
        return summary;
    const PaneFacts& facts = pane.facts;
    const Protocol::Sync::StatusRecord* deciding = nullptr;
    for (const Protocol::Sync::StatusRecord& record : pane.statusRecords.records) {
        // The highest state decides, and >= lets the later record win a tie: with states 2, 5, 5
        // the third record is taken. Without records both state and flag are 0.
        if (!deciding || record.state >= deciding->state)
            deciding = &record;
    }
    const std::uint8_t state = deciding ? static_cast<std::uint8_t>(deciding->state) : 0;
    const std::uint8_t flag = deciding ? static_cast<std::uint8_t>(deciding->kind) : 0;
    // An exit status counts as a failure only while the pane is at its prompt, so an old nonzero
    // status stops mattering once the prompt flag is cleared.
    const bool failedAtPrompt = facts.prompt != 0 && facts.lastExitStatus && *facts.lastExitStatus != 0;
    const bool attention = facts.attention.bell != 0 || facts.attention.notification != 0;
    // The first match wins, so the order of the tests matters. A pane in state 2 with a bell gets
    // 5, not 3, and state 5 gives 7 whatever else holds. State 3 ranks above state 2 (4 against
    // 3). With no state, progress or attention, a pane is 1 at its prompt and 2 away from it.
    if (state == 5 || facts.progressState == 2 || failedAtPrompt)
        summary.activity = 7;
    else if (state == 4)
        summary.activity = 6;
    else if (attention)
        summary.activity = 5;
    else if (state == 2)
        summary.activity = 3;
    else if (state == 3)
        summary.activity = 4;
    else if (facts.progressState != 0)
        summary.activity = 3;
    else if (facts.prompt != 0 || state == 1)
        summary.activity = 1;
    else
        summary.activity = 2;
    // The flag is kept only for activity 6, where the deciding record is the reason for the
    // activity. Elsewhere 0 means no flag.
    summary.topFlag = summary.activity == 6 ? flag : 0;
    summary.topCount = 1;
    summary.progressState = facts.progressState;
    summary.progressPercent = facts.progressPercent;
    summary.attentionA = facts.attention.bell;
    summary.attentionB = facts.attention.notification;
    if (facts.tabStatus) {
        summary.statusColour = opaque(facts.tabStatus->red, facts.tabStatus->green, facts.tabStatus->blue);
        summary.hasStatusColour = true;
    }
    if (facts.tabColor) {
        summary.tabColour = opaque((*facts.tabColor)[0], (*facts.tabColor)[1], (*facts.tabColor)[2]);
        summary.hasTabColour = true;
    }
    // Counts 1 or 0 per pane, so that the sums higher up give the number of panes with a badge.
    summary.badgeCount = pane.badgeText.empty() ? 0 : 1;
    summary.activityA = facts.activityStamps[0];
    summary.activityB = facts.activityStamps[1];
    summary.earliest = facts.further;
    return summary;
}

std::array<std::uint32_t, 2> attendeeCounts(std::span<const TreeAttendee> attendees)
{
    std::array<std::uint32_t, 2> counts {};
    // Slot 1 counts the entries whose mark is 1, slot 0 all others.
    for (const TreeAttendee& attendee : attendees)
        ++counts[attendee.mark == 1 ? 1 : 0];
    return counts;
}

// Keeps the first entry of each client, in order. Short lists are searched; a set is made only for
// long ones, so that the usual pane of a few attendees allocates nothing more.
class AttendeeMerge {
public:
    // Holds a reference to the output list, which must outlive this object. The spans given to add
    // must not point into that same list, since appending may move its storage.
    explicit AttendeeMerge(std::vector<TreeAttendee>& merged) : merged_(merged) {}

    void add(std::span<const TreeAttendee> attendees)
    {
        for (const TreeAttendee& attendee : attendees) {
            if (!seen(attendee.client))
                merged_.push_back(attendee);
        }
    }

private:
    static constexpr std::size_t searchedSize = 32;

    // Tells whether the client was kept before. In the set branch it also records the client, so a
    // false answer must be followed by appending the entry, as add does; otherwise list and set
    // would drift apart.
    bool seen(std::uint32_t client)
    {
        if (merged_.size() < searchedSize) {
            return std::any_of(merged_.begin(), merged_.end(),
                               [client](const TreeAttendee& kept) { return kept.client == client; });
        }
        // The set is filled once, when the list has reached searchedSize. The list is not empty by
        // then, so an empty set can only mean that it has not been built yet.
        if (clients_.empty()) {
            for (const TreeAttendee& kept : merged_)
                clients_.insert(kept.client);
        }
        // insert tests and records in one step: its second member is false when the client was
        // already there.
        return !clients_.insert(client).second;
    }

    std::vector<TreeAttendee>& merged_;
    std::unordered_set<std::uint32_t> clients_;
};

// Joins the children's attendees, with the first child's entry winning. A client with mark 1 in
// the first pane and mark 0 in the second stays one entry with mark 1.
template<typename Node>
std::vector<TreeAttendee> mergedAttendees(std::span<const Node> children)
{
    std::vector<TreeAttendee> merged;
    AttendeeMerge merge(merged);
    for (const Node& child : children)
        merge.add(child.attendees);
    return merged;
}

// Orders progress states for the roll-up: 2 beats 3, then 1, then 4. Any other state ranks 0 and
// so is never taken over by a parent.
int progressRank(std::uint8_t state)
{
    switch (state) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 1;
    default: return 0;
    }
}

// Builds a parent's summary from its children's, which must be final already. One template serves
// all four levels, as it touches only the summary of each child.
template<typename Node>
TreeSummary rolledUp(std::span<const Node> children, std::span<const TreeAttendee> attendees)
{
    TreeSummary summary;
    // The highest activity is settled in a pass of its own, because the loop below must know it
    // before it can tell which children count towards it.
    for (const Node& child : children)
        summary.activity = std::max(summary.activity, child.summary.activity);
    int rank = 0;
    std::optional<std::uint8_t> smallestPercent;
    for (const Node& child : children) {
        const TreeSummary& part = child.summary;
        summary.paneCount += part.paneCount;
        summary.badgeCount += part.badgeCount;
        // Only children at the top activity give count, flag and colours. Children with activity 6
        // and count 2, 6 and 1, 3 and 4 yield activity 6 with a topCount of 3. The first nonzero
        // flag and the first colour of each kind win, in child order.
        if (summary.activity != 0 && part.activity == summary.activity) {
            summary.topCount += part.topCount;
            if (summary.topFlag == 0)
                summary.topFlag = part.topFlag;
            if (!summary.hasStatusColour && part.hasStatusColour) {
                summary.statusColour = part.statusColour;
                summary.hasStatusColour = true;
            }
            if (!summary.hasTabColour && part.hasTabColour) {
                summary.tabColour = part.tabColour;
                summary.hasTabColour = true;
            }
        }
        summary.attentionA = summary.attentionA || part.attentionA ? 1 : 0;
        summary.attentionB = summary.attentionB || part.attentionB ? 1 : 0;
        if (part.progressState != 0) {
            if (progressRank(part.progressState) > rank) {
                rank = progressRank(part.progressState);
                summary.progressState = part.progressState;
            }
            // Gathers the lowest percent among children in state 1, capped at 100: 40 and 70 give
            // 40.
            if (part.progressState == 1)
                smallestPercent = std::min<std::uint8_t>(smallestPercent.value_or(100), part.progressPercent);
        }
        summary.activityA = std::max(summary.activityA, part.activityA);
        summary.activityB = std::max(summary.activityB, part.activityB);
        // 0 stands for no value here, so it must not win the minimum: 0, 900 and 500 give 500.
        if (part.earliest != 0 && (summary.earliest == 0 || part.earliest < summary.earliest))
            summary.earliest = part.earliest;
    }
    // The percent goes with state 1 alone. If a child in state 2 or 3 outranks those in state 1,
    // their percent is not passed up.
    if (summary.progressState == 1)
        summary.progressPercent = std::min<std::uint8_t>(smallestPercent.value_or(0), 100);
    // Counted from the merged list rather than summed over the children, so a client attending two
    // panes of a tab counts once for the tab.
    summary.attendeeCounts = attendeeCounts(attendees);
    return summary;
}

// Fills a pane's derived fields. The tab's name and the window's label are copied in here, so they
// must have been repaired before.
void derivePane(TreePane& pane, const TreeTab& tab, std::size_t position, const TreeWindow& window,
                std::size_t tabPosition, std::uint8_t form)
{
    // Repair comes first because title facts, program name and badge text are all taken from these
    // strings.
    SessionTreeDetail::repairText(pane.label, pane.sessionLabel, pane.tags, pane.sessionTags, pane.facts,
                                  pane.statusRecords);
    pane.titleFacts = App::paneTitleFacts(pane.facts, pane.statusRecords);
    pane.titleFacts.paneLabel = pane.label;
    pane.titleFacts.tabLabel = tab.name;
    pane.titleFacts.windowLabel = window.label;
    pane.programName = pane.facts.foreground.name;
    pane.badgeText = pane.facts.badge;
    // Focus and zoom are matched by position, so an index beyond the last pane simply marks none.
    pane.focused = position == tab.focusedPane;
    pane.zoomedHere = window.zoomed && tabPosition == window.zoomTab && position == window.zoomPane;
    pane.factsByte = pane.facts.remote;
    pane.summary = paneSummary(pane, form);
    // Duplicates are dropped into a fresh list that then replaces the pane's own; the counts are
    // taken after that, so each client counts once.
    std::vector<TreeAttendee> unique;
    AttendeeMerge(unique).add(pane.attendees);
    pane.attendees = std::move(unique);
    pane.summary.attendeeCounts = attendeeCounts(pane.attendees);
}

// Clamps instead of wrapping: -1 becomes 0 and 70000 becomes 65535.
std::uint16_t saturated(std::int32_t value)
{
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(value, 0, 65535));
}

std::uint8_t atMost255(std::uint64_t value) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(value, 255)); }

// Builds the row of one pane, numbered by its session. Title, directory and size come from the
// title facts, so the pane must have been derived.
SessionRow paneRow(const TreeWorkspace& workspace, const TreeWindow& window, const TreeTab& tab, const TreePane& pane)
{
    SessionRow row;
    row.rowNumber = pane.sessionNumber;
    row.sessionNumber = pane.sessionNumber;
    row.sessionLabel = pane.sessionLabel;
    row.workspaceNumber = workspace.workspaceNumber;
    row.workspaceName = workspace.name;
    row.workspaceLabel = workspace.label;
    row.form = workspace.form;
    row.formFlag = workspace.formFlag;
    row.windowNumber = window.windowNumber;
    row.windowLabel = window.label;
    row.tabNumber = tab.tabNumber;
    row.tabName = tab.name;
    row.tabLabel = tab.label;
    row.paneNumber = pane.paneNumber;
    row.paneLabel = pane.label;
    row.title = pane.titleFacts.title;
    row.directory = pane.titleFacts.directory;
    row.programName = pane.programName;
    row.columns = saturated(pane.titleFacts.columns);
    row.rows = saturated(pane.titleFacts.rows);
    row.atPrompt = pane.facts.prompt;
    const auto& counts = pane.summary.attendeeCounts;
    // The sum is made in 64 bits, so two large counts cannot wrap before the cap: 200 and 100 give
    // 255.
    row.attendeeTotal = atMost255(std::uint64_t {counts[0]} + counts[1]);
    row.attendeeUnmarked = atMost255(counts[0]);
    row.earliest = pane.summary.earliest;
    row.factsByte = pane.factsByte;
    return row;
}

// Builds one row for a whole workspace, numbered by the workspace. Its first pane lends labels,
// title, directory and size; the session, window, tab and pane numbers keep their defaults.
SessionRow workspaceRow(const TreeWorkspace& workspace)
{
    SessionRow row;
    row.rowNumber = workspace.workspaceNumber;
    row.workspaceNumber = workspace.workspaceNumber;
    row.workspaceName = workspace.name;
    row.workspaceLabel = workspace.label;
    row.form = workspace.form;
    row.formFlag = workspace.formFlag;
    // Each level is tested before it is indexed. A workspace without a first pane still gets a
    // row, with its own names only.
    if (workspace.windows.empty() || workspace.windows[0].tabs.empty() || workspace.windows[0].tabs[0].panes.empty())
        return row;
    const TreePane& first = workspace.windows[0].tabs[0].panes[0];
    row.sessionLabel = first.sessionLabel;
    row.paneLabel = first.label;
    row.title = first.titleFacts.title;
    row.directory = first.titleFacts.directory;
    row.columns = saturated(first.titleFacts.columns);
    row.rows = saturated(first.titleFacts.rows);
    return row;
}

} // namespace

namespace SessionTreeDetail {

// Repairs in place the text that a pane carries, its facts and status records included. Text
// fields added to any of these have to be added here as well, or they reach titles and rows
// unrepaired.
void repairText(std::string& paneLabel, std::string& sessionLabel, std::vector<std::string>& paneTags,
                std::vector<std::string>& sessionTags, PaneFacts& facts, StatusRecords& records)
{
    Unicode::repairUTF8(paneLabel);
    Unicode::repairUTF8(sessionLabel);
    repairAll(paneTags);
    repairAll(sessionTags);
    for (std::string* text : {&facts.title, &facts.directory, &facts.homeDirectory, &facts.fourthText,
                              &facts.processName, &facts.processCommandLine, &facts.shellCommand, &facts.deviceName,
                              &facts.hostName, &facts.foreground.name, &facts.badge, &facts.attention.title,
                              &facts.attention.body})
        Unicode::repairUTF8(*text);
    if (facts.tabStatus)
        Unicode::repairUTF8(facts.tabStatus->text);
    for (Protocol::Sync::UserVariableFact& variable : facts.userVariables) {
        Unicode::repairUTF8(variable.name);
        Unicode::repairUTF8(variable.value);
    }
    for (Protocol::Sync::StatusRecord& record : records.records) {
        for (std::string* text : {&record.id, &record.app, &record.title, &record.message})
            Unicode::repairUTF8(*text);
    }
}

// The overloads for the four levels write only the summary. The caller passes the merged attendees
// and must have rolled up the children first.
void rollUp(TreeTab& tab, std::span<const TreePane> panes, std::span<const TreeAttendee> attendees)
{
    tab.summary = rolledUp(panes, attendees);
}

void rollUp(TreeWindow& window, std::span<const TreeTab> tabs, std::span<const TreeAttendee> attendees)
{
    window.summary = rolledUp(tabs, attendees);
}

void rollUp(TreeWorkspace& workspace, std::span<const TreeWindow> windows, std::span<const TreeAttendee> attendees)
{
    workspace.summary = rolledUp(windows, attendees);
}

void rollUp(SessionTree& tree, std::span<const TreeWorkspace> workspaces, std::span<const TreeAttendee> attendees)
{
    tree.summary = rolledUp(workspaces, attendees);
}

} // namespace SessionTreeDetail

SessionTree assembleSessionTree(std::span<const TreeWorkspace> workspaces, std::uint64_t generation,
                                std::uint64_t hostNowMilliseconds, const PaneFactsLookup& lookup)
{
    // Copies the workspaces into a temporary vector, which binds to the overload below rather than
    // to this one, so the call does not recurse.
    return assembleSessionTree(std::vector<TreeWorkspace>(workspaces.begin(), workspaces.end()), generation,
                               hostNowMilliseconds, lookup);
}

SessionTree assembleSessionTree(std::vector<TreeWorkspace>&& workspaces, std::uint64_t generation,
                                std::uint64_t hostNowMilliseconds, const PaneFactsLookup& lookup)
{
    SessionTree tree;
    tree.workspaces = std::move(workspaces);
    tree.generation = generation;
    tree.hostNowMilliseconds = hostNowMilliseconds;
    std::vector<const TopologyNode*> leaves;
    for (TreeWorkspace& workspace : tree.workspaces) {
        if (workspace.form == 2)
            continue;
        for (TreeWindow& window : workspace.windows) {
            for (TreeTab& tab : window.tabs) {
                // One list is reused for all tabs. Its pointers lead into tab.root and are dropped
                // before the next tab.
                leaves.clear();
                // Capping the leaves at the number of panes keeps panes[i] below in range. If
                // there are fewer leaves than panes, the remaining panes keep the facts they came
                // with.
                collectLeaves(tab.root, leaves, tab.panes.size());
                for (std::size_t i = 0; i < leaves.size(); ++i) {
                    TreePane& pane = tab.panes[i];
                    FoundPane found = lookup ? lookup(leaves[i]->hostPane) : FoundPane {};
                    if (found.facts) {
                        pane.facts = std::move(*found.facts);
                    } else {
                        // Without facts the pane starts from blank ones, so nothing stale
                        // survives, and takes its size from the layout: rows from geometry[0],
                        // columns from geometry[1].
                        pane.facts = PaneFacts {};
                        pane.facts.rows = leaves[i]->geometry[0];
                        pane.facts.columns = leaves[i]->geometry[1];
                    }
                    // Status is replaced independently of the facts: a pane may have one without
                    // the other, and missing records clear the old ones.
                    pane.statusRecords = found.status ? std::move(*found.status) : StatusRecords {};
                }
            }
        }
    }
    // Sorted before derivation, since the order of the workspaces decides whose attendee entry,
    // flag and colour come first in the tree's summary. Equal numbers keep their incoming order.
    std::stable_sort(tree.workspaces.begin(), tree.workspaces.end(),
                     [](const TreeWorkspace& a, const TreeWorkspace& b) { return a.workspaceNumber < b.workspaceNumber; });
    deriveSessionTree(tree);
    return tree;
}

// Recomputes the derived fields of the whole tree in place. Attendee lists above the panes are
// replaced, so entries put there directly are lost.
void deriveSessionTree(SessionTree& tree)
{
    for (TreeWorkspace& workspace : tree.workspaces) {
        Unicode::repairUTF8(workspace.name);
        Unicode::repairUTF8(workspace.label);
        repairAll(workspace.tags);
        // Window and tab names are repaired in a loop before any pane is derived, because
        // derivePane copies them into the title facts.
        for (TreeWindow& window : workspace.windows) {
            Unicode::repairUTF8(window.label);
            repairAll(window.tags);
            for (TreeTab& tab : window.tabs) {
                Unicode::repairUTF8(tab.name);
                Unicode::repairUTF8(tab.label);
                repairAll(tab.tags);
            }
        }
        for (TreeWindow& window : workspace.windows) {
            for (std::size_t t = 0; t < window.tabs.size(); ++t) {
                TreeTab& tab = window.tabs[t];
                for (std::size_t p = 0; p < tab.panes.size(); ++p)
                    derivePane(tab.panes[p], tab, p, window, t, workspace.form);
                tab.attendees = mergedAttendees<TreePane>(tab.panes);
                SessionTreeDetail::rollUp(tab, tab.panes, tab.attendees);
            }
            window.attendees = mergedAttendees<TreeTab>(window.tabs);
            SessionTreeDetail::rollUp(window, window.tabs, window.attendees);
        }
        workspace.attendees = mergedAttendees<TreeWindow>(workspace.windows);
        SessionTreeDetail::rollUp(workspace, workspace.windows, workspace.attendees);
    }
    tree.attendees = mergedAttendees<TreeWorkspace>(tree.workspaces);
    SessionTreeDetail::rollUp(tree, tree.workspaces, tree.attendees);
}

// Lists the pane rows by session number, then the form 2 workspaces by workspace number. The two
// groups are not interleaved, even where their row numbers overlap.
std::vector<SessionRow> sessionRows(const SessionTree& tree)
{
    // The panes are sorted by reference first, so that each row is built once, in its place.
    struct PanePlace {
        const TreeWorkspace* workspace;
        const TreeWindow* window;
        const TreeTab* tab;
        const TreePane* pane;
    };
    std::vector<PanePlace> places;
    std::vector<const TreeWorkspace*> whole;
    // paneCount also includes panes that get no row, so this may reserve more than is needed; it
    // affects allocation only.
    places.reserve(tree.summary.paneCount);
    for (const TreeWorkspace& workspace : tree.workspaces) {
        if (workspace.form == 2) {
            whole.push_back(&workspace);
            continue;
        }
        for (const TreeWindow& window : workspace.windows) {
            for (const TreeTab& tab : window.tabs) {
                for (const TreePane& pane : tab.panes) {
                    // A pane with session number 0 gets no row.
                    if (pane.sessionNumber != 0)
                        places.push_back({&workspace, &window, &tab, &pane});
                }
            }
        }
    }
    // Stable, so panes that share a session number stay in tree order.
    std::stable_sort(places.begin(), places.end(), [](const PanePlace& a, const PanePlace& b) {
        return a.pane->sessionNumber < b.pane->sessionNumber;
    });
    std::stable_sort(whole.begin(), whole.end(), [](const TreeWorkspace* a, const TreeWorkspace* b) {
        return a->workspaceNumber < b->workspaceNumber;
    });
    std::vector<SessionRow> rows;
    rows.reserve(places.size() + whole.size());
    for (const PanePlace& place : places)
        rows.push_back(paneRow(*place.workspace, *place.window, *place.tab, *place.pane));
    for (const TreeWorkspace* workspace : whole)
        rows.push_back(workspaceRow(*workspace));
    return rows;
}

} // namespace Halcyrune::Session
