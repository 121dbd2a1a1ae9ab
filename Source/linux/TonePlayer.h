#pragma once
// Plays the DECPS requests of every pane through ALSA: one player per process, a thread that renders
// each request as 16-bit mono at 44,100 Hz and writes it to the device named by HALCYRUNE_SOUND_DEVICE
// ("default" without it). The device is opened with the first request; when it cannot be opened the
// player stays off for good and says nothing (a machine without sound is not an error).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/Sound.h"
#include "runtime/SoundSink.h"

namespace Halcyrune::Linux {

// One request as samples: each note the request's length, in its waveform (0 square, 1 sine, 2
// triangle, 3 sawtooth, 4 white noise, 5 a 25 % pulse, 6 the uploaded sample from its start, cut at the
// note's length) at volume / 7 of full scale, with 5 ms ramps at its ends; a rest is silence.
std::vector<std::int16_t> renderTones(const PAL::PlayTonesRequest& request);

class TonePlayer final : public Runtime::SoundSink {
public:
    explicit TonePlayer(std::string device);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // The process's player, on the device the environment names.
    static TonePlayer& shared();
    // Queues the entries; a silence among them drops what plays and what was queued before it.
    void play(std::vector<VT::SoundEntry>&& entries) override;
    // Frames the device has taken so far.
    std::uint64_t framesWritten() const;
    // Blocks until nothing is queued or playing (tests).
    void waitUntilIdle();
    // Whether the device failed to open (the player is off).
    bool off() const;

private:
    void run();
    bool openDevice();
    void write(const std::vector<std::int16_t>& frames);

    std::string m_device;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<VT::SoundEntry> m_queue;
    std::uint64_t m_framesWritten = 0;
    std::uint64_t m_interruptions = 0; // grows with each silence; a write in progress stops when it changes
    bool m_busy = false;
    bool m_off = false;
    bool m_stopping = false;
    void* m_pcm = nullptr; // snd_pcm_t, owned by the thread
    std::thread m_thread;
};

} // namespace Halcyrune::Linux
