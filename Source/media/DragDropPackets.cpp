/*
 * Turns packet text into metadata and a payload view, and metadata back into bytes in a buffer the
 * caller supplies. parsePacket cuts the text at its separators and hands each field to readField,
 * which fills the metadata or stops the parse with an error. In the other direction framePacket
 * has writeHeader build the header in a local array and copies to the output only once the total
 * size is known to fit. The MIME list and machine identifier checks stand apart from both. No
 * state is kept between calls, and the payload and MIME views point into the caller's text.
 */
#include "media/DragDropPackets.h"

#include <array>
#include <charconv>
#include <cstring>

namespace Halcyrune::DragDrop {

namespace {

// The range spans signed and unsigned 32-bit numbers together, so i and o fit their unsigned
// fields once negatives are refused.
constexpr std::int64_t smallestNumber = -2147483648LL;
constexpr std::int64_t largestNumber = 4294967295LL;

Unexpected<Error> fail(Error error)
{
    return Unexpected<Error>(error);
}

// Base 10 with an optional "-" that takes the whole value; none on anything else or out of range.
std::optional<std::int64_t> readNumber(std::string_view value)
{
    if (value.empty() || value.front() == '+')
        return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    if (number < smallestNumber || number > largestNumber)
        return std::nullopt;
    return number;
}

// Reads one "k=value" field into the metadata.
Expected<bool, Error> readField(std::string_view field, Metadata& metadata, std::array<bool, 128>& seen)
{
    // A field needs at least three bytes, so "x=" and the empty field in "x=1::y=2" are refused.
    // The test against 0x80 keeps the key inside the seen array.
    if (field.size() < 3 || field[1] != '=' || static_cast<std::uint8_t>(field[0]) >= 0x80)
        return fail(Error::invalid);
    const auto key = static_cast<std::uint8_t>(field[0]);
    if (seen[key])
        return fail(Error::invalid);
    seen[key] = true;
    const std::string_view value = field.substr(2);
    if (key == 't') {
        if (value.size() != 1 || commandLetters.find(value[0]) == std::string_view::npos)
            return fail(Error::invalid);
        metadata.command = static_cast<std::uint8_t>(value[0]);
        metadata.commandGiven = true;
        return true;
    }
    // An unknown key is accepted and its value ignored, though a second use of it has already been
    // refused above.
    if (std::string_view("xyXYiom").find(static_cast<char>(key)) == std::string_view::npos)
        return true;
    const std::optional<std::int64_t> number = readNumber(value);
    if (!number)
        return fail(Error::invalid);
    switch (key) {
    case 'x': metadata.x = number; break;
    case 'y': metadata.y = number; break;
    case 'X': metadata.X = number; break;
    case 'Y': metadata.Y = number; break;
    case 'i':
    case 'o':
        if (*number < 0)
            return fail(Error::invalid);
        (key == 'i' ? metadata.i : metadata.o) = static_cast<std::uint32_t>(*number);
        break;
    default: // 'm'
        if (*number != 0 && *number != 1)
            return fail(Error::invalid);
        metadata.moreGiven = true;
        metadata.more = *number == 1;
        break;
    }
    return true;
}

// Appends ":k=value" to the header when it fits; false when it does not.
bool appendNumber(std::span<char> area, std::size_t& length, char key, std::int64_t value)
{
    // Room is needed for ":k=" and at least one digit; the exact length is tested once the digits
    // are known. The subtraction relies on an area that is not empty, which writeHeader ensures.
    if (length + 3 > area.size() - 1)
        return false;
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    const auto count = static_cast<std::size_t>(end - digits);
    if (error != std::errc() || length + 3 + count > area.size())
        return false;
    area[length] = ':';
    area[length + 1] = key;
    area[length + 2] = '=';
    std::memcpy(area.data() + length + 3, digits, count);
    length += 3 + count;
    return true;
}

bool validEntry(std::string_view entry)
{
    if (entry.size() >= 256 || entry.find('/') == std::string_view::npos)
        return false;
    for (const char c : entry)
        if (static_cast<std::uint8_t>(c) < 0x21 || static_cast<std::uint8_t>(c) > 0x7E)
            return false;
    return true;
}

} // namespace

std::string_view errorName(Error error)
{
    // Indexed by the enumerator's value, so the order must follow Error.
    constexpr std::string_view names[] = {"EINVAL", "EFBIG", "ENOMEM", "EPERM", "ENOENT", "EMFILE", "EIO"};
    const auto index = static_cast<std::size_t>(error);
    return index < std::size(names) ? names[index] : std::string_view("EUNKNOWN");
}

Expected<Packet, Error> parsePacket(std::string_view text)
{
    Packet packet;
    // Only the first ";" separates: "t=m:x=5;a;b" gives the metadata "t=m:x=5" and the payload
    // "a;b".
    const std::size_t split = text.find(';');
    const std::string_view metadata = text.substr(0, split);
    if (split != std::string_view::npos)
        packet.payload = text.substr(split + 1);
    if (metadata.size() > metadataLimit || packet.payload.size() > payloadLimit)
        return fail(Error::tooBig);
    std::array<bool, 128> seen {};
    std::size_t start = 0;
    while (start < metadata.size()) {
        // Without a further ":" the end is clamped to the size, and start then passes it and ends
        // the loop.
        const std::size_t end = std::min(metadata.find(':', start), metadata.size());
        if (auto read = readField(metadata.substr(start, end - start), packet.metadata, seen); !read)
            return fail(read.error());
        start = end + 1;
    }
    return packet;
}

Expected<std::size_t, Error> writeHeader(const Metadata& metadata, std::span<char> area)
{
    constexpr std::string_view start = "\x1b]72;t=";
    if (commandLetters.find(static_cast<char>(metadata.command)) == std::string_view::npos)
        return fail(Error::invalid);
    // Seven bytes of prefix, the command letter and the closing ";" make nine the smallest area.
    if (area.size() < start.size() + 2)
        return fail(Error::invalid);
    std::memcpy(area.data(), start.data(), start.size());
    std::size_t length = start.size();
    area[length++] = static_cast<char>(metadata.command);
    const std::pair<char, std::optional<std::int64_t>> fields[] = {
        {'x', metadata.x}, {'y', metadata.y}, {'X', metadata.X}, {'Y', metadata.Y},
        {'o', metadata.o ? std::optional<std::int64_t>(*metadata.o) : std::nullopt},
        {'i', metadata.i ? std::optional<std::int64_t>(*metadata.i) : std::nullopt},
        {'m', metadata.moreGiven ? std::optional<std::int64_t>(metadata.more ? 1 : 0) : std::nullopt},
    };
    // Fields go out in table order and absent ones are skipped: command m with x=3 and y=4 becomes
    // ESC "]72;t=m:x=3:y=4;", 17 bytes.
    for (const auto& [key, value] : fields) {
        if (!value)
            continue;
        if (*value < smallestNumber || *value > largestNumber || !appendNumber(area, length, key, *value))
            return fail(Error::invalid);
    }
    // appendNumber may fill the area to its last byte, so the ";" needs its own test.
    if (length >= area.size())
        return fail(Error::invalid);
    area[length++] = ';';
    return length;
}

Expected<std::size_t, Error> framePacket(const Metadata& metadata, std::string_view payload, std::span<char> out)
{
    if (payload.size() > payloadLimit)
        return fail(Error::invalid);
    std::array<char, headerLimit> header;
    const Expected<std::size_t, Error> headerLength = writeHeader(metadata, header);
    if (!headerLength)
        return headerLength;
    // Two bytes close the packet with ESC "\". At the limits this is 256 + 4096 + 2 = 4354, which
    // is packetBufferSize.
    const std::size_t total = *headerLength + payload.size() + 2;
    if (out.size() < total)
        return fail(Error::tooBig);
    std::memcpy(out.data(), header.data(), *headerLength);
    if (!payload.empty())
        std::memcpy(out.data() + *headerLength, payload.data(), payload.size());
    out[total - 2] = '\x1b';
    out[total - 1] = '\\';
    return total;
}

Expected<std::uint8_t, Error> countMIMETypes(std::string_view list)
{
    if (list.size() > mimeListLimit)
        return fail(Error::tooBig);
    if (list.empty())
        return std::uint8_t {0};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(list.find(' ', start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        // A leading, doubled or trailing space gives an empty entry, which is refused.
        if (entry.empty() || !validEntry(entry))
            return fail(Error::invalid);
        // Tested before counting, so 128 entries pass and a valid 129th is too many; the count
        // therefore fits the 8-bit result.
        if (count == mimeEntryLimit)
            return fail(Error::tooBig);
        ++count;
        if (end == list.size())
            break;
        start = end + 1;
    }
    return static_cast<std::uint8_t>(count);
}

// Walks from the start with n counted from zero, and does not check the entries: in "a/b c/d", 1
// gives "c/d" and 2 gives none.
std::optional<std::string_view> mimeAt(std::string_view list, std::size_t n)
{
    if (list.empty())
        return std::nullopt;
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        const std::size_t end = std::min(list.find(' ', start), list.size());
        if (index == n)
            return list.substr(start, end - start);
        if (end == list.size())
            return std::nullopt;
        start = end + 1;
    }
}

bool isMachineID(std::string_view text)
{
    // Unlike a MIME entry, the text may hold spaces, but it needs a ":".
    if (text.empty() || text.size() > machineIDLimit || text.find(':') == std::string_view::npos)
        return false;
    for (const char c : text)
        if (static_cast<std::uint8_t>(c) < 0x20 || static_cast<std::uint8_t>(c) > 0x7E)
            return false;
    return true;
}

} // namespace Halcyrune::DragDrop
