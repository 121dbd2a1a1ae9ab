// "--smoke-find": search over the screen and the history of the test pane: a query that occurs once is
// scrolled into view, stepping goes forward and wraps backward, a broken pattern and an empty query find
// nothing, and none of it touches the user's selection.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "selftests/ImageOracle.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/LinuxPane.h"
#include "linux/SearchBar.h"
#include "rendering/HighlightSpans.h"
#include "runtime/TerminalSession.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace FindCheck {

constexpr std::uint8_t regularExpression = 1;

// The spans of the active match at the pane's view offset, collected under the model lock.
Rendering::RowSpanList activeSpans(Linux::LinuxPane& pane, Terminal const& terminal)
{
    Rendering::RowSpanList spans;
    Runtime::TerminalSession::ModelReadScope const hold(*pane.session);
    Rendering::collectSearchMatchRowSpans(terminal, pane.viewOffset, spans);
    return spans;
}

// Steps the pane's search and shows the outcome as the search bar would; gives the active match.
std::int64_t step(Linux::LinuxPane& pane, Runtime::TerminalSession::SearchStep direction)
{
    pane.session->stepSearchMatch(direction);
    Search::Status const status = pane.session->searchStatus();
    Linux::showSearchOutcome(pane, status);
    return status.activeOrdinal;
}

int run(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-find";
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal(name, call.err);
    Linux::LinuxPane& pane = *Linux::activePane();
    Runtime::TerminalSession* const session = pane.session;

    // Lines 0 to 16 go to the history; the screen shows 17 to 39 above an empty cursor row.
    std::string lines;
    for (int number = 0; number < 40; ++number)
        lines += fmt::format("line{:02d}\r\n", number);
    VT::processBytes(terminal, lines);

    SelectionState& selection = pane.selection.selection;
    selection.active = 1;
    selection.anchorRow = 0;
    selection.anchorColumn = 0;
    selection.headRow = 0;
    selection.headColumn = 3;
    selection.mode = SelectionMode::character;

    Search::Status status = runSearchAndWait(session, "line05", regularExpression);
    Rendering::RowSpanList spans = activeSpans(pane, *terminal);
    std::string const rowText
        = spans.empty() ? std::string() : visibleRowText(*terminal, pane.viewOffset, spans[0].row, 6);
    bool const unique = status.matchCount == 1 && spans.size() == 1 && rowText == "line05";

    status = runSearchAndWait(session, "line0", regularExpression);
    bool const prefix = status.matchCount == 10 && status.activeOrdinal == 0;

    using Step = Runtime::TerminalSession::SearchStep;
    bool const next = step(pane, Step::next) == 1;
    bool wrap = false;
    if (step(pane, Step::previous) == 0)
        wrap = step(pane, Step::previous) == 9;

    status = runSearchAndWait(session, "[unterminated", regularExpression);
    bool const bad = activeSpans(pane, *terminal).empty() && status.invalidPattern != 0;

    status = runSearchAndWait(session, "", regularExpression);
    bool const empty = activeSpans(pane, *terminal).empty() && status.matchCount == 0;

    bool const selectionKept = selection.active != 0 && selection.headColumn == 3;

    bool const passed = unique && prefix && next && wrap && bad && empty && selectionKept;
    PAL::logLine(call.out,
        "{}: unique={}(\"{}\") prefix={} next={} wrap={} bad={} empty={} selection-kept={} -- {}", name,
        int(unique), rowText, int(prefix), int(next), int(wrap), int(bad), int(empty), int(selectionKept),
        verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace FindCheck

int smokeFind(ModeCall const& call)
{
    return FindCheck::run(call);
}

} // namespace Halcyrune::App
