#pragma once
// Turns the bytes of an XML file into a document, or into the one error
// message the user sees: "In 'file:///…' (line L pos P): what is wrong".
#include <pugixml.hpp>

#include <string>

namespace zelt {

// `path` names the file in the message. Throws EXMLConfigError.
void ReadXmlDocument(const std::string& content, const std::string& path, pugi::xml_document& document);

// The file as an absolute "file://" URI, with the bytes that a URI cannot
// hold percent-encoded.
std::string FileUri(const std::string& path);

}  // namespace zelt
