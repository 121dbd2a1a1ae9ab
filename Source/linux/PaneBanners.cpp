/*
 * Turns a pane's notification request into a finished banner and hands it to the window's
 * sendBanner hook. postPaneBanner drives the flow: it collects where the pane sits
 * (bannerPlaceFacts) and how visible it is (bannerSight), then composePaneBanner lays out the
 * texts, applies the occasion and builds the id. The composing steps work on plain values passed
 * to them, while the two collectors and postPaneBanner read the App. Missing workspace, surface,
 * tab or hook leaves the collected facts at their defaults, so composing needs no lookups of its
 * own.
 */
#include "linux/PaneBanners.h"

#include <algorithm>

#include "linux/App.h"
#include "osc/Notifications.h"
#include "runtime/WorkspaceSession.h"
#include "text/BannerText.h"

namespace Halcyrune::Session {

namespace {

constexpr int tabLabelColumns = 32;
constexpr int paneNumberColumns = 12;
constexpr std::string_view placeSeparator = " \u203A ";

} // namespace

// The repeat check compares the bounded text with the last kept part, so two labels that differ
// only beyond the cut count as the same. Texts and columns are pushed together and stay parallel
// by index.
void addBannerPlacePart(BannerPlaceParts& parts, std::string_view text, int columnLimit)
{
    std::string bounded = Title::boundedBannerText(text, columnLimit);
    if (bounded.empty() || (!parts.texts.empty() && parts.texts.back() == bounded))
        return;
    // The width is measured before the move, which leaves bounded without its text.
    parts.columns.push_back(Title::bannerTextColumns(bounded));
    parts.texts.push_back(std::move(bounded));
}

// With three tabs, a label "Tab 2" and pane 7 in a split, the result is "Tab 2 › 7". A label that
// is itself "7" gives just "7", because the number repeats it. An empty label in an unsplit tab
// gives an empty place even when there are several tabs.
std::string describeBannerPlace(BannerPlaceFacts const& facts)
{
    if (facts.tabCount <= 1 && facts.paneCount <= 1)
        return {};
    BannerPlaceParts parts;
    addBannerPlacePart(parts, Title::sanitizedBannerText(facts.tabLabel, Title::LevelMarks::on), tabLabelColumns);
    if (facts.paneCount >= 2 && facts.paneNumber >= 1)
        addBannerPlacePart(parts, std::to_string(facts.paneNumber), paneNumberColumns);
    std::string place;
    for (std::string const& text : parts.texts) {
        if (!place.empty())
            place += placeSeparator;
        place += text;
    }
    return place;
}

} // namespace Halcyrune::Session

namespace Halcyrune::Linux {

namespace {

// From this width on the text is too long for a heading and goes into the body.
constexpr int longTextColumns = 41;
constexpr int shortTitleColumns = 40;

} // namespace

// A body of 41 columns with title "Build" and place "Tab 2" gives heading "Build", subtitle "Tab
// 2" and the long text as body. At 40 columns the body text itself becomes the heading, "Build"
// the subtitle and "Tab 2" the body.
std::optional<BannerText> layOutBanner(std::string_view title, std::string_view body, std::string_view place)
{
    const OSC::ResolvedNotification display = OSC::resolveNotificationDisplay(title, body);
    if (display.title.empty())
        return std::nullopt;
    const bool hasBody = !display.body.empty();
    // Without a body the title is the main text and shortTitle stays empty, so the title is not
    // shown twice.
    std::string main = hasBody ? display.body : display.title;
    std::string shortTitle = hasBody ? Title::boundedBannerText(display.title, shortTitleColumns) : std::string();
    BannerText text;
    // Long text moves to the body only if a place or short title can fill the heading; with
    // neither, it stays in the heading at whatever length.
    if (Title::bannerTextColumns(main) >= longTextColumns && (!place.empty() || !shortTitle.empty())) {
        text.body = std::move(main);
        if (!shortTitle.empty()) {
            text.heading = std::move(shortTitle);
            text.subtitle = place;
        } else {
            text.heading = place;
        }
    } else {
        text.heading = std::move(main);
        text.subtitle = std::move(shortTitle);
        text.body = place;
    }
    return text;
}

// For a focused pane in an active window that is not mapped, whenUnfocused gives no banner, while
// always and whenInvisible do.
bool bannerWanted(NotificationOccasion occasion, BannerSight const& sight)
{
    const bool mapped = sight.inCurrentTab && sight.windowMapped;
    switch (occasion) {
    case NotificationOccasion::always:
        // Even "always" spares the user a banner about the pane they are looking at.
        return !(sight.windowActive && sight.paneFocused && mapped);
    case NotificationOccasion::whenUnfocused:
        return !(sight.windowActive && sight.paneFocused);
    case NotificationOccasion::whenInvisible:
        return !mapped;
    }
    // Reached only by a value the switch does not list; such a request is shown rather than
    // dropped.
    return true;
}

// Pane 7 with identifier "build" gives "halcyrune.banner.program.main.pane.7.name.build".
std::string bannerIdentifier(Session::Layout::PaneID pane, std::string_view identifier)
{
    std::string id = "halcyrune.banner.program.main";
    if (pane != 0)
        id += ".pane." + std::to_string(pane);
    if (!identifier.empty()) {
        id += ".name.";
        id += identifier;
    }
    return id;
}

std::optional<PaneBanner> composePaneBanner(Session::Layout::PaneID pane, std::string_view title,
    std::string_view body, std::string_view identifier, NotificationOccasion occasion,
    Session::BannerPlaceFacts const& place, BannerSight const& sight)
{
    const std::optional<BannerText> text = layOutBanner(title, body, Session::describeBannerPlace(place));
    if (!text || !bannerWanted(occasion, sight))
        return std::nullopt;
    PaneBanner banner;
    banner.id = bannerIdentifier(pane, identifier);
    banner.title = text->heading;
    // The banner has one body field, so subtitle and body share it on separate lines. If just one
    // is filled it stands alone, without a stray newline.
    if (!text->subtitle.empty() && !text->body.empty())
        banner.body = text->subtitle + "\n" + text->body;
    else if (!text->subtitle.empty() || !text->body.empty())
        banner.body = text->subtitle.empty() ? text->body : text->subtitle;
    return banner;
}

namespace {

Session::Layout::Workspace const* workspaceOf(App const& application)
{
    Runtime::WorkspaceSession const* const session = application.workspaceSession.get();
    return session ? session->workspace.get() : nullptr;
}

// The tab strip's label of the tab, from its focused pane; empty when that pane has no record or
// no session.
std::string labelOfTab(App& application, Panes::Tree const& tree, int position)
{
    const auto found = application.panesById.find(Session::Layout::PaneID(tree.focusedPane()));
    if (found == application.panesById.end() || !found->second || !found->second->session)
        return {};
    if (application.viewHooks.tabLabel)
        return application.viewHooks.tabLabel(*found->second, position);
    return "Tab " + std::to_string(position);
}

} // namespace

// The pane number is set before any lookup and survives the early return. A pane found in no tab
// keeps an empty label and a pane count of 1, so its number is not shown.
Session::BannerPlaceFacts bannerPlaceFacts(App& application, Session::Layout::PaneID pane)
{
    Session::BannerPlaceFacts facts;
    facts.paneNumber = pane;
    Session::Layout::Workspace const* const layout = workspaceOf(application);
    const Session::Layout::SurfaceID surface = layout ? layout->activeSurface() : 0;
    if (!layout || !surface)
        return facts;
    const int tabs = layout->tabCount(surface);
    facts.tabCount = std::max(tabs, 1);
    for (int index = 0; index < tabs; ++index) {
        Panes::Tree const* const tree = layout->paneTree(surface, layout->tabAt(surface, index));
        if (!tree || tree->leafForPaneID(int(pane)) < 0)
            continue;
        facts.paneCount = std::max(tree->paneCount(), 1);
        // Tab indexes start at 0 but labels count from 1. The label follows the tab's focused
        // pane, which may differ from the pane the banner is about.
        facts.tabLabel = labelOfTab(application, *tree, index + 1);
        break;
    }
    return facts;
}

BannerSight bannerSight(App& application, Session::Layout::PaneID pane)
{
    BannerSight sight;
    ViewHooks const& hooks = application.viewHooks;
    sight.windowActive = hooks.windowIsActive && hooks.windowIsActive();
    Session::Layout::Workspace const* const layout = workspaceOf(application);
    const Session::Layout::SurfaceID surface = layout ? layout->activeSurface() : 0;
    Panes::Tree const* const current = surface ? layout->activePaneTree(surface) : nullptr;
    sight.inCurrentTab = current && current->leafForPaneID(int(pane)) >= 0;
    // inCurrentTab implies a tree, which implies a surface and a layout, so layout cannot be null
    // when it is dereferenced here.
    sight.paneFocused = sight.inCurrentTab && layout->focusedPane(surface) == pane;
    sight.windowMapped = sight.inCurrentTab && hooks.windowIsMapped && hooks.windowIsMapped();
    return sight;
}

void postPaneBanner(Session::Layout::PaneID pane, std::string_view title, std::string_view body,
    std::string_view identifier, NotificationOccasion occasion)
{
    App& application = app();
    // Checked first, so that no facts are gathered when nothing can receive the banner.
    if (!application.viewHooks.sendBanner || !application.workspaceSession)
        return;
    const std::optional<PaneBanner> banner = composePaneBanner(pane, title, body, identifier, occasion,
        bannerPlaceFacts(application, pane), bannerSight(application, pane));
    if (banner)
        application.viewHooks.sendBanner(*banner);
}

} // namespace Halcyrune::Linux
