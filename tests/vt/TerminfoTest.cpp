/*
 * Checks the terminal's built-in capability table from two sides. The first three tests compare
 * lookups, name handling, hex decoding and escape decoding with fixed expectations. The last
 * writes the source text to a temporary file and has the system's tic compiler judge it. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include "vt/Terminfo.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Halcyrune;

TEST(Terminfo, LookupFindsEveryKindOfCapability)
{
    struct Case {
        const char* name;
        const char* value;
    };
    // An empty value, as for "am", still counts as found, unlike an absent name. The "rs1" literal
    // is split because a hex escape would otherwise swallow the "c" after \x1b.
    const Case cases[] = {
        {"TN", "xterm-halcyrune"},
        {"name", "xterm-halcyrune"},
        {"Co", "256"},
        {"colors", "256"},
        {"pairs", "65536"},
        {"it", "8"},
        {"am", ""},
        {"bel", "\x07"},
        {"rs1", "\x1b" "c\x1b]104\x07"},
        {"kf13", "\x1b[1;2P"},
        {"kf25", "\x1b[1;5P"},
        {"kf29", "\x1b[15;5~"},
        {"kf63", "\x1b[1;4R"},
        {"kUP5", "\x1b[1;5A"},
        {"kNXT7", "\x1b[6;7~"},
        {"@7", "\x1bOF"},
        {"kbs", "\x7f"},
        {"Ss", "\x1b[%p1%d q"},
        {"xr", "\x1bP>|[ -~]+\x1b\\"},
        {"flash", "\x1b[?5h$<100/>\x1b[?5l"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> value = Terminfo::lookup(c.name);
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(*value, c.value) << c.name;
    }
    for (const char* absent : {"", "bw", "x", "KF1", "kf64"})
        EXPECT_FALSE(Terminfo::lookup(absent)) << absent;
    const std::optional<std::string_view> initc = Terminfo::lookup("initc");
    ASSERT_TRUE(initc);
    EXPECT_NE(initc->find("rgb:"), std::string_view::npos);
    // Pins the table's size, so adding or removing a capability means changing this number.
    EXPECT_EQ(Terminfo::capabilities().size(), 267u);
}

TEST(Terminfo, NamesAndHexadecimal)
{
    for (const char* name : {"xterm-halcyrune", "halcyrune", "halcyrune-256color"})
        EXPECT_TRUE(Terminfo::isEntryName(name)) << name;
    for (const char* name : {"", "xterm-256color", "Halcyrune", "halcyrune-256"})
        EXPECT_FALSE(Terminfo::isEntryName(name)) << name;
    EXPECT_EQ(Terminfo::canonicalName("k;"), "kf10");
    EXPECT_EQ(Terminfo::canonicalName("kf10"), "kf10");

    // Room for four bytes: ten digits would need five and give -1, as do an odd digit count and a
    // non-hex digit.
    std::array<std::uint8_t, 4> out {};
    EXPECT_EQ(Terminfo::hexDecode("544e", out), 2);
    EXPECT_EQ(out[0], 'T');
    EXPECT_EQ(out[1], 'N');
    EXPECT_EQ(Terminfo::hexDecode("", out), 0);
    EXPECT_EQ(Terminfo::hexDecode("544", out), -1);
    EXPECT_EQ(Terminfo::hexDecode("5G", out), -1);
    EXPECT_EQ(Terminfo::hexDecode("0102030405", out), -1);
}

TEST(Terminfo, ValueDecoding)
{
    EXPECT_EQ(Terminfo::Source::decodeValue("\\E\\e\\b\\f\\n\\l\\r\\s\\t"), "\x1b\x1b\b\f\n\n\r \t");
    // \0 decodes to 0x80, not to a NUL, and \101 is octal for 65, "A".
    EXPECT_EQ(Terminfo::Source::decodeValue("\\0\\101\\7x\\:\\,\\^"), "\x80" "A\x07x:,^");
    EXPECT_EQ(Terminfo::Source::decodeValue("^A^[^?%p1%d"), "\x01\x1b\x7f%p1%d");
}

TEST(Terminfo, TicAcceptsTheSource)
{
    if (std::system("command -v tic > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "tic is not installed";
    // A writable array, since mkdtemp replaces the X's in place.
    char directory[] = "/tmp/halcyrune-terminfo-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/halcyrune.ti";
    {
        // The inner scope closes the file, flushing it before tic reads it.
        std::ofstream file(path, std::ios::binary);
        file << Terminfo::Source::text;
    }
    std::string output;
    // Merging stderr into the pipe lets a mere warning fail the final comparison, even when tic
    // exits with 0.
    if (FILE* pipe = popen(("tic -cx '" + path + "' 2>&1").c_str(), "r")) {
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
    }
    // The file goes first, because rmdir removes only empty directories.
    std::remove(path.c_str());
    rmdir(directory);
    EXPECT_EQ(output, "");
}
