/*
 * Checks which font face a request ends up with and which steps were tried on the way. Tests that
 * route build a fresh Router, fill its fake inventory with faces holding chosen code points, and
 * then compare the route's source, handle and flags. The inventory's call counts and its list of
 * looked-up family names show that a step was skipped or answered from a cache, which the route
 * alone could not tell. Other tests call the script classifier, the flag computation and the cache
 * class directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rendering/FakeFontInventory.h"
#include "rendering/FontFallback.h"

using namespace Halcyrune;
using namespace RoutingTest;
using Rendering::FontMetrics::FallbackSizing;

namespace {

// Bundles what one routing call needs. The inventory and session live as long as the Router, so
// what one call caches is there for the next; preferences start from default values and may be
// replaced between calls.
struct Router {
    FakeFontInventory inventory;
    FontRoutingSession session;
    Preferences::FontRoutePreferences preferences = Preferences::buildFontRoutePreferences({});

    FontRoute route(std::vector<std::uint32_t> codePoints, Presentation presentation = Presentation::text,
        std::string_view language = {})
    {
        // The request only views its code points, so they are kept in a member rather than in a
        // temporary. The next call overwrites them.
        held = std::move(codePoints);
        FontRequest request;
        request.codePoints = held;
        // An empty request is classified as code point 0, since front() on an empty vector is
        // undefined.
        request.scriptClass = classifyScript(held.empty() ? 0 : held.front());
        request.presentation = presentation;
        request.language = language;
        // The policy object is made anew for each call, so anything remembered between calls has
        // to sit in the session.
        return FontFallbackPolicy::over(inventory, session).route(request, preferences.view());
    }

    std::vector<std::uint32_t> held;
};

Preferences::RangeMapEntry rangeMap(std::uint32_t first, std::uint32_t last, std::string family)
{
    Preferences::RangeMapEntry entry;
    entry.first = first;
    entry.last = last;
    entry.mode = "custom";
    entry.family = std::move(family);
    return entry;
}

} // namespace

TEST(FontFallbackTest, ScriptClassesOfCodePoints)
{
    // Several pairs sit on borders between classes: U+024F is still class 0 while U+0250 is 18,
    // and U+2300 is a symbol (16) while U+231A counts as emoji (15).
    const std::pair<std::uint32_t, ScriptClass> cases[] = {{0x024F, 0}, {0x4E2D, 1}, {0x30A2, 2}, {0xAC00, 3},
        {0x0416, 4}, {0x03A9, 5}, {0x0627, 6}, {0x05D0, 7}, {0x0915, 8}, {0x0995, 9}, {0x0A15, 10}, {0x0E01, 11},
        {0x0E81, 12}, {0x1780, 13}, {0x1000, 14}, {0xFE0F, 15}, {0x231A, 15}, {0x1F600, 15}, {0xE0A0, 16}, {0xF8FF, 16},
        {0x2500, 16}, {0x2300, 16}, {0x1D400, 17}, {0x2200, 17}, {0x0250, 18}, {0x10400, 18}};
    for (const auto& [codePoint, expected] : cases)
        EXPECT_EQ(classifyScript(codePoint), expected) << std::hex << codePoint;
}

TEST(FontFallbackTest, RouteFlagsTellEmojiSymbolsShapingAndMissingFaces)
{
    const std::uint32_t letter[] = {'A'};
    const std::uint32_t arabic[] = {0x0627};
    const std::uint32_t cluster[] = {'e', 0x0301};
    FontRequest request;
    request.codePoints = letter;
    EXPECT_EQ(FontFallbackPolicy::routeFlags(request, FontSource::primary), RouteFlag::routed);
    request.hint = 1;
    request.scriptClass = emojiClass;
    EXPECT_EQ(FontFallbackPolicy::routeFlags(request, FontSource::none),
        RouteFlag::routed | RouteFlag::hinted | RouteFlag::emoji | RouteFlag::noFace);
    // Resetting the request drops the hint, so the hinted flag must be gone from the next result.
    request = {};
    request.codePoints = arabic;
    request.scriptClass = 6;
    request.presentation = Presentation::text;
    EXPECT_EQ(FontFallbackPolicy::routeFlags(request, FontSource::symbol),
        RouteFlag::routed | RouteFlag::symbol | RouteFlag::shaping);
    request.codePoints = cluster;
    EXPECT_TRUE(FontFallbackPolicy::routeFlags(request, FontSource::nativeCascade) & RouteFlag::shaping);
}

TEST(FontFallbackTest, ThePrimaryFaceAnswersFirst)
{
    Router router;
    const FontRoute route = router.route({'A'});
    EXPECT_EQ(route.source, FontSource::primary);
    EXPECT_EQ(route.handle, (FontHandle {1, 1}));
    EXPECT_EQ(route.glyph, 'A');
    // Zero lookups and zero cascade queries prove that the primary face ended the search, not
    // merely that it won.
    EXPECT_EQ(router.inventory.calls.validateFamily, 0);
    EXPECT_EQ(router.inventory.calls.cascade, 0);
}

TEST(FontFallbackTest, EmojiRequestsSkipTheBuiltInRangeMaps)
{
    Router router;
    // Both faces hold U+25FE, so the presentation alone decides between them. The test sets no
    // preferences: the range map naming this family comes from the defaults.
    const FontHandle neon = router.inventory.add({"Monaspace Neon", {0x25FE}});
    const FontHandle emoji = router.inventory.add({"Colour Emoji", {0x25FE}, true, false, true});

    const FontRoute text = router.route({0x25FE}, Presentation::text);
    EXPECT_EQ(text.source, FontSource::rangeMap);
    EXPECT_EQ(text.handle, neon);

    // Forgets the names looked up for the text route, so that the count at the end covers the
    // emoji route alone.
    router.inventory.validated.clear();
    const FontRoute colour = router.route({0x25FE}, Presentation::emoji);
    EXPECT_EQ(colour.source, FontSource::emoji);
    EXPECT_EQ(colour.handle, emoji);
    EXPECT_TRUE(colour.flags & RouteFlag::emoji);
    EXPECT_EQ(std::count(router.inventory.validated.begin(), router.inventory.validated.end(), "Monaspace Neon"), 0);
}

TEST(FontFallbackTest, OnlyTheFirstOfOverlappingRangeMapsIsTried)
{
    Router router;
    Preferences::Values values;
    // Both ranges contain U+2191, but only the second family has the glyph. If the search went on
    // to the second rule, its face would win over the system one.
    values.rangeMaps = {rangeMap(0x2190, 0x21FF, "First Arrows"), rangeMap(0x2190, 0x2199, "Second Arrows")};
    router.preferences = Preferences::buildFontRoutePreferences(values);
    router.inventory.add({"First Arrows", {0x2190}});
    router.inventory.add({"Second Arrows", {0x2191}});
    const FontHandle system = router.inventory.add({"System Sans", {0x2191}, false, false, true});

    EXPECT_EQ(router.route({0x2190}).source, FontSource::rangeMap);
    const FontRoute missing = router.route({0x2191});
    EXPECT_EQ(missing.source, FontSource::nativeCascade) << "the first rule lacks it: on to the class steps";
    EXPECT_EQ(missing.handle, system);
    EXPECT_EQ(std::count(router.inventory.validated.begin(), router.inventory.validated.end(), "Second Arrows"), 0);
}

TEST(FontFallbackTest, AMissingPrivateUseCodePointIsRememberedWithoutAskingTheCascade)
{
    Router router;
    // The system face does hold U+E0A0, so a cascade query would have found it; getting no face
    // shows that the cascade was left out.
    router.inventory.add({"System Sans", {0xE0A0}, false, false, true});
    const FontRoute first = router.route({0xE0A0});
    EXPECT_EQ(first.source, FontSource::none);
    EXPECT_EQ(first.handle, FontHandle {});
    EXPECT_TRUE(first.flags & RouteFlag::noFace);
    EXPECT_EQ(router.inventory.calls.cascade, 0) << "another font's private-use glyph would be wrong";
    EXPECT_EQ(router.inventory.validated, std::vector<std::string> {"Symbols Nerd Font Mono"});
    EXPECT_EQ(router.inventory.lastSizing, FallbackSizing::natural) << "icons keep their own size";
    ASSERT_EQ(router.session.negativeCache.entries().size(), 1u);

    // The second request is answered by the remembered miss: the family lookup count stays at 1.
    EXPECT_EQ(router.route({0xE0A0}).source, FontSource::none);
    EXPECT_EQ(router.inventory.calls.validateFamily, 1);
}

TEST(FontFallbackTest, AnotherSymbolFamilyFallsToTheNerdFont)
{
    Router router;
    Preferences::Values values;
    values.fontSymbolFallback = "My Icons";
    router.preferences = Preferences::buildFontRoutePreferences(values);
    // U+E0B0 is in both families and shows that the preferred one goes first; U+E0A0 is only in
    // the second and shows the step down to it.
    router.inventory.add({"My Icons", {0xE0B0}});
    const FontHandle nerd = router.inventory.add({"Symbols Nerd Font Mono", {0xE0A0, 0xE0B0}});

    // The primary face has handle {1, 1}, so the first family added gets index 2.
    EXPECT_EQ(router.route({0xE0B0}).handle.index, 2u);
    const FontRoute nerdRoute = router.route({0xE0A0});
    EXPECT_EQ(nerdRoute.source, FontSource::symbol);
    EXPECT_EQ(nerdRoute.handle, nerd);
    EXPECT_TRUE(nerdRoute.flags & RouteFlag::symbol);
}

TEST(FontFallbackTest, TheNegativeCacheKeepsTheLatest128CodePoints)
{
    Router router;
    // Routes one code point that no face has and returns how many cascade queries it took: 0 means
    // the miss was remembered, 1 means it had to be searched for.
    const auto cascades = [&](std::uint32_t cp) {
        const int before = router.inventory.calls.cascade;
        EXPECT_EQ(router.route({cp}).source, FontSource::none);
        return router.inventory.calls.cascade - before;
    };
    // Fills the cache exactly, with U+10400 to U+1047F. An assertion stops the test here because
    // the later steps depend on a full cache.
    for (std::uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(cascades(0x10400 + i), 1);
    EXPECT_EQ(cascades(0x10400), 0) << "a hit, which moves the entry to the front";
    EXPECT_EQ(cascades(0x10400 + 128), 1) << "the 129th pushes out the oldest, now U+10401";
    EXPECT_EQ(router.session.negativeCache.entries().size(), 128u);
    EXPECT_EQ(cascades(0x10400), 0);
    // Asked last, because this miss is stored again and pushes out another entry.
    EXPECT_EQ(cascades(0x10401), 1);
}

TEST(FontFallbackTest, HanAndClustersAreNeverRememberedAsMissing)
{
    Router router;
    EXPECT_EQ(router.route({0x4E2D}).source, FontSource::none);
    EXPECT_EQ(router.route({0x4E2D}).source, FontSource::none);
    // Two equal requests cost two queries, so nothing was remembered. The cluster below adds two
    // more, although its base U+10400 on its own would be remembered.
    EXPECT_EQ(router.inventory.calls.cascade, 2);
    EXPECT_EQ(router.route({0x10400, 0x0301}).source, FontSource::none);
    EXPECT_EQ(router.route({0x10400, 0x0301}).source, FontSource::none);
    EXPECT_EQ(router.inventory.calls.cascade, 4);
    EXPECT_TRUE(router.session.negativeCache.entries().empty());
}

TEST(FontFallbackTest, HanFollowsLanguageRulesThenTheCjkFamilyThenTheCascade)
{
    Router router;
    Preferences::Values values;
    values.languageFallbacks = {{"han", "ja", "custom", "Japanese Face"}, {"han", "*", "custom", "Any Han Face"}};
    values.fontCjkFallback = "CJK Face";
    router.preferences = Preferences::buildFontRoutePreferences(values);
    // The faces share out the code points so that each request can stop at one step only. U+4E2D
    // is in both rule families, leaving the language to decide; U+4E2E is only in the CJK family,
    // and U+4E2F only in the system face.
    const FontHandle japanese = router.inventory.add({"Japanese Face", {0x4E2D}});
    const FontHandle any = router.inventory.add({"Any Han Face", {0x4E2D}});
    const FontHandle cjk = router.inventory.add({"CJK Face", {0x4E2E}});
    const FontHandle system = router.inventory.add({"System Han", {0x4E2F}, false, false, true});

    // The rule is written "ja", so this also checks that language tags match whatever their case.
    EXPECT_EQ(router.route({0x4E2D}, Presentation::text, "JA").handle, japanese);
    EXPECT_EQ(router.route({0x4E2D}, Presentation::text, "zh").handle, any);
    const FontRoute fromFamily = router.route({0x4E2E});
    EXPECT_EQ(fromFamily.source, FontSource::hanFamily);
    EXPECT_EQ(fromFamily.handle, cjk);
    const FontRoute fromCascade = router.route({0x4E2F});
    EXPECT_EQ(fromCascade.source, FontSource::hanCascade);
    EXPECT_EQ(fromCascade.handle, system);
}

TEST(FontFallbackTest, CachedFacesServeLaterCodePointsUntilTheFingerprintChanges)
{
    Router router;
    const FontHandle system = router.inventory.add({"System Sans", {0x0250, 0x0251}, false, false, true});
    EXPECT_EQ(router.route({0x0250}).handle, system);
    EXPECT_EQ(router.route({0x0251}).handle, system);
    EXPECT_EQ(router.inventory.calls.cascade, 1) << "one cached face serves the whole class";
    // U+10400 is in the same class as U+0250, but the cached face lacks it, so the cascade is
    // asked a second time and the miss is remembered.
    EXPECT_EQ(router.route({0x10400}).source, FontSource::none);
    EXPECT_EQ(router.inventory.calls.cascade, 2);

    Preferences::Values values;
    // The emoji family has no bearing on these code points, yet changing it alters the
    // fingerprint. The cached face and the remembered miss both stop matching, which takes the
    // count from 2 to 4.
    values.fontEmojiFallback = "Other Emoji";
    router.preferences = Preferences::buildFontRoutePreferences(values);
    EXPECT_EQ(router.route({0x0250}).handle, system);
    EXPECT_EQ(router.route({0x10400}).source, FontSource::none);
    EXPECT_EQ(router.inventory.calls.cascade, 4) << "entries made under other preferences never match";
}

TEST(FontFallbackTest, ALastResortFaceNeverCounts)
{
    Router router;
    Preferences::Values values;
    values.languageFallbacks = {{"other", "", "custom", "LastResort"}};
    router.preferences = Preferences::buildFontRoutePreferences(values);
    // The face holds the code point and is named by a rule, so only its being a last-resort face
    // can turn the result into none.
    router.inventory.add({"LastResort", {0x10400}, false, true, true});
    EXPECT_EQ(router.route({0x10400}).source, FontSource::none);
    EXPECT_EQ(router.inventory.validated, std::vector<std::string> {"LastResort"});
}

TEST(FontFallbackTest, TheCacheStoresNothingAtCapacityZeroAndReplacesEqualKeys)
{
    FontFallbackCache none(0);
    FontFallbackCacheEntry entry;
    entry.key.codePoint = 7;
    entry.handle = {3, 1};
    none.store(entry);
    EXPECT_FALSE(none.lookup(entry.key, entry));

    FontFallbackCache two(2);
    // Stores the same key twice with different handles. There is room for two entries, so a size
    // of 1 shows replacement rather than eviction, and the later handle is the one kept.
    two.store(entry);
    entry.handle = {4, 1};
    two.store(entry);
    ASSERT_EQ(two.entries().size(), 1u);
    EXPECT_EQ(two.entries()[0].handle, (FontHandle {4, 1}));
}

TEST(FontFallbackTest, OnlyTheFirstScriptRuleIsTriedAndSymbolsTryTheMathFamily)
{
    Router router;
    Preferences::Values values;
    values.languageFallbacks = {{"arabic", "", "custom", "Arabic One"}, {"arabic", "", "custom", "Arabic Two"}};
    router.preferences = Preferences::buildFontRoutePreferences(values);
    const FontHandle one = router.inventory.add({"Arabic One", {0x0628}});
    // Only the second rule's family and the system face hold U+0627. The cascade answering shows
    // that the search left the rules after the first match failed.
    router.inventory.add({"Arabic Two", {0x0627}});
    const FontHandle system = router.inventory.add({"System Sans", {0x0627}, false, false, true});
    // The test names no math family, so this one comes from the default preferences. No symbol
    // font is in the inventory, which lets U+2300 get as far as this face, and the route still
    // reports the symbol source.
    const FontHandle math = router.inventory.add({"STIX Two Math", {0x2300}});

    const FontRoute ruled = router.route({0x0628});
    EXPECT_EQ(ruled.source, FontSource::languageRule);
    EXPECT_EQ(ruled.handle, one);
    const FontRoute cascaded = router.route({0x0627});
    EXPECT_EQ(cascaded.source, FontSource::nativeCascade);
    EXPECT_EQ(cascaded.handle, system);
    EXPECT_EQ(std::count(router.inventory.validated.begin(), router.inventory.validated.end(), "Arabic Two"), 0);

    const FontRoute symbol = router.route({0x2300});
    EXPECT_EQ(symbol.source, FontSource::symbol);
    EXPECT_EQ(symbol.handle, math);
    EXPECT_TRUE(symbol.flags & RouteFlag::symbol);
}
