/*
 * Decides whether a local file link is opened, revealed or refused, builds the argument vector for
 * a line handler, and makes hidden characters in link text visible. The file decision weighs the
 * caller's facts first and then the file's name or extension. The text functions walk UTF-8 one
 * unit at a time through a shared decoder and look each scalar up in range tables. Escaping also
 * looks at the neighbours of joiners and selectors, because these are ordinary inside emoji and
 * some scripts. No state is kept between calls.
 */
#include "text/LinkSafety.h"

#include "codec/FastUTF8.h"
#include "text/ASCIICase.h"
#include "text/GraphemeBreak.h"

#include <array>

namespace Halcyrune::Attributes::LinkRun {

namespace {

// Both ends belong to the range. Tables are searched from front to back in full, so their entries
// need no order and may overlap.
struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

template <std::size_t N>
bool inRanges(std::uint32_t c, const Range (&ranges)[N])
{
    for (const Range& range : ranges)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

// The joiners U+200C and U+200D are left out, so hasDeceptiveLinkCharacters lets them pass; the
// escaping pass judges them by their neighbours.
constexpr Range deceptiveRanges[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x061C, 0x061C}, {0x200B, 0x200B}, {0x200E, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2060}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
};

constexpr Range joinerOrSelectorRanges[] = {
    {0x200C, 0x200D}, {0xFE00, 0xFE0F}, {0xE0100, 0xE01EF}, {0x180B, 0x180D}, {0x180F, 0x180F},
};

// Shares no scalar with joinerOrSelectorRanges; the gaps around U+180E and at U+E0100 to U+E01EF
// leave those to the neighbour test. Some entries, such as U+00AD, are missing from
// deceptiveRanges: they are escaped for display but do not make hasDeceptiveLinkCharacters true.
constexpr Range invisibleRanges[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180E, 0x180E}, {0x200B, 0x200B}, {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F},
    {0x3164, 0x3164}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF}, {0xE01F0, 0xE0FFF},
};

// Characters that never take a joiner or selector in ordinary text.
constexpr Range neverJoiningRanges[] = {
    {0x0000, 0x001F}, {0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},
    {0x2028, 0x2029}, {0x2066, 0x2069},
};

// Alphabets that are written without joiners: a joiner among them only hides something.
constexpr Range nonJoiningScriptRanges[] = {
    {0x0000, 0x058F}, {0x10A0, 0x10FF}, {0x1C80, 0x1CBF}, {0x1D00, 0x206F}, {0x20A0, 0x20CF},
    {0x2C60, 0x2C7F}, {0x2DE0, 0x2E7F}, {0xA640, 0xA69F}, {0xA720, 0xA7FF}, {0xAB30, 0xAB6F},
    {0xFB00, 0xFB06},
};

constexpr std::uint8_t extendedPictographicBit = 0x80;

// When wellFormed is false the scalar is a mere placeholder, and only length, in bytes, may be
// used.
struct LinkTextUnit {
    std::size_t length;
    std::uint32_t scalar;
    bool wellFormed;
};

// One UTF-8 unit: a scalar, or the ill-formed bytes up to the first that cannot continue it.
LinkTextUnit linkTextUnitAt(std::string_view text)
{
    const auto [length, wellFormed] = Codec::FastUTF8::sequenceAt(text);
    if (!wellFormed)
        return {length, 0, false};
    std::uint32_t scalar = static_cast<unsigned char>(text[0]);
    // For E2 80 8B the length is 3 and the mask 0x0F: the lead gives 2, the next byte makes it
    // 0x80, and the last makes it 0x200B.
    if (length > 1) {
        scalar &= 0x7Fu >> length; // the lead's payload bits: 5, 4 or 3
        for (std::size_t k = 1; k < length; ++k)
            scalar = (scalar << 6) | (static_cast<unsigned char>(text[k]) & 0x3Fu);
    }
    return {length, scalar, true};
}

bool isDeceptiveLinkScalar(std::uint32_t scalar)
{
    return inRanges(scalar, deceptiveRanges);
}

bool isJoinerOrSelector(std::uint32_t scalar)
{
    return inRanges(scalar, joinerOrSelectorRanges);
}

bool isInvisible(std::uint32_t scalar)
{
    return inRanges(scalar, invisibleRanges);
}

// Whether a joiner or selector next to the scalar belongs to ordinary text: emoji sequences and the
// scripts from Hebrew on that join letters, but not Latin, Greek or Cyrillic.
bool canJoinOrSelect(std::uint32_t scalar)
{
    if (inRanges(scalar, neverJoiningRanges) || isJoinerOrSelector(scalar) || isInvisible(scalar))
        return false;
    // Must precede the script ranges, because some pictographs lie inside them: U+00A9 falls in
    // the first range, yet may be followed by a selector.
    if (Unicode::unicodePropsOf(scalar) & extendedPictographicBit)
        return true;
    return !inRanges(scalar, nonJoiningScriptRanges);
}

// Digits are gathered lowest first and written in reverse, with at least two of them: 7 becomes
// {07} and 0x200B becomes {200B}. Eight places hold any 32-bit value.
void appendEscape(std::string& output, char letter, std::uint32_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char hex[8];
    int count = 0;
    do {
        hex[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    if (count < 2)
        hex[count++] = '0';
    output += '\\';
    output += letter;
    output += '{';
    while (count > 0)
        output += hex[--count];
    output += '}';
}

} // namespace

LocalLinkAction localLinkAction(std::string_view canonicalPath, const LocalFileFacts& facts)
{
    if (facts.isDirectory)
        return LocalLinkAction::open;
    if (!facts.isRegularFile)
        return LocalLinkAction::refuse;
    // Comes before the extension and permission tests, so HTML content in a file named notes.txt
    // is still only revealed.
    if (facts.runsAsProgram)
        return LocalLinkAction::reveal;
    // A stray execute bit on a file typed as text does not stop it opening; an executable of another
    // type is only revealed.
    if (facts.isViewable || facts.ignoresPermissions || !facts.isExecutable)
        return isSafeToAutoOpenFileExtension(canonicalPath) ? LocalLinkAction::open : LocalLinkAction::reveal;
    return LocalLinkAction::reveal;
}

bool lineHandlerTakes(const LocalFileFacts& facts)
{
    return facts.isRegularFile;
}

namespace {

// Compared with the whole file name, for files whose extension tells nothing. Names such as ".env"
// need an entry here because a dot in first place does not start an extension.
constexpr std::array<std::string_view, 16> safeFileNames {
    "readme", "notice", "copying", "license", "licence", "authors", "makefile", "gnumakefile", "changelog",
    "contributing", "dockerfile", "containerfile", ".env", ".gitignore", ".gitattributes", ".editorconfig"};

// The array size has to grow with the list: with too small a size the initializer does not
// compile.
constexpr std::array<std::string_view, 45> allowedExtensions {
    "txt", "md", "markdown", "log", "json", "yaml", "yml", "toml", "ini", "cfg", "conf", "csv", "tsv",
    "c", "h", "cc", "cpp", "cxx", "hpp", "hxx", "m", "mm", "swift", "rs", "go", "java",
    "css", "diff", "patch", "gitignore", "env",
    "png", "jpg", "jpeg", "gif", "heic", "webp", "tif", "tiff", "bmp", "avif", "ico", "pdf", "mp4", "mov"};

template <std::size_t N>
bool matchesAny(std::string_view text, const std::array<std::string_view, N>& lowerNames)
{
    for (std::string_view name : lowerNames)
        if (Unicode::equalsIgnoringASCIICase(text, name))
            return true;
    return false;
}

bool isASCIISpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool isSafeToAutoOpenFileExtension(std::string_view path)
{
    // Cutting off the directories first keeps their dots out of the extension test. A path that
    // ends in '/' has no name and is rejected.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return false;
    if (matchesAny(name, safeFileNames))
        return true;
    // Only the last extension counts: "notes.txt.sh" is judged as "sh" and rejected.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return false;
    return matchesAny(name.substr(dot + 1), allowedExtensions);
}

std::vector<std::string> lineHandlerArgv(std::string_view command, std::string_view path, std::uint32_t line,
    std::uint32_t column)
{
    std::vector<std::string> argv;
    if (path.empty() || line == 0)
        return argv;
    const std::string lineText = std::to_string(line);
    const std::string columnText = std::to_string(column == 0 ? 1u : column);
    bool namedPath = false;
    std::size_t at = 0;
    while (at < command.size()) {
        while (at < command.size() && isASCIISpace(command[at]))
            ++at;
        std::size_t end = at;
        while (end < command.size() && !isASCIISpace(command[end]))
            ++end;
        if (end == at)
            break;
        const std::string_view word = command.substr(at, end - at);
        // The reference holds only until the next emplace_back, so each word is finished before
        // another argument is added.
        std::string& argument = argv.emplace_back();
        for (std::size_t k = 0; k < word.size();) {
            const std::string_view rest = word.substr(k);
            if (rest.starts_with("{path}")) {
                // Inserted text is not scanned again; a path that contains "{line}" keeps it
                // literally.
                argument += path;
                namedPath = true;
                k += 6;
            } else if (rest.starts_with("{line}")) {
                argument += lineText;
                k += 6;
            } else if (rest.starts_with("{column}")) {
                argument += columnText;
                k += 8;
            } else {
                argument += word[k++];
            }
        }
        at = end;
    }
    // Without the empty check, a blank command would turn the path into the program to run.
    if (!argv.empty() && !namedPath)
        argv.emplace_back(path);
    return argv;
}

bool hasDeceptiveLinkCharacters(std::string_view text)
{
    while (!text.empty()) {
        const LinkTextUnit unit = linkTextUnitAt(text);
        if (!unit.wellFormed || isDeceptiveLinkScalar(unit.scalar))
            return true;
        text.remove_prefix(unit.length);
    }
    return false;
}

std::string escapedDeceptiveLinkCharacters(std::string_view text)
{
    std::string output;
    output.reserve(text.size());
    // Whether the scalar just before the current position can carry a joiner or selector. It
    // starts false, so a run at the start of the text depends on what follows it.
    bool previousCanJoin = false;
    while (!text.empty()) {
        const LinkTextUnit unit = linkTextUnitAt(text);
        if (!unit.wellFormed) {
            for (std::size_t k = 0; k < unit.length; ++k)
                appendEscape(output, 'x', static_cast<unsigned char>(text[k]));
            previousCanJoin = false;
            text.remove_prefix(unit.length);
            continue;
        }
        if (!isJoinerOrSelector(unit.scalar)) {
            previousCanJoin = canJoinOrSelect(unit.scalar);
            if (isInvisible(unit.scalar) || isDeceptiveLinkScalar(unit.scalar))
                appendEscape(output, 'u', unit.scalar);
            else
                output.append(text.substr(0, unit.length));
            text.remove_prefix(unit.length);
            continue;
        }
        // A run of joiners and selectors stays when the text around it joins: an emoji sequence, or
        // letters of a script that is written with joiners.
        std::size_t runLength = 0;
        // The run is measured as a whole because its fate hangs on the scalar behind it, not on
        // the next joiner.
        while (runLength < text.size()) {
            const LinkTextUnit next = linkTextUnitAt(text.substr(runLength));
            if (!next.wellFormed || !isJoinerOrSelector(next.scalar))
                break;
            runLength += next.length;
        }
        const std::string_view run = text.substr(0, runLength);
        text.remove_prefix(runLength);
        bool nextCanJoin = false;
        if (!text.empty()) {
            const LinkTextUnit next = linkTextUnitAt(text);
            nextCanJoin = next.wellFormed && canJoinOrSelect(next.scalar);
        }
        if (previousCanJoin || nextCanJoin) {
            output.append(run);
            continue;
        }
        for (std::string_view rest = run; !rest.empty();) {
            const LinkTextUnit joiner = linkTextUnitAt(rest);
            appendEscape(output, 'u', joiner.scalar);
            rest.remove_prefix(joiner.length);
        }
        previousCanJoin = false;
    }
    return output;
}

} // namespace Halcyrune::Attributes::LinkRun
