/*
 * Checks the fonts and catalogue pages a front end publishes and answers two questions from them:
 * which face a run uses, and which families a catalogue page lists. Facts are tested for range
 * before their faces are indexed by count. A catalogue query reaches the callback only once its
 * generation agrees with the held facts, and the reply is then tested against the query. Faces and
 * catalogue entries share one name rule. A refusal comes back as false or as a page carrying a
 * status.
 */
#include "media/RichTextTypography.h"

#include "text/ASCIICase.h"
#include "text/UTF8.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::RichText {

namespace {

// The first face matching the test, or -1.
template <typename Test>
int firstFace(const TypographyFacts& facts, Test test)
{
    // Table order settles ties, so of several matching faces the lowest index wins.
    for (int i = 0; i < facts.faceCount; ++i)
        if (test(facts.faces[i]))
            return i;
    return -1;
}

} // namespace

bool operator==(const FaceMetrics& a, const FaceMetrics& b)
{
    // The whole 255-byte name array is compared, so differing bytes past nameLength make two faces
    // unequal.
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.nameLength == b.nameLength && a.family == b.family
        && a.style == b.style && a.ascent == b.ascent && a.descent == b.descent && a.lineHeight == b.lineHeight
        && a.defaultAdvance == b.defaultAdvance && std::equal(std::begin(a.advances), std::end(a.advances), b.advances);
}

bool operator==(const TypographyFacts& a, const TypographyFacts& b)
{
    // All face slots are compared, even those beyond faceCount, and the same fonts under another
    // generation are different facts.
    return a.generation == b.generation && a.cellWidth == b.cellWidth && a.cellHeight == b.cellHeight
        && a.baseline == b.baseline && a.gridFactors[0] == b.gridFactors[0] && a.gridFactors[1] == b.gridFactors[1]
        && a.flags[0] == b.flags[0] && a.flags[1] == b.flags[1] && a.catalogKind == b.catalogKind
        && a.faceCount == b.faceCount && std::equal(std::begin(a.faces), std::end(a.faces), b.faces);
}

bool isCleanFontName(std::string_view name)
{
    // An empty name passes, which generic faces rely on when isAdoptable checks them.
    if (!name.empty() && (name.front() == ' ' || name.back() == ' '))
        return false;
    Unicode::UTF8Decoder decoder;
    for (char byte : name) {
        std::uint32_t scalar = 0;
        const std::uint8_t state = Unicode::utf8Feed(decoder, static_cast<std::uint8_t>(byte), scalar);
        // The range test applies to decoded scalars, not bytes: the second byte of "Å" is 0x85,
        // yet its scalar U+00C5 is accepted.
        if (state == 2 || (state == 1 && (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F))))
            return false;
    }
    // Bytes still owed mean that the name ends inside a character.
    return decoder.remaining == 0;
}

bool isAdoptable(const TypographyFacts& facts)
{
    constexpr std::uint16_t largest = 6400;
    // faceCount has to be bounded before the loop below indexes the array. Zero is accepted for
    // the baseline and grid factors, but not for the cell size.
    if (facts.generation == 0 || facts.cellWidth < 1 || facts.cellWidth > largest || facts.cellHeight < 1
        || facts.cellHeight > largest || facts.baseline > largest || facts.gridFactors[0] > largest
        || facts.gridFactors[1] > largest || facts.flags[0] > 1 || facts.flags[1] > 1 || facts.catalogKind > 2
        || facts.faceCount > maximumFaces)
        return false;
    for (int i = 0; i < facts.faceCount; ++i) {
        const FaceMetrics& face = facts.faces[i];
        if (face.lineHeight == 0 || static_cast<std::uint8_t>(face.family) > 2 || face.style > 3
            || !isCleanFontName(face.nameView()))
            return false;
    }
    return true;
}

std::uint8_t resolveFace(const TypographyFacts& facts, const Document& document, const Run& run)
{
    const std::uint8_t style = run.style & (boldStyle | italicStyle);
    // A font index outside the document's list leaves the run without a name and with the
    // unspecified family.
    const FontEntry* entry = run.font < document.fonts.size() ? &document.fonts[run.font] : nullptr;
    int found = -1;
    if (entry)
        found = firstFace(facts, [&](const FaceMetrics& face) {
            return face.nameLength > 0 && face.style == style
                && Unicode::equalsIgnoringASCIICase(face.nameView(), entry->nameView());
        });
    const FontFamily family = entry ? entry->family : FontFamily::unspecified;
    auto generic = [&](FontFamily wanted, std::uint8_t wantedStyle) {
        return firstFace(facts, [&](const FaceMetrics& face) {
            return face.nameLength == 0 && face.family == wanted && face.style == wantedStyle;
        });
    };
    // Style outranks family here: a bold run whose named font has only a regular face takes the
    // generic bold face, not the named regular one.
    if (found < 0)
        found = generic(family, style);
    if (found < 0)
        found = generic(FontFamily::unspecified, style);
    if (found < 0)
        found = generic(FontFamily::unspecified, 0);
    return static_cast<std::uint8_t>(std::max(found, 0));
}

bool FontCatalogPage::appendFamilyView(std::string_view name)
{
    if (name.empty() || name.size() > sizeof(FontCatalogFamily::name) || !isCleanFontName(name)
        || families.size() >= maximumCatalogFamilies || nameBytes + name.size() > maximumCatalogNameBytes)
        return false;
    FontCatalogFamily family;
    std::memcpy(family.name, name.data(), name.size());
    family.nameLength = static_cast<std::uint8_t>(name.size());
    if (!families.tryPushBack(family))
        return false;
    // Counted only after the push succeeds, so a refused name leaves the page's total unchanged.
    nameBytes += static_cast<std::uint32_t>(name.size());
    return true;
}

bool isFontCatalogPage(const FontCatalogQuery& query, const FontCatalogPage& page)
{
    if (query.count < 1 || query.count > 255 || query.generation == 0 || query.generation != page.generation
        || query.offset != page.offset || page.status > 4 || page.catalogKind > 2)
        return false;
    if (page.status != static_cast<std::uint8_t>(FontCatalogStatus::ok))
        return page.total == 0 && page.families.empty();
    // Testing total against offset first keeps the subtraction from wrapping. With total 10,
    // offset 8 and count 5, one or two families are valid; at offset 10 the page must be empty.
    if (page.catalogKind == 0 || page.total < page.offset || page.families.size() > query.count
        || page.families.size() > page.total - page.offset || (page.offset < page.total && page.families.empty()))
        return false;
    // The lengths are summed afresh because the callback could have filled families without
    // keeping nameBytes.
    std::uint64_t bytes = 0;
    for (const FontCatalogFamily& family : page.families) {
        bytes += family.nameLength;
        if (family.nameLength == 0 || !isCleanFontName(family.familyName()))
            return false;
    }
    return bytes <= maximumCatalogNameBytes;
}

FontCatalogPage queryFontCatalog(const FontCatalogQuery& query, const PublishedTypography& published)
{
    FontCatalogPage page;
    page.offset = query.offset;
    page.generation = query.generation;
    auto answer = [&](FontCatalogStatus status, std::uint8_t kind) {
        FontCatalogPage plain;
        plain.status = static_cast<std::uint8_t>(status);
        plain.catalogKind = kind;
        plain.offset = query.offset;
        plain.generation = query.generation;
        return plain;
    };
    const TypographyFacts* facts = published.facts.get();
    if (!facts)
        return answer(FontCatalogStatus::unavailable, 0);
    if (facts->catalogKind == 0 || !published.fontCatalog.function)
        return answer(FontCatalogStatus::unavailable, facts->catalogKind);
    if (query.generation != facts->generation)
        return answer(FontCatalogStatus::stale, facts->catalogKind);
    // Preset so that a callback which returns true without setting a status does not report
    // success.
    page.status = static_cast<std::uint8_t>(FontCatalogStatus::unavailable);
    page.catalogKind = facts->catalogKind;
    if (!published.fontCatalog.function(published.fontCatalog.context, query, page))
        return answer(FontCatalogStatus::unavailable, facts->catalogKind);
    if (page.status == static_cast<std::uint8_t>(FontCatalogStatus::stale))
        return answer(FontCatalogStatus::stale, facts->catalogKind);
    // The kind is compared as well, since the callback may have overwritten the value set above.
    if (isFontCatalogPage(query, page) && page.catalogKind == facts->catalogKind)
        return page;
    return answer(FontCatalogStatus::unavailable, facts->catalogKind);
}

} // namespace Halcyrune::RichText
