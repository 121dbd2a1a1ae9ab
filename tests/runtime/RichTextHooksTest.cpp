#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "media/RichTextTerminal.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Testing {

namespace {

RichText::TypographyFacts adoptableFacts(std::uint16_t cellWidth)
{
    RichText::TypographyFacts facts;
    facts.generation = 3;
    facts.cellWidth = cellWidth;
    facts.cellHeight = 19 * 64;
    return facts;
}

bool hookShaper(void*, const RichText::Document&, const RichText::ShapeRequest&, const RichText::TypographyFacts&,
    RichText::ShapedText&)
{
    return false;
}

bool hookCatalog(void*, const RichText::FontCatalogQuery&, RichText::FontCatalogPage&)
{
    return false;
}

// Counts its calls; shapes every run as one glyph a cell wide.
std::int32_t countingMeasurer(void* context, std::span<const std::uint32_t>, std::uint8_t, std::uint32_t,
                              std::span<ProportionalShapedGlyph>, float* cellAdvance)
{
    ++*static_cast<int*>(context);
    *cellAdvance = 10;
    return 1;
}

// What the session's terminal holds of rich-text typography, read under the model lock.
struct HeldTypography {
    const RichText::TypographyFacts* facts = nullptr;
    std::uint64_t generation = 0;
    RichText::ShaperBinding shaper;
    RichText::FontCatalogBinding catalog;
};

HeldTypography heldBy(Runtime::TerminalSession& session)
{
    Runtime::TerminalSession::ModelReadScope hold(session);
    HeldTypography held;
    if (const RichText::TerminalRecord* record = RichText::existingRecord(*session.terminal())) {
        held.facts = record->typography.facts.get();
        held.generation = record->typography.generation;
        held.shaper = record->typography.shaper;
        held.catalog = record->typography.fontCatalog;
    }
    return held;
}

} // namespace

TEST(RichTextHooks, TheSessionHandsItsTypographyAndHooksToTheTerminal)
{
    SessionHarness harness(20, 5);
    Runtime::TerminalSession& session = *harness.session;
    int context = 0;
    session.setRichTextShaper({&hookShaper, &context});
    session.setFontCatalog({&hookCatalog, &context});
    HeldTypography held = heldBy(session);
    EXPECT_EQ(held.shaper.function, &hookShaper);
    EXPECT_EQ(held.shaper.context, &context);
    EXPECT_EQ(held.catalog.function, &hookCatalog);
    EXPECT_EQ(held.facts, nullptr);

    // New facts are adopted once; equal facts again change nothing; other facts are adopted again.
    EXPECT_TRUE(session.publishTypography(adoptableFacts(640)));
    held = heldBy(session);
    ASSERT_NE(held.facts, nullptr);
    EXPECT_EQ(held.facts->cellWidth, 640);
    std::uint64_t const adopted = held.generation;
    EXPECT_FALSE(session.publishTypography(adoptableFacts(640)));
    EXPECT_EQ(heldBy(session).generation, adopted);
    EXPECT_TRUE(session.publishTypography(adoptableFacts(704)));
    EXPECT_EQ(heldBy(session).generation, adopted + 1);
    EXPECT_EQ(heldBy(session).facts->cellWidth, 704);

    // Facts that cannot be adopted are refused and the held ones stay.
    EXPECT_FALSE(session.publishTypography(RichText::TypographyFacts {}));
    EXPECT_EQ(heldBy(session).facts->cellWidth, 704);

    // Installing the proportional measurer keeps the facts and the hooks.
    session.setTextMeasurer(nullptr, nullptr);
    held = heldBy(session);
    EXPECT_EQ(held.generation, adopted + 1);
    EXPECT_EQ(held.shaper.function, &hookShaper);

    // A local pane has no host to tell its faces: they are not measured, and nothing waits to go.
    int shaped = 0;
    session.setTextMeasurer(&countingMeasurer, &shaped);
    session.publishProportionalFaces();
    EXPECT_EQ(shaped, 0);
    EXPECT_FALSE(session.proportionalFacesPending());
}

TEST(RichTextHooks, ATerminalStartedLaterGetsWhatThePaneAlreadyPublished)
{
    Preferences::Values values;
    Runtime::TerminalSession* session = Runtime::TerminalSession::create(values);
    int context = 0;
    session->setRichTextShaper({&hookShaper, &context});
    session->setFontCatalog({&hookCatalog, &context});
    EXPECT_TRUE(session->publishTypography(adoptableFacts(640)));
    Runtime::RuntimeInitParameters parameters;
    parameters.columns = 20;
    parameters.rows = 5;
    session->start(parameters);
    HeldTypography const held = heldBy(*session);
    ASSERT_NE(held.facts, nullptr);
    EXPECT_EQ(held.facts, session->typographyFacts().get());
    EXPECT_EQ(held.shaper.function, &hookShaper);
    EXPECT_EQ(held.catalog.function, &hookCatalog);
    session->tryClose();
    session->release();
}

} // namespace Halcyrune::Testing
