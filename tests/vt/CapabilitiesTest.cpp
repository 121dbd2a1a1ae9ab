/*
 * Pins down who may use a terminal capability. The built-in decision depends on the capability's
 * number and the terminal's origin, and an installed policy replaces it, for the terminal's own
 * questions and for the platform layer's gate alike. Effects such as window changes need both an
 * installed client and an allow decision. The last tests cover ownership: terminals count
 * themselves as users of each client, so a client has to outlive its terminals or be replaced
 * first, which is why clients are declared before the terminal here.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "platform/CapabilityGate.h"
#include "vt/Capabilities.h"
#include "vt/Clients.h"
#include "vt/Terminal.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Halcyrune;

namespace {

constexpr auto trusted = CapabilityOrigin::trusted;
constexpr auto prompted = CapabilityOrigin::prompted;
constexpr auto child = CapabilityOrigin::childProgram;

// Lets the tests walk capabilities by number, including numbers past the end of the table.
Capability capability(int value)
{
    return static_cast<Capability>(value);
}

using Testing::EventLog;
using Testing::FakeClock;
using Testing::RecordingWindowClient;
using Testing::ScriptedPolicy;

} // namespace

TEST(Capabilities, TiersFollowTheTableAndAreZeroOutsideIt)
{
    // Indexed by capability number, 0 to 40. For example, number 12 has tier 4 and number 26 has
    // tier 1.
    const std::uint8_t expected[41] = {0, 0, 3, 2, 2, 2, 0, 2, 2, 2, 2, 0, 4, 0, 0, 0, 0, 0, 2, 0, 0,
                                       3, 3, 3, 3, 3, 1, 3, 1, 3, 3, 3, 3, 3, 3, 0, 3, 1, 0, 4, 3};
    for (int value = 0; value <= 40; ++value)
        EXPECT_EQ(tierOf(capability(value)), expected[value]) << value;
    EXPECT_EQ(tierOf(capability(41)), 0);
    EXPECT_EQ(tierOf(capability(65535)), 0);
}

TEST(Capabilities, DefaultDecisionsByOrigin)
{
    // Without prompting, exactly these are allowed for a prompted origin; the rest ask.
    const std::set<int> allowedWhenPrompted = {2,  3,  4,  5,  7,  8,  9,  10, 12, 18, 21, 22, 23,
                                               24, 25, 27, 29, 30, 31, 32, 33, 34, 36, 39, 40};
    // Running to 41 takes in one number past the table: a trusted origin is still allowed there, a
    // prompted one asks and a child program is denied.
    for (int value = 0; value <= 41; ++value) {
        const Capability c = capability(value);
        EXPECT_EQ(defaultDecision(c, trusted), CapabilityDecision::allow) << value;
        const bool allowed = allowedWhenPrompted.count(value) > 0;
        EXPECT_EQ(defaultDecision(c, prompted), allowed ? CapabilityDecision::allow : CapabilityDecision::ask) << value;
        CapabilityDecision fromChild = allowed ? CapabilityDecision::allow : CapabilityDecision::deny;
        // A child program is normally denied what a prompted origin would be asked about. Numbers
        // 11 and 13 are the two exceptions, which ask.
        if (value == 11 || value == 13)
            fromChild = CapabilityDecision::ask;
        EXPECT_EQ(defaultDecision(c, child), fromChild) << value;
        // Origin 3 is none of the three origins used here, and an unknown origin is denied
        // everything, even tier 4.
        EXPECT_EQ(defaultDecision(c, static_cast<CapabilityOrigin>(3)), CapabilityDecision::deny) << value;
    }
}

TEST(Capabilities, TheInstalledPolicyDecidesWithTheTerminalsOriginAndTheDetail)
{
    ScriptedPolicy policy;
    Terminal terminal;
    terminal.capabilityOrigin = static_cast<std::uint8_t>(child);
    EXPECT_EQ(decideCapability(terminal, Capability::reportChecksum), CapabilityDecision::deny);

    // From here the policy's answer replaces the built-in one, so the same question turns from
    // deny to allow.
    installClient(terminal, &policy);
    EXPECT_EQ(decideCapability(terminal, Capability::reportChecksum), CapabilityDecision::allow);
    EXPECT_EQ(decideCapability(terminal, Capability::triggerCommand, "make"), CapabilityDecision::allow);
    // Each entry reads capability/origin/detail: "28/2/" is number 28 from origin 2 with an empty
    // detail. The question put before installation is absent, because no policy saw it.
    EXPECT_EQ(policy.asked, (std::vector<std::string> {"28/2/", "0/2/make"}));
}

TEST(Capabilities, PlatformGatedReadsAskTheSamePolicy)
{
    ScriptedPolicy policy;
    Terminal terminal;
    // No policy: the built-in decisions, so a trusted terminal reads and a child program does not.
    EXPECT_TRUE(PAL::capabilityAllowed(capabilityGate(terminal), PAL::fileReadCapability, "/tmp/x"));
    terminal.capabilityOrigin = static_cast<std::uint8_t>(child);
    EXPECT_FALSE(PAL::capabilityAllowed(capabilityGate(terminal), PAL::fileReadCapability, "/tmp/x"));

    installClient(terminal, &policy);
    // The gate keeps a pointer to the policy, so the change of fallback further down shows through
    // this same gate.
    const PAL::CapabilityGate gate = capabilityGate(terminal);
    EXPECT_EQ(gate.policy, static_cast<PAL::CapabilityChecker*>(&policy));
    EXPECT_TRUE(PAL::capabilityAllowed(gate, PAL::fileReadCapability, "/tmp/y"));
    // The double slash is the separator followed by the first character of the path.
    EXPECT_EQ(policy.asked, (std::vector<std::string> {"38/2//tmp/y"}));

    policy.fallback = CapabilityDecision::ask; // only allow lets a read through
    EXPECT_FALSE(PAL::capabilityAllowed(gate, PAL::fileReadCapability, "/tmp/y"));
}

TEST(Capabilities, EffectClientAsksOnlyWhenAClientIsInstalled)
{
    ScriptedPolicy policy;
    policy.fallback = CapabilityDecision::deny;
    EventLog log;
    RecordingWindowClient window(log);
    Terminal terminal;
    installClient(terminal, &policy);
    EXPECT_EQ(effectClient(terminal, terminal.windowClient, Capability::changeWindow), nullptr);
    // With no window client there is nothing to permit, so the policy is not consulted.
    EXPECT_TRUE(policy.asked.empty());

    installClient(terminal, &window);
    EXPECT_EQ(effectClient(terminal, terminal.windowClient, Capability::changeWindow), nullptr);
    policy.fallback = CapabilityDecision::ask;
    EXPECT_EQ(effectClient(terminal, terminal.windowClient, Capability::changeWindow), nullptr);
    policy.fallback = CapabilityDecision::allow;
    EXPECT_EQ(effectClient(terminal, terminal.windowClient, Capability::changeWindow), &window);
    // One question for each call made after the window was installed: deny, ask and allow. The
    // answers are not cached, and ask yields no client just as deny does.
    EXPECT_EQ(policy.asked.size(), 3u);
}

TEST(Capabilities, InstalledClientsAreCountedUntilReplacedOrTheTerminalIsGone)
{
    EventLog log;
    RecordingWindowClient first(log);
    RecordingWindowClient second(log);
    ScriptedPolicy policy;
    {
        auto terminal = std::make_unique<Terminal>();
        auto other = std::make_unique<Terminal>();
        installClient(*terminal, &first);
        installClient(*terminal, &first);
        installClient(*other, &first);
        installClient(*terminal, &policy);
        // Two terminals hold it. Installing it twice on the same terminal counts once.
        EXPECT_EQ(first.useCount, 2u);
        EXPECT_EQ(policy.useCount, 1u);

        installClient(*terminal, &second);
        EXPECT_EQ(first.useCount, 1u);
        EXPECT_EQ(second.useCount, 1u);
        // The cast picks the overload for window clients, since a bare nullptr would not say which
        // kind to remove.
        installClient(*other, static_cast<WindowClient*>(nullptr));
        EXPECT_EQ(first.useCount, 0u);
        EXPECT_EQ(terminal->windowClient.get(), &second);
    }
    EXPECT_EQ(second.useCount, 0u);
    EXPECT_EQ(policy.useCount, 0u);
}

TEST(CapabilitiesDeathTest, DestroyingAClientATerminalStillHoldsAborts)
{
    // The statement runs in a child process. Resetting the pointer destroys the client while the
    // terminal still counts as a user, and the abort message must contain this text.
    EXPECT_DEATH(
        {
            EventLog log;
            auto window = std::make_unique<RecordingWindowClient>(log);
            Terminal terminal;
            installClient(terminal, window.get());
            window.reset();
        },
        "still held");
}

TEST(Capabilities, TerminalNowPrefersTheTerminalsClock)
{
    FakeClock clock;
    clock.ticks = 4242;
    Terminal terminal;
    installClient(terminal, &clock);
    EXPECT_EQ(terminalNow(terminal), std::optional<Ticks> {4242});
}
