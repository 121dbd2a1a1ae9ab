/*
 * Turns DECPS parameters into tone requests and manages the samples those requests may play. For a
 * note, playDecps builds the request, attaches a bank sample where one is named, queues a copy in
 * the terminal's PendingSound and hands the same request to the platform player if there is one.
 * An upload runs in three steps that must come in order: beginSampleUpload resets the bank's
 * SampleUpload, sampleUploadText feeds it base64 text, and dcsH_sample finishes it, stores or
 * clears a slot and replies. The bank and the queue belong to the terminal and are created on
 * first use. Slots count from 1 in the protocol and from 0 in the arrays.
 */
#include "media/Sound.h"

#include "codec/Base64.h"
#include "platform/Context.h"
#include "platform/Diagnostics.h"
#include "vt/Capabilities.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <cstdio>
#include <cstring>
#include <new>

namespace Halcyrune::VT {

namespace {

// decpsNoteFreq treats numbers above 49 as rests, so this clamp changes no pitch.
constexpr std::int32_t largestNoteNumber = 99999;

// The parameters of one DECPS group: the value that started it and the sub-parameters joined to it by ':'.
struct Group {
    // Points into the Parameters it was made from, so a group must not outlive them.
    const std::int32_t* values = nullptr;
    std::uint32_t present = 0; // bit k: sub-parameter k was given
    int size = 0;

    // A sub-parameter past the end of the group reads as 0; has() tells that apart from a 0 that
    // was really given.
    std::int32_t at(int index) const { return index < size ? values[index] : 0; }
    bool has(int index) const { return index < size && (present >> index & 1u); }
    std::int32_t limited(int index, std::int32_t largest) const { return std::clamp(at(index), 0, largest); }
};

// Splits the parameters where a value is not joined to the one before it by ':'.
int groupsOf(const Parameters& parameters, std::span<Group> groups)
{
    // For 3:1;16;5;8 this gives four groups of sizes 2, 1, 1 and 1.
    int count = 0;
    for (int index = 0; index < parameters.count; ++index) {
        const bool joined = index > 0 && parameters.subParameterFlags[index] != 0;
        if (!joined) {
            // When the span is full the rest of the list is dropped, which is what limits the
            // number of notes in requestOf.
            if (count == static_cast<int>(groups.size()))
                break;
            groups[count++] = Group{&parameters.values[index], 0, 0};
        }
        // The first parameter never counts as joined, so a group exists by the time this line is
        // reached.
        Group& group = groups[count - 1];
        if (!(parameters.omittedMask >> index & 1u))
            group.present |= 1u << group.size;
        ++group.size;
    }
    return count;
}

// Rounds down to whole milliseconds: 16 gives 500, 1 gives 31 and 255 gives 7968.
std::uint32_t durationInMs(std::int32_t thirtySeconds) { return static_cast<std::uint32_t>(thirtySeconds) * 1000u / 32u; }

PAL::PlayTonesRequest requestOf(const Parameters& parameters)
{
    constexpr int noteGroupStart = 2;
    Group groups[noteGroupStart + PAL::PlayTonesRequest::maximumNotes];
    const int groupCount = groupsOf(parameters, groups);
    // A missing group becomes an empty one, whose sub-parameters all read as 0 and as not given,
    // so the code below needs no further checks.
    const Group voice = groupCount > 0 ? groups[0] : Group{};
    const Group duration = groupCount > 1 ? groups[1] : Group{};

    PAL::PlayTonesRequest request;
    request.volume = static_cast<std::uint8_t>(voice.limited(0, 7));
    request.voiceParameter1 = static_cast<std::uint8_t>(voice.limited(1, 8));
    request.waveform = static_cast<std::uint8_t>(voice.limited(2, 6));
    request.voiceParameter3 = static_cast<std::uint8_t>(voice.limited(3, 48));
    // An omitted value becomes 65535, outside the 0-5000 range, so that it stays distinct from an
    // explicit 0.
    request.voiceParameter4 = voice.has(4) ? static_cast<std::uint16_t>(voice.limited(4, 5000)) : 65535;
    request.voiceParameter5 = static_cast<std::uint16_t>(voice.limited(5, 5000));
    // The default applies just to an omitted value; an explicit 0 stays 0.
    request.voiceParameter6 = voice.has(6) ? static_cast<std::uint8_t>(voice.limited(6, 7)) : 7;
    request.voiceParameter7 = voice.has(7) ? static_cast<std::uint16_t>(voice.limited(7, 5000)) : 65535;
    request.voiceParameter8 = static_cast<std::uint16_t>(voice.limited(8, 20000));
    request.voiceParameter9 = static_cast<std::uint16_t>(voice.limited(9, 20000));
    request.voiceParameter10 = static_cast<std::uint8_t>(voice.limited(10, 7));
    request.voiceParameter11 = voice.has(11) ? static_cast<std::uint8_t>(voice.limited(11, 64)) : 32;

    const std::int32_t length = duration.limited(0, 255);
    request.durationMs = durationInMs(length);
    // Capped at the note's own length: with a duration of 16 and a sub-parameter of 32, both come
    // out as 500 ms.
    request.durationParameter1Ms = durationInMs(std::min(duration.limited(1, 255), length));
    request.durationParameter2 = static_cast<std::uint8_t>(duration.limited(2, 255));
    request.durationParameter3 = static_cast<std::uint8_t>(duration.limited(3, 255));

    for (int index = noteGroupStart; index < groupCount; ++index) {
        const Group& note = groups[index];
        // Stays below maximumNotes, because the groups array has room for exactly that many notes
        // after the first two groups.
        const int slot = request.noteCount++;
        const std::int32_t number = note.limited(0, largestNoteNumber);
        request.frequencies[slot] = decpsNoteFreq(number);
        request.noteParameter1[slot] = static_cast<std::uint8_t>(note.limited(1, 7));
        request.noteParameter2[slot] = static_cast<std::uint8_t>(note.limited(2, 15));
        request.noteParameter3[slot] = static_cast<std::uint8_t>(note.limited(3, 255));
        // With waveform 6 the first note numbered 1 to 25 also names the sample slot; later notes
        // leave that choice alone.
        if (request.waveform == 6 && request.sampleSlot == 0 && number >= 1 && number <= SampleBank::slotCount)
            request.sampleSlot = static_cast<std::uint8_t>(number);
    }
    return request;
}

// Handed to ReleasedBy in ensureBank, so it has to match the plain new used there.
void freeBank(SampleBank* bank) { delete bank; }
void freePendingSound(PendingSound* queue) { delete queue; }

SampleBank& ensureBank(Terminal& terminal)
{
    if (!terminal.sampleBank)
        terminal.sampleBank = OwnedBy<SampleBank>(new SampleBank, ReleasedBy<SampleBank>{&freeBank});
    return *terminal.sampleBank;
}

// What the upload's header asks: nothing to do for a slot above 25 or a second parameter.
bool uploadIgnored(const Parameters& parameters)
{
    return parameters.valueOr(0, 0) > SampleBank::slotCount || parameters.valueOr(1, 0) != 0;
}

// A terminal with a capability policy is judged by that policy; without one, its origin decides.
bool uploadAllowed(const Terminal& terminal)
{
    if (terminal.capabilityPolicy.get())
        return decideCapability(terminal, Capability::playSound) == CapabilityDecision::allow;
    return terminal.capabilityOrigin == static_cast<std::uint8_t>(CapabilityOrigin::trusted);
}

// Returns an index from 0, or -1 when no filled slot has the id, so callers add 1 to get a slot
// number or 0.
int firstSlotHolding(const SampleBank& bank, std::uint16_t id)
{
    for (int index = 0; index < SampleBank::slotCount; ++index)
        if (bank.ids[index] == id && !bank.samples[index].empty())
            return index;
    return -1;
}

// The slot (1-25) an upload with data goes to; 0 when the bank is full.
int chooseSlot(const SampleBank& bank, int slot, std::uint16_t id)
{
    // A slot named by the program wins even if it is occupied; its old sample is then replaced.
    if (slot != 0)
        return slot;
    // An upload that gives just an id reuses the slot already holding that id, before any empty
    // slot is considered.
    if (id != 0)
        if (const int held = firstSlotHolding(bank, id); held >= 0)
            return held + 1;
    for (int index = 0; index < SampleBank::slotCount; ++index)
        if (bank.samples[index].empty())
            return index + 1;
    return 0;
}

// The upload without data: clears a slot, or with slot 0 the first one holding the id. The slot cleared, or 0.
int clearUploaded(SampleBank& bank, int slot, std::uint16_t id)
{
    // An id that is not found gives -1 + 1 = 0, which means that nothing is cleared.
    if (slot == 0)
        slot = id != 0 ? firstSlotHolding(bank, id) + 1 : 0;
    if (slot != 0)
        bank.clear(slot - 1);
    return slot;
}

int storeUploaded(SampleBank& bank, int slot, std::uint16_t id, std::vector<std::int16_t>&& samples)
{
    slot = chooseSlot(bank, slot, id);
    if (slot == 0)
        return 0;
    // Keeps each nonzero id in one slot at most. If id 7 sits in slot 3 and is uploaded again to
    // slot 5, slot 3 is cleared first, and the change counter grows by 2 in all.
    if (id != 0)
        for (int index = 0; index < SampleBank::slotCount; ++index)
            if (index != slot - 1 && bank.ids[index] == id)
                bank.clear(index);
    bank.samples[slot - 1] = std::move(samples);
    bank.ids[slot - 1] = id;
    ++bank.changeCounter;
    return slot;
}

// A terminal that has no queue yet does not get one just to record silence; the default request
// goes to the platform player either way.
void silenceAfterReset(Terminal& terminal)
{
    if (terminal.pendingSound)
        terminal.pendingSound->noteReset();
    if (auto play = PAL::playTones())
        play(PAL::PlayTonesRequest{});
}

std::uint32_t soundSampleSlots(Terminal& terminal)
{
    if (!terminal.sampleBank)
        return 0;
    std::uint32_t slots = 0;
    // Bit 0 stands for slot 1 and bit 24 for slot 25, so the mask fits in 32 bits.
    for (int index = 0; index < SampleBank::slotCount; ++index)
        if (!terminal.sampleBank->samples[index].empty())
            slots |= 1u << index;
    return slots;
}

std::int32_t soundSampleSlotOf(Terminal& terminal, std::uint16_t id)
{
    return terminal.sampleBank ? firstSlotHolding(*terminal.sampleBank, id) : -1;
}

} // namespace

// Starting from a fresh object drops the carry, counters and WAV state of an upload that was never
// finished, so the two assignments must follow it.
void SampleUpload::begin(std::uint64_t longestText)
{
    *this = SampleUpload{};
    active = true;
    textLimit = longestText;
}

void SampleUpload::feed(std::span<const std::uint8_t> bytes)
{
    // Text is dropped when no upload was begun, as after a header that uploadIgnored turned down.
    if (!active || failed)
        return;
    // Counted before anything is decoded, since empty() relies on it to tell an upload without
    // data from one with bad data.
    textLength += bytes.size();
    if (textLength > textLimit) {
        failed = true;
        return;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Whole groups of four go to the decoder; up to three characters wait for the next piece.
    if (carryLength > 0) {
        // With three characters waiting and six arriving, one completes the group; of the other
        // five, four are decoded below and one waits.
        const std::size_t taken = std::min(text.size(), sizeof carry - carryLength);
        std::memcpy(carry + carryLength, text.data(), taken);
        carryLength += taken;
        text.remove_prefix(taken);
        if (carryLength < sizeof carry)
            return;
        decode(std::string_view(carry, sizeof carry));
        carryLength = 0;
    }
    // 4096 characters decode to at most 3072 bytes, the size of the buffer in decode(), so the two
    // numbers must change together.
    constexpr std::size_t piece = 4096;
    while (text.size() >= sizeof carry) {
        // Rounds down to whole groups: of 10 characters, 8 are decoded now and 2 go to the carry.
        const std::size_t length = std::min(piece, text.size() / sizeof carry * sizeof carry);
        decode(text.substr(0, length));
        if (failed)
            return;
        text.remove_prefix(length);
    }
    // Fewer than four characters are left here, so they fit in the carry.
    std::memcpy(carry, text.data(), text.size());
    carryLength = text.size();
}

void SampleUpload::decode(std::string_view text)
{
    // Padding ends base64 text, so any group that follows it refuses the upload.
    if (padded) {
        failed = true;
        return;
    }
    std::uint8_t bytes[3072];
    const auto decoded = Codec::base64Decode(text, bytes);
    if (!decoded) {
        failed = true;
        return;
    }
    // Callers pass at least one character, which back() requires.
    padded = text.back() == '=';
    decodedLength += decoded->size();
    wav.feed(*decoded);
    failed = wav.failed();
}

bool SampleUpload::finish(std::vector<std::int16_t>& samples)
{
    active = false;
    // The one to three characters still waiting are decoded as a final group without padding.
    if (carryLength > 0 && !failed)
        decode(std::string_view(carry, carryLength));
    carryLength = 0;
    // Text that decodes to no bytes is refused, and samples is then not passed on to the WAV
    // reader.
    const bool taken = !failed && decodedLength > 0 && wav.finish(samples);
    wav = WavStream{};
    return taken;
}

void SampleBank::clear(int index)
{
    samples[index] = {};
    ids[index] = 0;
    ++changeCounter;
}

PendingSound::PushResult PendingSound::push(const PAL::PlayTonesRequest& request, std::uint32_t bankCounter)
{
    // Samples are accepted just for waveform 6, with a pointer, and up to ten seconds long.
    if (request.sampleCount > longestSample
        || (request.sampleCount != 0 && (request.samples == nullptr || request.waveform != 6)))
        return PushResult::badRequest;
    const std::uint64_t bytes = std::uint64_t{request.sampleCount} * 2;
    // A pending silence will take an entry of its own, so it is counted here: with 31 entries and
    // a silence waiting, the push is refused. The byte limit holds four full samples of 882,000
    // bytes, not five.
    if (count + (silencePending ? 1 : 0) >= capacity || bytesHeld + bytes > byteLimit)
        return PushResult::queueFull;
    // The copy is made before the queue is touched, so running out of memory leaves the queue
    // unchanged. It is needed because the bank may replace or clear the slot before the entry is
    // taken.
    std::vector<std::int16_t> copy;
    try {
        copy.assign(request.samples, request.samples + request.sampleCount);
    } catch (const std::bad_alloc&) {
        return PushResult::outOfMemory;
    }
    // The silence goes in ahead of the new request, so that a player stops the old sound before
    // starting this one.
    if (silencePending) {
        entries[(head + count) % capacity] = SoundEntry{};
        ++count;
        silencePending = false;
    }
    // The entries form a ring: with head 30 and count 5, the next one goes to index 3.
    SoundEntry& entry = entries[(head + count) % capacity];
    entry.request = request;
    entry.bankCounter = request.waveform == 6 ? bankCounter : 0;
    entry.samples = std::move(copy);
    // Redirects the request from the caller's samples to the entry's own. Moving the entry later
    // keeps the pointer good, because a moved vector keeps its buffer.
    entry.request.samples = entry.samples.empty() ? nullptr : entry.samples.data();
    bytesHeld += bytes;
    ++count;
    return PushResult::stored;
}

std::vector<SoundEntry> PendingSound::take()
{
    std::vector<SoundEntry> taken;
    taken.reserve(static_cast<std::size_t>(count) + (silencePending ? 1 : 0));
    // Head advances as count falls, so the oldest entry leaves first, and a blank one replaces it
    // in the ring.
    for (; count > 0; --count, head = (head + 1) % capacity)
        taken.push_back(std::exchange(entries[head], SoundEntry{}));
    if (std::exchange(silencePending, false))
        taken.emplace_back();
    head = 0;
    bytesHeld = 0;
    return taken;
}

void PendingSound::noteReset()
{
    // Kept as a flag, not as an entry, so a full queue cannot turn it away and repeated resets add
    // up to one silence.
    if (count == 0 || !entries[(head + count - 1) % capacity].request.silent())
        silencePending = true;
}

std::uint32_t decpsNoteFreq(std::int32_t note)
{
    if (note < 1 || note > 49)
        return 0;
    // Note 1 gives 440 * 2^(3/12), about 523; note 10 gives exactly 880; note 49 gives about 8372.
    return static_cast<std::uint32_t>(std::lround(440.0 * std::exp2((note + 2) / 12.0)));
}

PendingSound& ensurePendingSound(Terminal& terminal)
{
    if (!terminal.pendingSound)
        terminal.pendingSound =
            OwnedBy<PendingSound>(new PendingSound, ReleasedBy<PendingSound>{&freePendingSound});
    return *terminal.pendingSound;
}

void playDecps(Terminal& terminal)
{
    PAL::PlayTonesRequest request = requestOf(terminal.parser.csiParameters);
    // Volume without notes does nothing, whereas volume 0 without notes goes on as a request for
    // silence.
    if (request.volume > 0 && request.noteCount == 0)
        return;
    const SampleBank* bank = terminal.sampleBank.get();
    if (request.waveform == 6 && bank && request.sampleSlot >= 1) {
        // An empty slot leaves the request without samples, but it is still queued and played.
        const std::vector<std::int16_t>& sample = bank->samples[request.sampleSlot - 1];
        if (!sample.empty()) {
            // Points straight into the bank, so it holds just until the bank changes; push() makes
            // its own copy for later.
            request.samples = sample.data();
            request.sampleCount = static_cast<std::uint32_t>(sample.size());
        }
    }
    // Volume 0 skips the permission check, so a program that may not play sound can still silence
    // it.
    if (request.volume > 0 && decideCapability(terminal, Capability::playSound) != CapabilityDecision::allow)
        return;
    const PendingSound::PushResult result = ensurePendingSound(terminal).push(request, bank ? bank->changeCounter : 0);
    // A refused push is logged, and the platform player still receives the request.
    if (result != PendingSound::PushResult::stored)
        Diagnostics::diagLog(terminal, "sound-queue-refused", static_cast<std::uint32_t>(result));
    if (auto play = PAL::playTones())
        play(request);
}

void beginSampleUpload(Terminal& terminal)
{
    if (!uploadIgnored(terminal.parser.dcsParameters))
        ensureBank(terminal).upload.begin();
}

void sampleUploadText(Terminal& terminal, std::span<const std::uint8_t> text)
{
    if (terminal.sampleBank)
        terminal.sampleBank->upload.feed(text);
}

void dcsH_sample(Terminal& terminal)
{
    const Parameters& parameters = terminal.parser.dcsParameters;
    const std::int32_t slot = parameters.valueOr(0, 0);
    const auto id = static_cast<std::uint16_t>(parameters.valueOr(2, 0));
    if (uploadIgnored(parameters))
        return;
    // No reply goes out when the program named the slot itself and gave no id.
    const bool replyDue = slot == 0 || id != 0;
    const auto reply = [&](int answered) {
        if (replyDue)
            sampleAcknowledge(terminal, answered, id);
    };
    SampleBank& bank = ensureBank(terminal);
    SampleUpload& upload = bank.upload;
    std::vector<std::int16_t> samples;
    const bool streamed = upload.active;
    const bool empty = upload.empty();
    // Comes before the permission check, so that a refused upload is also ended and its WAV state
    // let go.
    const bool decoded = streamed && upload.finish(samples);
    if (!uploadAllowed(terminal) || !streamed)
        return reply(0);
    // An upload without any text is a request to clear, not a failed one.
    if (empty)
        return reply(clearUploaded(bank, slot, id));
    if (!decoded)
        return reply(0);
    reply(storeUploaded(bank, slot, id, std::move(samples)));
}

void sampleAcknowledge(Terminal& terminal, int slot, std::uint16_t id)
{
    char text[96];
    const int length = std::snprintf(text, sizeof text, "\x1bP%d;0;%u+s\x1b\\", slot, static_cast<unsigned>(id));
    // snprintf returns the length it needed, so a value of 96 or more means the text was cut, and
    // nothing is sent.
    if (length <= 0 || length >= static_cast<int>(sizeof text))
        return;
    respond(terminal, Capability::reportExtensionStatus, std::span<const char>(text, static_cast<std::size_t>(length)));
}

// The reset and slot query functions have internal linkage, so other source files reach them
// through this table alone.
void installSoundServices(Services& services)
{
    services.playSound = playDecps;
    services.beginSampleUpload = beginSampleUpload;
    services.sampleUploadText = sampleUploadText;
    services.uploadSample = dcsH_sample;
    services.silenceAfterReset = silenceAfterReset;
    services.soundSampleSlots = soundSampleSlots;
    services.soundSampleSlotOf = soundSampleSlotOf;
}

} // namespace Halcyrune::VT
