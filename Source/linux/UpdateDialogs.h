#pragma once

// The menu's "Check for Updates…": the check runs beside the window, and every outcome, the offer to
// install a newer release among them, is told in an alert. GTK's own headers are not included.

#include <string>
#include <vector>

#include "linux/Updater.h"

typedef struct _GSimpleAction GSimpleAction;
typedef struct _GVariant GVariant;
typedef struct _GtkDialog GtkDialog;

namespace Halcyrune::Linux {

// Start a tool for a child watch: the process id, or negative when it could not be started. The
// detached one runs in a session of its own, so that it outlives this program.
int spawnForWatch(std::vector<std::string> const& argv);
int spawnDetachedForWatch(std::vector<std::string> const& argv);

// The "app.check-update" action.
void onCheckUpdateAction(GSimpleAction* action, GVariant* parameter, void* user);
// The alert for the status; for an available update it offers "Update Now".
void showUpdateResult(Updater::Status status);

// Child watches of the check and of the installation: each reports the tool's exit in an alert.
void onUpdateCheckExited(int pid, int waitStatus, void* user);
void onUpdateApplyExited(int pid, int waitStatus, void* user);
// The answer to "Update Available": only "Update Now" goes on, to the installation.
void onUpdateNowChosen(GtkDialog* dialog, int response, void* user);

} // namespace Halcyrune::Linux
