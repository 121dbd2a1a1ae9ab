// WAV files as the sample bank holds them: mono, 44,100 Hz, signed 16 bits, at most ten seconds.
#include "media/Sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

namespace Halcyrune::VT {

namespace {

constexpr std::uint16_t integerPCM = 1;
constexpr std::uint16_t floatPCM = 3;
constexpr std::uint16_t extensible = 0xFFFE;

std::uint16_t u16At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8
        | static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool tagIs(std::span<const std::uint8_t> bytes, std::size_t at, const char* tag)
{
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

bool acceptable(const Format& format)
{
    if (format.rate < 1000 || format.rate > 384000 || format.channels < 1 || format.channels > 8)
        return false;
    if (format.tag == floatPCM)
        return format.bits == 32;
    return format.tag == integerPCM
        && (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
}

// One channel's sample at `at`, scaled to -1..1.
double channelValue(const Format& format, const std::uint8_t* at)
{
    switch (format.bits) {
    case 8:
        return (at[0] - 128) / 128.0;
    case 16:
        return static_cast<std::int16_t>(at[0] | at[1] << 8) / 32768.0;
    case 24: {
        std::int32_t value = at[0] | at[1] << 8 | at[2] << 16;
        if (value & 0x800000)
            value -= 0x1000000;
        return value / 8388608.0;
    }
    default: {
        const std::uint32_t word = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8
            | static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        if (format.tag == floatPCM) {
            float value;
            std::memcpy(&value, &word, sizeof value);
            return std::isfinite(value) ? value : 0.0;
        }
        return static_cast<std::int32_t>(word) / 2147483648.0;
    }
    }
}

// The mean of a frame's channels, clamped to -1..1.
double frameValue(const Format& format, std::span<const std::uint8_t> data, std::size_t frame)
{
    const std::size_t sampleBytes = format.bits / 8u;
    const std::uint8_t* at = data.data() + frame * sampleBytes * format.channels;
    double sum = 0;
    for (int channel = 0; channel < format.channels; ++channel, at += sampleBytes)
        sum += channelValue(format, at);
    return std::clamp(sum / format.channels, -1.0, 1.0);
}

} // namespace

bool decodeWav(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out)
{
    if (bytes.size() < 20 || !tagIs(bytes, 0, "RIFF") || !tagIs(bytes, 8, "WAVE"))
        return false;
    std::optional<Format> format;
    std::span<const std::uint8_t> data;
    bool haveData = false;
    for (std::size_t at = 12; bytes.size() - at >= 8;) {
        const std::uint32_t size = u32At(bytes, at + 4);
        const std::size_t body = at + 8;
        if (size > bytes.size() - body)
            return false;
        if (tagIs(bytes, at, "fmt ") && size >= 16) {
            Format read;
            read.tag = u16At(bytes, body);
            read.channels = u16At(bytes, body + 2);
            read.rate = u32At(bytes, body + 4);
            read.bits = u16At(bytes, body + 14);
            if (size >= 40 && read.tag == extensible)
                read.tag = u16At(bytes, body + 24);
            if (!acceptable(read))
                return false;
            format = read;
        } else if (tagIs(bytes, at, "data")) {
            data = bytes.subspan(body, size);
            haveData = true;
        }
        const std::size_t next = body + size + (size & 1u);
        if (next > bytes.size())
            break;
        at = next;
    }
    if (!format || !haveData)
        return false;
    const std::size_t frameBytes = std::size_t{format->channels} * (format->bits / 8u);
    const std::size_t frames = data.size() / frameBytes;
    // A data chunk without one whole frame holds no sound; reading one would pass its end.
    if (frames == 0)
        return false;

    const double step = format->rate / static_cast<double>(soundSampleRate);
    const auto length = static_cast<std::size_t>(
        std::clamp<long long>(std::llround(frames / step), 1, PendingSound::longestSample));
    std::vector<std::int16_t> samples;
    try {
        samples.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t index = 0; index < length; ++index) {
        const double position = index * step;
        const std::size_t frame = std::min(static_cast<std::size_t>(position), frames - 1);
        const double fraction = position - static_cast<double>(frame);
        double value = frameValue(*format, data, frame);
        if (frame + 1 < frames)
            value = value * (1 - fraction) + frameValue(*format, data, frame + 1) * fraction;
        samples[index] = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
    }
    out = std::move(samples);
    return true;
}

} // namespace Halcyrune::VT
