/*
 * Tests the JSON parser and serializer, often as a pair: reserialized parses text and writes it
 * again, so one comparison covers both. Values that the parser would refuse, such as infinities or
 * ill-formed UTF-8, are built directly by number and string and go to the serializer alone.
 * Rejected text must clear ok and give an empty Null value. The last test feeds mutated text and
 * requires that whatever is accepted can be written and parsed again.
 */
#include "codec/JSON.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "codec/CodecFixtures.h"

namespace Halcyrune::Codec::JSON {
namespace {

Value number(double x)
{
    Value value;
    value.type = Type::Number;
    value.number = x;
    return value;
}

Value string(std::string_view bytes)
{
    Value value;
    value.type = Type::String;
    value.text = bytes;
    return value;
}

// A parse failure is recorded but does not stop the helper.
std::string reserialized(std::string_view text)
{
    bool ok = false;
    const Value value = parse(text, ok);
    EXPECT_TRUE(ok) << text;
    return serialize(value);
}

// nested(2, "1") gives [[1]].
std::string nested(int depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JSONTest, DuplicateMembersKeepTheirOrderAndRoundTrip)
{
    bool ok = false;
    const Value value = parse(R"({"b":1,"a":2,"b":3})", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(value.type, Type::Object);
    ASSERT_EQ(value.members.size(), 3u);
    // Members are kept as a list of pairs in source order, so a repeated name is neither merged
    // nor overwritten.
    EXPECT_EQ(value.members[0].first, "b");
    EXPECT_EQ(value.members[1].first, "a");
    EXPECT_EQ(value.members[2].first, "b");
    EXPECT_EQ(value.members[2].second.number, 3);
    EXPECT_EQ(serialize(value), R"({"b":1,"a":2,"b":3})");
}

TEST(JSONTest, SerializesCompactly)
{
    EXPECT_EQ(reserialized(R"([1, 2.5, -3, true, null, "x"])"), R"([1,2.5,-3,true,null,"x"])");
    EXPECT_EQ(reserialized(" { \"a\" : [ ] , \"b\" : { } , \"c\" : false } "), R"({"a":[],"b":{},"c":false})");
    EXPECT_EQ(reserialized("\"top\""), "\"top\"");
    EXPECT_EQ(reserialized("null"), "null");
}

TEST(JSONTest, NumbersAreDoublesWrittenAsIntegersOrSeventeenDigits)
{
    // Whole numbers are written as integers up to 1e16, while 1e17 already has an exponent.
    // Fractions get 17 significant digits, enough to read the same double back, which is why 0.1
    // looks long. Minus zero loses its sign, and values JSON cannot express become null.
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {3.0, "3"},
        {-0.0, "0"},
        {42.0, "42"},
        {-7, "-7"},
        {0.5, "0.5"},
        {1.5, "1.5"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1000000000000000"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {0.1, "0.10000000000000001"},
        {2.5e-7, "2.4999999999999999e-07"},
        {-1e300, "-1.0000000000000001e+300"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize(number(c.x)), c.text) << c.text;
}

TEST(JSONTest, IntegersBeyondSixtyFourBitsBecomeDoubles)
{
    // 2^64 - 1 has no exact double and rounds to 2^64. Below, one less than the smallest signed
    // 64-bit integer rounds to -2^63.
    EXPECT_EQ(reserialized("18446744073709551615"), "1.8446744073709552e+19");
    EXPECT_EQ(reserialized("[123456789012345678901234567890,-9223372036854775809]"),
              "[1.2345678901234568e+29,-9.2233720368547758e+18]");
    EXPECT_EQ(reserialized("42.0"), "42");
}

TEST(JSONTest, NestingIsLimitedTo128)
{
    bool ok = false;
    const Value deepest = parse(nested(128), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(serialize(deepest), nested(128));

    // The number inside 128 arrays counts as a level of its own, so nested(128, "1") fails
    // although nested(128) passes.
    for (const std::string& text : {nested(129), nested(128, "1"), nested(100000)}) {
        // Starts as true so that the check proves parse cleared it.
        ok = true;
        const Value value = parse(text, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(value.type, Type::Null);
    }

    // 128 objects around an empty one make 129 levels, so the limit counts objects as it does
    // arrays.
    std::string objects;
    for (int i = 0; i < 128; ++i)
        objects += "{\"k\":";
    objects += "{}";
    objects += std::string(128, '}');
    parse(objects, ok);
    EXPECT_FALSE(ok) << "129 nested objects";
}

TEST(JSONTest, MalformedTextFailsWithANullValue)
{
    const char* cases[] = {
        "", " ", "nul", "nulll", "tru", "[1,2]x", "{} {}", "1 2", "[1,]", "[1 2]", "{\"a\":1,}", "{\"a\" 1}",
        "{a:1}", "[", "]", "{", "\"open", "NaN", "Infinity", "-", "01", "1e400", "'x'", "\"\\ud800\"",
        "\"\xFF\"", "\"tab\there\"", "[1,2", "{\"a\":[1,{\"b\":2]}", "/*c*/1", "nulla ", "nullt\r", "nullx\n",
        "null x", "null\f", "\fnull", "falsex", "falsel", "truex", "true false", "nulltrue",
    };
    for (const char* text : cases) {
        bool ok = true;
        const Value value = parse(text, ok);
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(value.type, Type::Null) << text;
        // Items read before the fault must not remain: "[1,2" gives no partial array.
        EXPECT_TRUE(value.items.empty() && value.members.empty()) << text;
    }
}

TEST(JSONTest, ADocumentOfOneLiteralMayHaveWhitespaceAround)
{
    const struct {
        const char* text;
        Type type;
        bool boolean;
    } cases[] = {
        {"null", Type::Null, false},        {" null ", Type::Null, false},       {"null\n", Type::Null, false},
        {"\tnull\r\n", Type::Null, false}, {"true ", Type::Boolean, true},     {"\nfalse", Type::Boolean, false},
        {" false\t", Type::Boolean, false},
    };
    for (const auto& c : cases) {
        bool ok = false;
        const Value value = parse(c.text, ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(value.type, c.type) << c.text;
        // Null is checked too: its boolean stays false.
        EXPECT_EQ(value.boolean, c.boolean) << c.text;
    }
}

TEST(JSONTest, StringsAreEscapedOnlyWhereJSONRequires)
{
    EXPECT_EQ(serialize(string("A\n\"\\\x01\xC3\xA9")), "\"A\\n\\\"\\\\\\u0001\xC3\xA9\"");
    EXPECT_EQ(serialize(string("\b\t\f\r\x0B\x1F\x7F/")), "\"\\b\\t\\f\\r\\u000b\\u001f\x7F/\"");
    // The length is given because a view made from the literal alone would end at the zero byte.
    EXPECT_EQ(serialize(string(std::string_view("a\0b", 3))), "\"a\\u0000b\"");
}

TEST(JSONTest, IllFormedUTF8IsRepairedOnOutput)
{
    EXPECT_EQ(serialize(string("\xFF")), "\"\xEF\xBF\xBD\"");
    // One U+FFFD replaces each longest piece that could begin a character. 80 cannot follow E0, so
    // these two bytes give two marks, whereas F0 9F 98 below is a proper beginning and gives one.
    EXPECT_EQ(serialize(string("a\xE0\x80z")), "\"a\xEF\xBF\xBD\xEF\xBF\xBDz\"");
    EXPECT_EQ(serialize(string("\xF0\x9F\x98" "A")), "\"\xEF\xBF\xBD" "A\"");
    EXPECT_EQ(serialize(string("\xE2\x82")), "\"\xEF\xBF\xBD\"");
    EXPECT_EQ(serialize(string("\xED\xA0\x80\n")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\n\"");

    Value object;
    object.type = Type::Object;
    // Member names are repaired in the same way as string values.
    object.members.emplace_back("k\xC0", number(1));
    EXPECT_EQ(serialize(object), "{\"k\xEF\xBF\xBD\":1}");
}

TEST(JSONTest, EmbeddedNulSurvivesParsing)
{
    bool ok = false;
    const Value value = parse(R"(["x\u0000y","\u00e9\ud83d\ude00"])", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(value.items.size(), 2u);
    EXPECT_EQ(value.items[0].text, std::string_view("x\0y", 3));
    EXPECT_EQ(value.items[1].text, "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(serialize(value), "[\"x\\u0000y\",\"\xC3\xA9\xF0\x9F\x98\x80\"]");
}

TEST(JSONTest, HostileTextNeverCrashes)
{
    const std::string seed = R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":[1,2.5e3,-0,true,false,null],)"
                              R"("s":"\u00e9\n\"x\"","n":{"d":[[{}]]}}})";
    // A fixed seed repeats the same 3,000 mutations on every run.
    std::mt19937 random(15);
    const CodecTest::Bytes original = CodecTest::bytesOf(seed);
    for (int round = 0; round < 3000; ++round) {
        const CodecTest::Bytes text = CodecTest::mutated(original, random);
        bool ok = false;
        // The text is passed with its length and has no terminating zero, so the parser must stop
        // at the end of the view.
        const Value value = parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), ok);
        if (ok) {
            bool again = false;
            parse(serialize(value), again);
            EXPECT_TRUE(again);
        }
    }
}

} // namespace
} // namespace Halcyrune::Codec::JSON
