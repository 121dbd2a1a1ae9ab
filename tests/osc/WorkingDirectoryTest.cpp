/*
 * Sends working directory, host and current file reports to a test terminal, then checks the
 * stored texts, the change flag and the event log. A report is parsed as a file URL,
 * percent-decoded, filtered for controls and checked against the capability policy before it
 * reaches the pane. A directory sampled by other means fills the pane only while no report is in
 * force, so the order of reports and samples matters. The log shows what the shell client was
 * told, even where the directory stayed the same.
 */
#include <gtest/gtest.h>

#include "osc/OSCString.h"
#include "osc/OSCTerminal.h"
#include "osc/WorkingDirectory.h"

#include "platform/SystemFacts.h"

#include <algorithm>
#include <cctype>
#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::EventLog;
using Halcyrune::Testing::OSCTerminal;
using Halcyrune::Testing::ScriptedPolicy;

namespace {

std::string upper(std::string text)
{
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(WorkingDirectory, ReportsDecodePathAndHost)
{
    // The machine's own name is sent in capitals to show that hosts are compared without regard to
    // case. Both it and localhost count as local and are stored as an empty host.
    const std::string thisMachine = upper(PAL::systemHostName());
    struct Case {
        std::string payload;
        std::string directory;
        std::string host;
    } const cases[] = {
        {"file://LOCALHOST/tmp", "/tmp", ""},
        {"file://" + thisMachine + "/tmp", "/tmp", ""},
        {"file:///home/a%20b", "/home/a b", ""},
        {"  file://far.example/srv/x", "/srv/x", "far.example"},
        {"file:///a%2", "/a%2", ""},        // too short to be an escape
        {"file:///a%zz", "/a%zz", ""},      // not hexadecimal
        {"file:///a%0Ab%7f", "/ab", ""},    // controls are removed
        {"file:///%E2%82%ac", "/\xE2\x82\xAC", ""},
    };
    for (const auto& c : cases) {
        OSCTerminal t;
        t.feed(osc("7;" + c.payload));
        EXPECT_EQ(t->paneDirectory.view(), c.directory) << c.payload;
        EXPECT_EQ(t->reportedDirectory.view(), c.directory) << c.payload;
        EXPECT_EQ(t->reportedHost.view(), c.host) << c.payload;
        EXPECT_TRUE(t->directoryChanged) << c.payload;
        EXPECT_EQ(t.log, (EventLog {"shell.directory " + c.directory})) << c.payload;
    }
}

TEST(WorkingDirectory, MalformedReportsChangeNothing)
{
    // In turn: a scheme in capitals, a host with no path, nothing after the slashes, another
    // scheme, and a single slash. Each is dropped without an event.
    for (const char* payload : {"FILE:///x", "file://h", "file://", "http://h/x", "file:/x"}) {
        OSCTerminal t;
        t.feed(osc(std::string("7;") + payload));
        EXPECT_TRUE(t->paneDirectory.empty()) << payload;
        EXPECT_FALSE(t->directoryChanged) << payload;
        EXPECT_TRUE(t.log.empty()) << payload;
    }
}

TEST(WorkingDirectory, LongPathsAreReportedWholeOrNotAtAll)
{
    OSCTerminal t;
    const std::string path300 = "/" + std::string(299, 'd');
    t.feed(osc("7;file://" + path300));
    EXPECT_EQ(t->paneDirectory.view(), path300);

    const std::string path4096 = "/" + std::string(4095, 'e');
    t.feed(osc("7;file://" + path4096));
    EXPECT_EQ(t->paneDirectory.view(), path4096);

    // One byte more would name another directory if it were cut: the report is dropped.
    t.feed(osc("7;file://" + path4096 + "%41"));
    EXPECT_EQ(t->paneDirectory.view(), path4096);
}

TEST(WorkingDirectory, SampledDirectoryStandsInForAMissingReport)
{
    OSCTerminal t;
    EXPECT_TRUE(OSC::setSampledDirectoryString(*t, "/sampled"));
    EXPECT_EQ(t->paneDirectory.view(), "/sampled");

    t.feed(osc("7;file://far/reported"));
    EXPECT_EQ(t->paneDirectory.view(), "/reported");
    // The refused sample is still remembered, as the empty report below brings it up.
    EXPECT_FALSE(OSC::setSampledDirectoryString(*t, "/other")); // a sample never replaces a report
    EXPECT_EQ(t->paneDirectory.view(), "/reported");

    t->directoryChanged = false;
    t.log.clear();
    // An empty report withdraws the last one together with its host, and the pane falls back to
    // the newest sample, /other.
    t.feed(osc("7;"));
    EXPECT_EQ(t->paneDirectory.view(), "/other");
    EXPECT_TRUE(t->reportedHost.empty());
    EXPECT_TRUE(t->directoryChanged);
    EXPECT_EQ(t.log, (EventLog {"shell.directory /other"}));

    // The same directory again changes nothing but still tells the shell client.
    t.feed(osc("7;file:///other"));
    t->directoryChanged = false;
    t.log.clear();
    t.feed(osc("7;file:///other"));
    EXPECT_FALSE(t->directoryChanged);
    EXPECT_EQ(t.log, (EventLog {"shell.directory /other"}));
}

TEST(WorkingDirectory, CapabilitiesDecide)
{
    OSCTerminal t;
    ScriptedPolicy policy;
    installClient(*t, &policy);
    // The host has its own capability, so refusing it loses the host but not the directory from
    // the same report.
    policy.set(Capability::setRemoteHost, CapabilityDecision::deny);
    t.feed(osc("7;file://far/x"));
    EXPECT_EQ(t->paneDirectory.view(), "/x");
    EXPECT_TRUE(t->reportedHost.empty());

    policy.set(Capability::setWorkingDirectory, CapabilityDecision::ask);
    // Three different sequences can set the directory, and all of them have to pass the same
    // capability. Ask is treated as a refusal, so the pane stays at /x.
    t.feed(osc("7;file:///y") + osc("633;P;Cwd=/z") + osc("9;9;/w"));
    EXPECT_EQ(t->paneDirectory.view(), "/x");

    policy.set(Capability::setCurrentDocument, CapabilityDecision::deny);
    t.feed(osc("6;file:///doc.txt"));
    EXPECT_TRUE(t->currentFileURL.empty());
    // Detach the policy before it goes out of scope, as the terminal was declared first and
    // outlives it.
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));
}

TEST(WorkingDirectory, CurrentFileLocation)
{
    OSCTerminal t;
    // The space before the location is dropped, and the URL is kept as text rather than decoded to
    // a path.
    t.feed(osc("6; file:///doc.txt"));
    EXPECT_EQ(t->currentFileURL.view(), "file:///doc.txt");
    t.feed(osc("6;1;bg;red=255")); // the tab colour form is not a location
    EXPECT_EQ(t->currentFileURL.view(), "file:///doc.txt");
    t.feed(osc("6;"));
    EXPECT_TRUE(t->currentFileURL.empty());
    EXPECT_TRUE(t.log.empty());
}

TEST(WorkingDirectory, HostAndRemoteHostTextsAreCut)
{
    OSCTerminal t;
    // 1023 letters and a two-byte character make 1025 bytes, one over the limit of 1024. The
    // character is dropped whole, leaving 1023.
    EXPECT_TRUE(OSC::setReportedHostString(*t, std::string(1023, 'h') + "\xC3\xA9"));
    EXPECT_EQ(t->reportedHost.size(), 1023u);
    // False means the stored text did not change, since this is what the cut above had already
    // left.
    EXPECT_FALSE(OSC::setReportedHostString(*t, std::string(1023, 'h')));
    OSC::setRemoteHostString(*t, std::string(2000, 'r'));
    EXPECT_EQ(t->remoteHost.size(), 1024u);
}

} // namespace
