/*
 * Registers the program as the GNOME link handler through gconftool-2, then refreshes the desktop
 * database.
 */
#include "mainform/registration.h"

namespace zelt {

void RegisterUrlHandler(Shell& shell, MessageBoxes& boxes) {
  const int status =
      shell.Run("gconftool-2 -t string -s /desktop/gnome/url-handlers/tavrilo/command \"/usr/bin/zelt %U\"");
  // Only the first command's status is checked: when it fails, one box is shown and none of the
  // other commands run.
  if (status != 0) {
    boxes.MessageDlg("ZELT Error", "ZELT could not register tavrilo protocol. gconftool-2 utility is required.",
                     MsgDlgType::mtError);
    return;
  }
  shell.Run("gconftool-2 -t bool -s /desktop/gnome/url-handlers/tavrilo/needs_terminal false");
  shell.Run("gconftool-2 -t bool -s /desktop/gnome/url-handlers/tavrilo/enabled true");
  shell.Run("update-desktop-database");
}

}  // namespace zelt
