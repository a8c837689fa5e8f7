// Tests of the XML helpers: the character filter against the XML 1.0 rules,
// numeric references, attribute escaping, the streaming writer's output, the
// node helpers and the file utilities.
#include "settings/XmlHelpers.h"

#include "platform/Exceptions.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace norvane {
namespace {

// The filter drops forbidden characters and the numeric references to them, but copies CDATA
// sections unchanged, since a reference there is only plain text.
TEST(XmlHelpersTest, FilterRemovesWhatXmlForbidsOutsideCDataOnly) {
  struct TCase {
    std::string input, expected;
  };
  // The number counts, not its spelling: &#x10; is 16 and goes, while &#10; is a line feed and
  // stays, and leading zeros change nothing. Surrogates, FFFE, FFFF and values above 10FFFF go, as
  // does a number too long for 64 bits, which must not wrap round to an allowed one. The bytes ED
  // A0 80 would encode the surrogate D800. Incomplete references such as &#x; are left alone, and
  // an unclosed CDATA section runs to the end of the text.
  const std::vector<TCase> cases = {
      {"a&#x1;b<![CDATA[&#x1;]]>c", "ab<![CDATA[&#x1;]]>c"},
      {"&#xA;&#xa;&#x9;&#xD;&#10;&#9;", "&#xA;&#xa;&#x9;&#xD;&#10;&#9;"},
      {"[&#x10;&#x1A;&#x1F;&#x0001;&#x000000B;&#1;&#31;&#0;]", "[]"},
      {"[&#xD800;&#xDFFF;&#xFFFE;&#xFFFF;&#65535;&#x110000;&#99999999999999999999;]", "[]"},
      {"[&#x10FFFF;&#x20;&#xFFFD;&#233;]", "[&#x10FFFF;&#x20;&#xFFFD;&#233;]"},
      {"[\x01\x08\x0B\x0C\x0E\x1F\uFFFE\uFFFF\xFF\xED\xA0\x80]", "[]"},
      {"[\t\n\r \u00E9\uFFFD\U0001F600]", "[\t\n\r \u00E9\uFFFD\U0001F600]"},
      {"&amp; &#x; &#xZZ; & #", "&amp; &#x; &#xZZ; & #"},
      {"x<![CDATA[\x01]]>\x01<![CDATA[open \x01", "x<![CDATA[\x01]]><![CDATA[open \x01"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TXMLUtils::FilterInvalidChars(c.input), c.expected) << c.input;
}

TEST(XmlHelpersTest, FilteredTextParses) {
  // Forbidden characters stand in an attribute, as references and as a raw byte, so the one text
  // passes through each of these places.
  std::string text = "<r a=\"&#x1;\">&#x1B;\x02ok&#xFFFF;<![CDATA[x]]></r>";
  pugi::xml_document document;
  std::string filtered = TXMLUtils::FilterInvalidChars(text);
  ASSERT_TRUE(document.load_string(filtered.c_str()));
  // A successful load alone would not prove that the characters are gone, so the parsed text is
  // searched as well.
  EXPECT_EQ(TXMLUtils::FindInvalidXmlChar(document.child("r").text().get()), std::string::npos);
  // The CDATA section is a node of its own, and child_value gives only the first text, hence "ok"
  // without the x.
  EXPECT_STREQ(document.child("r").child_value(), "ok");
}

// A reference carries the whole code point in decimal: E9 is 233 and 1F600 is 128512, not one
// reference for each UTF-8 byte. Markup characters are ASCII and pass unchanged, so this function
// does not replace escaping.
TEST(XmlHelpersTest, NumericReferencesForNonAsciiOnly) {
  EXPECT_EQ(TXMLUtils::ConvertToNumericCharacterReference("caf\u00E9 abc"), "caf&#233; abc");
  EXPECT_EQ(TXMLUtils::ConvertToNumericCharacterReference("\U0001F600"), "&#128512;");
  EXPECT_EQ(TXMLUtils::ConvertToNumericCharacterReference("ascii <&>"), "ascii <&>");
}

// Each attribute is written with a leading space, so the result can follow an element name
// directly. Attributes keep the order in which they were added, and the control character is
// dropped because XML 1.0 has no way to escape it.
TEST(XmlHelpersTest, AttributesAreEscapedAndFiltered) {
  TXMLAttributes attributes;
  attributes.AddAttribute("A", "say \"<hi>\" & go\x01");
  attributes.AddAttribute("B", "2");
  EXPECT_EQ(attributes.Data(), " A=\"say &quot;&lt;hi&gt;&quot; &amp; go\" B=\"2\"");
  attributes.Clear();
  EXPECT_EQ(attributes.Data(), "");
}

// Gives each test a folder of its own, which is deleted with the fixture.
class XmlFileStreamTest : public ::testing::Test {
protected:
  XmlFileStreamTest() {
    // mkdtemp writes the final name over the X characters, so it needs a string that can be
    // changed.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-xmlstream-XXXXXX").string();
    // The ASSERT macros cannot be used in a constructor, so a failure is thrown instead.
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fFolder = pattern;
  }
  ~XmlFileStreamTest() override {
    // With an error code remove_all reports failures there and not by an exception, which must not
    // leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(fFolder, ignored);
  }
  // Reads the bytes unchanged; a file that cannot be opened gives an empty string, so a comparison
  // with expected text then fails.
  std::string Read(const std::string& pFile) {
    std::ifstream in(pFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path fFolder;
};

TEST_F(XmlFileStreamTest, EmptyElementUsesTheShortFormOnlyWhenAsked) {
  for (bool shortForm : {false, true}) {
    std::string file = (fFolder / "short.xml").string();
    // Both rounds use the same file. The false makes the stream start it anew, otherwise the
    // second round would find the first one's output in front of its own.
    TXMLFileStream stream(file, false);
    // Without the prolog the whole file can be compared with one short text.
    stream.SetIncludeProlog(false);
    stream.SetEmptyShortForm(shortForm);
    stream.StartDocument();
    stream.StartElement("Root");
    stream.AddElement("E");
    stream.EndElement("Root");
    stream.EndDocument();
    // The stream object still exists here, so EndDocument must already have brought everything to
    // the file.
    EXPECT_EQ(Read(file), shortForm ? "<Root><E/></Root>" : "<Root><E></E></Root>");
  }
}

TEST_F(XmlFileStreamTest, DocumentWithHostileTextParsesBackAndAppendingAddsNoSecondProlog) {
  // The folder deep does not exist yet, so the stream has to create it.
  std::string file = (fFolder / "deep/out.xml").string();
  {
    // The stream is opened for appending, but there is no content yet, so the prolog is still
    // expected.
    TXMLFileStream stream(file, true);
    stream.SetIndent(true);
    stream.StartDocument();
    TXMLAttributes attributes;
    // The quote and the less-than sign have to be escaped and come back, while 01 and FFFF are
    // dropped, leaving a"b<c.
    attributes.AddAttribute("Name", "a\"b<c\x01\uFFFF");
    stream.StartElement("Items", attributes);
    stream.AddElement("Item", "x < y & z\x02\xFF \u00E9");
    // The time is stored as two halves of 32 bits: 30064771114 is 7 times 2 to the power of 32
    // plus 42, so High is 7 and Low is 42. The shift needs the 64-bit type, since an int is too
    // narrow for it.
    stream.WriteFileTimeToXMLFile("Time", (uint64_t{7} << 32) | 42u);
    stream.ProcessingInstruction("pi", "data");
    stream.EndElement("Items");
    stream.EndDocument();
  }
  std::string first = Read(file);
  EXPECT_EQ(first.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n", 0), 0u);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(first.c_str())) << first;
  pugi::xml_node items = document.child("Items");
  EXPECT_STREQ(items.attribute("Name").value(), "a\"b<c");
  EXPECT_STREQ(items.child_value("Item"), "x < y & z \u00E9");
  EXPECT_EQ(items.child("Time").attribute("Low").as_uint(), 42u);
  EXPECT_EQ(items.child("Time").attribute("High").as_uint(), 7u);

  // The file now has content, so appending must write no prolog, as one in the middle would not be
  // valid XML.
  TXMLFileStream again(file, true);
  again.StartDocument();
  again.AddElement("More");
  again.EndDocument();
  // Two root elements are no well-formed document, so the result is compared as text: the old part
  // unchanged, then only the new element.
  std::string both = Read(file);
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.substr(first.size()), "<More></More>");
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(XmlDomElementTest, SubNodesValuesAndListsOnPlainNodes) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("Root");
  // An empty name means the node itself, so callers can use the same call with or without a sub
  // node.
  EXPECT_EQ(TVELLXMLDomElement::GetSubNode("", root, false), root);
  EXPECT_FALSE(TVELLXMLDomElement::GetSubNode("Sub", root, false));
  // The third argument decides whether a missing node is created. Later lookups find it in
  // whatever case the name is given.
  pugi::xml_node sub = TVELLXMLDomElement::GetSubNode("Sub", root, true);
  EXPECT_EQ(TVELLXMLDomElement::GetSubNode("SUB", root, false), sub);
  EXPECT_TRUE(TVELLXMLDomElement::SubNodeExists("sub", root));

  TVELLXMLDomElement::WriteBool("B", sub, true);
  TVELLXMLDomElement::WriteInteger("I", sub, -7);
  // The value needs more than 32 bits, so a path through a 32-bit integer would lose it.
  TVELLXMLDomElement::WriteInt64("L", sub, int64_t{1} << 40);
  TVELLXMLDomElement::WriteFloat("F", sub, 1.5);
  TVELLXMLDomElement::WriteString("S", sub, "<&>");
  // The last argument asks for CDATA. The characters ]]> would end a section early, so this text
  // cannot go into one section as it stands, yet it must be read back whole.
  TVELLXMLDomElement::WriteString("C", sub, "a]]>b", true);
  bool b = false;
  int32_t i = 0;
  int64_t l = 0;
  double f = 0;
  std::string s;
  EXPECT_TRUE(TVELLXMLDomElement::ReadBool("b", sub, b, false));
  EXPECT_TRUE(TVELLXMLDomElement::ReadInteger("I", sub, i, 0));
  EXPECT_TRUE(TVELLXMLDomElement::ReadInt64("L", sub, l, 0));
  EXPECT_TRUE(TVELLXMLDomElement::ReadFloat("F", sub, f, 0));
  EXPECT_TRUE(TVELLXMLDomElement::ReadString("S", sub, s));
  EXPECT_EQ(std::tuple(b, i, l, f, s), std::tuple(true, -7, int64_t{1} << 40, 1.5, "<&>"));
  EXPECT_TRUE(TVELLXMLDomElement::ReadString("C", sub, s));
  EXPECT_EQ(s, "a]]>b");

  // The variable still holds -7 from the read above, so 42 shows that the default is written even
  // though the result is false.
  EXPECT_FALSE(TVELLXMLDomElement::ReadInteger("Missing", sub, i, 42));
  EXPECT_EQ(i, 42) << "a missing child gives the default";
  TVELLXMLDomElement::WriteString("Bad", sub, "yes");
  // A missing value gives the default, but a value that is present and cannot be converted throws.
  EXPECT_THROW(TVELLXMLDomElement::ReadBool("Bad", sub, b, false), EConvertError);
  EXPECT_FALSE(TVELLXMLDomElement::ReadString("S", pugi::xml_node(), s)) << "empty node";
  // Writing to an empty node has nothing to check afterwards; the call only has to return.
  TVELLXMLDomElement::WriteString("S", pugi::xml_node(), "ignored");

  sub.append_child("Dup").text().set("1");
  sub.append_child("Dup").text().set("2");
  // The name matches both children, and the later one goes, so the value 1 is left.
  EXPECT_TRUE(TVELLXMLDomElement::RemoveLastChild(sub, "dup"));
  EXPECT_STREQ(sub.child_value("Dup"), "1");
  EXPECT_FALSE(TVELLXMLDomElement::RemoveLastChild(sub, "None"));

  pugi::xml_document lists;
  ASSERT_TRUE(lists.load_string("<L><Item>a</Item><X>no</X><String>b</String></L>"));
  std::vector<std::string> strings = {"stale"};
  EXPECT_TRUE(TVELLXMLDomElement::ReadStrings(strings, lists.child("L")));
  EXPECT_EQ(strings, (std::vector<std::string>{"a", "b"}));
  // Loading replaces the whole document, so the node L has to be looked up again. The strings
  // still hold a and b, which the read must replace.
  ASSERT_TRUE(lists.load_string("<L><DelimitedText>x;\"y;z\"</DelimitedText></L>"));
  EXPECT_TRUE(TVELLXMLDomElement::ReadStrings(strings, lists.child("L")));
  EXPECT_EQ(strings, (std::vector<std::string>{"x", "y;z"}));
}

TEST_F(XmlFileStreamTest, FileUtilitiesValidateSaveAtomicallyAndReplaceTagContent) {
  std::string good = (fFolder / "good.xml").string();
  std::string bad = (fFolder / "bad.xml").string();
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is checked.
  std::ofstream(good, std::ios::binary) << "<A><B><C.D>old</C.D><E>e</E></B></A>";
  std::ofstream(bad, std::ios::binary) << "<A><B>\x01</B></A>";
  EXPECT_TRUE(TXMLUtils::IsValidXMLFile(good));
  EXPECT_FALSE(TXMLUtils::IsValidXMLFile(bad)) << "a control character is not XML";
  EXPECT_FALSE(TXMLUtils::IsValidXMLFile((fFolder / "missing.xml").string()));

  // Dots separate the levels of the path, which starts below the root element. The quotes keep C.D
  // together as one name, so this reaches A, B, C.D.
  EXPECT_TRUE(TXMLUtils::ReplaceTagContent(good, "B.\"C.D\"", "new"));
  EXPECT_FALSE(TXMLUtils::ReplaceTagContent(good, "B.Missing", "x"));
  // With true a missing file gives a null result, with false it gives an empty document that can
  // be filled.
  auto document = TXMLUtils::ReadXMLDocumentFromFile(good, true);
  ASSERT_TRUE(document);
  EXPECT_STREQ(document->child("A").child("B").child_value("C.D"), "new");
  EXPECT_STREQ(document->child("A").child("B").child_value("E"), "e");

  EXPECT_FALSE(TXMLUtils::ReadXMLDocumentFromFile((fFolder / "none.xml").string(), true));
  auto fresh = TXMLUtils::ReadXMLDocumentFromFile((fFolder / "none.xml").string(), false);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->first_child());

  std::string target = (fFolder / "new/dir/out.xml").string();
  // A document without content is refused. The same target succeeds below once a root has been
  // added, including the folders that are missing.
  EXPECT_FALSE(TXMLUtils::WriteXMLDocumentToFile(*fresh, target)) << "nothing to save";
  fresh->append_child("Root").text().set("x");
  EXPECT_TRUE(TXMLUtils::WriteXMLDocumentToFile(*fresh, target));
  EXPECT_TRUE(TXMLUtils::IsValidXMLFile(target));
  // A plain file stands where the folder would have to be, so the save cannot succeed and must
  // report it.
  std::ofstream((fFolder / "plain").string()) << "file";
  EXPECT_FALSE(TXMLUtils::WriteXMLDocumentToFile(*fresh, (fFolder / "plain/out.xml").string()));
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

/// A pattern-like object that streams itself through the writer.
class TSample : public IXMLSerializable {
public:
  std::string fMask;
  int fFlags = 0;
  // Missing attributes fall back to "*" and "0". The second default must be a number, because
  // std::stoi throws on text without digits.
  void ReadFromXML(const TXMLSAXAttributes& pAttributes) override {
    fMask = TXMLUtils::GetValueFromAttributeByQName(pAttributes, "Mask", "*");
    fFlags = std::stoi(TXMLUtils::GetValueFromAttributeByQName(pAttributes, "Flags", "0"));
  }
  // The caller chooses the element name. The mask is handed over unescaped, since TXMLAttributes
  // does the escaping.
  void WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) override {
    TXMLAttributes attributes;
    attributes.AddAttribute("Mask", fMask);
    attributes.AddAttribute("Flags", std::to_string(fFlags));
    pXMLStream.AddElement(pName, attributes);
  }
};

TEST_F(XmlFileStreamTest, SerializableObjectRoundTripsThroughItsAttributes) {
  std::string file = (fFolder / "objects.xml").string();
  TSample written;
  written.fMask = "*.\"txt\" & <b>";
  written.fFlags = 5;
  {
    TXMLFileStream stream(file, false);
    stream.StartDocument();
    // The object writes the only element, so Pattern becomes the root that is looked up after
    // loading.
    written.WriteToXML(stream, "Pattern");
    stream.EndDocument();
  }
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(file.c_str()));
  // ReadFromXML takes a list of names and values, so the parsed attributes are copied into that
  // form first.
  TXMLSAXAttributes attributes;
  for (pugi::xml_attribute a : document.child("Pattern").attributes())
    attributes.emplace_back(a.name(), a.value());
  TSample read;
  read.ReadFromXML(attributes);
  // The mask holds quotes, an ampersand and angle brackets, so equality shows that escaping and
  // parsing cancel out.
  EXPECT_EQ(read.fMask, written.fMask);
  EXPECT_EQ(read.fFlags, 5);
  TSample empty;
  empty.ReadFromXML({});
  EXPECT_EQ(empty.fMask, "*") << "a missing attribute gives the default";
}

} // namespace
} // namespace norvane
