// WAV files as the sample bank holds them: mono, 44,100 Hz, signed 16 bits, at most ten seconds.
#include "media/Sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Halcyrune::VT {

namespace {

constexpr std::uint16_t integerPCM = 1;
constexpr std::uint16_t floatPCM = 3;
constexpr std::uint16_t extensible = 0xFFFE;

// WAV numbers are little-endian: the bytes 0x44 0xAC read as 0xAC44, which is 44100.
std::uint16_t u16At(const std::uint8_t* bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Each byte is widened to unsigned before its shift, because shifting a promoted int left by 24
// could run into the sign bit.
std::uint32_t u32At(const std::uint8_t* bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8
        | static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool tagIs(const std::uint8_t* bytes, std::size_t at, const char* tag)
{
    return std::memcmp(bytes + at, tag, 4) == 0;
}

// The later arithmetic rests on these limits: bits / 8 is at least 1, a frame is between 1 and 8 x
// 4 = 32 bytes, and the rate is not zero, so neither the frame size nor the resampling step can
// become a zero divisor.
bool acceptable(const WavStream::Format& format)
{
    if (format.rate < 1000 || format.rate > 384000 || format.channels < 1 || format.channels > 8)
        return false;
    if (format.tag == floatPCM)
        return format.bits == 32;
    return format.tag == integerPCM
        && (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
}

// One channel's sample at `at`, scaled to -1..1.
double channelValue(const WavStream::Format& format, const std::uint8_t* at)
{
    switch (format.bits) {
    case 8:
        // Eight-bit samples are unsigned with silence at 128, so 0 gives -1.0 and 255 gives about
        // 0.992.
        return (at[0] - 128) / 128.0;
    case 16:
        return static_cast<std::int16_t>(at[0] | at[1] << 8) / 32768.0;
    case 24: {
        std::int32_t value = at[0] | at[1] << 8 | at[2] << 16;
        // Sign extension by hand: 0xFFFFFF is 16777215, and taking away 16777216 leaves -1.
        if (value & 0x800000)
            value -= 0x1000000;
        return value / 8388608.0;
    }
    // Only 32-bit samples arrive here, since acceptable() lets no other width through; the tag
    // then tells float from integer.
    default: {
        const std::uint32_t word = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8
            | static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        if (format.tag == floatPCM) {
            float value;
            std::memcpy(&value, &word, sizeof value);
            // An infinity or NaN counts as silence, because a NaN would pass through the mean and
            // the clamp and has no meaningful rounding to an integer.
            return std::isfinite(value) ? value : 0.0;
        }
        return static_cast<std::int32_t>(word) / 2147483648.0;
    }
    }
}

// The mean of a frame's channels, clamped to -1..1.
double frameValue(const WavStream::Format& format, const std::uint8_t* at)
{
    const std::size_t sampleBytes = format.bits / 8u;
    double sum = 0;
    for (int channel = 0; channel < format.channels; ++channel, at += sampleBytes)
        sum += channelValue(format, at);
    // Float samples may lie outside -1..1, so the mean is clamped as well.
    return std::clamp(sum / format.channels, -1.0, 1.0);
}

std::int16_t sampleOf(double value)
{
    // Scaling by 32767 keeps both ends in range: 1.0 gives 32767 and -1.0 gives -32767.
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
}

} // namespace

// Takes the file in pieces of any size, as all progress is kept in members. Each pass lets the
// current stage use up some bytes and drops them from the front. Once m_failed is set, further
// input is ignored.
void WavStream::feed(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty() && !m_failed) {
        std::size_t used = 0;
        switch (m_stage) {
        case Stage::header:
            used = collect(bytes, m_header, sizeof m_header);
            if (m_collected == sizeof m_header) {
                if (!tagIs(m_header, 0, "RIFF") || !tagIs(m_header, 8, "WAVE"))
                    m_failed = true;
                m_stage = Stage::chunkHeader;
                // The file header and the chunk headers share m_header and m_collected, so the
                // count starts again for the next one.
                m_collected = 0;
            }
            break;
        case Stage::chunkHeader:
            used = collect(bytes, m_header, chunkHeaderBytes);
            if (m_collected == chunkHeaderBytes)
                beginChunk();
            break;
        case Stage::chunkBody:
            // Bytes beyond the chunk stay in the input for the next stage. m_remaining is above
            // zero here because beginChunk() ends an empty chunk at once; otherwise this pass
            // would use nothing and the loop would not end.
            used = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), m_remaining));
            chunkBody(bytes.first(used));
            m_remaining -= used;
            if (m_remaining == 0)
                endChunk();
            break;
        case Stage::padding:
            used = 1;
            m_stage = Stage::chunkHeader;
            break;
        }
        m_received += used;
        bytes = bytes.subspan(used);
    }
}

// Fills an area across several calls, with m_collected counting what is already there. Once the
// area is full it copies nothing more, so a format chunk longer than m_formatBody keeps its first
// bytes and the rest is passed over.
std::size_t WavStream::collect(std::span<const std::uint8_t> bytes, std::uint8_t* area, std::size_t size)
{
    const std::size_t used = std::min(bytes.size(), size - m_collected);
    std::memcpy(area + m_collected, bytes.data(), used);
    m_collected += used;
    return used;
}

void WavStream::beginChunk()
{
    m_collected = 0;
    m_chunkSize = u32At(m_header, 4);
    m_remaining = m_chunkSize;
    // A format chunk under 16 bytes is skipped like an unknown one, as readFormat() reads up to
    // byte 15.
    if (tagIs(m_header, 0, "fmt ") && m_chunkSize >= 16)
        m_chunk = Chunk::format;
    else if (tagIs(m_header, 0, "data"))
        m_chunk = Chunk::data;
    else
        m_chunk = Chunk::other;
    if (m_chunk == Chunk::data)
        beginData();
    // The stage is set before the test for an empty chunk, because endChunk() replaces it with the
    // stage that follows.
    m_stage = Stage::chunkBody;
    if (m_remaining == 0)
        endChunk();
}

void WavStream::chunkBody(std::span<const std::uint8_t> bytes)
{
    if (m_chunk == Chunk::format) {
        collect(bytes, m_formatBody, sizeof m_formatBody);
    } else if (m_chunk == Chunk::data) {
        dataBytes(bytes);
    }
}

void WavStream::endChunk()
{
    if (m_chunk == Chunk::format)
        readFormat();
    m_collected = 0;
    // A chunk of odd size is followed by one filler byte: size 5 goes to padding, size 16 straight
    // to the next chunk header.
    m_stage = (m_chunkSize & 1u) ? Stage::padding : Stage::chunkHeader;
}

void WavStream::readFormat()
{
    Format read;
    read.tag = u16At(m_formatBody, 0);
    read.channels = u16At(m_formatBody, 2);
    read.rate = u32At(m_formatBody, 4);
    read.bits = u16At(m_formatBody, 14);
    // The extensible form keeps its real tag at byte 24. A shorter chunk keeps the extensible tag,
    // which acceptable() refuses.
    if (m_chunkSize >= 40 && read.tag == extensible)
        read.tag = u16At(m_formatBody, 24);
    if (!acceptable(read)) {
        m_failed = true;
        return;
    }
    // Data already decoded under another format cannot be decoded again: it is gone.
    if (m_haveData && !m_dataWaitsForFormat && m_format && !(*m_format == read)) {
        m_failed = true;
        return;
    }
    m_format = read;
    if (m_haveData && m_dataWaitsForFormat)
        replayWaitingData();
}

// A later data chunk starts afresh and replaces the samples of an earlier one. With no format
// known yet, its bytes are held until one arrives.
void WavStream::beginData()
{
    m_haveData = true;
    m_dataSize = m_chunkSize;
    m_waiting.clear();
    m_waitingLost = false;
    m_dataWaitsForFormat = !m_format;
    if (m_format)
        startDecoding();
}

void WavStream::replayWaitingData()
{
    m_dataWaitsForFormat = false;
    // The format chunk came after the data chunk had ended, so these are all of its bytes. Moving
    // them to a local frees them on return.
    std::vector<std::uint8_t> waiting = std::move(m_waiting);
    m_waiting = {};
    if (m_waitingLost) {
        m_failed = true;
        return;
    }
    startDecoding();
    decodeFrames(waiting);
}

void WavStream::dataBytes(std::span<const std::uint8_t> bytes)
{
    if (!m_dataWaitsForFormat) {
        decodeFrames(bytes);
        return;
    }
    // Data that outgrows the limit is given up whole, not cut short; a format arriving later then
    // fails the file.
    if (m_waitingLost || m_waiting.size() + bytes.size() > longestDataBeforeFormat) {
        m_waitingLost = true;
        return;
    }
    m_waiting.insert(m_waiting.end(), bytes.begin(), bytes.end());
}

// Needs m_format and m_dataSize. For 88,200 bytes of 16-bit stereo at 22,050 Hz: 4 bytes a frame,
// 22,050 frames, a step of 0.5 and 44,100 output samples. The lower limit of 1 keeps a very short
// sound from rounding to nothing.
void WavStream::startDecoding()
{
    m_frameBytes = std::size_t{m_format->channels} * (m_format->bits / 8u);
    m_frames = m_dataSize / m_frameBytes;
    m_step = m_format->rate / static_cast<double>(soundSampleRate);
    m_length = m_frames == 0 ? 0
                             : static_cast<std::size_t>(std::clamp<long long>(
                                   std::llround(static_cast<double>(m_frames) / m_step), 1, PendingSound::longestSample));
    m_samples.clear();
    m_samples.reserve(m_length);
    m_frameFill = 0;
    m_framesDone = 0;
    m_previous = 0;
}

void WavStream::decodeFrames(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        // A frame may be split between two calls; its first part waits in m_frame.
        const std::size_t used = std::min(bytes.size(), m_frameBytes - m_frameFill);
        std::memcpy(m_frame + m_frameFill, bytes.data(), used);
        m_frameFill += used;
        bytes = bytes.subspan(used);
        if (m_frameFill < m_frameBytes)
            return;
        m_frameFill = 0;
        if (m_framesDone < m_frames && m_samples.size() < m_length)
            frameDone(frameValue(*m_format, m_frame));
        ++m_framesDone;
    }
}

// Output i lies at frame position i x step: between frames k and k + 1 it mixes them, at or past the
// last frame it is the last frame.
void WavStream::frameDone(double value)
{
    const std::uint64_t frame = m_framesDone;
    const auto frameOf = [&](std::size_t index) {
        return std::min(static_cast<std::uint64_t>(static_cast<double>(index) * m_step), m_frames - 1);
    };
    // Outputs between two frames can be mixed only when the second arrives. With a step of 0.5,
    // frame 1 yields output 0 at position 0 and output 1 halfway between the frames; with a step
    // of 2, every other frame yields none.
    if (frame > 0)
        while (m_samples.size() < m_length && frameOf(m_samples.size()) == frame - 1) {
            const double position = static_cast<double>(m_samples.size()) * m_step;
            const double fraction = position - static_cast<double>(frame - 1);
            m_samples.push_back(sampleOf(m_previous * (1 - fraction) + value * fraction));
        }
    // The last frame fills whatever is left, which brings the count to exactly m_length and also
    // serves a file of a single frame.
    if (frame + 1 == m_frames)
        while (m_samples.size() < m_length)
            m_samples.push_back(sampleOf(value));
    m_previous = value;
}

bool WavStream::finish(std::vector<std::int16_t>& out)
{
    // Twenty bytes are the 12-byte file header and one 8-byte chunk header. Ending inside a chunk
    // body means the file was cut off, whereas a missing filler byte at the end is accepted. On
    // failure `out` is left as it was.
    const bool whole = !m_failed && m_received >= 20 && m_stage != Stage::header && m_stage != Stage::chunkBody;
    if (!whole || !m_format || !m_haveData || m_dataWaitsForFormat || m_frames == 0 || m_samples.size() != m_length)
        return false;
    out = std::move(m_samples);
    m_samples = {};
    return true;
}

bool decodeWav(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out)
{
    WavStream stream;
    stream.feed(bytes);
    return stream.finish(out);
}

} // namespace Halcyrune::VT
