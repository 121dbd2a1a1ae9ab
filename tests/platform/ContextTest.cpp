/*
 * Checks the process-wide table of platform hooks: its getters give null until a context is
 * installed, installation needs a clock and works once, and hooks left out stay null. Tests that
 * install do so inside a death-test statement and judge the child by how it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Context.h"

using namespace Halcyrune;

// This process never installs a context: every install happens in a death-test child.

namespace {
Ticks fixedClock() { return 42; }
} // namespace

TEST(PlatformContext, GettersAreNullBeforeInstallation)
{
    EXPECT_EQ(PAL::monotonicClock(), nullptr);
    EXPECT_EQ(PAL::imageDecoder(), nullptr);
    EXPECT_EQ(PAL::playTones(), nullptr);
    EXPECT_EQ(PAL::soundStatus(), nullptr);
    EXPECT_EQ(PAL::selectionBackgroundSetter(), nullptr);
    EXPECT_EQ(PAL::selectionBackgroundResetter(), nullptr);
    EXPECT_EQ(PAL::selectionForegroundSetter(), nullptr);
    EXPECT_EQ(PAL::selectionForegroundResetter(), nullptr);
}

TEST(PlatformContextDeathTest, InstallWithoutClockAborts)
{
    // A default context has no clock, which is the one hook installation insists on.
    EXPECT_DEATH(PAL::installContext(PAL::Context{}), "");
}

TEST(PlatformContextDeathTest, SecondInstallAborts)
{
    PAL::Context context;
    context.monotonicClock = fixedClock;
    // The clock is present, so the first call goes through and the second one has to abort.
    EXPECT_DEATH(
        {
            PAL::installContext(context);
            PAL::installContext(context);
        },
        "");
}

TEST(PlatformContextDeathTest, InstalledClockIsTheOnlyHook)
{
    // A failed EXPECT in the child would not reach the parent, so the checks are folded into one
    // flag and handed over as the exit code.
    EXPECT_EXIT(
        {
            PAL::Context context;
            context.monotonicClock = fixedClock;
            PAL::installContext(context);
            const bool ok = PAL::monotonicClock() == fixedClock && PAL::monotonicClock()() == 42 &&
                            !PAL::imageDecoder() && !PAL::playTones() && !PAL::soundStatus() &&
                            !PAL::selectionBackgroundSetter() && !PAL::selectionBackgroundResetter() &&
                            !PAL::selectionForegroundSetter() && !PAL::selectionForegroundResetter();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
