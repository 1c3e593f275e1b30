#pragma once
// The GUI layer on GTK 3: application object, hidden main window, message
// boxes and the print dialog.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/printer.h"

namespace zelt {

class GtkApplicationObject : public Application {
 public:
  explicit GtkApplicationObject(std::vector<std::string> params) : params_(std::move(params)) {}
  const std::vector<std::string>& Params() const override { return params_; }
  void Terminate() override { terminated_ = true; }
  bool Terminated() const override { return terminated_; }
  void SetExitCode(int code) override { exitCode_ = code; }
  int ExitCode() const override { return exitCode_; }
  // Handles pending events; waits for more only while the run is not finished.
  void Run();

 private:
  std::vector<std::string> params_;
  bool terminated_ = false;
  int exitCode_ = 0;
};

// The main window built from its stored layout. It is never mapped.
class GtkMainWindow : public MainWindow {
 public:
  GtkMainWindow();
  ~GtkMainWindow() override;
  void SetVersionCaption(const std::string& text) override;
  void Hide() override;
  // Clicks on the window and on the logo.
  void OnClick(std::function<void()> formClick, std::function<void()> imageClick);
  GtkWidget* Widget() const { return window_; }

 private:
  GtkBuilder* builder_;
  GtkWidget* window_;
  std::function<void()> formClick_;
  std::function<void()> imageClick_;
};

class GtkMessageBoxes : public MessageBoxes {
 public:
  void MessageDlg(const std::string& caption, const std::string& text, MsgDlgType type) override;
};

// Text for GTK, which takes UTF-8 only: valid UTF-8 stays, other text is
// read in the locale's character set, and what still fails is made valid.
std::string ToDisplayText(const std::string& text);

}  // namespace zelt
