/*
 * Turns text lists of OSC numbers, DCS kind words and APC characters into the fixed-size tables of
 * a sequence gate. buildSequenceGate runs one parser per list; the parsers share forEachToken for
 * splitting and a ListFiller that hands out slots and counts what no longer fits. Tokens a parser
 * does not recognise are dropped silently and take no slot, while recognised ones beyond the
 * capacity are logged. For deny lists the surplus also sets an overflow flag, so the gate itself
 * records that entries are missing.
 */
#include "osc/Dispatch.h"

#include "platform/ASCIICase.h"
#include "platform/Log.h"

#include <array>
#include <cstdio>

namespace Halcyrune::OSC {

namespace {

// The index of a word is cast to DCSKind in parseDCSList, so the order here must follow the
// enumerators.
constexpr std::array<std::string_view, 8> dcsKindWords = {"sixel", "decudk",  "decrqss", "xtgettcap",
                                                           "tmux",  "decdld", "decrsts", "sample"};

bool isSeparator(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

// Calls take(token) for every token of the text.
template <typename Take>
void forEachToken(std::string_view text, Take take)
{
    // Runs of separators yield no empty tokens: ", 7 ,,52" gives 7 and 52. The callbacks read
    // token[0] unchecked because of this.
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSeparator(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !isSeparator(text[at]))
            ++at;
        if (at > start)
            take(text.substr(start, at - start));
    }
}

// Stores entries up to the capacity, counts the rest, and warns about them.
class ListFiller {
public:
    ListFiller(const char* word, std::int32_t capacity) : m_word(word), m_capacity(capacity) {}

    // True when the entry has a slot (at index stored() - 1 afterwards).
    bool add()
    {
        // Duplicates are not filtered: a repeated entry takes another slot or adds to the surplus.
        if (m_stored < m_capacity) {
            ++m_stored;
            return true;
        }
        ++m_surplus;
        return false;
    }
    std::int32_t stored() const { return m_stored; }

    std::int32_t finish(std::int32_t* surplus) const
    {
        // Written even when it is zero, so a caller can reuse one variable for several lists.
        if (surplus)
            *surplus = m_surplus;
        if (m_surplus > 0)
            PAL::logLine(stderr,
                         "halcyrune: {} sequence-gate list holds {} entries at most; {} more were ignored. A DENY list "
                         "shortened this way ALLOWS what it names.",
                         m_word, m_capacity, m_surplus);
        return m_stored;
    }

private:
    const char* m_word;
    std::int32_t m_capacity;
    std::int32_t m_stored = 0;
    std::int32_t m_surplus = 0;
};

} // namespace

std::int32_t parseOSCList(std::string_view text, std::int32_t* output, std::int32_t capacity, std::int32_t* surplus)
{
    ListFiller filler("OSC", capacity);
    forEachToken(text, [&](std::string_view token) {
        // A leading digit is enough: "52x" gives 52, while "x52" is skipped.
        if (token[0] < '0' || token[0] > '9')
            return;
        // Clamping after each digit keeps the arithmetic in range however long the token is: the
        // largest value computed is 1048576 * 10 + 9.
        std::int32_t value = 0;
        for (std::size_t i = 0; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
            value = std::min(value * 10 + (token[i] - '0'), 1048576);
        if (filler.add())
            output[filler.stored() - 1] = value;
    });
    return filler.finish(surplus);
}

std::int32_t parseDCSList(std::string_view text, DCSKind* output, std::int32_t capacity, std::int32_t* surplus)
{
    ListFiller filler("DCS", capacity);
    forEachToken(text, [&](std::string_view token) {
        for (std::size_t kind = 0; kind < dcsKindWords.size(); ++kind) {
            if (!PAL::equalsIgnoringASCIICase(token, dcsKindWords[kind]))
                continue;
            if (filler.add())
                output[filler.stored() - 1] = static_cast<DCSKind>(kind);
            return;
        }
    });
    return filler.finish(surplus);
}

std::int32_t parseAPCList(std::string_view text, std::span<std::uint8_t> output, std::int32_t* surplus)
{
    ListFiller filler("APC", static_cast<std::int32_t>(output.size()));
    forEachToken(text, [&](std::string_view token) {
        // One printable ASCII character, space excluded; longer tokens are dropped whole. A comma
        // cannot be listed, since it separates tokens.
        if (token.size() != 1 || token[0] < '!' || token[0] > '~')
            return;
        if (filler.add())
            output[static_cast<std::size_t>(filler.stored() - 1)] = static_cast<std::uint8_t>(token[0]);
    });
    return filler.finish(surplus);
}

VT::SequenceGate buildSequenceGate(const SequenceGateTexts& texts)
{
    VT::SequenceGate gate;
    std::int32_t surplus = 0;
    // A shortened allow list leaves no flag in the gate, just the log line.
    gate.oscAllowCount = parseOSCList(texts.oscAllow, gate.oscAllow, VT::SequenceGate::oscCapacity, nullptr);
    gate.oscDenyCount = parseOSCList(texts.oscDeny, gate.oscDeny, VT::SequenceGate::oscCapacity, &surplus);
    gate.oscDenyOverflowed = surplus > 0;

    // Reused for both DCS lists. The returned counts bound the copy loops, so leftovers of the
    // allow list are not read as deny entries.
    DCSKind kinds[VT::SequenceGate::dcsCapacity];
    gate.dcsAllowCount = parseDCSList(texts.dcsAllow, kinds, VT::SequenceGate::dcsCapacity, nullptr);
    for (std::int32_t i = 0; i < gate.dcsAllowCount; ++i)
        gate.dcsAllow[i] = static_cast<std::uint8_t>(kinds[i]);
    gate.dcsDenyCount = parseDCSList(texts.dcsDeny, kinds, VT::SequenceGate::dcsCapacity, &surplus);
    for (std::int32_t i = 0; i < gate.dcsDenyCount; ++i)
        gate.dcsDeny[i] = static_cast<std::uint8_t>(kinds[i]);
    gate.dcsDenyOverflowed = surplus > 0;

    gate.apcAllowCount = parseAPCList(texts.apcAllow, gate.apcAllow, nullptr);
    gate.apcDenyCount = parseAPCList(texts.apcDeny, gate.apcDeny, &surplus);
    gate.apcDenyOverflowed = surplus > 0;
    return gate;
}

} // namespace Halcyrune::OSC
