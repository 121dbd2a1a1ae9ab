/*
 * Tests sound in two layers. The terminal tests feed escape sequences to a SoundTerminal, then
 * compare its replies, its stored samples and the requests waiting in its queue. The SoundWav
 * tests skip the terminal: they hand WAV bytes to the decoder, whole or in pieces, and compare the
 * samples with known values or with a second resampler written out here. Both layers take their
 * input from the same helpers, which build PCM data, wrap it in a WAV file and, for uploads, turn
 * that into base64. Reading replies or taking the queue consumes it, so the order of checks within
 * a test matters.
 */
#include <gtest/gtest.h>

#include "codec/Base64.h"
#include "media/Sound.h"
#include "vt/TestTerminal.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace Halcyrune::Testing {
namespace {

// A RIFF WAVE file: a 16-byte "fmt " chunk, then `data` as the data chunk.
std::vector<std::uint8_t> wavFile(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                  const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> file;
    // Writes the low `bytes` bytes of the value, lowest first, as RIFF wants its numbers:
    // put(0x1234, 2) appends 34 12.
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int index = 0; index < bytes; ++index)
            file.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
    };
    const auto tag4 = [&](const char* text) {
        for (int index = 0; index < 4; ++index)
            file.push_back(static_cast<std::uint8_t>(text[index]));
    };
    tag4("RIFF");
    // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the format chunk
    // and 8 of the data header make 36. Two mono 16-bit frames add 4, giving 40 in a 48-byte file.
    put(static_cast<std::uint32_t>(36 + data.size()), 4);
    tag4("WAVE");
    tag4("fmt ");
    put(16, 4);
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    // Multiplies before dividing, so that sample sizes that are not whole bytes still give a rate:
    // 12-bit mono at 44,100 Hz yields 66,150 bytes a second, while the frame size below rounds
    // down to 1.
    put(rate * channels * bits / 8, 4);
    put(channels * bits / 8, 2);
    put(bits, 2);
    tag4("data");
    put(static_cast<std::uint32_t>(data.size()), 4);
    // Data goes in exactly as given, with no pad byte after an odd length; the one-byte case below
    // makes a 45-byte file.
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// 16-bit PCM of `frames` frames, every channel of every frame `value`.
std::vector<std::uint8_t> pcm16(std::size_t frames, int channels, std::int16_t value)
{
    std::vector<std::uint8_t> data;
    for (std::size_t index = 0; index < frames * static_cast<std::size_t>(channels); ++index) {
        // Low byte first, then the high byte with its sign bits: -100 is 0xFF9C and is stored as
        // 9C FF.
        data.push_back(static_cast<std::uint8_t>(value & 0xFF));
        data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    return data;
}

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    // Room for four characters per started group of three bytes, with at least four to spare: one
    // byte needs 4 characters and gets 8. The encoder writes into this buffer, so it must be sized
    // before the call.
    std::string text(4 * (bytes.size() + 2) / 3 + 4, '\0');
    const auto encoded = Codec::base64Encode(bytes, text);
    // Copies just the encoded length, which leaves the spare zeros of the buffer behind. A failed
    // encoding comes back as an empty string.
    return encoded ? std::string(encoded->data(), encoded->size()) : std::string();
}

// The WAV of the sample upload's own example: 16-bit mono 44,100 Hz, samples 16384 and -16384.
constexpr std::string_view exampleWav = "UklGRigAAABXQVZFZm10IBAAAAABAAEARKwAAIhYAQACABAAZGF0YQQAAAAAQADA";

// A test terminal whose service table has the sound functions filled in over the inert ones. Tests
// reach the terminal's own state through ->, and its queue through queued().
struct SoundTerminal : TestTerminal {
    SoundTerminal() : TestTerminal(table()) {}
    // Static, because the constructor passes the table to the base class before the object itself
    // exists. The table is built on the first call and then shared by the SoundTerminals, so a
    // test must not change it.
    static const VT::Services& table()
    {
        static const VT::Services services = [] {
            VT::Services filled = VT::inertServices();
            VT::installSoundServices(filled);
            return filled;
        }();
        return services;
    }
    // Empties the queue as it reads it: a second call returns just what was queued in between. The
    // queue object may not exist yet, and that counts as an empty queue.
    std::vector<VT::SoundEntry> queued()
    {
        return terminal->pendingSound ? terminal->pendingSound->take() : std::vector<VT::SoundEntry>{};
    }
};

// The upload header reads slot; second parameter; id. The reply starts with 1 for success or 0 for
// refusal and repeats the id, here 7.
TEST(SoundSamples, AnUploadIsStoredAcknowledgedAndReportedAndTheSameIdReusesItsSlot)
{
    SoundTerminal terminal;
    const std::string upload = "\x1bP0;0;7+s" + std::string(exampleWav) + "\x1b\\";
    terminal.feed(upload + "\x1b[?7410n\x1b[?7411;7n");
    EXPECT_EQ(terminal.replies(), "\x1bP1;0;7+s\x1b\\\x1b[?7410;0;0;1n\x1b[?7411;7;1n");
    ASSERT_TRUE(terminal->sampleBank);
    // The samples come back unchanged although decoding scales by 32767/32768: 16384 becomes
    // 16383.5, which rounds away from zero to 16384, and its negative does likewise.
    EXPECT_EQ(terminal->sampleBank->samples[0], (std::vector<std::int16_t>{16384, -16384}));

    // The id already holds slot 0, so the second upload must replace that one. Had it taken
    // another slot, the clearing below would leave one filled and the last query would not end in
    // 0.
    terminal.feed(upload);
    EXPECT_EQ(terminal.replies(), "\x1bP1;0;7+s\x1b\\");
    // An empty upload under the id clears the slot it holds.
    terminal.feed("\x1bP0;0;7+s\x1b\\\x1b[?7410n");
    EXPECT_EQ(terminal.replies(), "\x1bP1;0;7+s\x1b\\\x1b[?7410;0;0;0n");
}

TEST(SoundSamples, UploadsThatAreIgnoredOrRefused)
{
    const std::string good = std::string(exampleWav);
    // An empty reply means the upload goes unanswered: a wrong second parameter, a slot out of
    // range, or a refused file sent without an id. The other refusals answer 0 with id 3. The
    // stray space is put after 8 characters, between two whole base64 groups, so it is the
    // character itself that is refused and not a shifted group.
    const struct {
        const char* name;
        std::string header;
        std::string text;
        const char* reply;
    } cases[] = {
        {"second parameter 1", "0;1;7", good, ""},
        {"slot 26", "26;0;7", good, ""},
        {"12-bit samples", "0;0;3", base64(wavFile(1, 1, 44100, 12, pcm16(4, 1, 1))), "\x1bP0;0;3+s\x1b\\"},
        {"nine channels", "0;0;3", base64(wavFile(1, 9, 44100, 16, pcm16(4, 9, 1))), "\x1bP0;0;3+s\x1b\\"},
        {"500 Hz", "0;0;3", base64(wavFile(1, 1, 500, 16, pcm16(4, 1, 1))), "\x1bP0;0;3+s\x1b\\"},
        {"one data byte of a 16-bit frame", "0;0;3", base64(wavFile(1, 1, 44100, 16, {0x12})), "\x1bP0;0;3+s\x1b\\"},
        {"a byte below '+'", "0;0;3", good.substr(0, 8) + " " + good.substr(8), "\x1bP0;0;3+s\x1b\\"},
        {"not a WAV file", "0;0;3", base64({'R', 'I', 'F', 'X', 0, 0, 0, 0}), "\x1bP0;0;3+s\x1b\\"},
        {"a given slot without an id asks no reply", "4;0;0", base64({'x'}), ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SoundTerminal terminal;
        // The query after each upload has two uses: its last 0 shows that nothing was stored, and
        // its answer shows that the terminal went back to reading sequences even where the upload
        // got no reply.
        terminal.feed("\x1bP" + test.header + "+s" + test.text + "\x1b\\\x1b[?7410n");
        EXPECT_EQ(terminal.replies(), std::string(test.reply) + "\x1b[?7410;0;0;0n");
    }
}

TEST(SoundSamples, ARefusedCapabilityAnswersSlotZeroAndQueuesNothing)
{
    ScriptedPolicy policy; // outlives the terminal that holds it
    policy.set(Capability::playSound, CapabilityDecision::deny);
    SoundTerminal terminal;
    installClient(*terminal, &policy);
    // Sends an upload and then a tone under the denying policy. The upload is answered because it
    // carries an id; the refused tone is dropped without a reply.
    terminal.feed("\x1bP0;0;7+s" + std::string(exampleWav) + "\x1b\\\x1b[5;8;1,~");
    EXPECT_EQ(terminal.replies(), "\x1bP0;0;7+s\x1b\\");
    EXPECT_TRUE(terminal.queued().empty());
    // Silence needs no permission.
    terminal.feed("\x1b[0;8,~");
    EXPECT_EQ(terminal.queued().size(), 1u);
}

TEST(SoundRequests, DecpsParametersBecomeRequests)
{
    // Parameters are volume, duration and then notes, with finer settings after colons. Two
    // numbers without a note queue nothing unless the volume is 0, which makes a silence. A null
    // check goes with the case that queues nothing.
    const struct {
        const char* parameters;
        int entries;
        std::function<void(const PAL::PlayTonesRequest&)> check;
    } cases[] = {
        {"5;8;1", 1,
         [](const PAL::PlayTonesRequest& request) {
             EXPECT_EQ(request.volume, 5);
             // Durations count in 1/32 second: 8 x 1000 / 32 = 250 ms.
             EXPECT_EQ(request.durationMs, 250u);
             EXPECT_EQ(request.noteCount, 1);
             EXPECT_EQ(request.frequencies[0], 523u);
             // Settings the sequence leaves out take these defaults, not 0.
             EXPECT_EQ(request.voiceParameter4, 65535);
             EXPECT_EQ(request.voiceParameter6, 7);
             EXPECT_EQ(request.voiceParameter11, 32);
         }},
        {"7;4;49;50;0", 1,
         [](const PAL::PlayTonesRequest& request) {
             // Note 49 is the highest to sound, four octaves above note 1. Notes 50 and 0 still
             // count as notes, but with frequency 0, so they keep their place in the sequence.
             EXPECT_EQ(request.noteCount, 3);
             EXPECT_EQ(request.frequencies[0], 8372u);
             EXPECT_EQ(request.frequencies[1], 0u);
             EXPECT_EQ(request.frequencies[2], 0u);
         }},
        {"5;8", 0, nullptr},
        {"0;8", 1, [](const PAL::PlayTonesRequest& request) { EXPECT_TRUE(request.silent()); }},
        {"9:1:3:60:6000;300:20:2;13:3:20:300", 1,
         [](const PAL::PlayTonesRequest& request) {
             // Values past their range are held to its end and do not void the request: volume 9
             // becomes 7, 60 becomes 48 and 6000 becomes 5000.
             EXPECT_EQ(request.volume, 7);
             EXPECT_EQ(request.voiceParameter1, 1);
             EXPECT_EQ(request.waveform, 3);
             EXPECT_EQ(request.voiceParameter3, 48);
             EXPECT_EQ(request.voiceParameter4, 5000);
             // A duration of 300 is held to 255 before it is converted, giving 7968 ms in whole
             // numbers; 20 stays as it is and gives 625 ms.
             EXPECT_EQ(request.durationMs, 255u * 1000 / 32);
             EXPECT_EQ(request.durationParameter1Ms, 20u * 1000 / 32);
             EXPECT_EQ(request.durationParameter2, 2);
             // Note 13 is twelve semitones above note 1, so 523 Hz doubles to 1047. Its own
             // settings are held to their ranges too: 20 becomes 15 and 300 becomes 255.
             EXPECT_EQ(request.frequencies[0], 1047u);
             EXPECT_EQ(request.noteParameter1[0], 3);
             EXPECT_EQ(request.noteParameter2[0], 15);
             EXPECT_EQ(request.noteParameter3[0], 255);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.parameters);
        SoundTerminal terminal;
        terminal.feed(std::string("\x1b[") + test.parameters + ",~");
        const std::vector<VT::SoundEntry> entries = terminal.queued();
        // Must stop the case on a wrong count, since the check reads entries[0], which does not
        // exist in an empty vector.
        ASSERT_EQ(static_cast<int>(entries.size()), test.entries);
        if (test.check)
            test.check(entries[0].request);
        EXPECT_EQ(terminal.replies(), "");
    }
}

TEST(SoundRequests, ASampleNotePlaysTheUploadedSlot)
{
    SoundTerminal terminal;
    // Fills slot 3 without an id, so no reply comes, then asks for waveform 6 with note 3. With
    // this waveform the note names the slot to play, not a pitch.
    terminal.feed("\x1bP3;0;0+s" + std::string(exampleWav) + "\x1b\\\x1b[4:0:6;8;3,~");
    const std::vector<VT::SoundEntry> entries = terminal.queued();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].request.sampleSlot, 3);
    EXPECT_EQ(entries[0].samples, (std::vector<std::int16_t>{16384, -16384}));
    // The request points into the sample vector of its own entry. That must still hold once take()
    // has handed the entry over: moving a std::vector keeps its buffer, while a copied vector gets
    // a new one and the pointer would name the old.
    EXPECT_EQ(entries[0].request.samples, entries[0].samples.data());
    EXPECT_NE(entries[0].bankCounter, 0u);
}

TEST(SoundRequests, TheQueueHoldsThirtyTwoUntilTakenAndAHardResetSilencesIt)
{
    SoundTerminal terminal;
    for (int index = 0; index < 32; ++index)
        terminal.feed("\x1b[5;8;1,~");
    // Returns the queue the sequences above have filled, by reference. The 32 tones leave no room,
    // so the push by hand is the 33rd and is turned away.
    VT::PendingSound& queue = VT::ensurePendingSound(*terminal);
    PAL::PlayTonesRequest tone;
    tone.volume = 3;
    tone.noteCount = 1;
    EXPECT_EQ(queue.push(tone, 0), VT::PendingSound::PushResult::queueFull);
    // Taking empties the queue, which is why the same tone that was just refused is stored next.
    EXPECT_EQ(queue.take().size(), 32u);
    EXPECT_EQ(queue.push(tone, 0), VT::PendingSound::PushResult::stored);
    // Differs from the stored tone in its sample count alone, so that count is what gets it
    // refused. It does not reach the queue: the take after the reset finds two entries, not three.
    PAL::PlayTonesRequest stray = tone;
    stray.sampleCount = 4; // samples without the sample waveform
    EXPECT_EQ(queue.push(stray, 0), VT::PendingSound::PushResult::badRequest);

    // The literal is split because a hex escape takes as many hex digits as follow, and c is one:
    // written together it would not be ESC and then c.
    terminal.feed("\x1b" "c");
    // `queue` is a reference into the terminal. If a reset replaced the object, the lines below
    // would read freed memory, so a mismatch has to end the test here.
    ASSERT_EQ(terminal->pendingSound.get(), &queue) << "a hard reset keeps the queue";
    EXPECT_TRUE(queue.silencePending);
    std::vector<VT::SoundEntry> taken = queue.take();
    // The tone stored before the reset stays and comes first; the silence follows it, so the
    // player ends quiet.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_FALSE(taken[0].request.silent());
    EXPECT_TRUE(taken[1].request.silent());
    // A queue that already ends in silence gets no second one.
    terminal.feed("\x1b[0;1,~\x1b" "c");
    // The flag was true after the first reset, so it must also have been cleared since then.
    EXPECT_FALSE(queue.silencePending);
}

TEST(SoundWav, DecodingResamplesToMonoAndCapsTenSeconds)
{
    std::vector<std::int16_t> samples;
    // One second of 48 kHz stereo gives one second at 44,100 Hz. A constant signal stays constant
    // under interpolation: 8192 is 0.25, and 0.25 x 32767 = 8191.75 rounds back to 8192.
    ASSERT_TRUE(VT::decodeWav(wavFile(1, 2, 48000, 16, pcm16(48000, 2, 8192)), samples));
    EXPECT_EQ(samples.size(), 44100u);
    EXPECT_EQ(samples[100], 8192);
    // Twenty seconds would make 882,000 samples; the cap cuts them to ten seconds, 441,000.
    ASSERT_TRUE(VT::decodeWav(wavFile(1, 1, 22050, 16, pcm16(22050 * 20, 1, -100)), samples));
    EXPECT_EQ(samples.size(), 441000u);

    // 8-bit unsigned stereo: the channels' mean; float: as it is.
    ASSERT_TRUE(VT::decodeWav(wavFile(1, 2, 44100, 8, {192, 128, 192, 128}), samples));
    EXPECT_EQ(samples, (std::vector<std::int16_t>{8192, 8192}));
    float half = -0.5f;
    std::vector<std::uint8_t> floats(8);
    std::memcpy(floats.data(), &half, 4);
    std::memcpy(floats.data() + 4, &half, 4);
    ASSERT_TRUE(VT::decodeWav(wavFile(3, 1, 44100, 32, floats), samples));
    EXPECT_EQ(samples, (std::vector<std::int16_t>{-16384, -16384}));

    // A refused file leaves the output as it was.
    const std::vector<std::int16_t> before = samples;
    // Format tag 3 is accepted with 32 bits above and refused with 16; the file after it has a
    // valid format but no data.
    EXPECT_FALSE(VT::decodeWav(wavFile(3, 1, 44100, 16, pcm16(2, 1, 1)), samples));
    EXPECT_FALSE(VT::decodeWav(wavFile(1, 1, 44100, 16, {}), samples));
    EXPECT_EQ(samples, before);
}

// 16-bit PCM whose every sample differs: channel c of frame i.
std::vector<std::uint8_t> pcm16Ramp(std::size_t frames, int channels)
{
    std::vector<std::uint8_t> data;
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel) {
            // Steps by a prime so that neighbouring frames and channels differ and a swapped or
            // skipped sample shows. Results lie from -30000 to 29999: frame 0 gives -30000 in
            // channel 0 and 14729 in channel 1. The subtraction wraps in unsigned arithmetic, and
            // the cast to 16 bits brings the negative value back.
            const auto value = static_cast<std::int16_t>((frame * 7919 + channel * 104729) % 60000 - 30000);
            data.push_back(static_cast<std::uint8_t>(value & 0xFF));
            data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        }
    return data;
}

// A RIFF header, then the chunks as given.
std::vector<std::uint8_t> riff(const std::vector<std::vector<std::uint8_t>>& chunks)
{
    // The size field stays 0, and these files must still decode, so the decoder may not depend on
    // it. Chunks are joined without padding; an odd one has to bring its own pad byte.
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto& chunk : chunks)
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// The chunks of wavFile: its "fmt " chunk and its "data" chunk.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> chunksOf(const std::vector<std::uint8_t>& wav)
{
    // Fits the layout of wavFile alone: 12 bytes of RIFF header, then a format chunk of 8 + 16
    // bytes, then the data chunk from byte 36 to the end.
    return {std::vector<std::uint8_t>(wav.begin() + 12, wav.begin() + 36),
            std::vector<std::uint8_t>(wav.begin() + 36, wav.end())};
}

// Output i lies at frame position i x rate / 44,100: the mix of its two frames, the last frame alone.
std::vector<std::int16_t> resampledAsSpecified(const std::vector<std::uint8_t>& data, int channels, std::uint32_t rate)
{
    const std::size_t frames = data.size() / (2u * channels);
    const auto frameValue = [&](std::size_t frame) {
        double sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const std::size_t at = (frame * channels + channel) * 2;
            // The cast restores the sign: bytes 00 C0 join to 0xC000, which is -16384 as 16 bits,
            // so -0.5.
            sum += static_cast<std::int16_t>(data[at] | data[at + 1] << 8) / 32768.0;
        }
        return std::clamp(sum / channels, -1.0, 1.0);
    };
    const double step = rate / 44100.0;
    // At least one sample comes out, at most ten seconds. A single frame at 96 kHz works out at
    // 0.46 samples, which rounds to 0 and is raised to 1.
    const auto length = static_cast<std::size_t>(std::clamp<long long>(std::llround(frames / step), 1, 441000));
    std::vector<std::int16_t> samples;
    for (std::size_t index = 0; index < length; ++index) {
        // At 22,050 Hz the step is 0.5, so output 3 lies at 1.5, halfway between frames 1 and 2.
        // The position is multiplied out each time, not summed, so rounding errors do not pile up.
        const double position = index * step;
        const std::size_t frame = std::min(static_cast<std::size_t>(position), frames - 1);
        const double fraction = position - frame;
        double value = frameValue(frame);
        if (frame + 1 < frames)
            value = value * (1 - fraction) + frameValue(frame + 1) * fraction;
        samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767)));
    }
    return samples;
}

TEST(SoundWav, AFileDecodesTheSameWholeAndInPiecesWhateverItsChunkOrder)
{
    // A chunk of odd length: its size says 3, and the 0 after "abc" is the pad byte that the size
    // leaves out. A reader that skips just 3 bytes would look for the next chunk one byte too
    // early.
    const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    const struct {
        const char* name;
        int channels;
        std::uint32_t rate;
        std::size_t frames;
        int layout; // 0 plain, 1 an odd chunk first, 2 data before its format, 3 a data chunk replaced
    } cases[] = {
        {"48 kHz stereo", 2, 48000, 2000, 0},
        {"22.05 kHz mono", 1, 22050, 700, 0},
        {"8 kHz six channels", 6, 8000, 90, 0},
        {"one frame", 1, 96000, 1, 0},
        {"an odd chunk before the format", 2, 32000, 300, 1},
        {"data before its format", 2, 48000, 500, 2},
        {"the last data chunk counts", 1, 16000, 400, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<std::uint8_t> data = pcm16Ramp(test.frames, test.channels);
        const auto [format, dataChunk] = chunksOf(wavFile(1, test.channels, test.rate, 16, data));
        // Fifty frames of the value 3 serve as the data chunk to be replaced. If the decoder kept
        // or joined them, both the length and the samples would differ from what is expected.
        const auto [unused, earlier] = chunksOf(wavFile(1, test.channels, test.rate, 16, pcm16(50, test.channels, 3)));
        const std::vector<std::vector<std::uint8_t>> layouts[] = {
            {format, dataChunk}, {list, format, dataChunk}, {dataChunk, format}, {format, earlier, dataChunk}};
        const std::vector<std::uint8_t> file = riff(layouts[test.layout]);
        const std::vector<std::int16_t> expected = resampledAsSpecified(data, test.channels, test.rate);
        std::vector<std::int16_t> whole;
        ASSERT_TRUE(VT::decodeWav(file, whole));
        // Compares exactly, with no tolerance, so the decoder has to round and interpolate just as
        // resampledAsSpecified does. A change to either needs the same change in the other.
        EXPECT_EQ(whole, expected);
        // Single bytes cut each header field and sample apart; 7 is odd, so its cuts keep moving
        // against the 2-byte samples; 4096 takes the smallest files in one piece.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            VT::WavStream stream;
            for (std::size_t at = 0; at < file.size(); at += piece)
                stream.feed(std::span(file).subspan(at, std::min(piece, file.size() - at)));
            std::vector<std::int16_t> pieces;
            ASSERT_TRUE(stream.finish(pieces)) << piece;
            EXPECT_EQ(pieces, expected) << piece;
        }
    }
}

TEST(SoundSamples, TenSecondsUploadInPiecesAndHostileUploadsAreRefused)
{
    // 1,920,044 bytes, which make 2,560,060 characters of base64.
    const std::string tenSeconds = base64(wavFile(1, 2, 48000, 16, pcm16Ramp(480000, 2)));
    std::vector<std::uint8_t> cut = wavFile(1, 1, 44100, 16, pcm16(100, 1, 5));
    cut.resize(cut.size() - 2); // the data chunk says two bytes more than come
    const std::string good = std::string(exampleWav);
    const struct {
        const char* name;
        std::string text;
        const char* reply;
        std::size_t samples;
    } cases[] = {
        {"ten seconds of 48 kHz stereo", tenSeconds, "\x1bP1;0;7+s\x1b\\", 441000},
        {"a third of a second", base64(wavFile(1, 2, 48000, 16, pcm16Ramp(14400, 2))), "\x1bP1;0;7+s\x1b\\", 13230},
        {"a file shorter than its data chunk says", base64(cut), "\x1bP0;0;7+s\x1b\\", 0},
        {"text after the padding", good.substr(0, good.size() - 4) + "AA==" + "AAAA", "\x1bP0;0;7+s\x1b\\", 0},
        {"an escape inside", good.substr(0, 20) + "\x1b\x1b" + good.substr(20), "\x1bP0;0;7+s\x1b\\", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SoundTerminal terminal;
        // Since 4093 leaves 1 when divided by 4, each cut falls one character further into its
        // base64 group than the one before, so the four possible places are all tried.
        const std::string upload = "\x1bP0;0;7+s" + test.text + "\x1b\\";
        // Pieces that split base64 groups, and a stretch byte by byte.
        for (std::size_t at = 0; at < upload.size(); at += 4093)
            terminal.feed(std::string_view(upload).substr(at, 4093));
        EXPECT_EQ(terminal.replies(), test.reply);
        // A count of 0 marks a refused upload, which need not have created a bank. For the others
        // the bank must exist before it is read.
        if (test.samples != 0) {
            ASSERT_TRUE(terminal->sampleBank);
            EXPECT_EQ(terminal->sampleBank->samples[0].size(), test.samples);
        }
    }
    // Changes from single bytes to one large piece in the middle of the upload, so the decoding
    // state has to carry over from one way of feeding to the other.
    SoundTerminal bytewise;
    bytewise.feedBytewise("\x1bP0;0;7+s" + tenSeconds.substr(0, 9000));
    bytewise.feed(tenSeconds.substr(9000) + "\x1b\\");
    EXPECT_EQ(bytewise.replies(), "\x1bP1;0;7+s\x1b\\");
}

TEST(SoundSamples, AnUploadLongerThanItsBoundIsRefusedWithoutHoldingItsText)
{
    // A file whose one chunk never ends: nothing of it is kept, and the bound ends it.
    const std::vector<std::uint8_t> head = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K',
                                            0xFF, 0xFF, 0xFF, 0xFF, 0}; // whole base64 groups
    const std::string text = base64(head);
    const std::string filler(4000, 'A');
    // The 21 bytes of the head make 28 characters without padding, which would otherwise end the
    // text early. Nine fillers bring the total to 36,028: under the first bound, over the second.
    for (const std::uint64_t bound : {std::uint64_t{40000}, std::uint64_t{20000}}) {
        VT::SampleUpload upload;
        upload.begin(bound);
        upload.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        for (int piece = 0; piece < 9; ++piece)
            upload.feed(std::span(reinterpret_cast<const std::uint8_t*>(filler.data()), filler.size()));
        EXPECT_EQ(upload.failed, bound < 40000) << bound;
        std::vector<std::int16_t> samples;
        EXPECT_FALSE(upload.finish(samples)); // the chunk never ended
    }
    // The terminal's bound lets the largest ten-second file through.
    EXPECT_GE(VT::SampleUpload::largestText, (384000ull * 8 * 4 * 10 + 44) / 3 * 4);
}

} // namespace
} // namespace Halcyrune::Testing

