/*
 * Checks the static tables that describe settings: write descriptors, term vocabularies, placement
 * rows by value type, and schema ranges. The section and name pair is what ties them together, so
 * a descriptor can be looked up in a placement table, and a placement row can find its range. A
 * placement row then does the work on reading: its member pointer selects the field of Values, and
 * its bounds clamp the number written there. Table sizes and numeric key values are pinned, so
 * adding a setting means updating the figures here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "preferences/Catalogue.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;

namespace {

// Makes one string of the pair, such as "font.size", so that settings can be set members and can
// be compared with the dotted names listed in the placement test.
std::string settingName(char const* section, char const* key)
{
    return std::string(section) + "." + key;
}

// Keeps the table's order, so comparing the result with a literal list checks the order of the
// terms as well as their spelling.
std::vector<std::string> terms(std::span<TermChoice const> vocabulary)
{
    std::vector<std::string> words;
    for (TermChoice const& choice : vocabulary)
        words.push_back(choice.term);
    return words;
}

} // namespace

TEST(Catalogue, WriteDescriptorsCoverEveryKeyOnceWithTheKindCounts)
{
    ASSERT_EQ(writeDescriptors.size(), 167u);
    std::map<ValueKind, int> kinds;
    std::set<int> keys;
    std::set<std::string> names;
    for (WriteDescriptor const& row : writeDescriptors) {
        ++kinds[row.kind];
        keys.insert(static_cast<int>(row.key));
        names.insert(settingName(row.section, row.name));
    }
    // The six counts add up to the 167 rows (86 + 13 + 24 + 16 + 27 + 1), so no row has a kind
    // outside these.
    EXPECT_EQ(kinds[ValueKind::Bool], 86);
    EXPECT_EQ(kinds[ValueKind::Integer], 13);
    EXPECT_EQ(kinds[ValueKind::Double], 24);
    EXPECT_EQ(kinds[ValueKind::Term], 16);
    EXPECT_EQ(kinds[ValueKind::String], 27);
    EXPECT_EQ(kinds[ValueKind::Switch], 1);
    // The set is ordered and drops duplicates: 167 distinct numbers with least 0 and greatest 166
    // leave no gap, so a key's number can serve as a dense index.
    EXPECT_EQ(keys.size(), 167u);
    EXPECT_EQ(*keys.begin(), 0);
    EXPECT_EQ(*keys.rbegin(), 166);
    EXPECT_EQ(names.size(), 167u);
}

TEST(Catalogue, DescriptorOrderPutsKeys76To80BeforeKeys72To75)
{
    std::vector<int> order;
    for (WriteDescriptor const& row : writeDescriptors)
        order.push_back(static_cast<int>(row.key));
    // Keys 0 to 71 come first, then the nine listed, then 81 to 166. A row's position is therefore
    // not its key: row 72 holds key 76, and row 77 holds key 72.
    std::vector<int> expected;
    for (int key = 0; key < 72; ++key)
        expected.push_back(key);
    for (int key : {76, 77, 78, 79, 80, 72, 73, 74, 75})
        expected.push_back(key);
    for (int key = 81; key < 167; ++key)
        expected.push_back(key);
    EXPECT_EQ(order, expected);
}

TEST(Catalogue, DescriptorLookupsByKeyAndByName)
{
    WriteDescriptor const* first = descriptorFor(Key::AppearanceFollowSystem);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->section, "appearance");
    EXPECT_STREQ(first->name, "follow_system");
    EXPECT_EQ(first->kind, ValueKind::Bool);

    WriteDescriptor const* last = descriptorFor(Key::TransferZmodem);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->section, "transfer");
    EXPECT_STREQ(last->name, "zmodem");

    // Key 78 lies in the reordered stretch, where row 78 holds key 73, so a lookup that took the
    // key as a row index would return the wrong row here.
    WriteDescriptor const* style = descriptorFor(Key::SelectionStyle);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(static_cast<int>(style->key), 78);
    EXPECT_EQ(descriptorFor("clipboard", "remote_tools")->kind, ValueKind::Switch);
    EXPECT_EQ(descriptorFor("window", "drag_modifier")->key, Key::WindowDragModifier);

    // The numbers just past either end of 0 to 166 are no keys and must give null, not a read
    // outside the table.
    EXPECT_EQ(descriptorFor(static_cast<Key>(167)), nullptr);
    EXPECT_EQ(descriptorFor(static_cast<Key>(-1)), nullptr);
    // Names must match in full: "siz" is a prefix of "size", "sizes" extends it, and "fon"
    // shortens the section.
    EXPECT_EQ(descriptorFor("font", "siz"), nullptr);
    EXPECT_EQ(descriptorFor("font", "sizes"), nullptr);
    EXPECT_EQ(descriptorFor("fon", "size"), nullptr);
    // Every row is found again through both lookups.
    for (WriteDescriptor const& row : writeDescriptors) {
        // Compares addresses, so a lookup must return the table's own row and not a copy or
        // another row with equal contents.
        EXPECT_EQ(descriptorFor(row.key), &row);
        EXPECT_EQ(descriptorFor(row.section, row.name), &row);
    }
}

TEST(Catalogue, VocabulariesOfEnumeratedKeys)
{
    EXPECT_EQ(terms(vocabularyFor(Key::TerminalEncoding)),
        (std::vector<std::string> {"utf-8", "latin1", "iso-8859-15", "koi8-r", "windows-1252", "shift_jis", "euc-jp",
            "euc-kr", "gb18030", "big5"}));
    EXPECT_STREQ(vocabularyFor(Key::TerminalEncoding)[8].label, "GB18030 (Simplified Chinese)");
    EXPECT_EQ(terms(vocabularyFor(Key::CursorShape)), (std::vector<std::string> {"block", "underline", "bar"}));
    EXPECT_STREQ(vocabularyFor(Key::TabsShowShortcuts)[2].label, "While Command Is Held");

    struct Case {
        int key;
        std::size_t rows;
    };
    // Each pair is a key number and how many terms its vocabulary has; key 90, for instance, has
    // the ten encodings checked above, and 128 the three cursor shapes.
    const Case cases[] = {{11, 5}, {21, 2}, {22, 2}, {27, 4}, {28, 2}, {51, 7}, {76, 4}, {77, 3}, {78, 2}, {80, 3},
        {90, 10}, {128, 3}, {134, 4}, {137, 3}, {151, 3}};
    std::set<int> enumerated;
    for (const Case& c : cases) {
        EXPECT_EQ(vocabularyFor(static_cast<Key>(c.key)).size(), c.rows) << c.key;
        enumerated.insert(c.key);
    }
    // Starts below 0 and runs past 166 on purpose: numbers that are no key must give an empty
    // vocabulary, just like keys that have none.
    for (int key = -3; key < 200; ++key) {
        if (!enumerated.count(key)) {
            EXPECT_TRUE(vocabularyFor(static_cast<Key>(key)).empty()) << key;
        }
    }
    // A term without a vocabulary.
    EXPECT_EQ(descriptorFor(Key::WindowDragModifier)->kind, ValueKind::Term);
    EXPECT_TRUE(vocabularyFor(Key::WindowDragModifier).empty());
}

TEST(Catalogue, PlacementTablesPlaceEveryKeyedSettingButTheTenOwnOnes)
{
    // The four tables have 189 rows, more than the 167 descriptors, so some settings are placed on
    // reading without having a write descriptor.
    EXPECT_EQ(Internal::stringKeys.size(), 53u);
    EXPECT_EQ(Internal::boolKeys.size(), 93u);
    EXPECT_EQ(Internal::intKeys.size(), 16u);
    EXPECT_EQ(Internal::doubleKeys.size(), 27u);

    // These ten have a descriptor but no row in the placement table of their kind. A setting that
    // gains or loses its row must be added to or removed from this list.
    const std::set<std::string> own = {"appearance.theme", "appearance.system_light_theme",
        "appearance.system_dark_theme", "appearance.background_image_mode", "appearance.titlebar_style", "cursor.shape",
        "cursor.motion", "tabs.show_shortcuts", "keys.accessory_symbols", "clipboard.remote_tools"};
    for (WriteDescriptor const& row : writeDescriptors) {
        std::string const name = settingName(row.section, row.name);
        bool placed = false;
        switch (row.kind) {
        case ValueKind::Bool:
            placed = Internal::boolPlacementFor(row.section, row.name) != nullptr;
            break;
        case ValueKind::Integer:
            placed = Internal::intPlacementFor(row.section, row.name) != nullptr;
            break;
        case ValueKind::Double:
            placed = Internal::doublePlacementFor(row.section, row.name) != nullptr;
            break;
        // Terms are stored as strings, so both kinds are looked up in the same table.
        case ValueKind::Term:
        case ValueKind::String:
            placed = Internal::stringPlacementFor(row.section, row.name) != nullptr;
            break;
        // There is no table for this kind, so placed stays false, which agrees with
        // clipboard.remote_tools being in the list above.
        case ValueKind::Switch:
            break;
        }
        // The count is 0 or 1, so the check fails both ways: when an ordinary setting has no row,
        // and when one of the ten has got one.
        EXPECT_EQ(placed, !own.count(name)) << name;
    }
    // A setting never sits in two tables, and its member is never shared.
    std::set<std::string> seen;
    auto visit = [&](char const* section, char const* key) {
        // The second member of insert's result is false when the name was there already. The set
        // is kept across the four loops, so a repeat is caught between tables as well as within
        // one.
        EXPECT_TRUE(seen.insert(settingName(section, key)).second) << section << "." << key;
    };
    for (auto const& row : Internal::stringKeys)
        visit(row.section, row.key);
    for (auto const& row : Internal::boolKeys)
        visit(row.section, row.key);
    for (auto const& row : Internal::intKeys)
        visit(row.section, row.key);
    for (auto const& row : Internal::doubleKeys)
        visit(row.section, row.key);
    EXPECT_EQ(seen.size(), 53u + 93u + 16u + 27u);
}

TEST(Catalogue, PlacementRowsReachTheirMembers)
{
    Values values;
    // The value is written through the row's member pointer and read back by field name, so a row
    // that points at the wrong field of the same type is caught, which the compiler cannot do.
    auto const* size = Internal::doublePlacementFor("font", "size");
    ASSERT_NE(size, nullptr);
    values.*(size->member) = 14.0;
    EXPECT_EQ(values.fontSize, 14.0);

    auto const* encoding = Internal::stringPlacementFor("terminal", "encoding");
    ASSERT_NE(encoding, nullptr);
    values.*(encoding->member) = "koi8-r";
    EXPECT_EQ(values.terminalEncoding, "koi8-r");

    auto const* vsync = Internal::boolPlacementFor("render", "vsync");
    ASSERT_NE(vsync, nullptr);
    values.*(vsync->member) = false;
    EXPECT_EQ(values.renderVsync, false);

    auto const* port = Internal::intPlacementFor("network", "proxy_port");
    ASSERT_NE(port, nullptr);
    values.*(port->member) = 8080;
    EXPECT_EQ(values.networkProxyPort, 8080);

    EXPECT_EQ(Internal::doublePlacementFor("font", "siz"), nullptr);
    EXPECT_EQ(Internal::doublePlacementFor("font", "sizes"), nullptr);
    // The setting exists, but as a double; a lookup searches only the table of its own type.
    EXPECT_EQ(Internal::intPlacementFor("font", "size"), nullptr);
}

TEST(Catalogue, SchemaRanges)
{
    ASSERT_EQ(Schema::ranges.size(), 33u);
    Schema::Range const* size = Schema::rangeFor("font", "size");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->min, 6);
    EXPECT_EQ(size->max, 96);
    EXPECT_EQ(size->step, 0.25);
    EXPECT_STREQ(size->unit, "pt");
    Schema::Range const* scrollback = Schema::rangeFor("terminal", "scrollback_lines");
    ASSERT_NE(scrollback, nullptr);
    EXPECT_EQ(scrollback->min, 1000);
    EXPECT_EQ(scrollback->max, 100000);
    EXPECT_STREQ(Schema::rangeFor("appearance", "background_opacity")->unit, "");
    EXPECT_EQ(Schema::rangeFor("appearance", "background_opacity")->step, 0);
    // Reading still raises this setting to at least 0.2, as the clamping test shows, so a missing
    // schema range does not mean that a setting has no limits.
    EXPECT_EQ(Schema::rangeFor("quake", "height"), nullptr);
}

TEST(Catalogue, BoundsResolveFromTheSchema)
{
    auto intBounds = [](char const* section, char const* key) {
        auto const* row = Internal::intPlacementFor(section, key);
        // An ASSERT macro would not compile here, since it returns without a value and this lambda
        // returns a pair.
        EXPECT_NE(row, nullptr) << section << "." << key;
        Internal::IntBounds bounds = Internal::resolvedBounds(*row);
        return std::pair {bounds.min, bounds.max};
    };
    EXPECT_EQ(intBounds("font", "weight"), std::pair(0, 900));
    EXPECT_EQ(intBounds("cursor", "blink_rate"), std::pair(200, 2000));
    EXPECT_EQ(intBounds("mouse", "wheel_lines"), std::pair(1, 20));
    EXPECT_EQ(intBounds("paste", "confirm_multiline_threshold"), std::pair(1, 1000));
    // Wider than the schema's 1000 to 100000 for the same setting: the limits applied on reading
    // need not be the range the schema gives.
    EXPECT_EQ(intBounds("terminal", "scrollback_lines"), std::pair(1, 1000000));
    // The full 32-bit range means that reading sets no narrower limit. The value is limited later,
    // when the render configuration turns it into a fraction.
    EXPECT_EQ(intBounds("cursor", "alpha"), std::pair(INT32_MIN, INT32_MAX));

    int fromSchema = 0;
    for (auto const& row : Internal::doubleKeys) {
        // NaN in both limits marks a row that leaves them to the schema. It has to be tested with
        // isnan, because NaN compares unequal even to itself.
        if (std::isnan(row.min) && std::isnan(row.max))
            ++fromSchema;
        Internal::DoubleBounds bounds = Internal::resolvedBounds(row);
        // Resolved limits must be numbers: comparisons with NaN are false, so a NaN limit could
        // not hold a value back.
        EXPECT_FALSE(std::isnan(bounds.min) || std::isnan(bounds.max)) << row.section << "." << row.key;
    }
    EXPECT_EQ(fromSchema, 13);
}

TEST(Catalogue, NumbersAreClampedOnReadingNeverRefused)
{
    struct IntCase {
        char const* section;
        char const* key;
        // Wider than the stored type, so the clamp has to come before the narrowing. 4294967297 is
        // 2^32 + 1; cut to 32 bits first it would be 1, a valid line count, instead of the
        // expected 1000000.
        std::int64_t written;
        std::int32_t stored;
    };
    // For the initial window size 0 is let through although the least size is 10 columns: 5
    // becomes 10 but 0 stays 0, and the launch size later turns 0 into its default. The two cursor
    // rows with 400 and -7 show settings that reading leaves alone.
    const IntCase intCases[] = {
        {"font", "weight", 1000, 900},
        {"font", "weight", 1200, 900},
        {"font", "weight", -5, 0},
        {"font", "bold_weight", 450, 450},
        {"terminal", "scrollback_lines", 0, 1},
        {"terminal", "scrollback_lines", 5000000, 1000000},
        {"terminal", "scrollback_lines", 4294967297, 1000000},
        {"window", "initial_columns", 5, 10},
        {"window", "initial_columns", 0, 0},
        {"window", "initial_rows", 9999, 500},
        {"window", "initial_rows", 0, 0},
        {"cursor", "alpha", 400, 400},
        {"cursor", "linger", -7, -7},
        {"tek", "color_mode", 5, 1},
        {"network", "proxy_port", 70000, 65535},
        {"cursor", "motion_duration", 0, 1},
        {"underline", "link_style", INT64_MIN, INT32_MIN},
    };
    for (const IntCase& c : intCases) {
        auto const* row = Internal::intPlacementFor(c.section, c.key);
        ASSERT_NE(row, nullptr) << c.section << "." << c.key;
        EXPECT_EQ(Internal::clampedOnReading(*row, c.written), c.stored) << c.section << "." << c.key << " " << c.written;
    }

    struct DoubleCase {
        char const* section;
        char const* key;
        double written;
        double stored;
    };
    // A width of 0 is kept while 10 is raised to 50, so 0 is an exception to the 50 to 200 range.
    // Font size passes unchanged even at 200 or -1; its limits of 6 and 96 are applied when the
    // render configuration is built.
    const DoubleCase doubleCases[] = {
        {"font", "width", 0, 0},
        {"font", "width", 10, 50},
        {"font", "width", 300, 200},
        {"font", "size", 200, 200},
        {"font", "size", -1, -1},
        {"quake", "height", 0.1, 0.2},
        {"appearance", "default_background_opacity", 2, 1},
        {"mouse", "wheel_speed", 0, 0.1},
        {"appearance", "blur_radius", 80, 50},
        {"bell", "visual_intensity", 0, 0.05},
        {"font", "character_spacing", -3, -2},
    };
    for (const DoubleCase& c : doubleCases) {
        auto const* row = Internal::doublePlacementFor(c.section, c.key);
        ASSERT_NE(row, nullptr) << c.section << "." << c.key;
        // Exact comparison is fine for doubles here, since clamping returns either the written
        // value or a limit and does no arithmetic.
        EXPECT_EQ(Internal::clampedOnReading(*row, c.written), c.stored) << c.section << "." << c.key << " " << c.written;
    }
}
