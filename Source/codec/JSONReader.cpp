#include "codec/JSON.h"

#include <simdjson.h>

namespace Halcyrune::Codec::JSON {
namespace {

constexpr int maximumDepth = 128;

// The on-demand reader is used rather than the DOM because it parses any JSON number as a double,
// integers beyond 64 bits included, where the DOM refuses them.
bool convertValue(simdjson::ondemand::value node, Value& destination, int depth);

bool convertArray(simdjson::ondemand::array array, Value& destination, int depth)
{
    destination.type = Type::Array;
    for (auto element : array) {
        simdjson::ondemand::value item;
        if (element.get(item) != simdjson::SUCCESS)
            return false;
        destination.items.emplace_back();
        if (!convertValue(item, destination.items.back(), depth + 1))
            return false;
    }
    return true;
}

bool convertObject(simdjson::ondemand::object object, Value& destination, int depth)
{
    destination.type = Type::Object;
    for (auto field : object) {
        std::string_view key;
        simdjson::ondemand::value item;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS || field.value().get(item) != simdjson::SUCCESS)
            return false;
        destination.members.emplace_back(std::string(key), Value {});
        if (!convertValue(item, destination.members.back().second, depth + 1))
            return false;
    }
    return true;
}

// Scalars are read through the same calls on a value and on the document root.
template<typename Node>
bool convertScalar(Node& node, simdjson::ondemand::json_type type, Value& destination)
{
    using simdjson::ondemand::json_type;
    switch (type) {
    case json_type::null: {
        bool isNull = false;
        return node.is_null().get(isNull) == simdjson::SUCCESS && isNull;
    }
    case json_type::boolean:
        destination.type = Type::Boolean;
        return node.get_bool().get(destination.boolean) == simdjson::SUCCESS;
    case json_type::number:
        destination.type = Type::Number;
        return node.get_double().get(destination.number) == simdjson::SUCCESS;
    case json_type::string: {
        std::string_view text;
        if (node.get_string().get(text) != simdjson::SUCCESS)
            return false;
        destination.type = Type::String;
        destination.text.assign(text);
        return true;
    }
    default:
        return false;
    }
}

bool convertValue(simdjson::ondemand::value node, Value& destination, int depth)
{
    using simdjson::ondemand::json_type;
    if (depth >= maximumDepth)
        return false;
    json_type type;
    if (node.type().get(type) != simdjson::SUCCESS)
        return false;
    if (type == json_type::array) {
        simdjson::ondemand::array array;
        return node.get_array().get(array) == simdjson::SUCCESS && convertArray(array, destination, depth);
    }
    if (type == json_type::object) {
        simdjson::ondemand::object object;
        return node.get_object().get(object) == simdjson::SUCCESS && convertObject(object, destination, depth);
    }
    return convertScalar(node, type, destination);
}

// The text without the JSON whitespace (space, tab, line feed, carriage return) around it.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view whitespace = " \t\n\r";
    const std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

bool convertRoot(simdjson::ondemand::document& document, std::string_view text, Value& destination)
{
    using simdjson::ondemand::json_type;
    json_type type;
    if (document.type().get(type) != simdjson::SUCCESS)
        return false;
    // The library misjudges where a literal that is the whole document ends: it takes "falsex" and
    // "nulla " and refuses "null ". Such a document is the word alone, whitespace around it allowed.
    if (type == json_type::null || type == json_type::boolean) {
        const std::string_view word = trimmed(text);
        if (word == "null")
            return true;
        destination.type = Type::Boolean;
        destination.boolean = word == "true";
        return word == "true" || word == "false";
    }
    bool converted = false;
    if (type == json_type::array) {
        simdjson::ondemand::array array;
        converted = document.get_array().get(array) == simdjson::SUCCESS && convertArray(array, destination, 0);
    } else if (type == json_type::object) {
        simdjson::ondemand::object object;
        converted = document.get_object().get(object) == simdjson::SUCCESS && convertObject(object, destination, 0);
    } else {
        converted = convertScalar(document, type, destination);
    }
    // Past the last token the reader reports no location; anything else is trailing content.
    const char* location = nullptr;
    return converted && document.current_location().get(location) == simdjson::OUT_OF_BOUNDS;
}

} // namespace

Value parse(std::string_view text, bool& ok)
{
    ok = false;
    simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    if (parser.iterate(padded).get(document) != simdjson::SUCCESS)
        return {};
    Value root;
    if (!convertRoot(document, text, root))
        return {};
    ok = true;
    return root;
}

const Value* findMember(const Value& object, std::string_view name)
{
    if (object.type != Type::Object)
        return nullptr;
    for (const auto& [key, value] : object.members) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

} // namespace Halcyrune::Codec::JSON
