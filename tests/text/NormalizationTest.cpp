/*
 * Checks normalization of code points, of UTF-8 text and the parsing of form names against tables
 * of expected results. normalizeCodePoints rewrites its vector in place, while normalizeUTF8
 * returns its result and has to carry ill-formed bytes through. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "text/Normalization.h"

using namespace Halcyrune::Unicode;
using CodePoints = std::vector<std::uint32_t>;

namespace {

TEST(Normalization, Forms)
{
    struct Case {
        NormalizationForm form;
        CodePoints input;
        CodePoints output;
    };
    const NormalizationForm nfc = NormalizationForm::NFC, nfd = NormalizationForm::NFD;
    const NormalizationForm nfkc = NormalizationForm::NFKC, nfkd = NormalizationForm::NFKD;
    // Marks are sorted by combining class before composing: 0x0323 has class 220 and 0x0301 has
    // 230, so the dot below moves in front. An earlier mark of the same class blocks a later one,
    // which is why 0x0310 keeps 0x0301 from joining the a. Hangul follows arithmetic: 0xAC00 plus
    // (0x11A8 - 0x11A7) is 0xAC01.
    const Case cases[] = {
        {nfc, {0x0065, 0x0301}, {0x00E9}},
        {nfd, {0x00E9}, {0x0065, 0x0301}},
        {nfkd, {0xFB01}, {0x0066, 0x0069}},
        {nfd, {0xFB01}, {0xFB01}},
        {nfkc, {0x2460}, {0x0031}},
        {nfc, {0x2460}, {0x2460}},
        {nfc, {0x1100, 0x1161, 0x11A8}, {0xAC01}},
        {nfd, {0xAC01}, {0x1100, 0x1161, 0x11A8}},
        {nfd, {0xAC00}, {0x1100, 0x1161}},
        {nfc, {0xAC00, 0x11A8}, {0xAC01}},
        {nfd, {0x0061, 0x0301, 0x0323}, {0x0061, 0x0323, 0x0301}},
        {nfc, {0x0061, 0x0301, 0x0301}, {0x00E1, 0x0301}},
        {nfc, {0x0061, 0x0310, 0x0301}, {0x0061, 0x0310, 0x0301}},
        {nfc, {0x0065, 0x0323, 0x0302}, {0x1EC7}},
        {nfc, {0x0041, 0x030A}, {0x00C5}},
        {nfc, {0x212B}, {0x00C5}},
        {nfd, {0x1E69}, {0x0073, 0x0323, 0x0307}},
        {nfc, {0x0073, 0x0307, 0x0323}, {0x1E69}},
        {nfc, {0x0301, 0x0065}, {0x0301, 0x0065}},
        {nfc, {0x0915, 0x093C}, {0x0915, 0x093C}},  // composition exclusion
        {nfd, {0x0958}, {0x0915, 0x093C}},
        {nfc, {0x105C9}, {0x105C9}},
        {nfd, {0x105C9}, {0x105C9}},
        {nfkc, {0x105C9}, {0x105C9}},
        {nfkd, {0x105C9}, {0x105C9}},
        {NormalizationForm::None, {0x0065, 0x0301}, {0x0065, 0x0301}},
        {nfc, {0x41, 0x42}, {0x41, 0x42}},
        {nfc, {}, {}},
    };
    for (const Case& c : cases) {
        // Work on a copy, because the call overwrites its argument and the failure message prints
        // c.input.
        CodePoints text = c.input;
        normalizeCodePoints(text, c.form);
        EXPECT_EQ(text, c.output) << testing::PrintToString(c.input) << " form " << int(c.form);
    }
}

TEST(Normalization, UTF8KeepsInvalidBytes)
{
    // The stray 0xFF passes through instead of becoming U+FFFD, and the letter and accent before
    // it still compose.
    EXPECT_EQ(normalizeUTF8("\x65\xCC\x81\xFF", NormalizationForm::NFC), "\xC3\xA9\xFF");
    EXPECT_EQ(normalizeUTF8("", NormalizationForm::NFC), "");
    EXPECT_EQ(normalizeUTF8("\xC3\xA9", NormalizationForm::NFD), "\x65\xCC\x81");
    EXPECT_EQ(normalizeUTF8("\xC3\xA9", NormalizationForm::None), "\xC3\xA9");
    // A broken sequence keeps its bytes; the mark after it has no starter to join.
    EXPECT_EQ(normalizeUTF8("\xE2\x82\xCC\x81x", NormalizationForm::NFC), "\xE2\x82\xCC\x81x");
    // An encoded surrogate is ill-formed UTF-8, so its three bytes are kept too.
    EXPECT_EQ(normalizeUTF8("\xED\xA0\x80", NormalizationForm::NFC), "\xED\xA0\x80");
}

TEST(Normalization, FormNames)
{
    struct Case {
        const char* name;
        std::optional<NormalizationForm> form;
    };
    // Case, spaces and hyphens do not matter, but dots and trailing letters do. "Off" yields the
    // form None, which is distinct from nullopt for an unknown name.
    const Case cases[] = {
        {"NFKC", NormalizationForm::NFKC}, {"nf-kc", NormalizationForm::NFKC}, {"NFC", NormalizationForm::NFC},
        {"nfd", NormalizationForm::NFD},   {"N F K D", NormalizationForm::NFKD}, {"Off", NormalizationForm::None},
        {"none", NormalizationForm::None}, {"n.f.c", std::nullopt},             {"", std::nullopt},
        {"nfcx", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizationFormFromName(c.name), c.form) << c.name;
}

} // namespace
