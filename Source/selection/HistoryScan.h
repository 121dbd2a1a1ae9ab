#pragma once

// Search of the logical lines that lie wholly in the scrollback, newest first, on the search worker and
// without the model lock. It reads a snapshot of the history one region at a time under the snapshot's
// reader gate, decoding folded blocks on the fly. Lines whose text needs the terminal (pooled clusters,
// sized or proportional runs) are set aside; scanHistoryLine matches each of them later under the lock.

#include <cstdint>
#include <string>
#include <vector>

#include "screen/LineStore.h"
#include "selection/ScrollSearch.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Search {

// A match in a history line: offsets count written cells from the start of the logical line.
struct HistoryHit {
    std::uint64_t line = 0;
    std::int32_t start = 0;
    std::int32_t end = 0;

    friend bool operator==(const HistoryHit&, const HistoryHit&) = default;
};

// Each answers whether the scan goes on.
using HistoryHitCallback = bool (*)(void* context, const HistoryHit& hit);
using HistoryLineCallback = bool (*)(void* context, std::uint64_t line); // a line finished, matches or not

class HistoryScan {
public:
    enum class StepResult : int {
        budgetSpent = 0,
        needsFacts = 1, // capture the next region's row facts under the model lock, then step again
        finished = 2,
        unreadable = 3, // the snapshot's rows are gone: start over
    };
    // Whether the oldest row read continues a line that began before the snapshot.
    enum class LineStart : std::uint8_t { begins = 0, continues = 1 };

    struct RowText {
        std::string text;
        std::vector<std::int32_t> ordinals; // per byte: written cells of the row before its cell
        std::vector<std::uint8_t> nonBlank; // per byte
        std::int32_t nonBlankCount = 0;
        std::uint8_t needsTerminal = 0;
    };
    struct RowSpan {
        const Cell* cells = nullptr;
        Screen::LineStore::RowFacts facts;
    };

    void begin(const Screen::LineStore::Snapshot& snapshot, Screen::ScrollSearch::CompiledRegex program,
        Unicode::NormalizationForm form);
    StepResult step(int regionBudget, HistoryHitCallback onHit, void* context, HistoryLineCallback onLine);

    // Rows arrive newest first.
    void takeRow(const Cell* cells, Screen::LineStore::RowFacts facts);
    void finishLine(LineStart start);
    void finishAtEvictedFront();

    // Lines left for scanHistoryLine, newest first.
    const std::vector<std::uint64_t>& deferredLines() const { return m_deferred; }
    std::size_t regionsRemaining() const { return m_regionsRemaining; }

private:
    void flushLine();
    void matchLine(std::string_view text, const std::int32_t* ordinals, const std::uint8_t* nonBlank);
    bool readFoldedRegion(const Screen::LineStore::SnapshotRegion& region);

    const Screen::LineStore::Snapshot* m_snapshot = nullptr;
    Screen::ScrollSearch::CompiledRegex m_program;
    Unicode::NormalizationForm m_form = Unicode::NormalizationForm::NFC;
    Screen::ScrollSearch::CellTextScratch m_scratch;
    std::size_t m_regionsRemaining = 0;

    std::vector<RowText> m_rows; // the current line's rows, newest first; only m_rowCount are in use
    std::size_t m_rowCount = 0;
    std::uint64_t m_line = 0;
    bool m_firstRowSeen = false;
    bool m_stopped = false;

    std::string m_text;
    std::vector<std::int32_t> m_ordinals;
    std::vector<std::uint8_t> m_nonBlank;

    std::vector<Cell> m_decoded;
    std::vector<RowSpan> m_spans;
    std::vector<std::uint64_t> m_deferred;

    HistoryHitCallback m_onHit = nullptr;
    HistoryLineCallback m_onLine = nullptr;
    void* m_context = nullptr;
};

// Matches one history line with the live terminal (model lock held): the way back for deferred lines.
void scanHistoryLine(const Terminal& terminal, std::uint64_t line, const Screen::ScrollSearch::CompiledRegex& program,
    Unicode::NormalizationForm form, HistoryHitCallback onHit, void* context, HistoryLineCallback onLine);

} // namespace Halcyrune::Search
