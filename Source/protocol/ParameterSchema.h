#pragma once

// Checks a JSON value against a schema in the subset of JSON Schema that the operation registry
// writes, and names the first fault: its JSON Pointer and one sentence for whoever sent the value.
// A pure function: no state, nothing logged, callable from any thread.

#include "codec/JSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace Halcyrune::Protocol::Control {

struct ValidationError {
    std::string path; // JSON Pointer of the offending value; empty for the root
    std::string message;

    friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// Nothing when the value conforms, else the first fault found.
std::optional<ValidationError> validate(const Codec::JSON::Value& value, const Codec::JSON::Value& schema);

// The same for a value found at path inside a larger document.
std::optional<ValidationError> validateAt(const Codec::JSON::Value& value, const Codec::JSON::Value& schema,
                                          std::string_view path);

} // namespace Halcyrune::Protocol::Control
