/*
 * Finds a face by asking the inventory about candidates one after another until a probe gives a
 * usable glyph. route() drives the search and hands the primary face's handle to the later steps,
 * which need it for cache keys and scaling. A step that answers with the source none sends the
 * search on to the next. Named families and the cascade work alike: look up the key, probe the
 * remembered face again, and only then ask the inventory and store its handle.
 */
#include "rendering/FontFallback.h"

#include <algorithm>

#include "text/Width.h"

namespace Halcyrune::Rendering::Font {

namespace {

using FontMetrics::FallbackSizing;

struct ClassRange {
    std::uint32_t first;
    std::uint32_t last;
};

bool within(std::uint32_t codePoint, std::initializer_list<ClassRange> ranges)
{
    return std::any_of(
        ranges.begin(), ranges.end(), [&](const ClassRange& r) { return codePoint >= r.first && codePoint <= r.last; });
}

// Folds only A to Z; all other bytes must match exactly. The sizes are compared first because
// std::equal takes its length from a alone and would read past a shorter b.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

} // namespace

// The tests run in order and the first match wins, so the emoji test has to stay ahead of
// mathematics and symbols. U+231A, the watch emoji, lies within 0x2300 to 0x23FF but gets class
// 15, not 16.
ScriptClass classifyScript(std::uint32_t cp)
{
    if (cp < 0x0250)
        return 0;
    if (within(cp,
            {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x2A6DF}, {0x2A700, 0x2EBEF},
                {0x30000, 0x323AF}}))
        return hanClass;
    if (within(cp, {{0xFF66, 0xFF9F}, {0x3040, 0x30FF}, {0x31F0, 0x31FF}}))
        return 2;
    if (within(cp, {{0xAC00, 0xD7FF}, {0xA960, 0xA97F}, {0x1100, 0x11FF}, {0x3130, 0x318F}}))
        return 3;
    if (within(cp, {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}}))
        return 5;
    if (within(cp, {{0xA640, 0xA69F}, {0x0400, 0x052F}, {0x2DE0, 0x2DFF}}))
        return 4;
    if (within(cp, {{0x08A0, 0x08FF}, {0x0600, 0x06FF}, {0x0750, 0x077F}}))
        return 6;
    if (within(cp, {{0x0590, 0x05FF}}))
        return 7;
    // Blocks of 128 code points, one script each.
    static constexpr std::pair<std::uint32_t, ScriptClass> blocks[] {
        {0x0900, 8}, {0x0980, 9}, {0x0A00, 10}, {0x0E00, 11}, {0x0E80, 12}, {0x1780, 13}};
    for (const auto& [start, scriptClass] : blocks)
        if (cp >= start && cp < start + 0x80)
            return scriptClass;
    if (within(cp, {{0x1000, 0x109F}}))
        return 14;
    // U+FE0F, the emoji variation selector, counts as emoji by itself. The upper bound keeps
    // values past the last Unicode code point away from the width lookup.
    if (cp == 0xFE0F || (cp <= 0x10FFFF && Unicode::Width::isEmojiPresentation(cp)))
        return emojiClass;
    if (within(cp, {{0x1D400, 0x1D7FF}, {0x2A00, 0x2AFF}, {0x2980, 0x29FF}, {0x2200, 0x22FF}, {0x27C0, 0x27EF}}))
        return 17;
    // Holds the private-use ranges too, because route() tests for private use only within
    // symbolsClass. A range added to isPrivateUse() has to be added here as well.
    if (within(cp,
            {{0x2500, 0x259F}, {0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}, {0x2300, 0x23FF},
                {0x2B00, 0x2BFF}}))
        return symbolsClass;
    return 18;
}

bool isPrivateUse(std::uint32_t cp)
{
    return within(cp, {{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}});
}

bool FontRequest::needsShaping() const
{
    if (codePoints.size() >= 2)
        return true;
    if (codePoints.empty())
        return false;
    const std::uint32_t cp = codePoints.front();
    const ScriptClass own = classifyScript(cp);
    // Classes 6 to 14 run from Arabic to Myanmar. The code points named after them build emoji
    // sequences: variation selector, zero-width joiner, regional indicators and skin tones.
    return (cp >= 0x0250 && own >= 6 && own <= 14) || cp == 0xFE0F || cp == 0x200D || (cp >= 0x1F1E6 && cp <= 0x1F1FF)
        || (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp <= 0x10FFFF && Unicode::Width::isEmojiPresentation(cp));
}

std::uint32_t fallbackHash(std::string_view text)
{
    if (text.empty())
        return 0;
    std::uint32_t hash = 0x811C9DC5u;
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and
        // disturb the upper bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

FontFallbackCache::FontFallbackCache(std::size_t capacity)
    : limit(capacity)
{
    // store() never lets the list outgrow the capacity, so this one allocation is enough.
    held.reserve(capacity);
}

bool FontFallbackCache::lookup(const FontFallbackCacheKey& key, FontFallbackCacheEntry& entry)
{
    const auto found = std::find_if(held.begin(), held.end(), [&](const auto& e) { return e.key == key; });
    if (found == held.end())
        return false;
    entry = *found;
    // Moves the hit to the front and shifts the newer entries back by one in their order: a hit on
    // C turns A B C D into C A B D.
    std::rotate(held.begin(), found, found + 1);
    return true;
}

void FontFallbackCache::store(const FontFallbackCacheEntry& entry)
{
    FontFallbackCacheEntry previous;
    // Relies on a side effect of lookup(): a hit moves the entry to the front, so front() is the
    // one to overwrite.
    if (lookup(entry.key, previous)) {
        held.front() = entry;
        return;
    }
    // Must come before the eviction: with a limit of 0 the size test below holds even for an empty
    // list, and pop_back() on that is undefined.
    if (limit == 0)
        return;
    if (held.size() >= limit)
        held.pop_back();
    held.insert(held.begin(), entry);
}

FontFallbackPolicy FontFallbackPolicy::over(FontInventory& inventory, FontRoutingSession& session)
{
    // The values follow the order of the struct's fields. The caches share one pointer type, so
    // the compiler would not notice two that were swapped.
    return {&inventory, &session.cjkCache, &session.languageCache, &session.cascadeCache, &session.emojiCache,
        &session.symbolCache, &session.rangeMapCache, &session.negativeCache};
}

// Emoji and shaping follow from the request, symbol and noFace from the source. A hinted Arabic
// letter found by the system cascade gives 0x0001 | 0x0002 | 0x0080 = 0x0083.
std::uint16_t FontFallbackPolicy::routeFlags(const FontRequest& request, FontSource source)
{
    std::uint16_t flags = RouteFlag::routed;
    if (request.hint == 1)
        flags |= RouteFlag::hinted;
    if (request.emojiWanted())
        flags |= RouteFlag::emoji;
    if (source == FontSource::symbol)
        flags |= RouteFlag::symbol;
    if (request.needsShaping())
        flags |= RouteFlag::shaping;
    if (source == FontSource::none)
        flags |= RouteFlag::noFace;
    return flags;
}

namespace {

// Gathers what may change the right face, so after a new preferences fingerprint or primary
// generation the old entries no longer match and need no clearing. Language and family go in as
// hashes, so a key holds no views of their text.
FontFallbackCacheKey cacheKey(const FontRequest& request, const FontFallbackPreferences& preferences,
    FontHandle primary, std::uint32_t familyHash, std::uint32_t codePoint, FontSource source, FallbackSizing sizing)
{
    FontFallbackCacheKey key;
    key.primary = primary;
    key.fingerprint = preferences.fingerprint;
    key.requestFingerprint = request.requestFingerprint;
    key.primaryGeneration = primary.generation;
    key.languageHash = fallbackHash(request.language);
    key.familyHash = familyHash;
    key.codePoint = codePoint;
    key.scriptClass = request.scriptClass;
    key.presentation = request.presentation;
    key.style = request.style;
    key.weight = request.weight;
    key.source = source;
    key.sizing = sizing;
    return key;
}

} // namespace

FontGlyph FontFallbackPolicy::probe(FontHandle handle, const FontRequest& request) const
{
    const bool emoji = request.emojiWanted();
    if (request.codePoints.size() >= 2)
        return inventory->glyphForCluster(
            handle, request.codePoints, emoji ? Presentation::emoji : request.presentation);
    if (emoji)
        return inventory->glyphForCluster(handle, request.codePoints, Presentation::emoji);
    // glyphForCodePoint() takes no presentation, so the wish for the text form of an emoji goes
    // through the cluster call even for one code point.
    if (request.presentation == Presentation::text && request.scriptClass == emojiClass)
        return inventory->glyphForCluster(handle, request.codePoints, Presentation::text);
    return inventory->glyphForCodePoint(handle, request.firstCodePoint());
}

FontRoute FontFallbackPolicy::routeTo(const FontRequest& request, FontSource source, FontGlyph found)
{
    return {source, found.handle, matchedGlyph(found.match), routeFlags(request, source), request.scriptClass,
        request.hint};
}

FontRoute FontFallbackPolicy::noFace(const FontRequest& request)
{
    return {FontSource::none, {}, 0, routeFlags(request, FontSource::none), request.scriptClass, request.hint};
}

FontRoute FontFallbackPolicy::routeNamedFamily(const FontRequest& request, std::string_view family, FontSource source,
    FontFallbackCache& cache, FontHandle primary, const FontFallbackPreferences& preferences,
    FallbackSizing sizing) const
{
    if (family.empty())
        return noFace(request);
    // Icon fonts are drawn at their own size: scaling by x-height would shrink them.
    if (sizing == FallbackSizing::inventoryDefault && isPrivateUse(request.firstCodePoint()))
        sizing = FallbackSizing::natural;
    // Built after the sizing is settled, so that natural and scaled faces get separate entries.
    // The code point stays 0: one entry serves all text that agrees in the other fields.
    const FontFallbackCacheKey key = cacheKey(request, preferences, primary, fallbackHash(family), 0, source, sizing);
    FontFallbackCacheEntry cached;
    if (cache.lookup(key, cached)) {
        // The key does not name the text, so the remembered face may lack this glyph and is probed
        // again. If it fails, the family is opened anew below.
        if (const FontGlyph found = probe(cached.handle, request); found.usable())
            return routeTo(request, source, found);
    }
    const FontHandle opened = inventory->validateFamily({family, request.style, request.weight, primary, sizing});
    if (opened.isNone())
        return noFace(request);
    const FontGlyph found = probe(opened, request);
    if (!found.usable())
        return noFace(request);
    cache.store({key, opened, source});
    return routeTo(request, source, found);
}

FontRoute FontFallbackPolicy::routeNativeCascade(const FontRequest& request, FontSource source,
    FontFallbackCache& cache, FontHandle primary, const FontFallbackPreferences& preferences) const
{
    // The family hash is 0 because no name takes part. In emojiCache, named families use the same
    // source but carry their name's hash.
    const FontFallbackCacheKey key
        = cacheKey(request, preferences, primary, 0, 0, source, FallbackSizing::inventoryDefault);
    FontFallbackCacheEntry cached;
    if (cache.lookup(key, cached)) {
        // The face the cascade chose last is tried first. If it lacks this text, the cascade is
        // asked again and a usable answer replaces the handle under the same key.
        if (const FontGlyph found = probe(cached.handle, request); found.usable())
            return routeTo(request, source, found);
    }
    CascadeRequest cascade;
    cascade.primary = primary;
    cascade.codePoints = request.codePoints;
    cascade.language = request.language;
    cascade.presentation = request.emojiWanted() ? Presentation::emoji : request.presentation;
    cascade.style = request.style;
    cascade.weight = request.weight;
    cascade.shaping = request.needsShaping();
    const FontGlyph found
        = request.codePoints.size() >= 2 ? inventory->cascadeForRun(cascade) : inventory->cascadeForCodePoint(cascade);
    if (!found.usable())
        return noFace(request);
    cache.store({key, found.handle, source});
    return routeTo(request, source, found);
}

FontRoute FontFallbackPolicy::routeRangeMap(
    const FontRequest& request, const FontFallbackPreferences& preferences, FontHandle primary) const
{
    const std::uint32_t cp = request.firstCodePoint();
    const bool emoji = request.emojiWanted();
    // Order matters: if E000 to F8FF stands before E0A0 to E0D4, U+E0A0 takes the first rule, so
    // narrow ranges belong before wide ones.
    for (const RangeMap& rule : preferences.rangeMaps) {
        if (cp < rule.first || cp > rule.last || (rule.textOnly && emoji))
            continue;
        // Only the first rule that holds the code point is tried.
        return routeNamedFamily(
            request, rule.family, FontSource::rangeMap, *rangeMapCache, primary, preferences, rule.sizing);
    }
    return noFace(request);
}

// Goes from the most specific choice to the least: rules for the request's language, rules for any
// language, the general CJK family, then the system cascade. A miss at one moves on to the next.
FontRoute FontFallbackPolicy::routeHan(
    const FontRequest& request, const FontFallbackPreferences& preferences, FontHandle primary) const
{
    const auto tryRule = [&](std::string_view family) {
        return routeNamedFamily(
            request, family, FontSource::hanFamily, *cjkCache, primary, preferences, FallbackSizing::inventoryDefault);
    };
    if (!request.language.empty()) {
        for (const LanguageFallback& rule : preferences.languageFallbacks) {
            // The whole tag must match apart from case: a rule for "zh-hant" serves "zh-Hant", a
            // rule for "zh" does not.
            if (rule.scriptClass != hanClass || !equalsIgnoringASCIICase(rule.language, request.language))
                continue;
            if (FontRoute r = tryRule(rule.family); r.found())
                return r;
        }
    }
    for (const LanguageFallback& rule : preferences.languageFallbacks) {
        if (rule.scriptClass != hanClass || !(rule.language.empty() || rule.language == "*"))
            continue;
        if (FontRoute r = tryRule(rule.family); r.found())
            return r;
    }
    if (FontRoute r = tryRule(preferences.cjkFamily); r.found())
        return r;
    return routeNativeCascade(request, FontSource::hanCascade, *cjkCache, primary, preferences);
}

FontRoute FontFallbackPolicy::routePrivateUse(
    const FontRequest& request, const FontFallbackPreferences& preferences, FontHandle primary) const
{
    constexpr std::string_view nerdFont = "Symbols Nerd Font Mono";
    const std::string_view primaryFamily = inventory->familyName(primary);
    const std::string_view symbol = preferences.symbolFamily;
    // The symbol family was tried already; when it is the Nerd Font or the primary face there is nothing new.
    if (!symbol.empty()
        && (equalsIgnoringASCIICase(symbol, nerdFont) || equalsIgnoringASCIICase(symbol, primaryFamily)))
        return noFace(request);
    // The source symbol gives this face the symbol flag; the family hash separates its entries
    // from the symbol family's.
    return routeNamedFamily(
        request, nerdFont, FontSource::symbol, *symbolCache, primary, preferences, FallbackSizing::inventoryDefault);
}

// The order of steps is the order of preference, and the first usable glyph ends the search. Han
// text and private-use symbols return early; other text can go on to the system cascade.
FontRoute FontFallbackPolicy::route(const FontRequest& request, const FontFallbackPreferences& preferences) const
{
    const FontHandle primary = inventory->primaryFont(request.style, request.weight);
    if (const FontGlyph found = probe(primary, request); found.usable())
        return routeTo(request, FontSource::primary, found);

    const bool single = request.codePoints.size() == 1;
    // Unlike the keys of the other caches, this one carries the code point, because one missing
    // character says nothing about others of its script.
    const FontFallbackCacheKey negativeKey = cacheKey(
        request, preferences, primary, 0, request.firstCodePoint(), FontSource::none, FallbackSizing::inventoryDefault);
    FontFallbackCacheEntry negative;
    // A remembered miss skips all later steps. Another language, weight, primary face or
    // preferences fingerprint makes a different key and searches afresh.
    if (single && negativeCache->lookup(negativeKey, negative))
        return noFace(request);

    const auto nothing = [&] {
        // Clusters are never remembered as missing: they repeat the search.
        if (single)
            negativeCache->store({negativeKey, {}, FontSource::none});
        return noFace(request);
    };

    // Runs before the script rules, so a configured range overrides them, even for Han.
    if (FontRoute r = routeRangeMap(request, preferences, primary); r.found())
        return r;

    const std::uint32_t cp = request.firstCodePoint();
    if (request.scriptClass == symbolsClass) {
        if (FontRoute r = routeNamedFamily(request, preferences.symbolFamily, FontSource::symbol, *symbolCache, primary,
                preferences, FallbackSizing::inventoryDefault);
            r.found())
            return r;
        if (isPrivateUse(cp)) {
            // Private-use code points mean nothing to the system's cascade: another font's glyph would be wrong.
            if (FontRoute r = routePrivateUse(request, preferences, primary); r.found())
                return r;
            return nothing();
        }
        if (preferences.symbolFamily != "STIX Two Math") {
            if (FontRoute r = routeNamedFamily(request, "STIX Two Math", FontSource::symbol, *symbolCache, primary,
                    preferences, FallbackSizing::inventoryDefault);
                r.found())
                return r;
        }
    } else if (request.scriptClass == hanClass) {
        // No negative entry: a Han face may be found on the next try with another language.
        return routeHan(request, preferences, primary);
    }

    // Goes by presentation as well as class: a digit cluster that asks for emoji presentation
    // comes here too.
    if (request.emojiWanted()) {
        if (FontRoute r = routeNamedFamily(request, preferences.emojiFamily, FontSource::emoji, *emojiCache, primary,
                preferences, FallbackSizing::inventoryDefault);
            r.found())
            return r;
        if (FontRoute r = routeNativeCascade(request, FontSource::emoji, *emojiCache, primary, preferences); r.found())
            return r;
    }

    // Only the first rule of the script class is tried; if it misses, the cascade decides.
    const auto rule = std::find_if(preferences.languageFallbacks.begin(), preferences.languageFallbacks.end(),
        [&](const LanguageFallback& f) { return f.scriptClass == request.scriptClass; });
    if (rule != preferences.languageFallbacks.end()) {
        if (FontRoute r = routeNamedFamily(request, rule->family, FontSource::languageRule, *languageCache, primary,
                preferences, FallbackSizing::inventoryDefault);
            r.found())
            return r;
    }
    if (FontRoute r = routeNativeCascade(request, FontSource::nativeCascade, *cascadeCache, primary, preferences);
        r.found())
        return r;
    return nothing();
}

} // namespace Halcyrune::Rendering::Font
