/*
 * Checks which JSON values a schema accepts, and the exact path and sentence of the error
 * otherwise, with tables of cases. Cases for real methods go through validateParams, which finds
 * the method in the operation registry and parses its schema text; cases for single keywords and
 * odd schemas carry their schema in the row and call validate directly. Both reduce the outcome to
 * one string with describe, so a mismatch prints the whole result. The last test puts raw bytes
 * into parsed values to reach the UTF-8 check, and starts a validation below the root.
 */
#include <gtest/gtest.h>

#include "codec/JSON.h"
#include "protocol/OperationRegistry.h"
#include "protocol/ParameterSchema.h"

#include <optional>
#include <string>
#include <string_view>

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Control::ValidationError;

// A text that does not parse fails the test but does not stop it: the caller goes on with the
// value the parser returned.
Codec::JSON::Value json(std::string_view text)
{
    bool ok = false;
    Codec::JSON::Value value = Codec::JSON::parse(text, ok);
    EXPECT_TRUE(ok) << text;
    return value;
}

// An unknown method fails the test and yields an error in place of a null dereference, so a row
// that expects "valid" cannot pass by accident.
std::optional<ValidationError> validateParams(std::string_view method, std::string_view params)
{
    const Protocol::Control::Operation* operation = Protocol::Control::findSyncMethod(method);
    EXPECT_TRUE(operation) << method;
    if (!operation)
        return ValidationError {"", "no such method"};
    return Protocol::Control::validate(json(params), Protocol::Control::parseRegistryJSON(operation->params));
}

// The path is always put in parentheses, so an error at the root, whose path is empty, reads "()
// ..." and cannot be taken for "valid".
std::string describe(const std::optional<ValidationError>& error)
{
    return error ? "(" + error->path + ") " + error->message : "valid";
}

TEST(ParameterSchema, RegistryParametersAreCheckedWithTheirSentences)
{
    // Paths are JSON Pointers, in which "~" is written ~0 and "/" is written ~1, so the member
    // "a/b~c" is found at /a~1b~0c. The sentence quotes the same path unescaped and without its
    // leading slash, or says "the parameters" at the root.
    const struct {
        // Some rows fix which error wins when a value has several. {"pane":3,"pane":4} is reported
        // as repeated, but in {"pane":3,"pane":0} the second value is out of range and that is
        // reported first. A missing expectedRevision is "required", while an empty one is told
        // apart as "must not be empty".
        std::string_view method, params, path, message;
    } cases[] = {
        {"pane.focus", R"({"pane":0})", "/pane", "'pane' must be at least 1."},
        {"pane.focus", R"({"pane":4294967296})", "/pane", "'pane' must be at most 4294967295."},
        {"pane.focus", R"({"pane":1.5})", "/pane", "'pane' must be an integer, not a number."},
        {"pane.focus", R"({"pane":"3"})", "/pane", "'pane' must be an integer, not a string."},
        {"pane.focus", R"([])", "", "the parameters must be an object, not an array."},
        {"pane.focus", R"(null)", "", "the parameters must be an object, not null."},
        {"pane.focus", R"({"pane":3,"pane":4})", "/pane", "'pane' is given more than once."},
        {"pane.focus", R"({"pane":3,"pane":0})", "/pane", "'pane' must be at least 1."},
        {"pane.focus", R"({"pane":3,"a/b~c":1})", "/a~1b~0c", "'a/b~c' is not a parameter this method takes."},
        {"pane.focus", R"({})", "/pane", "'pane' is required."},
        {"window.close", R"({"window":2})", "/expectedRevision", "'expectedRevision' is required."},
        {"window.close", R"({"window":2,"expectedRevision":""})", "/expectedRevision",
         "'expectedRevision' must not be empty."},
        {"window.close", R"({"window":2,"expectedRevision":"123456789012345678901"})", "/expectedRevision",
         "'expectedRevision' must be at most 20 bytes long, and this one is 21."},
        {"label.set", R"({"object":"tab:7","label":"logs","foo":1})", "/foo",
         "'foo' is not a parameter this method takes."},
        {"workspace.split", R"({"pane":3,"orientation":"diagonal","ratio":0.5})", "/orientation",
         R"('orientation' must be one of "vertical", "horizontal".)"},
        {"divider.setRatio", R"({"window":1,"tab":2,"path":[2],"ratio":0.4,"expectedRevision":"7"})", "/path/0",
         "'path/0' must be at most 1."},
        {"divider.setRatio", R"({"window":1,"tab":2,"path":[0,1],"ratio":1.5,"expectedRevision":"7"})", "/ratio",
         "'ratio' must be at most 1."},
        {"tags.set", R"({"object":"tab:7","tags":["a",1]})", "/tags/1", "'tags/1' must be a string, not a number."},
        {"tags.set", R"({"object":"tab:7","tags":[1]})", "/tags/0", "'tags/0' must be a string, not a number."},
        {"workspace.share", R"({"workspace":1,"sessions":[]})", "/sessions",
         "'sessions' must contain at least 1 items."},
        {"pane.zoom", R"({"pane":3,"state":true,"expectedRevision":"7"})", "/state",
         "'state' must be a string, not a boolean."},
        {"consent.respond", R"({"request":1,"kind":"structure","decision":"maybe"})", "/decision",
         R"('decision' must be one of "deny", "once", "session", "always", "unshown".)"},
        {"host.sessions.unsubscribe", R"({"x":{}})", "/x", "'x' is not a parameter this method takes."},
    };
    for (const auto& c : cases) {
        const auto error = validateParams(c.method, c.params);
        EXPECT_EQ(describe(error), describe(ValidationError {std::string(c.path), std::string(c.message)}))
            << c.method << " " << c.params;
    }
    // These sit on the accepting side of the bounds above: 4294967295 is the largest pane, 3.0
    // counts as an integer where 1.5 does not, and an empty path or tags list passes although an
    // empty sessions list is refused.
    for (const auto& [method, params] : {
             std::pair {"divider.setRatio", R"({"window":1,"tab":2,"path":[],"ratio":0.05,"expectedRevision":"7"})"},
             std::pair {"pane.focus", R"({"pane":4294967295})"},
             std::pair {"pane.focus", R"({"pane":3.0})"},
             std::pair {"tags.set", R"({"object":"tab:7","tags":[]})"},
             std::pair {"workspace.addTab", R"({"window":2})"},
         })
        EXPECT_EQ(describe(validateParams(method, params)), "valid") << method << " " << params;
}

// The keywords' readings beyond the registry's rows, odd schemas included.
TEST(ParameterSchema, KeywordsAndOddSchemas)
{
    // A malformed keyword does not make validation itself fail; it has a fixed reading. An unknown
    // type name refuses the value and is quoted as it stands, a type that is no string is quoted
    // as nothing, an enum that is no array refuses with an empty list, and a maximum given as text
    // counts as 0. A required name that is no string becomes the empty name, hence the path "/".
    // An additionalProperties that holds a schema does not restrict the extra members.
    const struct {
        // Where a schema repeats a keyword or property, the first one counts: x with maximum 1 and
        // then 5 refuses 3. In a value, the repeated member reported is the one that appears
        // first, so b, a, c, a, b names b although the second a comes sooner. Repeats inside c go
        // unreported as long as no schema reaches into c. Bounds are printed with up to 17
        // significant digits, which is why 0.05 shows its binary rounding.
        std::string_view schema, value, result;
    } cases[] = {
        {R"({"type":"string","minLength":3})", R"("ab")", "() the parameters must be at least 3 bytes long."},
        {R"({"type":"string","minLength":1.5})", R"("")", "() the parameters must be at least 1.5 bytes long."},
        {R"({"type":"null"})", "1", "() the parameters must be a null, not a number."},
        {R"({"type":"boolean"})", R"("x")", "() the parameters must be a boolean, not a string."},
        {R"({"type":"number"})", "{}", "() the parameters must be a number, not an object."},
        {R"({"type":"integer"})", "1e300", "valid"},
        {R"({"type":"whole"})", "1", "() the parameters must be a whole, not a number."},
        {R"({"type":5})", "1", "() the parameters must be a , not a number."},
        {R"({"type":"string","type":"number"})", R"("x")", "valid"},
        {R"({"enum":3})", "1", "() the parameters must be one of ."},
        {R"({"enum":[{"a":1},[1,2],null,true,2.5,"x"]})", R"({"a":1})", "valid"},
        {R"({"enum":[{"a":1},[1,2],null,true,2.5,"x"]})", "[1,2]", "valid"},
        {R"({"enum":[{"a":1},[1,2],null,true,2.5,"x"]})", R"("y")",
         R"(() the parameters must be one of {"a":1}, [1,2], null, true, 2.5, "x".)"},
        {R"({"minimum":0.05})", "0.01", "() the parameters must be at least 0.050000000000000003."},
        {R"({"maximum":"7"})", "1", "() the parameters must be at most 0."},
        {R"({"maxItems":1})", "[1,2]", "() the parameters must contain at most 1 items."},
        {R"({"minItems":1})", "[]", "() the parameters must contain at least 1 items."},
        {R"({"items":{"type":"array","items":{"type":"string"}}})", R"([[],["a",3]])",
         "(/1/1) '1/1' must be a string, not a number."},
        {R"({"required":[5]})", "{}", "(/) '' is required."},
        {R"({"required":["a~b"]})", "{}", "(/a~0b) 'a~b' is required."},
        {R"({"additionalProperties":{"type":"string"}})", R"({"x":1})", "valid"},
        {R"({"additionalProperties":true,"properties":{"x":{"type":"string"}}})", R"({"y":1,"x":2})",
         "(/x) 'x' must be a string, not a number."},
        {R"({"properties":[1]})", R"({"x":1})", "valid"},
        {R"({"properties":{"x":{"maximum":1},"x":{"maximum":5}}})", R"({"x":3})", "(/x) 'x' must be at most 1."},
        {"{}", R"({"b":1,"a":1,"c":{"d":1,"d":2},"a":2,"b":3})", "(/b) 'b' is given more than once."},
        {"{}", R"({"b":1,"a":1,"c":{"d":1,"d":2}})", "valid"},
        {"[]", R"({"a":1,"a":2})", "(/a) 'a' is given more than once."},
        {"[]", R"([1,[]])", "valid"},
    };
    // Values are validated without a starting path, so errors at the root begin with "()" and
    // nested ones show the way down: in [[],["a",3]] the 3 is at /1/1.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(Protocol::Control::validate(json(c.value), json(c.schema))), c.result)
            << c.schema << " " << c.value;
    }
    // A schema text that did not parse accepts everything but a repeated member.
    const Codec::JSON::Value unparsed = Protocol::Control::parseRegistryJSON("{\"type\":");
    // The text breaks off after its first colon, so no rule is left to apply; even {"pane":0},
    // which pane.focus refuses, passes.
    for (const std::string_view value : {"1", "null", R"("x")", "[1,2]", R"({"pane":0})"})
        EXPECT_FALSE(Protocol::Control::validate(json(value), unparsed)) << value;
    // The check for repeated members does not depend on the schema, as the "[]" rows above also
    // show.
    EXPECT_EQ(describe(Protocol::Control::validate(json(R"({"a":1,"a":1})"), unparsed)),
              "(/a) 'a' is given more than once.");
}

TEST(ParameterSchema, StringFormatsAndPathsBelowTheRoot)
{
    const Codec::JSON::Value schema = json(R"({"type":"object","properties":{"t":{"type":"string","format":"utf8"}}})");
    // The refused texts are one of each kind: C0 AF is an overlong form of "/", ED A0 80 encodes
    // the surrogate U+D800, F4 90 80 80 lies just above U+10FFFF, and E2 82 lacks the third byte
    // of its sequence.
    const struct {
        std::string text;
        bool valid;
    } texts[] = {
        {"plain", true},          {"caf\xC3\xA9 \xF0\x9F\x99\x82", true}, {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},  {"\xF4\x90\x80\x80", false},            {"cut \xE2\x82", false},
        {"", true},
    };
    for (const auto& [text, valid] : texts) {
        Codec::JSON::Value value = json(R"({"t":""})");
        // The bytes are set after parsing, so it is the validator that judges them and not the
        // JSON parser. The object has one member, t, at position 0.
        value.members[0].second.text = text;
        EXPECT_EQ(describe(Protocol::Control::validate(value, schema)),
                  valid ? "valid" : "(/t) 't' is not valid UTF-8.")
            << text;
    }
    // Any other format is ignored.
    Codec::JSON::Value other = json(R"({"type":"string","format":"email"})");
    Codec::JSON::Value bad = json(R"("")");
    // FF occurs in no valid UTF-8 text, so this value would be refused if the format were utf8.
    bad.text = "\xFF";
    EXPECT_FALSE(Protocol::Control::validate(bad, other));

    const Codec::JSON::Value number = json(R"({"type":"integer","minimum":1})");
    // The given path takes the place of the root, so the sentence names 'windows/3' where validate
    // would say "the parameters".
    EXPECT_EQ(describe(Protocol::Control::validateAt(json("0"), number, "/windows/3")),
              "(/windows/3) 'windows/3' must be at least 1.");
}

} // namespace
} // namespace Halcyrune::ProtocolTest
