#pragma once
// What the print dialog chose, as options of a CUPS job.
#include <gtk/gtk.h>

#include "platform/cups_job.h"

namespace zelt {

// The copies, the paper of the page setup, and every printer option that
// GTK's CUPS backend keeps under a "cups-" key (sides, media type, tray,
// output bin, ...). The orientation is the page's own shape, not an option.
JobOptions DialogJobOptions(GtkPrintSettings* settings, GtkPageSetup* pageSetup);

// True when the dialog's settings were made for this queue (or for no
// queue in particular): another queue's printer options may not fit.
bool DialogChoseQueue(GtkPrintSettings* settings, const std::string& queue);

}  // namespace zelt
