#pragma once
// The GUI layer as the program sees it: the application object, the hidden
// main window and the modal message box. One GTK implementation, doubles in tests.
#include <string>
#include <vector>

namespace zelt {

enum class MsgDlgType { mtError, mtInformation };

class Application {
 public:
  virtual ~Application() = default;
  // The command-line arguments after the program name, as byte strings.
  virtual const std::vector<std::string>& Params() const = 0;
  // Marks the run as finished; the event loop returns once the dispatcher is done.
  virtual void Terminate() = 0;
  virtual bool Terminated() const = 0;
  // The process's exit status; stays 0 unless a failure went uncaught.
  virtual void SetExitCode(int code) = 0;
  virtual int ExitCode() const = 0;
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void SetVersionCaption(const std::string& text) = 0;
  virtual void Hide() = 0;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A modal box with a single OK button; returns when the user has pressed it.
  // The text is shown literally, without markup.
  virtual void MessageDlg(const std::string& caption, const std::string& text, MsgDlgType type) = 0;
};

}  // namespace zelt
