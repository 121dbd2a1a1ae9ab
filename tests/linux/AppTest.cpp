/*
 * Checks pane preparation, focus tracking and configuration callbacks. The first two tests work on
 * the one object that Linux::app() returns, so what they change there stays for the tests after
 * them; the focus test therefore closes its surface and makes the earlier one active again. The
 * subscription test uses an App of its own, because it has to see one destroyed.
 */
#include <gtest/gtest.h>

#include "linux/App.h"
#include "preferences/LiveStore.h"
#include "runtime/TerminalSession.h"
#include "runtime/WorkspaceSession.h"

using namespace Halcyrune;

TEST(App, TestPaneIsPreparedOnceAndOutlivesCallbacksSafely)
{
    EXPECT_EQ(&Linux::app(), &Linux::app());
    Linux::prepareTestPane();
    Linux::LinuxPane* pane = Linux::activePane();
    ASSERT_NE(pane, nullptr);
    EXPECT_NE(pane->session, nullptr);
    EXPECT_EQ(pane->session, pane->ownedSession);
    EXPECT_EQ(pane->columns, 80);
    EXPECT_EQ(pane->rows, 24);
    const size_t panes = Linux::app().panes.size();
    Linux::prepareTestPane();
    EXPECT_EQ(Linux::activePane(), pane) << "an active pane is kept";
    EXPECT_EQ(Linux::app().panes.size(), panes);

    // A token outlives its pane and then names none.
    auto spare = std::make_unique<Linux::LinuxPane>();
    Linux::PaneToken* token = spare->token;
    // This extra reference keeps the token readable once the pane is gone; the release at the end
    // gives it back.
    Linux::retainToken(*token);
    EXPECT_EQ(token->pane, spare.get());
    spare.reset();
    EXPECT_EQ(token->pane, nullptr);
    Linux::releaseToken(token);
}

TEST(App, FocusedPaneFollowsTheActiveWindowsActiveTab)
{
    Linux::App& application = Linux::app();
    ASSERT_NE(application.workspaceSession, nullptr);
    Session::Layout::Workspace& layout = *application.workspaceSession->workspace;
    const Session::Layout::SurfaceID before = layout.activeSurface();
    // Surface 0 means there is none, and the focused pane is then 0 as well.
    EXPECT_EQ(Linux::focusedPaneID(), before ? layout.focusedPane(before) : 0);

    const Session::Layout::SurfaceID surface = layout.addSurface();
    ASSERT_NE(surface, 0u);
    layout.setActiveSurface(surface);
    const Session::Layout::PaneID first = layout.focusedPane(surface);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(Linux::focusedPaneID(), first);
    const Session::Layout::PaneID second = layout.splitFocusedPane(surface, Panes::Orientation::horizontal, 0.5f);
    // Splitting moves the focus to the new pane, so the answer changes without another surface
    // being chosen.
    EXPECT_EQ(Linux::focusedPaneID(), second);

    layout.closeSurface(surface);
    layout.setActiveSurface(before);
    EXPECT_EQ(Linux::focusedPaneID(), before ? layout.focusedPane(before) : 0);
}

TEST(App, DestroyingTheApplicationLeavesTheLiveStoreWithoutItsSubscriber)
{
    int applied = 0;
    {
        Linux::App application;
        Linux::subscribeToConfiguration(application, [&] { ++applied; });
        // The subscribers add different amounts so the total tells which ran: 1 for the first, 10
        // for the second, 11 for both.
        Linux::subscribeToConfiguration(application, [&] { applied += 10; });
        Preferences::configure("[cursor]\nblink = false\n", Preferences::ParseMode::WholeDocument);
        EXPECT_EQ(applied, 10) << "only the subscriber held last is called";
    }
    // The application is gone by now; a subscriber still registered would raise the total to 20.
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
    EXPECT_EQ(applied, 10);
}
