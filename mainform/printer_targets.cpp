// The printer that a job names: a local printer, a network printer or none.
#include "mainform/job_container.h"
#include "mainform/mainform.h"
#include "mainform/network_printer.h"
#include "mainform/file_group_printing.h"
#include "mainform/printing.h"
#include "mainform/single_file_printing.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/printer.h"

namespace zelt {
namespace {

// The value of the printer section's first byte; any other value selects no target.
enum PrinterKind : uint8_t {
  kDefaultPrinter = 0,
  kInstalledPrinter = 1,
  kParallelPort = 2,
  kSerialPort = 3,
  kNetworkPrinter = 4,
  kUserSelectedPrinter = 5,
};

// Passed to Socket::Connect as the connect timeout in milliseconds.
constexpr int kConnectTimeoutMs = 1500;

const char kInvalidNetworkPrinter[] = "Invalid Network (IP/Ethernet) Printer info.";

}  // namespace

std::string PrinterNotInstalledText(std::string_view name) {
  return "The specified printer name \"" + std::string(name) +
         "\" does not exist or is not installed in this machine.";
}

// Needs a printer section of at least one byte: the first byte is the kind and the rest is its
// text. Every branch, error boxes included, reaches the single Close at the end.
void TfrmMain::PrintToTarget(ByteRange dataSection, std::string_view printerSection) {
  const auto kind = static_cast<uint8_t>(printerSection[0]);
  const std::string_view text = printerSection.substr(1);
  switch (kind) {
    case kDefaultPrinter:
      platform_.printer.SetPrinterIndex(-1);
      PrintDataSection(dataSection);
      break;
    case kInstalledPrinter:
      // An unknown name shows one box and prints nothing, and the selection stays as it was.
      if (!SelectPrinterByName(platform_.printer, text)) {
        ShowError(PrinterNotInstalledText(text));
        break;
      }
      PrintDataSection(dataSection);
      break;
    case kParallelPort:
      ShowError(
          "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and then specify the "
          "assigned printer name instead of the LPT port number.");
      break;
    case kSerialPort:
      ShowError(
          "Direct printing to Serial port (RS232) is not supported. Use CUPS to install the Serial (RS232) printer "
          "and then specify the assigned printer name instead of the Serial port info.");
      break;
    case kNetworkPrinter:
      SendToNetworkPrinter(dataSection, text);
      break;
    case kUserSelectedPrinter:
      // When Execute returns false, nothing is printed.
      if (platform_.printDialog.Execute(platform_.printer)) PrintDataSection(dataSection);
      break;
    default:
      break;  // no target: nothing to print
  }
  Close();
}

void TfrmMain::SendToNetworkPrinter(ByteRange dataSection, std::string_view printerText) {
  // A text that does not split into exactly three "|" items shows one box and opens no socket.
  const std::optional<NetworkPrinterAddress> target = ParseNetworkPrinter(printerText);
  if (!target) {
    ShowError(kInvalidNetworkPrinter);
    return;
  }
  std::unique_ptr<Socket> socket = platform_.sockets.Create();
  const std::string& host = target->host;
  try {
    socket->SetAddress(host);
    // StrToInt raises for a port that is not a whole number, and the catch-all below passes that
    // on.
    socket->SetPort(StrToInt(target->port));
    const int code = socket->Connect(kConnectTimeoutMs);
    // Zero means connected; any other code is shown in the box as the connection error.
    if (code == 0) {
      size_t sent = 0;
      // A section on disk is sent from the spool file's descriptor at the section's offset; a
      // section in memory is sent from its bytes.
      if (const SpoolFile* file = dataSection.file())
        socket->SendFile(file->fd(), dataSection.offset(), dataSection.size(), sent);
      else
        socket->Send(dataSection.memory().data(), dataSection.size(), sent);
    } else {
      ShowError("Could not connect to \"" + host + "\". Connection Error: " + std::to_string(code));
    }
  } catch (const ESocketError& e) {
    ShowError("Could not connect to \"" + host + "\".\r\nError: " + std::to_string(e.ErrorCode()) + " - " +
              e.what());
  } catch (...) {
    // Any other failure, a port that is not a whole number among them, is
    // not this job's to report: it leaves once the socket is released.
    socket->Close(true);
    throw;
  }
  // Reached after a send, a connect error code or a socket error, so the socket is closed on each
  // of these paths.
  socket->Close(true);
}

void TfrmMain::PrintDataSection(ByteRange dataSection) {
  // The markers' tests need the section's first bytes only, and whether there
  // are more of them.
  const std::string head = dataSection.Read(0, kFormHeadSize);
  // Single-file markers are tested first, then file-group markers; data that matches neither goes
  // to lpr unconverted.
  if (IsSingleFileSection(head))
    PrintSingleFile(dataSection, platform_);
  else if (IsFileGroupSection(head))
    PrintFileGroup(dataSection, platform_);
  else
    PrintRawData(dataSection, platform_.printer, platform_.shell, platform_.boxes);
}

}  // namespace zelt
