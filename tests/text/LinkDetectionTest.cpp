#include <gtest/gtest.h>

#include "text/LinkDetection.h"

#include <optional>
#include <string>
#include <string_view>

using namespace Halcyrune::Attributes::LinkRun;

namespace {

struct Match {
    std::optional<ColumnSpan> span;
    std::string text;
};

using Finder = std::optional<ColumnSpan> (*)(const std::uint32_t*, std::int32_t, std::int32_t, std::span<char>);

Match find(Finder finder, std::u32string_view row, int column, std::size_t outputSize = 256)
{
    // Filled with question marks so that a finder which neither writes text nor empties the buffer
    // is noticed.
    std::string output(outputSize, '?');
    const auto* codePoints = reinterpret_cast<const std::uint32_t*>(row.data());
    // The finder runs here and fills output, so the text can be read only afterwards.
    Match match {finder(codePoints, static_cast<std::int32_t>(row.size()), column, output), {}};
    // Reading through c_str() cuts the text at the first NUL, whereas the string itself keeps its
    // full size.
    match.text = output.c_str();
    return match;
}

// For a row without a match the span is not compared and may stay empty.
struct FinderCase {
    std::u32string_view row;
    int column;
    const char* text; // null: no match
    ColumnSpan span;
};

void expectCases(Finder finder, std::initializer_list<FinderCase> cases)
{
    for (const FinderCase& c : cases) {
        const Match match = find(finder, c.row, c.column);
        const std::string label = std::string(c.row.begin(), c.row.end()) + " @" + std::to_string(c.column);
        if (!c.text) {
            EXPECT_FALSE(match.span) << label;
            continue;
        }
        // A failed ASSERT returns from this helper, so the span is not dereferenced when empty,
        // but the remaining cases of the list are skipped too.
        ASSERT_TRUE(match.span) << label;
        EXPECT_EQ(*match.span, c.span) << label;
        EXPECT_EQ(match.text, c.text) << label;
    }
}

} // namespace

TEST(LinkDetection, URLTrimsClosingPunctuationOnEveryColumnOfTheURL)
{
    const std::u32string_view row = U"see https://x/a). more";
    // The URL covers columns 4 to 14, and each of them must give the same span, wherever in the
    // URL the column lies.
    for (int column = 4; column <= 14; ++column) {
        const Match match = find(urlMatchSpanAtColumn, row, column);
        ASSERT_TRUE(match.span) << column;
        EXPECT_EQ(*match.span, (ColumnSpan {4, 14}));
        EXPECT_EQ(match.text, "https://x/a");
    }
    // Columns 15 and 16 hold the trimmed ")" and ".", which no longer belong to the link; the
    // others lie on the neighbouring words and blanks.
    for (int column : {0, 3, 15, 16, 17, 21})
        EXPECT_FALSE(find(urlMatchSpanAtColumn, row, column).span) << column;
}

TEST(LinkDetection, URLCases)
{
    expectCases(urlMatchSpanAtColumn, {
        {U"www.x", 0, "https://www.x", {0, 4}},
        {U"go to www.x.org.", 8, "https://www.x.org", {6, 14}},
        {U"https:// x", 2, nullptr, {}},
        {U"https:// http://y", 12, "http://y", {9, 16}},
        {U"https://", 0, nullptr, {}},
        {U"http://a b http://c", 8, nullptr, {}},
        {U"http://a b http://c", 12, "http://c", {11, 18}},
        {U"http://a b http://c", 3, "http://a", {0, 7}},
        {U"HTTPS://x", 2, nullptr, {}},
        {U"xhttp://a", 0, nullptr, {}},
        {U"xhttp://a", 1, "http://a", {1, 8}},
        {U"http://a.b.!?;]", 0, "http://a.b", {0, 9}},
        {U"http://...,", 0, nullptr, {}},
        {U"(http://a/(b))", 1, "http://a/(b", {1, 11}},
        {U"http://a\u00e9b", 0, "http://a", {0, 7}},
        {U"\"http://a\"", 1, "http://a", {1, 8}},
        {U"<ftp://h/f>", 3, "ftp://h/f", {1, 9}},
        {U"file:///etc/passwd", 10, "file:///etc/passwd", {0, 17}},
        {U"ssh://host:22", 0, "ssh://host:22", {0, 12}},
        {U"mail mailto:a@b.c now", 6, "mailto:a@b.c", {5, 16}},
        {U"x https://a|b", 4, "https://a", {2, 10}},
    });
}

TEST(LinkDetection, PathCases)
{
    // A word counts as a path when it has a slash or starts with a tilde, but "/", "~" and "../.."
    // alone are refused. One closing dot is trimmed, so "src/main.c." ends at column 9, while the
    // two dots of "../lib.." stay.
    expectCases(pathMatchSpanAtColumn, {
        {U"src/main.c.", 0, "src/main.c", {0, 9}},
        {U"src/main.c.", 4, "src/main.c", {0, 9}},
        {U"../lib..", 2, "../lib..", {0, 7}},
        {U"../..", 0, nullptr, {}},
        {U"notes.txt", 0, nullptr, {}},
        {U"a b", 1, nullptr, {}},
        {U"a/b", 1, "a/b", {0, 2}},
        {U"~/x", 0, "~/x", {0, 2}},
        {U"~user", 3, "~user", {0, 4}},
        {U"../x", 0, "../x", {0, 3}},
        {U"dir/", 0, "dir/", {0, 3}},
        {U"abc", 0, nullptr, {}},
        {U"/", 0, nullptr, {}},
        {U"~", 0, nullptr, {}},
        {U"x (src/a.c) y", 6, "src/a.c", {3, 9}},
        {U"see a/b, ok", 5, "a/b", {4, 6}},
        {U"/usr/lib/x86_64-linux-gnu/libc.so.6", 12, "/usr/lib/x86_64-linux-gnu/libc.so.6", {0, 34}},
        {U"\u00e9/a", 0, nullptr, {}},
    });
}

TEST(LinkDetection, FindersRefuseBadRequestsAndOutputsThatAreTooSmall)
{
    const std::u32string_view url = U"https://x/a";
    const std::u32string_view path = U"src/a.c";
    for (Finder finder : {urlMatchSpanAtColumn, pathMatchSpanAtColumn}) {
        const std::u32string_view row = finder == urlMatchSpanAtColumn ? url : path;
        const auto* codePoints = reinterpret_cast<const std::uint32_t*>(row.data());
        const auto count = static_cast<std::int32_t>(row.size());
        char buffer[64];
        const std::span<char> output(buffer);
        // Each call has one bad argument and is otherwise valid; count itself is the first column
        // past the row.
        EXPECT_FALSE(finder(nullptr, count, 0, output));
        EXPECT_FALSE(finder(codePoints, count, 0, {}));
        EXPECT_FALSE(finder(codePoints, count, -1, output));
        EXPECT_FALSE(finder(codePoints, count, count, output));

        // The text and its NUL must fit whole; otherwise the output is left empty.
        const Match exact = find(finder, row, 0, row.size() + 1);
        // Neither sample is expanded or trimmed, so the text is as long as the row and needs one
        // more byte for the NUL.
        EXPECT_TRUE(exact.span);
        EXPECT_EQ(exact.text.size(), row.size());
        const Match tooSmall = find(finder, row, 0, row.size());
        EXPECT_FALSE(tooSmall.span);
        EXPECT_EQ(tooSmall.text, "");
    }
    // The expansion of "www." counts towards the size.
    EXPECT_FALSE(find(urlMatchSpanAtColumn, U"www.x", 0, 13).span);
    EXPECT_TRUE(find(urlMatchSpanAtColumn, U"www.x", 0, 14).span);
}

TEST(LinkDetection, SchemesClassifyLinks)
{
    // The three answers are separate: a kind of url does not mean the link may be launched, as the
    // javascript and data rows show.
    struct Case {
        std::string_view uri;
        LinkKind kind;
        bool launchable;
        bool needsModifier;
    };
    // Schemes are compared whole and without regard to case: "SFTP" counts as sftp, while "sshx"
    // and "ss" do not pass for ssh. An empty scheme, as in ":x", has no kind.
    const Case cases[] = {
        {"https://x", LinkKind::url, true, false},
        {"HTTPS://x", LinkKind::url, true, false},
        {"http://x", LinkKind::url, true, false},
        {"javascript:alert(1)", LinkKind::url, false, false},
        {"data:text/html,x", LinkKind::url, false, false},
        {"file:///etc/passwd", LinkKind::file, true, false},
        {"FILE:///x", LinkKind::file, true, false},
        {"mailto:x", LinkKind::mailto, true, false},
        {"halcyrune:x", LinkKind::internal, false, false},
        {"ssh://x", LinkKind::url, true, true},
        {"SFTP://x", LinkKind::url, true, true},
        {"ftp://x", LinkKind::url, true, true},
        {"ftps://x", LinkKind::url, true, true},
        {":x", LinkKind::none, false, false},
        {"", LinkKind::none, false, false},
        {"no scheme", LinkKind::none, false, false},
        {"sshx://x", LinkKind::url, false, false},
        {"ss://x", LinkKind::url, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kindForURI(c.uri), c.kind) << c.uri;
        EXPECT_EQ(isLaunchableURLScheme(c.uri), c.launchable) << c.uri;
        EXPECT_EQ(requiresLinkModifier(c.uri), c.needsModifier) << c.uri;
    }
}
