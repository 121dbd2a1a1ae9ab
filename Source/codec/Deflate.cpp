/*
 * Writes zlib streams made of a single deflate block that uses the fixed Huffman codes.
 * StreamCompressor opens the block when constructed, add and addZeros append literals and matches
 * through one BitWriter while keeping a running Adler-32, and finish closes the block and wraps it
 * in header and checksum. Matches are found through hash chains held per thread, and each add
 * searches only its own bytes. Nothing may be added after finish, because the block's end code is
 * already written by then.
 */
#include "codec/DeflateDetail.h"
#include "codec/Zlib.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Halcyrune::Codec::Zlib {

// The smallest length of each length code; extra bits carry the offset from it. Entry i belongs to
// symbol 257 + i.
const std::array<std::uint16_t, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::array<std::uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::array<std::uint16_t, 30> distanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,
                                                    33,   49,   65,   97,   129,  193,   257,   385,   513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
const std::array<std::uint8_t, 30> distanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

namespace DeflateDetail {

namespace {

constexpr std::array<std::uint8_t, 256> makeReversedBytes()
{
    std::array<std::uint8_t, 256> table {};
    for (int i = 0; i < 256; ++i) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            reversed |= ((i >> bit) & 1) << (7 - bit);
        table[i] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}

constexpr int maximumMatch = 258;
constexpr int minimumMatch = 3;
// Caps the chain walk at one position, giving up a possibly longer match for bounded time on
// repetitive input.
constexpr int maximumCandidates = 256;
// Matches longer than this hash only their ends.
constexpr int longMatch = 32;
// Positions are 32-bit; bytes past this point (inputs over 2 GiB) are written as literals.
constexpr std::int64_t lastMatchPosition = 0x7FFFFFFF - 2 * maximumMatch;

// Hands out the calling thread's tables under a new generation, which makes all older head entries
// stale without touching them. When the counter wraps to 0, old tags could match again, so they
// are cleared and counting restarts at 1.
MatchState& threadMatchState()
{
    thread_local MatchState state;
    if (state.head.empty()) {
        state.head.assign(windowSize, -1);
        state.prev.assign(windowSize, -1);
        state.tags.assign(windowSize, 0);
    }
    if (++state.generation == 0) {
        std::fill(state.tags.begin(), state.tags.end(), 0);
        state.generation = 1;
    }
    return state;
}

unsigned hashAt(const std::uint8_t* p)
{
    // Keeping five bits of the first byte holds the result to 15 bits, so it indexes the 32768
    // entries directly. Different bytes can share a hash; commonLength settles what really
    // matches.
    return (unsigned(p[0] & 0x1F) << 10) ^ (unsigned(p[1]) << 5) ^ p[2];
}

// Makes the position the head of its hash's chain and links it to the former head, or to -1 when
// that head is from an older generation. The last two positions are skipped because the hash reads
// three bytes.
void insertPosition(MatchState& state, const std::uint8_t* input, std::int64_t n, int position)
{
    if (position + minimumMatch > n)
        return;
    const unsigned hash = hashAt(input + position);
    state.prev[position % windowSize] = state.tags[hash] == state.generation ? state.head[hash] : -1;
    state.head[hash] = position;
    state.tags[hash] = state.generation;
}

int commonLength(const std::uint8_t* a, const std::uint8_t* b, int limit)
{
    int length = 0;
    while (length + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        // On a little-endian machine the lowest differing bit lies in the first differing byte: if
        // it is bit 19, then 19 / 8 = 2 more bytes agree.
        if (const std::uint64_t difference = x ^ y)
            return length + std::countr_zero(difference) / 8;
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

} // namespace

const std::array<std::uint8_t, 256> reversedByte = makeReversedBytes();

// Huffman codes go out most significant bit first, so they are written bit-reversed.
void emitLiteral(BitWriter& writer, std::uint8_t byte)
{
    if (byte < 144) {
        writer.bits(reversedByte[0x30 + byte], 8);
    } else {
        // Bytes from 144 up have nine-bit codes: the low eight bits are reversed and moved up by
        // one, so that the top bit goes out first.
        const unsigned code = 0x190 + (byte - 144);
        writer.bits(std::uint32_t(reversedByte[code & 0xFF]) << 1 | code >> 8, 9);
    }
}

void BitWriter::bits(std::uint32_t value, int bitCount)
{
    // Fewer than 8 bits wait here between calls, so up to 24 more fit in the 32-bit buffer.
    buffer |= (value & ((1u << bitCount) - 1)) << count;
    count += bitCount;
    while (count >= 8) {
        output->bytes.push_back(static_cast<std::uint8_t>(buffer));
        buffer >>= 8;
        count -= 8;
    }
}

// Pads a partial last byte with zero bits and leaves the writer at a byte boundary.
void BitWriter::flush()
{
    if (count > 0)
        output->bytes.push_back(static_cast<std::uint8_t>(buffer));
    buffer = 0;
    count = 0;
}

void emitMatch(BitWriter& writer, int length, int distance)
{
    // The last base not above the length gives the code: length 20 falls under base 19, code 12,
    // symbol 269, and 20 - 19 = 1 follows in two extra bits.
    const int lengthCode = int(std::upper_bound(lengthBase.begin(), lengthBase.end(), length) - lengthBase.begin()) - 1;
    const int symbol = 257 + lengthCode;
    if (symbol < 280)
        writer.bits(reversedByte[symbol - 256] >> 1, 7);
    else
        writer.bits(reversedByte[0xC0 + symbol - 280], 8);
    if (lengthExtra[lengthCode])
        writer.bits(length - lengthBase[lengthCode], lengthExtra[lengthCode]);

    const int distanceCode =
        int(std::upper_bound(distanceBase.begin(), distanceBase.end(), distance) - distanceBase.begin()) - 1;
    // Fixed distance codes are 5 bits long; the shift drops the three zeros that reversing within
    // a whole byte leaves at the bottom.
    writer.bits(reversedByte[distanceCode] >> 3, 5);
    if (distanceExtra[distanceCode])
        writer.bits(distance - distanceBase[distanceCode], distanceExtra[distanceCode]);
}

void deflateSpan(std::span<const std::uint8_t> input, BitWriter& writer)
{
    MatchState& state = threadMatchState();
    const std::uint8_t* data = input.data();
    const auto n = static_cast<std::int64_t>(input.size());
    std::int64_t i = 0;
    while (i < n) {
        // A match needs three bytes, and hashing nearer the end would read past the input.
        if (i + minimumMatch > n || i > lastMatchPosition) {
            emitLiteral(writer, data[i]);
            ++i;
            continue;
        }
        const unsigned hash = hashAt(data + i);
        int candidate = state.tags[hash] == state.generation ? state.head[hash] : -1;
        const int longest = static_cast<int>(std::min<std::int64_t>(maximumMatch, n - i));
        int bestLength = 0;
        int bestDistance = 0;
        for (int examined = 0; examined < maximumCandidates && candidate >= 0; ++examined) {
            const int distance = static_cast<int>(i - candidate);
            // The chain runs from the nearest position to the farthest, so the rest of it is out
            // of reach too.
            if (distance > windowSize)
                break;
            const int length = commonLength(data + candidate, data + i, longest);
            if (length == longest) {
                bestLength = length;
                bestDistance = distance;
                break;
            }
            // Only a strictly longer match replaces the best, so among equal lengths the nearest
            // wins, which never needs more distance bits.
            if (length > bestLength) {
                bestLength = length;
                bestDistance = distance;
            }
            const int previous = state.prev[candidate % windowSize];
            // Positions must fall strictly along the chain, which keeps the walk moving back and
            // sure to end.
            if (previous >= candidate)
                break;
            candidate = previous;
        }
        if (bestLength >= minimumMatch) {
            emitMatch(writer, bestLength, bestDistance);
            // Inside a long match (a run of one value, a stretch repeated) each position would lead back
            // to the same source: only the match's first and last positions are hashed, so a long run
            // costs its comparisons and not a table entry a byte.
            const int end = static_cast<int>(i) + bestLength;
            if (bestLength <= longMatch) {
                for (int p = static_cast<int>(i); p < end; ++p)
                    insertPosition(state, data, n, p);
            } else {
                insertPosition(state, data, n, static_cast<int>(i));
                for (int p = end - minimumMatch; p < end; ++p)
                    insertPosition(state, data, n, p);
            }
            i += bestLength;
        } else {
            emitLiteral(writer, data[i]);
            insertPosition(state, data, n, static_cast<int>(i));
            ++i;
        }
    }
}

} // namespace DeflateDetail

namespace {

// 5552 is the longest run whose sums cannot overflow 32 bits before the modulo.
constexpr std::uint32_t adlerModulus = 65521;

// Both sums leave here reduced below the modulus, so each fits its 16-bit half of the checksum in
// finish.
void addToAdler(std::uint32_t& a, std::uint32_t& b, std::span<const std::uint8_t> input)
{
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t end = std::min(input.size(), i + 5552);
        for (; i < end; ++i) {
            a += input[i];
            b += a;
        }
        a %= adlerModulus;
        b %= adlerModulus;
    }
}

} // namespace

// The writer holds the address of block, so a State must stay where it was constructed; the
// unique_ptr keeps it in place.
struct StreamCompressor::State {
    DeflateDetail::GrowingOutput block;
    DeflateDetail::BitWriter writer {&block};
    std::uint32_t adlerA = 1;
    std::uint32_t adlerB = 0;
    bool endsInZero = false;
};

StreamCompressor::StreamCompressor()
    : state(std::make_unique<State>())
{
    // The first bit marks this block as the last one, and the two-bit type 1 selects the fixed
    // Huffman codes.
    state->writer.bits(1, 1);
    state->writer.bits(1, 2);
}

StreamCompressor::~StreamCompressor() = default;

void StreamCompressor::add(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    DeflateDetail::deflateSpan(bytes, state->writer);
    addToAdler(state->adlerA, state->adlerB, bytes);
    state->endsInZero = bytes.back() == 0;
}

// Appends count zero bytes without needing them in memory, as matches at distance 1 that repeat
// the byte before. That byte must be a zero, so one is written as a literal first unless the
// stream already ends in one.
void StreamCompressor::addZeros(std::size_t count)
{
    if (count == 0)
        return;
    // Zeros add nothing to the first sum and the first sum to the second once a byte.
    state->adlerB = std::uint32_t((state->adlerB + (count % adlerModulus) * std::uint64_t(state->adlerA)) % adlerModulus);
    std::size_t left = count;
    if (!state->endsInZero) {
        DeflateDetail::emitLiteral(state->writer, 0);
        --left;
    }
    while (left >= std::size_t(DeflateDetail::minimumMatch)) {
        // With 260 left, taking 258 would strand 2, so 257 go first and then 3.
        std::size_t length = std::min<std::size_t>(DeflateDetail::maximumMatch, left);
        // Never leave one or two zeros, which no match can carry.
        if (const std::size_t rest = left - length; rest > 0 && rest < std::size_t(DeflateDetail::minimumMatch))
            length = left - DeflateDetail::minimumMatch;
        DeflateDetail::emitMatch(state->writer, int(length), 1);
        left -= length;
    }
    for (; left > 0; --left)
        DeflateDetail::emitLiteral(state->writer, 0);
    state->endsInZero = true;
}

std::vector<std::uint8_t> StreamCompressor::finish()
{
    // Seven zero bits are the end-of-block symbol, 256.
    state->writer.bits(0, 7);
    state->writer.flush();
    const std::vector<std::uint8_t>& block = state->block.bytes;
    std::vector<std::uint8_t> stream;
    stream.reserve(block.size() + 6);
    stream.push_back(0x78);
    stream.push_back(0x01);
    stream.insert(stream.end(), block.begin(), block.end());
    // The checksum has the second sum in its upper half and goes out most significant byte first,
    // unlike the bits of the block.
    const std::uint32_t check = state->adlerB << 16 | state->adlerA;
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<std::uint8_t>(check >> shift));
    return stream;
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input)
{
    // Empty input still gives a complete stream: 78 01, the block 03 00, and the checksum 00 00 00
    // 01.
    StreamCompressor compressor;
    compressor.add(input);
    return compressor.finish();
}

} // namespace Halcyrune::Codec::Zlib
