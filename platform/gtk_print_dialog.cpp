#include "platform/gtk_print_dialog.h"

namespace zelt {

bool GtkPrintDialog::Execute(Printer&) { return false; }

}  // namespace zelt
