/*
 * Feeds OSC 8 strings to a terminal and reads the linkID left in each cell, where 0 means no link.
 * Two cells belong to the same link when their identifiers are equal, so most checks compare
 * neighbouring cells.
 */
#include <gtest/gtest.h>

#include "osc/OSCTerminal.h"

#include "screen/Hyperlinks.h"

#include <string>

using namespace Halcyrune;
using Halcyrune::Testing::OSCTerminal;
using Halcyrune::Testing::ScriptedPolicy;

namespace {

// Leaves the link open after the text, so whatever is fed next still belongs to it until another
// OSC 8 arrives.
std::string link(std::string_view parameters, std::string_view uri, std::string_view text)
{
    return "\x1b]8;" + std::string(parameters) + ";" + std::string(uri) + "\x1b\\" + std::string(text);
}

std::string uriOf(OSCTerminal& t, std::uint16_t id)
{
    const char* uri = Attributes::Hyperlinks::uri(&*t, id);
    return uri ? uri : "";
}

// The second link reuses id=a, so it joins the first one and its own URI, two, is dropped.
TEST(Hyperlinks, IdentifierAloneDecides)
{
    OSCTerminal t;
    t.feed(link("id=a", "one", "x") + link("id=a", "two", "y") + "\x1b]8;;\x1b\\" + "z");
    const std::uint16_t id = t.cell(0, 0).linkID;
    ASSERT_NE(id, 0);
    EXPECT_EQ(t.cell(0, 1).linkID, id);
    EXPECT_EQ(t.cell(0, 2).linkID, 0);
    EXPECT_EQ(uriOf(t, id), "one");
}

TEST(Hyperlinks, SameURIWithoutIdentifierWhileRecent)
{
    OSCTerminal t;
    t.feed(link("", "https://a", "a") + link("", "https://a", "b"));
    const std::uint16_t id = t.cell(0, 0).linkID;
    EXPECT_EQ(t.cell(0, 1).linkID, id);
    // These 64 links write no text, so c still lands in column 2. They push the first URI out of
    // the recent ones, and its return gets a new number.
    for (int i = 0; i < 64; ++i)
        t.feed(link("", "https://other/" + std::to_string(i), ""));
    t.feed(link("", "https://a", "c"));
    EXPECT_NE(t.cell(0, 2).linkID, 0);
    EXPECT_NE(t.cell(0, 2).linkID, id);
}

TEST(Hyperlinks, ClosingForms)
{
    for (const char* close : {"\x1b]8;;\x1b\\", "\x1b]8\x1b\\", "\x1b]8;\x1b\\", "\x1b]8;id=x;\x1b\\"}) {
        OSCTerminal t;
        t.feed(link("", "u", "a") + close + "b");
        EXPECT_NE(t.cell(0, 0).linkID, 0) << close;
        EXPECT_EQ(t.cell(0, 1).linkID, 0) << close;
    }
}

TEST(Hyperlinks, IdentifiersAreCutTo31Bytes)
{
    OSCTerminal t;
    const std::string stem(31, 'i');
    // The two identifiers differ only in byte 32, past the cut, so they count as one.
    t.feed(link("id=" + stem + "A:x=1", "u1", "a") + link("foo=bar:id=" + stem + "B", "u2", "b"));
    EXPECT_EQ(t.cell(0, 0).linkID, t.cell(0, 1).linkID);
    t.feed(link("id=:id=" + stem.substr(1), "u3", "c"));
    EXPECT_NE(t.cell(0, 2).linkID, t.cell(0, 0).linkID);
}

TEST(Hyperlinks, RefusedCapabilityKeepsTheLinkOpen)
{
    OSCTerminal t;
    t.feed(link("", "u", "a"));
    ScriptedPolicy policy;
    policy.set(Capability::setHyperlink, CapabilityDecision::deny);
    installClient(*t, &policy);
    // The refusal covers closing as well as opening, so b and c both stay in the first link.
    t.feed("\x1b]8;;\x1b\\" "b" + link("", "v", "c"));
    EXPECT_EQ(t.cell(0, 1).linkID, t.cell(0, 0).linkID);
    EXPECT_EQ(t.cell(0, 2).linkID, t.cell(0, 0).linkID);
    // The policy is declared after the terminal and is destroyed before it, so it is taken out
    // first.
    installClient(*t, static_cast<CapabilityPolicy*>(nullptr));

    t.feed("\x1b" "c" "d"); // a reset closes it
    EXPECT_EQ(t.cell(0, 0).linkID, 0);
}

} // namespace
