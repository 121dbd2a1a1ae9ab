// The title self-tests: a title set by a program, the program's status and the unseen-bell mark in tab
// labels, the composition of titles from directories and process names, and the announced directory.

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/KeyInput.h"
#include "linux/Window.h"
#include "platform/ProcessChain.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"
#include "workspace/TitleFitting.h"

namespace Halcyrune::App {

namespace {

using namespace std::string_view_literals;

// The bell character and a space that an unseen bell puts in front of a tab label.
constexpr std::string_view bellMark = "\xf0\x9f\x94\x94 ";

// Replaces the whole configuration. Dimensions are off in both texts, so the program's status is
// the only setting that differs between the two.
void applyTitleSettings(bool programStatus)
{
    Preferences::configure(programStatus ? "[title]\ntab_dimensions = false\ntab_program_status = true\n"
                                         : "[title]\ntab_dimensions = false\ntab_program_status = false\n",
                           Preferences::ParseMode::WholeDocument);
}

bool mentions(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

} // namespace

// The changed flag and the stored text must both be right; the correct text with the flag unset
// still fails.
int runSmokeTitle(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-title", call.err);
    VT::processBytes(terminal, "\x1b]0;hello\x07");
    std::string const title = terminal->titles.windowTitle.copyToString();
    bool const changed = terminal->titles.titleChanged;
    bool const passed = changed && title == "hello";
    std::fprintf(call.out, "smoke-title: titleChanged=%d titleUTF8=\"%s\" -- %s\n", changed, title.c_str(),
                 verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Works in two stages on one pane. With the setting on, the label must show the program's status
// and then gain the bell mark; with it off, the status must go, and focus must take the mark away.
// The second stage is judged only if the first one held.
int runSmokeStatusTitle(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return selfTestFailed;
    // Cannot be null here, since startTestPane found its terminal through this same active pane.
    Linux::LinuxPane& pane = *Linux::activePane();
    applyTitleSettings(true);
    VT::processBytes(terminal, "\x1b]2;Build\x07\x1b]21337;indicator=#5f87ff;status=Waiting\x07");
    bool firstStage = mentions(Linux::buildTabLabel(pane, 0), "Waiting");
    // The flag is set by hand, so this tests the label and not the path of a bell from the
    // program.
    pane.bellUnseen = true;
    if (firstStage)
        firstStage = Linux::buildTabLabel(pane, 0).starts_with(bellMark);
    // The program has not withdrawn its status, so only the setting can remove it from the label.
    applyTitleSettings(false);

    bool passed = false;
    if (!firstStage) {
        Linux::onFocusEnter(nullptr, nullptr);
    } else {
        bool const statusStayed = mentions(Linux::buildTabLabel(pane, 0), "Waiting");
        // Focus entry is called directly, with null for both arguments. It must clear the flag and
        // thereby the mark, which is why the label is built once more afterwards.
        Linux::onFocusEnter(nullptr, nullptr);
        Linux::LinuxPane const* const active = Linux::activePane();
        if (!statusStayed && active && !active->bellUnseen)
            passed = !Linux::buildTabLabel(pane, 0).starts_with(bellMark);
    }
    std::fprintf(call.out, "smoke-status-title: %s\n", verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Checks two title functions on fixed input, without a pane or terminal.
int runSmokeTitleBuild(ModeCall const& call)
{
    struct Row {
        std::string_view path;
        Title::PathFormat format;
        std::string_view expected;
    };
    static constexpr std::string_view home = "/home/user";
    // Home itself becomes a tilde even when only the last component is wanted, a path below home
    // keeps the tilde in front, a trailing slash does not yield an empty name, and an empty path
    // stays empty.
    static constexpr std::array<Row, 5> rows = {{
        {"/home/user/Projects/halcyrune", Title::PathFormat::lastComponent, "halcyrune"},
        {"/home/user", Title::PathFormat::lastComponent, "~"},
        {"/home/user/Projects", Title::PathFormat::fullPath, "~/Projects"},
        {"/var/log/", Title::PathFormat::lastComponent, "log"},
        {"", Title::PathFormat::lastComponent, ""},
    }};
    bool lead = true;
    std::string segments;
    for (Row const& row : rows) {
        std::string const segment = Title::titleDirectorySegment(row.path, home, row.format);
        lead = lead && segment == row.expected;
        segments += "[";
        segments += row.path;
        segments += "\u2192";
        segments += segment;
        segments += "]";
    }
    std::string const title = PAL::Process::formatTitle("halcyrune", "vim", "zsh", 80, 24,
        PAL::Process::DimensionFormat::ColumnsByRows, PAL::Process::TitleSeparator::Spaced);
    // Only the presence of each part is checked. Their order and the separators between them may
    // change without failing the test.
    bool titled = true;
    for (std::string_view part : {"halcyrune"sv, "vim"sv, "zsh"sv, "80"sv, "24"sv})
        titled = titled && mentions(title, part);
    bool const passed = lead && titled;
    std::fprintf(call.out, "smoke-titlebuild: lead=%d %s title=\"%s\" -- %s\n", lead, segments.c_str(), title.c_str(),
                 verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Announces a directory as a file URL and looks for it where the pane keeps it. The terminal's own
// report comes first; the directory sampled by the runtime is read only when there is no report.
int runSmokeOSC7(ModeCall const& call)
{
    Terminal* const terminal = startTestPane();
    if (!terminal)
        return noTerminal("smoke-osc7", call.err);
    VT::processBytes(terminal, "\x1b]7;file://host/tmp/announced\x07");

    Runtime::TerminalSession& session = *Linux::activePane()->session;
    std::string directory;
    if (Terminal const* const viewed = session.paneLink().view().terminal; viewed && !viewed->reportedDirectory.empty())
        directory = viewed->reportedDirectory.copyToString();
    else {
        Runtime::TerminalRuntime& runtime = session.runtime();
        // The sampled directory is read under the process state's mutex, held just for this copy.
        std::lock_guard const lock(runtime.processStateMutex);
        directory = runtime.sampledDirectory;
    }
    bool const passed = mentions(directory, "/tmp/announced");
    std::fprintf(call.out,
                 "smoke-osc7: announced directory = \"%s\" -- %s (expected to contain \"/tmp/announced\")\n",
                 directory.c_str(), verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
