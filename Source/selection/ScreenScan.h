#pragma once

// Search of the logical lines that touch the screen: every screen row, and the history rows where the
// first screen line began. The cells are copied while the caller holds the model lock (begin, then
// capturePrefix until it is done); matching runs afterwards in bounded steps without the lock and
// stores hits bottom-most first. A finished scan can be replayed over the same copies to pick the hits
// of one ordinal range, or to find the ordinal of one known hit.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "screen/LineIdentity.h"
#include "screen/ScrollSearch.h"
#include "selection/ScrollSearch.h"
#include "selection/SearchRequest.h"
#include "text/Cell.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Search {

// What a screen scan's copy was taken from; any change means the copy is stale.
struct ScreenStamp {
    std::uint64_t contentSerial = 0;
    std::uint64_t lineEnd = 0;      // the number of the next history line
    std::uint64_t oldestSerial = 0; // of the oldest stored history row
    std::uint64_t serialEnd = 0;    // of the next history row to be stored
    std::int32_t layoutRevision = 0;
    std::uint32_t historyEpoch = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::uint8_t screenIndex = 0;

    static ScreenStamp read(const Terminal& terminal);
    friend bool operator==(const ScreenStamp&, const ScreenStamp&) = default;
};

class ScreenScan {
public:
    static constexpr int stepCells = 8192;
    static constexpr int prefixBatchCells = 8192;
    static constexpr std::uint64_t hitLimit = 0x4000;

    struct Row {
        std::uint64_t firstCell = 0;
        std::int32_t cellCount = 0;
        std::uint8_t continues = 0;
        Screen::LogicalPosition position; // line 0 unless the row starts a line in scope
    };
    struct TextRef {
        std::uint32_t start = 0;
        std::uint32_t count = 0;
        std::uint8_t stored = 0;
        std::uint8_t noText = 0;
    };
    struct StoredEntry {
        TextRef text;
        std::uint32_t generation = 0;
    };
    struct LineResult {
        Screen::LogicalPosition position;
        std::uint64_t matches = 0;
        std::uint64_t firstHit = 0;
        std::uint64_t storedHits = 0;
    };

    // Model lock held.
    void begin(const Terminal& terminal, const std::optional<Scope>& scope,
        const std::optional<Screen::LogicalPosition>& origin);
    bool capturePrefix(const Terminal& terminal);
    bool prefixCopied() const { return m_prefixNext >= m_prefixEnd; }

    // No lock needed: these touch only the copies.
    bool step(const Screen::ScrollSearch::CompiledRegex& program, Unicode::NormalizationForm form);
    void replay(std::uint64_t firstOrdinal, std::uint64_t endOrdinal);
    void locate(const Hit& target);

    void copyRow(Row& row, const Terminal& terminal, const Cell* cells, int count,
        const Screen::LogicalPosition& position);
    static bool visitMatch(void* context, std::size_t offset, std::size_t length);

    // What the controller reads.
    const ScreenStamp& stamp() const { return m_stamp; }
    const std::vector<Hit>& hits() const { return m_hits; }
    const std::vector<LineResult>& lineResults() const { return m_lineResults; }
    std::uint64_t matchesSoFar() const { return m_matchesSoFar; }
    std::uint64_t uncountedMatches() const { return m_skipped; }      // beyond the origin or before the window
    std::uint64_t straddlingMatches() const { return m_skippedInLine; } // of those, in the origin's or window's line
    std::int64_t targetOrdinal() const { return m_targetOrdinal; }
    bool targetFound() const { return m_targetFound; }

private:
    std::uint64_t rowCount() const { return m_prefixRows.size() + m_screenRows.size(); }
    const Row& rowAt(std::uint64_t i) const
    {
        return i < m_prefixRows.size() ? m_prefixRows[i] : m_screenRows[i - m_prefixRows.size()];
    }
    Screen::LogicalPosition scopedPosition(const Terminal& terminal, int absoluteRow) const;
    void startLine();
    void finishLine();
    void restart();

    ScreenStamp m_stamp;
    std::optional<Scope> m_scope;
    int m_firstRow = 0; // absolute row of the first copied row

    // Open-line prefix still to copy.
    std::uint64_t m_prefixNext = 0;
    std::uint64_t m_prefixEnd = 0;
    std::uint64_t m_prefixStart = 0;
    Screen::LogicalPosition m_prefixPosition;

    std::vector<Row> m_prefixRows;
    std::vector<Row> m_screenRows;
    std::vector<Cell> m_cells;
    std::vector<TextRef> m_textRefs;
    std::vector<std::uint32_t> m_codePoints;
    std::unordered_map<std::uint32_t, StoredEntry> m_storedText;
    std::uint32_t m_generation = 0;

    // Matching.
    std::vector<std::uint64_t> m_lineStarts;
    bool m_linesCollected = false;
    std::int64_t m_line = -1; // index into m_lineStarts of the line being assembled, -1 before the first
    bool m_lineOpen = false;
    std::uint64_t m_nextRow = 0;
    std::int32_t m_nextColumn = 0;
    std::string m_text;
    std::vector<std::int32_t> m_ordinals;
    std::vector<std::uint16_t> m_blankRuns;
    std::vector<std::uint8_t> m_nonBlank;
    std::int32_t m_nonBlankCount = 0;
    std::uint16_t m_blankRun = 0;
    std::uint64_t m_storeAttempts = 0;
    Screen::ScrollSearch::CellTextScratch m_scratch;

    std::vector<LineResult> m_lineResults;
    std::vector<Hit> m_hits;
    std::uint64_t m_matchesSoFar = 0;

    bool m_hasOrigin = false;
    std::int64_t m_originRow = -1;
    std::uint32_t m_originOffset = 0;
    std::uint64_t m_skipped = 0;
    std::uint64_t m_skippedInLine = 0;

    bool m_replay = false;
    std::uint64_t m_windowFirst = 0;
    std::uint64_t m_windowEnd = 0;
    std::vector<std::uint64_t> m_firstPassCounts;
    std::optional<Hit> m_target;
    std::int64_t m_targetOrdinal = -1;
    bool m_targetFound = false;
};

} // namespace Halcyrune::Search
