/*
 * Turns queued sound requests into PCM samples and feeds them to ALSA from one worker thread.
 * play() fills the queue under m_mutex and starts the thread once something is queued; run() opens
 * the device, then takes entries one by one, renders each without the lock and hands the frames to
 * write(). m_changed signals new work and finished work alike, so the worker and waitUntilIdle()
 * share it. m_pcm is used without the lock: the destructor touches it only after joining the
 * thread.
 */
#include "linux/TonePlayer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <numbers>

namespace Halcyrune::Linux {

namespace {

constexpr double sampleRate = VT::soundSampleRate;
constexpr std::uint32_t rampFrames = VT::soundSampleRate * 5 / 1000;
// Frames written at a time: a silence cuts in at most this late.
constexpr std::size_t chunkFrames = 1024;
constexpr unsigned deviceLatencyMicroseconds = 100000;

enum class Waveform : std::uint8_t { square, sine, triangle, sawtooth, noise, pulse, sample };

// -1..1 at `phase` (0..1) of one period.
double periodic(Waveform waveform, double phase, std::uint32_t& noise)
{
    switch (waveform) {
    case Waveform::square:
        return phase < 0.5 ? 1.0 : -1.0;
    case Waveform::sine:
        return std::sin(2 * std::numbers::pi * phase);
    case Waveform::triangle:
        return 1.0 - 4.0 * std::abs(phase - 0.5);
    case Waveform::sawtooth:
        return 2.0 * phase - 1.0;
    case Waveform::noise:
        noise = noise * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 0 to 2^24 - 1, which the division maps to -1 up to just
        // under 1. The state lives in the caller, so the noise runs on from frame to frame.
        return static_cast<double>(noise >> 8) / double(1u << 23) - 1.0;
    case Waveform::pulse:
        return phase < 0.25 ? 1.0 : -1.0;
    case Waveform::sample:
        break;
    }
    return 0;
}

void renderNote(const PAL::PlayTonesRequest& request, std::uint32_t frequency, std::span<std::int16_t> out)
{
    const auto waveform = static_cast<Waveform>(std::min<std::uint8_t>(request.waveform, 6));
    const double level = request.volume / 7.0 * 32767.0;
    // Returning early leaves a rest, because renderTones hands over zeroed frames. The uploaded
    // sample ignores the frequency, so 0 does not mute it.
    if (level <= 0 || (frequency == 0 && waveform != Waveform::sample))
        return;
    const std::size_t frames = out.size();
    // At most half the note, so the two ramps never overlap: a 4 ms note has 176 frames and ramps
    // of 88. A note of one frame gets ramp 0, and neither division by it below is reached.
    const std::size_t ramp = std::min<std::size_t>(rampFrames, frames / 2);
    std::uint32_t noise = 0x2545F491u;
    for (std::size_t index = 0; index < frames; ++index) {
        double value;
        if (waveform == Waveform::sample)
            value = index < request.sampleCount ? request.samples[index] / 32768.0 : 0.0;
        else
            value = periodic(waveform, std::fmod(index * frequency / sampleRate, 1.0), noise);
        double gain = 1.0;
        if (index < ramp)
            gain = static_cast<double>(index) / ramp;
        else if (frames - index <= ramp)
            gain = static_cast<double>(frames - index - 1) / ramp;
        out[index] = static_cast<std::int16_t>(std::lround(value * gain * level));
    }
}

// ALSA's own complaints would reach standard error; a machine without sound is not worth a line.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* pcmOf(void* handle) { return static_cast<snd_pcm_t*>(handle); }

} // namespace

std::vector<std::int16_t> renderTones(const PAL::PlayTonesRequest& request)
{
    const std::size_t noteFrames = std::size_t{request.durationMs} * VT::soundSampleRate / 1000;
    const int notes = std::clamp(request.noteCount, 0, PAL::PlayTonesRequest::maximumNotes);
    std::vector<std::int16_t> frames(noteFrames * static_cast<std::size_t>(notes));
    for (int note = 0; note < notes; ++note)
        renderNote(request, request.frequencies[note],
                   std::span<std::int16_t>(frames).subspan(noteFrames * static_cast<std::size_t>(note), noteFrames));
    return frames;
}

TonePlayer::TonePlayer(std::string device) : m_device(std::move(device)) {}

TonePlayer::~TonePlayer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        ++m_interruptions;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_pcm)
        snd_pcm_close(pcmOf(m_pcm));
}

TonePlayer& TonePlayer::shared()
{
    static TonePlayer player([] {
        const char* device = std::getenv("HALCYRUNE_SOUND_DEVICE");
        return std::string(device && *device ? device : "default");
    }());
    return player;
}

void TonePlayer::play(std::vector<VT::SoundEntry>&& entries)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_off || m_stopping)
            return;
        for (VT::SoundEntry& entry : entries) {
            if (entry.request.silent()) {
                m_queue.clear();
                ++m_interruptions;
                continue;
            }
            // The request points into the entry's own samples. It is set before the entry moves
            // into the queue and later out of it, so it relies on the move handing over the same
            // buffer, as a std::vector does; a copied entry would still point at the original's.
            entry.request.samples = entry.samples.empty() ? nullptr : entry.samples.data();
            entry.request.sampleCount = static_cast<std::uint32_t>(entry.samples.size());
            m_queue.push_back(std::move(entry));
        }
        if (!m_thread.joinable() && !m_queue.empty())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

std::uint64_t TonePlayer::framesWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_framesWritten;
}

bool TonePlayer::off() const
{
    std::lock_guard lock(m_mutex);
    return m_off;
}

void TonePlayer::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    // m_off ends the wait too, as no worker is left to take entries. Idle means that ALSA has
    // accepted the frames; the last of them may still be sounding.
    m_changed.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_off; });
}

bool TonePlayer::openDevice()
{
    snd_lib_error_set_handler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return false;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, VT::soundSampleRate, 1,
                           deviceLatencyMicroseconds)
        < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    m_pcm = pcm;
    return true;
}

void TonePlayer::run()
{
    // Opened without the lock, so play() can go on queuing meanwhile; if this fails, what was
    // queued is dropped below.
    const bool opened = openDevice();
    std::unique_lock lock(m_mutex);
    if (!opened) {
        m_off = true;
        m_queue.clear();
        m_changed.notify_all();
        return;
    }
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        VT::SoundEntry entry = std::move(m_queue.front());
        m_queue.pop_front();
        // Set under the same lock that took the entry, so waitUntilIdle() cannot see an empty
        // queue while this entry is still to be played.
        m_busy = true;
        lock.unlock();
        write(renderTones(entry.request));
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

// Writes the frames a chunk at a time; a silence queued meanwhile drops them and what the device holds.
void TonePlayer::write(const std::vector<std::int16_t>& frames)
{
    std::uint64_t interruptions;
    {
        std::lock_guard lock(m_mutex);
        interruptions = m_interruptions;
    }
    snd_pcm_t* pcm = pcmOf(m_pcm);
    for (std::size_t at = 0; at < frames.size();) {
        {
            std::lock_guard lock(m_mutex);
            if (m_interruptions != interruptions) {
                snd_pcm_drop(pcm);
                snd_pcm_prepare(pcm);
                return;
            }
        }
        const std::size_t count = std::min(chunkFrames, frames.size() - at);
        // May take fewer frames than asked, so `at` moves by what was taken. In mono a frame is
        // one sample, which makes `at` an index as well; 22,050 frames make 21 full chunks and one
        // of 546.
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, frames.data() + at, count);
        if (written < 0) {
            // After an underrun or a suspend the same chunk is tried again; an error that cannot
            // be recovered gives up the rest of this request, and run() goes on with the next.
            if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0)
                return;
            continue;
        }
        at += static_cast<std::size_t>(written);
        std::lock_guard lock(m_mutex);
        m_framesWritten += static_cast<std::uint64_t>(written);
    }
}

} // namespace Halcyrune::Linux
