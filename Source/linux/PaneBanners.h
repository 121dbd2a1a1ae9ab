#pragma once

// Pane banners: desktop notifications about one pane, asked for by its programs or by output
// triggers. The texts are cleaned and bounded, a short description of where the pane is (its tab
// and, in a split tab, its number) is added, the occasion decides whether the user is to be told at
// all, and the id makes a newer banner of the same pane and name replace the older one. The window
// sends what is composed here.
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/ViewHooks.h"
#include "vt/ClientTypes.h"
#include "workspace/WorkspaceLayout.h"

namespace Halcyrune::Session {

// Where a pane is, as its banner describes it.
struct BannerPlaceFacts {
    std::string tabLabel;   // empty when the pane is in no tab of the window
    Layout::PaneID paneNumber = 0;
    int tabCount = 1;       // tabs of the window, at least 1
    int paneCount = 1;      // panes of the pane's tab, at least 1
};

struct BannerPlaceParts {
    std::vector<std::string> texts;
    std::vector<int> columns;
};

// Adds the text cut to the column limit, unless it comes out empty or repeats the part before it.
void addBannerPlacePart(BannerPlaceParts& parts, std::string_view text, int columnLimit);

// "" for a lone pane in a lone tab; otherwise the tab's label and, in a split tab, the pane's number,
// joined by " › ".
std::string describeBannerPlace(BannerPlaceFacts const& facts);

} // namespace Halcyrune::Session

namespace Halcyrune::Linux {

struct App;

// The texts of a banner as laid out: a heading, a line under it and the body.
struct BannerText {
    std::string heading;
    std::string subtitle;
    std::string body;
    friend bool operator==(BannerText const&, BannerText const&) = default;
};

// None when the title is empty after cleaning.
std::optional<BannerText> layOutBanner(std::string_view title, std::string_view body, std::string_view place);

// Whether the user could be looking at the pane.
struct BannerSight {
    bool windowActive = false;
    bool paneFocused = false;   // the focused pane of the active window's current tab
    bool inCurrentTab = false;  // in the active window's current tab
    bool windowMapped = false;
};

bool bannerWanted(NotificationOccasion occasion, BannerSight const& sight);

// "halcyrune.banner.program.main", then ".pane.<id>" unless the id is 0, then ".name.<identifier>"
// unless it is empty.
std::string bannerIdentifier(Session::Layout::PaneID pane, std::string_view identifier);

// The notification to send; none when the title is empty or the occasion rules it out.
std::optional<PaneBanner> composePaneBanner(Session::Layout::PaneID pane, std::string_view title,
    std::string_view body, std::string_view identifier, NotificationOccasion occasion,
    Session::BannerPlaceFacts const& place, BannerSight const& sight);

Session::BannerPlaceFacts bannerPlaceFacts(App& application, Session::Layout::PaneID pane);
BannerSight bannerSight(App& application, Session::Layout::PaneID pane);

// Composes the pane's banner from the application's workspace and hands it to the window.
void postPaneBanner(Session::Layout::PaneID pane, std::string_view title, std::string_view body,
    std::string_view identifier, NotificationOccasion occasion);

} // namespace Halcyrune::Linux
