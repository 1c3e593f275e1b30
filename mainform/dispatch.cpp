/*
 * Turns the program's parameters into a list of entries and carries each out, in order, through a
 * DispatchActions object. A lone parameter that holds "tavrilo:" and one of the command words is a
 * command link: its text after the prefix's length is split at blanks into entries. Empty
 * parameters and a lone "-regProtocol" are handled before any entry. DispatchEntry stops the walk
 * on "-about" or "-update:". Otherwise Dispatch closes the main window at the end unless a print
 * link was run.
 */
#include "mainform/dispatch.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "mainform/string_list.h"
#include "mainform/url_encoding.h"

namespace zelt {
namespace {

constexpr char kLinkPrefix[] = "tavrilo:";
constexpr char kPing[] = "zeltping";
constexpr char kProxyHost[] = "-proxyHost:";
constexpr char kProxyPort[] = "-proxyPort:";
constexpr char kProxyUser[] = "-proxyUser:";
constexpr char kProxyPass[] = "-proxyPass:";
constexpr char kAbout[] = "-about";
constexpr char kUpdate[] = "-update:";
constexpr char kGetPrinters[] = "-getPrinters:";
constexpr char kGetVersion[] = "-getZeltVersion:";
constexpr char kRegProtocol[] = "-regProtocol";

constexpr std::array<const char*, 9> kCommandWords = {
    kProxyHost, kProxyPort, kProxyUser, kProxyPass, kPing, kAbout, kGetPrinters, kGetVersion, kUpdate};

// An option's value: the entry less as many leading bytes as the word has,
// wherever the word stood.
std::string ValueAfter(const std::string& entry, const char* word) {
  const size_t length = std::char_traits<char>::length(word);
  // An entry no longer than the word yields "", so "-proxyHost:" alone stores an empty host.
  return entry.size() > length ? entry.substr(length) : std::string();
}

bool IsCommandLink(const std::vector<std::string>& params) {
  // The prefix may stand anywhere, in any case, and only a single parameter qualifies.
  if (params.size() != 1 || !ContainsText(params[0], kLinkPrefix)) return false;
  // A link with none of these words stays whole and reaches DispatchEntry as one print link.
  return std::any_of(kCommandWords.begin(), kCommandWords.end(),
                     [&](const char* word) { return ContainsText(params[0], word); });
}

enum class Next { kGoOn, kStop };

// The first matching test wins: an entry holding both "tavrilo:" and "zeltping" is a print job,
// not a ping.
Next DispatchEntry(const std::string& entry, DispatchActions& actions, bool& printLinkDone) {
  // Unlike the other words, "-about" must match the whole entry, case included.
  if (entry == kAbout) {
    actions.ShowAboutBox();
    actions.CloseMainWindow();
    return Next::kStop;
  }
  if (ContainsText(entry, kLinkPrefix)) {
    actions.RunPrintJob(EncodeJobUrl(ValueAfter(entry, kLinkPrefix)));
    // A print link keeps the main window open after the last entry.
    printLinkDone = true;
  } else if (ContainsText(entry, kPing)) {
    actions.RunPing(entry);
  } else if (ContainsText(entry, kGetPrinters)) {
    actions.RunPrinterReport(ValueAfter(entry, kGetPrinters));
  } else if (ContainsText(entry, kGetVersion)) {
    actions.RunVersionReport(ValueAfter(entry, kGetVersion));
  } else if (ContainsText(entry, kProxyHost)) {
    actions.StoreSetting("ProxyHost", ValueAfter(entry, kProxyHost));
  } else if (ContainsText(entry, kProxyPort)) {
    actions.StoreSetting("ProxyPort", ValueAfter(entry, kProxyPort));
  } else if (ContainsText(entry, kProxyUser)) {
    actions.StoreSetting("ProxyUser", ValueAfter(entry, kProxyUser));
  } else if (ContainsText(entry, kProxyPass)) {
    actions.StoreSetting("ProxyPass", ValueAfter(entry, kProxyPass));
  } else if (ContainsText(entry, kUpdate)) {
    actions.CloseMainWindow();
    return Next::kStop;
  }
  // An entry that matches no word is skipped.
  return Next::kGoOn;
}

}  // namespace

bool ContainsText(const std::string& text, const std::string& word) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  auto found = std::search(text.begin(), text.end(), word.begin(), word.end(),
                           [&](char a, char b) { return upper(a) == upper(b); });
  // std::search with an empty word returns text.begin(), which equals end() only for empty text,
  // so the second test makes an empty word match there too.
  return found != text.end() || word.empty();
}

std::vector<std::string> BuildArgumentList(const std::vector<std::string>& params) {
  // For example, "tavrilo:-proxyHost:h -proxyPort:8" loses its first 8 bytes and gives the entries
  // "-proxyHost:h" and "-proxyPort:8".
  if (IsCommandLink(params)) return SplitStrict(ValueAfter(params[0], kLinkPrefix), ' ');
  return params;
}

void Dispatch(const std::vector<std::string>& params, DispatchActions& actions) {
  if (params.empty()) {
    actions.CloseMainWindow();
    return;
  }
  // Only as the sole parameter; among other entries "-regProtocol" matches nothing and is skipped.
  if (params.size() == 1 && params[0] == kRegProtocol) {
    actions.RegisterAsUrlHandler();
    actions.CloseMainWindow();
    return;
  }
  bool printLinkDone = false;
  for (const std::string& entry : BuildArgumentList(params)) {
    // Both stopping entries have already closed the window themselves.
    if (DispatchEntry(entry, actions, printLinkDone) == Next::kStop) return;
  }
  if (!printLinkDone) actions.CloseMainWindow();
}

}  // namespace zelt
