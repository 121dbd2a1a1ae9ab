// The configured font family, found by its name in any case, or said to be missing.

#include <gtest/gtest.h>

#include <string>

#include "app/FontReachRun.h"

namespace {

using namespace FontReachRun;

TEST_F(FontReach, AnInstalledFamilyIsFoundByItsNameInAnyCase)
{
    struct Case {
        const char* configured;
        const char* drawn;
    };
    // JetBrains Mono has a row in the table of font files kept beside the executable, where no file lies.
    for (const Case& c : {Case {"JetBrains Mono", "JetBrains Mono"}, Case {"jetbrains mono", "JetBrains Mono"},
             Case {"DejaVu Sans Mono", "DejaVu Sans Mono"}, Case {"dejavu sans mono", "DejaVu Sans Mono"}}) {
        SCOPED_TRACE(c.configured);
        const ProgramRun::Outcome outcome = snapshot(familyConfiguration(c.configured), "A");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(std::string("halcyrune-linux: glyph font = ") + c.drawn + " (FreeType AA, "),
            std::string::npos)
            << outcome.out;
        EXPECT_EQ(outcome.err.find("not installed"), std::string::npos) << outcome.err;
    }
}

TEST_F(FontReach, AFamilyThatIsNotInstalledIsNamedAsSuchAndTheDefaultFaceDraws)
{
    const ProgramRun::Outcome outcome = snapshot(familyConfiguration("Nowhere Mono Xq"), "A");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("halcyrune-linux: glyph font = DejaVu Sans Mono (FreeType AA, "), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.err.find("halcyrune-linux: font family 'Nowhere Mono Xq' is not installed (fontconfig offered '"),
        std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("); using 'DejaVu Sans Mono'\n"), std::string::npos) << outcome.err;
}

} // namespace
