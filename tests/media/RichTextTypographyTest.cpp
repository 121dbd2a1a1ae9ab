/*
 * Checks the typography facts from their adoption to their use. Sound facts are changed one field
 * at a time to see what is refused, then text runs are matched to faces by name, family and style.
 * The last tests fill catalogue pages by hand and send queries through a fake catalogue, whose
 * call counter shows whether a query reached it. Most inputs start from facts() in the shared
 * header.
 */
#include "RichTextTesting.h"

#include <functional>
#include <string>
#include <vector>

// Typography facts as the front end publishes them: which are adopted, how a run finds its face, and the
// font catalogue's pages.

namespace {

namespace RT = Halcyrune::RichText;
using RichTextTesting::document;
using RichTextTesting::facts;
using RichTextTesting::nameFace;

TEST(RichTextTypography, AdoptsOnlySoundFacts)
{
    // The unchanged facts must pass first; otherwise the refusals below would prove nothing about
    // the field they change.
    EXPECT_TRUE(RT::isAdoptable(*facts(2)));
    // The entries spoil one field apiece. Those that touch a face use slot 0 or 1, because only
    // slots below the faceCount of 2 are checked.
    const std::vector<std::pair<const char*, std::function<void(RT::TypographyFacts&)>>> refusals = {
        {"generation 0", [](auto& f) { f.generation = 0; }},
        {"cell width 0", [](auto& f) { f.cellWidth = 0; }},
        {"cell height 6401", [](auto& f) { f.cellHeight = 6401; }},
        {"baseline 6401", [](auto& f) { f.baseline = 6401; }},
        {"grid factor 6401", [](auto& f) { f.gridFactors[1] = 6401; }},
        {"flag 2", [](auto& f) { f.flags[0] = 2; }},
        {"catalogue kind 3", [](auto& f) { f.catalogKind = 3; }},
        {"17 faces", [](auto& f) { f.faceCount = 17; }},
        {"line height 0", [](auto& f) { f.faces[1].lineHeight = 0; }},
        {"family 3", [](auto& f) { f.faces[0].family = static_cast<RT::FontFamily>(3); }},
        {"style 4", [](auto& f) { f.faces[0].style = 4; }},
        {"leading space", [](auto& f) { nameFace(f.faces[0], " Sans"); }},
        {"trailing space", [](auto& f) { nameFace(f.faces[0], "Sans "); }},
        {"control", [](auto& f) { nameFace(f.faces[0], "Sa\x01ns"); }},
        {"C1", [](auto& f) { nameFace(f.faces[0], "Sa\xC2\x85ns"); }},
        {"unfinished UTF-8", [](auto& f) { nameFace(f.faces[0], "Sans\xC3"); }},
    };
    for (const auto& [label, change] : refusals) {
        // Made afresh for each entry, so that one change can't cause the next refusal.
        auto changed = facts(2);
        change(*changed);
        EXPECT_FALSE(RT::isAdoptable(*changed)) << label;
    }
    auto named = facts(2);
    // Letters outside ASCII and a space inside the name are both allowed; only the outer spaces,
    // control characters and broken UTF-8 were refused above.
    nameFace(named->faces[0], "D\xC3\xA9j\xC3\xA0 Vu Sans");
    named->faces[5].lineHeight = 0; // beyond faceCount: not checked
    EXPECT_TRUE(RT::isAdoptable(*named));
}

TEST(RichTextTypography, EqualityReadsEverySlot)
{
    // b is rebuilt before each new change, so that every inequality rests on a single difference.
    // Two of them lie in storage that the counts mark as unused, and still count.
    auto a = facts(2);
    auto b = facts(2);
    EXPECT_TRUE(*a == *b);
    b->faces[9].advances[559] = 1; // a slot beyond faceCount
    EXPECT_FALSE(*a == *b);
    b = facts(2);
    b->faces[0].name[200] = 'x'; // a byte beyond the name's length
    EXPECT_FALSE(*a == *b);
    b = facts(2);
    b->flags[1] = 1;
    EXPECT_FALSE(*a == *b);
}

TEST(RichTextTypography, ResolvesRunsToFaces)
{
    // Faces 0-11: families unspecified, serif, monospace in fours, styles 0-3 in each; face 12 is named.
    auto published = facts(13);
    nameFace(published->faces[12], "Liberation Serif");
    published->faces[12].family = RT::FontFamily::serif;
    published->faces[12].style = 0;
    // Font 1 differs from face 12 only in letter case, and font 2 has a family but no name.
    const RT::Document text = document("{\\rtf1{\\fonttbl{\\f1\\froman liberation SERIF;}{\\f2\\fmodern;}}"
                                       "\\f1 a\\b b\\plain\\i c\\f2\\b d\\plain e}");
    ASSERT_EQ(text.runs.size(), 5u);
    // a matches face 12 by name. b is bold, which the named face is not, so it takes the serif
    // family: 1 × 4 + 1 = 5. \plain drops the font, so italic c gets face 2. d is monospace, bold
    // and still italic: 2 × 4 + 3 = 11. e is plain again and gets face 0.
    const int expected[] = {12, 5, 2, 11, 0};
    for (std::size_t r = 0; r < 5; ++r)
        EXPECT_EQ(RT::resolveFace(*published, text, text.runs[r]), expected[r]) << r;

    // Without a face of the style: the plain generic face, else face 0.
    auto plainOnly = facts(1);
    EXPECT_EQ(RT::resolveFace(*plainOnly, text, text.runs[1]), 0);
    auto namedOnly = facts(2);
    nameFace(namedOnly->faces[0], "A");
    // This run wants an unnamed plain face, but face 0 now has a name and face 1 is bold. Face 0
    // is then the last resort.
    EXPECT_EQ(RT::resolveFace(*namedOnly, text, text.runs[4]), 0);
    EXPECT_EQ(RT::resolveFace(*namedOnly, text, text.runs[1]), 1); // the generic bold face of family 0
}

TEST(RichTextTypography, FamilyNamesOnAPage)
{
    RT::FontCatalogPage page;
    EXPECT_TRUE(page.appendFamilyView("Sans"));
    for (std::string_view refused : {"", "Sans ", " Sans", "Sa\tns", "\xC3"})
        EXPECT_FALSE(page.appendFamilyView(refused)) << refused;
    EXPECT_FALSE(page.appendFamilyView(std::string(256, 'n')));
    // Still one family: the refused names left nothing on the page.
    EXPECT_EQ(page.families.size(), 1u);
    EXPECT_EQ(page.families[0].familyName(), "Sans");
    // 255 families fill a page by count, even though the names are a single byte long.
    while (page.families.size() < 255)
        ASSERT_TRUE(page.appendFamilyView("F"));
    EXPECT_FALSE(page.appendFamilyView("F"));

    RT::FontCatalogPage full;
    // Here the bytes run out before the count does. 63 names of 255 make 16065 bytes; 147 more fit
    // and 148 do not. Trying the longer name first also shows that a refusal uses up no room.
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(full.appendFamilyView(std::string(255, 'n')));
    EXPECT_FALSE(full.appendFamilyView(std::string(148, 'n')));
    EXPECT_TRUE(full.appendFamilyView(std::string(147, 'n')));
}

// Stands in for the front end's catalogue. The static function receives the object back through
// the context pointer, so the object has to outlive the typography that holds it.
struct FakeCatalog {
    int calls = 0;
    std::function<bool(const RT::FontCatalogQuery&, RT::FontCatalogPage&)> answer;

    static bool call(void* context, const RT::FontCatalogQuery& query, RT::FontCatalogPage& page)
    {
        auto* self = static_cast<FakeCatalog*>(context);
        ++self->calls;
        return self->answer(query, page);
    }
};

TEST(RichTextTypography, CatalogueQueries)
{
    auto published = facts(1, 9);
    published->catalogKind = 2;
    FakeCatalog catalog;
    // Fills in only the status, total and names. The kind, offset and generation expected below
    // therefore have to come from queryFontCatalog.
    catalog.answer = [](const RT::FontCatalogQuery& query, RT::FontCatalogPage& page) {
        page.status = 0;
        page.total = 3;
        for (std::uint32_t i = query.offset; i < 3 && i < query.offset + query.count; ++i)
            page.appendFamilyView(i == 0 ? "Alpha" : i == 1 ? "Beta" : "Gamma");
        return true;
    };
    RT::PublishedTypography typography {published, 4, {&FakeCatalog::call, &catalog}, {}};
    // Offset 1, at most 5 names, generation 9. With three families in total, the answer is Beta
    // and Gamma.
    const RT::FontCatalogQuery query {1, 5, 9};

    const RT::FontCatalogPage page = RT::queryFontCatalog(query, typography);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.catalogKind, 2);
    EXPECT_EQ(page.offset, 1u);
    EXPECT_EQ(page.generation, 9u);
    ASSERT_EQ(page.families.size(), 2u);
    EXPECT_EQ(page.families[1].familyName(), "Gamma");
    EXPECT_EQ(catalog.calls, 1);

    // Generation 8 is not the published 9, so the status is 3 and the catalogue isn't asked: the
    // counter stays at 1. The page repeats the generation of the query.
    const RT::FontCatalogPage stale = RT::queryFontCatalog({1, 5, 8}, typography);
    EXPECT_EQ(stale.status, 3);
    EXPECT_EQ(stale.generation, 8u);
    EXPECT_EQ(catalog.calls, 1);

    struct Case {
        const char* label;
        std::function<bool(const RT::FontCatalogQuery&, RT::FontCatalogPage&)> answer;
        int status;
    };
    // The query's offset of 1 matters here. "Other kind" has a total of 1, so its empty page would
    // be in order and only the kind is wrong. "Past the total" returns two names from offset 1,
    // which makes 3 against a total of 2.
    const Case cases[] = {
        {"refused", [](auto&, auto&) { return false; }, 1},
        {"stale page", [](auto&, RT::FontCatalogPage& p) { p.status = 3; return true; }, 3},
        {"other kind", [](auto&, RT::FontCatalogPage& p) { p.status = 0; p.catalogKind = 1; p.total = 1; return true; }, 1},
        {"empty before the end", [](auto&, RT::FontCatalogPage& p) { p.status = 0; p.total = 5; return true; }, 1},
        {"offset moved", [](auto&, RT::FontCatalogPage& p) { p.status = 0; p.offset = 0; p.total = 0; return true; }, 1},
        {"past the total", [](auto&, RT::FontCatalogPage& p) {
             p.status = 0;
             p.total = 2;
             p.appendFamilyView("A");
             p.appendFamilyView("B");
             return true;
         }, 1},
    };
    for (const Case& c : cases) {
        // The typography holds a pointer to catalog, so a new answer takes effect without building
        // it again.
        catalog.answer = c.answer;
        EXPECT_EQ(RT::queryFontCatalog(query, typography).status, c.status) << c.label;
    }

    typography.fontCatalog = {};
    EXPECT_EQ(RT::queryFontCatalog(query, typography).status, 1);
    // Without facts there is no published kind to report, so the page has kind 0 along with status
    // 1.
    typography.facts = nullptr;
    const RT::FontCatalogPage none = RT::queryFontCatalog(query, typography);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.catalogKind, 0);
}

} // namespace
