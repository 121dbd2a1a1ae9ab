#pragma once

// JSON-RPC call texts as the client writes them, members in the order "jsonrpc", "id", "method",
// "params", and the small values their parameters are made of.

#include "codec/JSON.h"

#include <string>
#include <string_view>

namespace Halcyrune::Protocol::CallTexts {

inline Codec::JSON::Value text(std::string_view value)
{
    Codec::JSON::Value node;
    node.type = Codec::JSON::Type::String;
    node.text = std::string(value);
    return node;
}

inline Codec::JSON::Value number(double value)
{
    Codec::JSON::Value node;
    node.type = Codec::JSON::Type::Number;
    node.number = value;
    return node;
}

inline Codec::JSON::Value object()
{
    Codec::JSON::Value node;
    node.type = Codec::JSON::Type::Object;
    return node;
}

inline Codec::JSON::Value call(std::string_view id, std::string_view method, Codec::JSON::Value params)
{
    Codec::JSON::Value request = object();
    request.members.emplace_back("jsonrpc", text("2.0"));
    request.members.emplace_back("id", text(id));
    request.members.emplace_back("method", text(method));
    request.members.emplace_back("params", std::move(params));
    return request;
}

} // namespace Halcyrune::Protocol::CallTexts
