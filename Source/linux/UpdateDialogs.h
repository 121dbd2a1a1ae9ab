#pragma once

// The menu's "Check for Updates…": the check runs beside the window, and every outcome, the offer to
// install a newer release among them, is told in an alert. GTK's own headers are not included.

#include "linux/Updater.h"

typedef struct _GSimpleAction GSimpleAction;
typedef struct _GVariant GVariant;

namespace Halcyrune::Linux {

// The "app.check-update" action.
void onCheckUpdateAction(GSimpleAction* action, GVariant* parameter, void* user);
// The alert for the status; for an available update it offers "Update Now".
void showUpdateResult(Updater::Status status);

} // namespace Halcyrune::Linux
