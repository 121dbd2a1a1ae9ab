#include "runtime/Paste.h"

#include "codec/FastUTF8.h"

#include <array>

namespace Halcyrune::Input {

namespace {

constexpr char literalNextByte = 0x16;

std::string foldLineEnds(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '\r' && c != '\n') {
            folded += c;
            continue;
        }
        folded += '\r';
        // CR LF and LF CR are one line end.
        if (at + 1 < text.size() && (text[at + 1] == '\r' || text[at + 1] == '\n') && text[at + 1] != c)
            ++at;
    }
    return folded;
}

// The introducers after which "200~" or "201~" would start or end a bracketed paste: ESC [, the
// 8-bit CSI and its UTF-8 form.
constexpr std::array<std::string_view, 3> markerIntroducers = {"\x1b[", "\x9b", "\xc2\x9b"};

// The length of the marker without its "~" when one starts here, else 0.
std::size_t markerAt(std::string_view text)
{
    for (std::string_view introducer : markerIntroducers) {
        const std::size_t length = introducer.size() + 3;
        if (text.size() > length && text.substr(0, introducer.size()) == introducer
            && (text.substr(introducer.size(), 3) == "200" || text.substr(introducer.size(), 3) == "201")
            && text[length] == '~')
            return length;
    }
    return 0;
}

// Embedded markers lose their "~", so the text can never end a bracketed paste early.
std::string defuseMarkers(std::string_view text)
{
    std::string defused;
    defused.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = markerAt(text.substr(at))) {
            defused.append(text.substr(at, length));
            at += length + 1;
            continue;
        }
        defused += text[at++];
    }
    return defused;
}

// The 8-bit string and sequence introducers: DCS, SOS, CSI, OSC, PM and APC.
bool isIntroducerC1(std::uint32_t value)
{
    return value == 0x90 || value == 0x98 || value == 0x9B || value == 0x9D || value == 0x9E || value == 0x9F;
}

bool keptByte(std::uint8_t byte)
{
    if (byte == '\t' || byte == 0x1B || byte == '\r' || byte == '\n')
        return true;
    return byte >= 0x20 && byte != 0x7F && !isIntroducerC1(byte);
}

std::uint32_t codePointOf(std::string_view sequence)
{
    const auto lead = static_cast<std::uint8_t>(sequence[0]);
    std::uint32_t value = sequence.size() == 2 ? lead & 0x1Fu : sequence.size() == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (std::size_t i = 1; i < sequence.size(); ++i)
        value = value << 6 | (static_cast<std::uint8_t>(sequence[i]) & 0x3Fu);
    return value;
}

// Well-formed UTF-8 sequences stay whole unless they encode one of the C1 introducers; every other
// byte is judged on its own.
std::string filterControls(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [length, wellFormed] = Codec::FastUTF8::sequenceAt(text.substr(at));
        const std::string_view sequence = text.substr(at, length);
        at += length;
        if (wellFormed && length > 1) {
            if (!isIntroducerC1(codePointOf(sequence)))
                kept.append(sequence);
            continue;
        }
        for (char c : sequence)
            if (keptByte(static_cast<std::uint8_t>(c)))
                kept += c;
    }
    return kept;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string wrapPaste(std::string_view text, BracketedPaste bracketed, PasteOptions options)
{
    std::string result = defuseMarkers(options.keepLineEnds ? std::string(text) : foldLineEnds(text));
    if (bracketed == BracketedPaste::off && !options.literalNext)
        result = filterControls(result);
    if (options.literalNext) {
        std::string prefixed;
        prefixed.reserve(result.size() * 2);
        for (char c : result) {
            prefixed += literalNextByte;
            prefixed += c;
        }
        result = std::move(prefixed);
    }
    if (bracketed == BracketedPaste::on)
        result = "\x1b[200~" + result + "\x1b[201~";
    return result;
}

std::vector<std::string> splitCommandWords(std::string_view text)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && isBlank(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !isBlank(text[at]))
            ++at;
        if (at > start)
            words.emplace_back(text.substr(start, at - start));
    }
    return words;
}

} // namespace Halcyrune::Input
