/*
 * Turns typed characters into one composed character by matching them against a fixed table. After
 * begin, each character goes to feed, which looks for a complete row first and for a longer row
 * with the same beginning second. A match or a dead end stops the engine, and begin must run again
 * before more characters are taken.
 */
#include "runtime/Compose.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace Halcyrune::Input {

namespace {

struct ComposeRow {
    std::array<std::uint32_t, ComposeEngine::longestSequence> sequence; // ended by 0 when shorter
    std::uint32_t result;
};

// A sequence of more than four characters would index past the array, which fails to compile
// because the table is a constant. Places left over stay 0 and mark the end.
constexpr ComposeRow row(std::u32string_view typed, char32_t result)
{
    ComposeRow composeRow {{}, static_cast<std::uint32_t>(result)};
    for (std::size_t i = 0; i < typed.size(); ++i)
        composeRow.sequence[i] = static_cast<std::uint32_t>(typed[i]);
    return composeRow;
}

// The first row whose sequence matches wins, so the order is part of the table.
constexpr ComposeRow composeTable[] = {
    row(U"at", U'@'),   row(U"((", U'['),   row(U"))", U']'),   row(U"(-", U'{'),   row(U"-)", U'}'),
    row(U"//", U'\\'),  row(U"!^", U'|'),   row(U"~ ", U'~'),
    row(U"'a", U'á'),   row(U"'e", U'é'),   row(U"'i", U'í'),   row(U"'o", U'ó'),   row(U"'u", U'ú'),
    row(U"'y", U'ý'),   row(U"'A", U'Á'),   row(U"'E", U'É'),   row(U"'I", U'Í'),   row(U"'O", U'Ó'),
    row(U"'U", U'Ú'),   row(U"'Y", U'Ý'),
    row(U"`a", U'à'),   row(U"`e", U'è'),   row(U"`i", U'ì'),   row(U"`o", U'ò'),   row(U"`u", U'ù'),
    row(U"`A", U'À'),   row(U"`E", U'È'),   row(U"`I", U'Ì'),   row(U"`O", U'Ò'),   row(U"`U", U'Ù'),
    row(U"^a", U'â'),   row(U"^e", U'ê'),   row(U"^i", U'î'),   row(U"^o", U'ô'),   row(U"^u", U'û'),
    row(U"^A", U'Â'),   row(U"^E", U'Ê'),   row(U"^I", U'Î'),   row(U"^O", U'Ô'),   row(U"^U", U'Û'),
    row(U"\"a", U'ä'),  row(U"\"e", U'ë'),  row(U"\"i", U'ï'),  row(U"\"o", U'ö'),  row(U"\"u", U'ü'),
    row(U"\"y", U'ÿ'),  row(U"\"A", U'Ä'),  row(U"\"E", U'Ë'),  row(U"\"I", U'Ï'),  row(U"\"O", U'Ö'),
    row(U"\"U", U'Ü'),
    row(U"~a", U'ã'),   row(U"~o", U'õ'),   row(U"~n", U'ñ'),   row(U"~A", U'Ã'),   row(U"~O", U'Õ'),
    row(U"~N", U'Ñ'),
    row(U",c", U'ç'),   row(U",C", U'Ç'),
    row(U"oa", U'å'),   row(U"oA", U'Å'),
    row(U"ae", U'æ'),   row(U"AE", U'Æ'),   row(U"oe", U'œ'),   row(U"OE", U'Œ'),
    row(U"ss", U'ß'),
    row(U"/o", U'ø'),   row(U"/O", U'Ø'),
    row(U"---", U'—'),  row(U"--.", U'–'),
    row(U"<<", U'«'),   row(U">>", U'»'),
    row(U"...", U'…'),
    row(U"!!", U'¡'),   row(U"??", U'¿'),
    row(U"c=", U'€'),   row(U"=e", U'€'),   row(U"=E", U'€'),
    row(U"c/", U'¢'),   row(U"c|", U'¢'),
    row(U"l-", U'£'),   row(U"L-", U'£'),
    row(U"y=", U'¥'),   row(U"Y=", U'¥'),
    row(U"co", U'©'),   row(U"CO", U'©'),   row(U"(c)", U'©'),
    row(U"ro", U'®'),   row(U"(r)", U'®'),
    row(U"(p)", U'℗'),
    row(U"+-", U'±'),
    row(U"xx", U'×'),
    row(U":-", U'÷'),
    row(U"oo", U'°'),
    row(U"->", U'→'),
    row(U"<-", U'←'),
    row(U"<3", U'♥'),
    row(U"1/2", U'½'),  row(U"1/4", U'¼'),  row(U"3/4", U'¾'),
    row(U"tm", U'™'),
    row(U"p!", U'¶'),
    row(U"so", U'º'),
    row(U"a_", U'ª'),
};
static_assert(std::size(composeTable) == 104);

// The length bound comes first because a sequence that fills all four places has no 0 to stop at.
int sequenceLength(const ComposeRow& composeRow)
{
    int length = 0;
    while (length < ComposeEngine::longestSequence && composeRow.sequence[length] != 0)
        ++length;
    return length;
}

} // namespace

void ComposeEngine::begin()
{
    active = true;
    count = 0;
    composed = 0;
    collected = {};
}

// The composed code point is left alone, since feed stores it just before calling this and the
// caller reads it afterwards.
void ComposeEngine::reset()
{
    active = false;
    count = 0;
    collected = {};
}

ComposeResult ComposeEngine::feed(std::uint32_t codePoint)
{
    if (!active)
        return ComposeResult::notComposing;
    if (count >= longestSequence) {
        reset();
        return ComposeResult::noMatch;
    }
    collected[count++] = codePoint;
    const auto typed = collected.begin();
    for (const ComposeRow& composeRow : composeTable) {
        // A complete row wins at once, so a row that begins another would make the longer one
        // unreachable. Typing - - . waits twice, as no row is just one or two hyphens, and then
        // gives –.
        if (sequenceLength(composeRow) == count && std::equal(typed, typed + count, composeRow.sequence.begin())) {
            composed = composeRow.result;
            reset();
            return ComposeResult::composed;
        }
    }
    // Four characters already fill the longest sequence, so no row can continue them.
    if (count <= 3) {
        for (const ComposeRow& composeRow : composeTable) {
            if (sequenceLength(composeRow) > count && std::equal(typed, typed + count, composeRow.sequence.begin()))
                return ComposeResult::waiting;
        }
    }
    // The characters collected so far are dropped, and the next feed returns notComposing.
    reset();
    return ComposeResult::noMatch;
}

std::optional<KeyChord> composeKeyChord(std::string_view setting)
{
    // A setting that parses into several chords is refused as a whole rather than cut to its
    // first.
    std::vector<KeyChord> chords;
    if (!parseKeySpec(setting, chords) || chords.size() != 1)
        return std::nullopt;
    return chords.front();
}

} // namespace Halcyrune::Input
