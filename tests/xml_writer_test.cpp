/*
 * Checks that WriteXmlDocument emits an XML declaration and escapes text, attributes and CDATA so
 * that ReadXmlDocument reads back the same values. It also checks that writing refuses control
 * characters and copes with very deep nesting. Parse reads the text through ReadXmlDocument under
 * a short path.
 */
#include "platform/xml_writer.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/xml_reader.h"

namespace zelt {
namespace {

pugi::xml_document Parse(const std::string& text) {
  pugi::xml_document document;
  ReadXmlDocument(text, "/t", document);
  return document;
}

TEST(WriteXmlDocument, ChildContentSurvivesARoundTrip) {
  pugi::xml_document document = Parse("<CONFIG><a/></CONFIG>");
  pugi::xml_node a = document.document_element().first_child();
  a.append_child(pugi::node_pcdata).set_value("line\r\nnext\ttab \"q\" <&>");
  a.append_child(pugi::node_cdata).set_value("x]]>y");
  a.append_attribute("v").set_value("1\t2\n3\r4");
  const std::string written = WriteXmlDocument(document);
  // In text only \r becomes a reference. In the attribute, tab, newline and CR all do, since a
  // reader would otherwise normalize them to spaces. The "]]>" splits the CDATA into two sections.
  EXPECT_EQ(written,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG><a v=\"1&#x9;2&#xA;3&#xD;4\">"
            "line&#xD;\nnext\ttab \"q\" &lt;&amp;&gt;<![CDATA[x]]]]><![CDATA[>y]]></a></CONFIG>\n");
  pugi::xml_document again = Parse(written);
  pugi::xml_node b = again.document_element().first_child();
  EXPECT_STREQ(b.attribute("v").value(), "1\t2\n3\r4");
  // The read-back children are the text node, the CDATA "x]]" and the CDATA ">y", which together
  // rebuild the original content.
  EXPECT_EQ(std::string(b.first_child().value()) + b.first_child().next_sibling().value() +
                b.last_child().value(),
            std::string("line\r\nnext\ttab \"q\" <&>") + "x]]" + ">y");
}

TEST(WriteXmlDocument, ControlCharactersAnywhereAreRefused) {
  for (const char* text : {"<CONFIG><a>&#x1;</a></CONFIG>", "<CONFIG><a b=\"&#x2;\"/></CONFIG>"}) {
    const pugi::xml_document document = Parse(text);
    // Character references to U+0001 and U+0002 parse, but writing them throws, whether in text or
    // in an attribute.
    EXPECT_THROW(WriteXmlDocument(document), EXMLConfigError) << text;
  }
}

TEST(WriteXmlDocument, DeepNestingDoesNotExhaustTheStack) {
  std::string text;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  const pugi::xml_document document = Parse("<CONFIG>" + text + "</CONFIG>");
  // The innermost empty element is written as <e/>. For depth 2, "<e><e></e></e>" becomes "<e>" +
  // "<e/>" + "</e>"; the second substr skips the 3*depth bytes of opening tags and the first
  // 4-byte closing tag.
  EXPECT_EQ(WriteXmlDocument(document),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG>" + text.substr(0, 3 * (depth - 1)) + "<e/>" +
                text.substr(3 * depth + 4) + "</CONFIG>\n");
}

}  // namespace
}  // namespace zelt
