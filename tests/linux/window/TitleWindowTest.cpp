// The window title and the tab labels as a user sees them while working in the shell: the directory it is
// in and the program in front, per the default title settings, in windows of one, two and three tabs, and
// what is left once the shell has exited. Each test needs a process of its own: CTest runs them that way.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/KeyInput.h"
#include "linux/Window.h"

namespace Halcyrune::Linux {
namespace {

std::string shownTitle()
{
    return gtk_window_get_title(GTK_WINDOW(app().window));
}

std::vector<std::string> tabLabels()
{
    std::vector<std::string> labels;
    for (GtkWidget* child = gtk_widget_get_first_child(app().tabBox); child; child = gtk_widget_get_next_sibling(child))
        labels.emplace_back(gtk_button_get_label(GTK_BUTTON(child)) ? gtk_button_get_label(GTK_BUTTON(child)) : "");
    return labels;
}

std::string joined(std::vector<std::string> const& labels)
{
    std::string text;
    for (std::string const& label : labels)
        text += "[" + label + "] ";
    return text;
}

// The window title of the defaults: the directory's last component, the program and the grid's size.
std::string windowTitleOf(std::string const& directory, std::string const& program)
{
    LinuxPane const* const pane = activePane();
    std::string title = directory;
    if (!program.empty())
        title += " \u2014 " + program;
    return title + " \u2014 " + std::to_string(pane->columns) + "\u00D7" + std::to_string(pane->rows);
}

// Types the line into the active pane's shell.
void typeLine(std::string const& line)
{
    ASSERT_NE(activePane(), nullptr);
    ASSERT_TRUE(queueBytesForPane(*activePane(), line + "\n"));
}

bool showsTitleAndTabs(std::string const& title, std::vector<std::string> const& labels)
{
    return waitFor([&] { return shownTitle() == title && tabLabels() == labels; });
}

class TitleWindow : public WindowFixture {
protected:
    TitleWindow() { m_waitForPicture = true; }
};

// The login shell runs as "-sh": the title names the program sh all the same.
TEST_F(TitleWindow, TitleAndTabsFollowTheDirectoryAndTheProgramInFront)
{
    m_launch.hold = true;
    app().launchArguments = &m_launch;
    runWindow([] {
        typeLine("cd /usr/share");
        EXPECT_TRUE(showsTitleAndTabs(windowTitleOf("share", "sh"), {"/usr/share \u2014 sh"}))
            << shownTitle() << " / " << joined(tabLabels());

        typeLine("sleep 100");
        EXPECT_TRUE(showsTitleAndTabs(windowTitleOf("share", "sleep"), {"/usr/share \u2014 sleep"}))
            << shownTitle() << " / " << joined(tabLabels());

        newTab();
        typeLine("cd /usr/bin && sleep 100");
        EXPECT_TRUE(showsTitleAndTabs(windowTitleOf("bin", "sleep"), {"/usr/share \u2014 sleep", "/usr/bin \u2014 sleep"}))
            << shownTitle() << " / " << joined(tabLabels());

        newTab();
        typeLine("cd /usr/lib");
        std::vector<std::string> const three = {"/usr/share \u2014 sleep", "/usr/bin \u2014 sleep", "/usr/lib \u2014 sh"};
        EXPECT_TRUE(showsTitleAndTabs(windowTitleOf("lib", "sh"), three))
            << shownTitle() << " / " << joined(tabLabels());

        // Once the shell has exited, the pane (held open) keeps its directory and names no program.
        typeLine("exit 3");
        std::vector<std::string> const exited = {"/usr/share \u2014 sleep", "/usr/bin \u2014 sleep", "/usr/lib"};
        EXPECT_TRUE(showsTitleAndTabs(windowTitleOf("lib", ""), exited))
            << shownTitle() << " / " << joined(tabLabels());
        Preferences::Effective::TitleComposition const composition
            = Preferences::Effective::windowTitleComposition(Preferences::values());
        ::Halcyrune::App::PaneTitleFacts facts;
        EXPECT_TRUE(waitFor([&] {
            facts = paneTitleFacts(*activePane(), composition);
            return facts.exitCode == 3;
        })) << facts.exitCode;
        EXPECT_EQ(facts.childExited, 1);
        EXPECT_EQ(facts.exitDetail, 1) << "an exit status, not a signal";
        EXPECT_EQ(facts.processName, "");
    });
}

// The directory and program switches of the title settings decide what shows.
TEST_F(TitleWindow, TheTitleSettingsChooseTheParts)
{
    writeConfiguration("[title]\nwindow_directory_path = true\nwindow_dimensions = false\n"
                       "tab_directory = false\ntab_process = false\n");
    runShell("cd /usr/share && sleep 100", [] {
        EXPECT_TRUE(showsTitleAndTabs("/usr/share \u2014 sleep", {"Tab 1"}))
            << shownTitle() << " / " << joined(tabLabels());
    });
}

} // namespace
} // namespace Halcyrune::Linux
