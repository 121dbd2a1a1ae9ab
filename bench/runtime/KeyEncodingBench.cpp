/*
 * Measures the time, the allocations and the output length of encoding one key. Each run fixes one
 * mode set, then cycles through a prepared list of presses and encodes one per iteration into the
 * same buffer. The list and the modes are built before the loop, so only encoding is counted.
 */
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "runtime/KeyEncoding.h"
#include "runtime/Snapshot.h"

#include <array>
#include <vector>

using namespace Halcyrune;

// Encoding key presses as the front end does for every key: a mix of printable, cursor, function and
// keypad presses, with and without modifiers, under several mode sets. The figure is per key.

namespace {

using Keys::VirtualKey;
using Runtime::KeyPress;

KeyPress typed(char32_t base, char32_t produced, std::uint32_t modifiers)
{
    KeyPress press;
    // Letters get consecutive keys from 260, so 'c' gives 262. Anything else, such as '1', also
    // gets 260 and differs from 'a' only by its code points.
    press.key = static_cast<VirtualKey>(256 + 4 + (base >= 'a' && base <= 'z' ? base - 'a' : 0));
    press.baseCodePoint = base;
    press.codePoint = produced;
    press.modifiers = modifiers;
    // Only the low four bits count: the press below with 0x80 keeps that bit in modifiers but has
    // hasModifiers false.
    press.hasModifiers = (modifiers & 0x0F) != 0;
    press.text[0] = produced;
    // Values below 32 carry no text, so a press with the default produced value of 0 has a
    // textCount of 0.
    press.textCount = produced >= 32 ? 1 : 0;
    return press;
}

KeyPress pressed(int key, std::uint32_t modifiers, char32_t produced = 0)
{
    // Reuses typed for the text and modifier fields, then replaces the key it derived, which would
    // be 260 for a digit or 0.
    KeyPress press = typed(produced, produced, modifiers);
    press.key = static_cast<VirtualKey>(key);
    return press;
}

std::vector<KeyPress> mixedPresses()
{
    return {
        typed('a', 'a', 0),   typed('a', 'A', 1),    typed('c', 'c', 4),   typed('x', 'x', 2),
        typed('1', '!', 1),   typed(U'é', U'é', 0),  pressed(10, 0),       pressed(8, 4),
        pressed(16, 0),       pressed(20, 1),        pressed(27, 4),       pressed(5, 0),
        pressed(1, 0),        pressed(3, 1),         pressed(4, 0),        pressed(33, 0, '5'),
        pressed(2, 0),        pressed(30, 0x80, '2'),
    };
}

Runtime::ModeSnapshot modeSet(int which)
{
    Runtime::ModeSnapshot modes;
    // The base for each set; case 1 changes only the element at index 4, from 0 to 2.
    modes.modifyKeys = {0, 2, 2, 0, 0, 0, 0, 0};
    switch (which) {
    case 0: break; // defaults
    case 1:        // a full-screen program: application cursor keys and keypad, modifyOtherKeys 2
        modes.cursorKeys = 1;
        modes.applicationKeypad = 1;
        modes.modifyKeys[4] = 2;
        break;
    case 2: // the kitty keyboard protocol with every enhancement
        // 31 is 1 + 2 + 4 + 8 + 16, all five enhancement bits.
        modes.kittyFlagsPrimary = 31;
        break;
    case 3: // a VT220 keyboard
        modes.keyboardType = Keys::Keymap::KeyboardType::vt220;
        modes.applicationKeypad = 1;
        break;
    default: break;
    }
    return modes;
}

void BM_EncodeKey(benchmark::State& state)
{
    const Runtime::ModeSnapshot modes = modeSet(static_cast<int>(state.range(0)));
    const std::vector<KeyPress> presses = mixedPresses();
    std::array<char, 64> out;
    std::size_t next = 0;
    std::int64_t bytes = 0;
    // Read after the presses are built, so their vector is not charged to the keys.
    const std::uint64_t before = Bench::allocationCount();
    for (auto _ : state) {
        const Runtime::EncodedKey encoded = Runtime::encodeKey(modes, presses[next], out, nullptr);
        benchmark::DoNotOptimize(encoded);
        benchmark::DoNotOptimize(out.data());
        bytes += encoded.length;
        // Wraps from the last press to the first without a division in the timed loop.
        next = next + 1 == presses.size() ? 0 : next + 1;
    }
    // Averaged over the iterations, so 0 means that encoding a key allocated nothing.
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes_per_key"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EncodeKey)->ArgName("modes")->DenseRange(0, 3);

} // namespace
