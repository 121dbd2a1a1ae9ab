/*
 * Drives the two clipboard protocols, OSC 52 and OSC 5522, from raw bytes to their effects:
 * entries logged by the recording client, writes held by the policy, and replies sent back. A
 * write may be spread over several sequences, and a read may wait until the test completes it, so
 * the order of the feeds matters and many tests keep one terminal throughout. Both protocols share
 * a single waiting read. A hard reset drops unfinished writes but leaves that read waiting.
 */
#include <gtest/gtest.h>

#include "osc/ClipboardTerminal.h"

#include "osc/Clipboard.h"
#include "osc/OSCString.h"
#include "vt/Lifecycle.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using Halcyrune::Testing::base64;
using Halcyrune::Testing::ClipboardTerminal;

namespace {

using Events = std::vector<std::string>;

} // namespace

TEST(ClipboardWrite, SelectorsNameTheTargets)
{
    // The entries carry buffer numbers: c is 0, p is 1, q is 2, s is 3, and a digit d is 4 + d, so
    // 7 becomes 11. One unknown selector cancels the whole write. In the long case fourteen digits
    // name eight different buffers, p is the fifteenth selector, and c is no longer read.
    struct Case {
        const char* body;
        Events events;
    } const cases[] = {
        {"52;;aGk=", {"write 3 hi", "write 4 hi"}},   // no selectors: s0
        {"52;c;aGk=", {"write 0 hi"}},
        {"52;pcp;aGk", {"write 1 hi", "write 0 hi"}}, // each buffer once, padding optional
        {"52; \tq7;aGk=", {"write 2 hi", "write 11 hi"}}, // blanks before the selectors are skipped
        {" \t52;q7;aGk=", {}},                        // not an OSC number at all
        {"52;cpx;aGk=", {}},
        {"52;c", {}},
        {"52;c;!!!", {"write 0 "}},                   // not base64: a write of nothing
        {"52;c;aG k=", {"write 0 "}},
        {"52;c;", {"write 0 "}},
        // Only the first 15 selectors count: the clipboard at the 17th is not written.
        {"52;01234567012345pc;aGk=",
         {"write 4 hi", "write 5 hi", "write 6 hi", "write 7 hi", "write 8 hi", "write 9 hi", "write 10 hi",
          "write 11 hi", "write 1 hi"}},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        t.feed(osc(c.body));
        EXPECT_EQ(t.clipboardEvents(), c.events) << c.body;
    }
}

TEST(ClipboardWrite, ChunksAreJoinedAndWrittenOnce)
{
    // A closing exclamation mark says that more follows. Nothing reaches the client until a chunk
    // arrives without one.
    ClipboardTerminal t;
    // "hello world!" in three marked chunks and a last one.
    t.feed(osc("52;c;aGVs!") + osc("52;c;bG8g!") + osc("52;c;d29y!"));
    EXPECT_TRUE(t.clipboardEvents().empty());
    t.feed(osc("52;c;bGQh"));
    EXPECT_EQ(t.clipboardEvents(), Events {"write 0 hello world!"});

    // An invalid selector ends the chunked write; what follows is a write of its own.
    t.feed(osc("52;c;aGVs!") + osc("52;cpx;aGk=") + osc("52;c;bG8="));
    // Only "lo" is written: the chunk sent before the invalid selector is gone and does not join
    // this one.
    EXPECT_EQ(t.clipboardEvents(), Events {"write 0 lo"});

    // Other selectors start over; a query ends the write too.
    t.feed(osc("52;c;aGVs!") + osc("52;p;aGVs!") + osc("52;p;bG8="));
    // The chunk for c is dropped when p begins, and the two chunks for p make up the text.
    EXPECT_EQ(t.clipboardEvents(), Events {"write 1 hello"});
    t.feed(osc("52;c;aGVs!") + osc("52;c;?") + osc("52;c;bG8="));
    // The query is logged as a request and still ends the chunked write, so the last sequence
    // stands alone again.
    EXPECT_EQ(t.clipboardEvents(), (Events {"request 0 c 1", "write 0 lo"}));

    // Chunks that are not base64 together write nothing but the empty text.
    t.feed(osc("52;c;aGVs!") + osc("52;c;b G8="));
    EXPECT_EQ(t.clipboardEvents(), Events {"write 0 "});
}

TEST(ClipboardWrite, AChunkedWritePastTheLimitWritesNothing)
{
    ClipboardTerminal t;
    // Fills the limit to the character: 1048572 plus the four of QUFB is 1048576 encoded
    // characters.
    t.feed(osc("52;c;" + std::string(1048576 - 4, 'Q') + "QUFB!"));
    // Goes over the limit. The write fails but stays open, swallowing later chunks up to and
    // including the unmarked one; if it ended here, the final QUFB would be written as a text of
    // its own.
    t.feed(osc("52;c;QUFB!"));
    t.feed(osc("52;c;QUFB!"));
    t.feed(osc("52;c;QUFB"));
    EXPECT_TRUE(t.clipboardEvents().empty());
    // The write is over: the next one stands alone.
    t.feed(osc("52;c;aGk="));
    EXPECT_EQ(t.clipboardEvents(), Events {"write 0 hi"});

    // Exactly at the limit is still written.
    t.feed(osc("52;c;" + std::string(1048576 - 4, 'Q') + "!") + osc("52;c;QUFB"));
    const Events events = t.clipboardEvents();
    // Stops the test before events[0] is read from an empty list.
    ASSERT_EQ(events.size(), 1u);
    // Four characters decode to three bytes, so 1048576 of them give 786432 bytes after the "write
    // 0 " prefix.
    EXPECT_EQ(events[0].size(), std::string("write 0 ").size() + 1048576 / 4 * 3);
}

TEST(ClipboardWrite, LongSingleWrites)
{
    ClipboardTerminal t;
    const std::string text(300000, 'x');
    t.feed(osc("52;c;" + base64(text)));
    EXPECT_EQ(t.clipboardEvents(), Events {"write 0 " + text});
    // Too long is treated differently from not being base64: there is not even an empty write.
    t.feed(osc("52;c;" + std::string(1048580, 'Q')));
    EXPECT_TRUE(t.clipboardEvents().empty());
}

TEST(ClipboardWrite, PolicyAndCapability)
{
    {
        ClipboardTerminal t;
        // The policy is a member of the test terminal but has no effect until it is installed
        // here.
        installClient(*t, &t.policy);
        t->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
        t.feed(osc("52;pc;aGk="));
        EXPECT_TRUE(t.clipboardEvents().empty());
        // One hold covers both buffers, in selector order: origin 2 is the child program, then 1
        // for p and 0 for c.
        EXPECT_EQ(t.policy.held, std::vector<std::string> {"hold 2 1 0 hi"});
        t.policy.writeDecision = CapabilityDecision::deny;
        t.feed(osc("52;c;aGk="));
        EXPECT_TRUE(t.clipboardEvents().empty());
        // Still the one entry from before: a denied write is dropped, not held.
        EXPECT_EQ(t.policy.held.size(), 1u);
        t.policy.writeDecision = CapabilityDecision::allow;
        t.feed(osc("52;c;aGk="));
        EXPECT_EQ(t.clipboardEvents(), Events {"write 0 hi"});
    }
    {
        ClipboardTerminal t;
        // No policy is installed in this block, and without one a child program may not write.
        t->capabilityOrigin = static_cast<std::uint8_t>(CapabilityOrigin::childProgram);
        t.feed(osc("52;c;aGk="));
        EXPECT_TRUE(t.clipboardEvents().empty());
    }
    {
        ClipboardTerminal t;
        OSC::applyOSC52Policy(*t, {VT::ClipboardReadPolicy::allow, OSC::ClipboardWritePolicy::deny});
        t.feed(osc("52;c;aGk="));
        EXPECT_TRUE(t.clipboardEvents().empty());
        EXPECT_FALSE(OSC::osc52WriteAllowed(*t));
        // Lifts the denial first, so that the switch for OSC 52 as a whole is the only thing left
        // to stop the write.
        t->clipboardPolicy.osc52WriteDenied = false;
        t->clipboardPolicy.osc52Enabled = false;
        t.feed(osc("52;c;aGk="));
        EXPECT_TRUE(t.clipboardEvents().empty());
    }
}

TEST(ClipboardPolicyWords, ReadAndWrite)
{
    // Case is ignored but the whole word must match. Unknown words fall back to ask for reads and
    // to allow for writes, so a misspelt "deny" does not block writing.
    EXPECT_EQ(OSC::clipboardReadPolicyFromString("ALLOW"), VT::ClipboardReadPolicy::allow);
    EXPECT_EQ(OSC::clipboardReadPolicyFromString("deny"), VT::ClipboardReadPolicy::deny);
    EXPECT_EQ(OSC::clipboardReadPolicyFromString("Ask"), VT::ClipboardReadPolicy::ask);
    EXPECT_EQ(OSC::clipboardReadPolicyFromString("allowed"), VT::ClipboardReadPolicy::ask);
    EXPECT_EQ(OSC::clipboardReadPolicyFromString(""), VT::ClipboardReadPolicy::ask);
    EXPECT_EQ(OSC::clipboardWritePolicyFromString("DENY"), OSC::ClipboardWritePolicy::deny);
    EXPECT_EQ(OSC::clipboardWritePolicyFromString("allow"), OSC::ClipboardWritePolicy::allow);
    EXPECT_EQ(OSC::clipboardWritePolicyFromString("no"), OSC::ClipboardWritePolicy::allow);
}

TEST(ClipboardRead, ReadPolicies)
{
    // Runs everything with both terminators, since a reply must end the way its query did.
    for (bool bell : {false, true}) {
        const std::string terminator = bell ? "\x07" : "\x1b\\";
        ClipboardTerminal t;
        t.clipboard.contents[0] = "hello";
        t.clipboard.contents[1] = "primary";

        t.readPolicy(VT::ClipboardReadPolicy::deny);
        t.feed(osc("52;c;?", bell));
        // A denied read is answered with empty data, so the program is not left waiting.
        EXPECT_EQ(t.replies(), "\x1b]52;c;" + terminator);

        t.readPolicy(VT::ClipboardReadPolicy::allow);
        t.feed(osc("52;c;?", bell));
        EXPECT_EQ(t.replies(), "\x1b]52;c;aGVsbG8=" + terminator);
        t.feed(osc("52;pc;?", bell));
        // The reply repeats both selectors as asked but carries the contents of the first, here
        // the primary selection.
        EXPECT_EQ(t.replies(), "\x1b]52;pc;cHJpbWFyeQ==" + terminator);
        t.feed(osc("52;q;?", bell)); // nothing available: the client fails, nothing is answered
        EXPECT_EQ(t.replies(), "");
        // An allowed read from a client that answers at once involves no request.
        EXPECT_TRUE(t.clipboardEvents().empty());
    }
}

TEST(ClipboardRead, DeferredReads)
{
    ClipboardTerminal t;
    t.clipboard.contents[0] = "hi";
    t.feed(osc("52;c;?", true));
    // The default policy asks the user, which the closing 1 stands for; nothing is sent back until
    // the decision.
    EXPECT_EQ(t.clipboardEvents(), Events {"request 0 c 1"});
    EXPECT_EQ(t.replies(), "");
    // A second query while the first waits is refused at once, in its own form.
    t.feed(osc("52;p;?"));
    EXPECT_EQ(t.replies(), "\x1b]52;p;\x1b\\");
    EXPECT_TRUE(t.clipboardEvents().empty());

    OSC::completeClipboardReadQuery(*t, "c", OSC::ClipboardReadDecision::allowed);
    // The clipboard is read at completion, and the answer ends in BEL like the query that waited,
    // not like the refused one in between.
    EXPECT_EQ(t.replies(), "\x1b]52;c;aGk=\x07");
    // Nothing is waiting any more, so completing a second time sends nothing.
    OSC::completeClipboardReadQuery(*t, "c", OSC::ClipboardReadDecision::allowed);
    EXPECT_EQ(t.replies(), "");

    t.feed(osc("52;c;?"));
    OSC::completeClipboardReadQuery(*t, "c", OSC::ClipboardReadDecision::refused);
    EXPECT_EQ(t.replies(), "\x1b]52;c;\x1b\\");

    // Allowed reads from a client that answers later are requested without asking the user.
    t.readPolicy(VT::ClipboardReadPolicy::allow);
    t.clipboard.asynchronous = true;
    // Drops the request logged by the refused query above, which would otherwise show up in the
    // next comparison.
    t.clipboardEvents();
    t.feed(osc("52;p;?"));
    EXPECT_EQ(t.clipboardEvents(), Events {"request 1 p 0"});
    OSC::completeClipboardReadQuery(*t, "p", OSC::ClipboardReadDecision::allowed);
    EXPECT_EQ(t.replies(), ""); // the primary selection holds nothing

    t.clipboard.acceptRequests = false;
    t.feed(osc("52;c;?", true));
    EXPECT_EQ(t.replies(), "\x1b]52;c;\x07");
    t.clipboard.acceptRequests = true;
    t.feed(osc("52;c;?", true));
    // Silence is the proof: had the rejected request stayed in place, this query would be refused
    // at once with an empty answer.
    EXPECT_EQ(t.replies(), ""); // the refused request left nothing waiting

    t.withoutClipboard();
    // The previous query is still waiting, yet no refusal comes: without a client a query gets no
    // answer at all.
    t.feed(osc("52;c;?"));
    EXPECT_EQ(t.replies(), "");
}

TEST(ClipboardRead, AWaitingReadOutlivesAHardReset)
{
    ClipboardTerminal t;
    t.clipboard.contents[0] = "hi";
    t.feed(osc("52;c;?", true));
    // Split so that the hex escape does not take the c as another digit.
    t.feed("\x1b" "c");
    OSC::completeClipboardReadQuery(*t, "c", OSC::ClipboardReadDecision::allowed);
    // The query's BEL terminator survives the reset along with the read.
    EXPECT_EQ(t.replies(), "\x1b]52;c;aGk=\x07");
}

TEST(ClipboardWrite, AHardResetDropsAChunkedWrite)
{
    ClipboardTerminal t;
    // Without the reset the two chunks would join; with it, the second is a complete write of its
    // own.
    t.feed(osc("52;c;aGVs!") + "\x1b" "c" + osc("52;c;bG8="));
    EXPECT_EQ(t.clipboardEvents(), Events {"write 0 lo"});
}

// OSC 5522 -------------------------------------------------------------------------------------------

namespace {

// The rest is appended as given, so it must bring its own separator: a colon before more metadata,
// a semicolon before the payload.
std::string packet(std::string_view type, std::string_view status, std::string_view rest = {},
                   std::string_view terminator = "\x1b\\")
{
    return "\x1b]5522;type=" + std::string(type) + ":status=" + std::string(status) + std::string(rest)
        + std::string(terminator);
}

// Frames data packets with OK and DONE. The id and terminator apply to the frame only; the caller
// has to build the groups with the same ones.
std::string readAnswer(std::string_view groups, std::string_view id = {}, std::string_view terminator = "\x1b\\")
{
    const std::string idPart = id.empty() ? "" : ":id=" + std::string(id);
    return packet("read", "OK", idPart, terminator) + std::string(groups) + packet("read", "DONE", idPart, terminator);
}

// The order mime, id, payload is part of the expected bytes, as the tests compare whole strings.
std::string dataPacket(std::string_view type, std::string_view data, std::string_view id = {},
                       std::string_view terminator = "\x1b\\")
{
    const std::string idPart = id.empty() ? "" : ":id=" + std::string(id);
    return packet("read", "DATA", ":mime=" + base64(type) + idPart + ";" + base64(data), terminator);
}

// Encodes the type but not the payload, which lets tests send split groups and broken base64.
std::string wdata(std::string_view type, std::string_view payload)
{
    return osc("5522;type=wdata:mime=" + base64(type) + ";" + std::string(payload));
}

} // namespace

TEST(ExtendedClipboardRead, TypeListAndItems)
{
    ClipboardTerminal t;
    t.readPolicy(VT::ClipboardReadPolicy::allow);
    t.clipboard.types = "text/plain text/html";
    t.clipboard.items["text/plain"] = "hi";
    t.clipboard.items["text/html"] = "<b>hi</b>";

    // The payload is the base64 of a single dot, which asks for the list of types instead of for
    // data.
    t.feed(osc("5522;type=read;Lg=="));
    EXPECT_EQ(t.replies(), readAnswer(dataPacket(".", "text/plain text/html")));
    t.feed(osc("5522;type=read:id=x1;Lg==", true));
    EXPECT_EQ(t.replies(), readAnswer(dataPacket(".", "text/plain text/html", "x1", "\x07"), "x1", "\x07"));
    // The id keeps only its allowed characters, at most 64.
    t.feed(osc("5522;type=read:id=a/b c!" + std::string(70, 'z') + ";Lg=="));
    // The slash, the space and the exclamation mark go first, then the cut applies: abc and 61 of
    // the 70 letters make 64.
    EXPECT_EQ(t.replies(), readAnswer(dataPacket(".", "text/plain text/html", "abc" + std::string(61, 'z')),
                                      "abc" + std::string(61, 'z')));

    // Items in the order asked, each once; unknown ones are left out; no payload asks for text/plain.
    t.feed(osc("5522;type=read;" + base64("text/html image/png TEXT/HTML text/plain")));
    // TEXT/HTML counts as a repeat of text/html because types compare without regard to case, and
    // image/png is passed over without an error.
    EXPECT_EQ(t.replies(), readAnswer(dataPacket("text/html", "<b>hi</b>") + dataPacket("text/plain", "hi")));
    t.feed(osc("5522;type=read"));
    EXPECT_EQ(t.replies(), readAnswer(dataPacket("text/plain", "hi")));

    // Packets that are not well formed are ignored.
    t.feed(osc("5522;;" + base64("text/plain")) + osc("5522;type=read;Lg=") + osc("5522;type=read:pw=abc;Lg==")
           + osc("5522;type=paste;Lg=="));
    // Ignored means silent: an absent type, incomplete padding, a pw key and the type paste each
    // get no error packet.
    EXPECT_EQ(t.replies(), "");
}

TEST(ExtendedClipboardRead, LargeItemsComeInPieces)
{
    ClipboardTerminal t;
    t.readPolicy(VT::ClipboardReadPolicy::allow);
    t.clipboard.types = "text/plain";
    const std::string text(10000, 'a');
    t.clipboard.items["text/plain"] = text;
    t.feed(osc("5522;type=read"));
    // Pieces are cut at 4096 bytes before encoding, and each is encoded by itself: 10000 bytes
    // become 4096, 4096 and 1808.
    EXPECT_EQ(t.replies(), readAnswer(dataPacket("text/plain", text.substr(0, 4096))
                                      + dataPacket("text/plain", text.substr(4096, 4096))
                                      + dataPacket("text/plain", text.substr(8192))));
}

TEST(ExtendedClipboardRead, RefusalsAndDeferredReads)
{
    ClipboardTerminal t;
    t.clipboard.types = "text/plain";
    t.clipboard.items["text/plain"] = "hi";

    t.readPolicy(VT::ClipboardReadPolicy::deny);
    t.feed(osc("5522;type=read:id=r"));
    EXPECT_EQ(t.replies(), packet("read", "EPERM", ":id=r"));

    // Ask: the read waits for the user; another read meanwhile is busy.
    t.readPolicy(VT::ClipboardReadPolicy::ask);
    t.feed(osc("5522;type=read:loc=primary:id=r1", true));
    // loc=primary is turned into buffer 1 and selector p, the same request an OSC 52 query for p
    // would make.
    EXPECT_EQ(t.clipboardEvents(), Events {"request 1 p 1"});
    t.feed(osc("5522;type=read:id=r2"));
    EXPECT_EQ(t.replies(), packet("read", "EBUSY", ":id=r2"));
    t.feed(osc("52;c;?"));
    // The waiting read belongs to both protocols, so an OSC 52 query is refused as well, in its
    // own reply format.
    EXPECT_EQ(t.replies(), "\x1b]52;c;\x1b\\");
    OSC::completeClipboardReadQuery(*t, "p", OSC::ClipboardReadDecision::allowed);
    // Uses the id and terminator of r1; the two queries turned away meanwhile have not replaced
    // them.
    EXPECT_EQ(t.replies(), readAnswer(dataPacket("text/plain", "hi", "r1", "\x07"), "r1", "\x07"));

    t.feed(osc("5522;type=read:id=r3"));
    OSC::completeClipboardReadQuery(*t, "c", OSC::ClipboardReadDecision::refused);
    EXPECT_EQ(t.replies(), packet("read", "EPERM", ":id=r3"));

    t.clipboard.acceptRequests = false;
    // Clears the request left by r3, which has the same text as the one expected next.
    t.clipboardEvents();
    t.feed(osc("5522;type=read"));
    EXPECT_EQ(t.clipboardEvents(), Events {"request 0 c 1"});
    EXPECT_EQ(t.replies(), packet("read", "EPERM"));

    // Without a clipboard the type list is still offered; a read of data has nowhere to go.
    t.withoutClipboard();
    t.feed(osc("5522;type=read;Lg=="));
    // The policy is still ask, yet the type list comes at once: only reads of data wait for a
    // decision.
    EXPECT_EQ(t.replies(), readAnswer(dataPacket(".", "text/plain")));
    t.feed(osc("5522;type=read"));
    EXPECT_EQ(t.replies(), packet("read", "ENOSYS"));
}

TEST(ExtendedClipboardRead, AnAnswerThatCannotBeStoredIsTakenBackWhole)
{
    ClipboardTerminal t;
    t.readPolicy(VT::ClipboardReadPolicy::allow);
    t.clipboard.types = "a b c d";
    t.clipboard.items["small"] = "hi";
    for (const char* type : {"a", "b", "c", "d"})
        t.clipboard.items[type] = std::string(1048576, 'x');
    // Stored first so that there is something in front of the large answer that must survive its
    // removal.
    t.feed(osc("5522;type=read;" + base64("small")));
    const std::string earlier = readAnswer(dataPacket("small", "hi"));
    // Four items of 1 MiB need more than the 4 MiB the replies may hold.
    t.feed(osc("5522;type=read:id=big;" + base64("a b c d")));
    // Base64 makes each 1 MiB item about 1.33 MiB, so the limit is crossed partway through. Not
    // even the OK packet of the big answer may remain, as the program would then wait for a DONE;
    // a lone EBUSY takes its place.
    EXPECT_EQ(t.replies(), earlier + packet("read", "EBUSY", ":id=big"));
}

TEST(ExtendedClipboardWrite, SessionsCollectTypedItems)
{
    ClipboardTerminal t;
    // No session is open yet, so data and the closing packet are both ignored without a reply.
    t.feed(osc("5522;type=wdata:mime=dGV4dC9wbGFpbg==;aGk"));
    t.feed(osc("5522;type=wdata"));
    EXPECT_TRUE(t.clipboardEvents().empty());
    EXPECT_EQ(t.replies(), "");

    t.feed(osc("5522;type=write:id=w1"));
    // The item is split inside a group of four: the three characters aGV are carried over until
    // the next packet completes them.
    t.feed(wdata("text/plain", "aGV") + wdata("text/plain", "sbG8="));
    t.feed(wdata("text/html", base64("<b>hello</b>")));
    EXPECT_TRUE(t.clipboardEvents().empty());
    // A wdata packet with neither type nor payload closes the session, and only then is everything
    // written in one call.
    t.feed(osc("5522;type=wdata", true));
    EXPECT_EQ(t.clipboardEvents(), Events {"items 0 text/plain=hello text/html=<b>hello</b>"});
    // The id comes from the packet that opened the session, the terminator from the one that
    // closed it.
    EXPECT_EQ(t.replies(), packet("write", "DONE", ":id=w1", "\x07"));

    // A ninth type is ignored; the primary selection is written when the session names it.
    t.feed(osc("5522;type=write:loc=primary"));
    for (int i = 0; i < 9; ++i)
        t.feed(wdata("t/" + std::to_string(i), base64(std::to_string(i))));
    t.feed(osc("5522;type=wdata"));
    // t/8 is left out without spoiling the session, which still ends in DONE.
    EXPECT_EQ(t.clipboardEvents(), Events {"items 1 t/0=0 t/1=1 t/2=2 t/3=3 t/4=4 t/5=5 t/6=6 t/7=7"});
    EXPECT_EQ(t.replies(), packet("write", "DONE"));
}

TEST(ExtendedClipboardWrite, MalformedSessionsAreRefused)
{
    // A single fault ends the session with one EINVAL under its id. An item is over once its
    // padding arrives or another type begins, and a type can change only between complete groups.
    // The two characters aG form an open group, so neither a new type nor the end of the session
    // may follow them.
    struct Case {
        const char* name;
        std::vector<std::string> packets; // after type=write:id=w
        std::string reply;
    } const cases[] = {
        {"data after padding", {wdata("text/plain", "aGk=aGk=")}, packet("write", "EINVAL", ":id=w")},
        {"data after padding in a later packet", {wdata("text/plain", "aGk="), wdata("text/plain", "aGk=")},
         packet("write", "EINVAL", ":id=w")},
        {"back to an ended item", {wdata("text/plain", "aGk="), wdata("text/html", "aGk="), wdata("text/plain", "aGk=")},
         packet("write", "EINVAL", ":id=w")},
        {"not base64", {wdata("text/plain", "aG k")}, packet("write", "EINVAL", ":id=w")},
        {"data without a type", {osc("5522;type=wdata;aGk=")}, packet("write", "EINVAL", ":id=w")},
        {"a type that is not base64", {osc("5522;type=wdata:mime=dGV4d;aGk=")}, packet("write", "EINVAL", ":id=w")},
        {"another type while characters are carried", {wdata("text/plain", "aG"), wdata("text/html", "aGk=")},
         packet("write", "EINVAL", ":id=w")},
        {"the session ends inside a group", {wdata("text/plain", "aG"), osc("5522;type=wdata")},
         packet("write", "EINVAL", ":id=w")},
        {"an alias list that is not base64", {osc("5522;type=walias:mime=" + base64("text/plain") + ";abc")},
         packet("write", "EINVAL", ":id=w")},
    };
    for (const Case& c : cases) {
        ClipboardTerminal t;
        t.feed(osc("5522;type=write:id=w"));
        for (const std::string& bytes : c.packets)
            t.feed(bytes);
        EXPECT_EQ(t.replies(), c.reply) << c.name;
        // The session is closed: nothing more is written.
        t.feed(osc("5522;type=wdata"));
        EXPECT_EQ(t.replies(), "") << c.name;
        EXPECT_TRUE(t.clipboardEvents().empty()) << c.name;
    }
}

TEST(ExtendedClipboardWrite, RefusedSessions)
{
    {
        ClipboardTerminal t;
        // Refused when the session opens, before any data is sent.
        t->clipboardPolicy.osc52WriteDenied = true;
        t.feed(osc("5522;type=write:id=w"));
        EXPECT_EQ(t.replies(), packet("write", "EPERM", ":id=w"));
    }
    {
        ClipboardTerminal t;
        t.feed(osc("5522;type=write:name=a"));
        // The error carries no id, since the opening packet gave none.
        EXPECT_EQ(t.replies(), packet("write", "EINVAL"));
    }
    {
        ClipboardTerminal t;
        installClient(*t, &t.policy);
        t.policy.writeDecision = CapabilityDecision::ask; // an ask is a refusal here
        t.feed(osc("5522;type=write") + wdata("text/plain", "aGk=") + osc("5522;type=wdata"));
        EXPECT_TRUE(t.clipboardEvents().empty());
        // A typed write is never handed to the policy to hold, unlike an OSC 52 write under the
        // same decision.
        EXPECT_TRUE(t.policy.held.empty());
    }
    {
        ClipboardTerminal t;
        t.feed(osc("5522;type=write") + wdata("text/plain", "aGk="));
        // Removes the client after the data was collected, so the failure can only appear when the
        // session closes.
        t.withoutClipboard();
        t.feed(osc("5522;type=wdata"));
        EXPECT_EQ(t.replies(), packet("write", "EIO"));
    }
}

TEST(ExtendedClipboardWrite, MoreThanTheSessionLimitEndsInEIO)
{
    ClipboardTerminal t;
    // Calls the handler directly, so the text starts after the 5522 number and has no terminator.
    OSC::handleExtendedClipboard(*t, "type=write");
    // 65496 characters are a multiple of four, so each piece decodes to 49122 bytes with nothing
    // carried into the next.
    const std::string piece = "type=wdata:mime=" + base64("text/plain") + ";" + std::string(65536 - 40, 'Q');
    std::int64_t decoded = 0;
    // Passes 8 MiB with the 171st piece: 170 give 8350740 bytes, 171 give 8399862.
    while (decoded <= 8388608) {
        OSC::handleExtendedClipboard(*t, piece);
        decoded += (65536 - 40) / 4 * 3;
    }
    OSC::handleExtendedClipboard(*t, "type=wdata");
    // A single EIO in total, however many pieces came after the limit was passed.
    EXPECT_EQ(t.replies(), packet("write", "EIO"));
    EXPECT_TRUE(t.clipboardEvents().empty());
}

TEST(ExtendedClipboard, AliasesOfTextAnswerLaterReads)
{
    ClipboardTerminal t;
    t.feed(osc("5522;type=write"));
    // Only text/x-a is kept: the dot, the type itself and the repeat in capitals are not taken as
    // aliases.
    t.feed(osc("5522;type=walias:mime=" + base64("text/plain") + ";" + base64("text/x-a . text/plain TEXT/X-A")));
    t.feed(osc("5522;type=walias:mime=" + base64("text/html") + ";" + base64("text/x-b")));
    t.feed(wdata("text/plain", "aGk=") + osc("5522;type=wdata"));
    // text/x-b is missing because its target, text/html, never received any data.
    EXPECT_EQ(t.clipboardEvents(), Events {"items 0 text/plain=hi text/x-a=hi"});
    EXPECT_EQ(t.replies(), packet("write", "DONE"));

    // The client cannot list its types: text/plain and its aliases come from the plain contents.
    t.readPolicy(VT::ClipboardReadPolicy::allow);
    // The client's type list is left unset, so asking for it fails and the plain contents have to
    // serve.
    t.clipboard.contents[0] = "hi";
    t.feed(osc("5522;type=read;" + base64("text/x-a text/x-b")));
    // The alias outlives its session and is answered with the text itself, while text/x-b, which
    // never became an item, is left out.
    EXPECT_EQ(t.replies(), readAnswer(dataPacket("text/x-a", "hi")));
    t.feed(osc("5522;type=read;Lg=="));
    EXPECT_EQ(t.replies(), readAnswer(dataPacket(".", "text/plain text/x-a")));
}

TEST(ExtendedClipboard, AHardResetClosesTheWriteSession)
{
    ClipboardTerminal t;
    t.feed(osc("5522;type=write") + wdata("text/plain", "aGk=") + "\x1b" "c" + osc("5522;type=wdata"));
    EXPECT_TRUE(t.clipboardEvents().empty());
    // No DONE either: after the reset the closing packet finds no session and is ignored.
    EXPECT_EQ(t.replies(), "");
}

TEST(ExtendedClipboard, PasteNotificationOffersTheTypeList)
{
    const std::string expected = "\x1b]5522;type=read:status=OK\x1b\\"
                                 "\x1b]5522;type=read:status=DATA:mime=Lg==;dGV4dC9wbGFpbg==\x1b\\"
                                 "\x1b]5522;type=read:status=DONE\x1b\\";
    // The pasted text never appears in the notification, so 10 and 5000 characters give the same
    // bytes; the program has to read the data itself.
    EXPECT_EQ(OSC::clipboardPasteNotification(std::string(10, 'x'), ClipboardBuffer::clipboard), expected);
    EXPECT_EQ(OSC::clipboardPasteNotification(std::string(5000, 'x'), ClipboardBuffer::clipboard), expected);
    // The buffer shows up as loc=primary in the OK packet alone; the other two packets stay the
    // same.
    EXPECT_EQ(OSC::clipboardPasteNotification("x", ClipboardBuffer::primary),
              "\x1b]5522;type=read:status=OK:loc=primary\x1b\\"
              "\x1b]5522;type=read:status=DATA:mime=Lg==;dGV4dC9wbGFpbg==\x1b\\"
              "\x1b]5522;type=read:status=DONE\x1b\\");
}
