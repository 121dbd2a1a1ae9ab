/*
 * Follows a byte through the terminal's character sets. Escape sequences designate sets into the
 * slots G0 to G3, shifts choose which slot serves the left and right halves of the code range, and
 * a single shift overrides that choice for one character. The tests look at this from both ends:
 * printed text fed through the parser, and the translation functions called directly. The rest
 * covers loadable fonts, the tables used for runs of text, and the resets that put the slots back.
 */
#include <gtest/gtest.h>

#include "vt/Charsets.h"
#include "vt/Lifecycle.h"
#include "vt/TestTerminal.h"

#include <string>
#include <string_view>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

struct PrintCase {
    const char* name;
    std::string_view bytes;
    const char* row; // row 0 as UTF-8
};

// Switches the input to Latin-1 (ESC % @), so bytes from 0xA0 up arrive one per character.
constexpr std::string_view latin1 = "\x1b%@";

} // namespace

TEST(Charsets, DesignationAndInvocationTranslatePrintedText)
{
    // With special graphics in G0, "lqqk" becomes a box top while "_" stays as it is. Through the
    // right half the top bit is dropped: 0xEA becomes 0x6A, "j", which draws a corner. 0xA0 and
    // 0xFF lie outside a 94-character set and keep their Latin-1 meaning.
    const PrintCase cases[] = {
        {"special graphics in G0", "\x1b(0lqqk_", "┌──┐_"},
        {"G1 shifted in and out", "\x1b)0\x0ex\x0fx", "│x"},
        {"single shift lasts one character", "\x1b*0\x1bNqq", "─q"},
        {"8-bit single shift 3", "\x1b+0\x1b%@\x8fqq", "─q"},
        {"German NRCS", "\x1b(K[\\]{|}~", "ÄÖÜäöüß"},
        {"United Kingdom pound", "\x1b(A#a", "£a"},
        {"Dutch NRCS", "\x1b(4[|", "ĳƒ"},
        {"ESC ( B back to ASCII", "\x1b(0q\x1b(Bq", "─q"},
        {"UTF-8 character ends a single shift", "\x1b*0\x1bN\xc3\xa9q", "éq"},
        {"DEC Technical", "\x1b(>!a", "⎷α"},
        {"DEC Supplemental through GL", "\x1b)<\x0e(", "¤"},
        {"Latin-1 right half into GR", "\x1b-A\x1b~\x1b%@\xe9", "é"},
        {"94-set through GR", "\x1b)0\x1b~\x1b%@\xea\xa0\xff", "┘\u00a0ÿ"},
        {"ASCII in G2 through a single shift", "\x1b%@\x1bN\xc1", "A"},
        {"LS2 and LS3", "\x1b*0\x1b+A\x1bnq\x1bo#", "─£"},
        {"unknown final changes nothing", "\x1b(0\x1b(Wq", "─"},
        {"ESC ( % 5 is DEC Supplemental", "\x1b(%5(", "¤"},
        {"ESC ( % 6 is ASCII", "\x1b(0\x1b(%6q", "q"},
    };
    for (const PrintCase& c : cases) {
        // A fresh terminal for each case keeps one case's designations out of the next.
        TestTerminal t;
        t.feed(c.bytes);
        EXPECT_EQ(t.rowText(0), c.row) << c.name;
    }
}

TEST(Charsets, NationalSetsTakeEffectWhateverDECNRCM)
{
    TestTerminal t;
    // The bracket becomes Ä both before and after mode 42 is set; the mode changes what is
    // reported, not the translation.
    t.feed("\x1b(K[");
    EXPECT_FALSE(VT::isNationalReplacementEnabled(*t));
    t.feed("\x1b[?42h[");
    EXPECT_TRUE(VT::isNationalReplacementEnabled(*t));
    EXPECT_EQ(t.rowText(0), "ÄÄ");
}

TEST(Charsets, IsoRightHalvesNeedLevelFive)
{
    TestTerminal t;
    t->operatingLevel = '@'; // level 4
    t.feed("\x1b-B");
    EXPECT_EQ(t->charsets[1], VT::Charset::ascii);
    t->operatingLevel = 'A';
    // At level 5 the same designation is taken. Shifted in through G1, "!" is 0x21, read as 0xA1
    // of Latin-2, which is U+0104.
    t.feed("\x1b-B\x0e!");
    EXPECT_EQ(t->charsets[1], 16);
    EXPECT_EQ(t.cell(0, 0).codePoint, 0x104u);
}

TEST(Charsets, DesignationRecordsItselfForRepeatAndKeepsOtherSlots)
{
    TestTerminal t;
    t.feed("\x1b)0\x1b. A");
    EXPECT_EQ(t->charsets[1], VT::Charset::decSpecialGraphics);
    EXPECT_EQ(t->charsets[2], VT::Charset::ascii); // "SP A" as a 96-set names nothing
    // The record describes the second sequence, even though it selected nothing and left G2 as
    // ASCII.
    EXPECT_EQ(t->lastGraphicKind, RepeatKind::escape);
    EXPECT_EQ(t->lastControlByte, 'A');
    EXPECT_EQ(t->lastEscapeIntermediate, '.');
    EXPECT_EQ(t->charsetIntermediate, 0);
}

TEST(Charsets, SoftFontDesignation)
{
    TestTerminal t;
    t->softFont = std::make_unique<VT::SoftFont>();
    t->softFont->loaded = 1;
    t->softFont->intermediate = ' ';
    t->softFont->final = '@';
    // Glyph flags are indexed from 0x20, so "A" is entry 0x21, and it is the one glyph this font
    // defines.
    t->softFont->defined['A' - 0x20] = 1;
    t.feed("\x1b- @");
    EXPECT_EQ(t->charsets[1], VT::Charset::ascii) << "a 94-character font is not a 96-character set";
    t.feed("\x1b( @AB");
    EXPECT_EQ(t->charsets[0], VT::Charset::softFont);
    // The font's glyphs map to 0xF5000 plus that index: 0xF5000 + 0x21.
    EXPECT_EQ(t.cell(0, 0).codePoint, 0xF5021u);
    EXPECT_EQ(t.cell(0, 1).codePoint, static_cast<std::uint32_t>('B')) << "undefined glyphs stay";

    // The plain ESC ( B means ASCII even when the font claims that final.
    t->softFont->intermediate = 0;
    t->softFont->final = 'B';
    t.feed("\x1b(B");
    EXPECT_EQ(t->charsets[0], VT::Charset::ascii);
    // Finals that are ASCII only by courtesy give way to the font.
    t->softFont->intermediate = '%';
    t->softFont->final = '6';
    t.feed("\x1b(%6");
    EXPECT_EQ(t->charsets[0], VT::Charset::softFont);
}

TEST(Charsets, ResolveGraphicCharacterKeepsTheSingleShift)
{
    TestTerminal t;
    t.feed("\x1b*0\x1bN");
    // This call only looks, so the shift to G2 is still pending after it. resolveCodePoint gives
    // the same character but uses the shift up, and the next "q" is plain.
    EXPECT_EQ(VT::resolveGraphicCharacter(*t, 'q'), 0x2500);
    EXPECT_EQ(t->singleShift, 2);
    EXPECT_EQ(VT::resolveCodePoint(*t, 'q'), 0x2500u);
    EXPECT_EQ(t->singleShift, 0);
    EXPECT_EQ(VT::resolveGraphicCharacter(*t, 'q'), 'q');

    // G1 now serves the right half. Redesignating G1 below changes what that half shows without
    // another locking shift.
    t.feed("\x1b-A\x1b~");
    EXPECT_EQ(VT::resolveGraphicCharacter(*t, 0xE9), 0xE9);
    t.feed("\x1b)0");
    EXPECT_EQ(VT::resolveGraphicCharacter(*t, 0xEA), 0x2518);
}

TEST(Charsets, VT52GraphicsUsesSpecialGraphicsAndLeavesTheSingleShift)
{
    TestTerminal t;
    t->vt52GraphicsMode = 1;
    // G2 holds ASCII here, so obeying the shift would give a plain "a". VT52 graphics wins and
    // leaves the shift pending.
    t->singleShift = 2;
    EXPECT_EQ(VT::resolveCodePoint(*t, 'a'), 0x2592u);
    EXPECT_EQ(t->singleShift, 2);
}

TEST(Charsets, PureMappings)
{
    EXPECT_EQ(VT::decSpecialToUnicode(0x5F), 0x5F);
    EXPECT_EQ(VT::decSpecialToUnicode(0x7E), 0xB7);
    EXPECT_EQ(VT::decTechnicalToUnicode(0x20), 0x20);
    EXPECT_EQ(VT::decTechnicalToUnicode(0x7E), 0x2193);
    EXPECT_EQ(VT::nrcsTranslate(7, 0x40), 0xC9);
    EXPECT_EQ(VT::nrcsTranslate(8, 0x60), 0xE9);
    // Codes that a set does not replace come back unchanged, as here and for 0xAE in set 17.
    EXPECT_EQ(VT::nrcsTranslate(11, 0x7E), 0x7E);
    EXPECT_EQ(VT::nrcsTranslate(0, 0x23), 0x23);
    EXPECT_EQ(VT::set96Translate(13, 0xE9), 0xE9);
    EXPECT_EQ(VT::set96Translate(14, 0xD7), 0x152);
    EXPECT_EQ(VT::set96Translate(17, 0xA4), 0x20AC);
    EXPECT_EQ(VT::set96Translate(17, 0xAE), 0xAE);
    EXPECT_EQ(VT::set96Translate(18, 0xFD), 0x200E);
    EXPECT_EQ(VT::set96Translate(19, 0xB0), 0x410);
    EXPECT_EQ(VT::set96Translate(20, 0xFD), 0x131);
    EXPECT_EQ(VT::set96Translate(16, 0x41), 0x41);

    // The position is the set's number: 0 gives "B" and 4 gives "K". A, B and H occur twice
    // because 94- and 96-character sets share final letters, so a final alone does not identify a
    // set.
    const std::string_view finals = "B0ARKYEHC4=ZQA<>BFHLM";
    for (int number = 0; number <= 20; ++number)
        EXPECT_EQ(VT::characterSetDesignationFinal(number), finals[static_cast<std::size_t>(number)]) << number;
    // Numbers outside the list, negative ones included, fall back to the final for ASCII.
    EXPECT_EQ(VT::characterSetDesignationFinal(100), 'B');
    EXPECT_EQ(VT::characterSetDesignationFinal(-1), 'B');
}

TEST(Charsets, RunTablesFollowTheAmbiguousWidth)
{
    TestTerminal t;
    // The table is indexed by byte minus 0x20, and a null result means runs cannot be translated
    // through a table for that set.
    const std::uint16_t* special = VT::runTranslationForGL(*t, VT::Charset::decSpecialGraphics);
    ASSERT_NE(special, nullptr);
    EXPECT_EQ(special['q' - 0x20], 0x2500);
    EXPECT_EQ(special['_' - 0x20], '_');
    ASSERT_NE(VT::runTranslationForGL(*t, 4), nullptr);
    EXPECT_EQ(VT::runTranslationForGL(*t, 4)['~' - 0x20], 0xDF);
    EXPECT_EQ(VT::runTranslationForGL(*t, 16), nullptr);
    EXPECT_EQ(VT::runTranslationForGL(*t, VT::Charset::softFont), nullptr);

    // Degree sign and pi are East Asian Ambiguous: two cells wide, the table no longer fits runs.
    t->ambiguousWidth = 2;
    EXPECT_EQ(VT::runTranslationForGL(*t, VT::Charset::decSpecialGraphics), nullptr);
    EXPECT_NE(VT::runTranslationForGL(*t, VT::Charset::ascii), nullptr);
    t->ambiguousWidth = 1;
    // The answer follows the current width, so the refusal ends as soon as the width is 1 again.
    EXPECT_NE(VT::runTranslationForGL(*t, VT::Charset::decSpecialGraphics), nullptr);
}

TEST(Charsets, ResetsClearEverySlot)
{
    TestTerminal t;
    // Dirties the slots first: G1 and G2 designated, G1 shifted into the left half, G2 into the
    // right, and a single shift to G3 left pending.
    t.feed("\x1b)0\x1b*A\x0e\x1b}\x1bO");
    EXPECT_EQ(t->glSet, 1);
    EXPECT_EQ(t->grSet, 2);
    EXPECT_EQ(t->singleShift, 3);
    VT::resetCharacterSets(*t);
    // The OR is zero only if every operand is, so one check covers all five fields.
    EXPECT_EQ(t->charsets[1] | t->charsets[2] | t->glSet | t->grSet | t->singleShift, 0);

    // The literal is split before "c", a hex digit that would otherwise be read as part of the
    // escape.
    t.feed("\x1b)0\x0e\x1b" "c");
    EXPECT_EQ(t->charsets[1] | t->glSet, 0);
    t.feed("\x1b)0\x0e\x1b*A\x1bN\x1b[!p");
    EXPECT_EQ(t->charsets[1] | t->charsets[2] | t->glSet | t->singleShift, 0) << "DECSTR";
}
