// The stored and sent forms of whole trees: XML round trips through the
// settings writer, invariant texts that do not depend on the order of the
// parts, remote queries and JSON of AND/OR nodes.
#include "ExpressionTestSupport.h"
#include "concurrency/GenericsSerializable.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "settings/Rtti.h"
#include "settings/XmlHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace norvane {
namespace {

using Op = TStringOperator;

// ReadTree looks node classes up by the name stored in the XML, so registration has to come before
// the first read. SetUpTestSuite runs once for the whole suite, not before each test.
class ExpressionFormsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { RegisterExpressionClasses(); }
};

/// The tree that ToXMLString wrote, read back as the settings reader reads
/// any stored object: the node class its root element names, then its
/// properties. Null when the text does not parse or names no registered
/// node class.
std::shared_ptr<IExpression> ReadTree(std::string_view pXMLString) {
  pugi::xml_document document;
  // The length is passed along because a string_view need not end in a zero byte. This parse
  // serves just to find the root's class; the properties are read from the same text in a second
  // pass below.
  if (!document.load_buffer(pXMLString.data(), pXMLString.size()))
    return nullptr;
  const pugi::xml_node root = document.document_element();
  if (!root)
    return nullptr;
  // With no Type attribute, pugixml hands over an empty string as the class name. A null object
  // needs no check of its own, since casting a null pointer gives null again and the next test
  // catches both that and an object that is no expression.
  std::shared_ptr<IVELLSerializable> object =
      TSerializableClassRegistry::Create(root.attribute("Type").as_string());
  auto expression = std::dynamic_pointer_cast<IExpression>(object);
  if (!expression)
    return nullptr;
  // The reference shares ownership of the object that expression points to. The reader has to fill
  // that object in place: expression is what gets returned, and it would stay without its
  // properties if another object were put into the reference.
  TObjectRef reference;
  reference.Serializable = object;
  if (!TVELLXMLDomElement::GetObjectByXMLString(reference, pXMLString))
    return nullptr;
  return expression;
}

// Builds an AND of eight children, one of them an OR with three leaves, so that the round trip
// meets many property kinds at once. The string condition must stay the first child, as the
// round-trip test reads it back at index 0. Its text holds <, >, & and quotes, which have to be
// escaped in XML.
std::shared_ptr<TExpressionAnd> SampleTree() {
  auto root = std::make_shared<TExpressionAnd>();
  root->Add(std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
      "re<p>&\"o\"", Op::Contains, MetaDataColumn(TViewType::vt_Name), true, true, false)));
  auto either = std::make_shared<TExpressionOr>();
  either->Add(std::make_shared<TSizeExpression>(MetaDataColumn(TViewType::vt_Size),
                                                TOperator::LargerOrEqual, 1 << 20, false));
  either->Add(std::make_shared<TNumericExpression>(MetaDataColumn(TViewType::vt_Files),
                                                   TOperator::Smaller, -5, true));
  // An inactive leaf makes the active flag part of what has to survive the round trip, next to the
  // negation flags and the negative limit above.
  auto inactive = std::make_shared<TAttributeExpression>(0x3u, true);
  inactive->SetActive(false);
  either->Add(inactive);
  root->Add(either);
  root->Add(std::make_shared<TFilesAndFoldersExpression>(TFilesFolders::ffFilesOnly));
  root->Add(std::make_shared<TSkipOfflineFilesExpression>());
  root->Add(std::make_shared<TTimespanExpression>(
      TTimespan::Create(TDateTime(45000.25), TDateTime(45031.5)),
      MetaDataColumn(TViewType::vt_CreationDate), true));
  root->Add(std::make_shared<TInvalidShortcutExpression>());
  // The rights value is 0x80000001. It lies above the largest signed 32-bit number, so it comes
  // back unchanged only if the top bit survives being written as text and read again.
  root->Add(std::make_shared<TPermissionExpression>(
      TPermissionSetting{"alice", TAclInheritance::aiInheritedOnly, (1u << 31) | 1u},
      TAccessElementTypes{TAccessElementType::aetAccessDenied}, true));
  root->Add(std::make_shared<TParentFolderNameExpression>("src", Op::StartsWith, true, false));
  return root;
}

TEST_F(ExpressionFormsTest, TreesRoundTripThroughXml) {
  auto tree = SampleTree();
  const std::string xml = tree->ToXMLString();
  ASSERT_FALSE(xml.empty());
  auto read = ReadTree(xml);
  ASSERT_TRUE(read) << xml;
  // Equality and text are checked separately: comparing the two texts also shows a difference in a
  // written property that IsEqualTo might pass over.
  EXPECT_TRUE(read->IsEqualTo(tree)) << xml << "\n---\n" << read->ToXMLString();
  EXPECT_EQ(read->ToXMLString(), xml);
  auto string = std::dynamic_pointer_cast<IMultiExpression>(read)->GetSubExpressions()[0];
  EXPECT_EQ(std::dynamic_pointer_cast<IStringExpression>(string)->GetValue(), "re<p>&\"o\"");
  EXPECT_TRUE(std::dynamic_pointer_cast<IStringExpression>(string)->GetWholeWordOnly());
}

TEST_F(ExpressionFormsTest, UnreadableTextsGiveNoTree) {
  EXPECT_EQ(ReadTree("<not closed"), nullptr);
  EXPECT_EQ(ReadTree("<Expression Type=\"TNoSuchClass\"/>"), nullptr);
  // An unknown class inside an AND is skipped, the rest is read.
  auto tree = std::make_shared<TExpressionAnd>();
  tree->Add(std::make_shared<TStringExpression>("a", Op::Contains,
                                                MetaDataColumn(TViewType::vt_Name), false));
  tree->Add(std::make_shared<TStringExpression>("b", Op::Contains,
                                                MetaDataColumn(TViewType::vt_Name), false));
  std::string xml = tree->ToXMLString();
  // rfind takes the last occurrence, so one leaf gets the unknown class and the other keeps its
  // own. The root stays readable and its child count falls from 2 to 1.
  const size_t second = xml.rfind("TStringExpression");
  ASSERT_NE(second, std::string::npos);
  xml.replace(second, std::string("TStringExpression").size(), "TUnknownExpression");
  auto read = std::dynamic_pointer_cast<IMultiExpression>(ReadTree(xml));
  ASSERT_TRUE(read) << xml;
  EXPECT_EQ(read->GetSubExpressionCount(), 1);

  // A stored operator out of range leaves that condition out, not the tree.
  std::string damaged = tree->ToXMLString();
  // Both leaves use the same operator and so store the same element; find hits the first one, and
  // replacing it damages a single leaf. The assertion stops the test if the stored form ever
  // changes, since otherwise nothing would be damaged and the count below would mislead.
  const size_t operatorValue = damaged.find("<Operator>2</Operator>");
  ASSERT_NE(operatorValue, std::string::npos) << damaged;
  damaged.replace(operatorValue, std::string("<Operator>2</Operator>").size(),
                  "<Operator>99</Operator>");
  auto partial = std::dynamic_pointer_cast<IMultiExpression>(ReadTree(damaged));
  ASSERT_TRUE(partial) << damaged;
  EXPECT_EQ(partial->GetSubExpressionCount(), 1);
}

TEST_F(ExpressionFormsTest, InvariantTextDoesNotDependOnTheOrderOfParts) {
  // The same two leaf objects go into both trees, so the order of the parts is the one thing in
  // which the trees differ.
  auto name = std::make_shared<TStringExpression>("a", Op::Contains,
                                                  MetaDataColumn(TViewType::vt_Name), false);
  auto size = std::make_shared<TNumericExpression>(MetaDataColumn(TViewType::vt_Size),
                                                   TOperator::Larger, 10, false);
  auto first = std::make_shared<TExpressionAnd>();
  first->Add(name);
  first->Add(size);
  auto second = std::make_shared<TExpressionAnd>();
  second->Add(size);
  second->Add(name);
  EXPECT_EQ(first->ToInvariantString(), second->ToInvariantString());
  EXPECT_NE(first->ToInvariantString().find(" AND "), std::string::npos);
  auto nested = std::make_shared<TExpressionOr>();
  // An AND inside an OR has to appear in parentheses, with its own invariant text unchanged
  // between them.
  nested->Add(first);
  nested->Add(std::make_shared<TInvalidShortcutExpression>());
  EXPECT_NE(nested->ToInvariantString().find("(" + first->ToInvariantString() + ")"),
            std::string::npos);
}

TEST_F(ExpressionFormsTest, MultiNodesJoinRemoteQueriesAndJson) {
  auto either = std::make_shared<TExpressionOr>();
  // A lone * adds nothing to the remote query, which joins just the other two parts, yet it still
  // counts as a condition in the JSON: two terms there, three entries here.
  either->Add(std::make_shared<TStringExpression>("*", Op::Matches,
                                                  MetaDataColumn(TViewType::vt_Name), false));
  either->Add(std::make_shared<TStringExpression>("abc", Op::Contains,
                                                  MetaDataColumn(TViewType::vt_Name), false));
  either->Add(std::make_shared<TStringExpression>("xyz", Op::Contains,
                                                  MetaDataColumn(TViewType::vt_Name), false));
  EXPECT_EQ(either->ToRemoteQuery(), "(\"abc\" OR \"xyz\")");
  // parse throws on malformed text, so this line also checks that the joined parts form a valid
  // document.
  const auto json = nlohmann::json::parse(either->ToJSON());
  ASSERT_TRUE(json.contains("or"));
  EXPECT_EQ(json["or"].size(), 3u);
  // A node without children gives empty text in both forms, not empty brackets. Empty text is not
  // valid JSON, so it is compared as a string and not parsed.
  EXPECT_EQ(std::make_shared<TExpressionAnd>()->ToJSON(), "");
  EXPECT_EQ(std::make_shared<TExpressionAnd>()->ToRemoteQuery(), "");
}

} // namespace
} // namespace norvane
