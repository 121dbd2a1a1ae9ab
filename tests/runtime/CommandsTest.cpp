/*
 * Checks the path of a command from the runtime's ring to the child: commands are posted, applied
 * together through a recording host, and the resulting bytes are collected by a sink and compared.
 * Focus commands also change the stored focus and the unseen attention. The remaining tests cover
 * the ring's capacity and order, the locking and wake flag around applying, and the cutting of
 * clipboard tags.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "osc/Notifications.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::Command;

namespace {

// A pane without a pseudo-terminal whose child input is collected, with focus reports asked for.
struct CommandFixture : RuntimeFixture {
    CommandFixture()
    {
        // The runtime keeps the address of this member, so a fixture must stay where it was built.
        runtime.inputSink = &childInput;
        feed("\x1b[?1004h");
    }

    void feed(std::string_view bytes)
    {
        std::lock_guard lock(modelMutex);
        runtime.feedChunkUpToSyncClear(bytes);
    }

    // Posts the commands, applies them as the ingest thread would and returns what reached the child.
    std::string apply(std::initializer_list<Command> commands)
    {
        // All commands are posted before any is applied, so a list may not be longer than the
        // ring's 64 places. It may not be empty either, because applying an empty ring returns
        // false.
        for (const Command& command : commands)
            EXPECT_TRUE(runtime.tryPostCommand(command));
        EXPECT_TRUE(runtime.applyPendingCommands(recording));
        runtime.flushReplies();
        // The exchange empties the buffer, so each call returns only the bytes of its own
        // commands.
        return std::exchange(toChild, {});
    }

    RecordingHost recording;
    struct ChildInput final : Runtime::ByteTap {
        explicit ChildInput(std::string& into) : into(into) {}
        void take(std::string_view bytes) override { into.append(bytes); }
        std::string& into;
    };
    // Declared before childInput, which holds a reference to it.
    std::string toChild;
    ChildInput childInput {toChild};
};

} // namespace

TEST(Commands, FocusChangesReportOnlyWhatChanged)
{
    struct Case {
        const char* name;
        std::initializer_list<Command> commands;
        const char* reported;
    };
    // A fresh pane's focus is neither true nor false, so the first change in either direction is
    // reported. A silent state sends nothing and does not count as reported: the same focus posted
    // after it still sends its report.
    const Case cases[] = {
        {"the same focus twice", {Command::focusChange(true), Command::focusChange(true)}, "\x1b[I"},
        {"a silent focus state, then the same focus", {Command::focusState(true), Command::focusChange(true)},
         "\x1b[I"},
        {"focus lost and regained", {Command::focusChange(false), Command::focusChange(true)}, "\x1b[O\x1b[I"},
        {"a silent focus state alone", {Command::focusState(false)}, ""},
    };
    for (const Case& c : cases) {
        CommandFixture fixture;
        EXPECT_EQ(fixture.apply(c.commands), c.reported) << c.name;
    }

    // Without focus reporting nothing is sent, though the focus is kept.
    CommandFixture quiet;
    quiet.feed("\x1b[?1004l");
    EXPECT_EQ(quiet.apply({Command::focusChange(true), Command::focusChange(false)}), "");
    // The last change, to unfocused, is stored as 0, distinct from the initial -1.
    EXPECT_EQ(quiet.runtime.focusState, 0);
}

TEST(Commands, FocusingClearsTheAttention)
{
    for (const Command& command : {Command::focusChange(true), Command::focusState(true)}) {
        CommandFixture fixture;
        fixture.feed("\a\x1b]9;build finished\a");
        // Both kinds of attention must be set first, or the checks after the command would prove
        // nothing.
        ASSERT_TRUE(unseenAttention(&fixture.terminal()).bellPending);
        ASSERT_TRUE(unseenAttention(&fixture.terminal()).notificationAttention);
        const std::int32_t seen = fixture.terminal().bellCount;
        fixture.apply({command});
        const UnseenAttention attention = unseenAttention(&fixture.terminal());
        EXPECT_FALSE(attention.bellPending) << int(command.kind);
        EXPECT_FALSE(attention.notificationAttention) << int(command.kind);
        EXPECT_EQ(attention.attentionBody, "") << int(command.kind);
        EXPECT_NE(fixture.terminal().bellCount, seen) << int(command.kind); // the pane link looks again
    }
    // Losing the focus is not seeing the pane, so the bell stays pending.
    CommandFixture unfocused;
    unfocused.feed("\a");
    unfocused.apply({Command::focusChange(false)});
    EXPECT_TRUE(unseenAttention(&unfocused.terminal()).bellPending);
}

TEST(Commands, TheRingHoldsSixtyFourInOrder)
{
    CommandFixture fixture;
    std::string expected;
    for (int i = 0; i < 64; ++i) {
        // Alternating values make every command a real change; a repeated focus would send nothing
        // and hide a lost or reordered command.
        const bool focused = i % 2 == 0;
        EXPECT_TRUE(fixture.runtime.tryPostCommand(Command::focusChange(focused)));
        expected += focused ? "\x1b[I" : "\x1b[O";
    }
    // A 65th is refused: its sender applies it itself.
    EXPECT_FALSE(fixture.runtime.tryPostCommand(Command::focusChange(true)));
    EXPECT_TRUE(fixture.runtime.applyPendingCommands(fixture.recording));
    // The whole batch of 64 is applied under a single lock.
    EXPECT_EQ(fixture.recording.locks, 1);
    EXPECT_TRUE(fixture.runtime.wakePending.load());
    fixture.runtime.flushReplies();
    EXPECT_EQ(std::exchange(fixture.toChild, {}), expected);

    // The ring takes commands again once drained, across its wrap.
    EXPECT_EQ(fixture.apply({Command::focusChange(true)}), "\x1b[I");
}

TEST(Commands, AnEmptyRingTakesNoLock)
{
    CommandFixture fixture;
    EXPECT_FALSE(fixture.runtime.applyPendingCommands(fixture.recording));
    EXPECT_EQ(fixture.recording.locks, 0);
    EXPECT_FALSE(fixture.runtime.wakePending.load());
}

TEST(Commands, ClipboardTagsAreCutToFifteenBytes)
{
    // The twenty letters are cut after "o", the fifteenth byte. In the next case fourteen letters
    // are followed by a two-byte character in bytes 15 and 16; keeping byte 15 would split it, so
    // the tag ends after fourteen.
    const Command cut = Command::clipboardAnswer(true, "abcdefghijklmnopqrst");
    EXPECT_EQ(cut.kind, Runtime::CommandKind::clipboardAnswer);
    EXPECT_EQ(cut.value, 1);
    EXPECT_EQ(cut.tag(), "abcdefghijklmno");
    // Never inside a UTF-8 sequence.
    EXPECT_EQ(Command::clipboardAnswer(false, "abcdefghijklmn\xc3\xa9xyz").tag(), "abcdefghijklmn");
    EXPECT_EQ(Command::clipboardAnswer(false, "short").tag(), "short");

    // Through the ring the answer arrives whole; queued replies go out with it.
    CommandFixture fixture;
    ASSERT_TRUE(fixture.runtime.tryPostCommand(cut));
    EXPECT_EQ(fixture.runtime.commandRing[0].tag(), "abcdefghijklmno");
    // A status query, answered with "\x1b[0n". The reply is held until commands are applied, and
    // here it goes out without a separate flush.
    fixture.feed("\x1b[5n"); // its reply waits in the terminal
    EXPECT_EQ(fixture.toChild, "");
    EXPECT_TRUE(fixture.runtime.applyPendingCommands(fixture.recording));
    EXPECT_EQ(fixture.toChild, "\x1b[0n");
}

TEST(Commands, UnknownKindsAreIgnored)
{
    CommandFixture fixture;
    // The value 1 would show up as focus if the kind were mistaken for a focus command. The
    // command is still accepted and taken from the ring, but the focus stays at its initial -1.
    Command odd;
    odd.kind = static_cast<Runtime::CommandKind>(9);
    odd.value = 1;
    EXPECT_EQ(fixture.apply({odd}), "");
    EXPECT_EQ(fixture.runtime.focusState, -1);
}
