/*
 * Compiles query text into RE2 programs, turns cells into the UTF-8 those programs read, and walks
 * the matches of a program in one line. Pattern and cell text both pass through Unicode
 * normalisation, so differently encoded spellings of a character can match. compileProgram maps
 * None to NFC itself, while the cell functions use the form exactly as given, so a search has to
 * pass them the result of matchingNormalizationForm. The cell functions build their text in a
 * scratch the caller owns and return views of it. The one piece of shared mutable state is the
 * process-wide form, held in an atomic.
 */
#include "selection/ScrollSearch.h"

#include <re2/re2.h>

#include <atomic>

#include "screen/CellText.h"
#include "text/Cell.h"
#include "text/UTF8.h"
#include "vt/Terminal.h"

namespace Halcyrune::Screen::ScrollSearch {

struct ScrollSearchProgram {
    ScrollSearchProgram(const std::string& pattern, const re2::RE2::Options& options)
        : expression(pattern, options)
    {
    }
    re2::RE2 expression;
};

namespace {

// Read by search workers while the main thread may apply a configuration.
std::atomic<Unicode::NormalizationForm> form {Unicode::NormalizationForm::None};

// The engine's budget for one program and its match caches.
constexpr std::int64_t programMemory = 8 * 1024 * 1024;

// ASCII letters, digits and underscore must stay bare in an escaped pattern: a backslash before a
// letter or digit can start an escape such as \d or \b instead of standing for the character.
bool isWordByte(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_';
}

re2::RE2::Options programOptions(CaseSensitivity caseRule)
{
    re2::RE2::Options options;
    options.set_max_mem(programMemory);
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    options.set_posix_syntax(false);
    // The leftmost match prefers earlier alternatives over longer ones: a|ab finds "a" in "ab".
    options.set_longest_match(false);
    options.set_log_errors(false);
    options.set_literal(false);
    options.set_never_nl(false);
    options.set_dot_nl(false);
    options.set_never_capture(true);
    options.set_case_sensitive(caseRule == CaseSensitivity::sensitive);
    // RE2 consults this option and the next two in POSIX syntax only. With that syntax off, \d and
    // \b work and ^ and $ mean the ends of the whole text, whatever is set here.
    options.set_perl_classes(false);
    options.set_word_boundary(false);
    options.set_one_line(false);
    return options;
}

} // namespace

void setNormalizationForm(Unicode::NormalizationForm value)
{
    // Relaxed order is enough because no other data is published through this value.
    form.store(value, std::memory_order_relaxed);
}

Unicode::NormalizationForm normalizationForm()
{
    return form.load(std::memory_order_relaxed);
}

Unicode::NormalizationForm matchingNormalizationForm(Unicode::NormalizationForm value)
{
    return value == Unicode::NormalizationForm::None ? Unicode::NormalizationForm::NFC : value;
}

std::string escapeLiteral(std::string_view text)
{
    std::string pattern;
    pattern.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            pattern += "\\x00";
            continue;
        }
        // Bytes from 0x80 up belong to multibyte UTF-8 sequences, which a backslash in the middle
        // would break. "a.b" becomes "a\.b", while both bytes of an accented letter pass through
        // unchanged.
        if (byte < 0x80 && !isWordByte(byte))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

CompiledRegex compileProgram(
    std::string_view pattern, CaseSensitivity caseRule, Unicode::NormalizationForm normalization, std::string& error)
{
    // The limit counts the bytes of the pattern as passed in, before normalisation. Text that went
    // through escapeLiteral is measured with its backslashes: 64 dots become 128 bytes and are
    // refused, 63 become 126 and pass.
    if (pattern.size() >= patternLengthLimit) {
        error = "pattern too long";
        return {};
    }
    const std::string normalized = Unicode::normalizeUTF8(pattern, matchingNormalizationForm(normalization));
    auto program = std::make_shared<ScrollSearchProgram>(normalized, programOptions(caseRule));
    if (!program->expression.ok()) {
        error = program->expression.error();
        return {};
    }
    return program;
}

std::optional<CompiledRegex> compilePattern(
    std::string_view pattern, CaseSensitivity caseRule, Unicode::NormalizationForm normalization, std::string& error)
{
    CompiledRegex program = compileProgram(pattern, caseRule, normalization, error);
    if (!program)
        return std::nullopt;
    return program;
}

std::string_view codePointSearchText(
    std::span<const std::uint32_t> codePoints, Unicode::NormalizationForm normalization, CellTextScratch& scratch)
{
    scratch.codePoints.assign(codePoints.begin(), codePoints.end());
    Unicode::normalizeCodePoints(scratch.codePoints, normalization);
    scratch.text.clear();
    for (const std::uint32_t codePoint : scratch.codePoints) {
        if (codePoint < 0x21 || codePoint == 0x7F)
            scratch.text += ' ';
        else
            Unicode::appendUTF8(scratch.text, codePoint);
    }
    if (scratch.text.empty())
        scratch.text = ' ';
    return scratch.text;
}

std::optional<std::string_view> cellSearchText(
    const Terminal* terminal, const Cell* cell, Unicode::NormalizationForm normalization, CellTextScratch& scratch)
{
    if (!cell) {
        scratch.text = ' ';
        return std::string_view(scratch.text);
    }
    // An engaged but empty view means the cell adds nothing to the line, which differs from
    // nullopt, where the text cannot be read without the terminal.
    if (isMulticellContinuation(*cell))
        return std::string_view();
    if (PenFields::textSizeSlot.get(cell->pen.sizing) != 0) {
        if (PenFields::blockRow.get(cell->pen.face) != 0)
            return std::string_view();
        if (!terminal)
            return std::nullopt;
    }
    if (terminal) {
        const std::span<const std::uint32_t> run = runTextCodePoints(terminal, *cell);
        if (!run.empty())
            return codePointSearchText(run, normalization, scratch);
    }
    const std::uint16_t reference = textRefID(*cell);
    if (!terminal && reference != 0)
        return std::nullopt;
    // ASCII is the same in every normalisation form, so this path skips normalising.
    if (cell->codePoint < 0x80 && cell->textRef == 0) {
        const std::uint32_t codePoint = cell->codePoint;
        scratch.text = codePoint >= 0x20 && codePoint <= 0x7E ? char(codePoint) : ' ';
        return std::string_view(scratch.text);
    }

    std::uint32_t gathered[16];
    // A count of -1 means no stored cluster was read; the cell's own one or two code points are
    // then used. With neither present the span is empty and codePointSearchText yields one space.
    int count = -1;
    if (terminal && reference != 0)
        count = cellStoredClusterCodePoints(*terminal, *cell, gathered, 16);
    if (count < 0) {
        count = 0;
        if (cell->codePoint != 0)
            gathered[count++] = cell->codePoint;
        if (hasExtraCodePoint(*cell) && cell->extraCodePoint != 0)
            gathered[count++] = cell->extraCodePoint;
    }
    return codePointSearchText(std::span<const std::uint32_t>(gathered, std::size_t(count)), normalization, scratch);
}

void forEachLineMatch(const CompiledRegex& program, std::string_view line, MatchVisitor visitor, void* context)
{
    if (!program || !visitor || !program->expression.ok())
        return;
    const re2::RE2& expression = program->expression;
    const re2::StringPiece text(line.data(), line.size());
    std::size_t offset = 0;
    // The bound includes the end of the text so that an empty match there is found. With x* on
    // "axb" the visitor gets (0,0), (1,1), (2,0) and (3,0); stepping one past an empty match keeps
    // the loop from standing still.
    while (offset <= text.size()) {
        re2::StringPiece match;
        if (!expression.Match(text, offset, text.size(), re2::RE2::UNANCHORED, &match, 1))
            return;
        const auto at = static_cast<std::size_t>(match.data() - text.data());
        const std::size_t length = match.size();
        if (!visitor(context, at, length))
            return;
        offset = length > 0 ? at + length : at + 1;
    }
}

} // namespace Halcyrune::Screen::ScrollSearch
