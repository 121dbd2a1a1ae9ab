/*
 * These tests check how a plain command line is recognised as a session on another machine, in a
 * container or on a serial device, and how its target, user and program are read from it.
 * remoteTargetForCommand does the whole job, while readOption, WordList and baseNameOf are smaller
 * pieces tested separately. readOption reports how many words an option takes up, which lets a
 * caller step over option values that could pass for a target. A command line without such a
 * session gives kind none and empty strings.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/CommandWords.h"
#include "platform/RemoteTarget.h"

using namespace Halcyrune::PAL::Process;

TEST(RemoteTarget, CommandLines)
{
    struct Case {
        std::string_view command;
        std::uint8_t kind;
        std::string_view target;
        std::string_view user;
        std::string_view program;
    };
    const Case cases[] = {
        {"ssh -p 2222 alice@example", 1, "example", "alice", "ssh"},
        {"ssh -l bob example", 1, "example", "bob", "ssh"},
        {"ssh -l bob alice@example", 1, "example", "alice", "ssh"},
        {"ssh ssh://carol@[::1]:22", 1, "::1", "carol", "ssh"},
        {"ssh ssh://dave@host:2200", 1, "host", "dave", "ssh"},
        {"ssh ssh://fe80::1:22", 1, "fe80::1:22", "", "ssh"},
        {"ssh carol@host:22", 1, "host:22", "carol", "ssh"},
        {"ssh a@b@host", 1, "host", "a@b", "ssh"},
        {"sudo -u root env TERM=xterm ssh example", 1, "example", "", "ssh"},
        {"/usr/bin/ssh -t host uptime", 1, "host", "", "ssh"},
        {"SSH example", 1, "example", "", "SSH"},
        {"sshpass -p secret ssh -o StrictHostKeyChecking=no u@box", 1, "box", "u", "ssh"},
        {"nice -n 5 nohup time mosh --ssh=ssh\\ -p2 --port 60001 me@far", 1, "far", "me", "mosh"},
        {"docker exec -it -u root web bash", 2, "web", "root", "docker exec"},
        {"docker --context=ci exec web sh", 2, "web", "", "docker exec"},
        {"docker attach web", 2, "web", "", "docker attach"},
        {"podman exec --user=nobody db psql", 2, "db", "", "podman exec"},
        {"kubectl exec -n ns pod -- sh", 2, "pod", "", "kubectl exec"},
        {"kubectl exec -- pod", 2, "pod", "", "kubectl exec"},
        {"distrobox enter --name box", 2, "box", "", "distrobox enter"},
        {"distrobox enter box", 2, "box", "", "distrobox enter"},
        {"toolbox enter -c fedora", 2, "fedora", "", "toolbox enter"},
        {"gcloud compute ssh --zone z vm-1", 1, "vm-1", "", "gcloud compute ssh"},
        {"halcyrune-host --attach --socket /run/h.sock", 1, "", "", "halcyrune-host --attach"},
        {"vagrant ssh", 3, "", "", "vagrant ssh"},
        {"vagrant ssh web", 3, "web", "", "vagrant ssh"},
        {"virsh console guest", 3, "guest", "", "virsh console"},
        {"screen /dev/ttyUSB0 115200", 4, "/dev/ttyUSB0", "", "screen"},
        {"minicom -D /dev/ttyS0", 4, "/dev/ttyS0", "", "minicom"},
        {"cu -l /dev/ttyACM0", 4, "/dev/ttyACM0", "", "cu"},
        {"picocom -b 115200 /dev/ttyUSB1", 4, "/dev/ttyUSB1", "", "picocom"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.command);
        const RemoteTarget target = remoteTargetForCommand(testCase.command);
        EXPECT_EQ(target.kind, testCase.kind);
        EXPECT_EQ(target.target, testCase.target);
        EXPECT_EQ(target.user, testCase.user);
        EXPECT_EQ(target.program, testCase.program);
    }
}

TEST(RemoteTarget, CommandLinesWithoutARemoteSession)
{
    // Several of these are near misses of the table above. "screen /dev" names no device, and
    // minicom's device counts after -D but not after --device or as a bare word. The docker line
    // gives -H its value as a separate word before exec, unlike the accepted "--context=ci".
    for (const std::string_view command :
         {"", "   ", "ssh -V", "ssh", "docker run ubuntu", "docker exec", "screen -r", "screen vim", "screen /dev",
          "minicom --device /dev/ttyS0", "minicom /dev/ttyS0", "sudo", "env A=1", "vim notes.txt", "sshd -D",
          "kubectl get pods", "ssh --", "mosh --unknown", "docker -H unix:///x.sock exec web sh"}) {
        const RemoteTarget target = remoteTargetForCommand(command);
        EXPECT_EQ(target.kind, remoteKindNone) << command;
        // The program stays empty too, even when the command was a known one, as with "ssh -V".
        EXPECT_TRUE(target.target.empty() && target.user.empty() && target.program.empty()) << command;
    }
}

TEST(RemoteTarget, ReadOption)
{
    // Each letter listed here takes a value; a letter that is missing, such as t, is a plain flag.
    constexpr std::string_view sshShort = "bcDEeFIiJLlmOoPpQRSWw";
    constexpr std::string_view moshLong = "ssh server predict bind-server port";
    struct Case {
        const char* name;
        std::vector<std::string_view> words;
        std::string_view shortOptions;
        std::string_view longOptions;
        std::size_t consumed;
        std::string_view value;
        char shortOption;
        std::string_view longOption;
    };
    // In "-tl bob", t is a flag, l takes a value and ends its word, so the next word is used and
    // two are consumed. In "-it", i takes the rest of its own word, "t". Unknown options, "-" and
    // "--" still consume one word, so a loop that steps by the result moves on.
    const Case cases[] = {
        {"value attached", {"-p2222"}, sshShort, "", 1, "2222", 'p', ""},
        {"value in the next word", {"-p", "22"}, sshShort, "", 2, "22", 'p', ""},
        {"letters after the value letter", {"-it"}, sshShort, "", 1, "t", 'i', ""},
        {"flag letters before it", {"-tl", "bob"}, sshShort, "", 2, "bob", 'l', ""},
        {"no letter takes a value", {"-it"}, "ue", "", 1, "", 0, ""},
        {"value letter last without a next word", {"-p"}, sshShort, "", 1, "", 'p', ""},
        {"long with equals", {"--ssh=cmd", "x"}, "p", moshLong, 1, "cmd", 0, "ssh"},
        {"long with next word", {"--port", "60001"}, "p", moshLong, 2, "60001", 0, "port"},
        {"long unknown", {"--unknown", "x"}, "p", moshLong, 1, "", 0, ""},
        {"long without a list", {"--port", "1"}, "p", "", 1, "", 0, ""},
        {"bare double dash", {"--", "x"}, "p", moshLong, 1, "", 0, ""},
        {"one character", {"-"}, sshShort, moshLong, 1, "", 0, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const OptionRead read = readOption(testCase.words, 0, testCase.shortOptions, testCase.longOptions);
        EXPECT_EQ(read.consumed, testCase.consumed);
        EXPECT_EQ(read.value, testCase.value);
        EXPECT_EQ(read.shortOption, testCase.shortOption);
        EXPECT_EQ(read.longOption, testCase.longOption);
    }
}

TEST(RemoteTarget, WordsAndBasenames)
{
    // Runs of spaces, also at either end, produce no empty words.
    const WordList list("  a  bb   c ");
    const std::vector<std::string_view> words(list.words().begin(), list.words().end());
    EXPECT_EQ(words, (std::vector<std::string_view>{"a", "bb", "c"}));
    std::string many;
    // GCC 12 takes this inlined string concatenation for an overlapping copy (optimised builds only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < 300; ++i)
        many += "w" + std::to_string(i) + " ";
#pragma GCC diagnostic pop
    const WordList long_(many);
    // An ASSERT, because the next line reads index 299.
    ASSERT_EQ(long_.words().size(), 300u);
    EXPECT_EQ(long_.words()[299], "w299");
    EXPECT_EQ(Halcyrune::PAL::Process::baseNameOf("/usr/bin/ssh"), "ssh");
    EXPECT_EQ(Halcyrune::PAL::Process::baseNameOf("ssh"), "ssh");
    // A trailing slash leaves an empty base name.
    EXPECT_EQ(Halcyrune::PAL::Process::baseNameOf("dir/"), "");
    // A target far down a long command line is still found.
    std::string options = "ssh ";
    // Each round adds two words, an -o and its value, so the host comes after 201 others.
    for (int i = 0; i < 100; ++i)
        options += "-o Opt=" + std::to_string(i) + " ";
    EXPECT_EQ(remoteTargetForCommand(options + "host").target, "host");
}
