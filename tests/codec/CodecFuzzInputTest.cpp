#include <gtest/gtest.h>

#include "codec/CodecFixtures.h"
#include "codec/CodecFuzzInputs.h"

#include <random>
#include <string_view>
#include <vector>

// A fixed share of what the libFuzzer targets under fuzz/codec explore, through the same entry points, so
// that every run of the suite walks the codecs' readers over hostile input under the sanitizers. The
// inputs are valid ones, as the targets' dictionaries and built modes reach them, and damaged copies.

namespace Halcyrune::CodecTest {
namespace {

Bytes prefixed(std::initializer_list<std::uint8_t> head, const Bytes& rest)
{
    Bytes bytes(head);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

TEST(CodecFuzzInput, PNGFilesBuiltAndDamaged)
{
    std::mt19937 random(30);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 1000; ++count) {
        const Bytes seed = randomBytes(3 + random() % 600, static_cast<std::uint32_t>(random()));
        // Built images decode to the pixels their filters encode; damaged ones go through as files, with every
        // output size the target chooses among.
        inputs.push_back(prefixed({1}, seed));
        const Bytes damaged = mutated(builtImage(seed).png, random);
        inputs.push_back(prefixed({static_cast<std::uint8_t>(2 * (random() % 4))}, damaged));
    }
    inputs.push_back({});
    inputs.push_back({1});
    inputs.push_back({0});
    expectClean("png", pngDecodeViolation, inputs);
}

TEST(CodecFuzzInput, JSONTextsOfTokensAndDamagedDocuments)
{
    static constexpr std::string_view tokens[] = {
        "{", "}", "[", "]", ":", ",", "true", "false", "null", "\"", "\"a\":", "\"k\"", "\\u00e9", "\\ud83d\\ude00",
        "\\ud800", "\\udc00", "\\u0000", "\\n\\t\\\\\\/", "-0", "1e308", "1e400", "1e-400", "0.1", "-12.5e3",
        "123456789012345678901234567890", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xed\xa0\x80", " ", "\n", "x"};
    const std::string_view document =
        R"({"name":"h\u00e9","list":[1,-2.5,3e10,true,false,null,{"deep":[[[]]]}],"name":"again","s":"\ud83d\ude00"})";
    std::mt19937 random(31);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 2000; ++count) {
        Bytes soup;
        for (int piece = static_cast<int>(random() % 40); piece > 0; --piece) {
            const std::string_view token = tokens[random() % std::size(tokens)];
            soup.insert(soup.end(), token.begin(), token.end());
        }
        inputs.push_back(soup);
        inputs.push_back(mutated(bytesOf(document), random));
    }
    // Texts with something after the value, or one byte short of JSON.
    for (const std::string_view text : {"1 2", "[1] x", "{}{}", "\"a\"\"b\"", "1]", "truex", "nul", "01", "1.", "-", "[1,]",
                                        "{\"a\":1,}", "\t\n 1 \r", "\"\\u12\"", "[]]", "\f1", "1\f", "\xc2\xa0" "1",
                                        "\"\x1f\"", "[\"\\x\"]", "{\"a\" 1}", "\"\xed\xa0\x80\"", "1e", "+1", ".5", "\"\\ud800\""})
        inputs.push_back(bytesOf(text));
    inputs.push_back(bytesOf(document));
    inputs.push_back(bytesOf(std::string(200, '[') + std::string(200, ']')));
    expectClean("json", jsonReadViolation, inputs);
}

TEST(CodecFuzzInput, WireReadsOverWrittenAndDamagedRecords)
{
    using Protocol::Sync::WireWriter;
    std::mt19937 random(32);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 4000; ++count) {
        // A script of reads, then what a writer wrote for the same script (sometimes damaged) or random bytes.
        Bytes script(1 + random() % 40);
        for (auto& read : script)
            read = static_cast<std::uint8_t>(random());
        Bytes data;
        WireWriter writer {&data};
        for (const std::uint8_t read : script) {
            const std::uint64_t value = random() % 3 == 0 ? ~std::uint64_t(0) >> (random() % 64) : random() % 300;
            switch (read % 8) {
            case 0: writer.u8(static_cast<std::uint8_t>(value)); break;
            case 1: writer.u16(static_cast<std::uint16_t>(value)); break;
            case 2: writer.u32(static_cast<std::uint32_t>(value)); break;
            case 3: writer.u64(value); break;
            case 4: writer.boolean(value & 1); break;
            case 5: writer.varint(value); break;
            case 6: writer.svarint(static_cast<std::int64_t>(value)); break;
            default: writer.utf8(std::string_view("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 text").substr(0, value % 14));
            }
        }
        if (random() % 2)
            data = mutated(data, random);
        if (random() % 5 == 0)
            data = randomBytes(random() % 80, static_cast<std::uint32_t>(random()));
        Bytes input {static_cast<std::uint8_t>(script.size())};
        input.insert(input.end(), script.begin(), script.end());
        input.insert(input.end(), data.begin(), data.end());
        inputs.push_back(input);
    }
    expectClean("wire", wireReadViolation, inputs);
}

TEST(CodecFuzzInput, InflateOfStreamsInPiecesAndDamaged)
{
    std::mt19937 random(33);
    std::vector<Bytes> inputs;
    for (int count = 0; count < 1000; ++count) {
        Bytes text = randomBytes(random() % 3000, static_cast<std::uint32_t>(random()));
        // Text that repeats compresses into matches and dynamic blocks.
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = i % 7 < 4 ? static_cast<std::uint8_t>('a' + (text[i] & 3)) : text[i];
        Bytes stream;
        if (random() % 3 == 0) {
            stream = Codec::Zlib::compress(text);
        } else {
            stream.resize(compressBound(text.size()));
            uLongf length = stream.size();
            compress2(stream.data(), &length, text.data(), text.size(), static_cast<int>(random() % 10));
            stream.resize(length);
        }
        if (random() % 2)
            stream = mutated(stream, random);
        inputs.push_back(prefixed({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())}, stream));
    }
    inputs.push_back({0, 0});
    inputs.push_back({0, 0, 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    expectClean("inflate", inflateViolation, inputs);
}

} // namespace
} // namespace Halcyrune::CodecTest
