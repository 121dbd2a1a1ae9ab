#pragma once

// The small shape checks that the readers of JSON-RPC answers share: exact member sets, integral numbers
// in a range and the error object of a failed call.

#include "codec/JSON.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

namespace Halcyrune::Session::CallAnswerChecks {

using Codec::JSON::findMember;

// Every member named once, and only these names.
inline bool hasExactly(const Codec::JSON::Value& object, std::initializer_list<std::string_view> names)
{
    if (object.type != Codec::JSON::Type::Object || object.members.size() != names.size())
        return false;
    for (std::string_view name : names)
        if (std::ranges::count_if(object.members, [&](const auto& entry) { return entry.first == name; }) != 1)
            return false;
    return true;
}

inline bool isIntegral(const Codec::JSON::Value* value, double low, double high)
{
    return value && value->type == Codec::JSON::Type::Number && std::isfinite(value->number)
        && std::floor(value->number) == value->number && value->number >= low && value->number <= high;
}

// {"code": a 32-bit integer, "message": a text}, with an optional "data" as a third member.
inline bool isErrorObject(const Codec::JSON::Value* error)
{
    if (!error || error->type != Codec::JSON::Type::Object)
        return false;
    const bool withData = error->members.size() == 3;
    if (!(withData ? hasExactly(*error, {"code", "message", "data"}) : hasExactly(*error, {"code", "message"})))
        return false;
    const Codec::JSON::Value* message = findMember(*error, "message");
    return isIntegral(findMember(*error, "code"), -2147483648.0, 2147483647.0) && message->type == Codec::JSON::Type::String;
}

} // namespace Halcyrune::Session::CallAnswerChecks
