#pragma once
// DECPS sound for one terminal. Programs play notes with DECPS (CSI ... , ~), whose colon
// sub-parameters shape the voice, and upload short WAV samples (DCS slot ; 0 ; id + s base64 ST) that
// a note can then play. The terminal keeps up to 25 samples and a bounded queue of requests; whoever
// plays sound takes the queued requests out in order (`PendingSound::take`).
//
// Everything here runs on the parser's thread with the model held.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/PlayTonesRequest.h"

namespace Halcyrune {

struct Terminal;

namespace VT {

struct Services;

// Signed 16-bit mono samples at this rate are what the bank holds and what players are handed.
inline constexpr std::uint32_t soundSampleRate = 44100;

// decodeWav for a file that arrives in pieces: whatever the file's length it holds at most the ten
// seconds of samples, a frame, and data that comes before its format (up to 1 MiB, else the file is
// refused). A format chunk that changes the format after data was decoded refuses the file too.
class WavStream {
public:
    struct Format {
        std::uint16_t tag = 0;
        std::uint16_t channels = 0;
        std::uint32_t rate = 0;
        std::uint16_t bits = 0;
        bool operator==(const Format&) const = default;
    };
    static constexpr std::size_t longestDataBeforeFormat = 1048576;

    void feed(std::span<const std::uint8_t> bytes);
    // Nothing more can make the file acceptable.
    bool failed() const { return m_failed; }
    // The samples of the whole file; false, with `out` untouched, when it is not one decodeWav takes.
    bool finish(std::vector<std::int16_t>& out);

private:
    enum class Stage : std::uint8_t { header, chunkHeader, chunkBody, padding };
    enum class Chunk : std::uint8_t { format, data, other };
    static constexpr std::size_t chunkHeaderBytes = 8;

    std::size_t collect(std::span<const std::uint8_t> bytes, std::uint8_t* area, std::size_t size);
    void beginChunk();
    void chunkBody(std::span<const std::uint8_t> bytes);
    void endChunk();
    void readFormat();
    void beginData();
    void replayWaitingData();
    void dataBytes(std::span<const std::uint8_t> bytes);
    void startDecoding();
    void decodeFrames(std::span<const std::uint8_t> bytes);
    void frameDone(double value);

    Stage m_stage = Stage::header;
    Chunk m_chunk = Chunk::other;
    bool m_failed = false;
    std::uint64_t m_received = 0;
    std::uint8_t m_header[12] = {}; // the file's, then each chunk's
    std::size_t m_collected = 0;
    std::uint32_t m_chunkSize = 0;
    std::uint64_t m_remaining = 0;
    std::uint8_t m_formatBody[40] = {};
    std::optional<Format> m_format;
    // The last data chunk: kept raw while no format came before it, else decoded as it arrives.
    bool m_haveData = false;
    bool m_dataWaitsForFormat = false;
    bool m_waitingLost = false;
    std::vector<std::uint8_t> m_waiting;
    std::uint64_t m_dataSize = 0;
    std::size_t m_frameBytes = 0;
    std::uint64_t m_frames = 0;
    double m_step = 1;
    std::size_t m_length = 0;
    std::uint8_t m_frame[32] = {}; // eight channels of four bytes
    std::size_t m_frameFill = 0;
    std::uint64_t m_framesDone = 0;
    double m_previous = 0;
    std::vector<std::int16_t> m_samples;
};

// The text of one sample upload as it arrives: base64 decoded and handed to a WavStream, so that the
// upload needs no room for its text. The text is refused beyond the base64 of the largest file a ten
// second sample comes from (384,000 Hz, eight channels of four bytes, with 1 MiB for other chunks).
struct SampleUpload {
    static constexpr std::uint64_t largestFile = 384000ull * 8 * 4 * 10 + 1048576;
    static constexpr std::uint64_t largestText = (largestFile + 2) / 3 * 4;

    void begin(std::uint64_t longestText = largestText);
    void feed(std::span<const std::uint8_t> text);
    // The samples once the text has ended; false for a text or file that is refused.
    bool finish(std::vector<std::int16_t>& samples);
    bool empty() const { return textLength == 0; }

    bool active = false; // between the upload's header and its end
    bool failed = false;
    bool padded = false; // a group ended in '=': no text may follow
    std::uint64_t textLength = 0;
    std::uint64_t textLimit = largestText;
    std::uint64_t decodedLength = 0;
    char carry[4] = {};
    std::size_t carryLength = 0;
    WavStream wav;

private:
    void decode(std::string_view text);
};

struct SampleBank {
    static constexpr int slotCount = 25;

    std::vector<std::int16_t> samples[slotCount];
    std::uint16_t ids[slotCount] = {}; // 0: no id
    std::uint32_t changeCounter = 0;   // grows with every store and clear
    SampleUpload upload;

    void clear(int index);
};

// One request with its own copy of the samples it plays.
struct SoundEntry {
    PAL::PlayTonesRequest request;
    std::uint32_t bankCounter = 0; // the bank's change counter when a sample request was queued, else 0
    std::vector<std::int16_t> samples;
};

struct PendingSound {
    static constexpr int capacity = 32;
    static constexpr std::uint64_t byteLimit = 4194304;
    static constexpr std::uint32_t longestSample = 441000; // ten seconds

    enum class PushResult : std::uint8_t { stored = 0, badRequest = 1, queueFull = 2, outOfMemory = 3 };

    PushResult push(const PAL::PlayTonesRequest& request, std::uint32_t bankCounter);
    // Moves every queued entry out, oldest first, then the pending silence as an entry of its own; the
    // queue is empty afterwards and its bytes are free again.
    std::vector<SoundEntry> take();
    // After a hard reset: what plays is to stop, unless the queue already ends in silence.
    void noteReset();

    SoundEntry entries[capacity];
    std::int32_t head = 0;
    std::int32_t count = 0;
    std::uint64_t bytesHeld = 0;
    bool silencePending = false;
};

// The frequency of DECPS note n: 1-49 run from 523 Hz to 8,372 Hz in semitones; 0 and above 49 are rests.
std::uint32_t decpsNoteFreq(std::int32_t note);

PendingSound& ensurePendingSound(Terminal& terminal);

// DECPS with the parser's CSI parameters.
void playDecps(Terminal& terminal);
// DCS Ps1 ; Ps2 ; Ps3 + s data ST: its header has ended, each run of its text, and its end.
void beginSampleUpload(Terminal& terminal);
void sampleUploadText(Terminal& terminal, std::span<const std::uint8_t> text);
void dcsH_sample(Terminal& terminal);
// DCS slot ; 0 ; id + s ST, sent as an extension-status reply.
void sampleAcknowledge(Terminal& terminal, int slot, std::uint16_t id);

// A RIFF WAVE file (integer PCM of 8, 16, 24 or 32 bits or 32-bit float, 1-8 channels, 1,000-384,000 Hz)
// as mono samples at 44,100 Hz, at most ten seconds. False, with `out` untouched, for anything else.
bool decodeWav(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out);

// Fills the sound hooks of a terminal service table.
void installSoundServices(Services& services);

} // namespace VT
} // namespace Halcyrune
