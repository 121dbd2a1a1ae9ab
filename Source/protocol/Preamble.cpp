/*
 * Builds the opening bytes of a Sync connection, led by a form byte: 1 for an access token with a
 * length byte, 2 for an identity and a 32-byte proof. resumePreamble gets the proof from
 * resumeProofMAC and passes it to encodePreamble, which appends to whatever the buffer already
 * holds.
 */
#include "protocol/Preamble.h"

#include "codec/SHA256.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

namespace {

enum class PreambleForm : std::uint8_t {
    token = 1,
    resume = 2,
};

} // namespace

std::array<std::uint8_t, 32> resumeProofMAC(ID128 secret, std::span<const std::uint8_t, 32> keying, ID128 identity,
                                            ID128 third)
{
    const std::array<std::uint8_t, 16> key = bytesOfID128(secret);
    // Filled exactly by 32 bytes of keying, 16 of identity and 16 of third. Fixed widths make
    // separators unnecessary, and a change of order changes the MAC.
    std::array<std::uint8_t, 64> message {};
    const std::array<std::uint8_t, 16> identityBytes = bytesOfID128(identity);
    const std::array<std::uint8_t, 16> thirdBytes = bytesOfID128(third);
    auto at = std::copy(keying.begin(), keying.end(), message.begin());
    at = std::copy(identityBytes.begin(), identityBytes.end(), at);
    std::copy(thirdBytes.begin(), thirdBytes.end(), at);
    return Crypto::hmacSHA256(key, message);
}

bool encodePreamble(std::vector<std::uint8_t>& out, const Preamble& preamble)
{
    WireWriter writer {&out};
    if (const auto* token = std::get_if<TokenPreamble>(&preamble)) {
        if (token->token.size() > maxAccessTokenBytes)
            return false;
        writer.u8(static_cast<std::uint8_t>(PreambleForm::token));
        writer.u8(static_cast<std::uint8_t>(token->token.size()));
        const auto* begin = reinterpret_cast<const std::uint8_t*>(token->token.data());
        writer.bytes({begin, token->token.size()});
        return true;
    }
    const ResumeProof& resume = std::get<ResumeProof>(preamble);
    writer.u8(static_cast<std::uint8_t>(PreambleForm::resume));
    putID128(writer, resume.identity);
    writer.bytes(resume.proof);
    return true;
}

std::vector<std::uint8_t> resumePreamble(ID128 secret, std::span<const std::uint8_t, 32> keying, ID128 identity,
                                         ID128 third)
{
    std::vector<std::uint8_t> out;
    out.reserve(resumePreambleBytes);
    // The result can go unread because only the token form can be refused. The bytes come to 1 +
    // 16 + 32 = 49, as reserved above.
    encodePreamble(out, ResumeProof {identity, resumeProofMAC(secret, keying, identity, third)});
    return out;
}

} // namespace Halcyrune::Protocol::Sync
