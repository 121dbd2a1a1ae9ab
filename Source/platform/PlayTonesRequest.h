#pragma once
// One DECPS request as the terminal hands it to whatever plays sound: the notes, their length and the
// voice that shapes them. A request with volume 0 and no notes asks for silence.
#include <cstdint>

namespace Halcyrune::PAL {

struct PlayTonesRequest {
    static constexpr int maximumNotes = 16;

    std::uint8_t volume = 0;           // 0-7
    std::uint8_t waveform = 0;         // 0-6; 6 plays the uploaded sample of sampleSlot
    std::uint8_t voiceParameter1 = 0;  // 0-8
    std::uint16_t voiceParameter4 = 65535; // 0-5,000; 65,535 when absent
    std::uint16_t voiceParameter7 = 65535; // 0-5,000; 65,535 when absent
    std::uint8_t voiceParameter3 = 0;  // 0-48
    std::uint32_t durationMs = 0;      // of each note
    std::uint32_t durationParameter1Ms = 0;
    std::uint32_t frequencies[maximumNotes] = {}; // Hz; 0 is a rest
    std::uint8_t noteParameter1[maximumNotes] = {}; // 0-7
    std::uint8_t noteParameter2[maximumNotes] = {}; // 0-15
    std::uint8_t noteParameter3[maximumNotes] = {}; // 0-255
    std::int32_t noteCount = 0;        // 0-16
    std::uint16_t voiceParameter5 = 0; // 0-5,000
    std::uint8_t voiceParameter6 = 7;  // 0-7
    std::uint8_t voiceParameter10 = 0; // 0-7
    std::uint8_t durationParameter2 = 0;
    std::uint16_t voiceParameter8 = 0; // 0-20,000
    std::uint16_t voiceParameter9 = 0; // 0-20,000
    std::uint8_t sampleSlot = 0;       // 1-25, 0 none
    std::uint8_t voiceParameter11 = 32; // 0-64
    std::uint8_t durationParameter3 = 0;
    // Signed 16-bit mono samples at 44,100 Hz (not owned); null when none.
    const std::int16_t* samples = nullptr;
    std::uint32_t sampleCount = 0;

    bool silent() const { return volume == 0 && noteCount == 0; }
};

} // namespace Halcyrune::PAL
