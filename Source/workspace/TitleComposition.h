#pragma once

// The text shown for a pane: the window's title, its tab's label or a label of the pane itself,
// composed from the pane's facts, the viewer's facts and the title settings of the surface.

#include "preferences/Effective.h"
#include "workspace/PaneFacts.h"
#include "workspace/ProcessState.h"
#include "workspace/TitleFitting.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Halcyrune::App {

struct PaneTitleFacts {
    std::string title;
    std::string directory;
    std::string homeDirectory;      // shown as "~" in the directory segment
    std::string processName;        // a chain of programs carries " ▸ " or " ◂ " between them
    std::string processCommandLine;
    std::string shellCommand;
    std::string ttyName;
    std::string programStatus;      // the activity label, else the tab-status text
    std::string foregroundCommand;  // when set, decides instead of the process whether the directory hides
    bool fullScreen = false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::uint8_t childExited = 0;   // 1 once the pane's child program has exited
    std::uint8_t exitDetail = 0;
    std::uint8_t exitSecondDetail = 0;
    std::uint32_t exitCode = 0;
    std::string paneLabel;
    std::string tabLabel;
    std::string windowLabel;
    std::string tabTitle;           // shown by tabs in preference to the title
    std::string hostName;
};

struct TitleViewerFacts {
    std::string profileName;
    std::string fallbackLabel;      // stands in when nothing is composed
    bool inlineDetails = true;      // false: a compact window title with dimensions and status apart
    std::string viewerHost;         // the host the viewer counts as its own
    bool alwaysMarkHost = false;
    bool pinned = false;
};

struct ComposedTitle {
    std::string text;
    std::string fullText;           // differs from text only for a compact window title
    bool usedFallback = false;
    std::string directory;
    std::string dimensions;
    std::string programStatus;
    std::string markPrefix;         // the pin and host marks in front of a tab or pane label
    std::vector<Title::FittingStep> steps;
};

ComposedTitle composeTitle(const PaneTitleFacts& facts, const TitleViewerFacts& viewer,
                           const Preferences::Effective::TitleComposition& settings, Session::TitleSurface surface);

// The title facts of a pane known only through its wire facts and status records.
PaneTitleFacts paneTitleFacts(const Protocol::Sync::PaneFacts& facts, const Protocol::Sync::StatusRecords& records);

} // namespace Halcyrune::App
