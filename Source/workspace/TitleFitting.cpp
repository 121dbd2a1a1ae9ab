/*
 * Builds the directory segment, joins title parts, places marks and produces ever shorter labels.
 * The shortening pass keeps one working copy of the parts, reduces it in stages and offers each
 * state to a list that joins, marks and measures it, keeping it only if it is shorter than the
 * last one kept. Paths are cut at component borders where possible and otherwise fall back to
 * cutting the middle of a text. Lengths are code points while string offsets are bytes, so the
 * helpers that convert between them must be used for every cut.
 */
#include "workspace/TitleFitting.h"

#include "platform/ASCIICase.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Halcyrune::Title {

namespace {

// A deep path is judged by its last components only; this many of them at most.
constexpr std::size_t pathComponentLimit = 64;

bool continuationByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // The cast matters because plain char may be signed, and bytes from 0x80 up would then compare
    // as negative.
    return byte >= 0x80 && byte <= 0xBF;
}

// The byte offset where code point `count` starts (the text's size when it has no more).
std::size_t offsetOfCodePoint(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continuationByte(text[i]))
            continue;
        // Tested at a start byte, so the continuation bytes of the preceding code point stay in
        // front of the cut: in "éa" count 1 gives offset 2.
        if (seen == count)
            return i;
        ++seen;
    }
    return text.size();
}

// The byte offset where the last `count` code points start.
std::size_t offsetOfLastCodePoints(std::string_view text, std::size_t count)
{
    std::size_t i = text.size();
    for (std::size_t seen = 0; seen < count && i > 0;) {
        --i;
        // Walking backwards, a code point counts only once its first byte is reached, so the
        // returned offset never splits it. A count of 0 returns the text's size.
        if (!continuationByte(text[i]))
            ++seen;
    }
    return i;
}

std::string_view trimmed(std::string_view text, std::string_view blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool hostNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

// The pointers refer into title and must not outlive it. Their order is the order of the joined
// text.
std::array<const std::string*, 9> partsOf(const ResolvedTitle& title)
{
    return {&title.text,        &title.directory,   &title.name,       &title.process,      &title.shellCommand,
            &title.profileName, &title.ttyName,     &title.dimensions, &title.programStatus};
}

// Collects candidate labels and enforces that the kept ones get strictly shorter. Callers may
// therefore offer a candidate that shortening left unchanged; it is simply dropped.
class StepList {
public:
    StepList(PAL::Process::TitleSeparator separator, const TabLabelMarks& marks)
        : m_separator(separator), m_marks(marks)
    {
    }

    void emit(const ResolvedTitle& candidate)
    {
        const std::string join = joinTitle(candidate, m_separator);
        if (join.empty())
            return;
        std::string label = markTabLabel(join, m_marks);
        // Measured with the marks included, since a shortened join may come to start or end with
        // the host and so lose its host mark.
        const std::size_t length = codePointCount(label);
        if (!m_steps.empty() && (m_lastLength == 0 || length >= m_lastLength))
            return;
        m_lastLength = length;
        m_steps.push_back({std::move(label), candidate.directory});
    }

    std::vector<FittingStep> take() { return std::move(m_steps); }

private:
    PAL::Process::TitleSeparator m_separator;
    // Held by reference, so the marks must outlive the list.
    const TabLabelMarks& m_marks;
    std::vector<FittingStep> m_steps;
    std::size_t m_lastLength = 0;
};

// Tries three quarters, half and the least useful length. "~/projects/alpha/build/tools" has 28
// code points and a last component of 5, so the limits are 21, 14 and 9. They give
// "~/…/alpha/build/tools", then "~/…/tools" twice, and the list drops the repeat. The last
// directory tried stays in working for the later stages.
void emitShorterDirectories(StepList& steps, ResolvedTitle& working, std::string_view directory)
{
    const std::size_t n = codePointCount(directory);
    const std::size_t slash = directory.rfind('/');
    const std::size_t lastComponent = slash == std::string_view::npos ? n : codePointCount(directory.substr(slash + 1));
    // Room for the last component and "~/…/" or a similar lead.
    const std::size_t least = lastComponent + 4;
    const std::size_t threeQuarters = 3 * n / 4;
    // When the last component fills nearly the whole path, least reaches n and none of the three
    // cuts is tried: "tools" has n 5 and least 9.
    if (threeQuarters < n && threeQuarters >= std::min(n, least)) {
        working.directory = truncatePath(directory, threeQuarters);
        steps.emit(working);
    }
    if (least <= n / 2) {
        working.directory = truncatePath(directory, n / 2);
        steps.emit(working);
    }
    if (least < n) {
        working.directory = truncatePath(directory, least);
        steps.emit(working);
    }
}

} // namespace

std::size_t codePointCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

std::string joinTitle(const ResolvedTitle& title, PAL::Process::TitleSeparator separator)
{
    const std::string_view joint =
        separator == PAL::Process::TitleSeparator::Tight ? std::string_view("\u2014") : std::string_view(" \u2014 ");
    std::string text;
    for (const std::string* part : partsOf(title)) {
        if (part->empty())
            continue;
        if (!text.empty())
            text += joint;
        text += *part;
    }
    return text;
}

std::string titleDirectorySegment(std::string_view path, std::string_view home, PathFormat format)
{
    if (path.empty())
        return {};
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    // The byte after the home prefix must be a slash or the end; otherwise "/home/meg" would count
    // as being under "/home/me".
    const bool underHome = !home.empty() && path.starts_with(home)
        && (path.size() == home.size() || path[home.size()] == '/');
    if (format == PathFormat::fullPath) {
        if (!underHome)
            return std::string(path);
        std::string abbreviated(1, '~');
        abbreviated += path.substr(home.size());
        return abbreviated;
    }
    if (underHome && path.size() == home.size())
        return "~";
    const std::size_t slash = path.rfind('/');
    // The root is the one path that still ends in a slash after the stripping above; taking what
    // follows that slash would give an empty segment.
    if (slash == std::string_view::npos || slash + 1 == path.size())
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

bool labelNamesHost(std::string_view label, std::string_view host)
{
    constexpr std::string_view blanks = " \t";
    label = trimmed(label, blanks);
    host = trimmed(host, blanks);
    if (host.empty() || label.size() < host.size())
        return false;
    // The byte after the host decides: for "alpha", "alpha: make" matches, but "alpha2" and
    // "alpha.lan" do not. A failed match at the start still goes on to the test at the end.
    if (PAL::equalsIgnoringASCIICase(label.substr(0, host.size()), host)
        && (label.size() == host.size() || !hostNameByte(label[host.size()])))
        return true;
    // A start of 0 means the label is as long as the host, which the test above has settled;
    // excluding it also keeps start - 1 from wrapping.
    const std::size_t start = label.size() - host.size();
    return start > 0 && PAL::equalsIgnoringASCIICase(label.substr(start), host) && !hostNameByte(label[start - 1]);
}

std::string markTabLabel(std::string_view label, const TabLabelMarks& marks)
{
    const bool hostMark = !marks.host.empty() && !labelNamesHost(label, marks.host);
    std::string text;
    text.reserve((marks.pinned ? pinMark.size() : 0) + (hostMark ? marks.host.size() + hostMarkSeparator.size() : 0)
                 + label.size());
    if (marks.pinned)
        text += pinMark;
    if (hostMark) {
        text += marks.host;
        text += hostMarkSeparator;
    }
    text += label;
    return text;
}

std::vector<FittingStep> fittingSteps(const ResolvedTitle& title, PAL::Process::TitleSeparator separator,
                                      const TabLabelMarks& marks)
{
    StepList steps(separator, marks);
    steps.emit(title);

    // Each shortening below builds on the ones before it.
    ResolvedTitle working = title;
    working.profileName.clear();
    working.ttyName.clear();
    working.dimensions.clear();
    steps.emit(working);

    if (!title.directory.empty())
        emitShorterDirectories(steps, working, title.directory);

    if (!title.process.empty()) {
        // The later programs of a chain go first, and only then is the remaining one cut to 12
        // code points.
        working.process = PAL::Process::firstChainMember(title.process);
        steps.emit(working);
        working.process = truncateMiddle(working.process, 12);
        steps.emit(working);
    }

    std::size_t room = std::max(codePointCount(title.name), codePointCount(title.text));
    // The stride grows with the longer of name and text, which bounds the number of passes. At 48
    // it is 2, and room runs 46, 44 and so on down to 8; the loop condition keeps room above 6.
    const std::size_t stride = std::max<std::size_t>(1, room / 24);
    while (room > stride + 6) {
        room -= stride;
        // Cut from the original each time, not from the previous result, so the text keeps its own
        // start and end around a single ellipsis. The shorter of the two stays whole until room
        // falls below its length.
        working.name = truncateMiddle(title.name, room);
        working.text = truncateMiddle(title.text, room);
        steps.emit(working);
    }
    return steps.take();
}

std::string truncatePath(std::string_view path, std::size_t max)
{
    if (path.empty() || codePointCount(path) <= max)
        return std::string(path);
    const std::size_t firstSlash = path.find('/');
    if (firstSlash == std::string_view::npos)
        return truncateMiddle(path, max);
    const std::string_view head = path.substr(0, firstSlash);
    const std::string_view rest = path.substr(firstSlash + 1);
    const std::size_t count = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
    // With a single component after the head, as in "~/tools", there is nothing to leave out
    // between them, so the middle is cut instead.
    if (count < 2)
        return truncateMiddle(path, max);

    std::string text;
    // The 5 covers two slashes and the three UTF-8 bytes of the ellipsis; a code point takes at
    // most four bytes, hence max * 4.
    text.reserve(head.size() + 5 + std::min(rest.size(), max * 4));
    text += head;
    text += '/';
    text += ellipsis;
    text += '/';
    const std::size_t leadLength = codePointCount(text);

    // The tail grows one component at a time from the end; the first component never joins it.
    const std::size_t lowest = count > pathComponentLimit ? count - pathComponentLimit : 1;
    std::size_t start = rest.rfind('/') + 1;
    const std::string_view lastComponent = rest.substr(start);
    std::size_t tailLength = codePointCount(lastComponent);
    std::optional<std::size_t> bestStart;
    // Each pass accepts the tail measured so far, then extends it by one component. For
    // "/usr/share/applications" and max 16 the lead takes 3 and "applications" 12, which fits;
    // "share/" would make 21, so the result is "/…/applications".
    for (std::size_t index = count - 1; leadLength + tailLength <= max; --index) {
        bestStart = start;
        if (index == lowest)
            break;
        // Index is at least 2 here, so at least two components precede start and neither
        // subtraction can wrap.
        const std::size_t slash = start - 1;
        const std::size_t previous = rest.rfind('/', slash - 1);
        start = previous == std::string_view::npos ? 0 : previous + 1;
        tailLength += 1 + codePointCount(rest.substr(start, slash - start));
    }
    if (bestStart) {
        text += rest.substr(*bestStart);
        return text;
    }
    // Reached when even the last component does not fit. With max 10 the example above leaves 7
    // for it and gives "/…/app…ons". If the lead alone uses up max, the component shrinks to a
    // bare ellipsis and the result exceeds max.
    text += truncateMiddle(lastComponent, max > leadLength ? max - leadLength : 1);
    return text;
}

std::string truncateMiddle(std::string_view text, std::size_t max)
{
    if (text.empty() || codePointCount(text) <= max)
        return std::string(text);
    if (max == 0)
        return {};
    if (max == 1)
        return std::string(ellipsis);
    // One code point is set aside for the ellipsis, and the tail gets the odd one: max 12 keeps 5
    // in front and 6 behind. The early returns for 0 and 1 keep max - 1 from wrapping and leave at
    // least one code point for the tail.
    const std::size_t headLength = (max - 1) / 2;
    const std::size_t headEnd = offsetOfCodePoint(text, headLength);
    const std::size_t tailStart = offsetOfLastCodePoints(text, max - 1 - headLength);
    std::string shortened;
    shortened.reserve(headEnd + ellipsis.size() + text.size() - tailStart);
    shortened += text.substr(0, headEnd);
    shortened += ellipsis;
    shortened += text.substr(tailStart);
    return shortened;
}

} // namespace Halcyrune::Title
