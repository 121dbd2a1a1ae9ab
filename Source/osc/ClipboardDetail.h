#pragma once

// What OSC 52 and OSC 5522 share inside the OSC component.

#include "platform/ASCIICase.h"
#include "vt/Capabilities.h"

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;
class ClipboardClient;

namespace OSC::ClipboardDetail {

inline bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
        || c == '=';
}

// A MIME type without its parameters ("text/plain; charset=utf-8" is text/plain).
inline std::string_view withoutParameters(std::string_view type)
{
    return type.substr(0, type.find(';'));
}

inline bool isTextMime(std::string_view type)
{
    return PAL::equalsIgnoringASCIICase(withoutParameters(type), "text/plain");
}

// Bytes the base64 text decodes to at most: trailing '=' removed, a short last group counted.
inline std::size_t decodedSizeOf(std::string_view text)
{
    std::size_t length = text.size();
    for (int i = 0; i < 2 && length > 0 && text[length - 1] == '='; ++i)
        --length;
    const std::size_t tail = length % 4;
    return length / 4 * 3 + (tail > 1 ? tail - 1 : 0);
}

// Large scratch areas are asked for without throwing; null when refused.
inline std::unique_ptr<char[]> tryAllocate(std::size_t size)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[size == 0 ? 1 : size]);
}

// The decoded bytes, or nothing when the text is not valid base64 (a byte below '+' included).
std::optional<std::span<const char>> decodeBase64(std::string_view text, std::span<char> output);

// The write decision for clipboard writes: the policy's answer, or without one only the trusted
// origin writes.
CapabilityDecision clipboardWriteDecision(Terminal& terminal);

// While a late answer is built, it ends as its request did.
class PendingTerminator {
public:
    explicit PendingTerminator(Terminal& terminal);
    ~PendingTerminator();
    PendingTerminator(const PendingTerminator&) = delete;
    PendingTerminator& operator=(const PendingTerminator&) = delete;

private:
    Terminal& m_terminal;
    bool m_saved;
};

} // namespace OSC::ClipboardDetail
} // namespace Halcyrune
