/*
 * Checks how TVellJSONEnumerator turns a parsed search answer into items, and how TJSONMapper
 * pairs shell columns with JSON field names. GraphAnswer builds the answer's text around the given
 * field objects, and EnumeratorOf parses it and hands the document to a new enumerator. A test
 * moves to an item with Next before it reads values, because reading outside the list raises.
 * Other tests call the static look-ups directly or feed documents that hold no usable hits.
 */
#include "sources/JsonEnumerator.h"

#include "foundation/DateUtils.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "tests/support/DebugLogCapture.h"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace norvane {
namespace {

using test::TDebugLogCaptureScope;
using enum TViewType;

// The text must be valid JSON, because parse throws on anything else; the odd documents in the
// tests below are therefore wrong in shape, not in syntax.
std::shared_ptr<TVellJSONEnumerator> EnumeratorOf(const std::string& pDocument) {
  auto document = std::make_shared<nlohmann::json>(nlohmann::json::parse(pDocument));
  return std::make_shared<TVellJSONEnumerator>(document, std::vector<std::string>{});
}

/// A Microsoft Graph search answer with the given hits' field objects.
std::string GraphAnswer(const std::vector<std::string>& pFields) {
  std::string hits;
  for (const std::string& fields : pFields) {
    // The comma goes before every hit but the first: hits is still empty only on the first pass.
    if (!hits.empty())
      hits += ",";
    hits += R"({"hitId":"x","resource":{"fields":)" + fields + "}}";
  }
  // The total is taken from the list itself, so it agrees with the number of hits; an empty list
  // gives total 0 and an empty hits array.
  return R"({"value":[{"hitsContainers":[{"total":)" + std::to_string(pFields.size()) +
         R"(,"hits":[)" + hits + "]}]}]}";
}

TVellFileTime Iso(const char* pText) {
  TVellFileTime value;
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void; on a parse failure
  // the test is marked failed and goes on with whatever value holds.
  EXPECT_TRUE(TryParseXmlDateTime(pText, value)) << pText;
  return value;
}

TEST(JsonMapperTest, FieldsOfColumnsAndColumnsOfFieldsIgnoringCase) {
  struct TCase {
    TShellColumnId Column;
    const char* Field;
  };
  const TCase cases[] = {
      {MetaDataColumn(vt_Name), "filename"},
      {MetaDataColumn(vt_Size), "size"},
      {MetaDataColumn(vt_LastChange), "LastModifiedTime"},
      {MetaDataColumn(vt_PathWithoutName), "pathWithoutName"},
      {MetaDataColumn(vt_MD5), "md5Checksum"},
      {TShellColumns::Keywords(), "keywords"},
      {TShellColumns::LastSavedBy(), "lastModifiedBy"},
  };
  // Each pair is checked in both directions, so a field name that maps to the wrong column fails
  // even when the column's own look-up is right.
  for (const TCase& entry : cases) {
    EXPECT_EQ(TJSONMapper::GetField(entry.Column), entry.Field);
    EXPECT_EQ(TJSONMapper::GetMetaData(entry.Field), entry.Column) << entry.Field;
  }
  EXPECT_EQ(TJSONMapper::GetMetaData("LASTMODIFIEDTIME"), MetaDataColumn(vt_LastChange));
  // Two columns share "createdBy": both map to it, the look-up answers one.
  EXPECT_EQ(TJSONMapper::GetField(MetaDataColumn(vt_Owner)), "createdBy");
  EXPECT_EQ(TJSONMapper::GetField(MetaDataColumn(vt_OfficeAuthor)), "createdBy");
  EXPECT_EQ(TJSONMapper::GetMetaData("createdBy"), MetaDataColumn(vt_Owner));
  // Neither direction raises for an unknown key: a column without a field gives an empty name, an
  // unknown field a default column id.
  EXPECT_EQ(TJSONMapper::GetField(MetaDataColumn(vt_Version)), "");
  EXPECT_EQ(TJSONMapper::GetMetaData("nosuchfield"), TShellColumnId{});
}

TEST(JsonEnumeratorTest, FindPathFollowsNamesAndIndexes) {
  const nlohmann::json document =
      nlohmann::json::parse(R"({"a":[{"b":{"c":7}},{"b":[1,[2,3]]}],"n":null})");
  struct TCase {
    const char* Path;
    const char* Expected; // JSON text of the value; nullptr: not found
  };
  // For a[1].b[1][0] the path takes the second element of a, whose b is [1,[2,3]], then index 1,
  // [2,3], then index 0, which is 2. The failing paths cover an index past the end, a missing
  // name, a name applied to an array or a number, and indexes that are not plain digits.
  const TCase cases[] = {
      {"a[0].b.c", "7"},       {"a[1].b[1][0]", "2"}, {"a[2]", nullptr},
      {"a[0].x", nullptr},     {"a.b", nullptr},      {"a[x]", nullptr},
      {"a[0].b.c.d", nullptr}, {"n", "null"},         {"a[-1]", nullptr},
  };
  for (const TCase& entry : cases) {
    // A null pointer means not found, while a JSON null that exists comes back as a pointer to it;
    // that is why path n expects the text null.
    const nlohmann::json* found = TVellJSONEnumerator::FindPath(document, entry.Path);
    if (!entry.Expected) {
      EXPECT_EQ(found, nullptr) << entry.Path;
      continue;
    }
    ASSERT_NE(found, nullptr) << entry.Path;
    EXPECT_EQ(found->dump(), entry.Expected) << entry.Path;
  }
}

TEST(JsonEnumeratorTest, GraphHitsBecomeItemsWithTheirFields) {
  auto enumerator = EnumeratorOf(GraphAnswer({
      R"({"filename":"report.docx","size":1234,"path":"https://host/sites/a/report.docx",
          "created":"2024-03-01T12:00:00Z","LastModifiedTime":"2024-05-02T08:30:00+02:00",
          "keywords":"budget","createdBy":"Ann"})",
      R"({"filename":"notes.txt","size":5})",
  }));
  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetObjectName(), "report.docx");
  EXPECT_EQ(enumerator->GetSize(), 1234);
  EXPECT_EQ(enumerator->GetPlainValue(MetaDataColumn(vt_Size)), 1234);
  EXPECT_EQ(enumerator->GetFullPath(), "https://host/sites/a/report.docx");
  EXPECT_EQ(enumerator->GetCreationDate(), Iso("2024-03-01T12:00:00Z"));
  // The answer says 08:30 at offset +02:00, which is 06:30 in UTC, so the offset has to be applied
  // and not dropped.
  EXPECT_EQ(enumerator->GetLastChangeDate(), Iso("2024-05-02T06:30:00Z"));
  EXPECT_EQ(enumerator->GetFormattedString(TShellColumns::Keywords()), "budget");
  EXPECT_EQ(enumerator->GetFormattedString(MetaDataColumn(vt_Owner)), "Ann");
  // Without a "pathWithoutName" field: the parent folder of the full path.
  EXPECT_EQ(enumerator->GetFormattedString(MetaDataColumn(vt_PathWithoutName)),
            "https://host/sites/a");
  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetObjectName(), "notes.txt");
  EXPECT_FALSE(enumerator->Next());
  // Once the end is reached, a further call must stay false and not start over.
  EXPECT_FALSE(enumerator->Next());
  EXPECT_EQ(enumerator->GetHitCount(), 2u);
}

TEST(JsonEnumeratorTest, MissingOrMistypedFieldsFallBack) {
  // Each field is present but unusable: the size is text, the creation date a number, and the
  // change date is text that is no date. There is no filename at all, so the name is empty.
  auto enumerator = EnumeratorOf(GraphAnswer({
      R"({"size":"12","created":17,"attributes":16,"LastModifiedTime":"yesterday"})",
  }));
  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetObjectName(), "");
  // A size as text counts as missing: the base size.
  EXPECT_EQ(enumerator->GetSize(), 0);
  EXPECT_EQ(enumerator->GetCreationDate(), TVellFileTime{});
  EXPECT_EQ(enumerator->GetLastChangeDate(), TVellFileTime{});
  // Attributes are never taken from the answer.
  EXPECT_EQ(enumerator->GetAttributes(), 0u);
  // The hit does carry attributes 16, so a 0 here shows that the field is ignored by the generic
  // column access as well as by GetAttributes.
  EXPECT_EQ(enumerator->GetPlainValue(MetaDataColumn(vt_Attributes)), 0);
  EXPECT_FALSE(enumerator->IsFolder());
  // A column without field falls back to the base enumerator's text.
  EXPECT_EQ(enumerator->MetadataToField(MetaDataColumn(vt_Extension)), "");
  EXPECT_EQ(enumerator->GetFormattedString(MetaDataColumn(vt_Extension)), "");
  EXPECT_EQ(enumerator->GetChildHierarchicalEnumerator(), nullptr);
}

TEST(JsonEnumeratorTest, DocumentWithoutHitsEnumeratesNothingAndLogsOneLine) {
  // The four shapes fail at different depths: no entry in value, hits that are an object, and a
  // top level that is an array or a plain string.
  const char* documents[] = {
      R"({"value":[]})",
      R"({"value":[{"hitsContainers":[{"hits":{"not":"an array"}}]}]})",
      R"([1,2,3])",
      R"("text")",
  };
  for (const char* document : documents) {
    // A new capture for each document keeps the count below from including lines of earlier ones.
    TDebugLogCaptureScope log;
    auto enumerator = EnumeratorOf(document);
    EXPECT_FALSE(enumerator->Next()) << document;
    // The second call must neither find items nor log again, so the count of one line covers both
    // calls.
    EXPECT_FALSE(enumerator->Next()) << document;
    EXPECT_EQ(
        log->LinesStartingWith("EJSONException in TVellJSONEnumerator.GetResultList: ").size(), 1u)
        << document;
  }
  // No document at all: no items either.
  TDebugLogCaptureScope log;
  TVellJSONEnumerator empty(nullptr, {});
  EXPECT_FALSE(empty.Next());
}

TEST(JsonEnumeratorTest, ItemOperationsOutsideTheListRaise) {
  auto enumerator = EnumeratorOf(GraphAnswer({R"({"filename":"a"})"}));
  // A new enumerator stands before the first item, so there is nothing to read until Next has
  // returned true.
  EXPECT_THROW(enumerator->GetObjectName(), EArgumentOutOfRangeException);
  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetObjectName(), "a");
  ASSERT_FALSE(enumerator->Next());
  EXPECT_THROW(enumerator->GetObjectName(), EArgumentOutOfRangeException);
  // Reset moves back to before the first item, so Next is needed again before the name can be
  // read.
  enumerator->Reset({});
  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetObjectName(), "a");
}

} // namespace
} // namespace norvane
