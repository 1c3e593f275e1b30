// The settings file as the settings store reads it from disk. Whatever the
// bytes, the store either loads them or refuses them with its one message; a
// file it loaded and then writes back must load again with every key as it
// was, and writing that file once more must give the same bytes.
#include <pugixml.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/check.h"
#include "platform/exceptions.h"
#include "platform/xml_config.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"

namespace zelt::fuzz {
namespace {

constexpr char kChangedKey[] = "ProxyHost";
constexpr char kChangedValue[] = "proxy.example:8080";

std::string folder;
std::string path;

void RemoveFolder() { std::filesystem::remove_all(folder); }

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& name, std::string_view content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  FUZZ_CHECK(out.good());
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Every key of the root element with its value, as a separate parse sees them.
std::map<std::string, std::string> KeysOf(std::string_view content) {
  pugi::xml_document document;
  ReadXmlDocument(std::string(content), path, document);
  std::map<std::string, std::string> keys;
  for (const pugi::xml_attribute& attribute : document.document_element().attributes())
    keys.emplace(attribute.name(), attribute.value());
  return keys;
}

// Loads the file; false when the store refused it, with a message of its kind.
bool Load(XmlConfig& config) {
  try {
    config.SetFilename(path);
    return true;
  } catch (const EXMLConfigError& e) {
    const std::string_view message = e.what();
    FUZZ_CHECK(StartsWith(message, "In '" + FileUri(path) + "' (line ") ||
               message == "XML file has wrong root element name");
    return false;
  }
}

void CheckRoundTrip(std::string_view original) {
  std::map<std::string, std::string> keys = KeysOf(original);
  {
    XmlConfig config;
    FUZZ_CHECK(Load(config));
    FUZZ_CHECK(config.GetValue(kChangedKey, "") == (keys.count(kChangedKey) ? keys[kChangedKey] : ""));
    config.SetValue(kChangedKey, kChangedValue);
    try {
      config.Flush();
    } catch (const EXMLConfigError& e) {
      // XML 1.0 cannot hold a control character that the parser let through.
      FUZZ_CHECK(std::string_view(e.what()) == "Illegal character");
      FUZZ_CHECK(ReadFile(path) == original);  // the old file stays intact
      return;
    }
  }
  keys[kChangedKey] = kChangedValue;
  const std::string written = ReadFile(path);
  XmlConfig reloaded;
  FUZZ_CHECK(Load(reloaded));
  for (const auto& [key, value] : keys) FUZZ_CHECK(reloaded.GetValue(key, "\x01") == value);
  FUZZ_CHECK(KeysOf(written) == keys);

  pugi::xml_document document;
  ReadXmlDocument(written, path, document);
  FUZZ_CHECK(WriteXmlDocument(document) == written);
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace zelt::fuzz;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelt-settings-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  folder = pattern;
  path = folder + "/zelt.config";
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelt::fuzz;
  const std::string_view content = AsText(data, size);
  WriteFile(path, content);
  bool loaded = false;
  {
    zelt::XmlConfig config;  // holds a lock on the file while it lives
    loaded = Load(config);
  }
  if (loaded) CheckRoundTrip(content);
  return 0;
}
