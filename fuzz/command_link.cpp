// The command line, one argument per NUL-separated piece of the input (an
// argument cannot hold a NUL). A single command link is cut at its blanks and
// loses nothing but its "tavrilo:"; anything else stays as it is. Carried out,
// a print link's URL reaches the job download percent-encoded.
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "mainform/dispatch.h"
#include "mainform/url_encoding.h"

namespace zelt::fuzz {
namespace {

std::vector<std::string> Arguments(std::string_view input) {
  std::vector<std::string> arguments;
  if (input.empty()) return arguments;
  for (size_t start = 0;;) {
    const size_t end = input.find('\0', start);
    arguments.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) return arguments;
    start = end + 1;
  }
}

std::string Join(const std::vector<std::string>& pieces) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) text += (i > 0 ? " " : "") + pieces[i];
  return text;
}

void CheckArgumentList(const std::vector<std::string>& params) {
  const std::vector<std::string> list = BuildArgumentList(params);
  if (list == params) return;
  FUZZ_CHECK(params.size() == 1 && ContainsText(params[0], "tavrilo:"));
  for (const std::string& entry : list) FUZZ_CHECK(entry.find(' ') == std::string::npos);
  // The link's first eight bytes make way, wherever "tavrilo:" stood in it.
  FUZZ_CHECK(Join(list) == (params[0].size() > 8 ? params[0].substr(8) : ""));
}

// Records what the dispatcher asks for and checks the print link's URL.
class CheckingActions : public DispatchActions {
 public:
  void ShowAboutBox() override {}
  void CloseMainWindow() override {}
  void RunPrintJob(const std::string& encodedUrl) override {
    for (size_t i = 0; i < encodedUrl.size(); ++i) {
      const auto byte = static_cast<uint8_t>(encodedUrl[i]);
      if (byte == '%') {
        FUZZ_CHECK(i + 2 < encodedUrl.size());
        i += 2;
      } else {
        FUZZ_CHECK(!UrlUnsafeChars.Contains(byte));
      }
    }
  }
  void RunPing(const std::string&) override {}
  void RunPrinterReport(const std::string&) override {}
  void RunVersionReport(const std::string&) override {}
  void StoreSetting(const std::string& key, const std::string&) override {
    FUZZ_CHECK(key == "ProxyHost" || key == "ProxyPort" || key == "ProxyUser" || key == "ProxyPass");
  }
  void RegisterAsUrlHandler() override {}
};

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> params = zelt::fuzz::Arguments(zelt::fuzz::AsText(data, size));
  zelt::fuzz::CheckArgumentList(params);
  zelt::fuzz::CheckingActions actions;
  zelt::Dispatch(params, actions);
  return 0;
}
