// The updater's alerts as the window shows them: what a check or an installation told by its exit, and
// what the offer of a newer release does with each answer. The tools are real children standing in for
// the AppImage updater.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "MessageDialogs.h"
#include "WindowFixture.h"
#include "linux/Application.h"
#include "linux/UpdateDialogs.h"

namespace Halcyrune::Linux {
namespace {

// Drives the updater's exit handlers and its offer dialog in a live window, then reads the GTK
// message dialogs that result. Tests run inside runShell, whose sleeping program keeps the first
// pane occupied while alerts come and go. A result arrives either from a watched child's exit or
// straight through showUpdateResult; theAlert then waits for the dialog, and click or a window
// close answers it. Alerts must be dismissed one at a time, because theAlert accepts only a single
// open dialog.
class UpdateDialogsWindow : public WindowFixture {
protected:
    // An APPIMAGE inherited from the environment would break the last test, which expects the
    // refusal given outside an AppImage.
    UpdateDialogsWindow() { unsetenv("APPIMAGE"); }
};

using Spawn = int (*)(std::vector<std::string> const&);
using Watch = void (*)(int, int, void*);

std::string const notAppImage = "Halcyrune isn\u2019t running from an AppImage, so it can\u2019t update itself. Update it "
                                "the way you installed it.";

// The one alert showing, once it shows.
GtkWidget* theAlert()
{
    // Two dialogs open together do not count: the wait then runs to waitFor's 30-second deadline
    // and the result is null.
    if (!waitFor([] { return messageDialogs().size() == 1; }))
        return nullptr;
    return messageDialogs().front();
}

// True when no alert shows once the main loop has run a while: nothing further came of an answer.
bool noAlertFollows()
{
    // An absence cannot be waited for, so the loop runs for a fixed span. The answered alert must
    // also be gone by its end, since the list has to be empty.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) {
        // FALSE keeps the iteration from blocking, so the deadline is checked even when no event
        // arrives.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return messageDialogs().empty();
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void click(GtkWidget* dialog, int response)
{
    // Emitting the button's own signal takes the path of a user's press, from the button to the
    // dialog's response. The response needs a button in the dialog.
    g_signal_emit_by_name(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response), "clicked");
}

TEST_F(UpdateDialogsWindow, EachExitOfTheToolIsToldInItsAlert)
{
    // Exits 0 only when the shell leads a session of its own.
    std::string const ownSession = "set -- $(cat /proc/$$/stat); [ \"$6\" = \"$$\" ]";
    struct Case {
        char const* what;
        Spawn spawn;
        Watch watch;
        std::vector<std::string> tool;
        char const* heading;
        char const* sentence;
    };
    // A check reads exit 1 as an update and exit 0 as none; an installation reads 0 as success.
    // The sixth field of /proc/PID/stat is the session, so for shell 4242 the ownSession test
    // succeeds only if that field is 4242. The check row therefore expects it to fail with 1, the
    // installation row to succeed with 0.
    std::vector<Case> const cases = {
        {"check: an update", spawnForWatch, onUpdateCheckExited, {"sh", "-c", "exit 1"}, "Update Available",
         "A new version of Halcyrune is available."},
        {"check: none", spawnForWatch, onUpdateCheckExited, {"sh", "-c", "exit 0"}, "No Updates Available",
         "Halcyrune is up to date."},
        {"check: killed", spawnForWatch, onUpdateCheckExited, {"sh", "-c", "kill -9 $$"},
         "Unable to Check for Updates",
         "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again."},
        {"check: no such tool", spawnForWatch, onUpdateCheckExited, {"/nonexistent/appimageupdatetool"},
         "Unable to Check for Updates",
         "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again."},
        {"check: stays in this session", spawnForWatch, onUpdateCheckExited, {"sh", "-c", ownSession},
         "Update Available", "A new version of Halcyrune is available."},
        {"installation: in a session of its own, told to run extracted", spawnDetachedForWatch, onUpdateApplyExited,
         {"sh", "-c", ownSession + " && [ \"$APPIMAGE_EXTRACT_AND_RUN\" = 1 ]"}, "Update Installed",
         "The update is installed. Restart Halcyrune to use the new version."},
        {"installation: failed", spawnDetachedForWatch, onUpdateApplyExited, {"sh", "-c", "exit 1"}, "Update Failed",
         "The update couldn\u2019t be installed. The current version is unchanged."},
        {"installation: killed", spawnDetachedForWatch, onUpdateApplyExited, {"sh", "-c", "kill -9 $$"},
         "Update Failed", "The update couldn\u2019t be installed. The current version is unchanged."},
    };
    runShell("sleep 60", [&] {
        for (Case const& c : cases) {
            SCOPED_TRACE(c.what);
            int const child = c.spawn(c.tool);
            // This holds for the nonexistent tool too: its failure has to arrive as a child's
            // exit, not as a failed spawn.
            ASSERT_GT(child, 0);
            // The handler runs from the main loop, which theAlert turns while it waits.
            g_child_watch_add(child, c.watch, nullptr);
            GtkWidget* const alert = theAlert();
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(dialogText(alert, "text"), c.heading);
            EXPECT_EQ(dialogText(alert, "secondary-text"), c.sentence);
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), GTK_WINDOW(app().window));
            gtk_window_close(GTK_WINDOW(alert));
            // The next case must start with no dialog open, or theAlert could return this one
            // again.
            ASSERT_TRUE(waitFor([] { return messageDialogs().empty(); }));
        }
    });
}

// Without an AppImage "Update Now" finds nothing to install and says why; "Later" and closing the
// alert end the matter.
TEST_F(UpdateDialogsWindow, AnOfferOfANewerReleaseGoesOnOnlyWithUpdateNow)
{
    runShell("sleep 60", [] {
        auto offer = [] {
            showUpdateResult(Updater::Status::UpdateAvailable);
            GtkWidget* const alert = theAlert();
            // An ASSERT cannot be used in a lambda that returns a value, so null goes back for the
            // caller to assert on.
            if (!alert)
                return alert;
            EXPECT_EQ(dialogText(alert, "text"), "Update Available");
            EXPECT_EQ(buttonLabel(alert, 0), "Later");
            EXPECT_EQ(buttonLabel(alert, 1), "Update Now");
            EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(alert)), gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), 1))
                << "Update Now is the default";
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
            return alert;
        };
        GtkWidget* alert = offer();
        ASSERT_NE(alert, nullptr);
        click(alert, 0);
        EXPECT_TRUE(noAlertFollows()) << "Later";

        alert = offer();
        ASSERT_NE(alert, nullptr);
        gtk_window_close(GTK_WINDOW(alert));
        EXPECT_TRUE(noAlertFollows()) << "closed";

        alert = offer();
        ASSERT_NE(alert, nullptr);
        click(alert, 1);
        // If the offer were still the only dialog, it would be returned here; the heading check
        // tells the two apart.
        GtkWidget* const refused = theAlert();
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(dialogText(refused, "text"), "Updates Unavailable");
        EXPECT_EQ(dialogText(refused, "secondary-text"), notAppImage);
        gtk_window_close(GTK_WINDOW(refused));
        EXPECT_TRUE(noAlertFollows());
    });
}
G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace
} // namespace Halcyrune::Linux
