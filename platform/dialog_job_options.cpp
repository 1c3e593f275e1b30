/*
 * Turns what GTK's print dialog chose into CUPS job options, and tells whether the dialog's
 * settings belong to a given queue. The options come in a fixed order: the copy count, then every
 * "cups-" setting with its prefix removed, then the PWG media name of the page setup's paper.
 */
#include "platform/dialog_job_options.h"

#include <cups/cups.h>

#include <cmath>
#include <string_view>

namespace zelt {

namespace {

constexpr std::string_view kCupsPrefix = "cups-";

// Called once for each setting by gtk_print_settings_foreach. A key that is only "cups-", or a
// setting without a value, adds nothing.
void AddCupsOption(const gchar* key, const gchar* value, gpointer options) {
  const std::string_view name(key);
  if (name.size() > kCupsPrefix.size() && name.substr(0, kCupsPrefix.size()) == kCupsPrefix && value)
    static_cast<JobOptions*>(options)->emplace_back(std::string(name.substr(kCupsPrefix.size())), value);
}

}  // namespace

JobOptions DialogJobOptions(GtkPrintSettings* settings, GtkPageSetup* pageSetup) {
  JobOptions options;
  if (settings) {
    if (gtk_print_settings_has_key(settings, GTK_PRINT_SETTINGS_N_COPIES))
      options.emplace_back("copies", std::to_string(gtk_print_settings_get_n_copies(settings)));
    gtk_print_settings_foreach(settings, AddCupsOption, &options);
  }
  if (pageSetup) {
    GtkPaperSize* paper = gtk_page_setup_get_paper_size(pageSetup);
    // PWG sizes are in hundredths of a millimetre, so A4's 210 mm width becomes 21000. A size that
    // matches no PWG media adds no option.
    const int width = static_cast<int>(std::lround(gtk_paper_size_get_width(paper, GTK_UNIT_MM) * 100));
    const int length = static_cast<int>(std::lround(gtk_paper_size_get_height(paper, GTK_UNIT_MM) * 100));
    if (pwg_media_t* media = pwgMediaForSize(width, length)) options.emplace_back("media", media->pwg);
  }
  return options;
}

bool DialogChoseQueue(GtkPrintSettings* settings, const std::string& queue) {
  const gchar* printer = settings ? gtk_print_settings_get_printer(settings) : nullptr;
  // Settings that name no printer count as made for any queue.
  if (!printer || !*printer) return true;
  // GTK names an instance "queue/instance"; it prints on the queue.
  const std::string_view name(printer);
  return name.substr(0, name.find('/')) == queue;
}

}  // namespace zelt
