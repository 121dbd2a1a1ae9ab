/*
 * Merges the common key bindings with those of one platform and checks the resulting list and its
 * order. A platform binding replaces the common one with the same key text in place; otherwise it
 * is added at the end.
 */
#include <gtest/gtest.h>

#include "preferences/KeyBindings.h"

using namespace Halcyrune::Preferences;

namespace {

// Platform lists are stored by the enum's number. The calls for the current platform below fill
// the Linux list, so their results presume Linux.
Values withBindings(std::vector<KeyBindingEntry> common, std::vector<KeyBindingEntry> linux,
    std::vector<KeyBindingEntry> mac = {})
{
    Values values;
    values.keyBindings = std::move(common);
    values.platforms[static_cast<int>(Platform::Linux)].keyBindings = std::move(linux);
    values.platforms[static_cast<int>(Platform::Mac)].keyBindings = std::move(mac);
    return values;
}

} // namespace

TEST(KeyBindings, PlatformBindingsReplaceOrExtendTheCommonOnes)
{
    using List = std::vector<KeyBindingEntry>;
    EXPECT_TRUE(resolveCurrentKeyBindings(Values {}).empty());
    EXPECT_EQ(resolveCurrentKeyBindings(withBindings({{"ctrl+t", "A"}}, {{"ctrl+t", "B"}})), (List {{"ctrl+t", "B"}}));
    EXPECT_EQ(resolveCurrentKeyBindings(withBindings({{"ctrl+t", "A"}, {"ctrl+w", "W"}}, {{"ctrl+t", "B"}})),
        (List {{"ctrl+t", "B"}, {"ctrl+w", "W"}}));
    // Key texts are compared exactly, so a different case counts as another binding and both stay.
    EXPECT_EQ(resolveCurrentKeyBindings(withBindings({{"ctrl+t", "A"}}, {{"Ctrl+T", "B"}})),
        (List {{"ctrl+t", "A"}, {"Ctrl+T", "B"}}));
    EXPECT_EQ(resolveCurrentKeyBindings(withBindings({}, {{"ctrl+k", "1"}, {"ctrl+k", "2"}})), (List {{"ctrl+k", "2"}}));
    // Just the first of two equal common bindings is replaced; the second keeps "2".
    EXPECT_EQ(resolveCurrentKeyBindings(withBindings({{"x", "1"}, {"x", "2"}}, {{"x", "3"}})),
        (List {{"x", "3"}, {"x", "2"}}));
    EXPECT_EQ(resolveCurrentKeyBindings(withBindings({{"", "1"}}, {{"", "2"}})), (List {{"", "2"}}));

    Values const both = withBindings({{"ctrl+t", "A"}}, {{"ctrl+t", "L"}}, {{"ctrl+t", "M"}, {"cmd+q", "Q"}});
    EXPECT_EQ(resolveKeyBindings(both, Platform::Linux), (List {{"ctrl+t", "L"}}));
    EXPECT_EQ(resolveKeyBindings(both, Platform::Mac), (List {{"ctrl+t", "M"}, {"cmd+q", "Q"}}));
    // A platform number outside the array yields the common bindings alone.
    EXPECT_EQ(resolveKeyBindings(both, static_cast<Platform>(7)), (List {{"ctrl+t", "A"}}));
}
