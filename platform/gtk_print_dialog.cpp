#include "platform/gtk_print_dialog.h"

#include <gtk/gtkunixprint.h>

#include "platform/cups_printer.h"

namespace zelt {

namespace {

// GTK names an instance "queue/instance"; it prints on the queue, and queue
// names never hold "/".
std::string QueueName(const char* gtkPrinterName) {
  std::string name = gtkPrinterName;
  return name.substr(0, name.find('/'));
}

// The printer the dialog opens on: the printer object's current one, with
// what an earlier dialog of this run set.
GtkPrintSettings* StartSettings(Printer& printer, CupsPrinter* cups) {
  GtkPrintSettings* settings = cups && cups->DialogSettings() ? gtk_print_settings_copy(cups->DialogSettings())
                                                              : gtk_print_settings_new();
  const std::string current = printer.PrinterName();
  if (!current.empty()) gtk_print_settings_set_printer(settings, current.c_str());
  return settings;
}

}  // namespace

bool GtkPrintDialog::Execute(Printer& printer) {
  auto* cups = dynamic_cast<CupsPrinter*>(&printer);
  // Only CUPS queues can be printed on by name; "Print to File" and other
  // pseudo-printers come from the other print backends.
  g_object_set(gtk_settings_get_default(), "gtk-print-backends", "cups", nullptr);

  GtkWidget* widget = gtk_print_unix_dialog_new("Print", nullptr);
  auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
  GtkPrintSettings* start = StartSettings(printer, cups);
  gtk_print_unix_dialog_set_settings(dialog, start);
  g_object_unref(start);
  if (cups && cups->DialogPageSetup()) gtk_print_unix_dialog_set_page_setup(dialog, cups->DialogPageSetup());
  gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);

  const int response = gtk_dialog_run(GTK_DIALOG(widget));
  // The dialog fills its printer list while it is open; a confirmation that
  // came before any printer was there chose nothing and counts as a cancel.
  GtkPrinter* chosen = gtk_print_unix_dialog_get_selected_printer(dialog);
  bool confirmed = response == GTK_RESPONSE_OK && chosen != nullptr;
  if (confirmed) {
    const std::string name = QueueName(gtk_printer_get_name(chosen));
    if (cups) {
      cups->SelectQueue(name);
      GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
      cups->KeepDialogSettings(settings, gtk_print_unix_dialog_get_page_setup(dialog));
      g_object_unref(settings);
    } else {
      confirmed = SelectPrinterByName(printer, name);
    }
  }
  gtk_widget_destroy(widget);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return confirmed;
}

}  // namespace zelt
