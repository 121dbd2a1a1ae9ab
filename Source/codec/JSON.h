#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Halcyrune::Codec::JSON {

enum class Type : std::uint8_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// A JSON document node. Members keep the order of the source text and duplicate keys stay, each in its
// place; users look members up by a linear search and take the first match.
struct Value {
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    // Declared here and defaulted below, once Value is complete: defined inside the class they would
    // ask whether std::pair<std::string, Value> is destructible while that pair is still being
    // instantiated, which clang rejects against libstdc++ 12.
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Parses a whole JSON text. ok becomes true only when all of it was read; on failure the result is null.
// Every number becomes a double (integers too large for 64 bits included); nesting is limited to 128.
Value parse(std::string_view text, bool& ok);

// The first member of that name, as users of a document look members up; null when there is none or the
// value is not an object.
const Value* findMember(const Value& object, std::string_view name);

// Compact JSON with no whitespace. Ill-formed UTF-8 in strings and keys is written repaired (U+FFFD per
// ill-formed subpart), and a number that is not finite is written as null, so the output always parses.
std::string serialize(const Value& value);
void serializeValue(const Value& value, std::string& output);
void serializeString(std::string_view bytes, std::string& output);

} // namespace Halcyrune::Codec::JSON
