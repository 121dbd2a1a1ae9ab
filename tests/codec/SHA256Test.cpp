/*
 * Compares SHA-256 and HMAC-SHA256 with known digests. digestHex drives SHA256Detail::State
 * directly, through one or more calls of update and then finalize, so the same message can be fed
 * in pieces of different sizes. The other tests use the one-call functions sha256, sha256Hex and
 * hmacSHA256. Digests are compared as lower-case hex text.
 */
#include "codec/SHA256.h"

#include <gtest/gtest.h>

#include "codec/CodecFixtures.h"

namespace Halcyrune::Crypto {
namespace {

using CodecTest::Bytes;
using CodecTest::bytesOf;

// A piece of 0 means a single update with the whole message, even an empty one. With any other
// size an empty message reaches finalize without an update. The last piece is shortened to what is
// left: 1000 bytes in pieces of 64 make 15 full ones and one of 40.
std::string digestHex(const Bytes& message, std::size_t piece = 0)
{
    SHA256Detail::State state;
    if (piece == 0) {
        state.update(message);
    } else {
        for (std::size_t i = 0; i < message.size(); i += piece)
            state.update(std::span(message).subspan(i, std::min(piece, message.size() - i)));
    }
    std::array<std::uint8_t, 32> digest;
    // finalize takes the message length in bits, so "abc" passes 24. The cast keeps the
    // multiplication in 64 bits where std::size_t is narrower.
    state.finalize(std::uint64_t(message.size()) * 8, digest);
    return CodecTest::hexOf(digest);
}

std::string lower(std::string hex)
{
    // std::tolower is undefined for negative values other than EOF, which a signed char could
    // give, hence the cast to unsigned char.
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

TEST(SHA256Test, KnownDigests)
{
    // Padding adds at least one byte and an 8-byte length, so 55 bytes just fill one 64-byte block
    // and 56 need a second.
    const struct {
        Bytes message;
        const char* digest;
    } cases[] = {
        {bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Bytes(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {Bytes(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {Bytes(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower(digestHex(c.message)), c.digest) << c.message.size();
        // 63, 64 and 65 fall just under, on and just over the block size, so blocks are completed
        // within one update as well as across several.
        for (std::size_t piece : {1u, 7u, 63u, 64u, 65u})
            EXPECT_EQ(lower(digestHex(c.message, piece)), c.digest) << c.message.size() << " in pieces of " << piece;
    }
}

// The one-call digest and its text over the standard vectors, a million bytes included.
TEST(SHA256Test, PlainDigestMatchesStandardVectors)
{
    const struct {
        Bytes message;
        const char* digest;
    } cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {bytesOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Compared without `lower`, so sha256Hex itself has to give lower-case digits.
        EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message.size();
        EXPECT_EQ(lower(CodecTest::hexOf(sha256(c.message))), c.digest) << c.message.size();
    }
}

TEST(SHA256Test, HMACMatchesRFC4231)
{
    // Longer than the 64-byte block, so HMAC uses the key's digest in its place.
    const Bytes longKey(131, 0xAA);
    const struct {
        Bytes key;
        Bytes message;
        const char* tag;
    } cases[] = {
        {Bytes(20, 0x0B), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xAA), Bytes(50, 0xDD), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {longKey, bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {longKey,
         bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                 "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {longKey, {}, "44b545def5b97eb719d856a15e327833e520e4770619c0e3eefbde24b71285a7"},
        {{}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        // A 64-byte key is used as it is; one byte more and it is hashed first.
        {Bytes(64, 'k'), bytesOf("message"), "890f3a16e0ca0aaa3bf180f70fa8e3970b3fd6505e98fde157988dcc19d1685c"},
        {Bytes(65, 'k'), bytesOf("message"), "0c256505306af48015530c139bb7add5ad7a6a9291cd511278a067e765816fbd"},
    };
    // The key size printed on failure does not single out a row: three rows use the 131-byte key
    // and two a 20-byte one.
    for (const auto& c : cases)
        EXPECT_EQ(lower(CodecTest::hexOf(hmacSHA256(c.key, c.message))), c.tag) << c.key.size();
}

} // namespace
} // namespace Halcyrune::Crypto
