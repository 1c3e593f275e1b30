#pragma once
// Everything outside the program's own logic, handed to the main window and
// to the printing routines.
#include "platform/converter_profile.h"
#include "platform/gui.h"
#include "platform/http_client.h"
#include "platform/net_socket.h"
#include "platform/picture.h"
#include "platform/printer.h"
#include "platform/shell.h"
#include "platform/zip_reader.h"

namespace zelt {

struct Platform {
  Application& application;
  MainWindow& window;
  MessageBoxes& boxes;
  Shell& shell;
  HttpClientFactory& http;
  Printer& printer;
  PrintDialog& printDialog;
  SocketFactory& sockets;
  PictureLoader& pictures;
  ZipReader& zip;
  ConverterProfile& converterProfile;
};

}  // namespace zelt
