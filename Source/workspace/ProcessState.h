#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RemoteTarget.h"

namespace Halcyrune::Session {

// What a pane's runtime knows about the programs in the pane. Changed only through
// applyProcessEvent, which tells the caller whether anything observers care about changed.
struct ProcessState {
    std::uint32_t processGroup = 0; // the pane's foreground process group
    std::string foregroundName;
    std::string workingDirectory;
    std::string processName;
    std::string commandLine;
    std::string furtherTexts[2];    // set only by events of kinds 2 and 3
    std::string launchName;         // the fallback for the process texts
    PAL::Process::RemoteTarget remoteTarget;
    std::string reportedHost;       // the runtime's copy of the host programs report; no event touches it
    std::uint64_t changeCount = 0;  // events that changed something
    std::uint64_t sampleTime = 0;   // ticks of the last foreground sample
    std::uint64_t changeTime = 0;   // ticks of the last event that changed something
};

enum class ProcessEventKind : std::uint8_t {
    launchName = 0,
    foregroundSample = 1,
    firstFurtherText = 2,
    secondFurtherText = 3,
};

// One change of a pane's process facts; made on the stack, applied and dropped.
struct ProcessEvent {
    ProcessEventKind kind = ProcessEventKind::launchName;
    std::uint32_t processGroup = 0;
    std::string foregroundName;
    std::string workingDirectory;
    std::string processName;
    std::string text; // the payload of the single-text kinds
    std::uint64_t ticks = 0;
    std::string commandLine;
    PAL::Process::RemoteTarget remoteTarget;
};

// Replaces what differs. True when anything changed apart from the process group and the sample
// time; an event of an unknown kind changes nothing.
bool applyProcessEvent(ProcessState& state, const ProcessEvent& event);

// The texts a title's lead and name are chosen from.
struct TitleNames {
    std::string tabLabel;
    std::string windowLabel;
    std::string tabTitle;
    std::string title;
    std::string paneLabel;
};

enum class TitleSurface : std::uint8_t {
    window = 0,
    tab = 1,
    pane = 2,
};

// Views into the TitleNames given to resolveTitleNames.
struct ResolvedTitleNames {
    std::string_view lead;
    std::string_view name;
    bool label = false; // the name is the tab label or the window label
};

ResolvedTitleNames resolveTitleNames(const TitleNames& names, TitleSurface surface);

} // namespace Halcyrune::Session
