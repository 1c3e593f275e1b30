#pragma once
// The settings store: an XML document whose root element "CONFIG" holds one
// attribute per key. It loads the file once, is changed in memory, and Flush
// writes it back only when something changed. Content it does not know
// (other attributes, child elements, comments) goes back to disk unchanged.
#include <pugixml.hpp>

#include <string>

#include "platform/locked_file.h"

namespace zelt {

class XmlConfig {
 public:
  // An empty document: the root element "CONFIG" alone.
  XmlConfig();

  // Loads the file when it exists; without one the document stays empty and
  // nothing is created. Throws EInOutError or EXMLConfigError. The file stays
  // locked against writers until the store goes away.
  void SetFilename(const std::string& path);

  std::string GetValue(const std::string& key, const std::string& defaultValue) const;
  void SetValue(const std::string& key, const std::string& value);
  void DeleteValue(const std::string& key);

  // Writes the whole document to the file when it was changed; the old file
  // stays intact on failure. Throws EXMLConfigError or EInOutError.
  void Flush();

 private:
  pugi::xml_node Root() const { return document_.document_element(); }

  pugi::xml_document document_;
  LockedFile file_;
  bool modified_ = false;
};

}  // namespace zelt
