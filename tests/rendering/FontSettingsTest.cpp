/*
 * Checks the parsers that turn font feature and variation text into settings, and the merge of two
 * variation lists. Each result is flattened by a describe overload into "tag=value" words joined
 * by spaces, so one string comparison covers tags, values, order and duplicates. An item that does
 * not parse is dropped while its neighbours still count, which is why text holding nothing but bad
 * items expects an empty string.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rendering/FontFeatures.h"
#include "rendering/FontVariations.h"

using Halcyrune::Rendering::FontFeatureSetting;
using Halcyrune::Rendering::FontVariationSetting;
using Halcyrune::Rendering::Ligatures;
using Halcyrune::Rendering::mergeFontVariationSettings;
using Halcyrune::Rendering::parseFontVariationSpecification;
using Halcyrune::Rendering::resolveFontFeatures;

namespace {

std::string describe(const std::vector<FontFeatureSetting>& settings)
{
    std::string text;
    for (const FontFeatureSetting& setting : settings)
        text += (text.empty() ? "" : " ") + setting.tag + "=" + std::to_string(setting.value);
    return text;
}

std::string describe(const std::vector<FontVariationSetting>& settings)
{
    std::string text;
    for (const FontVariationSetting& setting : settings) {
        char value[32];
        // %g drops trailing zeros and keeps six significant digits, enough to print 100000 and
        // 1.2345 in full, where std::to_string would give 650.000000 for 650.
        std::snprintf(value, sizeof value, "%g", setting.value);
        text += (text.empty() ? "" : " ") + setting.tag + "=" + value;
    }
    return text;
}

} // namespace

TEST(FontFeatures, ResolvesTheLigatureDefaultsAndEachItem)
{
    struct Case {
        Ligatures ligatures;
        const char* text;
        const char* expected;
    };
    // The defaults for off come first and are not merged with the items, hence calt twice, while
    // items that repeat a tag update the earlier item. Tags are lowered and a short ss number is
    // padded, so SS1 becomes ss01. A leading minus gives 0 whatever value follows, and 2147483648
    // is dropped where 2147483647 passes.
    const Case cases[] = {
        {Ligatures::off, "", "liga=0 clig=0 calt=0"},
        {Ligatures::on, "", ""},
        {Ligatures(7), "", ""}, // any value but off keeps the font's defaults
        {Ligatures::off, "+calt", "liga=0 clig=0 calt=0 calt=1"}, // later wins in shaping
        {Ligatures::on, "-liga", "liga=0"},
        {Ligatures::on, "+calt", "calt=1"},
        {Ligatures::on, "cv05=2", "cv05=2"},
        {Ligatures::on, "SS1", "ss01=1"},
        {Ligatures::on, "zero, onum", "zero=1 onum=1"},
        {Ligatures::on, "-cv01=3", "cv01=0"},
        {Ligatures::on, "cv01=x", ""},
        {Ligatures::on, "cv01=", ""},
        {Ligatures::on, "cv01=-2", ""},
        {Ligatures::on, "toolong", ""},
        {Ligatures::on, "liga liga=0", "liga=0"},
        {Ligatures::on, "ss20 ss2 s2", "ss20=1 ss02=1"},
        {Ligatures::on, " ,\t,\r\n, ", ""},
        {Ligatures::on, "cv01=2147483647", "cv01=2147483647"},
        {Ligatures::on, "cv01=2147483648 cv02=99999999999 zero", "zero=1"},
        {Ligatures::on, "calt=0 kern,calt", "calt=1 kern=1"}, // an update keeps its place
        {Ligatures::on, "-", ""},
        {Ligatures::on, "li\x01g", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(resolveFontFeatures(c.ligatures, c.text)), c.expected) << '"' << c.text << '"';
}

TEST(FontVariations, ParsesTagsAndNumbersStrictly)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // A tag needs exactly four characters and keeps its case. A value may have a sign and up to
    // four decimals, needs a digit after its point, and may reach 100000 but not 100001.
    const Case cases[] = {
        {"wght=650", "wght=650"},
        {"wdth=87.5,slnt=-10", "wdth=87.5 slnt=-10"},
        {"wght=.25", "wght=0.25"},
        {"WGHT=700", "WGHT=700"},
        {"wght=650px", ""},
        {"wght", ""},
        {"wght=100000", "wght=100000"},
        {"wght=100001", ""},
        {"wght=1.23456", ""},
        {"wght=1.2345", "wght=1.2345"},
        {"wght=-0.5", "wght=-0.5"},
        {"wght=+7", "wght=7"},
        {"wght=1.", ""},
        {"wght=.", ""},
        {"wght=", ""},
        {"wght=-", ""},
        {"wgh=1 wghtt=1 =1", ""},
        {"wght=1 wght=2", "wght=2"},
        {"wght=300\topsz=12\nwght=350", "wght=350 opsz=12"},
        {"wght=99999999999999999999", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(parseFontVariationSpecification(c.text)), c.expected) << '"' << c.text << '"';
}

TEST(FontVariations, MergeReplacesInPlaceAndAppendsTheRest)
{
    // Tags are compared with their case, so WDTH is appended beside wdth instead of replacing it.
    const std::vector<FontVariationSetting> base {{"wght", 400}, {"wdth", 100}};
    EXPECT_EQ(describe(mergeFontVariationSettings(base, {{"wdth", 75}, {"slnt", -8}})), "wght=400 wdth=75 slnt=-8");
    EXPECT_EQ(describe(mergeFontVariationSettings(base, {{"WDTH", 75}})), "wght=400 wdth=100 WDTH=75");
    EXPECT_EQ(describe(mergeFontVariationSettings({}, base)), "wght=400 wdth=100");
}
