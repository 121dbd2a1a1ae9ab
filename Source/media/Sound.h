#pragma once
// DECPS sound for one terminal. Programs play notes with DECPS (CSI ... , ~), whose colon
// sub-parameters shape the voice, and upload short WAV samples (DCS slot ; 0 ; id + s base64 ST) that
// a note can then play. The terminal keeps up to 25 samples and a bounded queue of requests; whoever
// plays sound takes the queued requests out in order (`PendingSound::take`).
//
// Everything here runs on the parser's thread with the model held.
#include <cstdint>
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

struct SampleBank {
    static constexpr int slotCount = 25;

    std::vector<std::int16_t> samples[slotCount];
    std::uint16_t ids[slotCount] = {}; // 0: no id
    std::uint32_t changeCounter = 0;   // grows with every store and clear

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
// DCS Ps1 ; Ps2 ; Ps3 + s data ST, its text in the string buffer.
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
