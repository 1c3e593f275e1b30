#pragma once
// The exact bytes of a settings document: the XML declaration and a line feed,
// then each top-level node followed by a line feed; no byte order mark, no
// indentation. The root element's attributes stand shortest name first, names
// of equal length in byte order, so the file does not depend on the order in
// which keys were written; everything else keeps its document order.
#include <pugixml.hpp>

#include <string>

namespace zelt {

// Throws EXMLConfigError "Illegal character" for a control character that
// XML 1.0 cannot hold (all but tab, line feed and carriage return).
std::string WriteXmlDocument(const pugi::xml_document& document);

}  // namespace zelt
