#pragma once

// The bytes a Sync connection opens with, before any frame: an access token, or the proof that the
// client holds the secret of an attachment it resumes. The proof is keyed by that secret and bound to
// keying material the transport exports for this one connection, so it cannot be replayed elsewhere.

#include "protocol/ID128.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Halcyrune::Protocol::Sync {

inline constexpr std::string_view resumeExporterLabel = "EXPORTER-Halcyrune-Sync-Resume";
inline constexpr std::size_t maxAccessTokenBytes = 255;
inline constexpr std::size_t resumePreambleBytes = 49;

struct TokenPreamble {
    std::string token;
};

struct ResumeProof {
    ID128 identity;
    std::array<std::uint8_t, 32> proof {};
};

using Preamble = std::variant<TokenPreamble, ResumeProof>;

std::array<std::uint8_t, 32> resumeProofMAC(ID128 secret, std::span<const std::uint8_t, 32> keying, ID128 identity,
                                            ID128 third);

// False, with nothing appended, for a token over 255 bytes: its length byte would wrap.
bool encodePreamble(std::vector<std::uint8_t>& out, const Preamble& preamble);

std::vector<std::uint8_t> resumePreamble(ID128 secret, std::span<const std::uint8_t, 32> keying, ID128 identity,
                                         ID128 third);

} // namespace Halcyrune::Protocol::Sync
