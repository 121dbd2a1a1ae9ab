/*
 * Parses a small subset of RTF, written in UTF-8, into a document of characters, runs, fonts and
 * colours. readRTF() first checks the raw bytes as a whole, then Reader::run() hands each byte to
 * the group, control word, control symbol or plain text handler, and the destination of the
 * current group decides whether it feeds the body, a table or nothing. Everything that ends up in
 * the text passes through character(), which resolves the font and extends or opens a run. Words
 * and symbols the subset lacks are refused, except words in ignorable groups.
 */
#include "media/RichTextDocument.h"

#include "text/UTF8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

// The reader walks the bytes once, keeping all its state in one record on the stack: the formatting in
// force is pushed and popped whole per group, and the first error ends the reading.

namespace Halcyrune::RichText {

namespace {

// What the content of the current group feeds. It is part of the saved formatting, so closing a
// table or an ignorable group returns to the destination outside it.
enum class Destination : std::uint8_t { body = 0, fontTable = 1, colorTable = 2, ignorable = 3 };

// The size of the stack of saved formatting; a 33rd nested group is refused.
constexpr int maximumDepth = 32;
// Longer than any word the reader knows, so a word with more letters can be refused or dropped
// without comparing it.
constexpr std::size_t comparedLetters = 32;

struct NamedCharacter {
    std::string_view word;
    std::uint32_t character;
};

// Sorted by word, for the binary search.
constexpr std::array<NamedCharacter, 10> namedCharacters {{
    {"bullet", 0x2022},
    {"emdash", 0x2014},
    {"endash", 0x2013},
    {"ldblquote", 0x201C},
    {"line", 0x2028},
    {"lquote", 0x2018},
    {"par", 0x000A},
    {"rdblquote", 0x201D},
    {"rquote", 0x2019},
    {"tab", 0x0009},
}};
// A new entry put out of order fails to compile instead of being missed by the search.
static_assert(std::is_sorted(namedCharacters.begin(), namedCharacters.end(),
    [](const NamedCharacter& a, const NamedCharacter& b) { return a.word < b.word; }));

// Words that choose a code page or escape characters through one. The input is UTF-8 already, so
// they are refused everywhere, even in ignorable groups.
constexpr std::array<std::string_view, 9> codePageWords {"u", "uc", "pc", "mac", "pca", "cpg", "ansi", "ansicpg",
    "fcharset"};

// The C0 controls except tab, line feed and carriage return, then U+007F and the C1 controls. NUL
// is among them.
bool isControlScalar(std::uint32_t c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
}

// Checks 2 and 3 before reading: the prefix, then well-formed UTF-8 without control characters.
std::optional<ReadError> checkBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > maximumDocumentBytes)
        return ReadError::tooLarge;
    // A digit after the prefix makes it another number: "{\rtf1\" passes, "{\rtf10" does not.
    if (bytes.size() < 6 || std::memcmp(bytes.data(), "{\\rtf1", 6) != 0
        || (bytes.size() > 6 && bytes[6] >= '0' && bytes[6] <= '9'))
        return ReadError::notRTF;
    Unicode::UTF8Decoder decoder;
    for (std::uint8_t byte : bytes) {
        // ASCII outside a sequence skips the decoder. Inside a sequence it must go through it, so
        // that the broken sequence is noticed.
        if (byte < 0x80 && decoder.remaining == 0) {
            if (isControlScalar(byte))
                return ReadError::malformed;
            continue;
        }
        std::uint32_t scalar = 0;
        const std::uint8_t state = Unicode::utf8Feed(decoder, byte, scalar);
        if (state == 2)
            return ReadError::invalidUTF8;
        // U+0080 to U+009F take two bytes, so they can only be recognised once decoded.
        if (state == 1 && isControlScalar(scalar))
            return ReadError::malformed;
    }
    // The input ended in the middle of a sequence.
    if (decoder.remaining != 0)
        return ReadError::invalidUTF8;
    return std::nullopt;
}

} // namespace

bool operator==(const Paragraph& a, const Paragraph& b)
{
    return a.lineRule == b.lineRule && a.lineSpacing == b.lineSpacing && a.spaceBefore == b.spaceBefore
        && a.spaceAfter == b.spaceAfter && a.leftIndent == b.leftIndent && a.rightIndent == b.rightIndent
        && a.firstIndent == b.firstIndent;
}

// The start and length count too, so this compares placed runs. character() compares the
// formatting alone when it decides whether to extend one.
bool operator==(const Run& a, const Run& b)
{
    return a.start == b.start && a.length == b.length && a.fontSize == b.fontSize && a.font == b.font
        && a.foreground == b.foreground && a.highlight == b.highlight && a.style == b.style
        && a.alignment == b.alignment && a.paragraph == b.paragraph;
}

// Names are compared over their whole arrays and colours over all the slots, including what lies
// past nameLength and colorCount.
bool operator==(const Document& a, const Document& b)
{
    if (!(a.text == b.text) || !(a.runs == b.runs) || a.fonts.size() != b.fonts.size() || a.colorCount != b.colorCount)
        return false;
    for (std::uint64_t i = 0; i < a.fonts.size(); ++i) {
        const FontEntry& x = a.fonts[i];
        const FontEntry& y = b.fonts[i];
        if (std::memcmp(x.name, y.name, sizeof x.name) != 0 || x.nameLength != y.nameLength || x.family != y.family)
            return false;
    }
    for (std::size_t i = 0; i < maximumColors; ++i) {
        const ColorEntry& x = a.colors[i];
        const ColorEntry& y = b.colors[i];
        if (x.red != y.red || x.green != y.green || x.blue != y.blue || x.isAuto != y.isAuto)
            return false;
    }
    return true;
}

// Returns 0 for a word that is not a toggle, which bodyWord() uses as its test.
std::uint8_t styleOfToggle(std::string_view word)
{
    if (word == "b")
        return boldStyle;
    if (word == "i")
        return italicStyle;
    if (word == "ul")
        return underlineStyle;
    if (word == "strike")
        return strikeStyle;
    return 0;
}

// Finds the first run that starts after the index and steps back one. With runs starting at 0, 5
// and 9, index 4 gives run 0 and index 5 gives run 1. An index past the end gives the last run,
// and a document without runs gives 0. The runs must be sorted by start.
std::uint32_t runIndexOf(const Document& document, std::uint32_t index)
{
    const Run* found = std::upper_bound(document.runs.begin(), document.runs.end(), index,
        [](std::uint32_t at, const Run& run) { return at < run.start; });
    return found == document.runs.begin() ? 0 : static_cast<std::uint32_t>(found - document.runs.begin() - 1);
}

// The formatting in force, saved and restored whole per group.
struct Formatting {
    // The number from the font table, not an index; -1 means no font was chosen and the default
    // applies.
    std::int32_t font = -1;
    // In half points, as RTF counts them, so 24 is 12 points.
    std::uint16_t size = 24;
    std::uint8_t style = 0;
    std::uint8_t foreground = 0;
    std::uint8_t highlight = 0;
    std::uint8_t alignment = 0;
    // The paragraph values are kept as read, beside the packed form, because \sl and \slmult may
    // come in either order and each must be able to reinterpret the other.
    std::int32_t lineSpacing = 0;
    std::uint8_t lineMultiple = 0;
    std::int32_t spaceBefore = 0;
    std::int32_t spaceAfter = 0;
    std::int32_t leftIndent = 0;
    std::int32_t rightIndent = 0;
    std::int32_t firstIndent = 0;
    Paragraph paragraph;
    // False while the spacing is an impossible multiple. It is only checked when a character is
    // stored, since a later word may still put it right.
    bool paragraphValid = true;
    Destination destination = Destination::body;
    // True just after "{", for the words and symbols that must come first in their group.
    bool firstToken = false;
    // Set by \* until the control word that has to follow it.
    bool afterStar = false;
};

struct ControlWord {
    // Points into the input, which must outlive the word.
    std::string_view letters; // at most the compared letters
    std::size_t length = 0;   // all the letters
    bool hasParameter = false;
    std::int32_t parameter = 0;
};

struct Reader {
    std::span<const std::uint8_t> input;
    std::size_t position = 0;
    Document document;
    Formatting current;
    Formatting saved[maximumDepth];
    int depth = 0;
    // The numbers given in the font table, parallel to document.fonts; only the first fonts.size()
    // entries count.
    std::int32_t fontNumbers[maximumFonts] = {};
    FontEntry entry;
    std::int32_t entryNumber = 0;
    bool entryOpen = false;
    // Spaces read inside a font name but not yet stored, so that trailing ones can be dropped.
    std::uint32_t pendingSpaces = 0;
    ColorEntry pendingColor;
    bool colorPending = false; // a component was set since the last ";"
    std::int32_t defaultFont = 0;
    bool hasDefaultFont = false;
    bool fontTableOpened = false;
    bool colorTableOpened = false;
    // The font index that the current font number resolves to, kept until the number or the table changes.
    std::int32_t resolvedNumber = -2;
    std::uint64_t resolvedCount = 0;
    std::int32_t resolvedIndex = noFont;
    std::optional<ReadError> error;
    // Set when the outermost group closes; readRTF() then checks what follows it.
    bool finished = false;

    // Keeps the first reason only. It does not leave the caller, so handlers return right after it
    // wherever going on would matter.
    void fail(ReadError reason)
    {
        if (!error)
            error = reason;
    }
    void run();
    void openGroup();
    void closeGroup();
    void plainByte(std::uint8_t byte);
    void controlWord();
    bool readWord(ControlWord& word);
    void bodyWord(const ControlWord& word);
    void fontTableWord(const ControlWord& word);
    void colorTableWord(const ControlWord& word);
    void paragraphWord(std::string_view word, std::int32_t value);
    void controlSymbol(std::uint8_t symbol);
    void fontNameByte(std::uint8_t byte);
    void appendFontNameByte(std::uint8_t byte);
    void closeFontEntry();
    void closeColorEntry();
    void character(std::uint32_t c);
    std::int32_t fontPosition(std::int32_t number) const;
};

// Line ends in the source mean nothing by themselves and are skipped. Of the bytes below 0x20 only
// a raw tab can get further, and it is refused; tabs in the text are written as \tab.
void Reader::run()
{
    while (position < input.size() && !error && !finished) {
        const std::uint8_t byte = input[position++];
        if (byte == '\n' || byte == '\r')
            continue;
        if (byte == '{')
            openGroup();
        else if (byte == '}')
            closeGroup();
        else if (byte == '\\') {
            // A backslash as the last byte has nothing to escape, and reading on would pass the
            // end of the input.
            if (position == input.size())
                fail(ReadError::malformed);
            else if ((input[position] | 0x20) >= 'a' && (input[position] | 0x20) <= 'z')
                controlWord();
            else
                controlSymbol(input[position++]);
        } else if (byte < 0x20 || current.afterStar)
            fail(ReadError::malformed);
        else if (current.destination == Destination::ignorable) {
            // Dropped text: skip to the next byte that means something.
            current.firstToken = false;
            // Stops at bytes below 0x20 as well, so that the main loop treats line ends and raw
            // tabs here as it does elsewhere.
            while (position < input.size() && input[position] >= 0x20 && input[position] != '{'
                && input[position] != '}' && input[position] != '\\')
                ++position;
        } else
            plainByte(byte);
    }
}

void Reader::openGroup()
{
    if (depth == maximumDepth)
        return fail(ReadError::tooDeep);
    if (current.afterStar)
        return fail(ReadError::malformed);
    // Cleared before saving, so the outer group does not believe it is at its start again once the
    // inner one closes; then set for the new group only.
    current.firstToken = false;
    saved[depth++] = current;
    current.firstToken = true;
}

void Reader::closeGroup()
{
    // A font entry or a colour with components must be ended by ";" before its group closes, and
    // \* must have been followed by a word.
    if (depth == 0 || current.afterStar || (current.destination == Destination::fontTable && entryOpen)
        || (current.destination == Destination::colorTable && colorPending))
        return fail(ReadError::malformed);
    --depth;
    if (depth == 0)
        finished = true;
    else
        current = saved[depth];
}

void Reader::plainByte(std::uint8_t byte)
{
    current.firstToken = false;
    switch (current.destination) {
    case Destination::ignorable:
        return;
    case Destination::colorTable:
        // Between its control words a colour table holds only separators and spaces.
        if (byte == ';')
            closeColorEntry();
        else if (byte != ' ')
            fail(ReadError::malformed);
        return;
    case Destination::fontTable:
        return fontNameByte(byte);
    case Destination::body:
        break;
    }
    if (byte < 0x80)
        return character(byte);
    // The whole input was checked to be well-formed UTF-8, so the sequence this byte leads is whole.
    const std::size_t continuation = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    if (byte < 0xC2 || position + continuation > input.size())
        return fail(ReadError::invalidUTF8);
    // Keeps the payload bits of the lead byte, then adds six bits per byte that follows. For C3
    // A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives U+00E9.
    std::uint32_t scalar = byte & (continuation == 1 ? 0x1F : continuation == 2 ? 0x0F : 0x07);
    for (std::size_t i = 0; i < continuation; ++i) {
        const std::uint8_t next = input[position++];
        if ((next & 0xC0) != 0x80)
            return fail(ReadError::invalidUTF8);
        scalar = scalar << 6 | (next & 0x3F);
    }
    character(scalar);
}

// Expects the position on the first letter and leaves it after the word, its parameter and one
// delimiting space. Returns false for a minus without digits or a number outside 32 bits.
// Upper-case letters are read as part of the word, but no known word contains them.
bool Reader::readWord(ControlWord& word)
{
    const std::size_t begin = position;
    while (position < input.size() && (input[position] | 0x20) >= 'a' && (input[position] | 0x20) <= 'z')
        ++position;
    word.length = position - begin;
    word.letters = std::string_view(reinterpret_cast<const char*>(input.data() + begin),
        std::min(word.length, comparedLetters));
    bool negative = false;
    if (position < input.size() && input[position] == '-') {
        negative = true;
        ++position;
        if (position == input.size() || input[position] < '0' || input[position] > '9')
            return false;
    }
    std::int64_t value = 0;
    while (position < input.size() && input[position] >= '0' && input[position] <= '9') {
        word.hasParameter = true;
        value = value * 10 + (input[position++] - '0');
        // Checked after every digit, so the 64-bit value cannot overflow however many digits
        // follow. The limit is 2147483647, or 2147483648 after a minus.
        if (value > std::int64_t {INT32_MAX} + (negative ? 1 : 0))
            return false;
    }
    word.parameter = static_cast<std::int32_t>(negative ? -value : value);
    // Only one space belongs to the word: "\b  x" still puts one space before the x.
    if (position < input.size() && input[position] == ' ')
        ++position;
    return true;
}

// The order of the checks matters: code page words are refused before ignorable groups drop their
// words, and the table words are recognised before the current destination interprets the rest.
void Reader::controlWord()
{
    ControlWord word;
    if (!readWord(word))
        return fail(ReadError::malformed);
    const bool ignorable = current.destination == Destination::ignorable;
    // Remembered before the flag is cleared, since any word ends the start of the group.
    const bool wasFirst = current.firstToken;
    current.firstToken = false;
    if (word.length > comparedLetters) {
        current.afterStar = false;
        if (!ignorable)
            fail(ReadError::unsupported);
        return;
    }
    if (std::find(codePageWords.begin(), codePageWords.end(), word.letters) != codePageWords.end())
        return fail(ReadError::unsupported);
    // Whatever this word is, it satisfies the preceding \*, and an ignorable group then drops it
    // along with its content.
    current.afterStar = false;
    if (ignorable)
        return;
    // Accepted just once, as the first token of the outermost group and with the value 1.
    if (word.letters == "rtf") {
        if (!(wasFirst && depth == 1 && word.hasParameter && word.parameter == 1))
            fail(ReadError::malformed);
        return;
    }
    const bool fontTable = word.letters == "fonttbl";
    if (fontTable || word.letters == "colortbl") {
        bool& opened = fontTable ? fontTableOpened : colorTableOpened;
        // A table must open a group of its own inside the document, come before any text and
        // appear only once. Fonts and colours are therefore known before characters use them.
        if (!wasFirst || depth < 2 || current.destination != Destination::body || word.hasParameter
            || !document.text.empty() || opened)
            return fail(ReadError::malformed);
        opened = true;
        current.destination = fontTable ? Destination::fontTable : Destination::colorTable;
        if (!fontTable) {
            // An entry starts out as automatic and stays so unless a component is set before its
            // ";".
            pendingColor = ColorEntry {0, 0, 0, 1};
            colorPending = false;
        }
        return;
    }
    // The tables come before the body because \f opens an entry in the font table but selects a
    // font in the text.
    if (current.destination == Destination::fontTable)
        return fontTableWord(word);
    if (current.destination == Destination::colorTable)
        return colorTableWord(word);
    bodyWord(word);
}

void Reader::bodyWord(const ControlWord& word)
{
    const std::string_view w = word.letters;
    const std::int32_t p = word.parameter;
    // These two helpers record the failure and also return whether the caller may go on.
    auto noParameter = [&] {
        if (word.hasParameter)
            fail(ReadError::malformed);
        return !word.hasParameter;
    };
    auto needsParameter = [&] {
        if (!word.hasParameter)
            fail(ReadError::malformed);
        return word.hasParameter;
    };
    // Index 0 is accepted even without a colour table and stands for the automatic colour. Other
    // indices must exist already: with two entries, \cf1 is accepted and \cf2 refused. An
    // automatic entry at another index is folded to 0.
    auto colorIndex = [&](std::uint8_t& slot) {
        if (!needsParameter())
            return;
        if (p == 0) {
            slot = 0;
            return;
        }
        if (p < 0 || p >= document.colorCount)
            return fail(ReadError::malformed);
        slot = document.colors[p].isAuto ? 0 : static_cast<std::uint8_t>(p);
    };
    // \b and \b1 switch the style on, and only an explicit \b0 switches it off.
    if (const std::uint8_t bit = styleOfToggle(w)) {
        if (word.hasParameter && p == 0)
            current.style &= static_cast<std::uint8_t>(~bit);
        else
            current.style |= bit;
    } else if (w == "ulnone") {
        if (noParameter())
            current.style &= static_cast<std::uint8_t>(~underlineStyle);
    } else if (w == "plain") {
        // Resets the character formatting only; alignment, spacing and indents stay, and \pard is
        // their counterpart.
        if (noParameter()) {
            current.font = -1;
            current.size = 24;
            current.style = current.foreground = current.highlight = 0;
        }
    } else if (w == "f") {
        if (needsParameter()) {
            // The font must be in the table by now. The number is stored, and character() turns it
            // into an index.
            if (fontPosition(p) < 0)
                return fail(ReadError::malformed);
            current.font = p;
        }
    } else if (w == "fs") {
        // Extreme sizes are clamped to 1 to 500 points, not refused.
        if (needsParameter())
            current.size = static_cast<std::uint16_t>(std::clamp(p, 2, 1000));
    } else if (w == "cf") {
        colorIndex(current.foreground);
    } else if (w == "highlight") {
        colorIndex(current.highlight);
    } else if (w == "deff") {
        // May come before the font table, so the number is not looked up here but at the first
        // character that needs it and again at the end of readRTF().
        if (needsParameter()) {
            if (p < 0 || !document.text.empty())
                return fail(ReadError::malformed);
            defaultFont = p;
            hasDefaultFont = true;
        }
    } else if (w == "pard") {
        if (noParameter()) {
            const Formatting plain;
            current.alignment = 0;
            current.lineSpacing = plain.lineSpacing;
            current.lineMultiple = plain.lineMultiple;
            current.spaceBefore = current.spaceAfter = current.leftIndent = current.rightIndent = 0;
            current.firstIndent = 0;
            current.paragraph = plain.paragraph;
            // The spacing is back at its default, so an earlier impossible multiple no longer
            // matters.
            current.paragraphValid = true;
        }
    } else if (w == "ql" || w == "qj" || w == "qc" || w == "qr") {
        // Justified text is treated as left-aligned: both give 1. The value 0 means that no
        // alignment was asked for.
        if (noParameter())
            current.alignment = w == "qc" ? 2 : w == "qr" ? 3 : 1;
    } else if (w == "sl" || w == "slmult" || w == "sb" || w == "sa" || w == "li" || w == "ri" || w == "fi") {
        if (needsParameter())
            paragraphWord(w, p);
    } else {
        const auto* named = std::lower_bound(namedCharacters.begin(), namedCharacters.end(), w,
            [](const NamedCharacter& entry, std::string_view key) { return entry.word < key; });
        // lower_bound gives the first entry not less than the word, so it still has to be compared
        // for equality.
        if (named == namedCharacters.end() || named->word != w)
            return fail(ReadError::unsupported);
        if (noParameter())
            character(named->character);
    }
}

// Checks the range, stores the raw value, then rebuilds the whole packed paragraph from all the
// raw values.
void Reader::paragraphWord(std::string_view w, std::int32_t value)
{
    const bool signedValue = w == "sl" || w == "fi";
    // These limits make every later cast to 16 bits lossless.
    const bool inRange = w == "slmult" ? (value == 0 || value == 1)
        : signedValue                  ? (value >= -32767 && value <= 32767)
                                       : (value >= 0 && value <= 32767);
    if (!inRange)
        return fail(ReadError::outOfRange);
    if (w == "sl")
        current.lineSpacing = value;
    else if (w == "slmult")
        current.lineMultiple = static_cast<std::uint8_t>(value);
    else if (w == "sb")
        current.spaceBefore = value;
    else if (w == "sa")
        current.spaceAfter = value;
    else if (w == "li")
        current.leftIndent = value;
    else if (w == "ri")
        current.rightIndent = value;
    else
        current.firstIndent = value;
    // For \sl360\slmult1 the first word gives at least 360, and the second turns the same 360 into
    // a multiple. \sl-240 without \slmult1 gives exactly 240.
    Paragraph& packed = current.paragraph;
    current.paragraphValid = true;
    const std::int32_t spacing = current.lineSpacing;
    // Zero means natural height, whatever \slmult says.
    if (spacing == 0) {
        packed.lineRule = LineRule::natural;
        packed.lineSpacing = 0;
    } else if (current.lineMultiple) {
        packed.lineRule = LineRule::multiple;
        packed.lineSpacing = static_cast<std::uint16_t>(spacing < 0 ? -spacing : spacing);
        // A negative multiple or one above 2400 is packed all the same but marked, so it fails
        // only if text is stored under it.
        current.paragraphValid = spacing >= 1 && spacing <= 2400;
    } else {
        packed.lineRule = spacing > 0 ? LineRule::atLeast : LineRule::exactly;
        packed.lineSpacing = static_cast<std::uint16_t>(spacing < 0 ? -spacing : spacing);
    }
    packed.spaceBefore = static_cast<std::int16_t>(current.spaceBefore);
    packed.spaceAfter = static_cast<std::int16_t>(current.spaceAfter);
    packed.leftIndent = static_cast<std::int16_t>(current.leftIndent);
    packed.rightIndent = static_cast<std::int16_t>(current.rightIndent);
    packed.firstIndent = static_cast<std::int16_t>(current.firstIndent);
}

void Reader::fontTableWord(const ControlWord& word)
{
    const std::string_view w = word.letters;
    if (w == "f") {
        // The previous entry must have been closed by ";" before a new one opens.
        if (!word.hasParameter || word.parameter < 0 || entryOpen)
            return fail(ReadError::malformed);
        entry = FontEntry {};
        entryNumber = word.parameter;
        entryOpen = true;
        pendingSpaces = 0;
        return;
    }
    // Only roman and modern select a family of their own; the other family words are accepted but
    // leave it unspecified.
    static constexpr std::pair<std::string_view, FontFamily> families[] = {{"fnil", FontFamily::unspecified},
        {"fswiss", FontFamily::unspecified}, {"fscript", FontFamily::unspecified},
        {"fdecor", FontFamily::unspecified}, {"ftech", FontFamily::unspecified}, {"fbidi", FontFamily::unspecified},
        {"froman", FontFamily::serif}, {"fmodern", FontFamily::monospace}};
    for (const auto& [name, family] : families) {
        if (w != name)
            continue;
        // A family word belongs to an open entry, so it has to follow its \f.
        if (word.hasParameter || !entryOpen)
            return fail(ReadError::malformed);
        entry.family = family;
        return;
    }
    fail(ReadError::unsupported);
}

void Reader::colorTableWord(const ControlWord& word)
{
    const std::string_view w = word.letters;
    std::uint8_t* component = w == "red" ? &pendingColor.red
        : w == "green"                   ? &pendingColor.green
        : w == "blue"                    ? &pendingColor.blue
                                         : nullptr;
    if (!component)
        return fail(ReadError::unsupported);
    if (!word.hasParameter)
        return fail(ReadError::malformed);
    *component = static_cast<std::uint8_t>(std::clamp(word.parameter, 0, 255));
    // Any component makes the colour explicit, even a zero: "\red0;" is black, while a lone ";" is
    // automatic.
    pendingColor.isAuto = 0;
    colorPending = true;
}

// Handles a backslash followed by anything but a letter; run() has already consumed the symbol.
void Reader::controlSymbol(std::uint8_t symbol)
{
    if (current.afterStar)
        return fail(ReadError::malformed);
    const Destination destination = current.destination;
    if (symbol == '*') {
        // \* must be the very first thing in a group inside the document.
        if (!current.firstToken || depth < 2)
            return fail(ReadError::malformed);
        current.destination = Destination::ignorable;
        current.afterStar = true;
        return;
    }
    current.firstToken = false;
    const bool literal = symbol == '\\' || symbol == '{' || symbol == '}';
    if (destination == Destination::colorTable)
        return fail(ReadError::unsupported);
    if (destination == Destination::fontTable) {
        // An escaped backslash or brace is part of the font name, and so is an escaped ";", which
        // unescaped would end the entry.
        if (literal)
            return appendFontNameByte(symbol);
        if (symbol == ';')
            return entryOpen ? appendFontNameByte(symbol) : fail(ReadError::malformed);
        return fail(ReadError::unsupported);
    }
    // Ignorable text drops the characters but still refuses symbols that are not listed.
    const bool ignorable = destination == Destination::ignorable;
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        return ignorable ? void() : character(symbol);
    case '~':
        return ignorable ? void() : character(0x00A0);
    case '_':
        return ignorable ? void() : character(0x2011);
    // An optional hyphen is accepted but stores nothing.
    case '-':
        return;
    // A backslash before a line end acts as \par. With CR LF the carriage return gives the break,
    // and run() skips the line feed after it.
    case '\n':
    case '\r':
        return ignorable ? void() : character(0x000A);
    default:
        return fail(ReadError::unsupported);
    }
}

// Leading spaces are skipped and later ones held back, so " Times  New ;" is stored as "Times
// New", with both inner spaces.
void Reader::fontNameByte(std::uint8_t byte)
{
    if (!entryOpen) {
        if (byte != ' ')
            fail(ReadError::malformed);
        return;
    }
    if (byte == ';')
        return closeFontEntry();
    if (byte == ' ') {
        if (entry.nameLength > 0)
            ++pendingSpaces;
        return;
    }
    appendFontNameByte(byte);
}

void Reader::appendFontNameByte(std::uint8_t byte)
{
    if (!entryOpen)
        return fail(ReadError::malformed);
    // Counts the held spaces too, since they are written before the byte. A name may fill the
    // array completely; its end is given by nameLength, not by a terminator.
    if (pendingSpaces + entry.nameLength >= sizeof entry.name)
        return fail(ReadError::fontNameTooLong);
    for (; pendingSpaces > 0; --pendingSpaces)
        entry.name[entry.nameLength++] = ' ';
    entry.name[entry.nameLength++] = static_cast<char>(byte);
}

void Reader::closeFontEntry()
{
    const std::uint64_t count = document.fonts.size();
    // Two entries with the same number would make \f ambiguous, so the second is refused.
    if (std::find(fontNumbers, fontNumbers + count, entryNumber) != fontNumbers + count)
        return fail(ReadError::malformed);
    if (count == maximumFonts)
        return fail(ReadError::tooManyFonts);
    if (!document.fonts.tryPushBack(entry))
        return fail(ReadError::outOfMemory);
    // Written only once the font is stored, so numbers and fonts stay in step. The limit check
    // above keeps the index inside the array.
    fontNumbers[count] = entryNumber;
    entryOpen = false;
    pendingSpaces = 0;
}

void Reader::closeColorEntry()
{
    // A lone ";" also takes a slot, since colours are addressed by their position.
    if (document.colorCount == maximumColors)
        return fail(ReadError::tooManyColors);
    document.colors[document.colorCount++] = pendingColor;
    pendingColor = ColorEntry {0, 0, 0, 1};
    colorPending = false;
}

std::int32_t Reader::fontPosition(std::int32_t number) const
{
    const std::uint64_t count = document.fonts.size();
    const std::int32_t* found = std::find(fontNumbers, fontNumbers + count, number);
    return found == fontNumbers + count ? -1 : static_cast<std::int32_t>(found - fontNumbers);
}

// Adds one character under the formatting in force. Characters outside the body, after an error or
// equal to zero are ignored.
void Reader::character(std::uint32_t c)
{
    if (current.destination != Destination::body || error || c == 0)
        return;
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return fail(ReadError::invalidUTF8);
    if (document.text.size() == maximumCharacters)
        return fail(ReadError::tooMuchText);
    // The check put off by paragraphWord(): an impossible multiple that was replaced before any
    // text does no harm.
    if (!current.paragraphValid)
        return fail(ReadError::outOfRange);
    // The lookup is repeated only when its inputs change. The number starts at -2, which
    // current.font never takes, so the first character always resolves.
    if (resolvedNumber != current.font || resolvedCount != document.fonts.size()) {
        std::int32_t font = noFont;
        if (current.font >= 0)
            font = fontPosition(current.font);
        else if (hasDefaultFont) {
            // A default named by \deff has to exist once it is used. Without \deff, font number 0
            // is tried, and its absence only means no font.
            font = fontPosition(defaultFont);
            if (font < 0)
                return fail(ReadError::malformed);
        } else {
            font = fontPosition(0);
            if (font < 0)
                font = noFont;
        }
        resolvedNumber = current.font;
        resolvedCount = document.fonts.size();
        resolvedIndex = font;
    }
    const std::uint8_t font = static_cast<std::uint8_t>(resolvedIndex);
    // Compares the resulting formatting, not the groups it came from: "a{b}c" gives one run and
    // "a{\b b}c" three.
    const bool extends = !document.runs.empty() && [&] {
        const Run& last = document.runs.back();
        return last.fontSize == current.size && last.font == font && last.foreground == current.foreground
            && last.highlight == current.highlight && last.style == current.style
            && last.alignment == current.alignment && last.paragraph == current.paragraph;
    }();
    if (!extends) {
        if (document.runs.size() == maximumRuns)
            return fail(ReadError::tooManyRuns);
        Run run;
        // Starts where the text ends at this moment, so the runs follow each other without gaps
        // and stay sorted, as runIndexOf() needs.
        run.start = static_cast<std::uint32_t>(document.text.size());
        run.length = 0;
        run.fontSize = current.size;
        run.font = font;
        run.foreground = current.foreground;
        run.highlight = current.highlight;
        run.style = current.style;
        run.alignment = current.alignment;
        run.paragraph = current.paragraph;
        if (!document.runs.tryPushBack(run))
            return fail(ReadError::outOfMemory);
    }
    // The text was reserved for every character the reader may take.
    if (!document.text.tryPushBack(c))
        return fail(ReadError::outOfMemory);
    // Counted after the character is stored, so the lengths of the runs add up to the length of
    // the text.
    ++document.runs.back().length;
}

Expected<Document, ReadError> readRTF(std::span<const std::uint8_t> bytes)
{
    if (const std::optional<ReadError> refused = checkBytes(bytes))
        return Unexpected(*refused);
    Reader reader;
    reader.input = bytes;
    // Each stored character uses up at least one byte of input, so the byte count, capped at the
    // character limit, is always enough room.
    if (!reader.document.text.tryReserve(std::min<std::uint64_t>(bytes.size(), maximumCharacters)))
        return Unexpected(ReadError::outOfMemory);
    reader.run();
    if (reader.error)
        return Unexpected(*reader.error);
    // The input ended while groups were still open.
    if (!reader.finished)
        return Unexpected(ReadError::malformed);
    // After the closing brace only white space may follow.
    for (std::size_t i = reader.position; i < bytes.size(); ++i)
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r')
            return Unexpected(ReadError::malformed);
    // Catches a \deff without a matching font when no character made use of it, as in
    // "{\rtf1\deff3}".
    if (reader.hasDefaultFont && reader.fontPosition(reader.defaultFont) < 0)
        return Unexpected(ReadError::malformed);
    // The document is a member of the reader, so without the move it would not be moved out
    // implicitly.
    return std::move(reader.document);
}

} // namespace Halcyrune::RichText
