/*
 * Runs the update tool beside the main loop and reports each outcome in an alert. The menu action
 * plans and starts the check, whose child watch turns the exit status into a Status for
 * showUpdateResult(). Only the UpdateAvailable alert offers "Update Now", which plans and starts
 * the installation under a second watch. From the planning functions UpdateAvailable means that
 * argv is ready to run, not that a release was found.
 */
#include "linux/UpdateDialogs.h"

#include <gtk/gtk.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "linux/App.h"

namespace Halcyrune::Linux {

namespace {

// GTK's own response ids are negative, so 0 and 1 cannot be mistaken for a dialog closed by its
// window button.
constexpr int updateLaterResponse = 0;
constexpr int updateNowResponse = 1;

// GTK 4.8 has no alert dialog: a message dialog stands in. It is modal to the window and goes away with
// any answer.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkWidget* makeUpdateAlert(Updater::Status status)
{
    GtkWindow* const parent = app().window ? GTK_WINDOW(app().window) : nullptr;
    std::string const heading(Updater::statusHeading(status));
    std::string const sentence(Updater::statusString(status));
    // The heading goes in as an argument to "%s", since this parameter is a printf format.
    GtkWidget* const dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                     GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", sentence.c_str());
    return dialog;
}

void onUpdateAlertAnswered(GtkDialog* dialog, int, void*)
{
    gtk_window_destroy(GTK_WINDOW(dialog));
}
G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace

int spawnForWatch(std::vector<std::string> const& argv)
{
    return Updater::forkExec(argv, Updater::SessionMode::Inherit);
}

int spawnDetachedForWatch(std::vector<std::string> const& argv)
{
    return Updater::forkExec(argv, Updater::SessionMode::NewSession);
}

void onUpdateApplyExited(GPid pid, int waitStatus, void*)
{
    g_spawn_close_pid(pid);
    showUpdateResult(Updater::statusForApplyExit(waitStatus));
}

void onUpdateCheckExited(GPid pid, int waitStatus, void*)
{
    g_spawn_close_pid(pid);
    // Exit 0 means no update and 1 an update; other codes, a signal, or the 127 that forkExec's
    // child leaves when the tool cannot be run stay CheckFailed.
    Updater::Status status = Updater::Status::CheckFailed;
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0)
        status = Updater::Status::UpToDate;
    else if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 1)
        status = Updater::Status::UpdateAvailable;
    showUpdateResult(status);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void onUpdateNowChosen(GtkDialog* dialog, int response, void*)
{
    // "Later", and the dialog closed, answer anything but "Update Now".
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (response != updateNowResponse)
        return;
    std::vector<std::string> argv;
    Updater::Status const planned = Updater::planUpdate(argv);
    // Only UpdateAvailable comes with a command line; any other status is shown as it is and
    // cannot bring the offer up again.
    if (planned != Updater::Status::UpdateAvailable) {
        showUpdateResult(planned);
        return;
    }
    int const child = spawnDetachedForWatch(argv);
    // Negative only when the fork failed. A tool that could not be executed still has a process id
    // and shows up later as exit 127 in the watch.
    if (child < 0) {
        showUpdateResult(Updater::Status::InstallFailed);
        return;
    }
    // GLib reaps the child and calls back from the main loop, so nothing else may wait for this
    // process id.
    g_child_watch_add(child, onUpdateApplyExited, nullptr);
}

void showUpdateResult(Updater::Status status)
{
    GtkWidget* const dialog = makeUpdateAlert(status);
    if (status == Updater::Status::UpdateAvailable) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Later", updateLaterResponse);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Update Now", updateNowResponse);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), updateNowResponse);
        g_signal_connect(dialog, "response", G_CALLBACK(onUpdateNowChosen), nullptr);
    } else {
        // The one button an alert without buttons of its own shows.
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Close", GTK_RESPONSE_CLOSE);
        g_signal_connect(dialog, "response", G_CALLBACK(onUpdateAlertAnswered), nullptr);
    }
    gtk_window_present(GTK_WINDOW(dialog));
}
G_GNUC_END_IGNORE_DEPRECATIONS

void onCheckUpdateAction(GSimpleAction*, GVariant*, void*)
{
    std::vector<std::string> argv;
    Updater::Status const planned = Updater::planCheck(argv);
    if (planned != Updater::Status::UpdateAvailable) {
        showUpdateResult(planned);
        return;
    }
    int const child = spawnForWatch(argv);
    if (child < 0) {
        showUpdateResult(Updater::Status::CheckFailed);
        return;
    }
    g_child_watch_add(child, onUpdateCheckExited, nullptr);
}

} // namespace Halcyrune::Linux
