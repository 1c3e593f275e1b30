/*
 * Serializes a pugixml document into the settings file's bytes. A fixed declaration comes first,
 * then each top-level node is walked depth first without recursion. Text and attribute values are
 * escaped, while names, comments, processing instructions and the document type are copied after a
 * check for control bytes. Only the root element's attributes are reordered. Any illegal byte
 * throws partway, and the half-built string is discarded with the exception.
 */
#include "platform/xml_writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"

namespace zelt {

namespace {

// Written for every document; declaration nodes from the source are skipped in WriteXmlDocument,
// so there is never a second one.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Bytes from 0x80 up pass, so UTF-8 sequences are copied without being checked.
bool IsIllegal(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// For parts that XML cannot escape, so the text goes out unchanged and only control bytes are
// refused.
void AppendChecked(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (IsIllegal(c)) throw EXMLConfigError("Illegal character");
  }
  out += text;
}

enum class Context { kAttribute, kText };

// A reader turns literal whitespace in an attribute into blanks, and a literal
// carriage return in text into a line feed; references keep them as they were.
void AppendEscaped(std::string& out, std::string_view text, Context context) {
  const bool attribute = context == Context::kAttribute;
  for (unsigned char c : text) {
    switch (c) {
      case '\t': out += attribute ? "&#x9;" : "\t"; break;
      case '\n': out += attribute ? "&#xA;" : "\n"; break;
      case '\r': out += "&#xD;"; break;
      // A quote is escaped only in attribute values, which this writer always closes with a double
      // quote. Escaping '>' everywhere also keeps "]]>" out of plain text.
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (IsIllegal(c)) throw EXMLConfigError("Illegal character");
        out += static_cast<char>(c);
    }
  }
}

void AppendAttributeValue(std::string& out, std::string_view value) {
  AppendEscaped(out, value, Context::kAttribute);
}

void AppendText(std::string& out, std::string_view text) { AppendEscaped(out, text, Context::kText); }

// A section cannot hold its own end marker, so that is split over two sections.
void AppendCData(std::string& out, std::string_view text) {
  out += "<![CDATA[";
  // For "a]]>b": end is 1, so "a]]" and "]]><![CDATA[" are written and ">b" remains. The result is
  // "<![CDATA[a]]]]><![CDATA[>b]]>", which a reader joins back into "a]]>b".
  for (size_t end; (end = text.find("]]>")) != std::string_view::npos; text.remove_prefix(end + 2)) {
    AppendChecked(out, text.substr(0, end + 2));
    out += "]]><![CDATA[";
  }
  AppendChecked(out, text);
  out += "]]>";
}

// For example, "Zoom" comes before "Alpha" because it is shorter, and "Ab" comes before "ab" by
// byte value. stable_sort keeps attributes with equal names in document order.
bool ComesFirst(const pugi::xml_attribute& a, const pugi::xml_attribute& b) {
  const size_t lengthA = std::strlen(a.name());
  const size_t lengthB = std::strlen(b.name());
  if (lengthA != lengthB) return lengthA < lengthB;
  return std::string_view(a.name()) < std::string_view(b.name());
}

void AppendAttributes(std::string& out, const pugi::xml_node& element, bool sorted) {
  std::vector<pugi::xml_attribute> attributes(element.attributes_begin(), element.attributes_end());
  if (sorted) std::stable_sort(attributes.begin(), attributes.end(), ComesFirst);
  for (const pugi::xml_attribute& attribute : attributes) {
    out += ' ';
    AppendChecked(out, attribute.name());
    out += "=\"";
    AppendAttributeValue(out, attribute.value());
    out += '"';
  }
}

// The node itself; an element with children only its start tag.
void AppendNode(std::string& out, const pugi::xml_node& node, bool isRoot) {
  switch (node.type()) {
    case pugi::node_element:
      out += '<';
      AppendChecked(out, node.name());
      AppendAttributes(out, node, isRoot);
      // Only an element that has children gets an end tag, and AppendTree writes it after climbing
      // out of that element.
      out += node.first_child() ? ">" : "/>";
      break;
    case pugi::node_pcdata:
      AppendText(out, node.value());
      break;
    case pugi::node_cdata:
      AppendCData(out, node.value());
      break;
    case pugi::node_comment:
      out += "<!--";
      AppendChecked(out, node.value());
      out += "-->";
      break;
    case pugi::node_pi:
      out += "<?";
      AppendChecked(out, node.name());
      // A processing instruction with no value gets no space before "?>".
      if (*node.value()) {
        out += ' ';
        AppendChecked(out, node.value());
      }
      out += "?>";
      break;
    case pugi::node_doctype:
      out += "<!DOCTYPE ";
      AppendChecked(out, node.value());
      out += '>';
      break;
    // Node types not listed here write nothing.
    default:
      break;
  }
}

void AppendEndTag(std::string& out, const pugi::xml_node& element) {
  out += "</";
  // The name is not checked again because the start tag already put the same name through
  // AppendChecked.
  out += element.name();
  out += '>';
}

// Depth first without recursion, so that no nesting depth can exhaust the stack.
void AppendTree(std::string& out, const pugi::xml_node& top, const pugi::xml_node& root) {
  pugi::xml_node node = top;
  for (;;) {
    // Compared with the document element, so only the root's attributes are sorted.
    AppendNode(out, node, node == root);
    if (node.type() == pugi::node_element && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Climbs while there is no next sibling, closing each element it leaves. For <a><b/></a>, it
    // writes "<a>" and "<b/>", then climbs to a and writes "</a>". Since a is top, the walk
    // returns there and never visits top's siblings; the loop in WriteXmlDocument covers those.
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      AppendEndTag(out, node);
    }
    if (node == top) return;
    node = node.next_sibling();
  }
}

}  // namespace

std::string WriteXmlDocument(const pugi::xml_document& document) {
  std::string out = kDeclaration;
  const pugi::xml_node root = document.document_element();
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() == pugi::node_declaration) continue;
    AppendTree(out, node, root);
    // Every top-level node, including a comment before the root, ends with its own line feed.
    out += '\n';
  }
  return out;
}

}  // namespace zelt
