/*
 * Checks the text functions that make a title fit a limited width. The small ones come first:
 * writing a directory relative to home, testing whether a label names a host, adding marks, and
 * cutting texts and paths in the middle. The later tests cover fittingSteps, which joins a
 * resolved title, adds the marks and returns a list of labels from the longest to the shortest.
 * Lengths are counted in code points, not bytes, so a budget of 5 holds five accented letters.
 */
#include <gtest/gtest.h>

#include "TitleMarks.h"
#include "workspace/TitleFitting.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Title;
using PAL::Process::TitleSeparator;

namespace {

using TitleTesting::dash;
using TitleTesting::pin;

std::vector<std::string> labelsOf(const std::vector<FittingStep>& steps)
{
    std::vector<std::string> labels;
    for (const FittingStep& step : steps)
        labels.push_back(step.label);
    return labels;
}

// A path of components c1 … cN below the root.
std::string deepPath(int components)
{
    std::string path;
    // Counts from 1, so deepPath(3) gives "/c1/c2/c3" and a path of no components is empty.
    for (int i = 1; i <= components; ++i)
        path += "/c" + std::to_string(i);
    return path;
}

} // namespace

TEST(TitleFitting, DirectorySegments)
{
    struct Case {
        std::string_view path;
        std::string_view home;
        PathFormat format;
        std::string_view segment;
    };
    // Home turns into "~" only at a component boundary, so "/home/username" is not taken to lie
    // under "/home/user". Trailing slashes are dropped, except that a path made of slashes alone
    // remains "/". An empty home shortens nothing, and an empty path gives an empty segment.
    const Case cases[] = {
        {"/home/user/Projects/alpha", "/home/user", PathFormat::lastComponent, "alpha"},
        {"/home/user", "/home/user", PathFormat::lastComponent, "~"},
        {"/home/user/", "/home/user", PathFormat::lastComponent, "~"},
        {"/home/user/Projects", "/home/user", PathFormat::fullPath, "~/Projects"},
        {"/home/user", "/home/user", PathFormat::fullPath, "~"},
        {"/var/log/", "/home/user", PathFormat::lastComponent, "log"},
        {"/var/log/", "/home/user", PathFormat::fullPath, "/var/log"},
        {"/", "/home/user", PathFormat::lastComponent, "/"},
        {"//", "", PathFormat::fullPath, "/"},
        {"/home/username", "/home/user", PathFormat::fullPath, "/home/username"},
        {"/home/username", "/home/user", PathFormat::lastComponent, "username"},
        {"/home/user/src", "", PathFormat::fullPath, "/home/user/src"},
        {"relative", "/home/user", PathFormat::lastComponent, "relative"},
        {"", "/home/user", PathFormat::fullPath, ""},
        {"", "/home/user", PathFormat::lastComponent, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleDirectorySegment(c.path, c.home, c.format), c.segment)
            << c.path << " under " << c.home << " as " << static_cast<int>(c.format);
}

TEST(TitleFitting, LabelNamesHost)
{
    struct Case {
        std::string_view label;
        std::string_view host;
        bool names;
    };
    // The host must stand as a whole word. A colon, slash or blank ends it, but a hyphen or dot
    // continues it, so "build01-b" and "build01.lan" name other hosts. Blanks around the host are
    // ignored, and a host that is empty or all blanks matches nothing, not even an empty label.
    const Case cases[] = {
        {"BUILD01", "build01", true},
        {"build01: make", "build01", true},
        {"make/build01", "build01", true},
        {"  build01\t", "build01", true},
        {"make on build01", " build01 ", true},
        {"build01-b", "build01", false},
        {"build01.lan", "build01", false},
        {"xbuild01", "build01", false},
        {"build0", "build01", false},
        {"", "build01", false},
        {"build01", "", false},
        {"build01", " \t", false},
        {"", "", false},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", false}, // only ASCII letters fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(labelNamesHost(c.label, c.host), c.names) << "'" << c.label << "' host '" << c.host << "'";
}

TEST(TitleFitting, MarkTabLabel)
{
    struct Case {
        std::string_view label;
        bool pinned;
        std::string_view host;
        std::string marked;
    };
    // The order is pin, host, label. The host is skipped when the label names it already; the pin
    // doesn't depend on that.
    const Case cases[] = {
        {"zsh", true, "build01", pin + "build01" + dash + "zsh"},
        {"zsh", false, "build01", "build01" + dash + "zsh"},
        {"zsh", true, "", pin + "zsh"},
        {"zsh", false, "", "zsh"},
        {"build01: make", false, "build01", "build01: make"},
        {"build01: make", true, "build01", pin + "build01: make"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(markTabLabel(c.label, {c.pinned, std::string(c.host)}), c.marked) << c.label;
}

TEST(TitleFitting, TruncateMiddle)
{
    struct Case {
        std::string_view text;
        std::size_t max;
        std::string_view result;
    };
    // The ellipsis takes one place of the budget and the rest is split, with the odd place going
    // to the end: 10 leaves 9, so 4 code points before and 5 after. A budget of 1 leaves the
    // ellipsis alone and 0 leaves nothing. The literal with the stray byte is split in two because
    // a hex escape would otherwise swallow the following "bcdef" as further digits.
    const Case cases[] = {
        {"abcdefghijklmnop", 10, "abcd\u2026lmnop"},
        {"abcdefghijklmnop", 3, "a\u2026p"},
        {"abcdefghijklmnop", 2, "\u2026p"},
        {"abcdefghijklmnop", 1, "\u2026"},
        {"abcdefghijklmnop", 0, ""},
        {"abcdefghijklmnop", 16, "abcdefghijklmnop"},
        {"", 0, ""},
        // Counted and cut in code points, never inside one.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\u2026\xC3\xA9\xC3\xA9"},
        {"\U0001F4CC\U0001F4CC\U0001F4CC\U0001F4CC", 3, "\U0001F4CC\u2026\U0001F4CC"},
        // A stray continuation byte belongs to the code point before it.
        {"a\x80" "bcdef", 3, "a\x80\u2026" "f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truncateMiddle(c.text, c.max), c.result) << c.text << " in " << c.max;
}

TEST(TitleFitting, TruncatePath)
{
    struct Case {
        std::string_view path;
        std::size_t max;
        std::string_view result;
    };
    const Case cases[] = {
        {"/usr/local/share/applications", 20, "/\u2026/applications"},
        {"/usr/local/share/applications", 22, "/\u2026/share/applications"},
        {"/usr/local/share/applications", 29, "/usr/local/share/applications"},
        {"~/src/proj", 8, "~/\u2026/proj"},
        {"~/src/proj", 10, "~/src/proj"},
        {"/a/b", 3, "/\u2026/b"}, // longer than the budget: nothing shorter keeps the last component
        {"verylongname", 5, "ve\u2026me"},
        {"/verylongname", 5, "/v\u2026me"},  // a single component has no tail to keep
        {"~/src/averyverylongdirectory", 10, "~/\u2026/av\u2026ory"},
        {"/x/averyverylongdirectory", 2, "/\u2026/\u2026"},
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truncatePath(c.path, c.max), c.result) << c.path << " in " << c.max;
}

TEST(TitleFitting, TruncatePathOfADeepPathKeepsItsRealLastComponents)
{
    // With 20 code points the lead takes 2 and each component 4, so four of them make 18 and a
    // fifth would make 22. With 5, the lead and its slash leave 2, enough for an ellipsis and the
    // final "0" of c70.
    const std::string path = deepPath(70);
    // A tail of the last few components fits.
    EXPECT_EQ(truncatePath(path, 20), "/\u2026/c67/c68/c69/c70");
    // Too little room for any component: the real last one is shortened, not the 64th.
    EXPECT_EQ(truncatePath(path, 5), "/\u2026/\u20260");
    // At most the last 64 components follow the ellipsis, however much room there is.
    const std::string last64 = deepPath(70).substr(deepPath(6).size());
    // One code point less than the full path, so it must be shortened; the limit of 64 then drops
    // c1 to c6 although dropping fewer would have fitted.
    EXPECT_EQ(truncatePath(path, path.size() - 1), "/\u2026" + last64);
    // Here the limit plays no part. Dropping "/c1" saves three code points and the lead costs two,
    // so the remaining 63 components fill the budget exactly.
    EXPECT_EQ(truncatePath(deepPath(64), deepPath(64).size() - 1), "/\u2026" + deepPath(64).substr(3));
}

TEST(TitleFitting, FittingStepsShortenTheDirectoryThenStop)
{
    ResolvedTitle title;
    title.directory = "~/src/proj";
    title.name = "vim";
    title.process = "nvim";
    const std::vector<FittingStep> steps = fittingSteps(title, TitleSeparator::Spaced, {});
    EXPECT_EQ(labelsOf(steps),
              (std::vector<std::string>{"~/src/proj" + dash + "vim" + dash + "nvim",
                                        "~/\u2026/proj" + dash + "vim" + dash + "nvim"}));
    // Guards the indexing below, as EXPECT_EQ on the labels would let the test run on with a
    // shorter vector.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].directory, "~/src/proj");
    EXPECT_EQ(steps[1].directory, "~/\u2026/proj");
}

TEST(TitleFitting, FittingStepsOfLongerLabels)
{
    struct Case {
        std::string_view directory;
        std::string_view name;
        std::string_view process;
        bool withDetails;
        TitleSeparator separator;
        bool marked;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        // The details go first; the marks stay on every step.
        {"", "vim", "", true, TitleSeparator::Spaced, true,
         {pin + "build01" + dash + "vim" + dash + "Work" + dash + "80\u00D724", pin + "build01" + dash + "vim"}},
        {"", "vim", "", true, TitleSeparator::Tight, false, {"vim\u2014Work\u201480\u00D724", "vim"}},
        // The first program of a chain, then that program shortened.
        {"", "", "python3 \u25B8 pytest-watcher", false, TitleSeparator::Spaced, false,
         {"python3 \u25B8 pytest-watcher", "python3"}},
        {"", "", "pytest-watcher-daemon \u25C2 zsh", false, TitleSeparator::Spaced, false,
         {"pytest-watcher-daemon \u25C2 zsh", "pytest-watcher-daemon", "pytes\u2026daemon"}},
        // Three quarters, half, then the last component with its lead.
        {"/usr/local/share/applications", "", "", false, TitleSeparator::Spaced, false,
         {"/usr/local/share/applications", "/\u2026/share/applications", "/\u2026/applications"}},
        // The name shrinks one code point at a time down to seven.
        {"", "abcdefghij", "", false, TitleSeparator::Spaced, false,
         {"abcdefghij", "abcd\u2026ghij", "abc\u2026ghij", "abc\u2026hij"}},
    };
    for (const Case& c : cases) {
        ResolvedTitle title;
        title.directory = c.directory;
        title.name = c.name;
        title.process = c.process;
        // Profile name and size are the details that the second step drops together.
        if (c.withDetails) {
            title.profileName = "Work";
            title.dimensions = "80\u00D724";
        }
        // Default marks add nothing, so the unmarked rows compare the plain joined label.
        TabLabelMarks marks;
        if (c.marked)
            marks = {true, "build01"};
        EXPECT_EQ(labelsOf(fittingSteps(title, c.separator, marks)), c.labels) << c.labels.front();
    }
}

TEST(TitleFitting, FittingStepsGetStrictlyShorter)
{
    ResolvedTitle title;
    title.text = "custom text that is rather long for a tab";
    title.directory = "~/work/some/deeply/nested/project/directory";
    title.name = "a title set by the program that runs in the pane, longer still";
    title.process = "make \u25B8 cc1plus";
    title.shellCommand = "make -j8";
    title.programStatus = "make: Working 42%";
    const std::vector<FittingStep> steps = fittingSteps(title, TitleSeparator::Spaced, {true, "host"});
    // Makes sure the loop below has several pairs to compare; with a single step it would pass
    // without checking anything.
    ASSERT_GT(steps.size(), 5u);
    // The longest step is the complete joined title with its marks, so no part is lost before
    // shortening begins.
    EXPECT_EQ(steps.front().label, markTabLabel(joinTitle(title, TitleSeparator::Spaced), {true, "host"}));
    // Each step has to save at least one code point over the one before, or trying it would gain
    // nothing in width.
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_LT(codePointCount(steps[i].label), codePointCount(steps[i - 1].label)) << steps[i].label;
    // The directory's last component survives to the shortest step, even though the other parts
    // have been reduced.
    EXPECT_EQ(steps.back().directory, "~/\u2026/directory");
}

TEST(TitleFitting, NothingToJoinGivesNoSteps)
{
    // Marks alone don't make a label: even with a pin and a host, an empty title yields no steps,
    // so callers must handle an empty list.
    EXPECT_TRUE(fittingSteps({}, TitleSeparator::Spaced, {true, "build01"}).empty());
}
