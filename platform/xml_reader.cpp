#include "platform/xml_reader.h"

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/hex_digits.h"

namespace zelt {

namespace {

// Comments, processing instructions and a document type are kept, so that a
// change does not drop them; the declaration is always written anew.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

bool IsUriSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder(4096, '\0');
  if (!getcwd(folder.data(), folder.size())) return path;
  folder.resize(folder.find('\0'));
  return folder + "/" + path;
}

struct Position {
  int line = 1;
  int pos = 1;
};

// Line and character position of a byte offset, as an editor counts them:
// LF, CR LF and a lone CR each end a line; a UTF-8 sequence is one character.
Position PositionOf(std::string_view content, size_t offset) {
  Position at;
  size_t i = content.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (; i < offset && i < content.size(); ++i) {
    const unsigned char c = content[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= content.size() || content[i + 1] != '\n'))) {
      ++at.line;
      at.pos = 1;
    } else if (c != '\r' && (c & 0xC0) != 0x80) {
      ++at.pos;
    }
  }
  return at;
}

[[noreturn]] void FailAt(const std::string& content, const std::string& path, ptrdiff_t offset,
                         const std::string& what) {
  const Position at = PositionOf(content, offset < 0 ? 0 : static_cast<size_t>(offset));
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " (line %d pos %d): ", at.line, at.pos);
  throw EXMLConfigError("In '" + FileUri(path) + "'" + numbers + what);
}

// Offset of the "<" that opens an element.
ptrdiff_t TagOffset(const pugi::xml_node& element) {
  const ptrdiff_t name = element.offset_debug();
  return name > 0 ? name - 1 : name;
}

// Finds an element that repeats an attribute name.
class DuplicateAttributeFinder : public pugi::xml_tree_walker {
 public:
  pugi::xml_node element;
  std::string name;

  bool for_each(pugi::xml_node& node) override {
    std::set<std::string_view> names;
    for (const pugi::xml_attribute& attribute : node.attributes()) {
      if (!names.insert(attribute.name()).second) {
        element = node;
        name = attribute.name();
        return false;
      }
    }
    return true;
  }
};

// The parser lets a second root element and repeated attributes through;
// either would leave it unclear which value a key has.
void CheckWellFormed(const std::string& content, const std::string& path, pugi::xml_document& document) {
  bool seenRoot = false;
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() != pugi::node_element) continue;
    if (seenRoot) FailAt(content, path, TagOffset(node), "Junk after the root element");
    seenRoot = true;
  }
  DuplicateAttributeFinder finder;
  if (!document.traverse(finder))
    FailAt(content, path, TagOffset(finder.element), "Duplicate attribute \"" + finder.name + "\"");
}

}  // namespace

std::string FileUri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : AbsolutePath(path)) {
    if (IsUriSafe(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      AppendHexByte(uri, c);
    }
  }
  return uri;
}

void ReadXmlDocument(const std::string& content, const std::string& path, pugi::xml_document& document) {
  const pugi::xml_parse_result result = document.load_buffer(content.data(), content.size(), kParseOptions);
  if (!result) FailAt(content, path, result.offset, result.description());
  CheckWellFormed(content, path, document);
}

}  // namespace zelt
