#pragma once

// A host's workspaces as one tree: every pane given the facts and program status the connection knows,
// every text made valid UTF-8, each pane's state summarised and the summaries rolled up through tabs,
// windows and workspaces; and the tree flattened into the sorted rows that a session list shows.

#include "protocol/WorkspaceStructure.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::Session {

// Another host program running on the machine.
struct HostInstanceInfo {
    std::string socket;
    std::string executable;
    std::uint64_t startedUnixSeconds = 0;

    friend bool operator==(const HostInstanceInfo&, const HostInstanceInfo&) = default;
};

struct SessionTree {
    std::vector<HostInstanceInfo> instances;
    std::uint64_t generation = 0;
    std::uint64_t hostNowMilliseconds = 0; // the estimate of the host's clock
    std::vector<TreeWorkspace> workspaces; // ascending by number
    TreeSummary summary;
    std::vector<TreeAttendee> attendees;
};

// What the connection knows of one host pane.
struct FoundPane {
    std::optional<Protocol::Sync::PaneFacts> facts;
    std::optional<Protocol::Sync::StatusRecords> status;
};
using PaneFactsLookup = std::function<FoundPane(Protocol::Sync::ID128 hostPane)>;

// One line of a session list: a pane of a session, or a whole workspace of form 2.
struct SessionRow {
    std::uint32_t rowNumber = 0;
    std::uint32_t sessionNumber = 0; // 0 in a workspace row
    std::string sessionLabel;
    std::uint32_t workspaceNumber = 0;
    std::string workspaceName;
    std::string workspaceLabel;
    std::uint8_t form = 0;
    std::uint8_t formFlag = 0;
    std::uint32_t windowNumber = 0;
    std::string windowLabel;
    std::uint32_t tabNumber = 0;
    std::string tabName;
    std::string tabLabel;
    std::uint32_t paneNumber = 0;
    std::string paneLabel;
    std::string title;
    std::string directory;
    std::string programName;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::uint8_t atPrompt = 0;
    std::uint8_t attendeeTotal = 0;
    std::uint8_t attendeeUnmarked = 0;
    std::uint64_t earliest = 0;
    std::uint8_t factsByte = 0;

    friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

SessionTree assembleSessionTree(std::span<const TreeWorkspace> workspaces, std::uint64_t generation,
                                std::uint64_t hostNowMilliseconds, const PaneFactsLookup& lookup);
// The same over workspaces the caller gives up.
SessionTree assembleSessionTree(std::vector<TreeWorkspace>&& workspaces, std::uint64_t generation,
                                std::uint64_t hostNowMilliseconds, const PaneFactsLookup& lookup);
void deriveSessionTree(SessionTree& tree);
std::vector<SessionRow> sessionRows(const SessionTree& tree);

namespace SessionTreeDetail {

// Makes every text of a pane valid UTF-8 in place.
void repairText(std::string& paneLabel, std::string& sessionLabel, std::vector<std::string>& paneTags,
                std::vector<std::string>& sessionTags, Protocol::Sync::PaneFacts& facts,
                Protocol::Sync::StatusRecords& records);

// A node's summary over its children's; attendees is the node's merged attendee list.
void rollUp(TreeTab& tab, std::span<const TreePane> panes, std::span<const TreeAttendee> attendees);
void rollUp(TreeWindow& window, std::span<const TreeTab> tabs, std::span<const TreeAttendee> attendees);
void rollUp(TreeWorkspace& workspace, std::span<const TreeWindow> windows, std::span<const TreeAttendee> attendees);
void rollUp(SessionTree& tree, std::span<const TreeWorkspace> workspaces, std::span<const TreeAttendee> attendees);

} // namespace SessionTreeDetail

} // namespace Halcyrune::Session
