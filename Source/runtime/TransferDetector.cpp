/*
 * Watches a byte stream for the start of a Kermit or ZMODEM transfer. detectPreambleIn examines
 * one text without keeping state; Detector::feed applies it to a stream, carrying the last few
 * bytes over so that a preamble split between chunks can still be found. Positions are found in
 * carry plus chunk, and detected converts them to an offset in the chunk.
 */
#include "runtime/TransferDetector.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Network::Transfer {

namespace {

constexpr char startOfHeader = 0x01;
constexpr char cancel = 0x18;

bool printable(char byte)
{
    return byte >= 32 && byte <= 126;
}

// SOH at index, then two printable bytes and "S".
bool kermitPacketAt(std::string_view text, std::size_t index)
{
    return index + 3 < text.size() && text[index] == startOfHeader && printable(text[index + 1])
        && printable(text[index + 2]) && text[index + 3] == 'S';
}

bool receiveCommandBefore(std::string_view text)
{
    return text.find("rz\r") != std::string_view::npos || text.find("rz\n") != std::string_view::npos;
}

} // namespace

Preamble detectPreambleIn(std::string_view text)
{
    Preamble found;
    if (text.size() <= 1)
        return found;
    // Indexes 0 and 1 are tested apart because the loop below starts at 2 to look back two bytes.
    // A Kermit hit does not end the search: a ZMODEM header later in the text can replace it.
    if (text.size() > 3 && kermitPacketAt(text, 0))
        found = {kermitSendInit, 0};
    if (text.size() >= 5 && found.result == noTransfer && kermitPacketAt(text, 1))
        found = {kermitSendInit, 1};
    if (text.size() == 2)
        return found;

    // After a "**" CAN that is not followed by a header letter, ZMODEM markers are no longer
    // looked for in this text.
    bool suspended = false;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char byte = text[i];
        if (byte == cancel && !suspended) {
            if (text[i - 1] != '*' || text[i - 2] != '*')
                continue;
            // The deciding letter has not arrived; feed keeps the tail, so the next chunk can
            // complete the header.
            if (i + 1 == text.size())
                break;
            const char next = text[i + 1];
            if (next == 'A' || next == 'B' || next == 'C') {
                // Points at the first '*': in "rz", CR, "**", CAN, "B" the CAN is at 5 and start
                // is 3, and the command before it selects zmodemAfterCommand.
                const std::size_t start = i - 2;
                return {receiveCommandBefore(text.substr(0, start)) ? zmodemAfterCommand : zmodem,
                        static_cast<std::uint32_t>(start)};
            }
            suspended = true;
        } else if (byte == startOfHeader && found.result != kermitSendInit && kermitPacketAt(text, i)) {
            found = {kermitSendInit, static_cast<std::uint32_t>(i)};
            // With a Kermit packet found and ZMODEM suspended, nothing later can change the
            // result.
            if (suspended)
                break;
        }
    }
    return found;
}

std::uint16_t Detector::feed(std::span<const std::uint8_t> chunk)
{
    if (chunk.empty())
        return noTransfer;
    const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    if (bytes.find_first_of(std::string_view("\x01\x18", 2)) != std::string_view::npos) {
        m_joined.assign(carry());
        m_joined.append(bytes);
        const Preamble preamble = detectPreambleIn(m_joined);
        if (preamble.result != noTransfer)
            return detected(preamble);
        // m_joined already contains the carry; without this reset keepTail would store those bytes
        // twice.
        m_carryLength = 0;
        keepTail(m_joined);
        return noTransfer;
    }
    // Output without candidate bytes can only complete a preamble that began in the carry.
    if (m_carryLength != 0) {
        // The head of the chunk is enough to finish a marker begun in the carry. m_window needs
        // room for twice carryCapacity.
        const std::size_t head = std::min(bytes.size(), carryCapacity);
        std::memcpy(m_window, m_carry, m_carryLength);
        std::memcpy(m_window + m_carryLength, bytes.data(), head);
        const Preamble preamble = detectPreambleIn({m_window, m_carryLength + head});
        if (preamble.result != noTransfer)
            return detected(preamble);
    }
    keepTail(bytes);
    return noTransfer;
}

std::uint16_t Detector::detected(const Preamble& preamble)
{
    // A preamble that began in the carry gets offset 0: with 3 carried bytes, index 1 gives 0 and
    // index 5 gives 2. The carry length must be read before it is cleared.
    preambleOffset = preamble.index > m_carryLength ? preamble.index - m_carryLength : 0;
    m_carryLength = 0;
    return preamble.result;
}

void Detector::keepTail(std::string_view text)
{
    if (text.size() >= carryCapacity) {
        std::memcpy(m_carry, text.data() + text.size() - carryCapacity, carryCapacity);
        m_carryLength = carryCapacity;
        return;
    }
    // Older bytes give way to new ones: if the capacity were 8, with 6 bytes carried and 4 new,
    // the last 4 carried would move to the front and the total be 8. The ranges can overlap, hence
    // memmove.
    const std::size_t kept = std::min<std::size_t>(m_carryLength, carryCapacity - text.size());
    std::memmove(m_carry, m_carry + m_carryLength - kept, kept);
    std::memcpy(m_carry + kept, text.data(), text.size());
    m_carryLength = static_cast<std::uint8_t>(kept + text.size());
}

} // namespace Halcyrune::Network::Transfer
