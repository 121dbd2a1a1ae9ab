#pragma once

// The host's binary description of one workspace: its windows, their tabs, each tab's split tree and
// the panes at its leaves. The decoder bounds every count, index and length before using it and
// refuses a record whole; the tree types also carry the fields that the session tree derives later.

#include "protocol/ID128.h"
#include "workspace/PaneFacts.h"
#include "workspace/TitleComposition.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// One node of a tab's split tree: a leaf names a host pane, a split holds two or more children.
struct TopologyNode {
    ID128 hostPane;                           // zero in a split
    std::array<std::uint16_t, 4> geometry {}; // a leaf's rows and columns first; the rest kept as sent
    std::uint64_t leafValue = 0;              // kept as sent; 0 in a split
    std::uint8_t orientation = 0;
    double ratio = 0.5;
    std::vector<TopologyNode> children;
};

} // namespace Halcyrune::Protocol::Sync

namespace Halcyrune::Session {

inline constexpr std::size_t maxWorkspaceStructureBytes = 935961;
inline constexpr std::size_t maxStructureWindows = 16;
inline constexpr std::size_t maxStructureTabs = 32;
inline constexpr std::size_t maxStructurePanes = 64; // in a tab and in the whole workspace
inline constexpr std::size_t maxStructureDepth = 64;
inline constexpr std::size_t maxStructureAttendees = 256;
inline constexpr std::size_t maxStructureTags = 16;
inline constexpr std::size_t maxStructureLabel = 64;
inline constexpr std::size_t maxStructureName = 4096;
inline constexpr std::size_t maxStructureTitle = 1024;
inline constexpr std::size_t maxStructureDirectory = 4096;
inline constexpr std::size_t maxStructureThirdText = 255;

struct TreeAttendee {
    std::uint32_t client = 0;
    std::uint8_t mark = 0; // 0 or 1

    friend bool operator==(const TreeAttendee&, const TreeAttendee&) = default;
};

// The state of a pane, or of everything below a node, as the listing shows it; zero until derived.
struct TreeSummary {
    std::uint8_t activity = 0; // 0 to 7: the pane's class, or the highest class below
    std::uint32_t topCount = 0; // panes in the highest class
    std::uint32_t paneCount = 0;
    std::uint8_t topFlag = 0;
    std::uint8_t progressState = 0;
    std::uint8_t progressPercent = 0;
    std::uint8_t attentionA = 0;
    std::uint8_t attentionB = 0;
    std::uint32_t statusColour = 0; // 0xFF000000 | 0xRRGGBB
    bool hasStatusColour = false;
    std::uint32_t tabColour = 0;
    bool hasTabColour = false;
    std::uint32_t badgeCount = 0;
    std::uint64_t activityA = 0;
    std::uint64_t activityB = 0;
    std::array<std::uint32_t, 2> attendeeCounts {}; // mark not 1, mark 1
    std::uint64_t earliest = 0; // the smallest value that is not 0

    friend bool operator==(const TreeSummary&, const TreeSummary&) = default;
};

struct TreePane {
    std::uint32_t paneNumber = 0;
    std::uint32_t sessionNumber = 0; // 0: the pane has no session
    std::string label;
    std::vector<std::string> tags;
    std::string sessionLabel;
    std::vector<std::string> sessionTags;
    Protocol::Sync::PaneFacts facts;
    Protocol::Sync::StatusRecords statusRecords;
    std::vector<TreeAttendee> attendees;

    // Derived by the session tree.
    App::PaneTitleFacts titleFacts;
    std::string programName;
    std::string badgeText;
    bool focused = false;
    bool zoomedHere = false;
    std::uint8_t factsByte = 0;
    TreeSummary summary;
};

struct TreeTab {
    std::uint32_t tabNumber = 0;
    std::string label;
    std::vector<std::string> tags;
    std::string name;
    Protocol::Sync::TopologyNode root;
    std::vector<TreePane> panes; // in the order of the tree's leaves
    std::uint64_t focusedPane = 0;
    bool active = false;
    TreeSummary summary;
    std::vector<TreeAttendee> attendees; // merged from the panes when derived
};

struct TreeWindow {
    std::uint32_t windowNumber = 0;
    std::string label;
    std::vector<std::string> tags;
    std::vector<TreeTab> tabs;
    std::uint64_t activeTab = 0;
    bool zoomed = false;
    std::uint64_t zoomTab = 0;
    std::uint64_t zoomPane = 0;
    bool active = false;
    TreeSummary summary;
    std::vector<TreeAttendee> attendees;
};

struct TreeWorkspace {
    std::uint8_t form = 0; // 2: the leaves carry their own title, directory and host name
    std::uint8_t formFlag = 0;
    std::uint32_t workspaceNumber = 0;
    std::uint64_t structureRevision = 0;
    std::string name;
    std::string label;
    std::vector<std::string> tags;
    std::vector<TreeWindow> windows;
    std::uint64_t activeWindow = 0;
    TreeSummary summary;
    std::vector<TreeAttendee> attendees;
};

// The workspace a record describes, or nothing when any part of it is refused.
std::optional<TreeWorkspace> decodeWorkspaceStructure(std::span<const std::uint8_t> bytes);

} // namespace Halcyrune::Session
