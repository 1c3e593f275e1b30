#pragma once
// Test doubles for the platform layer. Each records what the program asked of
// it into one shared event log, so a test can check the order of events.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mainform/mainform.h"

namespace zelt::testing {

using EventLog = std::vector<std::string>;

struct ShownBox {
  std::string caption;
  std::string text;
  MsgDlgType type;
};

class RecordingGui : public Application, public MainWindow, public MessageBoxes {
 public:
  explicit RecordingGui(EventLog& log) : log_(log) {}
  std::vector<std::string> params;
  std::vector<ShownBox> boxes;
  std::string versionCaption;
  bool hidden = false;
  int closeCount = 0;
  int exitCode = 0;
  // Runs when a box is shown, before it is "confirmed".
  std::function<void(const ShownBox&)> onBox;

  const std::vector<std::string>& Params() const override { return params; }
  void Terminate() override {
    ++closeCount;
    log_.push_back("close");
  }
  bool Terminated() const override { return closeCount > 0; }
  void SetExitCode(int code) override { exitCode = code; }
  int ExitCode() const override { return exitCode; }
  void SetVersionCaption(const std::string& text) override { versionCaption = text; }
  void Hide() override { hidden = true; }
  void MessageDlg(const std::string& caption, const std::string& text, MsgDlgType type) override {
    boxes.push_back({caption, text, type});
    log_.push_back("box:" + caption);
    if (onBox) onBox(boxes.back());
  }

 private:
  EventLog& log_;
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(EventLog& log) : log_(log) {}
  std::vector<std::string> commands;
  // The bytes of the file that the one raw print of a test handed to lpr for
  // `printer`; a text naming the command when it was no such print.
  std::string RawPrintFor(const std::string& printer) const;
  // Statuses handed out in order; 0 once they run out.
  std::deque<int> statuses;
  int Run(const std::string& commandLine) override {
    commands.push_back(commandLine);
    log_.push_back("shell:" + commandLine);
    if (statuses.empty()) return 0;
    int status = statuses.front();
    statuses.pop_front();
    return status;
  }
  // What RunCapturingErrors hands back as error output, in order; nothing
  // once they run out.
  std::deque<std::string> errorOutputs;
  int RunCapturingErrors(const std::string& commandLine, std::string& errorOutput) override {
    errorOutput.clear();
    if (!errorOutputs.empty()) {
      errorOutput = errorOutputs.front();
      errorOutputs.pop_front();
    }
    return Run(commandLine);
  }

 private:
  EventLog& log_;
};

// One scripted reply of the fake HTTP client.
struct FakeReply {
  int32_t status = 200;
  std::string body;
  std::string error;  // when set, Get raises EHttpError with this text
  size_t piece = 0;   // the body goes out in pieces of this size; 0: at once
};

// What a request saw of the client's settings.
struct SentRequest {
  std::string url;
  bool useProxy = false;
  std::string proxyHost;
  int32_t proxyPort = 0;
  std::string proxyUser;
  std::string proxyPass;
  bool useCompression = false;
  bool certificateAccepted = false;
};

class FakeHttpClientFactory : public HttpClientFactory {
 public:
  explicit FakeHttpClientFactory(EventLog& log) : log_(log) {}
  std::vector<SentRequest> requests;
  std::deque<FakeReply> replies;  // default reply: 200 with an empty body
  int created = 0;
  int closed = 0;
  int freed = 0;
  std::unique_ptr<HttpClient> Create() override;

 private:
  friend class FakeHttpClient;
  EventLog& log_;
};

class FakePrinter : public Printer {
 public:
  explicit FakePrinter(EventLog& log) : log_(log) {}
  std::vector<std::string> printers;
  int index = -1;
  const std::vector<std::string>& Printers() override { return printers; }
  int PrinterIndex() const override { return index; }
  void SetPrinterIndex(int i) override {
    index = i;
    log_.push_back("select:" + std::to_string(i));
  }
  std::string PrinterName() override {
    if (printers.empty()) return "";
    return printers[index < 0 ? 0 : index];
  }

  // The document: page and resolution as a test sets them; begin, end and
  // every drawing go to the log ("begin <title>", "draw <w>x<h> l,t,r,b", "end").
  std::string title;
  int32_t pageWidth = 2400;
  int32_t pageHeight = 3300;
  int32_t xdpi = 300;
  int32_t ydpi = 300;
  bool beginFails = false;  // BeginDoc raises EPrinter
  bool drawFails = false;   // StretchDraw raises EPrinter
  std::vector<Rect> drawn;
  std::string Title() const override { return title; }
  void SetTitle(const std::string& t) override { title = t; }
  void BeginDoc() override;
  void EndDoc() override { log_.push_back("end"); }
  int32_t PageWidth() override { return pageWidth; }
  int32_t PageHeight() override { return pageHeight; }
  int32_t XDPI() override { return xdpi; }
  int32_t YDPI() override { return ydpi; }
  Canvas& GetCanvas() override { return canvas_; }

 private:
  class RecordingCanvas : public Canvas {
   public:
    explicit RecordingCanvas(FakePrinter& owner) : owner_(owner) {}
    void StretchDraw(const Rect& rect, const Picture& picture) override;

   private:
    FakePrinter& owner_;
  };
  EventLog& log_;
  RecordingCanvas canvas_{*this};
};

// A picture of a given size; loading a path that a test did not give a size
// raises EInvalidGraphic, as an unreadable file would.
class FakePictureLoader : public PictureLoader {
 public:
  explicit FakePictureLoader(EventLog& log) : log_(log) {}
  struct Size {
    int32_t width;
    int32_t height;
  };
  std::map<std::string, Size> sizes;  // by path
  std::unique_ptr<Picture> LoadFromFile(const std::string& path) override;

 private:
  EventLog& log_;
};

// Records what it was asked to extract; a test may give it the work to do.
class FakeZipReader : public ZipReader {
 public:
  explicit FakeZipReader(EventLog& log) : log_(log) {}
  std::function<void(const std::string& archive, int folder)> extract;
  void ExtractAll(const std::string& archivePath, int outputFolder) override {
    log_.push_back("unzip " + archivePath);
    if (extract) extract(archivePath, outputFolder);
  }

 private:
  EventLog& log_;
};

class FakePrintDialog : public PrintDialog {
 public:
  explicit FakePrintDialog(EventLog& log) : log_(log) {}
  bool confirm = true;
  int choose = 0;  // the position picked when confirmed
  bool Execute(Printer& printer) override {
    log_.push_back(confirm ? "dialog:ok" : "dialog:cancel");
    if (confirm) printer.SetPrinterIndex(choose);
    return confirm;
  }

 private:
  EventLog& log_;
};

class FakeSocketFactory : public SocketFactory {
 public:
  explicit FakeSocketFactory(EventLog& log) : log_(log) {}
  int connectResult = 0;
  bool resolveFails = false;  // Connect raises ESocketError
  bool sendFails = false;     // Send raises ESocketError
  std::string address;
  int port = 0;
  std::string sent;
  bool sentFromFile = false;  // the bytes were handed over as a file
  int created = 0;
  std::unique_ptr<Socket> Create() override;

 private:
  friend class FakeSocket;
  EventLog& log_;
};

// Logs "turn:take" and "turn:end" around a conversion; with `refusal` set,
// TakeTurn raises EConverterProfile with that text instead.
class FakeConverterProfile : public ConverterProfile {
 public:
  explicit FakeConverterProfile(EventLog& log) : log_(log) {}
  std::string refusal;
  std::unique_ptr<ConverterTurn> TakeTurn() override;

 private:
  EventLog& log_;
};

// A whole platform of doubles sharing one event log.
struct FakePlatform {
  EventLog log;
  RecordingGui gui{log};
  FakeShell shell{log};
  FakeHttpClientFactory http{log};
  FakePrinter printer{log};
  FakePrintDialog printDialog{log};
  FakeSocketFactory sockets{log};
  FakePictureLoader pictures{log};
  FakeZipReader zip{log};
  FakeConverterProfile converterProfile{log};
  Platform platform{gui, gui, gui, shell, http, printer, printDialog, sockets, pictures, zip, converterProfile};
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// The permission bits of the entry at `path` itself (a link not followed) in
// octal, as chmod takes them; "none" when there is nothing at the path.
std::string ModeOf(const std::string& path);
// Whether a run holds the turn on the file at `path`: a fresh open of it
// cannot take one now.
bool TurnIsHeld(const std::string& path);

}  // namespace zelt::testing
