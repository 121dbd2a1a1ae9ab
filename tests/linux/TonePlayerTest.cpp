/*
 * Checks tone rendering on its own first, then the player that writes rendered frames to a sound
 * device, and last the whole path from a pane's program to that player. The expected lengths
 * follow from 44100 frames a second: 250 ms gives 11025 frames, and 125 ms gives 5512 once the
 * half frame is dropped. Playback goes on after play() returns, so the tests call waitUntilIdle()
 * before they read the frame count or the off state.
 */
#include <gtest/gtest.h>

#include "linux/TonePlayer.h"
#include "runtime/SessionTestSupport.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Testing {
namespace {

PAL::PlayTonesRequest tone(std::uint8_t volume, std::uint32_t durationMs, std::initializer_list<std::uint32_t> notes)
{
    PAL::PlayTonesRequest request;
    request.volume = volume;
    request.durationMs = durationMs;
    for (std::uint32_t frequency : notes)
        request.frequencies[request.noteCount++] = frequency;
    return request;
}

// Zero frames are skipped and the last non-zero sign is kept, so silence between two halves of a
// wave adds nothing: 5, 0, -3 counts one change and 5, 0, 5 counts none.
int signChanges(const std::vector<std::int16_t>& frames)
{
    int changes = 0;
    int last = 0;
    for (std::int16_t frame : frames) {
        const int sign = (frame > 0) - (frame < 0);
        if (sign != 0 && last != 0 && sign != last)
            ++changes;
        if (sign != 0)
            last = sign;
    }
    return changes;
}

std::vector<VT::SoundEntry> entries(std::initializer_list<PAL::PlayTonesRequest> requests)
{
    std::vector<VT::SoundEntry> made;
    for (const PAL::PlayTonesRequest& request : requests)
        made.push_back(VT::SoundEntry{request, 0, {}});
    return made;
}

TEST(TonePlayer, RequestsRenderAsTheirNotesAtTheirVolume)
{
    const std::vector<std::int16_t> square = Linux::renderTones(tone(5, 250, {523}));
    ASSERT_EQ(square.size(), 11025u);
    // A square wave changes sign twice a period, and 523 Hz for a quarter second is 130.75
    // periods, or 261.5 changes, so either whole neighbour is right.
    const int changes = signChanges(square);
    EXPECT_TRUE(changes == 261 || changes == 262) << changes;
    EXPECT_EQ(*std::max_element(square.begin(), square.end()), 23405); // 5/7 of full scale
    EXPECT_EQ(square.front(), 0) << "ramped in";
    EXPECT_EQ(square.back(), 0) << "ramped out";

    const auto allZero = [](const std::vector<std::int16_t>& frames) {
        return std::all_of(frames.begin(), frames.end(), [](std::int16_t frame) { return frame == 0; });
    };
    const std::vector<std::int16_t> quiet = Linux::renderTones(tone(0, 250, {523}));
    EXPECT_EQ(quiet.size(), 11025u);
    EXPECT_TRUE(allZero(quiet));
    const std::vector<std::int16_t> rest = Linux::renderTones(tone(7, 125, {523, 0}));
    // Each note is cut to whole frames by itself: twice 5512 makes 11024, where 250 ms taken at
    // once would give 11025. Frequency 0 is a rest that still takes its full time.
    ASSERT_EQ(rest.size(), 11024u);
    EXPECT_FALSE(allZero({rest.begin(), rest.begin() + 5512}));
    EXPECT_TRUE(allZero({rest.begin() + 5512, rest.end()}));

    // The sample waveform plays the slot's samples from the start and stops at the note's end.
    const std::vector<std::int16_t> sample(100000, 16384);
    PAL::PlayTonesRequest sampled = tone(7, 125, {523});
    sampled.waveform = 6;
    sampled.samples = sample.data();
    sampled.sampleCount = static_cast<std::uint32_t>(sample.size());
    const std::vector<std::int16_t> played = Linux::renderTones(sampled);
    ASSERT_EQ(played.size(), 5512u);
    // Frame 2000 lies well away from both ends, and volume 7 is full scale, so the sample's value
    // comes through unchanged.
    EXPECT_EQ(played[2000], 16384);
}

TEST(TonePlayer, ThePlayerWritesEveryFrameToTheDeviceAndASilenceStopsIt)
{
    Linux::TonePlayer player("null");
    player.play(entries({tone(5, 250, {523})}));
    player.waitUntilIdle();
    ASSERT_FALSE(player.off());
    EXPECT_EQ(player.framesWritten(), 11025u);

    // A silence drops the tones queued before it, not those after it.
    player.play(entries({tone(5, 8000, {523}), tone(5, 8000, {600}), PAL::PlayTonesRequest{}, tone(5, 125, {700})}));
    player.waitUntilIdle();
    // The count runs on from the first play. Either 8000 ms tone would have added 352800 frames if
    // played to its end.
    EXPECT_EQ(player.framesWritten(), 11025u + 5512u);
}

TEST(TonePlayer, ADeviceThatDoesNotOpenLeavesThePlayerOffAndQuiet)
{
    testing::internal::CaptureStderr();
    Linux::TonePlayer player("no-such-device-for-the-test");
    player.play(entries({tone(5, 250, {523})}));
    player.waitUntilIdle();
    EXPECT_TRUE(player.off());
    EXPECT_EQ(player.framesWritten(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TonePlayer, APanesProgramIsHeard)
{
    // Declared before the harness, so the player is destroyed after the session that holds a
    // pointer to it.
    Linux::TonePlayer player("null");
    SessionHarness harness;
    harness.listen();
    harness.session->setSoundSink(&player);
    // Volume 5, then a duration of 8 in 1/32 second units, which is 250 ms, then note 1.
    ASSERT_TRUE(harness.launch(R"(printf '\033[5;8;1,~')"));
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitForBits(Runtime::TerminalSession::closedBit));
    // Waiting for the session to close comes first; an idle player before that could just mean the
    // program had not printed yet.
    player.waitUntilIdle();
    EXPECT_EQ(player.framesWritten(), 11025u);
    Runtime::TerminalSession::ModelReadScope scope(*harness.session);
    ASSERT_NE(harness.session->terminal()->pendingSound, nullptr);
    EXPECT_EQ(harness.session->terminal()->pendingSound->count, 0);
}

} // namespace
} // namespace Halcyrune::Testing
