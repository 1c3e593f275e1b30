/*
 * Holds the main window's handlers. On show it hides the window and hands the command line to the
 * dispatcher, with the window itself as the actions the dispatcher calls back. A failure that
 * escapes the dispatch becomes one error box, then exit status 1 and the close. Closing only asks
 * the application to terminate. The about box, settings and link-handler actions forward to
 * helpers with the platform's services.
 */
#include "mainform/registration.h"
#include "mainform/settings.h"
#include "mainform/mainform.h"

#include <new>

#include "platform/exceptions.h"

namespace zelt {

// An out-of-memory failure gets a fixed sentence in place of the library's what() text; every
// other failure shows its own what() text.
std::string ExceptionMessage(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "There is not enough memory to carry out the command.";
  return e.what();
}

void TfrmMain::FormShow() {
  platform_.window.SetVersionCaption(kVersionText);
  platform_.window.Hide();
  // The one place where a failure that no operation handles is reported: the
  // rest of the command line is dropped and the process exits with status 1.
  try {
    Dispatch(platform_.application.Params(), *this);
  } catch (const std::exception& e) {
    // A reason line is added only for the program's own Exception with a non-empty Reason: message
    // "X" with reason "Y" gives "X\r\nReason: Y".
    const auto* failure = dynamic_cast<const Exception*>(&e);
    const bool hasReason = failure && !failure->Reason().empty();
    ReportUncaughtFailure(ExceptionMessage(e) + (hasReason ? "\r\nReason: " + failure->Reason() : ""));
  }
}

void TfrmMain::FormClick() { Close(); }

void TfrmMain::Image1Click() { Close(); }

void TfrmMain::Close() { platform_.application.Terminate(); }

void TfrmMain::ShowAboutBox() {
  const std::string text = std::string(kApplicationTitle) + "\r" + "Version: " + kVersionText + "\r\r" +
                           "Copyright (c) 2026 the Tavrilo developers." + "\r" +
                           "Prints the jobs of your web applications on this computer's printers.";
  platform_.boxes.MessageDlg("About Tavrilo for Linux", text, MsgDlgType::mtInformation);
}

void TfrmMain::StoreSetting(const std::string& key, const std::string& value) {
  AccessSetting(key, value);
}

void TfrmMain::RegisterAsUrlHandler() { RegisterUrlHandler(platform_.shell, platform_.boxes); }

void TfrmMain::ShowError(const std::string& text) {
  platform_.boxes.MessageDlg(kErrorCaption, text, MsgDlgType::mtError);
}

// The exit status is set to 1 before the terminate request, after the box.
void TfrmMain::ReportUncaughtFailure(const std::string& what) {
  ShowError(what);
  platform_.application.SetExitCode(1);
  Close();
}

}  // namespace zelt
