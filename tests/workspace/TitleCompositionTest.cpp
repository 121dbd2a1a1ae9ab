/*
 * Checks how the facts of a pane, the facts of its viewer and the title settings combine into a
 * window, tab or pane title. Most tests start from vimFacts, viewer and one of the two default
 * compositions, change a few fields and compare the composed text with one joined by hand. Besides
 * the text they check the parts reported separately: directory, dimensions, program status, mark
 * prefix and the ever shorter steps for tabs. The last test covers the stage before that, where
 * paneTitleFacts turns the synchronised facts and status records of a remote pane into the input
 * of composeTitle.
 */
#include <gtest/gtest.h>

#include "TitleMarks.h"
#include "ProgramStatusFixture.h"
#include "preferences/Values.h"
#include "workspace/TitleComposition.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using App::ComposedTitle;
using App::composeTitle;
using App::PaneTitleFacts;
using App::TitleViewerFacts;
using Preferences::Effective::TitleComposition;
using Session::TitleSurface;

namespace {

using TitleTesting::dash;
using TitleTesting::pin;

// vim in ~/src/proj on an 80 × 24 grid, with nvim in the foreground.
PaneTitleFacts vimFacts()
{
    PaneTitleFacts facts;
    facts.title = "vim";
    facts.directory = "/home/u/src/proj";
    facts.homeDirectory = "/home/u";
    // Differs from the title, so a joined text shows both parts and their order.
    facts.processName = "nvim";
    facts.processCommandLine = "nvim README.md";
    facts.columns = 80;
    facts.rows = 24;
    return facts;
}

// Taken from default-constructed preference values, so a changed default shows up in the expected
// texts here.
TitleComposition windowDefaults()
{
    return Preferences::Effective::windowTitleComposition(Preferences::Values{});
}

TitleComposition tabDefaults()
{
    return Preferences::Effective::tabTitleComposition(Preferences::Values{});
}

// Leaves the viewer's host, profile name and pin at their defaults; a test that needs marks sets
// them itself.
TitleViewerFacts viewer(std::string fallback = "Halcyrune (Linux)")
{
    TitleViewerFacts facts;
    facts.fallbackLabel = std::move(fallback);
    return facts;
}

std::vector<std::string> labelsOf(const ComposedTitle& title)
{
    std::vector<std::string> labels;
    for (const Title::FittingStep& step : title.steps)
        labels.push_back(step.label);
    return labels;
}

} // namespace

TEST(TitleComposition, WindowAndTabDefaults)
{
    const ComposedTitle window = composeTitle(vimFacts(), viewer(), windowDefaults(), TitleSurface::window);
    // A window shortens the directory to its last component and adds the grid size, where the tab
    // below writes the path from the home directory and leaves the size out.
    EXPECT_EQ(window.text, "proj" + dash + "vim" + dash + "nvim" + dash + "80\u00D724");
    EXPECT_EQ(window.fullText, window.text);
    EXPECT_FALSE(window.usedFallback);
    EXPECT_EQ(window.directory, "proj");
    // Empty because the size is already inside the text; the field is filled when details are kept
    // apart, as in the compact test.
    EXPECT_EQ(window.dimensions, "");
    EXPECT_EQ(window.markPrefix, "");
    EXPECT_TRUE(window.steps.empty());

    const ComposedTitle tab = composeTitle(vimFacts(), viewer("Tab 1"), tabDefaults(), TitleSurface::tab);
    EXPECT_EQ(tab.text, "~/src/proj" + dash + "vim" + dash + "nvim");
    EXPECT_EQ(tab.fullText, tab.text);
    EXPECT_EQ(tab.directory, "~/src/proj");
    EXPECT_EQ(tab.markPrefix, "");
    // The first step is the full label. The second replaces the middle of the path, and nothing
    // follows because the remaining parts are too short to cut.
    EXPECT_EQ(labelsOf(tab), (std::vector<std::string>{tab.text, "~/\u2026/proj" + dash + "vim" + dash + "nvim"}));
}

TEST(TitleComposition, CompactWindowTitleKeepsDetailsApart)
{
    PaneTitleFacts facts = vimFacts();
    facts.programStatus = "make: Working 42%";
    TitleViewerFacts compact = viewer();
    // Moves the size and the program status out of the text into their own fields. The text then
    // has tight separators, while fullText keeps the spaced ones.
    compact.inlineDetails = false;
    const ComposedTitle title = composeTitle(facts, compact, windowDefaults(), TitleSurface::window);
    EXPECT_EQ(title.text, "proj\u2014vim\u2014nvim");
    EXPECT_EQ(title.fullText, "proj" + dash + "vim" + dash + "nvim");
    EXPECT_EQ(title.dimensions, "80\u00D724");
    EXPECT_EQ(title.programStatus, "make: Working 42%");

    // With nothing else to show, the fallback stands in for both texts.
    PaneTitleFacts bare;
    // A grid size alone doesn't make a title: the fallback is used, yet the size is still reported
    // in its own field.
    bare.columns = 80;
    bare.rows = 24;
    const ComposedTitle fallback = composeTitle(bare, compact, windowDefaults(), TitleSurface::window);
    EXPECT_TRUE(fallback.usedFallback);
    EXPECT_EQ(fallback.text, "Halcyrune (Linux)");
    EXPECT_EQ(fallback.fullText, "Halcyrune (Linux)");
    EXPECT_EQ(fallback.dimensions, "80\u00D724");
}

TEST(TitleComposition, ProgramsThatHideTheDirectory)
{
    struct Case {
        std::string_view processName;
        std::string_view commandLine;
        std::string_view foregroundCommand;
        std::string_view hiddenFor; // empty: the default list
        bool shown;
    };
    const Case cases[] = {
        {"zsh", "", "", "", true},
        {"tmux", "", "", "", false},
        {"tmux \u25B8 zsh", "", "", "", false},
        {"ssh host", "", "", "", false},
        {"", "/usr/bin/tmux new -s work", "", "", false},
        {"zsh", "", "ssh -p 22 host", "", false},
        {"tmux", "", "zsh", "", true}, // the foreground command decides
        {"SSH", "", "", "", true},     // letter case counts
        {"ssh", "", "", "vim, \n ssh\r", false},
        {"ssh", "", "", "sshd,ss", true},
        {"mosh-client \u2039 x", "", "", "", false},
    };
    for (const Case& c : cases) {
        PaneTitleFacts facts = vimFacts();
        facts.processName = c.processName;
        facts.processCommandLine = c.commandLine;
        facts.foregroundCommand = c.foregroundCommand;
        TitleComposition settings = tabDefaults();
        // An empty entry in the table leaves the default list in place, so these rows can't
        // express a list that is itself empty.
        if (!c.hiddenFor.empty())
            settings.directoryHiddenFor = c.hiddenFor;
        const ComposedTitle title = composeTitle(facts, viewer(), settings, TitleSurface::tab);
        EXPECT_EQ(title.directory, c.shown ? "~/src/proj" : "") << c.processName << c.foregroundCommand;
        // The field and the text are checked separately, since a hidden directory must be missing
        // from both.
        EXPECT_EQ(title.text.starts_with("~/src/proj"), c.shown) << title.text;
    }
}

TEST(TitleComposition, DirectoryHiddenInFullScreen)
{
    PaneTitleFacts facts = vimFacts();
    facts.fullScreen = true;
    TitleComposition settings = windowDefaults();
    // Full screen by itself hides nothing; the setting has to be on as well.
    EXPECT_EQ(composeTitle(facts, viewer(), settings, TitleSurface::window).directory, "proj");
    settings.directoryHiddenInFullScreen = true;
    const ComposedTitle title = composeTitle(facts, viewer(), settings, TitleSurface::window);
    EXPECT_EQ(title.directory, "");
    EXPECT_EQ(title.text, "vim" + dash + "nvim" + dash + "80\u00D724");
}

TEST(TitleComposition, NothingToShowGivesTheFallback)
{
    for (const TitleSurface surface : {TitleSurface::window, TitleSurface::tab, TitleSurface::pane}) {
        // Panes have no defaults of their own here and are composed with the tab's settings.
        const ComposedTitle title =
            composeTitle(PaneTitleFacts{}, viewer("Tab 3"), surface == TitleSurface::window ? windowDefaults()
                                                                                             : tabDefaults(),
                         surface);
        EXPECT_EQ(title.text, "Tab 3");
        EXPECT_EQ(title.fullText, "Tab 3");
        EXPECT_TRUE(title.usedFallback);
        // The fallback comes without shorter steps, even for a tab, so a caller can't count on
        // steps having a first element.
        EXPECT_TRUE(title.steps.empty());
    }
}

TEST(TitleComposition, PartsAndTheirSwitches)
{
    struct Case {
        std::string_view what;
        TitleSurface surface;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one receives fresh facts and settings, so rows can't affect one another.
        void (*adjust)(PaneTitleFacts&, TitleComposition&);
        std::string text;
    };
    // A label still shows with app titles off, and it displaces the process and the shell command:
    // in the first row nvim and "zsh -l" are both gone although the shell command is switched on.
    // Without a label, switching off the app title removes just "vim". An exited child drops
    // process, shell command and program status but keeps title and size. The size needs both
    // numbers to be positive, so 0 columns or -1 rows removes it.
    const Case cases[] = {
        {"window label without app titles", TitleSurface::window,
         [](PaneTitleFacts& f, TitleComposition& s) {
             f.windowLabel = "work";
             f.shellCommand = "zsh -l";
             s.appTitle = false;
             s.shellCommand = true;
         },
         "proj" + dash + "work" + dash + "80\u00D724"},
        {"tab label without app titles", TitleSurface::tab,
         [](PaneTitleFacts& f, TitleComposition& s) {
             f.tabLabel = "build";
             s.appTitle = false;
         },
         "~/src/proj" + dash + "build"},
        {"tab title before the title", TitleSurface::tab,
         [](PaneTitleFacts& f, TitleComposition&) { f.tabTitle = "editor"; },
         "~/src/proj" + dash + "editor" + dash + "nvim"},
        {"no app title", TitleSurface::window, [](PaneTitleFacts&, TitleComposition& s) { s.appTitle = false; },
         "proj" + dash + "nvim" + dash + "80\u00D724"},
        {"child exited", TitleSurface::window,
         [](PaneTitleFacts& f, TitleComposition& s) {
             f.childExited = 1;
             f.shellCommand = "zsh -l";
             f.programStatus = "make: Done";
             s.shellCommand = true;
         },
         "proj" + dash + "vim" + dash + "80\u00D724"},
        {"no columns", TitleSurface::window, [](PaneTitleFacts& f, TitleComposition&) { f.columns = 0; },
         "proj" + dash + "vim" + dash + "nvim"},
        {"negative rows", TitleSurface::window, [](PaneTitleFacts& f, TitleComposition&) { f.rows = -1; },
         "proj" + dash + "vim" + dash + "nvim"},
        {"every part in order", TitleSurface::window,
         [](PaneTitleFacts& f, TitleComposition& s) {
             f.shellCommand = "zsh";
             f.ttyName = "/dev/pts/3";
             f.programStatus = "Idle";
             s.text = "Mine";
             // Shows the command line in place of the bare process name, hence "nvim README.md" in
             // the expected text rather than "nvim".
             s.processArguments = true;
             s.shellCommand = true;
             s.ttyName = true;
             s.profileName = true;
         },
         "Mine" + dash + "proj" + dash + "vim" + dash + "nvim README.md" + dash + "zsh" + dash + "Work" + dash
             + "/dev/pts/3" + dash + "80\u00D724" + dash + "Idle"},
    };
    for (const Case& c : cases) {
        PaneTitleFacts facts = vimFacts();
        TitleComposition settings = c.surface == TitleSurface::window ? windowDefaults() : tabDefaults();
        c.adjust(facts, settings);
        TitleViewerFacts viewerFacts = viewer();
        // Set for every row, yet it appears only in the last one, because the profile name has to
        // be switched on in the settings.
        viewerFacts.profileName = "Work";
        EXPECT_EQ(composeTitle(facts, viewerFacts, settings, c.surface).text, c.text) << c.what;
    }
}

TEST(TitleComposition, WindowLeavesOutALoginToTheViewersOwnHost)
{
    struct Case {
        std::string_view process;
        std::string_view viewerHost;
        bool shown;
    };
    // The host is taken from the login command past options and a user name, so "ssh -p 2222
    // me@laptop" means laptop. Hosts are compared by their first label without regard to letter
    // case: "LAPTOP.example.org" matches "laptop.lan". An empty viewer host matches nothing, so
    // the login stays in the title.
    const Case cases[] = {
        {"ssh laptop", "laptop", false},
        {"ssh LAPTOP.example.org", "laptop.lan", false},
        {"ssh -p 2222 me@laptop", "laptop", false},
        {"ssh build01", "laptop", true},
        {"ssh laptop", "", true},
        {"ssh laptop \u25B8 zsh", "laptop", true}, // a chain is not judged
        {"nvim", "laptop", true},
    };
    for (const Case& c : cases) {
        PaneTitleFacts facts = vimFacts();
        facts.processName = c.process;
        TitleViewerFacts viewerFacts = viewer();
        viewerFacts.viewerHost = c.viewerHost;
        const ComposedTitle window = composeTitle(facts, viewerFacts, windowDefaults(), TitleSurface::window);
        // Looks for the whole process text, so a hidden row proves that the complete command is
        // absent.
        EXPECT_EQ(window.text.find(c.process) != std::string::npos, c.shown) << window.text;
        // Tabs always name the program.
        const ComposedTitle tab = composeTitle(facts, viewerFacts, tabDefaults(), TitleSurface::tab);
        EXPECT_NE(tab.text.find(c.process), std::string::npos) << tab.text;
    }
}

TEST(TitleComposition, HostAndPinMarksOnTabs)
{
    struct Case {
        std::string_view title;
        std::string_view directory;
        std::string_view process;
        std::string_view viewerHost;
        bool alwaysMarkHost;
        bool pinned;
        std::string text;
        std::string markPrefix;
    };
    // The host mark appears when the pane's host differs from the viewer's, or on request when
    // they are equal. It is left out if the label already names the host, as "build01: make" does,
    // while the pin is put in front regardless. markPrefix holds exactly the marks that were
    // added, separator included, so it is empty when neither applies.
    const Case cases[] = {
        {"", "/home/u/src", "zsh", "laptop", false, false, "build01" + dash + "~/src" + dash + "zsh",
         "build01" + dash},
        {"", "/home/u/src", "zsh", "laptop", false, true, pin + "build01" + dash + "~/src" + dash + "zsh",
         pin + "build01" + dash},
        {"build01: make", "", "", "laptop", false, false, "build01: make", ""},
        {"build01: make", "", "", "laptop", false, true, pin + "build01: make", pin},
        {"", "/home/u/src", "zsh", "build01", false, false, "~/src" + dash + "zsh", ""},
        {"", "/home/u/src", "zsh", "build01", true, false, "build01" + dash + "~/src" + dash + "zsh",
         "build01" + dash},
    };
    for (const Case& c : cases) {
        PaneTitleFacts facts;
        facts.title = c.title;
        facts.directory = c.directory;
        facts.homeDirectory = "/home/u";
        facts.processName = c.process;
        facts.hostName = "build01";
        TitleViewerFacts viewerFacts = viewer("Tab 1");
        viewerFacts.viewerHost = c.viewerHost;
        viewerFacts.alwaysMarkHost = c.alwaysMarkHost;
        viewerFacts.pinned = c.pinned;
        const ComposedTitle tab = composeTitle(facts, viewerFacts, tabDefaults(), TitleSurface::tab);
        EXPECT_EQ(tab.text, c.text);
        EXPECT_EQ(tab.fullText, c.text);
        EXPECT_EQ(tab.markPrefix, c.markPrefix) << c.text;
        // Stops the test before front() is called on an empty vector.
        ASSERT_FALSE(tab.steps.empty()) << c.text;
        EXPECT_EQ(tab.steps.front().label, c.text);
        // Shortening may cut the label but not the marks, so each step must begin with the same
        // prefix as the full text.
        for (const Title::FittingStep& step : tab.steps)
            EXPECT_TRUE(step.label.starts_with(c.markPrefix)) << step.label;

        // A window title carries no marks.
        const ComposedTitle window = composeTitle(facts, viewerFacts, windowDefaults(), TitleSurface::window);
        EXPECT_EQ(window.markPrefix, "");
        EXPECT_FALSE(window.text.starts_with(pin)) << window.text;
        // Checked with the separator, since a title such as "build01: make" may rightly begin with
        // the host's name.
        EXPECT_FALSE(window.text.starts_with("build01" + dash)) << window.text;
    }
}

TEST(TitleComposition, PaneLabelStandsAlone)
{
    PaneTitleFacts facts = vimFacts();
    facts.paneLabel = "worker";
    facts.hostName = "build01";
    TitleViewerFacts viewerFacts = viewer("Tab 1");
    viewerFacts.viewerHost = "laptop";
    viewerFacts.pinned = true;
    const ComposedTitle pane = composeTitle(facts, viewerFacts, tabDefaults(), TitleSurface::pane);
    // The pane's host differs from the viewer's, which would mark a tab with "build01", but a
    // pane's own label is shown without the host. The pin still applies, and directory, size and
    // status are left out of both the text and their fields.
    EXPECT_EQ(pane.text, pin + "worker");
    EXPECT_EQ(pane.fullText, pin + "worker");
    EXPECT_EQ(pane.markPrefix, pin);
    EXPECT_FALSE(pane.usedFallback);
    EXPECT_EQ(pane.directory, "");
    EXPECT_EQ(pane.dimensions, "");
    EXPECT_EQ(pane.programStatus, "");
    EXPECT_TRUE(pane.steps.empty());

    // Without its own label a pane is labelled like a tab, from the program's title.
    facts.paneLabel.clear();
    // Has no effect on a pane: the title "vim" is used, and the host mark is back now that the
    // pane's own label is gone.
    facts.tabLabel = "ignored on panes";
    EXPECT_EQ(composeTitle(facts, viewerFacts, tabDefaults(), TitleSurface::pane).text,
              pin + "build01" + dash + "~/src/proj" + dash + "vim" + dash + "nvim");
}

TEST(TitleComposition, FactsOfARemotePane)
{
    Protocol::Sync::PaneFacts facts;
    facts.title = "vim";
    facts.directory = "/home/u/src/proj";
    facts.homeDirectory = "/home/u";
    facts.processName = "nvim";
    facts.processCommandLine = "nvim README.md";
    facts.shellCommand = "zsh";
    facts.deviceName = "/dev/pts/7";
    facts.hostName = "build01";
    facts.columns = 120;
    facts.rows = 40;
    // The first, second and fourth values come back below as childExited, exitDetail and exitCode.
    facts.exit = {1, 2, 0, 9};
    // Set together with a status record, so the first expectation shows that the record wins over
    // this text.
    facts.tabStatus = Protocol::Sync::IndicatorFacts{0, 0, 0, "deploying"};

    Protocol::Sync::StatusRecords records;
    records.records.push_back({"", "make", "Compiling", "", OSC::ProgramState::working, OSC::BlockedKind::none, 42});
    const PaneTitleFacts title = App::paneTitleFacts(facts, records);
    EXPECT_EQ(title.title, "vim");
    EXPECT_EQ(title.directory, "/home/u/src/proj");
    EXPECT_EQ(title.homeDirectory, "/home/u");
    EXPECT_EQ(title.processName, "nvim");
    EXPECT_EQ(title.processCommandLine, "nvim README.md");
    EXPECT_EQ(title.shellCommand, "zsh");
    EXPECT_EQ(title.ttyName, "/dev/pts/7");
    EXPECT_EQ(title.hostName, "build01");
    EXPECT_EQ(title.columns, 120);
    EXPECT_EQ(title.rows, 40);
    EXPECT_EQ(title.childExited, 1);
    EXPECT_EQ(title.exitDetail, 2);
    EXPECT_EQ(title.exitCode, 9u);
    // Composed from app, state and percentage, followed by the record's own text after a dash.
    EXPECT_EQ(title.programStatus, "make: Working 42%" + dash + "Compiling");
    // Nothing set in the remote facts above supplies the labels or the foreground command, so they
    // stay empty.
    EXPECT_EQ(title.paneLabel, "");
    EXPECT_EQ(title.tabLabel, "");
    EXPECT_EQ(title.foregroundCommand, "");

    // Without a status, the tab status text stands in; without either, nothing.
    EXPECT_EQ(App::paneTitleFacts(facts, {}).programStatus, "deploying");
    // With the tab status gone and no records passed, there is no source left and the status is
    // empty.
    facts.tabStatus.reset();
    EXPECT_EQ(App::paneTitleFacts(facts, {}).programStatus, "");

    // A child status without an app of its own is labelled with its parent's.
    records.records = {{"build", "cargo", "", "", OSC::ProgramState::idle, OSC::BlockedKind::none, -1},
                       {"build/step", "", "", "", OSC::ProgramState::working, OSC::BlockedKind::none, 7}};
    // The working child is shown rather than its idle parent. Its id "build/step" leads to the
    // record "build", whose app "cargo" fills the gap, giving "cargo: Working 7%".
    EXPECT_EQ(App::paneTitleFacts(facts, records).programStatus, "cargo: Working 7%");
}
