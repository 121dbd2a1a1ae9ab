// The settings rows' checker: the palette's own rows pass, and each way of damaging them is named.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "linux/Palette.h"

namespace Halcyrune::Linux {
namespace {

using CommandPalette::ControlKind;
using CommandPalette::PaletteCommand;
using Rows = std::vector<PaletteCommand>;

// Each case damages its own copy of the real rows and compares the checker's message word for
// word; an empty message means the rows pass.
TEST(PaletteSettingsCheck, RealRowsPassAndEachDamageIsNamed)
{
    Rows const real = beamSettingsCommands();
    ASSERT_GT(real.size(), 2u);
    // The swap case relies on this: trading kinds with a Choice row changes the first row only if
    // it is not a Choice itself.
    ASSERT_EQ(real[0].control, ControlKind::Plain) << real[0].id;
    // Gives the index of the first row of that kind, or the number of rows if there is none, which
    // the assertion below catches before the index is used.
    auto const firstOf = [&](ControlKind kind) {
        return std::find_if(real.begin(), real.end(), [&](PaletteCommand const& row) { return row.control == kind; })
            - real.begin();
    };
    auto const choice = static_cast<std::size_t>(firstOf(ControlKind::Choice));
    ASSERT_LT(choice, real.size());

    struct Case {
        char const* damage;
        std::function<void(Rows&)> apply;
        std::string expected;
    };
    // The stray row belongs to no setting, so only the total reveals it: with 10 real rows the
    // message expects 10 and finds 11.
    std::vector<Case> const cases = {
        {"none", [](Rows&) {}, ""},
        {"the first row removed", [](Rows& rows) { rows.erase(rows.begin()); },
            real[0].id + " requires one row, found 0"},
        {"the first row twice", [](Rows& rows) { rows.push_back(rows[0]); }, real[0].id + " requires one row, found 2"},
        {"a toggle and an option list swap kinds",
            [&](Rows& rows) { std::swap(rows[0].control, rows[choice].control); },
            real[0].id + " has the wrong control kind"},
        {"a free-text setting offered",
            [](Rows& rows) {
                PaletteCommand family;
                family.id = "beam.setting.font.family";
                rows.push_back(family);
            },
            "beam.setting.font.family is not editable but has 1 row(s)"},
        {"a row that names no setting",
            [](Rows& rows) {
                PaletteCommand stray;
                stray.id = "beam.setting.nowhere.nothing";
                rows.push_back(stray);
            },
            "expected " + std::to_string(real.size()) + " editable descriptors, found " + std::to_string(real.size() + 1)
                + " rows"},
    };
    for (Case const& item : cases) {
        // A fresh copy each time, so one case's damage cannot reach the next.
        Rows rows = real;
        item.apply(rows);
        EXPECT_EQ(checkBeamSettingDescriptors(rows), item.expected) << item.damage;
    }
}

} // namespace
} // namespace Halcyrune::Linux
