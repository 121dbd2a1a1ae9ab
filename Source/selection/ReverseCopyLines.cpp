/*
 * Rewrites copied text so that each line reads backwards while the lines keep their order.
 * reverseCopyLines() splits the runs at newline runs, reverseLine() emits each line's grapheme
 * clusters from last to first, and ReversedText collects them with their styles. Clusters stay
 * whole, so combining marks remain behind their base character.
 */
#include <algorithm>

#include "selection/SelectedText.h"
#include "text/GraphemeBreak.h"
#include "text/UTF8.h"

namespace Halcyrune::Selection {

namespace {

struct ReversedText {
    std::string text;
    std::vector<StyledRun> runs;
    std::u32string codePoints;

    void append(const StyledRun& style, std::u32string_view piece)
    {
        if (piece.empty())
            return;
        // Neighbouring pieces of one style share a run; a newline run is not extended. Red "ab"
        // and blue "c" become blue "c" at 0, length 1, and red "ba" at 1, length 2.
        if (runs.empty() || runs.back().newline || !sameStyle(runs.back(), style)) {
            StyledRun run = style;
            run.start = codePoints.size();
            run.length = 0;
            runs.push_back(run);
        }
        runs.back().length += piece.size();
        codePoints.append(piece);
        for (const char32_t c : piece)
            Unicode::appendUTF8(text, c);
    }
};

std::uint64_t runEnd(const StyledRun& run)
{
    return run.start + run.length;
}

// Writes the clusters of one line (runs first..last, none a newline) from the last to the first.
void reverseLine(const StyledRuns& in, std::size_t first, std::size_t last, ReversedText& out)
{
    const std::uint64_t size = in.codePoints.size();
    // Clamped so that run positions past the code points cannot index outside them.
    const std::uint64_t lineStart = std::min(in.runs[first].start, size);
    const std::uint64_t lineEnd = std::clamp(runEnd(in.runs[last]), lineStart, size);
    if (lineStart == lineEnd)
        return;

    std::vector<std::uint64_t> clusterStarts;
    Unicode::GraphemeState state;
    Unicode::graphemeStateReset(state, in.codePoints[lineStart]);
    clusterStarts.push_back(lineStart);
    for (std::uint64_t i = lineStart + 1; i < lineEnd; ++i) {
        if (!Unicode::graphemeExtends(state, in.codePoints[i - 1], in.codePoints[i]))
            clusterStarts.push_back(i);
    }

    const auto lineRuns = std::span(in.runs).subspan(first, last - first + 1);
    std::uint64_t clusterEnd = lineEnd;
    for (auto it = clusterStarts.rbegin(); it != clusterStarts.rend(); ++it) {
        // With runs starting at 0, 2 and 5, a cluster at 3 finds the run at 5 and steps back to
        // the one at 2. This relies on the runs being sorted by start.
        const std::uint64_t clusterStart = *it;
        // The run holding the cluster's first code point, then the following ones for its rest.
        auto runIt = std::upper_bound(lineRuns.begin(), lineRuns.end(), clusterStart,
            [](std::uint64_t position, const StyledRun& run) { return position < run.start; });
        if (runIt != lineRuns.begin())
            --runIt;
        for (std::uint64_t position = clusterStart; position < clusterEnd && runIt != lineRuns.end(); ++runIt) {
            const std::uint64_t pieceEnd = std::min(clusterEnd, runEnd(*runIt));
            if (pieceEnd <= position)
                continue;
            out.append(*runIt, std::u32string_view(in.codePoints).substr(position, pieceEnd - position));
            position = pieceEnd;
        }
        clusterEnd = clusterStart;
    }
}

} // namespace

void reverseCopyLines(StyledRuns& runs)
{
    ReversedText out;
    out.text.reserve(runs.text.size());
    out.codePoints.reserve(runs.codePoints.size());
    std::size_t i = 0;
    while (i < runs.runs.size()) {
        if (runs.runs[i].newline) {
            StyledRun newline = runs.runs[i];
            // A newline goes into the text but not into the code points, so the following run
            // starts at this same position.
            newline.start = out.codePoints.size();
            out.runs.push_back(newline);
            out.text.push_back('\n');
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < runs.runs.size() && !runs.runs[last + 1].newline)
            ++last;
        reverseLine(runs, i, last, out);
        i = last + 1;
    }
    // Replaced only now, because reverseLine() reads the original runs throughout the loop.
    runs.runs = std::move(out.runs);
    runs.codePoints = std::move(out.codePoints);
    runs.text = std::move(out.text);
}

} // namespace Halcyrune::Selection
