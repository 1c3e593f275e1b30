/*
 * Keeps the settings as attributes of the root element of one pugixml document. SetFilename swaps
 * in a parsed copy of the file, the setters change the document in memory and set modified_, and
 * Flush turns the document into bytes through WriteXmlDocument and hands them to the locked file
 * only while modified_ is set.
 */
#include "platform/xml_config.h"

#include <cstring>

#include "platform/exceptions.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"

namespace zelt {

namespace {
constexpr char kRootName[] = "CONFIG";
}

XmlConfig::XmlConfig() { document_.append_child(kRootName); }

void XmlConfig::SetFilename(const std::string& path) {
  std::string content;
  // A false Read leaves document_ and modified_ exactly as they were.
  if (!file_.Read(path, content)) return;
  pugi::xml_document loaded;
  // Parsing goes into a separate document, so a throw here leaves document_ untouched.
  ReadXmlDocument(content, path, loaded);
  // A document with no element at all has an empty root name, so it is refused here too.
  if (std::strcmp(loaded.document_element().name(), kRootName) != 0)
    throw EXMLConfigError("XML file has wrong root element name");
  document_.reset(loaded);
  // The document now matches the file, so the next Flush has nothing to write.
  modified_ = false;
}

std::string XmlConfig::GetValue(const std::string& key, const std::string& defaultValue) const {
  const pugi::xml_attribute attribute = Root().attribute(key.c_str());
  return attribute ? attribute.value() : defaultValue;
}

void XmlConfig::SetValue(const std::string& key, const std::string& value) {
  // The document holds C strings: a NUL would cut the value short unseen.
  if (value.find('\0') != std::string::npos) throw EXMLConfigError("Illegal character");
  pugi::xml_attribute attribute = Root().attribute(key.c_str());
  // Setting the value a key already has leaves modified_ alone, so Flush skips the write.
  if (attribute && value == attribute.value()) return;
  if (!attribute) attribute = Root().append_attribute(key.c_str());
  attribute.set_value(value.c_str());
  modified_ = true;
}

void XmlConfig::DeleteValue(const std::string& key) {
  // Removing a key that is not there returns false and marks nothing.
  if (Root().remove_attribute(key.c_str())) modified_ = true;
}

void XmlConfig::Flush() {
  if (!modified_) return;
  file_.Replace(WriteXmlDocument(document_));
  // Cleared only after Replace returns; if it throws, modified_ stays set and the next Flush tries
  // again.
  modified_ = false;
}

}  // namespace zelt
