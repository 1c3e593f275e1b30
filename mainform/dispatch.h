#pragma once
// Turning the command line into an argument list and carrying it out.
#include <string>
#include <vector>

namespace zelt {

// What the dispatcher can ask for; the main window carries each out.
class DispatchActions {
 public:
  virtual ~DispatchActions() = default;
  virtual void ShowAboutBox() = 0;
  virtual void CloseMainWindow() = 0;
  virtual void RunPrintJob(const std::string& encodedUrl) = 0;
  virtual void RunPing(const std::string& url) = 0;
  virtual void RunPrinterReport(const std::string& url) = 0;
  virtual void RunVersionReport(const std::string& url) = 0;
  virtual void StoreSetting(const std::string& key, const std::string& value) = 0;
  virtual void RegisterAsUrlHandler() = 0;
};

// Case-insensitive (ASCII) substring test.
bool ContainsText(const std::string& text, const std::string& word);

// The argument list: a single command link is split at its blanks, any other
// command line is taken as it stands.
std::vector<std::string> BuildArgumentList(const std::vector<std::string>& params);

// Carries out the command line, entry by entry, in order (everything after the
// window is hidden). Failures that no action handles pass through.
void Dispatch(const std::vector<std::string>& params, DispatchActions& actions);

}  // namespace zelt
