// The program entry: start GTK, build the hidden main window, let its show
// handler carry out the command line, then run the event loop to its end.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "mainform/mainform.h"
#include "platform/converter_profile.h"
#include "platform/cups_printer.h"
#include "platform/curl_http_client.h"
#include "platform/gtk_gui.h"
#include "platform/gtk_print_dialog.h"
#include "platform/libzip_reader.h"
#include "platform/pixbuf_picture_loader.h"
#include "platform/posix_socket.h"
#include "platform/shell.h"

int main(int argc, char** argv) {
  // Copied before GTK sees them: the arguments are the program's, byte for byte.
  std::vector<std::string> params(argv + 1, argv + argc);

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "zelt: cannot open the X display \"%s\"; a graphical session is required\n",
                 display ? display : "");
    return 1;
  }
  g_set_application_name(zelt::kApplicationTitle);
  g_set_prgname("zelt");

  zelt::GtkApplicationObject application(std::move(params));
  zelt::GtkMainWindow window;
  zelt::GtkMessageBoxes boxes;
  zelt::PosixShell shell;
  zelt::CurlHttpClientFactory http;
  zelt::CupsPrinter printer;
  zelt::GtkPrintDialog printDialog;
  zelt::PosixSocketFactory sockets;
  zelt::PixbufPictureLoader pictures;
  zelt::LibZipReader zip;
  zelt::PrivateConverterProfile converterProfile;
  zelt::Platform platform{application, window, boxes, shell, http, printer, printDialog, sockets, pictures, zip,
                          converterProfile};

  zelt::TfrmMain frmMain(platform);
  window.OnClick([&] { frmMain.FormClick(); }, [&] { frmMain.Image1Click(); });
  frmMain.FormShow();
  application.Run();
  return application.ExitCode();
}
