#pragma once

// The host's consent questions as this client decodes them: a question of kind attach, terminate or
// capability, the notice that a question was resolved, and a structure-change question whose JSON
// parameters must satisfy the named method's row in the operation registry. Each decoder refuses the
// whole body on any bound or format fault.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Halcyrune::Protocol::Sync {

// Its words are Control::ConsentDetail::kinds.
enum class ConsentKind : std::uint8_t { attach = 0, terminate = 1, capability = 2, structure = 3 };

inline constexpr std::size_t maxConsentDetail = 0xFFFF;
inline constexpr std::size_t maxConsentName = 256;
inline constexpr std::uint16_t maxConsentCapability = 40;
inline constexpr std::uint8_t maxConsentTier = 2;

struct ConsentQuestion {
    ConsentKind kind = ConsentKind::attach;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0; // not 0 when detail is not empty
    std::string detail;
    std::string name;
    // Capability questions only; 0 for the other kinds.
    std::uint16_t capability = 0;
    std::uint8_t tier = 0;
    bool flag = false;

    friend bool operator==(const ConsentQuestion&, const ConsentQuestion&) = default;
};

struct ConsentResolved {
    ConsentKind kind = ConsentKind::attach;
    std::uint32_t first = 0;
    std::uint32_t second = 0;

    friend bool operator==(const ConsentResolved&, const ConsentResolved&) = default;
};

inline constexpr std::size_t consentResolvedBytes = 9;

inline constexpr std::size_t maxStructureDetail = 4096;
inline constexpr std::size_t maxStructureMethod = 32;
inline constexpr std::size_t maxStructureParams = 0x8000;
inline constexpr std::size_t maxStructureName = 256;
inline constexpr std::size_t maxStructureFurther = 1024;

struct StructureConsent {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    std::uint64_t value = 0;
    std::string detail;
    std::string method; // one of the structure methods
    std::string params; // a JSON object that the method's parameter schema accepts
    std::string name;
    std::string further;
    std::uint32_t last = 0;

    friend bool operator==(const StructureConsent&, const StructureConsent&) = default;
};

std::optional<ConsentQuestion> decodeConsentQuestion(std::span<const std::uint8_t> bytes);
std::optional<ConsentResolved> decodeConsentResolved(std::span<const std::uint8_t> bytes);
std::optional<StructureConsent> decodeStructureConsent(std::span<const std::uint8_t> bytes);

// Whether a structure-change question may name this Sync method.
bool isStructureConsentMethod(std::string_view method);

} // namespace Halcyrune::Protocol::Sync
