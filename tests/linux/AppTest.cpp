#include <gtest/gtest.h>

#include "linux/App.h"
#include "runtime/TerminalSession.h"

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
    Linux::retainToken(*token);
    EXPECT_EQ(token->pane, spare.get());
    spare.reset();
    EXPECT_EQ(token->pane, nullptr);
    Linux::releaseToken(token);
}
