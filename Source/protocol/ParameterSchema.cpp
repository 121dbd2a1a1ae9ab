/*
 * Checks a JSON value against a small set of schema keywords and returns the first violation as a
 * path and an English sentence, or nothing if the value conforms. validateAt tests type and enum,
 * then passes the value to the checks for its own kind; those for arrays and objects call
 * validateAt again for their children, with the path one step longer. Value and schema are
 * descended together, so the recursion goes no deeper than the shallower of the two. Keywords that
 * are not looked up here have no effect.
 */
#include "protocol/ParameterSchema.h"

#include "text/UTF8.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace Halcyrune::Protocol::Control {

namespace {

using Codec::JSON::Type;
using Codec::JSON::Value;

// A schema that is not an object has no keywords.
using Codec::JSON::findMember;

// A keyword that is present but not a number counts as 0 rather than as absent, so a minimum given
// as a string still demands at least 0.
double keywordNumber(const Value& keyword) { return keyword.type == Type::Number ? keyword.number : 0; }

std::string schemaNumberText(double number)
{
    // Going through the serializer spells a limit in a message just as JSON output would.
    Value value;
    value.type = Type::Number;
    value.number = number;
    return Codec::JSON::serialize(value);
}

// A numeric keyword as the sentences write it.
std::string keywordText(const Value& keyword) { return schemaNumberText(keywordNumber(keyword)); }

// Escapes as JSON Pointer does, so that a plain slash in a path only ever separates steps: the
// name a/b~c becomes /a~1b~0c.
std::string escapedPathStep(std::string_view name)
{
    std::string step;
    step.reserve(name.size() + 1);
    step += '/';
    for (const char c : name) {
        if (c == '~')
            step += "~0";
        else if (c == '/')
            step += "~1";
        else
            step += c;
    }
    return step;
}

// Built by appending: GCC 12 misreads '"x" + std::string' as an overlapping copy.
std::string schemaQuoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.append("'").append(text).append("'");
    return out;
}

// Names the value in a sentence by its path without the leading slash, so /rows/3 reads 'rows/3'.
// Escapes in the path are left as they are, and an empty path means the whole value.
std::string schemaSubject(std::string_view path)
{
    if (path.empty())
        return "the parameters";
    return schemaQuoted(path.substr(1));
}

ValidationError schemaFault(std::string_view path, std::string message)
{
    return {std::string(path), std::move(message)};
}

std::string_view valueKindPhrase(Type type)
{
    switch (type) {
    case Type::Null: return "null";
    case Type::Boolean: return "a boolean";
    case Type::Number: return "a number";
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
    }
    return "null";
}

// An unknown type name matches no value, so a misspelt type in a schema refuses everything instead
// of being ignored.
bool valueHasType(const Value& value, std::string_view type)
{
    if (type == "array")
        return value.type == Type::Array;
    if (type == "object")
        return value.type == Type::Object;
    if (type == "string")
        return value.type == Type::String;
    if (type == "boolean")
        return value.type == Type::Boolean;
    if (type == "null")
        return value.type == Type::Null;
    // Infinity equals its own truncation, so without this test it would pass as an integer.
    const bool finite = value.type == Type::Number && std::isfinite(value.number);
    if (type == "number")
        return finite;
    // Judged by value and not by spelling: 3.0 is an integer, 3.5 is not.
    if (type == "integer")
        return finite && value.number == std::trunc(value.number);
    return false;
}

std::optional<ValidationError> checkTypeKeyword(const Value& value, const Value& schema, std::string_view path)
{
    const Value* keyword = findMember(schema, "type");
    if (!keyword)
        return std::nullopt;
    // Only a single type name is understood; a keyword of another kind, such as a list of names,
    // matches no value.
    const std::string_view type = keyword->type == Type::String ? std::string_view(keyword->text) : std::string_view();
    if (valueHasType(value, type))
        return std::nullopt;
    const bool an = type == "array" || type == "object" || type == "integer";
    std::string message = schemaSubject(path) + " must be " + (an ? "an " : "a ");
    message.append(type).append(", not ").append(valueKindPhrase(value.type)).append(".");
    return schemaFault(path, std::move(message));
}

bool enumValuesEqual(const Value& a, const Value& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case Type::Null: return true;
    case Type::Boolean: return a.boolean == b.boolean;
    case Type::Number: return a.number == b.number;
    case Type::String: return a.text == b.text;
    case Type::Array:
    // Arrays and objects are compared by their serialized text, so equal here means that the
    // serializer writes both the same.
    case Type::Object: return Codec::JSON::serialize(a) == Codec::JSON::serialize(b);
    }
    return false;
}

std::optional<ValidationError> checkEnumKeyword(const Value& value, const Value& schema, std::string_view path)
{
    const Value* keyword = findMember(schema, "enum");
    if (!keyword)
        return std::nullopt;
    static const std::vector<Value> none;
    // An enum that is not an array offers no choices, so every value fails it.
    const std::vector<Value>& choices = keyword->type == Type::Array ? keyword->items : none;
    const auto matches = [&](const Value& choice) { return enumValuesEqual(value, choice); };
    if (std::any_of(choices.begin(), choices.end(), matches))
        return std::nullopt;
    std::string message = schemaSubject(path) + " must be one of ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0)
            message += ", ";
        Codec::JSON::serializeValue(choices[i], message);
    }
    message += ".";
    return schemaFault(path, std::move(message));
}

bool wholeTextIsUTF8(std::string_view text)
{
    while (!text.empty()) {
        const auto [length, wellFormed] = Unicode::UTF8RepairDetail::sequenceAt(text);
        if (!wellFormed)
            return false;
        // Progress depends on sequenceAt giving a length of at least 1 for a well-formed sequence.
        text.remove_prefix(length);
    }
    return true;
}

std::optional<ValidationError> checkStringKeywords(const Value& value, const Value& schema, std::string_view path)
{
    // Lengths are in bytes, not characters: an é in UTF-8 counts as 2 towards minLength and
    // maxLength.
    const auto length = static_cast<double>(value.text.size());
    if (const Value* keyword = findMember(schema, "minLength"); keyword && length < keywordNumber(*keyword)) {
        const double least = keywordNumber(*keyword);
        // Being shorter than a limit of 1 or less means a length of 0, so the plainer sentence is
        // exact.
        if (least <= 1)
            return schemaFault(path, schemaSubject(path) + " must not be empty.");
        return schemaFault(path, schemaSubject(path) + " must be at least " + schemaNumberText(least) + " bytes long.");
    }
    if (const Value* keyword = findMember(schema, "maxLength"); keyword && length > keywordNumber(*keyword)) {
        return schemaFault(path, schemaSubject(path) + " must be at most " + keywordText(*keyword)
                                 + " bytes long, and this one is " + std::to_string(value.text.size()) + ".");
    }
    const Value* format = findMember(schema, "format");
    if (format && format->type == Type::String && format->text == "utf8" && !wholeTextIsUTF8(value.text))
        return schemaFault(path, schemaSubject(path) + " is not valid UTF-8.");
    return std::nullopt;
}

std::optional<ValidationError> checkNumberKeywords(const Value& value, const Value& schema, std::string_view path)
{
    // Both limits are inclusive: with a maximum of 10, 10 passes and 11 does not.
    if (const Value* keyword = findMember(schema, "minimum"); keyword && keywordNumber(*keyword) > value.number)
        return schemaFault(path, schemaSubject(path) + " must be at least " + keywordText(*keyword) + ".");
    if (const Value* keyword = findMember(schema, "maximum"); keyword && value.number > keywordNumber(*keyword))
        return schemaFault(path, schemaSubject(path) + " must be at most " + keywordText(*keyword) + ".");
    return std::nullopt;
}

std::optional<ValidationError> checkArrayKeywords(const Value& value, const Value& schema, std::string_view path)
{
    if (schema.type != Type::Object)
        return std::nullopt;
    const auto count = static_cast<double>(value.items.size());
    if (const Value* keyword = findMember(schema, "minItems"); keyword && keywordNumber(*keyword) > count) {
        const std::string least = keywordText(*keyword);
        return schemaFault(path, schemaSubject(path) + " must contain at least " + least + " items.");
    }
    if (const Value* keyword = findMember(schema, "maxItems"); keyword && count > keywordNumber(*keyword)) {
        const std::string most = keywordText(*keyword);
        return schemaFault(path, schemaSubject(path) + " must contain at most " + most + " items.");
    }
    const Value* items = findMember(schema, "items");
    if (!items)
        return std::nullopt;
    // One buffer serves all elements. Cutting it back to the parent's length removes the previous
    // index, so /rows/0 becomes /rows and then /rows/1. An error holds its own copy of the path,
    // so the reuse cannot alter it.
    std::string elementPath(path);
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        elementPath.resize(path.size());
        elementPath.append("/").append(std::to_string(i));
        if (auto error = validateAt(value.items[i], *items, elementPath))
            return error;
    }
    return std::nullopt;
}

bool objectHasMember(const Value& object, std::string_view name)
{
    return std::any_of(object.members.begin(), object.members.end(),
                       [&](const auto& member) { return member.first == name; });
}

// The first member, in member order, whose name comes again later.
const std::string* firstRepeatedMemberName(const Value& object)
{
    // Sorts positions instead of members, which brings equal names together without comparing
    // every pair and leaves the object untouched. For the names b, a, b, a the order is 1, 3, 0,
    // 2; the equal neighbours give 1 and then 0, and the smaller, 0, reports b.
    const auto& members = object.members;
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
    // The member count is no valid position, so it stands for no repetition found.
    std::size_t first = members.size();
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Sorted stably, the earlier of two equal names is the one that comes again later.
        if (members[order[i]].first == members[order[i - 1]].first)
            first = std::min(first, order[i - 1]);
    }
    // Points into the object itself, so the result is good only as long as the object is neither
    // changed nor destroyed.
    return first < members.size() ? &members[first].first : nullptr;
}

std::optional<ValidationError> checkObjectKeywords(const Value& value, const Value& schema, std::string_view path)
{
    // Missing members are reported before any fault in those present, and repeated names last, so
    // the order of these steps decides which error a caller sees.
    if (const Value* required = findMember(schema, "required"); required && required->type == Type::Array) {
        for (const Value& element : required->items) {
            const std::string_view name = element.type == Type::String ? std::string_view(element.text) : "";
            // The path names the absent member, not the object that lacks it.
            if (!objectHasMember(value, name))
                return schemaFault(std::string(path) + escapedPathStep(name), schemaQuoted(name) + " is required.");
        }
    }
    const Value* additional = findMember(schema, "additionalProperties");
    // Only a literal false closes the object; a schema given here leaves it open, and extra
    // members are then not checked.
    const bool closed = additional && additional->type == Type::Boolean && !additional->boolean;
    const Value* properties = findMember(schema, "properties");
    for (const auto& [name, member] : value.members) {
        // In a closed object a name must be listed under properties to be accepted; being listed
        // under required is not enough.
        const Value* property = properties ? findMember(*properties, name) : nullptr;
        const std::string memberPath = std::string(path) + escapedPathStep(name);
        if (property) {
            // Each occurrence of a repeated name is validated here, so a bad value in one of them
            // is reported before the repetition.
            if (auto error = validateAt(member, *property, memberPath))
                return error;
        } else if (closed) {
            return schemaFault(memberPath, schemaQuoted(name) + " is not a parameter this method takes.");
        }
    }
    if (const std::string* name = firstRepeatedMemberName(value)) {
        const std::string repeatedPath = std::string(path) + escapedPathStep(*name);
        return schemaFault(repeatedPath, schemaQuoted(*name) + " is given more than once.");
    }
    return std::nullopt;
}

} // namespace

std::optional<ValidationError> validateAt(const Value& value, const Value& schema, std::string_view path)
{
    // Type comes first so that a value of the wrong kind gets that message rather than one about
    // enum choices.
    if (auto error = checkTypeKeyword(value, schema, path))
        return error;
    if (auto error = checkEnumKeyword(value, schema, path))
        return error;
    // The choice follows the value's kind, not the schema's type keyword. Without that keyword, a
    // schema holding only a minimum of 5 accepts any string, since the number checks never run for
    // it.
    switch (value.type) {
    case Type::String: return checkStringKeywords(value, schema, path);
    case Type::Number: return checkNumberKeywords(value, schema, path);
    case Type::Array: return checkArrayKeywords(value, schema, path);
    case Type::Object: return checkObjectKeywords(value, schema, path);
    case Type::Null:
    // For these two kinds type and enum are the only keywords that apply.
    case Type::Boolean: break;
    }
    return std::nullopt;
}

std::optional<ValidationError> validate(const Value& value, const Value& schema)
{
    return validateAt(value, schema, "");
}

} // namespace Halcyrune::Protocol::Control
